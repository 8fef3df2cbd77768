/*
 * Carries out the route maker's commands: each one first refuses a caller who is not a maker, then
 * checks its input, hands the work to the footage, bake, editor or server code, and turns a
 * failure into a PublishingError. Commands that take a video from the page let it through
 * rider_chose before reading it. Files the page is to show are let into the AssetScope before
 * their address is returned. hash_route_command and find_video_command remember a video under the
 * hash of its first part, and prepare_footage_upload later finds it by that hash.
 */
#include "publishing/commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include <system_error>

#include "common/path_check.hpp"
#include "footage/camera/process_check.hpp"
#include "footage/camera/video.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/route_finish.hpp"
#include "footage_bake/route_folder.hpp"
#include "footage_bake/route_listing.hpp"
#include "publishing/filmed_calls.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/filmed_route.hpp"
#include "route_editor/route_loading.hpp"
#include "publishing/upload_state.hpp"

namespace quillmost::publishing {

namespace fs = std::filesystem;
using route_editor::asset_url;
using route_editor::ensure_bake_runner_config;
using route_editor::footage_file;
using route_editor::read_route_editor_settings;
using route_editor::remember_footage_file;

namespace {

// The answer the commands give before they touch a file or the server when the caller is not a
// maker.
std::unexpected<PublishingError> refused_maker() { return publishing_failure(std::string(not_a_route_maker)); }

// Takes any error type that has a message() and keeps only that text. The footage library's
// refusals go through its describe functions instead.
template <class E>
std::unexpected<PublishingError> failure_of(const E& error) {
  return publishing_failure(error.message());
}

// The recipe path's folder and stem, or the "is not a recipe" sentence.
std::expected<footage_bake::RecipePaths, PublishingError> recipe_of(const std::string& path) {
  // The commands below call this as a gate and drop the paths it yields: a path that is no recipe
  // ends the command before any work starts.
  auto paths = footage_bake::recipe_paths(path);
  if (!paths) return failure_of(paths.error());
  return std::move(*paths);
}

std::optional<std::string> path_or_null(const std::optional<fs::path>& path) {
  if (!path) return std::nullopt;
  return path->string();
}
// The file's asset address once the page may read it; none without a file.
std::expected<std::optional<std::string>, PublishingError> permitted_url(shell::AssetScope& assets,
                                                                        const std::optional<fs::path>& path) {
  // A success that holds nothing: a route without a still or a video is no failure.
  if (!path) return std::nullopt;
  // A refusal by the scope fails the whole command that asked, not just this one address.
  if (auto permitted = assets.allow_file(*path); !permitted) return publishing_failure(permitted.error().message());
  return asset_url(*path);
}

footage_bake::FootageLocations footage_locations(const fs::path& data) {
  footage_bake::FootageLocations locations;
  // Copies the remembered hash and path pairs into the map type that the folder listing takes.
  for (const auto& [key, video] : read_route_editor_settings(data).footage) locations.emplace(key, video);
  return locations;
}

// The route's video as the editor finds it (the first file still to be
// hashed, else the file remembered for its first part); a route the editor
// cannot load simply has none.
std::optional<fs::path> route_video(const fs::path& data, const std::string& recipe) {
  auto route = route_editor::load_route_for_editor(data, recipe);
  if (!route || !route->footage) return std::nullopt;
  return fs::path(route->footage->path);
}

// The package fetched from the server for an uploaded route that has no
// bake of its own beside the recipe; none for a local route, or before the
// route step fetched one.
std::optional<footage_bake::FetchedPackage> fetched_package(const fs::path& data, const std::string& recipe) {
  auto paths = footage_bake::recipe_paths(recipe);
  auto outputs = route_editor::locate_baked_outputs(data, recipe);
  // Equal light paths mean that the outputs found are the route's own bake beside the recipe. Only
  // outputs in another place count as fetched, and a failed lookup also gives none.
  if (!paths || !outputs || outputs->light == footage_bake::baked_output_paths(*paths).light) return std::nullopt;
  return footage_bake::FetchedPackage{.light = outputs->light, .ride = outputs->ride};
}

footage_bake::RouteEvents route_events(const Emit& emit) {
  // Copies emit into the handler, so the handler does not depend on the caller's reference staying
  // alive.
  return [emit](std::string_view event, const std::string& payload) {
    // With exceptions turned off, a payload that is not JSON becomes a discarded value and does
    // not throw in the middle of a job.
    emit(event, nlohmann::json::parse(payload, nullptr, false));
  };
}

}  // namespace

namespace {

// Whether the path lies in the rider's route folders (canonical forms, so
// that a link out of them does not count).
bool in_route_folders(const RouteFolders& folders, const fs::path& path) {
  std::error_code error;
  // canonical needs the path to exist, so a missing routes folder or a missing file answers false.
  const fs::path routes = fs::canonical(footage_bake::routes_folder(folders.data), error);
  if (error) return false;
  const fs::path file = fs::canonical(path, error);
  if (error) return false;
  // Compares whole path components, not characters: with routes at /data/routes, the file
  // /data/routes2/a.mp4 differs at the component routes2 and is outside, though its text begins
  // the same. The path is inside when every component of the folder was matched.
  auto [end, _] = std::mismatch(routes.begin(), routes.end(), file.begin(), file.end());
  return end == routes.end();
}

// A regular file whose first box is an MP4 file type box, as every camera
// video's is.
bool reads_as_mp4(const fs::path& path) {
  // An MP4 box starts with a four-byte size, and its type follows.
  constexpr std::size_t type_at = 4;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a named pipe. The kind of
  // file is checked on the open descriptor, so the check and the read concern the same file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat info {};
  std::array<char, 8> head{};
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // Fewer than eight bytes means there is no complete box header, and the file is refused.
  const bool read = regular && ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size());
  ::close(fd);
  return read && std::string_view(head.data() + type_at, 4) == "ftyp";
}

// A video the page names is one the rider chose in the file dialog, one in
// the rider's route folders, or one the page may read already (a route's
// own video, let in when its recipe was loaded: its other parts are the same
// recording); none other.
bool rider_chose(const RouteFolders& folders, const std::string& path, const shell::AssetScope& assets) {
  // The folder check, which resolves links on disk, runs only for a path that was not chosen in
  // the dialog.
  return assets.chosen(path) || in_route_folders(folders, path) ||
         assets.resolve(path).verdict == shell::AssetScope::Verdict::Permitted;
}

}  // namespace

