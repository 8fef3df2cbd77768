/*
 * Pins down the sentences, states, rows and limits that the package status gives, mostly with
 * tables of cases compared as whole values or as exact JSON text. The freshness and state tests
 * start from a finished bake and inputs that match it, then change one thing at a time, so a
 * different answer can be traced to that change. Precedence between rules is tested with cases
 * that break two of them at once.
 */
#include "footage/report/package_status.hpp"

#include "footage/testing/bake_fixtures.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quillmost::footage {
namespace {

// Stands for the current recipe's digest; the freshness and state tests pass it as the recipe and
// inputs_of copies it, so the two agree unless a case changes one.
const std::string recipe_digest(64, 'c');

// Starts from the sample state, which still has open stages, and finishes each one, so neither the
// running nor the failed branch can be taken.
BakeState finished_state() {
  BakeState s = testing::sample_bake_state(0);
  for (BakeStage stage : bake_stages) finish_stage(s, stage, 1);
  return s;
}

// Takes the heavy key from the given state, so for a finished bake these inputs pass every
// freshness test.
LightInputs inputs_of(const BakeState& s) {
  LightInputs in;
  in.recipe_sha256 = recipe_digest;
  in.heavy_key = s.heavy_key;
  return in;
}

TEST(PackageFreshness, TheFirstTestThatHoldsGivesTheSentence) {
  const BakeState done = finished_state();
  BakeState failed_one = testing::sample_bake_state(0);
  fail_stage(failed_one, BakeStage::Fuse, "x", 1);
  // A stage that is stopped is neither done nor failed, so the bake is expected to read as still
  // running.
  BakeState stopped = testing::sample_bake_state(0);
  start_stage(stopped, BakeStage::Fuse, 0);
  stopped.stages[2].state = StageStopped{};
  // The same letters in upper case, to show that the digests are compared with their case.
  LightInputs upper = inputs_of(done);
  upper.recipe_sha256 = std::string(64, 'C');
  LightInputs other_key = inputs_of(done);
  other_key.heavy_key = "ffffffffffffffffffffffff";
  // Differs in recipe and in heavy key; the expected sentence names the recipe, which fixes the
  // order of those two tests.
  LightInputs both = other_key;
  both.recipe_sha256 = upper.recipe_sha256;
  struct Case {
    std::optional<BakeState> state;
    std::optional<LightInputs> inputs;
    std::optional<std::string> sentence;
  };
  const std::string changed = "the recipe changed after the package was made: Update to make it again";
  // The cases follow the order of the tests in package_freshness. failed_one leaves other stages
  // open, yet its failure takes it past the running sentence to the missing report.
  const Case cases[] = {
      {std::nullopt, inputs_of(done), "not processed yet: there is no package"},
      {testing::sample_bake_state(0), inputs_of(done), "the bake is still running"},
      {stopped, inputs_of(done), "the bake is still running"},
      {failed_one, std::nullopt, "the bake made no light report"},
      {done, std::nullopt, "the bake made no light report"},
      {done, upper, changed},
      {done, both, changed},
      {done, other_key, "the package was made from other heavy outputs than the bake's: Update to make it again"},
      {done, inputs_of(done), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(package_freshness(recipe_digest, c.state, c.inputs), c.sentence);
}

TEST(PackageState, UpdatingCurrentFailedAndOutOfDate) {
  using P = PackageState;
  // With no bake state at all, a run under way still gives Updating, without a fraction.
  EXPECT_EQ(package_state(recipe_digest, "", std::nullopt, std::nullopt, true), (P{P::Updating{}}));
  BakeState running = testing::sample_bake_state(0);
  start_stage(running, BakeStage::Light, 0);
  set_stage_fraction(running, BakeStage::Light, 0.25, 1);
  EXPECT_EQ(package_state(recipe_digest, "", running, std::nullopt, true), (P{P::Updating{0.25}}));
  const BakeState done = finished_state();
  EXPECT_EQ(package_state(recipe_digest, "", done, inputs_of(done), false), (P{P::UpToDate{}}));
  // A finished bake without a light report is not current, but no stage failed either, so it is
  // out of date.
  EXPECT_EQ(package_state(recipe_digest, "", done, std::nullopt, false), (P{P::OutOfDate{}}));

  // Encode is made to fail before Reconstruct, yet the reason expected below is Reconstruct's: the
  // order of the stages decides, not the order of the failures.
  BakeState failed = testing::sample_bake_state(0);
  fail_stage(failed, BakeStage::Encode, "encode broke", 1);
  fail_stage(failed, BakeStage::Reconstruct, "reconstruct broke", 1);
  std::string log;
  for (int i = 1; i <= 100; ++i) log += "line " + std::to_string(i) + "\n";
  auto state = package_state(recipe_digest, log, failed, std::nullopt, false);
  const auto* f = std::get_if<P::Failed>(&state.value);
  // Stops the test here, since the lines below read through the pointer.
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->reason, "reconstruct broke");
  ASSERT_EQ(f->log_tail.size(), 40u);
  EXPECT_EQ(f->log_tail.front(), "line 61");
  EXPECT_EQ(f->log_tail.back(), "line 100");
  EXPECT_EQ(package_state_to_json(P{P::Updating{}}).dump(), R"({"state":"updating","fraction":null})");
}

TEST(PackageState, WrittenWithTheMembersOfItsState) {
  using P = PackageState;
  // Comparing the dumped text also fixes the order of the members, with the tag first. NaN has no
  // form in JSON and is written as null, just like an absent fraction.
  const struct {
    PackageState state;
    std::string written;
  } cases[] = {
      {P{P::UpToDate{}}, R"({"state":"up_to_date"})"},
      {P{P::OutOfDate{}}, R"({"state":"out_of_date"})"},
      {P{P::Updating{0.25}}, R"({"state":"updating","fraction":0.25})"},
      {P{P::Updating{std::numeric_limits<double>::quiet_NaN()}}, R"({"state":"updating","fraction":null})"},
      {P{P::Failed{"light broke", {"a", "b"}}}, R"({"state":"failed","reason":"light broke","log_tail":["a","b"]})"},
      {P{P::Failed{"x", {}}}, R"({"state":"failed","reason":"x","log_tail":[]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(package_state_to_json(c.state).dump(), c.written);
}

// A line feed ends a line instead of starting another: "\n" is one empty line, while an empty text
// has none.
TEST(TextLines, SplitsAfterLineFeeds) {
  EXPECT_EQ(text_lines(""), std::vector<std::string>{});
  EXPECT_EQ(text_lines("a\r\nb\r\n"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(text_lines("a\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(text_lines("\n"), (std::vector<std::string>{""}));
}

TEST(CheckRows, NineRowsInOrder) {
  using namespace route_status;
  using S = CheckSection;
  const PackageState current{PackageState::UpToDate{}};
  // An empty summary leaves each checked section Ok, and the missing track report alone gives a
  // warning. The segment count passes straight into its row.
  auto rows = check_rows({}, current, 3, std::nullopt);
  const std::array<CheckRow, 9> want = {{
      {S::StartFinish, CheckState::Ok, std::nullopt, false},
      {S::Segments, CheckState::Ok, 3, false},
      {S::Lane, CheckState::Ok, std::nullopt, false},
      {S::Lighting, CheckState::Ok, std::nullopt, false},
      {S::RiderVisibility, CheckState::Ok, std::nullopt, false},
      {S::HeightProfile, CheckState::Ok, std::nullopt, false},
      {S::TrackReport, CheckState::Warning, std::nullopt, false},
      {S::Props, CheckState::Later, std::nullopt, false},
      {S::Summary, CheckState::Ok, std::nullopt, false},
  }};
  EXPECT_EQ(rows, want);

  // Builds a summary row from the two members that check_rows reads.
  const auto line = [](finish::FinishCheck check, finish::RowVerdict verdict) {
    return finish::CheckRow{check, verdict, "", std::nullopt};
  };
  using V = finish::RowVerdict;
  using F = finish::FinishCheck;
  // The Ok row after the Trims warning must not lower it. The Name failure belongs to no section
  // row, so it shows only in the summary row, with a count of 1.
  const std::vector<finish::CheckRow> summary = {line(F::Gradient, V::Warning), line(F::Name, V::Failure),
                                                 line(F::Trims, V::Warning), line(F::Trims, V::Ok)};
  rows = check_rows(summary, PackageState{PackageState::Updating{}}, 0, CheckState::Ok);
  EXPECT_EQ(rows[0], (CheckRow{S::StartFinish, CheckState::Warning, std::nullopt, true}));
  EXPECT_EQ(rows[5], (CheckRow{S::HeightProfile, CheckState::Warning, std::nullopt, true}));
  EXPECT_EQ(rows[6], (CheckRow{S::TrackReport, CheckState::Ok, std::nullopt, true}));
  // The props row does not follow the package, even while the others are updating.
  EXPECT_EQ(rows[7].updating, false);
  EXPECT_EQ(rows[8], (CheckRow{S::Summary, CheckState::Failure, 1, false}));
  // The count is written here because it is present; the next line shows it left out when there is
  // none.
  EXPECT_EQ(check_row_to_json(rows[8]).dump(), R"({"section":"summary","state":"failure","count":1,"updating":false})");
  EXPECT_EQ(check_row_to_json(rows[0]).dump(), R"({"section":"start_finish","state":"warning","updating":true})");
}

TEST(PackageFileLimit, ByWholeNameThenExtension) {
  // The limits are written out in bytes: 64 MiB is 64 * 1024 * 1024 = 67108864. "Camera.json" and
  // "a.json" miss the whole names, and "json" is not a listed extension, so both get 0.
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"camera.json", 67108864}, {"Camera.json", 0},          {"x.m3u8", 262144}, {"seg.ts", 268435456},
      {"log.txt", 16777216},     {"other.txt", 0},            {"a.json", 0},      {"video.mp4", 8589934592},
      {"noext", 0},              {"ends.", 0},                {"bake.json", 1048576}, {"f.m4s", 268435456},
  };
  for (const auto& [name, limit] : cases) EXPECT_EQ(package_file_limit(name), limit) << name;
}

TEST(PackageFileLimit, AFileIsAcceptedOnlyByNameAndWithinItsLimit) {
  struct Case {
    std::string name;
    std::uint64_t size;
    std::string refusal;  // empty: accepted
  };
  // Sizes at the limit pass and one byte more is refused. "notes.txt" is refused even with 0
  // bytes, and the last case shows the quote and the line feed escaped in the message.
  const std::vector<Case> cases = {
      {"camera.json", 0, ""},
      {"camera.json", 67108864, ""},
      {"camera.json", 67108865, "\"camera.json\" is larger than a route package's file of its kind may be (67108864 bytes)"},
      {"seg.ts", 268435457, "\"seg.ts\" is larger than a route package's file of its kind may be (268435456 bytes)"},
      {"x.m3u8", 262144, ""},
      {"notes.txt", 0, "\"notes.txt\" is not a file of a route package"},
      {"a\"b\n.exe", 1, "\"a\\\"b\\x0a.exe\" is not a file of a route package"},
  };
  for (const auto& c : cases) {
    auto accepted = accept_package_file(c.name, c.size);
    // error() may be read only after a refusal, so an accepted file is compared as an empty
    // string.
    EXPECT_EQ(accepted ? std::string() : accepted.error().message(), c.refusal) << c.name << " " << c.size;
  }
}

}  // namespace
}  // namespace quillmost::footage
