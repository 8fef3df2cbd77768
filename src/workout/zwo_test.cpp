/*
 * Exercises import_zwo from text to result: small workout documents go in, and either a Workout
 * with its warnings or an error message comes out and is compared in full or by its start or end.
 * The helpers carry the shared work: file wraps blocks and header elements in the two enclosing
 * tags, read_ok and read_error unwrap the result for the outcome a test expects, and after
 * computes the byte offset that element messages quote. Tests keep their input in a named string
 * when they need that offset. The last test covers plain_decimal, which writes numbers without an
 * exponent.
 */
#include "workout/zwo.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::workout {
namespace {

// The byte offset just after the first tag that starts with `tag`.
std::uint64_t after(const std::string& text, std::string_view tag, std::size_t from = 0) {
  // The search starts at `from`, so a test with several equal tags can point at a later one. It is
  // case-sensitive, so `tag` must be spelt as in the text, even where the importer's message
  // prints the name in lower case.
  const std::size_t at = text.find(tag, from);
  EXPECT_NE(at, std::string::npos) << tag;
  // EXPECT_NE records a failure but does not stop. For a missing tag both positions are npos, and
  // npos + 1 wraps to 0, so the caller still gets a number. The first '>' ends the tag, so its
  // attribute values must not contain one.
  return text.find('>', at) + 1;
}

// The header goes in before <workout>, as a sibling of it, so header elements are read ahead of
// the blocks. Neither argument is escaped: callers pass finished markup and may break it on
// purpose.
std::string file(std::string_view blocks, std::string_view header = "") {
  return std::string("<workout_file>") + std::string(header) + "<workout>" + std::string(blocks) +
         "</workout></workout_file>";
}

// A failed import is recorded together with its message, and the test then goes on with an import
// that has no blocks and no warnings. Tests that index blocks can put an ASSERT on the count first
// to stop there.
ZwoImport read_ok(const std::string& text) {
  auto r = import_zwo(text);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? std::move(*r) : ZwoImport{};
}

// An unexpected success gives an empty string, so a comparison with a real message fails as well
// and shows which text was expected.
std::string read_error(const std::string& text) {
  auto r = import_zwo(text);
  EXPECT_FALSE(r.has_value());
  return r ? std::string() : r.error().message();
}

// One document covers the header fields and five kinds of block together. The comment, the XML
// declaration and the <tags> element must all pass without a warning.
TEST(ImportZwo, ReadsHeaderAndBlocks) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- a comment -->\n<workout_file>\n"
      "  <author>Coach &amp; Co</author>\n  <name> Hard day </name>\n  <description>Two &lt;3&#33;</description>\n"
      "  <sportType> Bike </sportType>\n  <category>Sweet Spot</category>\n  <tags><tag name=\"x\"/></tags>\n"
      "  <workout>\n"
      "    <Warmup Duration=\"600\" PowerLow=\"0.5\" PowerHigh=\"0.75\" CadenceLow=\"85\" CadenceHigh=\"80\"/>\n"
      "    <SteadyState Duration=\"300\" Power=\"1.2\" Cadence=\"90\"><textevent timeoffset=\"10\" message=\"Go!\"/>"
      "</SteadyState>\n"
      "    <Cooldown Duration=\"300\" PowerLow=\"0.5\" PowerHigh=\"0.75\"/>\n"
      "    <FreeRide Duration=\"60\" FtpTest=\" 1 \"/>\n"
      "    <MaxEffort Duration=\"20\" CadenceHigh=\"300\"/>\n"
      "  </workout>\n</workout_file>\n";
  const ZwoImport r = read_ok(text);
  // Nothing in this input counts as a loss worth reporting: neither the swapped cooldown bounds
  // nor the cadence of 300 cut to 255 brings a warning.
  EXPECT_TRUE(r.warnings.empty());
  const Workout& w = r.workout;
  EXPECT_EQ(w.author, "Coach & Co");
  // Free text keeps its outer spaces, while the value of <sportType>, also written with spaces, is
  // accepted as "Bike". Trimming therefore belongs to the fields that are matched against known
  // words, not to the name.
  EXPECT_EQ(w.name, " Hard day ");
  // Named and numeric references are both resolved: &lt; becomes < and &#33; becomes character 33,
  // the exclamation mark.
  EXPECT_EQ(w.description, "Two <3!");
  EXPECT_EQ(w.category, WorkoutCategory::SweetSpot);
  EXPECT_EQ(w.ftp_override_w, std::nullopt);
  ASSERT_EQ(w.blocks.size(), 5u);
  EXPECT_EQ(w.blocks[0].extent, Extent(Seconds{600}));
  // Power is stored in thousandths of FTP, so 0.5 becomes 500 and 0.75 becomes 750, with the start
  // of the ramp first.
  EXPECT_EQ(w.blocks[0].target, Target(Power{500, 750}));
  EXPECT_EQ(w.blocks[0].cadence_cue, (CadenceCue{85, 80}));  // as written, not reordered
  // A single Power fills both ends of the range, and a single Cadence does the same below, so
  // steady blocks and ramps share one representation.
  EXPECT_EQ(w.blocks[1].target, Target(Power{1200, 1200}));
  EXPECT_EQ(w.blocks[1].cadence_cue, (CadenceCue{90, 90}));
  ASSERT_EQ(w.blocks[1].cues.size(), 1u);
  EXPECT_EQ(w.blocks[1].cues[0], (Cue{"Go!", 10}));
  // The file gives low 0.5 and high 0.75, but a cooldown runs downwards, so the larger value
  // becomes the start.
  EXPECT_EQ(w.blocks[2].target, Target(Power{750, 500}));
  EXPECT_EQ(w.blocks[2].cadence_cue, std::nullopt);
  // The flag was written as " 1 ", so the spaces around it must not turn the test off.
  EXPECT_EQ(w.blocks[3].target, Target(FreeRide{true}));
  EXPECT_EQ(w.blocks[4].target, Target(MaxEffort{}));
  EXPECT_EQ(w.blocks[4].cadence_cue, (CadenceCue{255, 255}));  // one bound only, clamped
}

