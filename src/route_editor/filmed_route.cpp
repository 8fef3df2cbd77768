/*
 * Builds the answers the page needs to play a filmed road: a route step for the editor, from a
 * local bake or from the server's package, and a ride taken straight from the video host. On the
 * server paths a signed playlist address comes first, the layers video is named as its sibling,
 * and its expiry becomes the delay until the page asks again. A local answer has no such delay,
 * because it points at files on this machine. The clock reading, the address source and the fetch
 * are passed in by the caller.
 */
#include "route_editor/filmed_route.hpp"

#include "footage_bake/baked_route.hpp"
#include "online/calls.hpp"
#include "online/request.hpp"
#include "footage_bake/route_listing.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/route_loading.hpp"
#include "route_editor/upload_state.hpp"

#include <chrono>
#include <system_error>

namespace quillmost::route_editor {

namespace fs = std::filesystem;

namespace {

// The renewal asks five minutes before expiry while at least this much is left.
constexpr std::uint64_t renew_early_from_s = 601;
// The two rules meet without a jump: 601 s left gives 301, and 600 s left gives 600 / 2 = 300.
constexpr std::uint64_t renew_early_by_s = 300;
// The page never asks more often than this.
constexpr std::uint64_t shortest_renewal_s = 5;
constexpr std::string_view secure_scheme = "https://";

// The camera track file stands for the whole local bake. The error_code overload turns a path that
// cannot be examined into false instead of an exception.
bool camera_track_beside(const footage_bake::RecipePaths& paths) {
  std::error_code error;
  return fs::is_regular_file(footage_bake::baked_output_paths(paths).camera, error);
}

std::vector<std::uint32_t> playlist_levels(const std::string& url, std::chrono::milliseconds limit,
                                           const VideoHostFetch& fetch) {
  auto text = fetch(url, playlist_largest_bytes, limit);
  // A failed fetch gives an empty list, not an error, so a route can still be answered without its
  // levels.
  if (!text) return {};
  return footage_bake::hls_heights(*text);
}

}  // namespace

nlohmann::ordered_json filmed_route_json(const FilmedRoute& route) { return json::to_ordered_json(route); }

nlohmann::ordered_json route_step_answer_json(const RouteStepAnswer& answer) { return json::to_ordered_json(answer); }

nlohmann::ordered_json server_filmed_route_json(const ServerFilmedRoute& route) { return json::to_ordered_json(route); }

std::expected<VideoUrlAnswer, RouteEditorError> parse_video_url_answer(const nlohmann::json& answer) {
  // The const operator[] may not be used with an absent key, so contains is asked first; an answer
  // that is not an object ends up as null too.
  const auto* url = answer.is_object() && answer.contains("url") ? &answer["url"] : nullptr;
  if (url == nullptr || !url->is_string() || url->get_ref<const std::string&>().size() < secure_scheme.size() ||
      !url->get_ref<const std::string&>().starts_with(secure_scheme)) {
    return editor_failure("the directory's answer named no video");
  }
  const auto* expiry = answer.contains("expires_at_s") ? &answer["expires_at_s"] : nullptr;
  if (expiry == nullptr || !expiry->is_number_unsigned()) {
    // A non-negative whole number that nlohmann kept as signed is fine too.
    if (expiry == nullptr || !expiry->is_number_integer() || expiry->get<std::int64_t>() < 0) {
      return editor_failure("the directory's answer said no expiry");
    }
  }
  // Both accepted forms fit uint64_t, as a negative number was refused above, and so was a
  // fraction such as 1.5.
  return VideoUrlAnswer{url->get<std::string>(), expiry->get<std::uint64_t>()};
}

// An expired address counts as 0 s left, since the unsigned subtraction would wrap. With 3600 s
// left the page waits 3300 s, with 400 s it waits 200 s, and with 8 s the half, 4, is raised to 5.
std::uint64_t renew_in_s(std::uint64_t expires_at_s, std::uint64_t now_s) {
  const std::uint64_t left = expires_at_s > now_s ? expires_at_s - now_s : 0;
  const std::uint64_t renewal = left >= renew_early_from_s ? left - renew_early_by_s : left / 2;
  return std::max(renewal, shortest_renewal_s);
}

std::uint64_t unix_seconds_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::optional<std::string> unbaked_upload_route_id(std::string_view recipe_path) {
  auto paths = footage_bake::recipe_paths(fs::path(recipe_path));
  if (!paths || camera_track_beside(*paths)) return std::nullopt;
  return upload_state_route_id(fs::path(recipe_path));
}

// A local bake wins over a kept package even for an uploaded route. The local paths are also the
// fallback, so a successful answer may name files that do not exist.
std::expected<footage_bake::BakedOutputPaths, RouteEditorError> locate_baked_outputs(const fs::path& data,
                                                                                     std::string_view recipe_path) {
  auto paths = footage_bake::recipe_paths(fs::path(recipe_path));
  if (!paths) return editor_failure(paths.error().message());
  const auto local = footage_bake::baked_output_paths(*paths);
  if (camera_track_beside(*paths)) return local;
  const auto id = upload_state_route_id(fs::path(recipe_path));
  if (!id) return local;
  if (auto kept = find_server_package(data, *id)) {
    return footage_bake::BakedOutputPaths{kept->camera, kept->light, kept->ride};
  }
  return local;
}

std::expected<RouteStepAnswer, RouteEditorError> local_route_step(std::string_view recipe_path,
                                                                  const AssetGrant& grant) {
  auto info = footage_bake::baked_video_info(fs::path(recipe_path));
  if (!info) return editor_failure(info.error().message());
  auto paths = footage_bake::recipe_paths(fs::path(recipe_path));
  if (!paths) return editor_failure(paths.error().message());
  RouteStepAnswer answer{.renew_in_s = std::nullopt, .axis = std::move(info->steps.report), .filmed = std::nullopt};
  const auto& video = info->video;
  // Both videos are needed; with one missing the answer carries the axis alone and filmed stays
  // empty.
  if (video.hls_playlist && video.layers_video) {
    // The folder is permitted, not just the playlist, because an HLS playlist refers to further
    // media files that the page must load too. An empty grant skips this, and a refused one fails
    // the whole step.
    if (video.hls_playlist->has_parent_path() && grant) {
      if (auto granted = grant(video.hls_playlist->parent_path()); !granted) return std::unexpected(granted.error());
    }
    answer.filmed = FilmedRoute{.route_id = paths->stem,
                                .camera_track = std::move(info->steps.camera_track),
                                .video_url = asset_url(*video.hls_playlist),
                                .layers_url = asset_url(*video.layers_video),
                                .levels = video.heights};
  }
  return answer;
}

// The camera track is fetched from beside the playlist and must parse; the playlist itself is
// fetched only for its levels, and a failure there leaves them empty.
std::expected<ServerFilmedRoute, RouteEditorError> server_filmed_route(std::string_view route_id,
                                                                      const VideoUrlAnswer& answer,
                                                                      std::uint64_t now_s, const VideoHostFetch& fetch) {
  auto text = fetch(sibling_url(answer.url, "camera.json"), camera_json_largest, ride_fetch_limit);
  if (!text) return std::unexpected(text.error());
  auto track = footage::read_camera_track(*text);
  if (!track) return editor_failure("the route's camera track is not one");
  ServerFilmedRoute out;
  // The ride's id carries the prefix, so r-17 becomes filmed/r-17; the route steps use the
  // recipe's stem instead.
  out.route = FilmedRoute{.route_id = "filmed/" + std::string(route_id),
                          .camera_track = std::move(*track),
                          .video_url = answer.url,
                          .layers_url = sibling_url(answer.url, "layers.mp4"),
                          .levels = playlist_levels(answer.url, ride_fetch_limit, fetch)};
  out.renew_in_s = renew_in_s(answer.expires_at_s, now_s);
  return out;
}

// The address comes first because route_package needs it. The steps are then read from the local
// recipe together with the package's files, and the playlist is fetched after them, so a failed
// package or unreadable steps cost no further request.
std::expected<RouteStepAnswer, RouteEditorError> prepare_server_filmed_route(
    const fs::path& data, std::string_view recipe_path, const std::string& route_id, const VideoUrlSource& video_url,
    std::uint64_t now_s, const VideoHostFetch& fetch) {
  auto answer = video_url(route_id);
  if (!answer) return std::unexpected(answer.error());
  auto package = route_package(data, route_id, answer->url, fetch);
  if (!package) return std::unexpected(package.error());
  auto steps = footage_bake::read_route_steps(fs::path(recipe_path),
                                              footage_bake::BakedOutputPaths{package->camera, package->light,
                                                                             package->ride});
  if (!steps) return editor_failure(steps.error().message());
  auto levels = playlist_levels(answer->url, editor_fetch_limit, fetch);
  auto paths = footage_bake::recipe_paths(fs::path(recipe_path));
  if (!paths) return editor_failure(paths.error().message());
  return RouteStepAnswer{.renew_in_s = renew_in_s(answer->expires_at_s, now_s),
                         .axis = std::move(steps->report),
                         .filmed = FilmedRoute{.route_id = paths->stem,
                                               .camera_track = std::move(steps->camera_track),
                                               .video_url = answer->url,
                                               .layers_url = sibling_url(answer->url, "layers.mp4"),
                                               .levels = std::move(levels)}};
}

std::expected<VideoUrlAnswer, RouteEditorError> fetch_filmed_video_url(online::DirectoryIdentity& identity,
                                                                       std::string_view base,
                                                                       const std::string& route_id) {
  auto answer = online::call_directory_timed(identity, base, "filmed/video", nlohmann::json{{"route_id", route_id}},
                                             online::long_timeout);
  if (!answer) return editor_failure(answer.error().code());
  auto read = parse_video_url_answer(*answer);
  // The parser's sentence is replaced by a code, so callers get codes alone from this function.
  if (!read) return editor_failure("unreachable");
  return read;
}

}  // namespace quillmost::route_editor
