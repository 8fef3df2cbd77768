/*
 * Checks how the records of the solved unknowns are read on their own, without a track report
 * around them. Small JSON texts are built or edited as strings, parsed, and passed to
 * json::read_value for the record under test. Tables settle whether a text reads at all, and
 * separate checks compare the values held afterwards.
 */
#include "footage/report/track_report_unknowns.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace quillmost::footage {
namespace {

// The text must be well-formed JSON: nlohmann's parse throws on a syntax error, which would end
// the test before the record's own rules are tried.
template <class T>
std::expected<T, json::Error> read(std::string_view text) {
  return json::read_value<T>(nlohmann::json::parse(text));
}

constexpr std::string_view lens_json =
    R"({"width_px": 640, "height_px": 480, "fx": 800, "fy": 800, "cx": 320, "cy": 240, "k1": 0, "k2": 0})";

// Leaves the outer object open until the end, so that one more member can be added after
// `sections`. An empty argument adds no comma and gives the smallest text that reads.
std::string unknowns_with(std::string_view member) {
  std::string text = R"({"lens": {"lens": )" + std::string(lens_json) +
                     R"(}, "mount": {"height_m": 1.2, "source": "guessed"}, "sections": [])";
  if (!member.empty()) text += ", " + std::string(member);
  return text + "}";
}

TEST(SolvedUnknowns, OptionalMembersAreNoneWhenAbsentOrNull) {
  struct Case {
    std::string_view member;
    bool reads;
  };
  // A bias entry of two or four numbers is refused, as is a bare number in place of an entry,
  // because each must fill a std::array of three.
  const Case cases[] = {
      {"", true},
      {R"("time_offset_s": null)", true},
      {R"("time_offset_s": 0.25)", true},
      {R"("time_offset_s": "late")", false},
      {R"("gyro_bias_deg_s": null)", true},
      {R"("gyro_bias_deg_s": [])", true},
      {R"("gyro_bias_deg_s": [[0.1, 0.2, 0.3]])", true},
      {R"("gyro_bias_deg_s": [[0.1, 0.2]])", false},
      {R"("gyro_bias_deg_s": [[0.1, 0.2, 0.3, 0.4]])", false},
      {R"("gyro_bias_deg_s": [0.1])", false},
      {R"("gyro_bias_deg_s": [[0.1, "x", 0.3]])", false},
      {R"("anything": {"at": ["all"]})", true},
  };
  for (const Case& c : cases) EXPECT_EQ(read<Unknowns>(unknowns_with(c.member)).has_value(), c.reads) << c.member;

  auto none = read<Unknowns>(unknowns_with(R"("time_offset_s": null)"));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->time_offset_s);
  EXPECT_FALSE(none->gyro_bias_deg_s);
  EXPECT_TRUE(none->sections.empty());
  auto empty = read<Unknowns>(unknowns_with(R"("gyro_bias_deg_s": [])"));
  ASSERT_TRUE(empty);
  // Compares against an optional holding an empty vector, so a nullopt would fail here. This keeps
  // "no entries" apart from "not given".
  EXPECT_EQ(empty->gyro_bias_deg_s, (std::vector<std::array<double, 3>>{}));
  auto one = read<Unknowns>(unknowns_with(R"("gyro_bias_deg_s": [[0.1, 0.2, 0.3]])"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->gyro_bias_deg_s->size(), 1u);
}

TEST(SolvedUnknowns, SectionsAreRequiredButMayBeEmpty) {
  std::string text = unknowns_with("");
  for (const char* sections : {R"("sections": null)", ""}) {
    std::string changed = text;
    // 14 is the length of `"sections": []`. Replacing it with nothing leaves `, }` at the end of
    // the text, and the next line cuts that to `}`, since parse would throw on the trailing comma.
    changed.replace(changed.find(R"("sections": [])"), 14, sections);
    if (std::string_view(sections).empty()) changed.replace(changed.find(", }"), 3, "}");
    auto refused = read<Unknowns>(changed);
    ASSERT_FALSE(refused) << changed;
  }
  // Fixes the exact wording, which names both the value found and the record expected.
  EXPECT_EQ(read<Unknowns>(R"({"lens": 1})").error().message(), "invalid type: integer `1`, expected struct SolvedLens");
}

TEST(SolvedUnknowns, LensCountsTakePlainIntegersInRangeOnly) {
  struct Case {
    std::string_view width;
    bool reads;
  };
  // 640.0 and 6.4e2 are whole in value but parse as floats, so they are refused. 4294967295 is the
  // largest std::uint32_t and reads, one more doesn't, and 0 reads because no lower limit is
  // tested.
  const Case cases[] = {{"640", true},      {"640.0", false}, {"6.4e2", false},
                        {"-1", false},      {"4294967296", false}, {"4294967295", true}, {"0", true}};
  for (const Case& c : cases) {
    std::string text(lens_json);
    // Finds the first "640", which is the width, so the other members keep their valid values.
    text.replace(text.find("640"), 3, c.width);
    EXPECT_EQ(read<LensNumbers>(text).has_value(), c.reads) << c.width;
  }
  auto lens = read<LensNumbers>(lens_json);
  ASSERT_TRUE(lens);
  EXPECT_EQ(lens->fx, 800.0);
}

TEST(SolvedUnknowns, ArrayFormsNeedEveryElementButTheMountsLastFive) {
  struct Case {
    std::string_view what;
    // A plain function pointer lets one table mix record types. The lambdas below capture nothing,
    // so they convert to it, and each reduces its record to a bool to share one result type.
    std::expected<bool, json::Error> (*read)(std::string_view);
    std::string_view text;
    bool reads;
  };
  const auto mount = [](std::string_view t) -> std::expected<bool, json::Error> {
    auto m = read<SolvedMount>(t);
    if (!m) return std::unexpected(m.error());
    return true;
  };
  const auto lens = [](std::string_view t) -> std::expected<bool, json::Error> {
    auto m = read<SolvedLens>(t);
    if (!m) return std::unexpected(m.error());
    return true;
  };
  // A mount needs two elements and takes up to seven. A lens needs both of its own: `why` may be
  // null but not left off, because it is optional and not defaulted.
  const Case cases[] = {
      {"mount of two", mount, R"([1.5, "measured"])", true},
      {"mount of one", mount, "[1.5]", false},
      {"mount of seven", mount, R"([1.5, "m", 1.4, 3, 1, 2, 3])", true},
      {"mount of eight", mount, R"([1.5, "m", 1.4, 3, 1, 2, 3, 4])", false},
      {"mount with a null source", mount, R"({"height_m": 1, "source": null})", false},
      {"mount with a negative height", mount, R"({"height_m": -1, "source": "x"})", true},
      {"lens without why", lens, R"([[640, 480, 1, 1, 1, 1, 0, 0]])", false},
      {"lens with a null why", lens, R"([[640, 480, 1, 1, 1, 1, 0, 0], null])", true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.read(c.text).has_value(), c.reads) << c.what;

  auto short_mount = read<SolvedMount>(R"([1.5, "measured"])");
  ASSERT_TRUE(short_mount);
  // The five members left off the array end up as none, not as zero.
  EXPECT_EQ(*short_mount, (SolvedMount{1.5, "measured", {}, {}, {}, {}, {}}));
}

TEST(SolvedUnknowns, SectionsAndTheirReprojection) {
  // The times run backwards, from 9 to 3, and are held that way. The scale comes as an array
  // inside an object, so the two forms can be mixed.
  auto section = read<SolvedSection>(R"({"index": 2, "from_s": 9, "to_s": 3, "scale": [1, 1.1, 0.1],
                                         "reprojection_px": {}})");
  ASSERT_TRUE(section) << section.error().message();
  EXPECT_EQ(*section, (SolvedSection{2, 9, 3, {1, 1.1, 0.1}, {}}));
  EXPECT_FALSE(read<SolvedSection>(R"({"index": 2, "from_s": 9, "to_s": 3, "scale": [1, 1.1, 0.1],
                                       "reprojection_px": null})"));
  // The unnamed `mean` is skipped, whereas leaving out `max` below is a refusal.
  auto stats = read<Stats>(R"({"median": 1, "p95": 2, "max": 3, "mean": 9})");
  ASSERT_TRUE(stats);
  EXPECT_EQ(*stats, (Stats{1, 2, 3}));
  EXPECT_FALSE(read<Stats>(R"({"median": 1, "p95": 2})"));
}

}  // namespace
}  // namespace quillmost::footage