// Even a video's facts (its length, its telemetry, whether it is one) are the
// rider's to show: only a video they chose is read.
Answer<footage::VideoReading> read_video_command(bool maker, const RouteFolders& folders, const std::string& path,
                                                 const shell::AssetScope& assets) {
  if (!maker) return refused_maker();
  if (!rider_chose(folders, path, assets)) return publishing_failure(std::string(video_not_chosen_text));
  // process_check_command passes the same route_min_lines, which keeps reading and checking on one
  // figure.
  return footage::read_camera_video(path, route_min_lines);
}

Answer<std::vector<route_editor::FootageFile>> video_parts_command(bool maker, const RouteFolders& folders,
                                                                   const std::string& path, shell::AssetScope& assets) {
  if (!maker) return refused_maker();
  if (!rider_chose(folders, path, assets)) return publishing_failure(std::string(video_not_chosen_text));
  // Only the path the page named has been checked so far; the search may add further files beside
  // it.
  auto parts = footage::find_video_parts(path);
  if (!parts) return publishing_failure(footage::describe_video_refusal(parts.error()));
  // All parts are tested before the first is let into the scope, so a part that is not a video
  // leaves the scope as it was.
  for (const auto& part : *parts) {
    if (!reads_as_mp4(part)) return publishing_failure(std::string(not_a_video_text));
  }
  std::vector<route_editor::FootageFile> files;
  for (const auto& part : *parts) {
    if (auto permitted = assets.allow_file(part); !permitted) return publishing_failure(permitted.error().message());
    files.push_back(footage_file(part));
  }
  return files;
}

Answer<NewRouteAnswer> new_route_command(bool maker, const RouteFolders& folders, const std::string& path,
                                         const shell::AssetScope& assets) {
  if (!maker) return refused_maker();
  if (!rider_chose(folders, path, assets)) return publishing_failure(std::string(video_not_chosen_text));
  // The task makes its own refusals, and their text reaches the page through failure_of.
  auto route = footage_bake::new_route_task(folders.data, path);
  if (!route) return failure_of(route.error());
  return NewRouteAnswer{std::move(route->path), std::move(route->route), std::move(route->recipe)};
}

