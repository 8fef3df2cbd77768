#pragma once
// The profile range: a stretch the route maker selects on a processed
// route's height profile, by route distance, turned into the video times a
// profile edit is stored by.
//
//   auto times = footage::recipe_profile_range(folder / "r1.camera.json", recipe_value, 1200, 800);
//   // times->first <= times->second, or the error that says why not

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <utility>

#include "common/sentence_error.hpp"

namespace quillmost::footage {

// Why a profile range cannot be worked out, in the words the route maker reads.
struct ProfileRangeErrorTag;
using ProfileRangeError = SentenceError<ProfileRangeErrorTag>;
static_assert(RiderFacingError<ProfileRangeError>);

// Reads the recipe from the value (no version test) and the camera track
// from its file, and answers the video times (from_s, to_s) of the smaller
// and the larger of the two distances. Errors: "the recipe: " and the
// reader's message; "{path}: {system message}; the light stage has not made
// the package yet" for a file that cannot be read; the camera track's
// footage error sentence.
std::expected<std::pair<double, double>, ProfileRangeError> recipe_profile_range(
    const std::filesystem::path& camera_track, const nlohmann::json& recipe, double from_m, double to_m);

}  // namespace quillmost::footage
