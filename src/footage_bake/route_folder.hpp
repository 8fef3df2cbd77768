#pragma once
// The rider's own filmed routes: one folder per route under `<data>/routes`,
// named like its recipe `<name>.recipe.json`, with the hashing record while
// the footage waits to be hashed and a catalogue stub that makes the folder
// a world catalogue. Reading and saving a route's recipe, a new route from a
// camera video, and hashing a route's footage or relinking a moved video.
//
//   auto route = create_route_from_video(routes, "/rides/GX010042.MP4", "2025-03-07", 1440);
//   std::uint64_t last = 0;
//   auto hashed = hash_route_job(route->path, last, emit);   // "new-route-progress" events
//
// Every file named from a recipe's part names is joined to its folder by the
// footage library's one check of a file name, so no recipe reaches outside
// its folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "footage/recipe/recipe.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/hashing.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

std::filesystem::path routes_folder(const std::filesystem::path& data);

// The 41 bytes of `manifest.json` in a new route folder.
inline constexpr std::string_view catalogue_stub = "{\n  \"download_url\": \"\",\n  \"worlds\": []\n}\n";
// Written whole, over an existing file too: "writing the catalogue in {folder}: {error}".
std::expected<void, FootageBakeError> write_catalogue_stub(const std::filesystem::path& route_folder);

// The one lock of the process around every read-check-write of a route's
// recipe (saving an edited recipe, writing the hashed one).
std::mutex& recipe_files_lock();

struct RouteRecipe {
  footage::Recipe recipe;
  std::optional<HashingRecord> hashing;  // present while the footage is still to be hashed
};

// The recipe with the checks its hashing state allows: parts may lack their
// digests while a hashing record lies beside it.
std::expected<RouteRecipe, FootageBakeError> read_route_recipe(const std::filesystem::path& recipe);

// Checks the edited recipe against the stored one and writes it atomically,
// under recipe_files_lock; the recipe as written.
std::expected<footage::Recipe, FootageBakeError> save_route_recipe(const std::filesystem::path& recipe,
                                                                   const nlohmann::json& edited);

struct NewRoute {
  footage::Recipe recipe;
  std::string path;   // the recipe file
  std::string route;  // the folder's name
};

// Reads the video, drafts its recipe and makes the first free folder
// `<base>`, `<base>-2`, ... with the hashing record, the recipe and the
// catalogue stub.
std::expected<NewRoute, FootageBakeError> create_route_from_video(const std::filesystem::path& routes,
                                                                  const std::filesystem::path& video,
                                                                  std::string_view date, std::uint32_t min_lines);
// Today's UTC date as "2025-03-07".
std::string utc_date_today();
// create_route_from_video under `<data>/routes` with today's date and 1440 lines.
std::expected<NewRoute, FootageBakeError> new_route_task(const std::filesystem::path& data,
                                                         const std::filesystem::path& video);

// Sends one event with its JSON payload to the interface; a failure to
// deliver is the sender's.
using RouteEvents = std::function<void(std::string_view event, const std::string& payload)>;
inline constexpr std::string_view new_route_progress_event = "new-route-progress";
// A progress event every 64 MiB hashed: the bar moves steadily without
// flooding the interface with events for a multi-gigabyte video.
inline constexpr std::uint64_t progress_event_bytes = 64ull * 1024 * 1024;
struct NewRouteProgress {
  std::uint64_t done_bytes = 0;
  std::uint64_t total_bytes = 0;
};
constexpr auto json_record(json::Tag<NewRouteProgress>) {
  return json::record<NewRouteProgress>("NewRouteProgress", {},  //
                                        json::field("done_bytes", &NewRouteProgress::done_bytes),
                                        json::field("total_bytes", &NewRouteProgress::total_bytes));
}
// {"done_bytes":N,"total_bytes":M}
std::string new_route_progress_json(std::uint64_t done, std::uint64_t total);

struct HashedRoute {
  footage::Recipe recipe;
  std::optional<std::filesystem::path> first_part;  // the hashed video's first file
};

// Hashes the files of the route's hashing record, writes their digests into
// the recipe and removes the record. Without a record: the stored recipe.
// `last_emitted` is the caller's count of bytes at the last event.
std::expected<HashedRoute, FootageBakeError> hash_route_job(const std::filesystem::path& recipe,
                                                            std::uint64_t& last_emitted, const RouteEvents& emit);

// The chosen video's first file when its parts hash to the route's digests;
// else "That's a different video."
std::expected<std::filesystem::path, FootageBakeError> read_video_job(const footage::Recipe& route,
                                                                      const std::filesystem::path& chosen,
                                                                      const RouteEvents& emit);

}  // namespace quillmost::footage_bake