Answer<footage::Recipe> hash_route_command(bool maker, const RouteFolders& folders, const std::string& path, const Emit& emit) {
  if (!maker) return refused_maker();
  if (auto paths = recipe_of(path); !paths) return std::unexpected(paths.error());
  // Local to this call, so each hashing run starts its progress figure from zero.
  std::uint64_t last_emitted = 0;
  auto hashed = footage_bake::hash_route_job(path, last_emitted, route_events(emit));
  if (!hashed) return failure_of(hashed.error());
  // Remembers the video only when the recipe has a first part and the job names its file; front()
  // on an empty list would be undefined. The hash of that part is the key prepare_footage_upload
  // looks up. If saving fails, the command fails too, although the hashing itself succeeded.
  if (!hashed->recipe.footage.parts.empty() && hashed->first_part) {
    auto remembered = remember_footage_file(folders.data, hashed->recipe.footage.parts.front().sha256, *hashed->first_part);
    if (!remembered) return failure_of(remembered.error());
  }
  return std::move(hashed->recipe);
}

Answer<route_editor::FootageFile> find_video_command(bool maker, const RouteFolders& folders, const std::string& path, const std::string& chosen,
                          const shell::AssetScope& assets, const Emit& emit) {
  if (!maker) return refused_maker();
  if (!rider_chose(folders, chosen, assets)) return publishing_failure(std::string(video_not_chosen_text));
  // The recipe is loaded before the video is read, because read_video_job needs the recipe to work
  // on the chosen file.
  auto route = route_editor::load_route_for_editor(folders.data, path);
  if (!route) return failure_of(route.error());
  auto found = footage_bake::read_video_job(route->recipe, chosen, route_events(emit));
  if (!found) return failure_of(found.error());
  // The recipe may have no parts, and front() on an empty list is undefined, hence the test.
  const std::string key = route->recipe.footage.parts.empty() ? "" : route->recipe.footage.parts.front().sha256;
  // Runs only after the job has accepted the video, so a refused choice does not replace the
  // remembered file.
  auto remembered = remember_footage_file(folders.data, key, *found);
  if (!remembered) return failure_of(remembered.error());
  return std::move(*remembered);
}

Answer<footage::ProcessCheck> process_check_command(bool maker, const RouteFolders& folders, const nlohmann::json& recipe,
                             const nlohmann::json& reading) {
  if (!maker) return refused_maker();
  auto file = ensure_bake_runner_config(folders.data);
  if (!file) return failure_of(file.error());
  auto config = footage_bake::read_bake_config(*file);
  if (!config) return failure_of(config.error());
  // The configuration's stage times, in the footage library's form.
  const auto time = [&](footage::BakeStage stage) {
    const auto& expected = config->expected.of(stage);
    return footage::ExpectedTime{expected.fixed_s, expected.per_kept_s};
  };
  using S = footage::BakeStage;
  // Filled by position: the stages must stand in the order of the fields of StageTimes. All
  // entries have one type, so the compiler would not notice two that were swapped, and the times
  // would belong to the wrong stages.
  const footage::StageTimes times{time(S::Plan),    time(S::Reconstruct), time(S::Fuse), time(S::Layers),
                                  time(S::Privacy), time(S::Encode),      time(S::Light)};
  // Recipe and reading are handed on as the raw JSON the caller sent; the footage library
  // interprets them and reports what it cannot use.
  auto check = footage::check_recipe_for_processing(recipe, reading, route_min_lines, times);
  if (!check) return publishing_failure(footage::describe_footage_error(check.error()));
  return std::move(*check);
}

Answer<std::vector<YourRoute>> your_routes_command(bool maker, const RouteFolders& folders, shell::AssetScope& assets) {
  if (!maker) return refused_maker();
  std::vector<YourRoute> routes;
  // Taken by non-const reference, because each route is moved into the answer at the end of its
  // turn.
  for (auto& route : footage_bake::list_route_folders(footage_bake::routes_folder(folders.data),
                                                      footage_locations(folders.data))) {
    // Both addresses are made while the route still holds its paths, before the move below empties
    // it.
    auto still = permitted_url(assets, route.still);
    if (!still) return std::unexpected(still.error());
    auto footage = permitted_url(assets, route.footage);
    if (!footage) return std::unexpected(footage.error());
    routes.push_back(YourRoute{std::move(route), std::move(*still), std::move(*footage)});
  }
  return routes;
}

