/*
 * Carries out the route editor's commands and loads filmed roads for the ride screen, returning
 * failures as values in the error type of the caller's side. The editing commands check the
 * route-maker right before anything else. A running preview is reached through the slot in
 * `PreviewState`: `start_preview` places controls there and hands them to its thread, and the
 * stop, seek, speed and check commands act on whatever the slot holds. Files on this machine are
 * opened to the page through `shell::AssetScope` before an answer names them.
 */
#include "route_editor/commands.hpp"

#include "footage/errors.hpp"
#include "footage/recipe/edit.hpp"
#include "footage/recipe/profile_range.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/recipe/recipe_draft.hpp"
#include "footage_bake/route_folder.hpp"
#include "route_editor/preview.hpp"
#include "route_editor/route_loading.hpp"

#include <chrono>

#include <fmt/format.h>

namespace quillmost::route_editor {

namespace {

// The preview's frames come about ten times a second.
constexpr std::chrono::milliseconds preview_tick{100};

// Called first in each command that takes `route_maker`, before paths are checked or files are
// read, so a missing right is reported ahead of any other failure.
Done gate(bool route_maker) {
  if (!route_maker) return editor_failure(std::string(not_a_route_maker));
  return {};
}

// Turns a footage error into the editor's own error type. The result is taken by value so that the
// recipe can be moved out of it.
Answer<footage::Recipe> recipe_answer(std::expected<footage::Recipe, footage::FootageError> recipe) {
  if (!recipe) return editor_failure(footage::describe_footage_error(recipe.error()));
  return std::move(*recipe);
}

}  // namespace

Answer<footage::Recipe> draft_recipe(bool route_maker, const nlohmann::json& reading) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  return recipe_answer(footage::draft_recipe_from_video(reading));
}

Answer<footage::Recipe> edit_recipe(bool route_maker, const nlohmann::json& recipe, const nlohmann::json& edit) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  return recipe_answer(footage::edit_recipe_json(recipe, edit));
}

Answer<footage::Recipe> save_recipe(bool route_maker, const std::string& path, const nlohmann::json& recipe) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  if (auto done = check_recipe_path(path); !done) return std::unexpected(done.error());
  auto saved = footage_bake::save_route_recipe(std::filesystem::path(path), recipe);
  if (!saved) return editor_failure(saved.error().message());
  // Answers with the recipe that the save returned, not with the JSON that was handed in.
  return std::move(*saved);
}

Answer<LoadedRoute> load_recipe(bool route_maker, const RouteEditorFolders& folders, const std::string& path,
                                shell::AssetScope& assets) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  QUILLMOST_TRY(route, load_route_for_editor(folders.data, path));
  // A route without footage has no file to permit. Otherwise a refused permission fails the whole
  // load, so the page does not receive a route whose video it may not read.
  if (route.footage) {
    if (auto permitted = assets.allow_file(route.footage->path); !permitted) {
      return editor_failure(permitted.error().message());
    }
  }
  return route;
}

// The right, the path, the baked outputs and the ride profile are all checked before the slot is
// touched, so a failure in any of them leaves a preview that is already running as it was. From
// there on the old preview is stopped, even if the new thread then fails to start.
Done start_preview(bool route_maker, PreviewState& preview, const RouteEditorFolders& folders, const std::string& path,
                   double speed_kmh, FrameSink sink) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  if (auto done = check_recipe_path(path); !done) return std::unexpected(done.error());
  QUILLMOST_TRY(outputs, locate_baked_outputs(folders.data, path));
  auto cursor = preview_route_profile(outputs.ride);
  if (!cursor) return editor_failure(cursor.error().message());
  auto controls = new_preview_controls(speed_kmh);
  // The old preview is stopped before its controls are overwritten; afterwards the slot no longer
  // leads to it and `stop_preview` could not end it. The new controls go in before the thread
  // starts, so without a usable slot no thread is started.
  auto placed = with_preview_slot(preview, [&](std::optional<PreviewControls>& slot) {
    if (slot) slot->stop();
    slot = controls;
  });
  if (!placed) return placed;
  auto started = start_preview_thread(std::move(*cursor), controls, preview_tick, std::move(sink));
  if (!started) {
    // Nothing runs on these controls: leave the slot empty rather than
    // steering a preview that does not exist.
    (void)with_preview_slot(preview, [&](std::optional<PreviewControls>& slot) { slot.reset(); });
    return editor_failure(started.error().message());
  }
  return {};
}

