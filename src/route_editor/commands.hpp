#pragma once
// The route editor's commands: the recipe (draft, edit, save, load), the
// preview with its "snapshot" frames, the profile range, the route step,
// the filmed roads the ride screen loads (catalogue and server, failing with
// a `ride::RideError`) and the answers of the development editor's commands
// this build lacks.
// The recipe, preview, profile-range and route-step commands are the route
// maker's: they answer "not_a_route_maker" until `route_editor_available`
// stored the account's right in the editors' state.
//
//   route_editor::register_commands<EditorState>(registry);
//
// The states they take: the editors' state ("editor", with `route_maker`,
// above this module), `PreviewState` ("preview"), `RouteEditorFolders`
// ("folders") and, for an uploaded route's step, the sign-in ("identity").

#include <atomic>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "footage/camera/video.hpp"
#include "footage/recipe/recipe.hpp"
#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "ride/ride_start.hpp"
#include "ride/start_errors.hpp"
#include "route_editor/catalogue_roads.hpp"
#include "route_editor/errors.hpp"
#include "route_editor/filmed_route.hpp"
#include "route_editor/preview_state.hpp"
#include "route_editor/route_loading.hpp"
#include "shell/binder.hpp"
#include "shell/json_of.hpp"

namespace quillmost::route_editor {

// Where the editor keeps its files: the application's data folder.
struct RouteEditorFolders {
  std::filesystem::path data;
};

// The profile range's answer.
struct ProfileRangeAnswer {
  double from_s = 0;
  double to_s = 0;
  friend bool operator==(const ProfileRangeAnswer&, const ProfileRangeAnswer&) = default;
};
constexpr auto json_record(json::Tag<ProfileRangeAnswer>) {
  return json::record<ProfileRangeAnswer>("ProfileRangeAnswer", {},  //
                                          json::field("from_s", &ProfileRangeAnswer::from_s),
                                          json::field("to_s", &ProfileRangeAnswer::to_s));
}

template <class T>
using Answer = std::expected<T, RouteEditorError>;
using Done = std::expected<void, RouteEditorError>;

// The bodies, each given the route-maker right it gates on.
Answer<footage::Recipe> draft_recipe(bool route_maker, const nlohmann::json& reading);
Answer<footage::Recipe> edit_recipe(bool route_maker, const nlohmann::json& recipe, const nlohmann::json& edit);
Answer<footage::Recipe> save_recipe(bool route_maker, const std::string& path, const nlohmann::json& recipe);
// The page may read the loaded route's video (`assets`) from then on.
Answer<LoadedRoute> load_recipe(bool route_maker, const RouteEditorFolders& folders, const std::string& path,
                                shell::AssetScope& assets);

// Sends the preview's frames; false when the page could not be reached.
using FrameSink = std::function<bool(std::string_view event, const nlohmann::json& payload)>;
Done start_preview(bool route_maker, PreviewState& preview, const RouteEditorFolders& folders,
                   const std::string& path, double speed_kmh, FrameSink sink);
Done stop_preview(PreviewState& preview);
Done seek_preview(PreviewState& preview, double distance_m);
Done set_preview_speed(PreviewState& preview, double speed_kmh);
Done set_preview_check(PreviewState& preview, bool on);

// {"from_s", "to_s"} (a ProfileRangeAnswer).
Answer<ProfileRangeAnswer> profile_range(bool route_maker, const RouteEditorFolders& folders, const std::string& path,
                                         const nlohmann::json& recipe, double from_m, double to_m);

// A route baked here: the page may read its playlist's folder (`assets`)
// from then on.
Answer<RouteStepAnswer> route_step(bool route_maker, const RouteEditorFolders& folders, const std::string& path,
                                   const VideoUrlSource& video_url, const VideoHostFetch& fetch,
                                   shell::AssetScope& assets);

// The still picture of a catalogue road as raw bytes; none (zero bytes) without
// a catalogue or such a filmed road.
std::expected<shell::Bytes, RouteEditorError> load_filmed_still(std::span<const std::filesystem::path> catalogue_dirs,
                                                               const std::string& route_id);

// A catalogue filmed road for the ride screen: null without a catalogue or
// such a road; the catalogue's failures as the ride error they start. A
// road made on this machine names its video and layers by absolute path:
// `grant` is asked for each such file first, so the page may read it; its
// failure is the ride error of the road.
using LocalRoadGrant = std::function<std::expected<void, RouteEditorError>(const std::filesystem::path& file)>;
std::expected<std::optional<FilmedRoute>, ride::RideError> load_filmed_route(
    std::span<const std::filesystem::path> catalogue_dirs, const std::string& route_id,
    const LocalRoadGrant& grant = {});
// The grant of the program: the folder of a local road's file, when it lies
// inside the routes folder of `data` (a catalogue names what it likes, and
// the page reads no other folder); a file elsewhere is not permitted.
LocalRoadGrant local_road_grant(const std::filesystem::path& data, shell::AssetScope& assets);

// The ride error of a failed "filmed/video" call by its code.
ride::RideError video_url_ride_error(std::string_view code);
// One of the rider's server routes for the ride screen (id without
// "filmed/"), asked afresh on every call so its addresses are renewed.
std::expected<ServerFilmedRoute, ride::RideError> load_server_filmed_route(const std::string& route_id,
                                                                          const VideoUrlSource& video_url,
                                                                          std::uint64_t now_s,
                                                                          const VideoHostFetch& fetch);

// The commands of the development editor: always editor_absent_text.
Done editor_absent();

// Registers the commands of this module (the bodies above).
template <class Editors>
void register_commands(shell::Registry& registry);

}  // namespace quillmost::route_editor