// The bounds get different treatment by block kind: a warm-up written from 0.75 down to 0.5 stays
// that way, while a cooldown is turned so that it falls.
TEST(ImportZwo, WarmupAndCooldownOrderTheirBounds) {
  const Workout w = read_ok(file("<Warmup Duration=\"60\" PowerLow=\"0.75\" PowerHigh=\"0.5\"/>"
                                 "<Cooldown Duration=\"60\" PowerLow=\"0.5\" PowerHigh=\"0.75\"/>"
                                 "<Cooldown Duration=\"60\" Power=\"0.6\" PowerLow=\"0.1\" PowerHigh=\"0.2\"/>"))
                        .workout;
  EXPECT_EQ(w.blocks[0].target, Target(Power{750, 500}));  // a warm-up keeps what is written
  EXPECT_EQ(w.blocks[1].target, Target(Power{750, 500}));
  // Power takes precedence over PowerLow and PowerHigh when all three are present: 0.6 gives a
  // flat 600, and 0.1 and 0.2 leave no trace.
  EXPECT_EQ(w.blocks[2].target, Target(Power{600, 600}));
}

// Comparing whole workouts catches a name that is matched in one spelling but silently skipped in
// another. Both element and attribute names are covered.
TEST(ImportZwo, NamesMatchInAnyCase) {
  const Workout lower = read_ok(file("<SteadyState Duration=\"60\" Power=\"0.8\"/>")).workout;
  const Workout upper = read_ok("<WORKOUT_FILE><WORKOUT><STEADYSTATE DURATION=\"60\" POWER=\"0.8\"/></WORKOUT>"
                                "</WORKOUT_FILE>")
                            .workout;
  EXPECT_EQ(lower, upper);
  // A namespace prefix is dropped before names are matched, whatever the prefix is bound to; here
  // it is bound to the arbitrary value "u".
  const Workout prefixed = read_ok("<z:workout_file xmlns:z=\"u\"><z:workout><z:SteadyState Duration=\"60\" "
                                   "Power=\"0.8\"/></z:workout></z:workout_file>")
                               .workout;
  EXPECT_EQ(lower, prefixed);
}

