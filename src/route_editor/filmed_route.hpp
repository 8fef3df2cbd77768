#pragma once
// A filmed road as the filmed-road player takes it, and the route editor's
// route step: the answer built from a local bake beside the recipe, or from
// the server's package of an uploaded route with its signed addresses.
//
//   auto outputs = locate_baked_outputs(data, recipe);   // beside it, or the kept server package
//   auto step = local_route_step(recipe);                 // RouteStepAnswer without renew_in_s
//   auto ride = server_filmed_route("r-17", answer, now, fetch);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "footage/recipe/camera_track.hpp"
#include "footage/report/route_steps.hpp"
#include "footage_bake/recipe_folder.hpp"
#include "route_editor/server_packages.hpp"
#include "route_editor/video_host.hpp"

namespace quillmost::route_editor {

struct FilmedRoute {
  std::string route_id;
  footage::CameraTrack camera_track;
  std::string video_url;
  std::string layers_url;
  std::vector<std::uint32_t> levels;
};
constexpr auto json_record(json::Tag<FilmedRoute>) {
  using F = FilmedRoute;
  return json::record<F>("FilmedRoute", {}, json::field("route_id", &F::route_id),
                         json::field("camera_track", &F::camera_track), json::field("video_url", &F::video_url),
                         json::field("layers_url", &F::layers_url), json::field("levels", &F::levels));
}
// route_id, camera_track, video_url, layers_url, levels.
nlohmann::ordered_json filmed_route_json(const FilmedRoute& route);

struct RouteStepAnswer {
  std::optional<std::uint64_t> renew_in_s;
  footage::RouteSteps axis;
  std::optional<FilmedRoute> filmed;
};
// Written axis, filmed (or null), then renew_in_s only when there is one.
constexpr auto json_record(json::Tag<RouteStepAnswer>) {
  using A = RouteStepAnswer;
  return json::record<A>("RouteStepAnswer", {}, json::field("axis", &A::axis), json::field("filmed", &A::filmed),
                         json::field("renew_in_s", &A::renew_in_s, json::omit_none));
}
nlohmann::ordered_json route_step_answer_json(const RouteStepAnswer& answer);

// The signed address of a server route's video and when it stops working.
struct VideoUrlAnswer {
  std::string url;
  std::uint64_t expires_at_s = 0;
  friend bool operator==(const VideoUrlAnswer&, const VideoUrlAnswer&) = default;
};
// "the directory's answer named no video" (url missing, not a text, shorter
// than 8 bytes or not "https://"), "the directory's answer said no expiry"
// (expires_at_s not a non-negative whole number).
std::expected<VideoUrlAnswer, RouteEditorError> parse_video_url_answer(const nlohmann::json& answer);

// Seconds until the page asks again: five minutes before expiry, half the
// time left under ten minutes, never under 5 s.
std::uint64_t renew_in_s(std::uint64_t expires_at_s, std::uint64_t now_s);
// Whole seconds since 1970, 0 before it.
std::uint64_t unix_seconds_now();

// The directory's "filmed/video" call for a route id; its failure is a code
// ("sign_in", "unreachable", or the directory's refusal).
using VideoUrlSource = std::function<std::expected<VideoUrlAnswer, RouteEditorError>(const std::string& route_id)>;

// Where to read a route's camera track, light report and ride profile:
// beside the recipe once a bake made its camera track, else the kept server
// package of its upload, else (missing) beside the recipe.
std::expected<footage_bake::BakedOutputPaths, RouteEditorError> locate_baked_outputs(
    const std::filesystem::path& data, std::string_view recipe_path);
// The server id of an uploaded route without a camera track beside its recipe.
std::optional<std::string> unbaked_upload_route_id(std::string_view recipe_path);

// The route step of a route baked on this machine; `grant` lets the page
// read the folder of its video (the shell's asset scope).
using AssetGrant = std::function<std::expected<void, RouteEditorError>(const std::filesystem::path& folder)>;
std::expected<RouteStepAnswer, RouteEditorError> local_route_step(std::string_view recipe_path,
                                                                  const AssetGrant& grant);

// A server route for riding (route id without "filmed/"): the camera track
// and the playlist from the video host.
struct ServerFilmedRoute {
  FilmedRoute route;
  std::uint64_t renew_in_s = 0;
};
// The route's members, then renew_in_s.
constexpr auto json_record(json::Tag<ServerFilmedRoute>) {
  using S = ServerFilmedRoute;
  return json::record<S>("ServerFilmedRoute", {}, json::flatten(&S::route),
                         json::field("renew_in_s", &S::renew_in_s));
}
nlohmann::ordered_json server_filmed_route_json(const ServerFilmedRoute& route);
std::expected<ServerFilmedRoute, RouteEditorError> server_filmed_route(std::string_view route_id,
                                                                      const VideoUrlAnswer& answer,
                                                                      std::uint64_t now_s, const VideoHostFetch& fetch);

// The route step of an uploaded route: its package in the cache, the route
// steps from it, the signed addresses; failures as codes or texts.
std::expected<RouteStepAnswer, RouteEditorError> prepare_server_filmed_route(
    const std::filesystem::path& data, std::string_view recipe_path, const std::string& route_id,
    const VideoUrlSource& video_url, std::uint64_t now_s, const VideoHostFetch& fetch);

}  // namespace quillmost::route_editor

namespace quillmost::online {
class DirectoryIdentity;
}

namespace quillmost::route_editor {

// The directory's "filmed/video" for a route id with the long time limit;
// failures as codes: "sign_in", "unreachable" (also for an answer that
// parse_video_url_answer refuses), or the directory's refusal reason.
std::expected<VideoUrlAnswer, RouteEditorError> fetch_filmed_video_url(online::DirectoryIdentity& identity,
                                                                       std::string_view base,
                                                                       const std::string& route_id);

}  // namespace quillmost::route_editor
