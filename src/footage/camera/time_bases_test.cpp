/*
 * Checks the conversions on tracks and keep ranges small enough to work out by hand, then the
 * segment spans built from them and their JSON form. Doubles are compared exactly, which holds
 * because each interpolated point is a frame or lies halfway between two.
 */
#include "footage/camera/time_bases.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace quillmost::footage {
namespace {

// Frames at kept times 0, 10, 20 s and distances 0, 100, 300 m.
CameraTrack track_of(std::vector<std::pair<double, double>> points) {
  // Points are stored in the order given, so callers list them by rising time and distance.
  CameraTrack t;
  for (auto [time, distance] : points) {
    TrackedFrame f;
    f.t_s = time;
    f.distance_m = distance;
    t.frames.push_back(f);
  }
  return t;
}

TEST(TimeBases, KeptTimeLaysTheKeepRangesEndToEnd) {
  const std::vector<TimeRange> keep = {{0, 100}, {200, 300}};
  EXPECT_EQ(kept_time_at(keep, 50), 50.0);
  EXPECT_EQ(kept_time_at(keep, 100), 100.0);
  EXPECT_EQ(kept_time_at(keep, 250), 150.0);
  EXPECT_EQ(kept_time_at(keep, 150), std::nullopt);
  // The first range uses up 100 of the 150 s; the other 50 count from 200.
  EXPECT_EQ(video_time_at(keep, 150), 250.0);
  EXPECT_EQ(video_time_at(keep, 100), 100.0);  // a range's end stays in that range
  EXPECT_EQ(video_time_at(keep, 500), 300.0);  // beyond all kept footage: the last end
  EXPECT_EQ(video_time_at({}, 42), 42.0);
}

TEST(TimeBases, DistancesInterpolateBetweenFramesAndHoldOutside) {
  const CameraTrack t = track_of({{0, 0}, {10, 100}, {20, 300}});
  EXPECT_EQ(distance_at_kept_time(t, 5), 50.0);
  EXPECT_EQ(distance_at_kept_time(t, 15), 200.0);
  EXPECT_EQ(distance_at_kept_time(t, 10), 100.0);
  EXPECT_EQ(distance_at_kept_time(t, -3), 0.0);
  EXPECT_EQ(distance_at_kept_time(t, 99), 300.0);
  EXPECT_EQ(kept_time_at_distance(t, 200), 15.0);
  EXPECT_EQ(kept_time_at_distance(t, 1e9), 20.0);
  EXPECT_EQ(kept_time_at_distance(t, std::numeric_limits<double>::quiet_NaN()), 0.0);
  const std::vector<TimeRange> keep = {{0, 10}, {20, 30}};
  // Video time 25 is 5 s into the second range, so kept time 15, halfway between 100 m and 300 m.
  EXPECT_EQ(distance_at_footage_time(keep, t, 25), 200.0);
  EXPECT_EQ(distance_at_footage_time(keep, t, 15), std::nullopt);
  EXPECT_EQ(time_at_distance(keep, t, 200), 25.0);
}

TEST(TimeBases, SegmentSpansLeaveOutBoundariesInCutFootage) {
  Recipe r;
  r.keep = {{0, 10}, {20, 30}};
  r.segments = {{5, "a"}, {15, "cut"}, {25, "b"}};
  const CameraTrack t = track_of({{0, 0}, {10, 100}, {20, 300}});
  const auto spans = segment_spans(r, t, 300);
  ASSERT_EQ(spans.size(), 2u);
  // The boundary at 15 s is cut, so "a" runs on to where "b" starts.
  EXPECT_EQ(spans[0], (SegmentSpan{0, "a", 5, 50, 200}));
  // The index stays 2, the position in the recipe, not among the spans.
  EXPECT_EQ(spans[1], (SegmentSpan{2, "b", 25, 200, 300}));
  EXPECT_EQ(to_json(spans[1]).dump(), R"({"index":2,"name":"b","at_s":25.0,"from_m":200.0,"to_m":300.0})");
  r.segments.clear();
  EXPECT_TRUE(segment_spans(r, t, 300).empty());
}

}  // namespace
}  // namespace quillmost::footage