// Durations are kept in whole seconds, so 59.6 becomes 60. The rider's plan has changed by that,
// hence a warning that quotes the value as written; power 0.8 is scaled to 800 with no warning of
// its own.
TEST(ImportZwo, RoundsFractionalDurationsWithAWarning) {
  const std::string text = file("<SteadyState Duration=\"59.6\" Power=\"0.8\"/>");
  const ZwoImport r = read_ok(text);
  ASSERT_EQ(r.workout.blocks.size(), 1u);
  EXPECT_EQ(r.workout.blocks[0].extent, Extent(Seconds{60}));
  EXPECT_EQ(r.workout.blocks[0].target, Target(Power{800, 800}));
  ASSERT_EQ(r.warnings.size(), 1u);
  EXPECT_EQ(r.warnings[0].message(),
            "<steadystate> at byte " + std::to_string(after(text, "<SteadyState")) + ": duration 59.6 s rounded to 60 s");
}

// A block of zero seconds is dropped rather than refused, and the emptiness is judged afterwards
// on what remains. A file with no <workout> element at all ends at the same check and so gives the
// same sentence.
TEST(ImportZwo, OnlyZeroDurationBlockLeavesNothingToRide) {
  const std::string text = file("<SteadyState Duration=\"0\" Power=\"0.8\"/>");
  EXPECT_EQ(read_error(text), "the workout has no blocks left to ride");
  EXPECT_EQ(read_error("<workout_file><name>x</name></workout_file>"), "the workout has no blocks left to ride");
}

// The limit applies to the fraction before it is scaled and rounded. So 2.9999 passes and becomes
// 3000 (2999.9 rounded), although the written value 3 is refused. Spaces, a plus sign and an
// exponent are accepted; negative values, infinity and hexadecimal count as non-numeric.
TEST(ImportZwo, PowerLimits) {
  struct Case {
    std::string_view power;
    std::optional<std::uint16_t> permille;  // none: refused
    std::string_view error_end;
  };
  const Case cases[] = {
      {"1.2", 1200, ""},
      {"2.9999", 3000, ""},
      {" 0.5 ", 500, ""},
      {"+0.5", 500, ""},
      {"5e-1", 500, ""},
      {"3", std::nullopt,
       "power 3 is 3.0 or more, which reads as watts, not a fraction of FTP \xE2\x80\x94 use ftpOverride for a "
       "fixed-watt workout"},
      {"250", std::nullopt,
       "power 250 is 3.0 or more, which reads as watts, not a fraction of FTP \xE2\x80\x94 use ftpOverride for a "
       "fixed-watt workout"},
      {"-0.5", std::nullopt, "missing or non-numeric power"},
      {"abc", std::nullopt, "missing or non-numeric power"},
      {"inf", std::nullopt, "missing or non-numeric power"},
      {"0x1", std::nullopt, "missing or non-numeric power"},
      {"", std::nullopt, "missing or non-numeric power"},
  };
  for (const Case& c : cases) {
    const std::string text = file("<SteadyState Duration=\"60\" Power=\"" + std::string(c.power) + "\"/>");
    // Calls the importer directly because the table mixes both outcomes. The ASSERT in each branch
    // ends the test before a result of the wrong kind is opened.
    auto r = import_zwo(text);
    if (c.permille) {
      ASSERT_TRUE(r.has_value()) << c.power;
      EXPECT_EQ(r->workout.blocks[0].target, Target(Power{*c.permille, *c.permille})) << c.power;
    } else {
      ASSERT_FALSE(r.has_value()) << c.power;
      EXPECT_EQ(r.error().message(), "<steadystate> at byte " + std::to_string(after(text, "<SteadyState")) + ": " +
                                         std::string(c.error_end))
          << c.power;
    }
  }
  EXPECT_TRUE(read_error(file("<SteadyState Duration=\"60\"/>")).ends_with("missing or non-numeric power"));
  // A ramp needs both ends: PowerLow alone is not taken as a flat target but refused like a
  // missing power.
  EXPECT_TRUE(read_error(file("<Ramp Duration=\"60\" PowerLow=\"0.5\"/>")).ends_with("missing or non-numeric power"));
}

