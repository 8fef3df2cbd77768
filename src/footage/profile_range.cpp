/*
 * Turns a stretch of route, given as two distances, into the matching pair of video times. The
 * recipe is parsed first, then the camera track file is read and checked, and each step that fails
 * ends the call with a sentence for the user. The recipe's kept ranges and the track's frames
 * together give the time for each distance.
 */
#include "footage/profile_range.hpp"

#include "footage/camera_track.hpp"
#include "footage/recipe.hpp"
#include "footage/time_bases.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <system_error>

namespace quillmost::footage {

namespace {

// The whole file as text, or the sentence for a route not processed yet.
std::expected<std::string, std::string> read_text_file(const std::filesystem::path& path) {
  // Puts the path in front of the system's message for the error number, so opening and reading
  // fail with the same kind of sentence.
  auto fail = [&](int error) -> std::expected<std::string, std::string> {
    return std::unexpected(path.string() + ": " + std::error_code(error, std::generic_category()).message() +
                           "; the light stage has not made the package yet");
  };
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return fail(errno);
  std::string text;
  char buffer[65536];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  // fread returns 0 both at the end of the file and on a failure; ferror tells them apart.
  const bool failed = std::ferror(file) != 0;
  // Saved before fclose, which may set errno itself.
  const int error = errno;
  std::fclose(file);
  if (failed) return fail(error);
  return text;
}

}  // namespace

std::expected<std::pair<double, double>, std::string> recipe_profile_range(const std::filesystem::path& camera_track,
                                                                           const nlohmann::json& recipe_value,
                                                                           double from_m, double to_m) {
  auto recipe = parse_recipe(recipe_value);
  if (!recipe) {
    // For an unreadable recipe just the inner message is used, which gives "the recipe: missing
    // field `keep`" without the general lead-in of the full sentence.
    const auto* unreadable = recipe.error().as<FootageError::Unreadable>();
    return std::unexpected("the recipe: " + (unreadable != nullptr ? unreadable->message : recipe.error().message()));
  }
  auto text = read_text_file(camera_track);
  if (!text) return std::unexpected(std::move(text.error()));
  auto track = read_camera_track(*text);
  if (!track) return std::unexpected(track.error().message());
  // A distance that is not a number gives way to the other.
  if (std::isnan(from_m)) from_m = to_m;
  // If both distances came in as NaN, neither can stand in for the other and both stay NaN.
  if (std::isnan(to_m)) to_m = from_m;
  // The ends may come in either order; 1000 and 0 become 0 and 1000, so the first time belongs to
  // the smaller distance.
  const double lo = std::min(from_m, to_m);
  const double hi = std::max(from_m, to_m);
  return std::pair{time_at_distance(recipe->keep, *track, lo), time_at_distance(recipe->keep, *track, hi)};
}

}  // namespace quillmost::footage