Answer<FinishStateAnswer> finish_state_command(bool maker, const RouteFolders& folders, const std::string& path,
                            shell::AssetScope& assets) {
  if (!maker) return refused_maker();
  if (auto paths = recipe_of(path); !paths) return std::unexpected(paths.error());
  // The video and the fetched package are both optional; a route without either is still asked for
  // its finish state.
  auto state = footage_bake::route_finish_state(path, route_video(folders.data, path), fetched_package(folders.data, path));
  if (!state) return failure_of(state.error());
  auto still = permitted_url(assets, state->summary.still);
  if (!still) return std::unexpected(still.error());
  // Refers into state, which stays alive until the return. Moving freshness out of it leaves the
  // summary untouched.
  const footage_bake::FinishFacts& facts = state->summary;
  return FinishStateAnswer{.freshness = std::move(state->freshness),
                           .sections = state->sections,
                           .summary = {.route_id = facts.route_id,
                                       .rows = facts.rows,
                                       .may_submit = facts.may_submit,
                                       .distance_m = facts.distance_m,
                                       .ascent_m = facts.ascent_m,
                                       .segments = facts.segments,
                                       .still = path_or_null(facts.still),
                                       .still_url = std::move(*still)}};
}

// Gathers what an upload needs and refuses before anything is sent. The recipe must be fully
// hashed, the video remembered under its first hash must still be on disk, and its parts must
// match the recipe in number, order and file name. The hashes in the result come from the recipe
// and are not computed again here.
std::expected<PreparedUpload, PublishingError> prepare_footage_upload(const fs::path& data, const fs::path& recipe) {
  constexpr std::string_view no_video = "this machine no longer has the video";
  auto route = footage_bake::read_route_recipe(recipe);
  if (!route) return failure_of(route.error());
  // Until hashing ends, the part hashes that the lookup and the upload rely on are not final.
  if (route->hashing) return publishing_failure("the video is still being read");
  auto hashes = footage::footage_part_list(route->recipe.footage);
  // The lookup below takes the first hash, so there must be one.
  if (hashes.empty()) return publishing_failure(std::string(no_video));
  const auto settings = read_route_editor_settings(data);
  const auto found = settings.footage.find(hashes.front());
  if (found == settings.footage.end()) return publishing_failure(std::string(no_video));
  // The path comes from route-editor.json, not the rider's dialog.
  auto video = checked_path(found->second);
  std::error_code error;
  // Testing video first keeps a refused path from being dereferenced. The error_code form answers
  // false for a path that cannot be examined and does not throw.
  if (!video || !fs::is_regular_file(*video, error)) return publishing_failure(std::string(no_video));
  auto files = footage::find_video_parts(*video);
  if (!files) return publishing_failure(footage::describe_video_refusal(files.error()));
  const auto& parts = route->recipe.footage.parts;
  // The count is compared first, and the loop runs only while same holds, so neither list is
  // indexed past its end. Two files against three recipe parts give false without entering the
  // loop, and the same two names in the other order fail at index 0.
  bool same = files->size() == parts.size();
  for (std::size_t i = 0; same && i < parts.size(); ++i) same = (*files)[i].filename().string() == parts[i].file_name;
  if (!same) return publishing_failure("That's a different video.");
  // The recipe goes through its written text, so the uploaded value has the same form as the
  // recipe writer's output.
  auto value = json::parse_value(footage::write_recipe(route->recipe));
  if (!value) return publishing_failure(value.error().message());
  std::string name = route->recipe.name;
  // A name of nothing but white space counts as missing, and the first file's name takes its
  // place: " \t" becomes, say, "ride.mp4". This must come before files is moved into the result.
  if (name.find_first_not_of(" \t\n\r\f\v") == std::string::npos) name = files->front().filename().string();
  return PreparedUpload{std::move(name), std::move(*value), std::move(*files), std::move(hashes)};
}