// Seconds must fit in 32 unsigned bits. 4294967295 is the largest accepted value; one more is
// refused, not clamped, with the same words as a missing or negative duration.
TEST(ImportZwo, DurationLimits) {
  EXPECT_TRUE(read_error(file("<SteadyState Power=\"0.5\"/>")).ends_with("missing or non-numeric duration"));
  EXPECT_TRUE(read_error(file("<SteadyState Duration=\"-1\" Power=\"0.5\"/>")).ends_with("missing or non-numeric duration"));
  EXPECT_TRUE(read_error(file("<SteadyState Duration=\"4294967296\" Power=\"0.5\"/>"))
                  .ends_with("missing or non-numeric duration"));
  const Workout w = read_ok(file("<SteadyState Duration=\"4294967295\" Power=\"0.5\"/>")).workout;
  EXPECT_EQ(w.blocks[0].extent, Extent(Seconds{4294967295u}));
}

// A set unrolls into alternating On and Off blocks, so two repeats give four, and repetition r
// (counted from 1) starts at index 2 * (r - 1). Every block keeps its place in the set, which is
// how index 3 comes to be repetition 2 of 2, part Off.
TEST(ImportZwo, IntervalSetsExpand) {
  const std::string text = file(
      "<IntervalsT Repeat=\"2\" OnDuration=\"30\" OffDuration=\"60\" PowerOnLow=\"1.1\" PowerOnHigh=\"1.2\" "
      "OffPower=\"0.5\" Cadence=\"95\" CadenceResting=\"85.4\"/>");
  const Workout w = read_ok(text).workout;
  ASSERT_EQ(w.blocks.size(), 4u);
  EXPECT_EQ(w.blocks[0].set_position, (SetPosition{1, 2, SetPart::On}));
  EXPECT_EQ(w.blocks[1].set_position, (SetPosition{1, 2, SetPart::Off}));
  EXPECT_EQ(w.blocks[3].set_position, (SetPosition{2, 2, SetPart::Off}));
  // The On part uses a low and high pair and becomes a ramp, while the Off part uses the single
  // OffPower and stays flat. The two spellings can be mixed within one set.
  EXPECT_EQ(w.blocks[0].target, Target(Power{1100, 1200}));
  EXPECT_EQ(w.blocks[1].target, Target(Power{500, 500}));
  EXPECT_EQ(w.blocks[0].extent, Extent(Seconds{30}));
  EXPECT_EQ(w.blocks[1].extent, Extent(Seconds{60}));
  EXPECT_EQ(w.blocks[0].cadence_cue, (CadenceCue{95, 95}));
  // CadenceResting belongs to the Off part and is rounded to a whole number, 85.4 to 85; Cadence
  // goes to the On part alone.
  EXPECT_EQ(w.blocks[1].cadence_cue, (CadenceCue{85, 85}));
}

// Removing the Off blocks leaves the three On blocks of the set in place. There is one warning for
// each dropped block, not one for the set, and all three are identical because they quote the
// offset of the same tag.
TEST(ImportZwo, ZeroLengthSetPartsAreDroppedOneByOne) {
  const std::string text = file("<IntervalsT Repeat=\"3\" OnDuration=\"30\" OffDuration=\"0\" OnPower=\"1\" OffPower=\"0.5\"/>");
  const ZwoImport r = read_ok(text);
  ASSERT_EQ(r.workout.blocks.size(), 3u);
  for (const WorkoutBlock& b : r.workout.blocks) EXPECT_EQ(b.set_position->part, SetPart::On);
  ASSERT_EQ(r.warnings.size(), 3u);
  for (const ZwoWarning& w : r.warnings) {
    EXPECT_EQ(w.message(),
              "<IntervalsT> at byte " + std::to_string(after(text, "<IntervalsT")) + ": zero-duration block dropped");
  }
}

