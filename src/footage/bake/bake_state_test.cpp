/*
 * Pins down the bake state's document format, its stage operations, the status derived from it,
 * and its replacement on disk. The document tests write a sample state, change the parsed JSON,
 * turn it back into text and check what the reader accepts or which message it refuses with. The
 * operation tests drive stages through start, fraction, finish and fail with times passed as plain
 * numbers, so no test waits on a clock. Order matters there, because a stage change also moves the
 * heartbeat that the status is judged by. The file tests work in a temporary folder and cover
 * renaming over the document and cut-off text.
 */
#include "footage/bake/bake_state.hpp"

#include "common/json_write.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage/testing/bake_fixtures.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace quillmost::footage {
namespace {

using testing::default_stage_durations;
using testing::sample_bake_state;

// The sample state's text with `edit` applied to its parsed form.
template <class F>
std::string edited_text(F&& edit) {
  // The ordered JSON type keeps members in the order written, so the edited text differs from the
  // runner's own only by what `edit` did.
  auto doc = nlohmann::ordered_json::parse(write_bake_state(sample_bake_state(1000)));
  edit(doc);
  return json::write_pretty(doc);
}

// Gives a fixed word for success, so comparisons against an expected refusal fail with readable
// output and error() is not called on a result that holds a state.
std::string message_of(const std::expected<BakeState, FootageError>& r) {
  return r ? std::string("read") : r.error().message();
}

// The ordinal doubles as the index into the stage lists, so the enum, `bake_stages` and both name
// tables have to keep one order.
TEST(BakeStageNames, OrdinalJsonAndDisplayNames) {
  const char* json_names[] = {"plan", "reconstruct", "fuse", "layers", "privacy", "encode", "light"};
  const char* display[] = {"Plan", "Reconstruct", "Fuse", "Layers", "Privacy", "Encode", "Light"};
  for (std::size_t i = 0; i < bake_stage_count; ++i) {
    EXPECT_EQ(ordinal(bake_stages[i]), i);
    EXPECT_EQ(stage_json_name(bake_stages[i]), json_names[i]);
    EXPECT_EQ(stage_display_name(bake_stages[i]), display[i]);
    EXPECT_EQ(stage_from_json_name(json_names[i]), bake_stages[i]);
  }
  // Display names are not accepted in documents: the lookup is case-sensitive, and "Plan" differs
  // from "plan" only in its first letter.
  EXPECT_EQ(stage_from_json_name("Plan"), std::nullopt);
}

TEST(BakeStateDocument, AFreshStateLeavesOutWhatItLacksAndEndsInALineFeed) {
  BakeState s = sample_bake_state(1000);
  // The sample carries a heartbeat, so it is removed here to see the member vanish instead of
  // being written as null.
  s.runner.reset();
  const std::string text = write_bake_state(s);
  EXPECT_EQ(text.find("\"runner\""), std::string::npos);
  EXPECT_EQ(text.find("\"heavy_root\""), std::string::npos);
  // The colon is part of the search because "light" also occurs as a stage name, as in "stage":
  // "light"; only the member is followed by a colon.
  EXPECT_EQ(text.find("\"light\":"), std::string::npos);
  // Unit records are written even when empty, unlike the lists inside a stage or unit, and as the
  // last member they come right before the closing brace.
  EXPECT_NE(text.find("\n  \"unit_records\": []\n}\n"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find("\"state\": {\n        \"is\": \"pending\"\n      }"), std::string::npos) << text;
}

// Compares the state read back and also the text written from it, so a member lost by both reader
// and writer would still show up as a difference in the state.
TEST(BakeStateDocument, EveryMemberRoundTrips) {
  BakeState s = sample_bake_state(1000.25);
  s.heavy_root = "heavy/0123456789abcdef01234567";
  s.light = LightRun{990, LightInputs{.light_stage_version = 3, .recipe_sha256 = "r", .footage_sha256s = {"f", "f"},
                                      .heavy_key = "k", .picture_sha256s = {"p"}},
                     std::nullopt};
  start_stage(s, BakeStage::Plan, 1001);
  finish_stage_on(s, BakeStage::Plan, 1002.5, {"local", "ssh:box"});
  start_stage(s, BakeStage::Reconstruct, 1003);
  set_stage_fraction(s, BakeStage::Reconstruct, 0.25, 1004);
  // Failing Light also stops Reconstruct, which is running. The text therefore holds done,
  // stopped, pending and failed stages.
  fail_stage(s, BakeStage::Light, "no encode", 1005);
  // One record has CPU time and a step, the next has neither, so both the written and the left-out
  // form of these members are read back.
  record_unit(s, UnitRecord{BakeStage::Fuse, "fuse 3", "local", 1, 2, 1, 0.5, {{"solve", 0.75}}});
  record_unit(s, UnitRecord{BakeStage::Encode, "encode", "ssh:box", 1, 2, 1, std::nullopt, {}});
  const std::string text = write_bake_state(s);
  auto read = read_bake_state(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, s);
  EXPECT_EQ(write_bake_state(*read), text);
}

// An optional set to null and a list left out are both accepted on reading, but null is not
// written back.
TEST(BakeStateDocument, NullOptionalsReadAsNoneAndAreLeftOutAgain) {
  const std::string text = edited_text([](auto& d) {
    d["runner"] = nullptr;
    d["heavy_root"] = nullptr;
    d["light"] = nullptr;
    d.erase("unit_records");
  });
  auto read = read_bake_state(text);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_FALSE(read->runner);
  EXPECT_FALSE(read->heavy_root);
  EXPECT_FALSE(read->light);
  EXPECT_TRUE(read->unit_records.empty());
  const std::string again = write_bake_state(*read);
  EXPECT_EQ(again.find("\"runner\""), std::string::npos);
  EXPECT_EQ(again.find("\"light\":"), std::string::npos);
}

// Versions 10 and 11 read with unit records, 9 only without them, and whatever is accepted comes
// out as 11. A refusal reports the version found in the document, so version 9 with a unit gives
// 9, not a shape error.
TEST(BakeStateDocument, VersionRule) {
  const nlohmann::ordered_json unit = {{"kind", "fuse"}, {"what", "w"}, {"executor", "local"},
                                       {"start_s", 1}, {"end_s", 2}, {"wall_s", 1}};
  struct Case {
    std::uint32_t version;
    bool with_unit;
    std::optional<std::uint32_t> refused_as;  // the found version of a Version error
  };
  const Case cases[] = {{11, true, {}}, {10, true, {}}, {9, false, {}}, {9, true, 9u}, {8, false, 8u}, {12, false, 12u}};
  for (const Case& c : cases) {
    auto read = read_bake_state(edited_text([&](auto& d) {
      d["version"] = c.version;
      // The sample text already has an empty unit list, so the case of version 9 without a unit
      // also shows that an empty list does not count as having records.
      if (c.with_unit) d["unit_records"].push_back(unit);
    }));
    if (c.refused_as) {
      ASSERT_FALSE(read) << c.version;
      EXPECT_EQ(read.error(), (FootageError{FootageError::Version{*c.refused_as, 11}}));
    } else {
      ASSERT_TRUE(read) << c.version << ": " << read.error().message();
      EXPECT_EQ(read->version, 11u);
    }
  }
}

TEST(BakeStateDocument, StageRuleComesAfterTheVersionAndTheShape) {
  // The returned lambda copies the initializer_list but not the array behind it. It must be called
  // while that array lives: within the same expression, or while `cases` exists.
  auto stage_names = [](std::initializer_list<const char*> names) {
    return [names](auto& d) {
      // Made an array explicitly, since a default JSON value is null and the case with no names
      // would then test a wrong type instead of an empty list.
      auto stages = nlohmann::ordered_json::array();
      for (const char* n : names) {
        stages.push_back({{"stage", n}, {"expected_s", 1}, {"state", {{"is", "pending"}}}});
      }
      d["stages"] = stages;
    };
  };
  const std::string all = "[Plan, Reconstruct, Fuse, Layers, Privacy, Encode, Light]";
  struct Case {
    std::initializer_list<const char*> names;
    const char* found;
  };
  const Case cases[] = {
      {{"reconstruct", "plan", "fuse", "layers", "privacy", "encode", "light"},
       "[Reconstruct, Plan, Fuse, Layers, Privacy, Encode, Light]"},
      {{"plan", "fuse"}, "[Plan, Fuse]"},
      {{"plan", "reconstruct", "fuse", "layers", "privacy", "encode"},
       "[Plan, Reconstruct, Fuse, Layers, Privacy, Encode]"},
      {{"plan", "reconstruct", "fuse", "layers", "privacy", "encode", "light", "light"},
       "[Plan, Reconstruct, Fuse, Layers, Privacy, Encode, Light, Light]"},
      {{}, "[]"},
  };
  for (const Case& c : cases) {
    auto read = read_bake_state(edited_text(stage_names(c.names)));
    EXPECT_EQ(message_of(read), "not readable as JSON of this shape: the stages are " + std::string(c.found) +
                                    ", not " + all + " in that order");
  }
  // Has two faults, a wrong stage list and version 8. The message must name the version, so a
  // document of another format is not reported as having damaged stages.
  auto versioned = read_bake_state(edited_text([&](auto& d) {
    stage_names({"fuse"})(d);
    d["version"] = 8;
  }));
  EXPECT_EQ(message_of(versioned), "format version 8 is not the one this build reads (11)");
  // The version can be seen in this text, but the object is never closed, so it counts as
  // unreadable and not as another version.
  EXPECT_TRUE(read_bake_state("{\"version\": 8").error().is<FootageError::Unreadable>());
}

TEST(BakeStateDocument, MemberRules) {
  using Edit = std::function<void(nlohmann::ordered_json&)>;
  // Replaces the whole progress of the first stage. The value is captured by copy because the edit
  // runs later, in the loop over the cases.
  auto state0 = [](nlohmann::ordered_json value) {
    return Edit([value](auto& d) { d["stages"][0]["state"] = value; });
  };
  struct Case {
    const char* name;
    Edit edit;
    // Matched as a part of the message, so the surrounding words may change without breaking the
    // case.
    const char* refusal;  // nullptr: reads
  };
  // Pending and stopped have no body record, so extra members beside "is" are ignored. Running,
  // done and failed are read through records that refuse unknown members. The pid must fit 32
  // unsigned bits: 4294967295 reads, while 4294967296 and -1 are invalid values and 1.5 is an
  // invalid type.
  const Case cases[] = {
      {"extra top member", [](auto& d) { d["colour"] = 1; }, "unknown field `colour`"},
      {"extra in stage", [](auto& d) { d["stages"][1]["colour"] = 1; }, "unknown field `colour`"},
      {"extra in runner", [](auto& d) { d["runner"]["colour"] = 1; }, "unknown field `colour`"},
      {"pending with extras", state0({{"is", "pending"}, {"since_s", 1}}), nullptr},
      {"stopped with extras", state0({{"is", "stopped"}, {"reason", "x"}}), nullptr},
      {"running with extras", state0({{"is", "running"}, {"since_s", 1}, {"colour", 1}}), "unknown field `colour`"},
      {"done with extras", state0({{"is", "done"}, {"finished_at_s", 1}, {"took_s", 1}, {"x", 1}}), "unknown field `x`"},
      {"failed with extras", state0({{"is", "failed"}, {"reason", "r"}, {"x", 1}}), "unknown field `x`"},
      {"running without since_s", state0({{"is", "running"}}), "missing field `since_s`"},
      {"state without is", state0(nlohmann::ordered_json::object()), "missing field `is`"},
      {"state of another variant", state0({{"is", "paused"}}), "unknown variant `paused`"},
      {"pid at its largest", [](auto& d) { d["runner"]["pid"] = 4294967295u; }, nullptr},
      {"pid too large", [](auto& d) { d["runner"]["pid"] = 4294967296u; }, "invalid value"},
      {"pid negative", [](auto& d) { d["runner"]["pid"] = -1; }, "invalid value"},
      {"pid fractional", [](auto& d) { d["runner"]["pid"] = 1.5; }, "invalid type"},
      {"display name as stage", [](auto& d) { d["stages"][0]["stage"] = "Plan"; }, "unknown variant `Plan`"},
      {"settings missing", [](auto& d) { d.erase("settings"); }, "missing field `settings`"},
  };
  for (const Case& c : cases) {
    auto read = read_bake_state(edited_text(c.edit));
    if (c.refusal == nullptr) {
      EXPECT_TRUE(read) << c.name << ": " << message_of(read);
    } else {
      EXPECT_NE(message_of(read).find(c.refusal), std::string::npos) << c.name << ": " << message_of(read);
    }
  }
  // Written as raw text because a parsed JSON object cannot hold the same key twice. The repeated
  // member is reported even though the other required members are absent too.
  auto repeated = read_bake_state(R"({"version": 11, "version": 11})");
  EXPECT_NE(message_of(repeated).find("duplicate field `version`"), std::string::npos);
  // A complete document followed by more text is refused, so leftovers of a longer text cannot
  // pass unnoticed.
  EXPECT_NE(message_of(read_bake_state(write_bake_state(sample_bake_state(1)) + "{}")).find("trailing characters"),
            std::string::npos);
}

TEST(BakeStateDocument, LeftOutMembersReadWithTheirDefaults) {
  auto read = read_bake_state(edited_text([](auto& d) {
    // A whole number is accepted for a member held as double.
    d["runner"]["at_s"] = 12;
    d["stages"][0]["state"] = {{"is", "running"}, {"since_s", 1}};
    d["stages"][1]["state"] = {{"is", "done"}, {"finished_at_s", 1}, {"took_s", 1}};
    // The progress may also come as an array with the tag first; for pending the tag is all there
    // is.
    d["stages"][2]["state"] = nlohmann::ordered_json::array({"pending"});
  }));
  ASSERT_TRUE(read) << message_of(read);
  EXPECT_EQ(read->runner->at_s, 12.0);
  EXPECT_EQ(read->stages[0].state, (StageProgress{StageRunning{1, std::nullopt}}));
  EXPECT_EQ(read->stages[1].state, (StageProgress{StageDone{1, 1, {}}}));
  const std::string text = write_bake_state(*read);
  EXPECT_EQ(text.find("\"fraction\""), std::string::npos);
  EXPECT_EQ(text.find("\"on\""), std::string::npos);
}

// ---------------------------------------------------------------------------
// Operations

TEST(BakeStateOperations, NewStateCarriesOnlyThePreviousLightRun) {
  // The previous state gets a light run, a heavy folder and a unit record, so the checks below can
  // tell what is carried over from what is dropped.
  BakeState previous = sample_bake_state(10);
  previous.light = LightRun{9, std::nullopt, "the footage changed"};
  previous.heavy_root = "heavy/x";
  record_unit(previous, UnitRecord{});
  BakeState s = new_bake_state({"d"}, "k", testing::sample_bake_settings(), default_stage_durations(100), &previous,
                               77, 500);
  EXPECT_EQ(s.light, previous.light);
  EXPECT_FALSE(s.heavy_root);
  EXPECT_TRUE(s.unit_records.empty());
  EXPECT_EQ(s.version, 11u);
  EXPECT_EQ(s.runner, (Heartbeat{77, 500}));
  EXPECT_EQ(s.updated_at_s, 500);
  ASSERT_EQ(s.stages.size(), bake_stage_count);
  for (std::size_t i = 0; i < bake_stage_count; ++i) {
    EXPECT_EQ(s.stages[i].stage, bake_stages[i]);
    EXPECT_TRUE(std::holds_alternative<StagePending>(s.stages[i].state));
  }
  // The sample has no light run of its own, so the one compared above can only stem from the
  // previous state.
  EXPECT_FALSE(sample_bake_state(1).light);
}

TEST(BakeStateOperations, ProgressAndTimeLeftFollowTheWaitingOrder) {
  const StageDurations d = default_stage_durations(100);
  const StageDurations want = {31, 700, 50, 360, 1060, 130, 230};
  for (std::size_t i = 0; i < bake_stage_count; ++i) EXPECT_DOUBLE_EQ(d[i], want[i]);
  BakeState s = sample_bake_state(0);
  start_stage(s, BakeStage::Plan, 0);
  finish_stage(s, BakeStage::Plan, 10);
  start_stage(s, BakeStage::Reconstruct, 10);
  set_stage_fraction(s, BakeStage::Reconstruct, 0.5, 20);
  BakeProgress p = bake_progress(s, 20);
  // Stages weigh by expected seconds, not by time taken: Plan counts 31 although it took 10, and
  // half of Reconstruct adds 350, giving 381 of the total 2561.
  EXPECT_DOUBLE_EQ(p.fraction, 381.0 / 2561.0);
  // Less than a plain sum: the five stages not yet started alone expect 50 + 360 + 1060 + 130 +
  // 230 = 1830 s. Stages that can run side by side are not added up.
  EXPECT_DOUBLE_EQ(p.time_left_s, 1420);

  BakeState fresh = new_bake_state({}, "k", {}, default_stage_durations(0), nullptr, 1, 0);
  p = bake_progress(fresh, 0);
  EXPECT_EQ(p.fraction, 0);
  EXPECT_DOUBLE_EQ(p.time_left_s, 630);

  // Running without a fraction: what is left of the expected time, not below 0.
  start_stage(fresh, BakeStage::Plan, 0);
  EXPECT_DOUBLE_EQ(bake_progress(fresh, 10).time_left_s, 620);
  // Plan accounts for 30 of the 630 s. After 10 s that leaves 620, and after 100 s its share is
  // used up, so only the 600 s of the later stages remain.
  EXPECT_DOUBLE_EQ(bake_progress(fresh, 100).time_left_s, 600);
}

TEST(BakeStateOperations, StageChanges) {
  BakeState s = sample_bake_state(0);
  start_stage(s, BakeStage::Fuse, 5);
  set_stage_fraction(s, BakeStage::Fuse, 1.7, 6);
  EXPECT_EQ(stage_state(s, BakeStage::Fuse).state, (StageProgress{StageRunning{5, 1.0}}));
  set_stage_fraction(s, BakeStage::Fuse, -0.2, 7);
  EXPECT_EQ(stage_state(s, BakeStage::Fuse).state, (StageProgress{StageRunning{5, 0.0}}));
  // Layers is still pending, so the fraction is dropped, yet the update time and the heartbeat
  // move to 8: the call still proves that the runner is alive.
  set_stage_fraction(s, BakeStage::Layers, 0.5, 8);
  EXPECT_EQ(stage_state(s, BakeStage::Layers).state, (StageProgress{StagePending{}}));
  EXPECT_EQ(s.updated_at_s, 8);
  EXPECT_EQ(s.runner->at_s, 8);

  // Plan was never started, so there is no start to measure from and the time taken is 0.
  finish_stage(s, BakeStage::Plan, 9);
  EXPECT_EQ(stage_state(s, BakeStage::Plan).state, (StageProgress{StageDone{9, 0, {}}}));
  start_stage(s, BakeStage::Reconstruct, 15);
  // Finishing at 10 after a start at 15 would give -5 s; the time taken is held at 0 while the
  // finish time stays as passed.
  finish_stage(s, BakeStage::Reconstruct, 10);  // the clock went back
  EXPECT_EQ(stage_state(s, BakeStage::Reconstruct).state, (StageProgress{StageDone{10, 0, {}}}));

  start_stage(s, BakeStage::Privacy, 11);
  // Only stages that are running get stopped: Privacy is, Layers is pending and keeps its state.
  fail_stage(s, BakeStage::Fuse, "out of memory", 12);
  EXPECT_EQ(stage_state(s, BakeStage::Fuse).state, (StageProgress{StageFailed{"out of memory"}}));
  EXPECT_EQ(stage_state(s, BakeStage::Privacy).state, (StageProgress{StageStopped{}}));
  EXPECT_EQ(stage_state(s, BakeStage::Layers).state, (StageProgress{StagePending{}}));
  // A stage already done can still be failed; the failure replaces its finish time.
  fail_stage(s, BakeStage::Plan, "again", 13);
  EXPECT_EQ(stage_state(s, BakeStage::Plan).state, (StageProgress{StageFailed{"again"}}));
  EXPECT_EQ(unit_record_path("fuse-0003"), "records/fuse-0003.json");
}

TEST(BakeStateOperations, RecordUnitKeepsTheTextWithinItsBound) {
  BakeState s = sample_bake_state(0);
  auto unit = [](int i) { return UnitRecord{BakeStage::Fuse, std::string(1000, 'w') + std::to_string(i), "local", 0, 1, 1, std::nullopt, {}}; };
  // With more than 1000 bytes per record, 300 of them exceed the limit of 196608 bytes, so records
  // have to be dropped along the way.
  for (int i = 0; i < 300; ++i) record_unit(s, unit(i));
  EXPECT_LE(write_bake_state(s).size(), bake_state_max_bytes);
  EXPECT_LT(s.unit_records.size(), 300u);
  EXPECT_EQ(s.unit_records.back(), unit(299));
  // If n records remain, the first must be number 300 - n: the newest ones are kept without a gap.
  EXPECT_EQ(s.unit_records.front(), unit(300 - static_cast<int>(s.unit_records.size())));

  BakeState huge = sample_bake_state(0);
  // The key alone fills the limit, so no record can ever fit. Dropping must end at the empty list,
  // even though the text is still too long.
  huge.heavy_key = std::string(bake_state_max_bytes, 'k');
  record_unit(huge, unit(0));
  record_unit(huge, unit(1));
  EXPECT_TRUE(huge.unit_records.empty());
}

TEST(BakeStateOperations, Status) {
  using S = BakeStatus;
  BakeState s = sample_bake_state(1000);
  start_stage(s, BakeStage::Fuse, 1000);
  fail_stage(s, BakeStage::Encode, "encoder missing", 1000);
  start_stage(s, BakeStage::Layers, 1000);
  // A failure outranks stages in progress: Layers was started after Encode failed, and the status
  // still names Encode and its reason.
  EXPECT_EQ(bake_state_status(s, true, 1000), (S{S::Failed{BakeStage::Encode, "encoder missing"}}));

  BakeState done = sample_bake_state(1000);
  for (BakeStage stage : bake_stages) finish_stage(done, stage, 1000);
  // No runner is at work and the last change is 4000 s old, but a finished bake is not reported as
  // stalled.
  EXPECT_EQ(bake_state_status(done, false, 5000), (S{S::Done{}}));

  BakeState fresh = sample_bake_state(1000);
  // The heartbeat is current here; the caller's word that no runner is at work decides.
  EXPECT_EQ(bake_state_status(fresh, false, 1000), (S{S::Stalled{BakeStage::Plan, StallReason::RunnerGone}}));
  BakeState no_runner = fresh;
  no_runner.runner.reset();
  // A state without any heartbeat counts as a runner that is gone, even when the caller says one
  // is at work.
  EXPECT_EQ(bake_state_status(no_runner, true, 1000), (S{S::Stalled{BakeStage::Plan, StallReason::RunnerGone}}));
  // The limit is exclusive: a heartbeat exactly 30 s old still passes, and one just past that has
  // stalled.
  EXPECT_TRUE(std::holds_alternative<S::Running>(bake_state_status(fresh, true, 1030).value));
  EXPECT_EQ(bake_state_status(fresh, true, 1030.001), (S{S::Stalled{BakeStage::Plan, StallReason::NoHeartbeat}}));

  BakeState late = sample_bake_state(900);
  late.stages[1].expected_s = 100;
  start_stage(late, BakeStage::Reconstruct, 900);
  finish_stage(late, BakeStage::Plan, 1000);
  // Set after the stage changes, which would move it back. Kept equal to the time asked about, so
  // a silent runner cannot be the reason for the result.
  late.runner->at_s = 1300;
  const BakeProgress p = bake_progress(late, 1300);
  // At 1300 Reconstruct, expected to take 100 s, is 400 s past its start and 300 s past the end of
  // Plan. That is exactly the limit and still running; half a second more makes it late.
  EXPECT_EQ(bake_state_status(late, true, 1300), (S{S::Running{BakeStage::Reconstruct, p.fraction, p.time_left_s}}));
  late.runner->at_s = 1300.5;
  EXPECT_EQ(bake_state_status(late, true, 1300.5),
            (S{S::Stalled{BakeStage::Reconstruct, StallReason::PastExpectedTime}}));

  // A stage whose stages waited on are not done is not judged; the reported
  // stage is the first not done, not the late one.
  BakeState waiting = sample_bake_state(0);
  finish_stage(waiting, BakeStage::Plan, 0);
  start_stage(waiting, BakeStage::Reconstruct, 0);
  start_stage(waiting, BakeStage::Fuse, 0);
  waiting.runner->at_s = 2000;
  EXPECT_TRUE(std::holds_alternative<S::Running>(bake_state_status(waiting, true, 2000).value));
  start_stage(waiting, BakeStage::Privacy, 0);
  // Starting Privacy at time 0 has reset the heartbeat, so it must be set again or the stall would
  // be put down to silence.
  waiting.runner->at_s = 5000;
  EXPECT_EQ(bake_state_status(waiting, true, 5000),
            (S{S::Stalled{BakeStage::Reconstruct, StallReason::PastExpectedTime}}));
}

// ---------------------------------------------------------------------------
// The file

class BakeStateFile : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so each has its own folder object.
  quillmost::testing::TempDir dir_{"bake-state"};
};

TEST_F(BakeStateFile, ReplacesThroughItsWritingSibling) {
  const auto doc = dir_.path() / "ride.bake.json";
  EXPECT_EQ(bake_state_writing_path(doc), dir_.path() / "ride.bake.json.writing");
  // Nothing has been written yet: a missing file means no previous bake, not an error.
  EXPECT_FALSE(read_bake_state_file_or_none(doc));
  BakeState s = sample_bake_state(1);
  ASSERT_TRUE(replace_bake_state_file(doc, s));
  // The rename moves the sibling onto the document, so a successful replacement leaves nothing
  // behind under the writing name.
  EXPECT_FALSE(std::filesystem::exists(bake_state_writing_path(doc)));
  EXPECT_EQ(read_bake_state_file_or_none(doc), s);
}

TEST_F(BakeStateFile, AnEmptyOrShortFileAfterACrashReadsAsNoState) {
  const auto doc = dir_.path() / "ride.bake.json";
  const std::string text = write_bake_state(sample_bake_state(1));
  // The longest cut removes the last line feed, the closing brace and the line feed before it.
  // Removing only the final line feed would leave a complete document.
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, text.size() / 2, text.size() - 3}) {
    quillmost::testing::write_text(doc, text.substr(0, length));
    EXPECT_FALSE(read_bake_state_file_or_none(doc)) << length;
    EXPECT_TRUE(read_bake_state(text.substr(0, length)).error().is<FootageError::Unreadable>());
  }
}

}  // namespace
}  // namespace quillmost::footage

namespace quillmost::footage {
namespace {

// Records may be given as arrays with values in member order. Members at the end that have
// defaults can be missing: the fraction of a running stage, both optionals of a light run, and the
// CPU time and steps of a unit.
TEST(BakeStateDocument, ArrayFormsMayLeaveOffTrailingDefaults) {
  auto read = read_bake_state(edited_text([](auto& d) {
    d["stages"][0]["state"] = nlohmann::ordered_json::array({"running", 5});
    d["light"] = nlohmann::ordered_json::array({12});
    d["unit_records"] = nlohmann::ordered_json::array({nlohmann::ordered_json::array({"fuse", "w", "local", 1, 2, 1})});
  }));
  ASSERT_TRUE(read) << message_of(read);
  EXPECT_EQ(read->stages[0].state, (StageProgress{StageRunning{5, std::nullopt}}));
  EXPECT_EQ(read->light, (LightRun{12, std::nullopt, std::nullopt}));
  EXPECT_EQ(read->unit_records.size(), 1u);
}

}  // namespace
}  // namespace quillmost::footage
