#include "plan/workouts.hpp"

#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/state_file.hpp"
#include "ride/records.hpp"
#include "workout/road.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace quillmost::plan {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
  static const log::Logger instance{std::string(workouts_target)};
  return instance;
}

std::string quoted(std::string_view id) { return "\"" + std::string(id) + "\""; }

ride::WorkoutSummary summary_of(const workout::LibraryEntry& entry) {
  return ride::build_workout_summary(entry.id, entry.featured, entry.workout, 0, entry.ramp_test);
}

nlohmann::ordered_json outline_of(const workout::LibraryEntry& entry) { return json::to_ordered_json(summary_of(entry)); }

// An imported workout's outline and what its file held that was set aside.
struct ImportedView {
  ride::WorkoutSummary summary;
  std::vector<std::string> warnings;
};

constexpr auto json_record(json::Tag<ImportedView>) {
  return json::record<ImportedView>("ImportedView", {}, json::field("summary", &ImportedView::summary),
                                    json::field("warnings", &ImportedView::warnings));
}

}  // namespace

std::vector<workout::LibraryEntry> read_imported_workouts(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;  // the listing itself failed: the iterator is at its end already
    if (it->path().extension() != ".zwo") continue;
    // Only regular files (a link followed to one counts) are read: opening a
    // FIFO named like a workout would wait for a writer forever, and a folder,
    // a dangling link or an entry whose status fails is one bad entry, not a
    // reason to stop listing the rest.
    std::error_code status_ec;
    if (!it->is_regular_file(status_ec) || status_ec) {
      logger().warn("an imported workout entry is not a readable file; skipping it",
                    {{"path", it->path().string()}, {"err", status_ec ? status_ec.message() : "not a regular file"}});
      continue;
    }
    files.push_back(it->path());
  }
  std::ranges::sort(files);
  std::vector<workout::LibraryEntry> entries;
  for (const auto& path : files) {
    auto text = json::read_whole_file(path);
    const auto utf8 = text ? bytes::validate_utf8(*text) : std::expected<void, bytes::Utf8Fault>{};
    if (!text || !utf8) {
      const std::string err = text ? utf8.error().message() : std::strerror(text.error());
      logger().warn("an imported workout file could not be read; skipping it", {{"path", path.string()}, {"err", err}});
      continue;
    }
    auto read = workout::import_zwo(*text);
    if (!read) {
      logger().warn("an imported workout file failed to parse; skipping it",
                    {{"path", path.string()}, {"err", read.error().message()}});
      continue;
    }
    entries.push_back(workout::imported_workout_entry(*text, std::move(read->workout)));
  }
  return entries;
}

std::expected<std::pair<workout::LibraryEntry, std::vector<workout::ZwoWarning>>, PlanError> save_imported_workout(
    const fs::path& folder, std::string_view text) {
  auto read = workout::import_zwo(text);
  if (!read) return std::unexpected(PlanError(read.error().message()));
  auto entry = workout::imported_workout_entry(text, std::move(read->workout));
  const auto content_id = workout::imported_workout_id(entry.id);
  QUILLMOST_INVARIANT(content_id.has_value(), "WorkoutId::imported always carries a content hex");
  const fs::path file = folder / (*content_id + ".zwo");
  std::error_code ec;
  // A second import of the same text changes nothing on disk.
  if (!fs::exists(file, ec)) {
    fs::create_directories(folder, ec);
    if (ec) {
      return std::unexpected(
          PlanError("could not create the workouts directory " + folder.string() + ": " + ec.message()));
    }
    // The reason is the failing call's own (a stream leaves errno to chance),
    // and a failed write leaves no half file that a later listing would read.
    if (auto written = json::replace_file(file, text, json::temporary_path(file), json::Sync::No); !written) {
      return std::unexpected(PlanError("could not save the imported workout: " + written.error().message()));
    }
  }
  return std::pair{std::move(entry), std::move(read->warnings)};
}

std::expected<void, PlanError> remove_imported_workout(const fs::path& folder, std::string_view id) {
  constexpr std::string_view prefix = "imported:";
  if (!id.starts_with(prefix)) {
    return std::unexpected(PlanError("cannot remove workout id " + quoted(id) + ": it is not an imported workout"));
  }
  const std::string_view hex = id.substr(prefix.size());
  const bool all_hex = !hex.empty() && std::ranges::all_of(hex, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  if (!all_hex) return std::unexpected(PlanError("cannot remove workout id " + quoted(id) + ": not a valid content id"));
  std::error_code ec;
  // Only hex digits reach the path, so the name never leaves the folder.
  if (!fs::remove(folder / (std::string(hex) + ".zwo"), ec) || ec) {
    return std::unexpected(PlanError("unknown workout id " + quoted(id)));
  }
  return {};
}

nlohmann::ordered_json list_workouts_body(const fs::path& folder) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& entry : workout::builtin_workouts()) list.push_back(outline_of(entry));
  for (const auto& entry : read_imported_workouts(folder)) list.push_back(outline_of(entry));
  return list;
}

store::WorkoutLibrary workout_library(fs::path folder) {
  return [folder = std::move(folder)](std::string_view name) -> std::optional<store::LibraryWorkout> {
    const auto library_form = [](const workout::Workout& w) {
      store::LibraryWorkout found{.plan = nlohmann::json::parse(ride::workout_plan_json(w)), .block_duration_s = {}};
      for (const auto& block : w.blocks) {
        const auto* seconds = std::get_if<workout::Seconds>(&block.extent);
        found.block_duration_s.push_back(seconds != nullptr ? seconds->value : 0);
      }
      return found;
    };
    for (const auto& entry : workout::builtin_workouts()) {
      if (entry.workout.name == name) return library_form(entry.workout);
    }
    if (folder.empty()) return std::nullopt;
    for (const auto& entry : read_imported_workouts(folder)) {
      if (entry.workout.name == name) return library_form(entry.workout);
    }
    return std::nullopt;
  };
}

nlohmann::ordered_json road_workout_list() {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& road : workout::all_road_workouts()) {
    list.push_back(json::to_ordered_json(ride::build_workout_summary(road.id, false, road.workout, 0, false)));
  }
  return list;
}

std::expected<nlohmann::ordered_json, PlanError> import_workout_body(const fs::path& folder, std::string_view text) {
  auto saved = save_imported_workout(folder, text);
  if (!saved) return std::unexpected(std::move(saved.error()));
  ImportedView view{.summary = summary_of(saved->first), .warnings = {}};
  for (const auto& warning : saved->second) view.warnings.push_back(warning.message());
  return json::to_ordered_json(view);
}

std::expected<std::string, PlanError> read_workout_file(const fs::path& path) {
  std::error_code ec;
  // Read at its resolved name, where no link is left to follow, so that
  // the file checked is the file read.
  const fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::unexpected(PlanError("the workout file could not be read: " + ec.message()));
  auto text = json::read_state_text(resolved, workout_file_max_bytes);
  if (text) return std::move(*text);
  switch (text.error()) {
    case EFBIG:
      return std::unexpected(PlanError(std::string(workout_too_large_text)));
    case EISDIR:
    case EINVAL:
    case ELOOP:
      return std::unexpected(PlanError(std::string(workout_not_a_file_text)));
    default:
      return std::unexpected(
          PlanError("the workout file could not be read: " + std::system_category().message(text.error())));
  }
}

}  // namespace quillmost::plan
