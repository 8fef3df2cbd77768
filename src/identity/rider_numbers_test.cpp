/*
 * Checks the source names, the JSON form of the records, the merging and forgetting of kept
 * numbers, and the reconcile rule. Reading and reconciling are driven by tables of cases, where
 * the failure message shows the input or the case name. Error texts are compared in full, position
 * included, so a change in the wording of the JSON reader shows up here.
 */
#include "identity/rider_numbers.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmost::identity {
namespace {

TEST(NumberSource, ExactLowerCaseNamesOnly) {
  EXPECT_EQ(parse_number_source("onboarding"), NumberSource::Onboarding);
  // A capital letter is enough to miss, since names are compared exactly.
  EXPECT_EQ(parse_number_source("Rider"), std::nullopt);
  EXPECT_EQ(parse_number_source("manual"), std::nullopt);
  EXPECT_EQ(number_source_name(NumberSource::Estimate), "estimate");
}

TEST(RiderNumbersRecord, ReadsByTheDirectorysRules) {
  struct Case {
    std::string_view text;
    std::optional<RiderNumbers> numbers;
    std::string_view error;
  };
  // The column in an error is that of the value's last character: in the threshold case, 70000
  // fills columns 10 to 14, so the error names 14. The first two cases also show that a negative
  // set-time is accepted, an unknown member is skipped and null reads as absent.
  const Case cases[] = {
      {R"({"ftp_w":250,"ftp_set_at":10,"ftp_source":"test","rider_kg":72,"rider_kg_set_at":-3,"other":1})",
       RiderNumbers{250, 10, NumberSource::Test, 72.0, -3}, ""},
      {R"({"ftp_w":null,"rider_kg":71.5})", RiderNumbers{.rider_kg = 71.5}, ""},
      {"{}", RiderNumbers{}, ""},
      {R"({"ftp_w":70000})", std::nullopt, "invalid value: integer `70000`, expected u16 at line 1 column 14"},
      {R"({"ftp_source":"manual"})", std::nullopt,
       "unknown variant `manual`, expected one of `machine`, `rider`, `onboarding`, `test`, `estimate` at line 1 "
       "column 22"},
      {R"({"ftp_set_at":1.5})", std::nullopt, "invalid type: floating point `1.5`, expected i64 at line 1 column 17"},
      {R"({"rider_kg":1e400})", std::nullopt, "number out of range at line 1 column 17"},
  };
  for (const Case& c : cases) {
    auto read = json::read_text<RiderNumbers>(c.text);
    if (c.numbers) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      EXPECT_EQ(*read, *c.numbers) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
  // A value parsed elsewhere that overflowed to infinity is refused as well.
  nlohmann::json parsed = {{"rider_kg", std::numeric_limits<double>::infinity()}};
  EXPECT_FALSE(json::read_value<RiderNumbers>(parsed));
  EXPECT_FALSE(json::read_value<MachineNumbers>(parsed));
}

TEST(RiderNumbersRecord, WritesOnlyWhatIsThereInOrder) {
  EXPECT_EQ(to_json(RiderNumbers{}).dump(), "{}");
  EXPECT_EQ(to_json(RiderNumbers{250, 10, NumberSource::Rider, 72.5, 11}).dump(),
            R"({"ftp_w":250,"ftp_set_at":10,"ftp_source":"rider","rider_kg":72.5,"rider_kg_set_at":11})");
  // A threshold of 0 is written, since a field is left out for having no value and not for being
  // zero.
  EXPECT_EQ(to_json(NumberChange{.ftp_w = 0, .source = NumberSource::Onboarding, .set_at = 5}).dump(),
            R"({"ftp_w":0,"source":"onboarding","set_at":5})");
  // Writing applies no range check to a weight, and a whole double keeps its ".0".
  EXPECT_EQ(to_json(NumberChange{.rider_kg = -3.0, .source = NumberSource::Rider, .set_at = 5}).dump(),
            R"({"rider_kg":-3.0,"source":"rider","set_at":5})");
}

TEST(KeptNumbers, ALaterSetTimeWinsAndATieTakesTheNewValue) {
  Pending kept;
  // One change may carry both numbers; they share its source and set-time.
  merge_change(kept, NumberChange{.ftp_w = 200, .rider_kg = 70.0, .source = NumberSource::Rider, .set_at = 100});
  // Set at the same time as the kept threshold, so it replaces value and source. It carries no
  // weight, and the kept 70.0 stays.
  merge_change(kept, NumberChange{.ftp_w = 210, .source = NumberSource::Test, .set_at = 100});
  EXPECT_EQ(kept.ftp, (Unsent<std::uint16_t>{210, NumberSource::Test, 100}));
  // 99 is earlier than 100, so neither number is taken.
  merge_change(kept, NumberChange{.ftp_w = 220, .rider_kg = 60.0, .source = NumberSource::Rider, .set_at = 99});
  EXPECT_EQ(kept.ftp->value, 210);
  EXPECT_EQ(kept.rider_kg->value, 70.0);

  // Stands for the numbers being sent, while the next line plays a weight change that arrives
  // before the sending is done.
  const Pending copy = kept;
  merge_change(kept, NumberChange{.rider_kg = 71.0, .source = NumberSource::Rider, .set_at = 101});
  // True because the threshold went, even though the weight stays.
  EXPECT_TRUE(forget_matching(kept, copy));
  EXPECT_FALSE(kept.ftp);  // sent as it was: forgotten
  ASSERT_TRUE(kept.rider_kg);  // changed meanwhile: stays
  EXPECT_EQ(kept.rider_kg->value, 71.0);

  Pending nan;
  nan.rider_kg = Unsent<double>{std::nan(""), NumberSource::Rider, 1};
  // A NaN is not equal even to itself, so it stays kept against its own copy.
  EXPECT_FALSE(forget_matching(nan, Pending(nan)));
  EXPECT_TRUE(nan.rider_kg);
}

TEST(DecideNumbers, FollowsTheReconcileRule) {
  // Both kept numbers are set at 500, so the directory times 499, 500 and 600 in the cases fall
  // before, on and after it.
  const Unsent<std::uint16_t> kept_ftp{230, NumberSource::Rider, 500};
  const Unsent<double> kept_kg{70.5, NumberSource::Onboarding, 500};
  struct Case {
    const char* name;
    RiderNumbers directory;
    MachineNumbers machine;
    Pending kept;
    RiderNumbers answer;
    std::vector<NumberChange> changes;
  };
  // In the second case the directory has no weight, so the kept weight is sent as well, and the
  // machine's later time of 900 does not matter because a kept number shuts the machine out.
  const Case cases[] = {
      {"a directory group as new as the kept number wins; the tie goes to the directory",
       RiderNumbers{250, 500, NumberSource::Test, 80.0, 600}, {}, Pending{kept_ftp, kept_kg},
       RiderNumbers{250, 500, NumberSource::Test, 80.0, 600}, {}},
      {"an older directory group loses to the kept number",
       RiderNumbers{250, 499, NumberSource::Test, std::nullopt, std::nullopt}, MachineNumbers{300, 900, 90.0, 900},
       Pending{kept_ftp, kept_kg}, RiderNumbers{}, {change_of(kept_ftp), change_of(kept_kg)}},
      {"a directory value without a set-time does not count; the machine's value goes with source machine",
       RiderNumbers{.ftp_w = 250}, MachineNumbers{.ftp_w = 260}, Pending{}, RiderNumbers{},
       {NumberChange{.ftp_w = 260, .source = NumberSource::Machine, .set_at = 1000}}},
      {"the machine's own set-time is kept; nothing anywhere sends nothing",
       RiderNumbers{}, MachineNumbers{.rider_kg = 75.0, .rider_kg_set_at = 42}, Pending{}, RiderNumbers{},
       {NumberChange{.rider_kg = 75.0, .source = NumberSource::Machine, .set_at = 42}}},
      {"with nothing kept the directory's counting group is answered, whatever the machine has",
       RiderNumbers{250, 1, std::nullopt, 80.0, 1}, MachineNumbers{300, 999, 90.0, 999}, Pending{},
       RiderNumbers{250, 1, std::nullopt, 80.0, 1}, {}},
      {"neither side has anything", RiderNumbers{}, MachineNumbers{}, Pending{}, RiderNumbers{}, {}},
  };
  for (const Case& c : cases) {
    // The last argument is now; it shows up as the set-time in the third case, where the machine
    // gives none.
    const auto d = decide_numbers(c.directory, c.machine, c.kept, 1000);
    EXPECT_EQ(d.answer, c.answer) << c.name;
    // Vectors compare in order, so this also fixes that the threshold change comes before the
    // weight change.
    EXPECT_EQ(d.changes, c.changes) << c.name;
  }
}

}  // namespace
}  // namespace quillmost::identity
