#pragma once
// A route's finish state, before the rider submits it: the checklist of what
// the bake produced and what still stands in the way, the route's length,
// climb and segments, the still picture, and whether the package is current.
// Read-only: only the recipe's own faults fail it; every other file beside
// it that is missing or invalid leaves its part absent, empty or 0.
//
//   auto finish = route_finish_state(recipe_path, camera_video);   // or the failure
//   auto server = route_finish_state(recipe_path, camera_video, FetchedPackage{light, ride});
//
// A route processed on the server has no bake beside its recipe: its light
// report and ride profile are those of the package fetched from the server,
// and that package is current exactly when its light report names the
// digest of the recipe as it stands (no bake state or heavy outputs here).

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "footage/bake/bake_state.hpp"
#include "footage/report/finish_checklist.hpp"
#include "footage/report/light_report.hpp"
#include "footage/report/package_status.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/report/review_sheet.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

// The light report and ride profile of a package made elsewhere.
struct FetchedPackage {
  std::filesystem::path light;
  std::filesystem::path ride;
};

struct RouteFiles {
  footage::Recipe recipe;
  std::optional<footage::BakeState> bake_state;
  RecipePaths paths;
  std::string recipe_sha256;
  std::optional<footage::LightReport> light_report;
  std::filesystem::path ride_profile;  // <stem>.ride.json, or the fetched package's
  bool fetched = false;                // the light report and ride profile are a fetched package's
};

struct FinishFacts {
  std::string route_id;
  std::array<footage::finish::CheckRow, 7> rows;
  bool may_submit = false;
  std::optional<double> distance_m;
  std::optional<double> ascent_m;
  std::uint64_t segments = 0;  // of <stem>.ride.json
  std::optional<std::filesystem::path> still;
};

struct FinishState {
  FinishFacts summary;
  std::array<footage::route_status::CheckRow, 9> sections;
  footage::PackageState freshness;
};

// The recipe (its path, bytes, UTF-8 and content must be right), and the
// bake state and light report beside it (or the fetched package's light
// report, and no bake state) when they read.
std::expected<RouteFiles, FootageBakeError> load_route_files(const std::filesystem::path& recipe,
                                                             const std::optional<FetchedPackage>& fetched = std::nullopt);

// The review sheet <stem>.review/review.json, when it reads.
std::optional<footage::ReviewSheet> read_review_sheet_beside(const RecipePaths& paths);

FinishFacts finish_summary(const RouteFiles& files, const std::optional<std::filesystem::path>& video);

std::expected<FinishState, FootageBakeError> route_finish_state(
    const std::filesystem::path& recipe, const std::optional<std::filesystem::path>& video,
    const std::optional<FetchedPackage>& fetched = std::nullopt);

}  // namespace quillmost::footage_bake