// Stopping comes before the reset, because an emptied slot has no controls left to stop. With no
// preview running this does nothing and succeeds, so it may be called twice.
Done stop_preview(PreviewState& preview) {
  return with_preview_slot(preview, [](std::optional<PreviewControls>& slot) {
    if (slot) slot->stop();
    slot.reset();
  });
}

// With an empty slot the request is dropped and still succeeds, so a seek that arrives after a
// stop is no error. The speed and check commands below behave alike. None of them takes the right:
// `start_preview`, which fills the slot, has checked it.
Done seek_preview(PreviewState& preview, double distance_m) {
  return with_preview_slot(preview, [&](std::optional<PreviewControls>& slot) {
    if (slot) request_preview_seek(*slot, distance_m);
  });
}

Done set_preview_speed(PreviewState& preview, double speed_kmh) {
  return with_preview_slot(preview, [&](std::optional<PreviewControls>& slot) {
    if (slot) set_preview_speed_kmh(*slot, speed_kmh);
  });
}

Done set_preview_check(PreviewState& preview, bool on) {
  return with_preview_slot(preview, [&](std::optional<PreviewControls>& slot) {
    if (slot) set_preview_check_flag(*slot, on);
  });
}

Answer<ProfileRangeAnswer> profile_range(bool route_maker, const RouteEditorFolders& folders, const std::string& path,
                                         const nlohmann::json& recipe, double from_m, double to_m) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  if (auto done = check_recipe_path(path); !done) return std::unexpected(done.error());
  // A route on the server reads the package its route step fetched; before
  // that it has none here, which is no local bake missing a stage.
  if (const auto id = unbaked_upload_route_id(path); id && !find_server_package(folders.data, *id)) {
    return editor_failure(std::string(preview_unavailable));
  }
  QUILLMOST_TRY(outputs, locate_baked_outputs(folders.data, path));
  // Works from the camera output of the bake but with the recipe handed in, which may differ from
  // the one saved at `path`. The distances in metres come back as a pair of times in seconds.
  auto times = footage::recipe_profile_range(outputs.camera, recipe, from_m, to_m);
  if (!times) return editor_failure(times.error().message());
  return ProfileRangeAnswer{times->first, times->second};
}

Answer<RouteStepAnswer> route_step(bool route_maker, const RouteEditorFolders& folders, const std::string& path,
                                   const VideoUrlSource& video_url, const VideoHostFetch& fetch,
                                   shell::AssetScope& assets) {
  if (auto done = gate(route_maker); !done) return std::unexpected(done.error());
  if (auto done = check_recipe_path(path); !done) return std::unexpected(done.error());
  // An id here means an uploaded route, whose step is prepared from the server with `video_url`
  // and `fetch`. Any other path is treated as a local bake and uses neither.
  if (const auto id = unbaked_upload_route_id(path)) {
    QUILLMOST_TRY(answer, prepare_server_filmed_route(folders.data, path, *id, video_url, unix_seconds_now(), fetch));
    return answer;
  }
  // The callback lets the local step ask for its folder without knowing the asset scope, and turns
  // a refusal into an editor error.
  QUILLMOST_TRY(answer, local_route_step(path, [&assets](const std::filesystem::path& folder) -> Done {
                  if (auto permitted = assets.allow_folder(folder); !permitted) {
                    return editor_failure(permitted.error().message());
                  }
                  return {};
                }));
  return answer;
}

