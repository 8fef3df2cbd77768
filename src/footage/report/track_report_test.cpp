/*
 * Exercises read_track_report mostly by changing one member of a minimal report and comparing the
 * outcome. An edit is made on the fixture's text by JSON pointer, then parsed and read, so a table
 * row passes or fails on the member it names. Two tables cover what is read and what is refused,
 * and the last test checks the values that a successful read holds.
 */
#include "footage/report/track_report.hpp"

#include "footage/testing/report_fixtures.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmost::footage {
namespace {

using testing::edited_document;
using testing::minimal_track_report;

// Starts from the unchanged fixture on every call, so edits don't add up. Two changes to one
// report need edited_document applied twice, as the map and survey check does.
nlohmann::json edited(std::string_view pointer, std::optional<std::string_view> value) {
  return nlohmann::json::parse(edited_document(minimal_track_report, pointer, value));
}

std::expected<TrackReport, FootageError> read_edited(std::string_view pointer, std::optional<std::string_view> value) {
  return read_track_report(edited(pointer, value));
}

// "read", or the refusal's sentence for versions and "unreadable" for the
// rest (whose wording the one caller drops).
std::string outcome(const std::expected<TrackReport, FootageError>& report) {
  if (report) return "read";
  if (report.error().is<FootageError::Unreadable>()) return "unreadable";
  return report.error().message();
}

TEST(TrackReport, TheSmallestReportReadsWithNothingOptional) {
  const nlohmann::json value = nlohmann::json::parse(minimal_track_report);
  // Kept to show that reading leaves the caller's value unchanged.
  const nlohmann::json before = value;
  auto report = read_track_report(value);
  // Stops the test on a refusal, before the lines below dereference an expected that holds no
  // report.
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(value, before);
  EXPECT_TRUE(report->stretches.empty());
  EXPECT_TRUE(report->gaps.empty());
  EXPECT_TRUE(report->disagreements.empty());
  EXPECT_EQ(report->scores.reprojection_px, Reprojection{});
  EXPECT_EQ(report->scores.reconstructed_share, 0.9);
  EXPECT_FALSE(report->scores.gps_residual_m);
  EXPECT_FALSE(report->scores.map);
  EXPECT_FALSE(report->scores.survey);
  EXPECT_EQ(report->unknowns.mount.source, "guessed");
}

TEST(TrackReport, OnlyVersionOneIsReadAndAnythingElseIsAVersionFault) {
  const std::string v0 = "format version 0 is not the one this build reads (1)";
  struct Case {
    std::optional<std::string_view> version;
    std::string sentence;
  };
  // A count too large for 32 bits is reported as the largest one: 5000000000 becomes 4294967295
  // and doesn't wrap round to some other version. A float, string, negative number, null or
  // boolean counts as 0, even 1.0 and "1", which look like the right version.
  const Case cases[] = {
      {"2", "format version 2 is not the one this build reads (1)"},
      {"5000000000", "format version 4294967295 is not the one this build reads (1)"},
      {"1.0", v0},
      {"\"1\"", v0},
      {"-1", v0},
      {"null", v0},
      {"true", v0},
      {std::nullopt, v0},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(read_edited("/version", c.version)), c.sentence);
  // `[1]` would be a version 1 report cut short if arrays were accepted here, but TrackReport
  // turns off the array form that its inner records allow.
  for (const char* whole : {"null", "[1]", "1", "\"x\""}) {
    EXPECT_EQ(outcome(read_track_report(nlohmann::json::parse(whole))), v0) << whole;
  }
}

TEST(TrackReport, MembersAreTestedForPresenceTypeAndLengthOnly) {
  struct Case {
    std::string_view pointer;
    std::optional<std::string_view> value;
    std::string outcome;
  };
  // In array form only defaulted members may be left off the end. `[5, 1, []]` reads because `gap`
  // is defaulted, while five elements are one too many. `[{}, 1, null]` reads as scores without
  // `map` and `survey`, but `[{}, 1]` is refused: `gps_residual_m` may be null, yet its place must
  // be filled. An object may omit such a member, so a disagreement without `from_s` reads.
  // Reversed times, a negative range and a share of 1.5 read too, since values aren't judged.
  const Case cases[] = {
      {"/stretches", R"([{"from_s": 1, "to_s": 2, "sources": ["gps"]}])", "read"},
      {"/stretches", R"([{"from_s": 1, "to_s": 2, "sources": [], "gap": null}])", "unreadable"},
      {"/stretches", R"([[5, 1], [3, ["x"]]])", "unreadable"},
      {"/stretches", R"([[5, 1, []]])", "read"},
      {"/stretches", R"([[5, 1, [], true, 9]])", "unreadable"},
      {"/gaps", R"([[1, 2, "dark"]])", "unreadable"},
      {"/gaps", R"([[2, 1, "dark", -5]])", "read"},
      {"/gaps", R"([[1, 2, "dark", 3], "x"])", "unreadable"},
      {"/disagreements", R"([{"sources": [], "won": "gps", "why": "w"}])", "read"},
      {"/disagreements", R"([{"from_s": null, "to_m": null, "sources": [], "won": "gps", "why": "w"}])", "read"},
      {"/disagreements", R"([{"sources": [], "why": "w"}])", "unreadable"},
      {"/disagreements", R"([[null, null]])", "unreadable"},
      {"/disagreements", R"([[1, 2, 3, 4, 5, ["a"], "gps", "w"]])", "read"},
      {"/scores/gps_residual_m", "null", "read"},
      {"/scores/gps_residual_m", "{}", "read"},
      {"/scores/gps_residual_m", R"({"horizontal": {"median": 1, "p95": 2}})", "unreadable"},
      {"/scores/reprojection_px", "[null, null]", "read"},
      {"/scores/reprojection_px", "[1]", "unreadable"},
      {"/scores/reprojection_px", "null", "unreadable"},
      {"/scores/reconstructed_share", "1.5", "read"},
      {"/scores/reconstructed_share", "\"most\"", "unreadable"},
      {"/scores", R"([{}, 1, null])", "read"},
      {"/scores", R"([{}, 1])", "unreadable"},
      {"/scores", R"([{}, 1, null, 2, 3, 4])", "unreadable"},
      {"/extra", R"({"anything": [1, {"deep": null}]})", "read"},
      {"/scores/extra", "\"x\"", "read"},
      {"/unknowns", std::nullopt, "unreadable"},
      {"/unknowns/sections", "null", "unreadable"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(outcome(read_edited(c.pointer, c.value)), c.outcome) << c.pointer << " " << c.value.value_or("-");
  }
}

TEST(TrackReport, ValuesAreHeldAsGiven) {
  auto stretch = read_edited("/stretches", R"([[12, 3, ["a", "b"]], {"from_s": 0, "to_s": 1, "sources": [], "gap": true}])");
  ASSERT_TRUE(stretch);
  // The first stretch came as an array ending before `gap`, so it gets false, and its reversed
  // times 12 and 3 are not swapped.
  EXPECT_EQ(stretch->stretches,
            (std::vector<ReportStretch>{{12.0, 3.0, {"a", "b"}, false}, {0, 1, {}, true}}));

  auto disagreement = read_edited("/disagreements", R"([{"sources": ["gps"], "won": "gps", "why": "w", "worst_m": 4}])");
  ASSERT_TRUE(disagreement);
  EXPECT_EQ(disagreement->disagreements.front(),
            (ReportDisagreement{std::nullopt, std::nullopt, std::nullopt, std::nullopt, 4.0, {"gps"}, "gps", "w"}));

  // The array fills Stats in field order: median 1, p95 2, max 3.
  auto residual = read_edited("/scores/gps_residual_m", R"({"horizontal": [1, 2, 3], "vertical": null})");
  ASSERT_TRUE(residual);
  EXPECT_EQ(residual->scores.gps_residual_m, (GpsResidual{Stats{1, 2, 3}, std::nullopt}));

  const std::string with_map = edited_document(minimal_track_report, "/scores/map", R"([1, {"b": 2}])");
  auto kept = read_track_report(nlohmann::json::parse(edited_document(with_map, "/scores/survey", "\"fine\"")));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->scores.map, nlohmann::json::parse(R"([1, {"b": 2}])"));
  EXPECT_EQ(kept->scores.survey, nlohmann::json("fine"));
  // Null gives an empty optional, not an optional holding a JSON null.
  auto null_map = read_edited("/scores/map", "null");
  ASSERT_TRUE(null_map);
  EXPECT_FALSE(null_map->scores.map);

  // An integer where a number is asked for is held as the same float.
  auto whole = read_edited("/gaps", R"([{"from_s": 12, "to_s": 13, "why": "", "draw_range_m": 0}])");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->gaps.front().from_s, 12.0);
}

}  // namespace
}  // namespace quillmost::footage
