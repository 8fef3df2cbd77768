/*
 * Builds the rider's list of local routes from what lies on disk, and turns each entry into JSON.
 * list_route_folders hands every directory entry to read_route_folder, which reads the recipe,
 * works out where the video should be and asks route_folder_status for the state. That function
 * only gathers facts (bake state, light report, bake lock, catalogue, footage); route_bake_state
 * decides between them. Nothing is cached, so each listing shows the files as they are at that
 * moment.
 */
#include "footage_bake/route_listing.hpp"

#include <algorithm>
#include <system_error>

#include "common/bytes.hpp"
#include "common/json.hpp"
#include "common/path_check.hpp"
#include "footage/report/light_report.hpp"
#include "footage_bake/bake.hpp"
#include "footage_bake/baked_route.hpp"

namespace quillmost::footage_bake {

namespace fs = std::filesystem;

namespace {

std::string path_text(const fs::path& path) { return bytes::utf8_lossy(path.string()); }

// An empty text counts as blank too. The range from tab to carriage return takes in newline,
// vertical tab and form feed; other Unicode spaces do not count.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// The routes folder's catalogue lists a world whose `route_id` is the
// route's stem. Read again for every route: it is small.
bool in_catalogue(const fs::path& routes, const std::string& stem) {
  auto text = read_file_text(routes / "manifest.json");
  if (!text) return false;
  auto value = json::parse_value(*text);
  if (!value || !value->is_object()) return false;
  auto worlds = value->find("worlds");
  if (worlds == value->end() || !worlds->is_array()) return false;
  // Entries of the wrong shape are skipped, not fatal: with {"route_id": 7} before {"route_id":
  // "fresh"}, the stem "fresh" is still found. The is_string test must come before get_ref, which
  // throws on another type.
  return std::any_of(worlds->begin(), worlds->end(), [&](const nlohmann::json& world) {
    if (!world.is_object()) return false;
    auto id = world.find("route_id");
    return id != world.end() && id->is_string() && id->get_ref<const std::string&>() == stem;
  });
}

// Every part file the recipe expects at `video`: the file itself for one
// part, else the parts' names beside it (the bake's own rule; a name that is
// not one plain file name is never present).
bool footage_present(const footage::Recipe& recipe, const std::optional<fs::path>& video) {
  if (!video) return false;
  auto files = footage_files({FootageLocation::Kind::File, *video}, recipe);
  if (!files) return false;
  // The error_code overload makes a path that cannot be examined count as absent instead of
  // throwing out of the listing.
  return std::all_of(files->begin(), files->end(), [](const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
  });
}

// The heavy key recorded in the light report. A missing report and one that does not read both
// give none.
std::optional<std::string> light_heavy_key(const RecipePaths& paths) {
  auto text = read_file_text(light_report_path(paths));
  if (!text) return std::nullopt;
  auto report = footage::read_light_report(*text);
  if (!report) return std::nullopt;
  return report->inputs.heavy_key;
}

}  // namespace

RouteBakeState route_folder_status(const RouteRecipe& route, const RecipePaths& paths, const fs::path& routes,
                                   const std::optional<fs::path>& video) {
  // Must live until route_bake_state returns, because the facts below hold a pointer into it. A
  // state that does not read leaves it empty and is passed as a null pointer.
  std::optional<footage::BakeState> bake;
  if (auto read = read_bake_state_beside(paths); read) bake = std::move(*read);
  const std::optional<std::string> light_key = light_heavy_key(paths);
  return route_bake_state(RouteBakeFacts{.light_heavy_key = light_key,
                                         .bake_state = bake ? &*bake : nullptr,
                                         .now_s = unix_now_s(),
                                         .recipe = &route.recipe,
                                         // A runner holds the live bake lock while it runs.
                                         .runner_alive = read_bake_lock(paths).has_value(),
                                         .in_catalogue = in_catalogue(routes, paths.stem),
                                         .footage_present = footage_present(route.recipe, video)});
}

std::optional<LocalRoute> read_route_folder(const fs::path& routes, const FootageLocations& locations,
                                            const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  // Only a recipe named after its folder makes a route: hill/hill.recipe.json counts,
  // odd/other.recipe.json does not. Plain files in the routes folder, such as manifest.json, drop
  // out at the check below, since nothing can lie inside them.
  const fs::path recipe_file = entry.path() / (name + ".recipe.json");
  std::error_code error;
  if (!fs::is_regular_file(recipe_file, error)) return std::nullopt;
  auto paths = recipe_paths(recipe_file);
  if (!paths) return std::nullopt;

  // The folder's name stands in as the display name from the start, so a refused recipe or one
  // with a blank name still has something to show.
  LocalRoute listed{.route = name, .path = recipe_file, .name = name};
  // Looked up before the recipe is read, so a route whose recipe is refused keeps its picture.
  if (const fs::path still = paths->folder / (name + ".still.jpg"); fs::is_regular_file(still, error)) listed.still = still;

  auto read = read_route_recipe(recipe_file);
  // A refused recipe returns early: status, progress and footage stay empty, duration_s stays 0
  // and video stays an empty text.
  if (!read) {
    listed.refused = read.error().message();
    return listed;
  }
  const footage::Recipe& recipe = read->recipe;
  // The video's path comes from a file, not the rider's dialog: one the
  // check refuses is never looked at, and the route is listed as missing its
  // footage.
  std::optional<fs::path> video;
  // Leaves video empty when the path is refused, which footage_present then reports as not
  // present.
  const auto checked_video = [&](std::string_view text) {
    if (auto checked = checked_path(text); checked) video = std::move(*checked);
  };
  // While a hashing record exists, only its first file is considered. The parts may have no
  // digests yet, so the locations, which are keyed by digest, could not be relied on to find the
  // video.
  if (read->hashing) {
    if (!read->hashing->parts.empty()) checked_video(read->hashing->parts.front());
  } else if (!recipe.footage.parts.empty()) {
    if (auto found = locations.find(recipe.footage.parts.front().sha256); found != locations.end()) {
      // native() passes the whole text with its length, so a NUL inside the path reaches the check
      // instead of cutting the path short.
      checked_video(found->second.native());
    }
  }
  const RouteBakeState status = route_folder_status(*read, *paths, routes, video);
  if (video && !std::holds_alternative<RouteBakeState::FootageMissing>(status.value)) listed.footage = video;
  // Only a bake in progress carries a fraction; in every other state progress stays empty and is
  // written as null.
  if (const auto* baking = std::get_if<RouteBakeState::Baking>(&status.value)) listed.progress = baking->fraction;
  listed.status = status;
  listed.duration_s = kept_seconds(recipe);
  if (!recipe.footage.parts.empty()) listed.video = recipe.footage.parts.front().file_name;
  if (!is_blank(recipe.name)) listed.name = recipe.name;
  return listed;
}

std::vector<LocalRoute> list_route_folders(const fs::path& routes, const FootageLocations& locations) {
  std::vector<LocalRoute> listed;
  std::error_code error;
  // With the error_code a missing or unreadable routes folder gives an empty list instead of an
  // exception.
  fs::directory_iterator entries(routes, error);
  if (error) return listed;
  for (const fs::directory_entry& entry : entries) {
    if (auto route = read_route_folder(routes, locations, entry)) listed.push_back(std::move(*route));
  }
  // Directory iteration has no defined order, so the list is sorted to stay the same between
  // calls. Strings compare byte by byte, which puts capitals first: "Zed" comes before "a".
  std::stable_sort(listed.begin(), listed.end(), [](const LocalRoute& a, const LocalRoute& b) { return a.route < b.route; });
  return listed;
}

nlohmann::ordered_json route_status_json(const RouteBakeState& status) {
  using S = RouteBakeState;
  // The words under "is" are what json_typescript in the header declares to the interface, so a
  // changed word or field has to change there as well.
  return std::visit(
      [](const auto& s) -> nlohmann::ordered_json {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, S::NotBaked>) {
          // The JSON library reads a braced list of pairs that each start with a string as an
          // object, so even this single pair becomes {"is": "draft"}.
          return {{"is", "draft"}};
        } else if constexpr (std::is_same_v<T, S::Baking>) {
          return {{"is", "processing"}, {"fraction", s.fraction}, {"time_left_s", s.time_left_s}, {"taking_longer", false}};
        } else if constexpr (std::is_same_v<T, S::BakeStalled>) {
          return {{"is", "stalled"}, {"stage", footage::stage_json_name(s.stage)}};
        } else if constexpr (std::is_same_v<T, S::BakeFailed>) {
          // The reason is free text and may hold bytes that are not UTF-8, on which the JSON
          // library throws when dumping, so they are replaced first.
          return {{"is", "failed"}, {"stage", footage::stage_json_name(s.stage)}, {"reason", bytes::utf8_lossy(s.reason)}};
        } else if constexpr (std::is_same_v<T, S::Baked>) {
          return {{"is", "ready_to_finish"}};
        } else if constexpr (std::is_same_v<T, S::OutOfDate>) {
          return {{"is", "process_again"}};
        } else if constexpr (std::is_same_v<T, S::InCatalogue>) {
          return {{"is", "submitted"}};
        } else {
          // Turns a state added to the variant but not handled above into a compile error; without
          // this it would silently be shown as a missing video.
          static_assert(std::is_same_v<T, S::FootageMissing>);
          return {{"is", "video_missing"}};
        }
      },
      status.value);
}

nlohmann::ordered_json local_route_json(const LocalRoute& route) { return json::to_ordered_json(route); }

// Goes through route_status_json so that a status written by the value writer has the same words
// and fields as one built directly.
void json_write(json::ValueWriter& w, const RouteBakeState& status) { w.value(route_status_json(status)); }

namespace detail {

void write_lossy(json::ValueWriter& w, const std::string& text) { w.string(bytes::utf8_lossy(text)); }
// Absent and empty stay distinct: no value becomes null, while an empty text is written as "".
void write_lossy_or_null(json::ValueWriter& w, const std::optional<std::string>& text) {
  if (text) {
    write_lossy(w, *text);
  } else {
    w.null();
  }
}
// Writes the path as text through path_text, so a file name with bytes that are not UTF-8 still
// gives valid JSON. The replaced text may then no longer open the file.
void write_path_lossy(json::ValueWriter& w, const fs::path& path) { w.string(path_text(path)); }
void write_path_lossy_or_null(json::ValueWriter& w, const std::optional<fs::path>& path) {
  if (path) {
    write_path_lossy(w, *path);
  } else {
    w.null();
  }
}
}  // namespace detail

}  // namespace quillmost::footage_bake