// The count is rounded before it is tested, so 0.4 becomes 0 and is refused like a written 0. A
// bad count shares the wording used for a bad duration, so the message names the duration even
// though both durations here are valid.
TEST(ImportZwo, RepeatCounts) {
  for (std::string_view repeat : {"0", "0.4", "abc", "inf", ""}) {
    const std::string text =
        file("<IntervalsT Repeat=\"" + std::string(repeat) + "\" OnDuration=\"30\" OffDuration=\"30\" OnPower=\"1\" OffPower=\"0.5\"/>");
    EXPECT_EQ(read_error(text),
              "<IntervalsT> at byte " + std::to_string(after(text, "<IntervalsT")) + ": missing or non-numeric duration")
        << repeat;
  }
  // Counts above 65535 are cut to that value instead of refused: 70000 repeats give 65535 pairs,
  // 131070 blocks, and the set positions report the reduced total.
  const Workout w = read_ok(file("<IntervalsT Repeat=\"70000\" OnDuration=\"1\" OffDuration=\"1\" OnPower=\"1\" "
                                 "OffPower=\"0.5\"/>"))
                        .workout;
  ASSERT_EQ(w.blocks.size(), 2u * 65535u);
  EXPECT_EQ(w.blocks.back().set_position, (SetPosition{65535, 65535, SetPart::Off}));
}

// The bound counts a set at two blocks per repeat before zero-length parts are dropped. Each set
// here counts as 131070, so two make 262140, just under 262144, and the third goes over. Counted
// by the On blocks that survive, three sets would be 196605 and would pass.
TEST(ImportZwo, RefusesWorkoutsThatExpandBeyondTheBound) {
  // Two largest sets fit under the bound only once.
  const std::string set =
      "<IntervalsT Repeat=\"65535\" OnDuration=\"1\" OffDuration=\"0\" OnPower=\"1\" OffPower=\"0.5\"/>";
  std::string blocks;
  for (int i = 0; i < 3; ++i) blocks += set;
  const std::string text = file(blocks);
  // Finds the third set by stepping one character past each earlier match. The error has to name
  // the set that crosses the bound, not the first one.
  const std::size_t third = text.find("<IntervalsT", text.find("<IntervalsT", text.find("<IntervalsT") + 1) + 1);
  EXPECT_EQ(read_error(text), "<IntervalsT> at byte " + std::to_string(after(text, "<IntervalsT", third)) +
                                  ": the workout would expand to more than 262144 blocks, too many to ride");
}

// The padding is blank space after a complete workout, so nothing but the size can cause the
// refusal. The message gives the actual length, which is the limit of 1048576 plus the length of
// the workout itself.
TEST(ImportZwo, RefusesFilesOfAbsurdSize) {
  std::string text = file("<SteadyState Duration=\"60\" Power=\"0.5\"/>");
  text += std::string(max_zwo_bytes, ' ');
  EXPECT_EQ(read_error(text), "the workout file is " + std::to_string(text.size()) +
                                  " bytes, more than the 1048576 bytes a workout file may have");
}

