/*
 * Checks route_finish_state on real files in a temporary folder: tests write or damage files
 * beside the recipe, or in a separate package folder, and call it again. Since the files are
 * loaded anew on a call, one test can step through several situations. Together they pin which
 * faults end in an error and which just empty a part of the result.
 */
#include "footage_bake/route_finish.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "common/digest.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/testing/report_fixtures.hpp"
#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

namespace fs = std::filesystem;
using footage::finish::FinishCheck;
using footage::finish::RowVerdict;

class RouteFinishTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the text can be read by the next
  // one. Folders are not created: a name with a subfolder needs it made first.
  void put(const std::string& name, std::string_view text) { std::ofstream(dir_ / "route" / name) << text; }

  // Declared before folder_, which is built from its path.
  quillmost::testing::TempDir dir_{"finish"};
  testing::BakeFolder folder_{dir_.path()};
};

TEST_F(RouteFinishTest, ARecipeAloneGivesAnEmptySummaryAndAnOutOfDatePackage) {
  auto state = route_finish_state(folder_.recipe, std::nullopt);
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->summary.route_id, "hill");
  EXPECT_FALSE(state->summary.distance_m);
  EXPECT_FALSE(state->summary.ascent_m);
  EXPECT_EQ(state->summary.segments, 0u);
  EXPECT_FALSE(state->summary.still);
  EXPECT_EQ(state->freshness, footage::PackageState{footage::PackageState::OutOfDate{}});
  // Without the camera video on this machine the footage row blocks submitting.
  EXPECT_EQ(state->summary.rows[0].check, FinishCheck::Footage);
  EXPECT_EQ(state->summary.rows[0].verdict, RowVerdict::Failure);
  EXPECT_FALSE(state->summary.may_submit);
}

TEST_F(RouteFinishTest, TheFilesBesideTheRecipeFillTheSummary) {
  put("hill.ride.json", R"({"segments": [1, 2, 3]})");
  put("hill.still.jpg", "jpg");
  put("hill.light.json", footage::testing::minimal_light_report);
  auto state = route_finish_state(folder_.recipe, std::nullopt);
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->summary.segments, 3u);
  EXPECT_EQ(state->summary.still, dir_.path() / "route" / "hill.still.jpg");
  EXPECT_EQ(state->summary.distance_m, 1200.5);
  // An ascent of 0 is a present value; an empty optional would not compare equal to 0.
  EXPECT_EQ(state->summary.ascent_m, 0);

  // An object where the array belongs counts as 0 segments although it has one member, and a light
  // report that does not parse takes the distance away again without failing the call.
  put("hill.ride.json", R"({"segments": {"a": 1}})");
  put("hill.light.json", "not json");
  state = route_finish_state(folder_.recipe, std::nullopt);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->summary.segments, 0u);
  EXPECT_FALSE(state->summary.distance_m);
}

TEST_F(RouteFinishTest, AReadableTrackReportWithoutAReviewSheetAsksForAReview) {
  // The track report is placed inside the light report, because review_flag gives no flag unless
  // it finds a readable one there.
  const std::string report = footage::testing::edited_document(footage::testing::minimal_light_report, "/track_report",
                                                               footage::testing::minimal_track_report);
  put("hill.light.json", report);
  auto files = load_route_files(folder_.recipe);
  ASSERT_TRUE(files.has_value());
  ASSERT_TRUE(files->light_report);
  auto without_sheet = route_finish_state(folder_.recipe, std::nullopt);
  ASSERT_TRUE(without_sheet);
  fs::create_directories(dir_.path() / "route" / "hill.review");
  put("hill.review/review.json", footage::testing::sample_review_sheet);
  auto with_sheet = route_finish_state(folder_.recipe, std::nullopt);
  ASSERT_TRUE(with_sheet);
  EXPECT_TRUE(read_review_sheet_beside(files->paths).has_value());
  // The two calls differ only in the review sheet on disk. Sections are compared because the
  // review flag goes to check_rows and not into the summary.
  EXPECT_NE(without_sheet->sections, with_sheet->sections);
}

