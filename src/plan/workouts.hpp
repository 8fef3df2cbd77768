#pragma once
// The rider's workouts: the built-in library, the road workouts, and the
// workout files the rider imported, kept one file per workout in the
// workouts folder of the data directory, named after the content's id, with
// the imported text unchanged.

#include "plan/errors.hpp"
#include "store/ride_report.hpp"
#include "workout/library.hpp"
#include "workout/zwo.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::plan {

inline constexpr std::string_view workouts_target = "quillmost_client::workouts";

// The imported workouts in the order of their file names; unreadable files
// are skipped with a warning. Never fails.
std::vector<workout::LibraryEntry> read_imported_workouts(const std::filesystem::path& folder);

// Reads the text as a workout file and stores it (once: the same text is
// never written again); the entry and the reader's warnings.
std::expected<std::pair<workout::LibraryEntry, std::vector<workout::ZwoWarning>>, PlanError> save_imported_workout(
    const std::filesystem::path& folder, std::string_view text);

// Removes an imported workout by its id.
std::expected<void, PlanError> remove_imported_workout(const std::filesystem::path& folder, std::string_view id);

// The interface's list: the built-in workouts, then the imported ones.
nlohmann::ordered_json list_workouts_body(const std::filesystem::path& folder);
// The ride report's library: the first workout of that exact name, built-in
// ones before those imported into `folder` (none are looked for when it is
// empty), in the report's plan form with each block's length in seconds (a
// distance block has none, so it counts 0).
store::WorkoutLibrary workout_library(std::filesystem::path folder);
// Every built-in road workout, in the road library's order.
nlohmann::ordered_json road_workout_list();
// {"summary", "warnings"} of a new import, or the reader's or the file's text.
std::expected<nlohmann::ordered_json, PlanError> import_workout_body(const std::filesystem::path& folder,
                                                                    std::string_view text);

// A workout file is a few kilobytes; one far larger is not a workout.
inline constexpr std::size_t workout_file_max_bytes = 1024 * 1024;
inline constexpr std::string_view workout_not_chosen_text =
    "the workout file was not chosen in the file dialog: choose it there first";
inline constexpr std::string_view workout_not_a_file_text = "the workout is not a file";
inline constexpr std::string_view workout_too_large_text = "the workout file is larger than 1 MiB";
// The text of the workout file at `path` (links followed: the rider chose
// the name), read only when it is a regular file of at most
// workout_file_max_bytes, never waiting on a FIFO; else the sentence why.
std::expected<std::string, PlanError> read_workout_file(const std::filesystem::path& path);

}  // namespace quillmost::plan