// An event's offset counts from the start of the whole set and must land in one unrolled block.
// With 30 s on and 30 s off the period is 60 s: 95 is one full period plus 35, which is 5 s into
// the Off part, hence block 3 at offset 5.
TEST(ImportZwo, TextEventsInIntervalSets) {
  struct Case {
    std::uint32_t repeats;
    std::uint32_t offset;
    std::size_t block;
    std::uint32_t cue_offset;
  };
  // Offset 1000 lies beyond the 180 s of the set. The repetition is held at the last one, but the
  // place within the period is kept: 1000 modulo 60 is 40, which is 10 s into Off. Offset 30 shows
  // that the boundary second belongs to the later block.
  const Case cases[] = {
      {3, 95, 3, 5},     // repetition 2, Off part
      {3, 1000, 5, 10},  // past the end: the last block
      {3, 0, 0, 0},
      {3, 30, 1, 0},
      {3, 61, 2, 1},
  };
  for (const Case& c : cases) {
    const std::string text =
        file("<IntervalsT Repeat=\"" + std::to_string(c.repeats) +
             "\" OnDuration=\"30\" OffDuration=\"30\" OnPower=\"1\" OffPower=\"0.5\"><textevent timeoffset=\"" +
             std::to_string(c.offset) + "\" message=\"hi\"/></IntervalsT>");
    const Workout w = read_ok(text).workout;
    // Looks at every block, so an event copied into each repetition would fail too, not just one
    // put in the wrong place.
    for (std::size_t k = 0; k < w.blocks.size(); ++k) {
      if (k == c.block) {
        ASSERT_EQ(w.blocks[k].cues.size(), 1u) << c.offset;
        EXPECT_EQ(w.blocks[k].cues[0].offset, c.cue_offset) << c.offset;
      } else {
        EXPECT_TRUE(w.blocks[k].cues.empty()) << c.offset << " block " << k;
      }
    }
  }
  // No period: the first block at offset 0.
  const Workout w = read_ok(file("<IntervalsT Repeat=\"2\" OnDuration=\"0\" OffDuration=\"0\" OnPower=\"1\" "
                                 "OffPower=\"0.5\"><textevent timeoffset=\"9\" message=\"x\"/></IntervalsT>"
                                 "<SteadyState Duration=\"5\" Power=\"0.5\"/>"))
                        .workout;
  ASSERT_EQ(w.blocks.size(), 1u);  // the set's blocks are all dropped, with the cue
}

// An event without a numeric offset is left out and the import still succeeds. A missing message
// is no obstacle: the second event stays with an empty text, and its offset 2.5 is rounded up to
// 3.
TEST(ImportZwo, TextEventsNeedAnOffset) {
  const Workout w = read_ok(file("<SteadyState Duration=\"60\" Power=\"0.5\">"
                                 "<textevent message=\"no offset\"/><TextEvent TimeOffset=\"2.5\"/>"
                                 "<textevent timeoffset=\"x\" message=\"bad\"/></SteadyState>"))
                        .workout;
  ASSERT_EQ(w.blocks[0].cues.size(), 1u);
  EXPECT_EQ(w.blocks[0].cues[0], (Cue{"", 3}));
}

// A sport or duration type that changes the meaning of the block numbers refuses the whole file.
// Absent or empty values pass, and matching ignores case and outer spaces.
TEST(ImportZwo, SportAndDurationTypes) {
  const std::string run = file("<SteadyState Duration=\"60\" Power=\"0.5\"/>", "<sportType>run</sportType>");
  EXPECT_EQ(read_error(run), "<sporttype> at byte " + std::to_string(after(run, "<sportType")) +
                                 ": sportType \"run\" is not \"bike\" or \"ride\" \xE2\x80\x94 a run workout's "
                                 "numbers are paces");
  const std::string quoted = file("<SteadyState Duration=\"60\" Power=\"0.5\"/>", "<sportType>a\"b\\c</sportType>");
  // The value goes into a quoted part of the message, so a quote and a backslash inside it are
  // each escaped with a backslash: a"b\c appears as a\"b\\c.
  EXPECT_NE(read_error(quoted).find("sportType \"a\\\"b\\\\c\" is not"), std::string::npos);
  for (std::string_view ok : {"<sportType> Bike </sportType>", "<sportType></sportType>", "<sportType/>",
                              "<sportType>RIDE</sportType>", "<durationType>Time</durationType>"}) {
    read_ok(file("<SteadyState Duration=\"60\" Power=\"0.5\"/>", ok));
  }
  const std::string distance =
      file("<SteadyState Duration=\"60\" Power=\"0.5\"/>", "<durationType>distance</durationType>");
  EXPECT_EQ(read_error(distance), "<durationtype> at byte " + std::to_string(after(distance, "<durationType")) +
                                      ": durationType \"distance\" is not \"time\" \xE2\x80\x94 a distance workout's "
                                      "Duration is in metres");
}