// A route processed on the server: its light report and ride profile are the
// fetched package's, whatever lies beside the recipe, and the package is
// current while it names the recipe's digest.
TEST_F(RouteFinishTest, AFetchedPackageStandsForTheBakeBesideTheRecipe) {
  const fs::path package = dir_.path() / "server-packages" / "filmed-1" / "v1";
  fs::create_directories(package);
  const auto put_package = [&](const std::string& name, std::string_view text) { std::ofstream(package / name) << text; };
  const auto digest_of_recipe = [&] { return digest::sha256_hex(read_file_text(folder_.recipe).value()); };
  put_package("light.json", footage::testing::edited_document(footage::testing::minimal_light_report,
                                                               "/inputs/recipe_sha256", "\"" + digest_of_recipe() + "\""));
  put_package("ride.json", R"({"segments": [1, 2]})");
  // Beside the recipe: a ride profile and light report of some other bake.
  put("hill.ride.json", R"({"segments": [1, 2, 3]})");
  // Were these two read in place of the fetched files, the distance would be missing and the
  // segments 3 instead of 2.
  put("hill.light.json", "not json");
  const FetchedPackage fetched{.light = package / "light.json", .ride = package / "ride.json"};
  const auto package_row = [](const FinishState& state) {
    return *std::find_if(state.summary.rows.begin(), state.summary.rows.end(),
                         [](const auto& r) { return r.check == FinishCheck::Package; });
  };

  auto state = route_finish_state(folder_.recipe, std::nullopt, fetched);
  ASSERT_TRUE(state.has_value()) << state.error().message();
  EXPECT_EQ(state->summary.distance_m, 1200.5);
  EXPECT_EQ(state->summary.segments, 2u);
  EXPECT_EQ(state->freshness, footage::PackageState{footage::PackageState::UpToDate{}});
  EXPECT_EQ(package_row(*state).verdict, RowVerdict::Ok);
  // A fetched package has no bake state, yet this row must not say that the route is unprocessed.
  EXPECT_FALSE(state->summary.rows[2].reason.starts_with("not processed yet")) << state->summary.rows[2].reason;

  // An edit after processing leaves the package behind the recipe.
  std::ofstream(folder_.recipe, std::ios::app) << "\n";
  // The added newline leaves the recipe's content as it was but changes the digest of its bytes,
  // and that digest is what the light report is compared with.
  state = route_finish_state(folder_.recipe, std::nullopt, fetched);
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->freshness, footage::PackageState{footage::PackageState::OutOfDate{}});
  EXPECT_EQ(package_row(*state).verdict, RowVerdict::Failure);
  EXPECT_EQ(package_row(*state).reason, "the recipe changed after the package was made: Update to make it again");

  // Valid JSON but no light report: it loads as absent, so the distance goes and the reason
  // changes from a changed recipe to an unreadable report.
  put_package("light.json", "{}");
  state = route_finish_state(folder_.recipe, std::nullopt, fetched);
  ASSERT_TRUE(state.has_value());
  EXPECT_FALSE(state->summary.distance_m);
  EXPECT_EQ(package_row(*state).reason, "the package made on our machines has no light report that reads");
}

TEST_F(RouteFinishTest, OnlyTheRecipesOwnFaultsFailIt) {
  // Refused by its name in recipe_paths, before anything is read. The next case has a proper name
  // but no file, so it gets as far as reading.
  EXPECT_EQ(route_finish_state(dir_.path() / "route" / "hill.json", std::nullopt).error().message(),
            "\"" + (dir_.path() / "route" / "hill.json").string() +
                "\" is not a recipe: a recipe file's name ends in .recipe.json");
  EXPECT_TRUE(route_finish_state(dir_.path() / "route" / "gone.recipe.json", std::nullopt)
                  .error()
                  .message()
                  .starts_with("reading "));
  // The byte 0xff cannot occur in UTF-8, so the check stops at byte 0, ahead of the JSON parser.
  std::ofstream(folder_.recipe, std::ios::trunc) << "\xff\xfe";
  EXPECT_EQ(route_finish_state(folder_.recipe, std::nullopt).error().message(), "invalid UTF-8 at byte 0");
  // Passes the UTF-8 check and is valid JSON, so the failure comes from read_recipe_file, shown by
  // its prefix.
  std::ofstream(folder_.recipe, std::ios::trunc) << "{}";
  EXPECT_TRUE(route_finish_state(folder_.recipe, std::nullopt).error().message().starts_with("the recipe: "));
}

}  // namespace
}  // namespace quillmost::footage_bake
