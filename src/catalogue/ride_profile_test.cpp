/*
 * Feeds small hand-written JSON documents to the ride-profile reader and checks the values or the
 * refusal that comes back. Two helpers write the road-shape part, so a test can vary length,
 * sample count and step while the rest stays valid. The cases cover a full document, members left
 * out, the rule tying samples to road length, and the wording of refusals. A last test checks the
 * path of the profile beside a world file.
 */
#include "catalogue/ride_profile.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace quillmost::catalogue {
namespace {

// A valid point without lanes. It is passed to fmt as an argument, not as part of the format, so
// its braces stay single.
constexpr const char* one_point = R"({"distance_m":0,"elevation_m":12.5,"lat":47.1,"lon":8.2,"width_m":6})";

// Doubled braces come out as single ones. The numbers are taken as text and land in the document
// exactly as the test spells them. The window stays at the accepted 20 m, so only step, length or
// samples can be at fault.
std::string shape_text(std::string_view total_m, std::string_view samples, std::string_view step_m = "1") {
  return fmt::format(
      R"({{"curvature":{{"loops":false,"total_m":{},"step_m":{},"window_m":20,"rad_per_m_x1e5":[{}]}},)"
      R"("shaped":{{"pad_m":15,"spans":[{{"from_m":1,"to_m":2}}]}}}})",
      total_m, step_m, samples);
}

// Comma-separated zeros: 3 gives 0,0,0, and 0 gives an empty string and so an empty array.
std::string samples(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += i == 0 ? "0" : ",0";
  return out;
}

TEST(RideProfile, ReadsAFullDocument) {
  // "name" is not a member of the profile and must be skipped. The shape is 2 m long and so
  // carries three samples, at 0, 1 and 2 m.
  const std::string text = fmt::format(
      R"({{"name":"ignored","points":[{},{{"distance_m":10,"elevation_m":13,"lat":47.2,"lon":8.3,"width_m":7,"lanes":2}}],)"
      R"("loops":true,"gaps":[{{"from_m":3,"to_m":4}}],"shape":{},)"
      R"("widths":[{{"from_m":0,"to_m":10,"width_m":6,"width_end_m":8,"lanes":1}}],)"
      R"("segments":[{{"name":"Col","kind":"climb","source":"detected","from_m":0,"to_m":150}}]}})",
      one_point, shape_text("2", "12345,-7,0"));
  auto profile = ride_profile_from_json(text);
  ASSERT_TRUE(profile) << profile.error().message();
  ASSERT_EQ(profile->points.size(), 2u);
  EXPECT_EQ(profile->points[0], (RideProfilePoint{0, 12.5, 47.1, 8.2, 6, std::nullopt}));
  EXPECT_EQ(profile->points[1].lanes, std::optional<std::uint8_t>(2));
  EXPECT_TRUE(profile->loops);
  EXPECT_EQ(profile->gaps, (std::vector<RideGap>{{3, 4}}));
  // The values follow the struct's order, with lanes 1 before the end width 8, not the order of
  // the keys in the text.
  EXPECT_EQ(profile->widths, (std::vector<RideWidth>{{0, 10, 6, 1, 8.0}}));
  EXPECT_EQ(profile->segments,
            (std::vector<RideSegment>{{"Col", SegmentKind::Climb, SegmentSource::Detected, 0, 150}}));
  ASSERT_TRUE(profile->shape);
  // An exact comparison of doubles, which holds because the reader divides the stored integers by
  // 100000.
  EXPECT_EQ(profile->shape->curvature, (std::vector<double>{0.12345, -0.00007, 0.0}));
  EXPECT_EQ(profile->shape->spans, (std::vector<std::pair<double, double>>{{1, 2}}));
  EXPECT_EQ(profile->shape->pad_m, 15);
  EXPECT_EQ(profile->shape->total_m, 2);
  // The road shape has its own loops flag, false here while the profile's is true, so mixing up
  // the two would show.
  EXPECT_FALSE(profile->shape->loops);
}

TEST(RideProfile, OptionalMembersMayBeAbsentOrNull) {
  // The same profile in three forms: optional members left out, given as null, and the whole
  // record as an array. The array's values stand for points, loops, gaps, shape, widths and
  // segments, in that order.
  for (const std::string& text : {fmt::format(R"({{"points":[{}],"loops":false}})", one_point),
                                 fmt::format(R"({{"points":[{}],"loops":false,"gaps":null,"shape":null,)"
                                             R"("widths":null,"segments":null}})",
                                             one_point),
                                 fmt::format(R"([[{}],false,null,null,null,null])", one_point)}) {
    auto profile = ride_profile_from_json(text);
    ASSERT_TRUE(profile) << text << ": " << profile.error().message();
    EXPECT_TRUE(profile->gaps.empty());
    EXPECT_FALSE(profile->shape);
    EXPECT_TRUE(profile->widths.empty());
    EXPECT_TRUE(profile->segments.empty());
    EXPECT_EQ(profile->points[0].lanes, std::nullopt);
  }
}

TEST(RideProfile, SampleCountFollowsTheRoadLength) {
  struct Case {
    std::string_view total_m;
    std::size_t samples;
    bool reads;
  };
  // Part of a metre counts as a whole one before the end sample is added: 1200.2 rounds up to 1201
  // and needs 1202. Lengths of 0 and -5 need no samples, so a single one is already too many for
  // -5.
  for (const Case c : {Case{"1200", 1201, true}, Case{"1200", 1200, false}, Case{"1200.2", 1202, true},
                       Case{"1200.2", 1201, false}, Case{"0", 0, true}, Case{"-5", 0, true},
                       Case{"-5", 1, false}}) {
    // An empty list of points is accepted, so the shape alone decides whether the document reads.
    const std::string text = fmt::format(R"({{"points":[],"loops":false,"shape":{}}})",
                                         shape_text(c.total_m, samples(c.samples)));
    auto profile = ride_profile_from_json(text);
    EXPECT_EQ(profile.has_value(), c.reads) << c.total_m << " m with " << c.samples << " samples";
    if (profile) {
      EXPECT_EQ(profile->shape->curvature.size(), c.samples);
    }
  }
}

TEST(RideProfile, RefusalsNameTheFault) {
  // Ends in " at line " because the reader puts the position straight after the hint.
  const std::string regenerate =
      ". Regenerate it: `make worlds W=<id>` bakes the world and writes it, and `quillmost-edit segments "
      "<world.qmw>` writes it from a world already baked at line ";
  struct Case {
    std::string name;
    std::string text;
    std::string starts;
  };
  // Rows with a shape break one rule at a time: the "step 2" row has the right two samples for 1
  // m, so only its step is wrong. In the last row 1234.5 rounds up to 1235, plus one makes 1236.
  // 256 is one more than the 8-bit lane count can hold.
  const Case cases[] = {
      {"no loops", fmt::format(R"({{"points":[{}]}})", one_point), "missing field `loops` at line 1"},
      {"point without width", R"({"points":[{"distance_m":0,"elevation_m":0,"lat":0,"lon":0}],"loops":false})",
       "missing field `width_m` at line 1"},
      {"empty shape", R"({"points":[],"loops":false,"shape":{}})", "missing field `curvature` at line 1"},
      {"capital kind",
       R"({"points":[],"loops":false,"segments":[{"name":"a","kind":"Climb","source":"authored","from_m":0,"to_m":100}]})",
       "unknown variant `Climb`, expected `climb` or `sprint` at line 1"},
      {"other source",
       R"({"points":[],"loops":false,"segments":[{"name":"a","kind":"sprint","source":"guessed","from_m":0,"to_m":100}]})",
       "unknown variant `guessed`, expected `authored` or `detected` at line 1"},
      {"loops twice", R"({"points":[],"loops":false,"loops":true})", "duplicate field `loops` at line 1"},
      {"trailing", R"({"points":[],"loops":false} x)", "trailing characters at line 1"},
      {"lanes too many", fmt::format(R"({{"points":[{}],"loops":false,"widths":[{{"from_m":0,"to_m":1,"width_m":1,"lanes":256}}]}})", one_point),
       "invalid value: integer `256`, expected u8 at line 1"},
      {"step 2", fmt::format(R"({{"points":[],"loops":false,"shape":{}}})", shape_text("1", "0,0", "2")),
       "its road shape is sampled every 2 m over a 20 m window, and this build reads every 1 m over 20 m" +
           regenerate},
      {"too few samples", fmt::format(R"({{"points":[],"loops":false,"shape":{}}})", shape_text("1234.5", "0")),
       "its road shape has 1 curvature samples for a 1234.5 m road, which needs 1236" + regenerate},
  };
  for (const Case& c : cases) {
    auto profile = ride_profile_from_json(c.text);
    ASSERT_FALSE(profile) << c.name;
    // Only the start is compared, which leaves the column out, so a row's text can change without
    // counting characters again.
    EXPECT_TRUE(profile.error().message().starts_with(c.starts)) << c.name << ": " << profile.error().message();
  }
}

TEST(RideProfile, SegmentsPathSitsBesideTheWorldFile) {
  EXPECT_EQ(segments_json_path("worlds/lake.qmw"), std::filesystem::path("worlds/lake.segments.json"));
  // Without an extension the suffix is added to the whole name, so both spellings of the world
  // lead to the same profile.
  EXPECT_EQ(segments_json_path("worlds/lake"), std::filesystem::path("worlds/lake.segments.json"));
}

}  // namespace
}  // namespace quillmost::catalogue