// An override that is zero, negative or not a number counts as no override, and the file still
// loads. Other values are rounded (249.5 to 250) and cut to 65535. The element wins over the
// attribute of the root, so 300 replaces 200.
TEST(ImportZwo, FtpOverride) {
  const std::string block = "<SteadyState Duration=\"60\" Power=\"0.5\"/>";
  struct Case {
    std::string text;
    std::optional<std::uint16_t> expected;
  };
  const Case cases[] = {
      {file(block, "<ftpOverride>250</ftpOverride>"), 250},
      {file(block, "<ftpOverride> 249.5 </ftpOverride>"), 250},
      {file(block, "<ftpOverride>0</ftpOverride>"), std::nullopt},
      {file(block, "<ftpOverride>-5</ftpOverride>"), std::nullopt},
      {file(block, "<ftpOverride>lots</ftpOverride>"), std::nullopt},
      {file(block, "<ftpOverride>99999</ftpOverride>"), 65535},
      {"<workout_file ftpOverride=\"200\"><workout>" + block + "</workout></workout_file>", 200},
      {"<workout_file ftpOverride=\"200\"><ftpOverride>300</ftpOverride><workout>" + block + "</workout></workout_file>",
       300},
  };
  for (const Case& c : cases) EXPECT_EQ(read_ok(c.text).workout.ftp_override_w, c.expected) << c.text;
}

// The root's attribute serves as a fallback: an element with a known category replaces it. An
// unknown word such as "hills" leaves the category unset and does not fail the import.
TEST(ImportZwo, CategoryFromElementOrRoot) {
  const std::string block = "<SteadyState Duration=\"60\" Power=\"0.5\"/>";
  EXPECT_EQ(read_ok("<workout_file category=\"Tempo\"><workout>" + block + "</workout></workout_file>").workout.category,
            WorkoutCategory::Tempo);
  EXPECT_EQ(read_ok("<workout_file category=\"Tempo\"><category>Sprint</category><workout>" + block +
                    "</workout></workout_file>")
                .workout.category,
            WorkoutCategory::Sprint);
  EXPECT_EQ(read_ok(file(block, "<category>hills</category>")).workout.category, std::nullopt);
}

// What is unknown matters by where it stands. In the header, or inside a block, it is skipped with
// a warning; a direct child of <workout> might be a block, and leaving it out would shorten the
// ride unnoticed, so it is refused. A stray <textevent> there is the exception and is skipped.
// Warnings come in document order.
TEST(ImportZwo, UnknownElements) {
  const std::string text = file("<textevent timeoffset=\"1\" message=\"x\"/><SteadyState Duration=\"60\" Power=\"0.5\">"
                                "<restday/></SteadyState>",
                                "<foo>bar</foo>");
  const ZwoImport r = read_ok(text);
  ASSERT_EQ(r.warnings.size(), 3u);
  EXPECT_EQ(r.warnings[0].message(), "<foo> at byte " + std::to_string(after(text, "<foo")) + ": unknown element, skipped");
  EXPECT_EQ(r.warnings[1].message(),
            "<textevent> at byte " + std::to_string(after(text, "<textevent")) + ": unknown element, skipped");
  EXPECT_EQ(r.warnings[2].message(),
            "<restday> at byte " + std::to_string(after(text, "<restday")) + ": unknown element, skipped");

  const std::string bad = file("<Foo Duration=\"60\"/>");
  EXPECT_EQ(read_error(bad), "<foo> at byte " + std::to_string(after(bad, "<Foo")) +
                                 ": unrecognised inside <workout>, so its extent cannot be known");
}