std::expected<shell::Bytes, RouteEditorError> load_filmed_still(std::span<const std::filesystem::path> catalogue_dirs,
                                                               const std::string& route_id) {
  auto catalogue = catalogue::load_catalogue(catalogue_dirs);
  if (!catalogue) {
    // Having no catalogue is a normal state and gives zero bytes, as an unknown or unfilmed road
    // does further down; a catalogue that exists but cannot be loaded is an error.
    if (catalogue.error().is<catalogue::CatalogueError::NotFound>()) return shell::Bytes{};
    return editor_failure(catalogue.error().message());
  }
  auto still = catalogue_still(*catalogue, route_id);
  if (!still) return editor_failure(still.error().message());
  if (!*still) return shell::Bytes{};
  return shell::Bytes((*still)->begin(), (*still)->end());
}

// The grant keeps its own copy of the routes folder but only a reference to `assets`, so the scope
// must outlive it.
LocalRoadGrant local_road_grant(const std::filesystem::path& data, shell::AssetScope& assets) {
  return [routes = footage_bake::routes_folder(data), &assets](const std::filesystem::path& file) -> Done {
    const auto folder = local_road_folder(routes, file.native());
    // A file outside the routes folder counts as success without a permission: the road still
    // loads, but this grant opens nothing for it.
    if (!folder) return {};
    if (auto permitted = assets.allow_folder(*folder); !permitted) return editor_failure(permitted.error().message());
    return {};
  };
}

std::expected<std::optional<FilmedRoute>, ride::RideError> load_filmed_route(
    std::span<const std::filesystem::path> catalogue_dirs, const std::string& route_id, const LocalRoadGrant& grant) {
  auto catalogue = catalogue::load_catalogue(catalogue_dirs);
  if (!catalogue) {
    if (catalogue.error().is<catalogue::CatalogueError::NotFound>()) return std::nullopt;
    return std::unexpected(ride::ride_start_failed(catalogue.error().message()));
  }
  // A road made on this machine: its files are read by the page through the
  // asset scope, permitted before the answer names them.
  if (const auto* entry = catalogue::find_entry(*catalogue, route_id); grant && entry && entry->footage()) {
    // Video and layers may lie in different folders, so each is asked for separately.
    for (const std::string& path : {entry->footage()->video, entry->footage()->layers}) {
      const std::filesystem::path file(path);
      // Relative addresses belong to the video host and need no grant: `roads/f1/layers.mp4` is
      // skipped, while `/d/routes/mine/master.m3u8` is put to the grant.
      if (!file.is_absolute() || !file.has_parent_path()) continue;
      if (auto granted = grant(file); !granted) {
        return std::unexpected(ride::ride_start_failed(granted.error().message()));
      }
    }
  }
  auto road = catalogue_filmed_route(*catalogue, route_id, video_host_base());
  if (!road) return std::unexpected(ride::ride_start_failed(road.error().message()));
  return std::move(*road);
}

// Two codes mean that the directory knows no such route for this rider. Every other code, such as
// the `sign_in` that the registered command gives without an identity, falls through to the
// sentence for a video that could not be loaded.
ride::RideError video_url_ride_error(std::string_view code) {
  if (code == "malformed" || code == "unknown_route") {
    return ride::RideError{std::string(ride::filmed_not_yours_sentence),
                           fmt::format("the directory gave no video: it knows no such route of this rider's{}",
                                       ride::detail_suffix)};
  }
  return ride::RideError{std::string(ride::filmed_not_loaded_sentence),
                         fmt::format("the directory could not give the route's video{}", ride::detail_suffix)};
}

std::expected<ServerFilmedRoute, ride::RideError> load_server_filmed_route(const std::string& route_id,
                                                                          const VideoUrlSource& video_url,
                                                                          std::uint64_t now_s,
                                                                          const VideoHostFetch& fetch) {
  // Failures come from two places: the directory's is translated by its code, while one from
  // building the route keeps its own text as the detail under the general sentence.
  auto answer = video_url(route_id);
  if (!answer) return std::unexpected(video_url_ride_error(answer.error().message()));
  auto route = server_filmed_route(route_id, *answer, now_s, fetch);
  if (!route) {
    return std::unexpected(ride::RideError{std::string(ride::filmed_not_loaded_sentence),
                                           fmt::format("{}{}", route.error().message(), ride::detail_suffix)});
  }
  return std::move(*route);
}

Done editor_absent() { return editor_failure(std::string(editor_absent_text)); }

}  // namespace quillmost::route_editor
