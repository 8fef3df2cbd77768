/*
 * Parses the recipe, loads the camera track from disk, then maps the smaller and the larger
 * distance to video time through the track and the recipe's keep ranges. The first step that fails
 * ends the call with its own sentence, so a bad recipe is reported before the track file is
 * opened.
 */
#include "footage/recipe/profile_range.hpp"

#include "common/state_file.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/report/package_status.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/camera/time_bases.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace quillmost::footage {

std::expected<std::pair<double, double>, ProfileRangeError> recipe_profile_range(
    const std::filesystem::path& camera_track, const nlohmann::json& recipe_value, double from_m, double to_m) {
  auto recipe = parse_recipe(recipe_value);
  if (!recipe) {
    const auto* unreadable = recipe.error().as<FootageError::Unreadable>();
    return std::unexpected(
        ProfileRangeError("the recipe: " + (unreadable != nullptr ? unreadable->message : recipe.error().message())));
  }
  auto text = json::read_whole_file(camera_track);
  if (!text) return std::unexpected(ProfileRangeError(package_file_unreadable(camera_track, text.error())));
  auto track = read_camera_track(*text);
  if (!track) return std::unexpected(ProfileRangeError(track.error().message()));
  // A distance that is not a number gives way to the other.
  if (std::isnan(from_m)) from_m = to_m;
  // Still NaN here only if both were, as 1000 and NaN have become 1000 and 1000. A single NaN left
  // in would make std::min and std::max depend on argument order.
  if (std::isnan(to_m)) to_m = from_m;
  const double lo = std::min(from_m, to_m);
  const double hi = std::max(from_m, to_m);
  return std::pair{time_at_distance(recipe->keep, *track, lo), time_at_distance(recipe->keep, *track, hi)};
}

}  // namespace quillmost::footage