Answer<FootageUploadAnswer> upload_route_footage_command(bool maker, const RouteFolders& folders, online::DirectoryIdentity& identity,
                                    const std::string& path, const Emit& emit) {
  if (!maker) return refused_maker();
  if (auto paths = recipe_of(path); !paths) return std::unexpected(paths.error());
  // Its refusals are already PublishingErrors in the words meant for the page, so they pass on
  // unchanged.
  auto prepared = prepare_footage_upload(folders.data, path);
  if (!prepared) return std::unexpected(prepared.error());
  const auto progress = [&](const FootageProgress& figures) {
    // The figures are written by their own JSON writer and parsed back, because emit takes a JSON
    // value.
    emit(footage_upload_progress_event, nlohmann::json::parse(json::write_compact(figures)));
  };
  // A client of its own for every piece: no connection outlives a piece.
  const auto client = [&identity] { return transport::HttpClient(identity.http()); };
  // The state file is derived from the recipe path. footage_upload_progress_command derives it in
  // the same way, so both must change together.
  auto state = upload_footage(identity, online::directory_base_url(), upload_state_file(path), *prepared, progress,
                              client);
  if (!state) return publishing_failure(state.error().message());
  return upload_answer(*state);
}

Answer<std::optional<FootageUploadAnswer>> footage_upload_progress_command(bool maker, const std::string& path) {
  if (!maker) return refused_maker();
  if (auto paths = recipe_of(path); !paths) return std::unexpected(paths.error());
  auto state = read_upload_state(upload_state_file(path));
  // Without a state to read the answer is empty, not a failure.
  if (!state) return std::optional<FootageUploadAnswer>{};
  return upload_answer(*state);
}

Answer<ServerRouteList> server_routes_command(bool maker, const RouteFolders& folders, online::DirectoryIdentity& identity) {
  if (!maker) return refused_maker();
  auto list = list_server_routes(identity, online::directory_base_url(), local_route_map(folders.data));
  // The error goes on as it is; failure_of would keep only its message.
  if (!list) return std::unexpected(list.error());
  return std::move(*list);
}

Answer<ServerRouteView> server_route_command(bool maker, online::DirectoryIdentity& identity, const std::string& route_id,
                            const std::optional<std::string>& path) {
  if (!maker) return refused_maker();
  auto view = fetch_server_route(identity, online::directory_base_url(), route_id, path);
  if (!view) return std::unexpected(view.error());
  return std::move(*view);
}

Answer<ServerRouteView> server_route_action_command(bool maker, online::DirectoryIdentity& identity, const std::string& route_id,
                                   const std::string& action, const std::optional<std::string>& path) {
  if (!maker) return refused_maker();
  // The page's text is matched to a known action first, so an unknown name is answered without a
  // call to the server.
  const auto named = route_action_named(action);
  if (!named) return publishing_failure("malformed");
  auto view = server_route_action_call(identity, online::directory_base_url(), *named, route_id, path);
  if (!view) return std::unexpected(view.error());
  return std::move(*view);
}

Answer<ServerRouteView> update_server_route_command(bool maker, online::DirectoryIdentity& identity, const std::string& path) {
  if (!maker) return refused_maker();
  if (auto paths = recipe_of(path); !paths) return std::unexpected(paths.error());
  // The server is addressed by the route id, not by the recipe path; without an id for this route
  // there is nothing to update.
  auto route_id = upload_progress_of_route(path);
  if (!route_id) return publishing_failure("unknown_route");
  auto route = footage_bake::read_route_recipe(path);
  // A recipe that cannot be read and one that cannot be turned into a JSON value give the same
  // code, where prepare_footage_upload passes the detailed message on.
  if (!route) return publishing_failure(std::string(unreadable_code));
  auto recipe = json::parse_value(footage::write_recipe(route->recipe));
  if (!recipe) return publishing_failure(std::string(unreadable_code));
  // Sends the recipe as it stands on disk now, read afresh above, and answers with the view that
  // the call returns.
  auto view = update_server_recipe(identity, online::directory_base_url(), *route_id, *recipe, path);
  if (!view) return std::unexpected(view.error());
  return std::move(*view);
}

}  // namespace quillmost::publishing
