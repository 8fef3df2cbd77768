/*
 * Creates, reads, saves and hashes the recipe in a route's folder. A new route starts with a draft
 * recipe and a hashing record of its video parts; hash_route_job later reads those parts, writes
 * their digests into the recipe and removes the record, so the record's presence marks digests as
 * pending. Saving and the last step of hashing read and write the recipe under one shared lock.
 * read_video_job compares the stored digests with those of a chosen video to tell whether it is
 * the same footage.
 */
#include "footage_bake/route_folder.hpp"

#include <chrono>
#include <cstdio>

#include "common/bytes.hpp"
#include "common/state_file.hpp"
#include "common/json_write.hpp"
#include "footage/camera/names.hpp"
#include "footage/recipe/recipe_draft.hpp"
#include "footage/camera/video.hpp"

namespace quillmost::footage_bake {

namespace fs = std::filesystem;

fs::path routes_folder(const fs::path& data) { return data / "routes"; }

std::expected<void, FootageBakeError> write_catalogue_stub(const fs::path& route_folder) {
  // Never through a link at the manifest's name (or its temporary one).
  const fs::path manifest = route_folder / "manifest.json";
  auto written = json::replace_file(manifest, catalogue_stub, json::temporary_path(manifest), json::Sync::No);
  if (!written) {
    return bake_failure("writing the catalogue in " + bytes::utf8_lossy(route_folder.string()) + ": " +
                        written.error().message());
  }
  return {};
}

// One mutex for the whole process, created on first use. It is not recursive, so code holding it
// must not call save_route_recipe, which takes it as well.
std::mutex& recipe_files_lock() {
  static std::mutex lock;
  return lock;
}

std::expected<RouteRecipe, FootageBakeError> read_route_recipe(const fs::path& recipe) {
  QUILLMOST_TRY(paths, recipe_paths(recipe));
  auto text = read_file_text(recipe);
  if (!text) return bake_failure("reading " + bytes::utf8_lossy(recipe.string()) + ": " + text.error().message());
  auto hashing = read_hashing_record(paths);
  auto read = footage::read_route_folder_recipe(*text, hashing.has_value());
  if (!read) return bake_failure(footage::describe_footage_error(read.error()));
  return RouteRecipe{std::move(*read), std::move(hashing)};
}

std::expected<footage::Recipe, FootageBakeError> save_route_recipe(const fs::path& recipe,
                                                                   const nlohmann::json& edited) {
  QUILLMOST_TRY(paths, recipe_paths(recipe));
  // Taken before the stored recipe is read, so that digests written by hash_route_job cannot slip
  // in between the check and the write and be lost.
  std::lock_guard lock(recipe_files_lock());
  auto stored = read_file_text(recipe);
  const bool pending = read_hashing_record(paths).has_value();
  // A stored recipe that cannot be read is passed on as absent instead of failing the save. The
  // view points into stored, which must outlive this call.
  auto checked = footage::save_checked_recipe(
      edited, stored ? std::optional<std::string_view>(*stored) : std::nullopt, pending);
  if (!checked) return bake_failure(footage::describe_footage_error(checked.error()));
  if (auto written = write_json_atomically(recipe, footage::write_recipe(*checked)); !written) {
    return std::unexpected(written.error());
  }
  return std::move(*checked);
}

std::expected<NewRoute, FootageBakeError> create_route_from_video(const fs::path& routes, const fs::path& video,
                                                                  std::string_view date, std::uint32_t min_lines) {
  const footage::VideoReading reading = footage::read_camera_video(video, min_lines);
  if (!reading.refusals.empty()) {
    std::string reasons;
    for (const auto& r : reading.refusals) reasons += (reasons.empty() ? "" : " ") + r.reason;
    return bake_failure(reasons);
  }
  auto part_paths = footage::find_video_parts(video);
  if (!part_paths) return bake_failure(footage::describe_video_refusal(part_paths.error()));
  auto recipe = footage::make_draft_recipe(reading);
  if (!recipe) return bake_failure(footage::describe_footage_error(recipe.error()));
  QUILLMOST_INVARIANT(!recipe->footage.parts.empty(), "a video that is not refused has a part");
  const std::string base = footage::recipe_name_from_file(recipe->footage.parts.front().file_name, date);
  std::string name;
  fs::path folder;
  // Tries base, then base-2, base-3 and so on: with ride and ride-2 taken, the route becomes
  // ride-3.
  for (std::uint64_t n = 1;; ++n) {
    name = n == 1 ? base : base + "-" + std::to_string(n);
    auto candidate = footage::path_in_folder(routes, name);
    if (!candidate) return bake_failure("\"" + name + "\" cannot name a route folder");
    std::error_code error;
    (void)fs::symlink_status(*candidate, error);
    // symlink_status looks at the name itself without following it, so a dangling link counts as
    // taken. A name that does not exist sets the error, which ends the search.
    if (error) {
      folder = *candidate;
      break;
    }
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return bake_failure("creating " + bytes::utf8_lossy(folder.string()) + ": " + error.message());
  const fs::path recipe_file = folder / (name + ".recipe.json");
  QUILLMOST_TRY(paths, recipe_paths(recipe_file));
  HashingRecord record;
  for (const auto& p : *part_paths) record.parts.push_back(p.string());
  QUILLMOST_TRY(record_json, hashing_record_json(record));
  // The record goes before the recipe: read_route_recipe tells the reader whether a record exists,
  // so a draft that appeared first would be read as one with no hashing pending.
  if (auto w = write_json_atomically(hashing_record_path(paths), record_json); !w) return std::unexpected(w.error());
  if (auto w = write_json_atomically(recipe_file, footage::write_recipe(*recipe)); !w) {
    return std::unexpected(w.error());
  }
  if (auto w = write_catalogue_stub(folder); !w) return std::unexpected(w.error());
  return NewRoute{std::move(*recipe), bytes::utf8_lossy(recipe_file.string()), name};
}

std::string utc_date_today() {
  // system_clock counts Unix time, so this is the UTC day whatever the local time zone.
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day ymd(today);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::expected<NewRoute, FootageBakeError> new_route_task(const fs::path& data, const fs::path& video) {
  return create_route_from_video(routes_folder(data), video, utc_date_today(), 1440);
}

std::string new_route_progress_json(std::uint64_t done, std::uint64_t total) {
  return json::write_compact(NewRouteProgress{done, total});
}

std::expected<HashedRoute, FootageBakeError> hash_route_job(const fs::path& recipe, std::uint64_t& last_emitted,
                                                            const RouteEvents& emit) {
  QUILLMOST_TRY(paths, recipe_paths(recipe));
  auto record = read_hashing_record(paths);
  // Without a record nothing is left to hash, so the stored recipe is returned with no video path
  // and the job can be repeated after it has finished.
  if (!record) {
    QUILLMOST_TRY(stored, read_route_recipe(recipe));
    return HashedRoute{std::move(stored.recipe), std::nullopt};
  }
  std::vector<fs::path> files(record->parts.begin(), record->parts.end());
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    // An event goes out once progress_event_bytes have passed since the last one, and at the end
    // whatever the distance. last_emitted lives with the caller.
    if (done == total || done - last_emitted >= progress_event_bytes) {
      last_emitted = done;
      if (emit) emit(new_route_progress_event, new_route_progress_json(done, total));
    }
  };
  // Hashing runs before the lock is taken, so saves are not held up while whole videos are read.
  QUILLMOST_TRY(digests, hash_part_files(files, progress));

  std::lock_guard lock(recipe_files_lock());
  // Read only now, under the lock, so that edits saved during the hashing are kept and the digests
  // are added to them.
  auto text = read_file_text(recipe);
  if (!text) return bake_failure("reading " + bytes::utf8_lossy(recipe.string()) + ": " + text.error().message());
  auto checked = footage::check_recipe_for_hashing(*text);
  if (!checked) return bake_failure(footage::describe_footage_error(checked.error()));
  std::vector<std::string> names;
  for (const auto& f : files) names.push_back(bytes::utf8_lossy(f.filename().string()));
  // The lengths are compared first to keep the index below in range. Order counts too, because
  // digests are assigned by position: digests[i] goes to the part named names[i].
  bool same = checked->footage.parts.size() == names.size();
  for (std::size_t i = 0; same && i < names.size(); ++i) same = checked->footage.parts[i].file_name == names[i];
  if (!same) {
    std::string list;
    for (const auto& n : names) list += (list.empty() ? "" : ", ") + n;
    return bake_failure(bytes::utf8_lossy(recipe.string()) + " names other footage than the video hashed for it (" +
                        list + ")");
  }
  for (std::size_t i = 0; i < names.size(); ++i) checked->footage.parts[i].sha256 = digests[i];
  if (auto ok = footage::check_recipe_parts(*checked); !ok) {
    return bake_failure(footage::describe_footage_error(ok.error()));
  }
  if (auto w = write_json_atomically(recipe, footage::write_recipe(*checked)); !w) return std::unexpected(w.error());
  std::error_code ignored;
  // Removed only once the recipe with its digests is written: a failure before this leaves the
  // record, and the next run hashes again.
  fs::remove(hashing_record_path(paths), ignored);
  std::optional<fs::path> first;
  if (!files.empty()) first = files.front();
  return HashedRoute{std::move(*checked), std::move(first)};
}

std::expected<fs::path, FootageBakeError> read_video_job(const footage::Recipe& route, const fs::path& chosen,
                                                         const RouteEvents& emit) {
  const std::string different = "That's a different video.";
  auto files = footage::find_video_parts(chosen);
  if (!files) return bake_failure(footage::describe_video_refusal(files.error()));
  // A different number of parts is refused before the slow hashing starts.
  if (files->size() != route.footage.parts.size()) return bake_failure(different);
  const auto progress = [&](std::uint64_t done, std::uint64_t total) {
    // Reports when the count has just passed a multiple of progress_event_bytes, with no memory of
    // the last event. With 100 for that and 10 for hash_buffer_bytes, 205 reports (5 < 10) and 215
    // does not.
    if (done == total || done % progress_event_bytes < hash_buffer_bytes) {
      if (emit) emit(new_route_progress_event, new_route_progress_json(done, total));
    }
  };
  QUILLMOST_TRY(digests, hash_part_files(*files, progress));
  // The digests must agree in number and order; file names are not compared here.
  if (digests != footage::footage_part_list(route.footage)) return bake_failure(different);
  return files->front();
}

}  // namespace quillmost::footage_bake