// Each input breaks the XML in a different way, from unclosed tags to a surrogate code point, and
// all must end in the malformed-XML error rather than in a complaint about blocks or values.
TEST(ImportZwo, MalformedXml) {
  const std::string cases[] = {
      "<workout_file><workout><SteadyState Duration=\"60\" Power=\"0.5\"/></workout>",  // not closed
      "<workout_file><workout></workout_file>",                                         // mismatched
      "<workout_file><name>a &bogus b</name></workout_file>",                          // reference not closed
      "<workout_file><name>a &#xD800; b</name></workout_file>",                        // no such character
      "<workout_file><name>\xFF</name></workout_file>",                                // not UTF-8
      "<workout_file><workout><SteadyState Duration=60 Power=\"0.5\"/></workout></workout_file>",
      "<workout_file><workout><SteadyState Duration=\"&x;\" Power=\"0.5\"/></workout></workout_file>",
      "<workout_file><workout><SteadyState Duration=\"60",
      "</workout_file>",
      "<workout_file><workout><SteadyState Duration=\"60\" Power=\"0.5\"><textevent timeoffset=\"1\" "
      "message=\"&nope;\"/></SteadyState></workout></workout_file>",
  };
  for (const std::string& text : cases) {
    EXPECT_TRUE(read_error(text).starts_with("malformed XML at byte ")) << text;
  }
  // This offset points at the start of the offending end tag: <workout_file> takes 14 bytes and
  // <workout> 9, which makes 23. Element messages elsewhere quote the byte after a start tag
  // instead.
  EXPECT_EQ(read_error("<workout_file><workout></workout_file>"),
            "malformed XML at byte 23: end tag </workout_file> does not match start tag <workout>");
}

TEST(ImportZwo, DeclaredEntitiesAreNeverExpanded) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE workout_file [\n<!ENTITY big \"0.5\">\n"
      "<!ENTITY ext SYSTEM \"file:///etc/passwd\">\n]>\n"
      "<workout_file><name>a&big;&ext;b</name><workout>"
      "<SteadyState Duration=\"60\" Power=\"0.5\"/></workout></workout_file>";
  const ZwoImport r = read_ok(text);
  // Both declared entities vanish from the text, the internal one as well as the one that names a
  // file, leaving the letters around them. The import goes on without an error.
  EXPECT_EQ(r.workout.name, "ab");
  // In an attribute an unknown entity cannot be resolved: refused.
  EXPECT_TRUE(read_error("<!DOCTYPE w [<!ENTITY p \"0.5\">]><workout_file><workout><SteadyState Duration=\"60\" "
                         "Power=\"&p;\"/></workout></workout_file>")
                  .starts_with("malformed XML at byte "));
}

// Text on both sides of the skipped sections is joined, so a name may arrive in several pieces and
// must be appended to, not overwritten.
TEST(ImportZwo, CDataAndCommentsAreIgnored) {
  const Workout w = read_ok(file("<SteadyState Duration=\"60\" Power=\"0.5\"/>",
                                 "<name>a<![CDATA[ignored]]><!-- nor this -->b</name>"))
                        .workout;
  EXPECT_EQ(w.name, "ab");
}

// The digits are the shortest that read back as the same double, so 59.6 does not grow a tail of
// digits. Whole numbers lose the decimal point, and very large or small ones are padded with zeros
// where an exponent would otherwise stand.
TEST(PlainDecimal, ShortestWithoutExponent) {
  EXPECT_EQ(plain_decimal(3.0), "3");
  EXPECT_EQ(plain_decimal(59.6), "59.6");
  EXPECT_EQ(plain_decimal(1e20), "100000000000000000000");
  EXPECT_EQ(plain_decimal(1.5e-7), "0.00000015");
  EXPECT_EQ(plain_decimal(0.0), "0");
  EXPECT_EQ(plain_decimal(4294967294.6), "4294967294.6");
}

}  // namespace
}  // namespace quillmost::workout
