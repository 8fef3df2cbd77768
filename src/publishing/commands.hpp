#pragma once
// The filmed-route publishing commands, declared once for the shell's
// registry: a new route from a camera video, hashing and relinking its
// footage, the pre-processing check, the rider's local routes, the finish
// state and the (absent) local submission, the footage upload and its
// progress, and the routes on the server with their actions. Every one but
// `submit_route` answers "not_a_route_maker" until the rider's right is known.

#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "footage/camera/process_check.hpp"
#include "footage/camera/video.hpp"
#include "footage/report/finish_checklist.hpp"
#include "footage/report/package_status.hpp"
#include "footage_bake/route_folder.hpp"
#include "footage_bake/route_listing.hpp"
#include "publishing/filmed_calls.hpp"
#include "route_editor/editor_files.hpp"
#include "online/request.hpp"
#include "publishing/errors.hpp"
#include "publishing/upload_worker.hpp"
#include "shell/binder.hpp"
#include "shell/json_of.hpp"

namespace quillmost::publishing {

// The application's data folder, which holds "routes", "route-editor.json"
// and "bake-runner.json".
struct RouteFolders {
  std::filesystem::path data;
};

inline constexpr std::string_view submit_absent_text = "The editor is a development tool, and this build does not have it.";
// Every camera file is read with this least picture height.
inline constexpr std::uint32_t route_min_lines = 1440;

template <class T>
using Answer = std::expected<T, PublishingError>;

// The answers the commands put together from the footage's records.
struct NewRouteAnswer {
  std::string path;   // the recipe file
  std::string route;  // the folder's name
  footage::Recipe recipe;
};
constexpr auto json_record(json::Tag<NewRouteAnswer>) {
  using A = NewRouteAnswer;
  return json::record<A>("NewRouteAnswer", {}, json::field("path", &A::path), json::field("route", &A::route),
                         json::field("recipe", &A::recipe));
}
// A local route with the asset addresses of its still and its footage
// (null without the file).
struct YourRoute {
  footage_bake::LocalRoute route;
  std::optional<std::string> still_url;
  std::optional<std::string> footage_url;
};
constexpr auto json_record(json::Tag<YourRoute>) {
  return json::record<YourRoute>("YourRoute", {}, json::flatten(&YourRoute::route),
                                 json::field("still_url", &YourRoute::still_url),
                                 json::field("footage_url", &YourRoute::footage_url));
}
struct FinishSummary {
  std::string route_id;
  std::array<footage::finish::CheckRow, 7> rows;
  bool may_submit = false;
  std::optional<double> distance_m;
  std::optional<double> ascent_m;
  std::uint64_t segments = 0;
  std::optional<std::string> still;
  std::optional<std::string> still_url;
};
constexpr auto json_record(json::Tag<FinishSummary>) {
  using S = FinishSummary;
  return json::record<S>("FinishSummary", {}, json::field("route_id", &S::route_id), json::field("rows", &S::rows),
                         json::field("may_submit", &S::may_submit), json::field("distance_m", &S::distance_m),
                         json::field("ascent_m", &S::ascent_m), json::field("segments", &S::segments),
                         json::field("still", &S::still), json::field("still_url", &S::still_url));
}
struct FinishStateAnswer {
  footage::PackageState freshness;
  std::array<footage::route_status::CheckRow, 9> sections;
  FinishSummary summary;
};
constexpr auto json_record(json::Tag<FinishStateAnswer>) {
  using F = FinishStateAnswer;
  return json::record<F>("FinishStateAnswer", {}, json::field("freshness", &F::freshness),
                         json::field("sections", &F::sections), json::field("summary", &F::summary));
}
// Sends an event to the interface; a failure to deliver is ignored.
using Emit = std::function<void(std::string_view event, const nlohmann::json& payload)>;

Answer<footage::VideoReading> read_video_command(bool maker, const RouteFolders& folders, const std::string& path,
                                                 const shell::AssetScope& assets);
// The commands that hand local files to the page permit them in `assets`
// first; the shell's refusal is their answer. The page may name any path, so
// video_parts permits only a video the rider chose in the program's file
// dialog or one in the rider's route folders, and only parts that read as
// camera videos (MP4 files). new_route and find_video take only such a video
// too: the route they make or relink lets its video into the scope when it
// is loaded.
inline constexpr std::string_view video_not_chosen_text =
    "the video was not chosen in the file dialog: choose it there first";
inline constexpr std::string_view not_a_video_text = "this is not a camera video";
Answer<std::vector<route_editor::FootageFile>> video_parts_command(bool maker, const RouteFolders& folders,
                                                                   const std::string& path, shell::AssetScope& assets);
Answer<NewRouteAnswer> new_route_command(bool maker, const RouteFolders& folders, const std::string& path,
                                         const shell::AssetScope& assets);
Answer<footage::Recipe> hash_route_command(bool maker, const RouteFolders& folders, const std::string& path, const Emit& emit);
Answer<route_editor::FootageFile> find_video_command(bool maker, const RouteFolders& folders, const std::string& path, const std::string& chosen,
                          const shell::AssetScope& assets, const Emit& emit);
Answer<footage::ProcessCheck> process_check_command(bool maker, const RouteFolders& folders, const nlohmann::json& recipe,
                             const nlohmann::json& reading);
Answer<std::vector<YourRoute>> your_routes_command(bool maker, const RouteFolders& folders, shell::AssetScope& assets);
Answer<FinishStateAnswer> finish_state_command(bool maker, const RouteFolders& folders, const std::string& path,
                            shell::AssetScope& assets);

// The checks of an upload before anything is sent.
std::expected<PreparedUpload, PublishingError> prepare_footage_upload(const std::filesystem::path& data,
                                                                      const std::filesystem::path& recipe);
Answer<FootageUploadAnswer> upload_route_footage_command(bool maker, const RouteFolders& folders, online::DirectoryIdentity& identity,
                                    const std::string& path, const Emit& emit);
Answer<std::optional<FootageUploadAnswer>> footage_upload_progress_command(bool maker, const std::string& path);

Answer<ServerRouteList> server_routes_command(bool maker, const RouteFolders& folders, online::DirectoryIdentity& identity);
Answer<ServerRouteView> server_route_command(bool maker, online::DirectoryIdentity& identity, const std::string& route_id,
                            const std::optional<std::string>& path);
Answer<ServerRouteView> server_route_action_command(bool maker, online::DirectoryIdentity& identity, const std::string& route_id,
                                   const std::string& action, const std::optional<std::string>& path);
Answer<ServerRouteView> update_server_route_command(bool maker, online::DirectoryIdentity& identity, const std::string& path);

// `Editors` is the program's editor state (its `route_maker` flag), above
// this module; `Identity` the signed-in rider's directory identity.
template <class Editors, class Identity>
void register_commands(shell::Registry& registry);

}  // namespace quillmost::publishing

