#pragma once
// The local half of the rider's route list: one record per route folder
// under `<data>/routes`, with its names, kept length, first camera file,
// still picture, where its video is and its status in one word (the server
// route each was uploaded as is the upload state's, read by the editor).
//
//   auto routes = list_route_folders(routes_folder(data), footage_locations);
//   nlohmann::ordered_json row = local_route_json(routes.front());
//
// Nothing here fails as a whole: a folder without a recipe is passed over, a
// recipe that does not read is listed with why, and every unreadable file
// beside a recipe (bake state, light report, the routes folder's catalogue)
// counts as absent.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"

#include "footage_bake/recipe_folder.hpp"
#include "footage_bake/route_bake_state.hpp"
#include "footage_bake/route_folder.hpp"

namespace quillmost::footage_bake {

// Where the rider's videos were last found: a first part's digest to the
// path of its video file (kept by the route editor's settings).
using FootageLocations = std::map<std::string, std::filesystem::path>;

struct LocalRoute {
  std::string route;                          // the folder's name
  std::filesystem::path path;                 // <route>/<route>.recipe.json
  std::string name;                           // the recipe's name, or the folder's when blank
  double duration_s = 0;                      // kept seconds
  std::string video;                          // the first part's file name
  std::optional<RouteBakeState> status;       // none when the recipe does not read
  std::optional<double> progress;             // only while processing
  std::optional<std::filesystem::path> still;
  std::optional<std::filesystem::path> footage;  // the video's first file, unless it is missing
  std::optional<std::string> refused;         // why the recipe does not read
};
namespace detail {
// Names from the disk may be any bytes: written lossily as UTF-8.
void write_lossy(json::ValueWriter& w, const std::string& text);
void write_lossy_or_null(json::ValueWriter& w, const std::optional<std::string>& text);
void write_path_lossy(json::ValueWriter& w, const std::filesystem::path& path);
void write_path_lossy_or_null(json::ValueWriter& w, const std::optional<std::filesystem::path>& path);
}  // namespace detail
// The status as route_status_json writes it.
void json_write(json::ValueWriter& w, const RouteBakeState& status);
constexpr std::string_view json_typescript(json::Tag<RouteBakeState>) {
  return "{ is: \"draft\" } | { is: \"processing\"; fraction: number; time_left_s: number; taking_longer: boolean } | "
         "{ is: \"stalled\"; stage: BakeStage } | { is: \"failed\"; stage: BakeStage; reason: string } | "
         "{ is: \"ready_to_finish\" } | { is: \"process_again\" } | { is: \"submitted\" } | { is: \"video_missing\" }";
}
constexpr json::Refers<footage::BakeStage> json_typescript_refers(json::Tag<RouteBakeState>) { return {}; }
constexpr auto json_record(json::Tag<LocalRoute>) {
  using L = LocalRoute;
  return json::record<L>("LocalRoute", {.array_form = false},  //
                         json::field("route", &L::route).writing(detail::write_lossy),
                         json::field("path", &L::path).writing(detail::write_path_lossy).typed("string"),
                         json::field("name", &L::name).writing(detail::write_lossy),
                         json::field("duration_s", &L::duration_s),
                         json::field("video", &L::video).writing(detail::write_lossy),
                         json::field("status", &L::status),
                         json::field("progress", &L::progress),
                         json::field("still", &L::still).writing(detail::write_path_lossy_or_null).typed("string | null"),
                         json::field("footage", &L::footage).writing(detail::write_path_lossy_or_null).typed("string | null"),
                         json::field("refused", &L::refused).writing(detail::write_lossy_or_null));
}

// Every route folder with a recipe named after it, by folder name in byte
// order; an empty list when the routes folder cannot be listed.
std::vector<LocalRoute> list_route_folders(const std::filesystem::path& routes, const FootageLocations& locations);

// One entry of the routes folder; none unless it holds `<name>.recipe.json`.
std::optional<LocalRoute> read_route_folder(const std::filesystem::path& routes, const FootageLocations& locations,
                                            const std::filesystem::directory_entry& entry);

// The route's status from the files beside its recipe, the routes folder's
// catalogue and whether every part file is at `video`; no bake runner is
// taken to run in this process.
RouteBakeState route_folder_status(const RouteRecipe& route, const RecipePaths& paths,
                                   const std::filesystem::path& routes, const std::optional<std::filesystem::path>& video);

// The status as the route list shows it, tagged by "is": draft, processing
// (fraction, time_left_s, taking_longer), stalled (stage), failed (stage,
// reason), ready_to_finish, process_again, submitted, video_missing.
nlohmann::ordered_json route_status_json(const RouteBakeState& status);

// route, path, name, duration_s, video, status, progress, still, footage,
// refused; an absent value as null, paths as text with bytes that are not
// UTF-8 replaced.
nlohmann::ordered_json local_route_json(const LocalRoute& route);

}  // namespace quillmost::footage_bake