namespace quillmost::route_editor {

template <class Editors>
void register_commands(shell::Registry& registry) {
  using shell::Lane;
  auto commands = registry.module("route_editor");
  const shell::State<Editors> editor{"editor"};
  const shell::State<PreviewState> preview{"preview"};
  const shell::State<RouteEditorFolders> folders{"folders"};
  const shell::PathArg path{"path"};
  // The recipe, the reading and the edit are read by the footage's own rules.
  // The edit has no declared record (its reader takes an object or an array
  // form of 19 variants), so the interface passes it as JsonValue.
  using RecipeJson = shell::JsonOf<footage::Recipe>;
  const shell::Arg<RecipeJson> recipe{"recipe"};
  const shell::Arg<double> speed_kmh{"speed_kmh"};

  commands.add(
      "draft_recipe", Lane::Runtime,
      [](Editors& e, const shell::JsonOf<footage::VideoReading>& reading) {
        return draft_recipe(e.route_maker.load(), reading.value);
      },
      editor, shell::Arg<shell::JsonOf<footage::VideoReading>>{"reading"});
  commands.add(
      "edit_recipe", Lane::Runtime,
      [](Editors& e, const RecipeJson& r, const nlohmann::json& edit) {
        return edit_recipe(e.route_maker.load(), r.value, edit);
      },
      editor, recipe, shell::Arg<nlohmann::json>{"edit"});
  commands.add(
      "save_recipe", Lane::Quick,
      [](Editors& e, const std::string& p, const RecipeJson& r) { return save_recipe(e.route_maker.load(), p, r.value); },
      editor, path, recipe);
  commands.add(
      "load_recipe", Lane::Quick,
      [](shell::AppHandle& app, Editors& e, RouteEditorFolders& f, const std::string& p) {
        return load_recipe(e.route_maker.load(), f, p, app.assets());
      },
      shell::Host{}, editor, folders, path);

  commands.add(
      "start_preview", Lane::Quick,
      [](shell::AppHandle& app, Editors& e, PreviewState& s, RouteEditorFolders& f, const std::string& p,
         double speed) {
        return start_preview(e.route_maker.load(), s, f, p, speed,
                             [&app](std::string_view event, const nlohmann::json& payload) {
                               return app.emit(event, payload).has_value();
                             });
      },
      shell::Host{}, editor, preview, folders, path, speed_kmh);
  commands.add("stop_preview", Lane::Runtime, [](PreviewState& s) { return stop_preview(s); }, preview);
  commands.add(
      "seek_preview", Lane::Runtime, [](PreviewState& s, double d) { return seek_preview(s, d); }, preview,
      shell::Arg<double>{"distance_m"});
  commands.add(
      "set_preview_speed", Lane::Runtime, [](PreviewState& s, double v) { return set_preview_speed(s, v); }, preview,
      speed_kmh);
  commands.add(
      "set_preview_check", Lane::Runtime, [](PreviewState& s, bool on) { return set_preview_check(s, on); }, preview,
      shell::Arg<bool>{"on"});

  commands.add(
      "profile_range", Lane::Quick,
      [](Editors& e, RouteEditorFolders& f, const std::string& p, const RecipeJson& r, double from_m,
         double to_m) { return profile_range(e.route_maker.load(), f, p, r.value, from_m, to_m); },
      editor, folders, path, recipe, shell::Arg<double>{"from_m"}, shell::Arg<double>{"to_m"});
  commands.add(
      "route_step", Lane::Slow,
      [](shell::AppHandle& app, Editors& e, RouteEditorFolders& f, const std::string& p) {
        // The sign-in is taken only for an uploaded route.
        auto video_url = [&app](const std::string& route_id) -> std::expected<VideoUrlAnswer, RouteEditorError> {
          auto id = app.states().take<identity::IdentityState>("identity", "route_step");
          if (!id) return editor_failure("sign_in");
          return fetch_filmed_video_url(**id, online::directory_base_url(), route_id);
        };
        return route_step(e.route_maker.load(), f, p, video_url, video_host_fetcher(), app.assets());
      },
      shell::Host{}, editor, folders, path);
  commands.add(
      "load_filmed_still", Lane::Quick,
      [](ride::RideSessionState& session, const std::string& route_id) {
        return load_filmed_still(session.catalogue_dirs, route_id);
      },
      shell::State<ride::RideSessionState>{"state"}, shell::Arg<std::string>{"route_id"});
  commands.add(
      "load_filmed_route", Lane::Quick,
      [](shell::AppHandle& app, ride::RideSessionState& session, RouteEditorFolders& f, const std::string& route_id) {
        return load_filmed_route(session.catalogue_dirs, route_id, local_road_grant(f.data, app.assets()));
      },
      shell::Host{}, shell::State<ride::RideSessionState>{"state"}, folders, shell::Arg<std::string>{"route_id"});
  commands.add(
      "load_server_filmed_route", Lane::Slow,
      [](shell::AppHandle& app, const std::string& route_id) {
        auto video_url = [&app](const std::string& id) -> std::expected<VideoUrlAnswer, RouteEditorError> {
          auto identity = app.states().take<identity::IdentityState>("identity", "load_server_filmed_route");
          if (!identity) return editor_failure("sign_in");
          return fetch_filmed_video_url(**identity, online::directory_base_url(), id);
        };
        return load_server_filmed_route(route_id, video_url, unix_seconds_now(), video_host_fetcher());
      },
      shell::Host{}, shell::Arg<std::string>{"route_id"});
  // The development editor's commands this build does not have: they say so
  // and nothing else, and read no file, so their path stays plain text.
  const shell::Arg<std::string> unread_path{"path"};
  commands.add(
      "route_preview", Lane::Runtime, [](Editors&, const std::string&, const RecipeJson&) { return editor_absent(); },
      editor, unread_path, recipe);
  commands.add("track_report", Lane::Runtime, [](Editors&, const std::string&) { return editor_absent(); }, editor,
               unread_path);
  for (const char* name : {"start_bake", "restart_bake", "stop_bake", "bake_state", "bake_log", "update_route"}) {
    commands.add(name, Lane::Runtime, [](Editors&, const std::string&) { return editor_absent(); }, editor,
                 unread_path);
  }
}

}  // namespace quillmost::route_editor