namespace quillmost::publishing {

template <class Editors, class Identity>
void register_commands(shell::Registry& registry) {
  using shell::Arg;
  using shell::Lane;
  using shell::OptionalArg;
  auto commands = registry.module("publishing");
  const shell::State<Editors> editors{"editor"};
  const shell::State<RouteFolders> folders{"routes"};
  const shell::State<Identity> identity{"identity"};
  const shell::PathArg path{"path"};
  const auto maker = [](const Editors& e) { return e.route_maker.load(); };
  const auto events = [](shell::AppHandle& app) {
    return Emit([&app](std::string_view event, const nlohmann::json& payload) { (void)app.emit(event, payload); });
  };

  commands.template event<FootageProgress>(std::string(footage_upload_progress_event));
  commands.template event<footage_bake::NewRouteProgress>(std::string(footage_bake::new_route_progress_event));
  commands.add("read_video", Lane::Quick,
               [=](shell::AppHandle& app, Editors& e, RouteFolders& f, const std::string& p) {
                 return read_video_command(maker(e), f, p, app.assets());
               },
               shell::Host{}, editors, folders, path);
  commands.add("video_parts", Lane::Quick,
               [=](shell::AppHandle& app, Editors& e, RouteFolders& f, const std::string& p) {
                 return video_parts_command(maker(e), f, p, app.assets());
               },
               shell::Host{}, editors, folders, path);
  commands.add(
      "new_route", Lane::Quick,
      [=](shell::AppHandle& app, Editors& e, RouteFolders& f, const std::string& p) {
        return new_route_command(maker(e), f, p, app.assets());
      },
      shell::Host{}, editors, folders, path);
  commands.add(
      "hash_route", Lane::Slow,
      [=](Editors& e, RouteFolders& f, shell::AppHandle& app, const std::string& p) {
        return hash_route_command(maker(e), f, p, events(app));
      },
      editors, folders, shell::Host{}, path);
  commands.add(
      "find_video", Lane::Slow,
      [=](Editors& e, RouteFolders& f, shell::AppHandle& app, const std::string& p, const std::string& chosen) {
        return find_video_command(maker(e), f, p, chosen, app.assets(), events(app));
      },
      editors, folders, shell::Host{}, path, shell::PathArg{"chosen"});
  commands.add(
      "process_check", Lane::Quick,
      // Both read by the footage's own rules.
      [=](Editors& e, RouteFolders& f, const shell::JsonOf<footage::Recipe>& recipe,
          const shell::JsonOf<footage::VideoReading>& reading) {
        return process_check_command(maker(e), f, recipe.value, reading.value);
      },
      editors, folders, Arg<shell::JsonOf<footage::Recipe>>{"recipe"},
      Arg<shell::JsonOf<footage::VideoReading>>{"reading"});
  commands.add(
      "your_routes", Lane::Quick,
      [=](shell::AppHandle& app, Editors& e, RouteFolders& f) { return your_routes_command(maker(e), f, app.assets()); },
      shell::Host{}, editors, folders);
  commands.add(
      "finish_state", Lane::Quick,
      [=](shell::AppHandle& app, Editors& e, RouteFolders& f, const std::string& p) {
        return finish_state_command(maker(e), f, p, app.assets());
      },
      shell::Host{}, editors, folders, path);
  commands.add(
      "submit_route", Lane::Quick,
      [](const std::string&) -> std::expected<void, PublishingError> {
        return publishing_failure(std::string(submit_absent_text));
      },
      path);
  commands.add(
      "upload_route_footage", Lane::Slow,
      [=](Editors& e, RouteFolders& f, Identity& id, shell::AppHandle& app, const std::string& p) {
        return upload_route_footage_command(maker(e), f, id, p, events(app));
      },
      editors, folders, identity, shell::Host{}, path);
  commands.add(
      "footage_upload_progress", Lane::Quick,
      [=](Editors& e, const std::string& p) { return footage_upload_progress_command(maker(e), p); }, editors, path);
  commands.add(
      "server_routes", Lane::Quick,
      [=](Editors& e, RouteFolders& f, Identity& id) { return server_routes_command(maker(e), f, id); }, editors,
      folders, identity);
  commands.add(
      "server_route", Lane::Quick,
      [=](Editors& e, Identity& id, const std::string& route, const std::optional<std::string>& p) {
        return server_route_command(maker(e), id, route, p);
      },
      editors, identity, Arg<std::string>{"route_id"}, shell::OptionalPathArg{"path"});
  commands.add(
      "server_route_action", Lane::Quick,
      [=](Editors& e, Identity& id, const std::string& route, const std::string& action,
          const std::optional<std::string>& p) { return server_route_action_command(maker(e), id, route, action, p); },
      editors, identity, Arg<std::string>{"route_id"}, Arg<std::string>{"action"}, shell::OptionalPathArg{"path"});
  commands.add(
      "update_server_route", Lane::Quick,
      [=](Editors& e, Identity& id, const std::string& p) { return update_server_route_command(maker(e), id, p); },
      editors, identity, path);
}

}  // namespace quillmost::publishing
