/*
 * Checks the preview from the inside out: first the cursor's movement, then the payload built from
 * it, then the loop on a virtual clock, and last the real thread and the profile reader. Most of
 * the numbers rest on one 100 m route and a speed of 36 km/h, which makes a tick exactly 1 m. The
 * loop tests move time by hand, so each tick gives one frame to look at, while the thread tests
 * run in real time with a tick of zero.
 */
#include "route_editor/preview.hpp"

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <limits>
#include <thread>
#include <vector>

namespace quillmost::route_editor {
namespace {

using namespace std::chrono_literals;
constexpr double not_a_number = std::numeric_limits<double>::quiet_NaN();
constexpr double positive_infinity = std::numeric_limits<double>::infinity();

// 100 m: 10 % up to 50 m, then flat.
PreviewCursor route(double position_m = 0, double speed_ms = 0) {
  return PreviewCursor{{{0, 0}, {50, 5}, {100, 5}}, position_m, speed_ms, 0};
}

TEST(PreviewMovement, RidesAtTheSetSpeedAndStopsAtTheEnd) {
  struct Case {
    const char* name;
    double from_m;
    double speed_kmh;
    double position_m;
    double speed_ms;
  };
  // 36 km/h is 10 m/s, so a tick of 0.1 s takes the rider from 10 to 11 m. From 99.5 m the same
  // step would reach 100.5 m and is cut to the route's 100 m, where the speed drops to 0.
  const Case cases[] = {
      {"36 km/h rides 1 m a tick", 10, 36, 11, 10},
      {"the end stops the rider", 99.5, 36, 100, 0},
      {"zero stands", 10, 0, 10, 0},
      {"negative stands", 10, -20, 10, 0},
      {"not a number stands", 10, not_a_number, 10, 0},
      {"infinite stands", 10, positive_infinity, 10, 0},
  };
  for (const Case& c : cases) {
    // The rider starts at 3 m/s, a speed no case expects, so a result of 0 shows that the speed
    // was really reset and not just left alone.
    PreviewCursor cursor = route(c.from_m, 3);
    advance_preview(cursor, 0.1, c.speed_kmh);
    EXPECT_DOUBLE_EQ(cursor.position_m, c.position_m) << c.name;
    EXPECT_DOUBLE_EQ(cursor.speed_ms, c.speed_ms) << c.name;
    // Time passes in every case, also while the rider stands still.
    EXPECT_DOUBLE_EQ(cursor.elapsed_s, 0.1) << c.name;
  }
}

TEST(PreviewMovement, SeeksAreClampedOntoTheRoute) {
  struct Case {
    const char* name;
    double to_m;
    double position_m;
    double speed_ms;
  };
  const Case cases[] = {
      {"before the start", -50, 0, 4},
      {"inside", 42, 42, 4},
      {"beyond the end", 150, 100, 0},
      {"not a number is ignored", not_a_number, 30, 4},
      {"infinity is ignored", positive_infinity, 30, 4},
  };
  for (const Case& c : cases) {
    // Starting at 4 m/s shows which jumps touch the speed: only the one that reaches the end sets
    // it to 0.
    PreviewCursor cursor = route(30, 4);
    seek_preview_position(cursor, c.to_m);
    EXPECT_DOUBLE_EQ(cursor.position_m, c.position_m) << c.name;
    EXPECT_DOUBLE_EQ(cursor.speed_ms, c.speed_ms) << c.name;
    // The jump itself adds no time; the loop does that around it.
    EXPECT_DOUBLE_EQ(cursor.elapsed_s, 0) << c.name;
  }
}

TEST(PreviewMovement, AProfileWithoutAValidLengthKeepsTheRiderAtTheStart) {
  // Both profiles count as 0 m long, so riding is capped at 0 and the jump to 20 m is clamped onto
  // a range from 0 to 0.
  for (const double last : {-10.0, not_a_number}) {
    PreviewCursor cursor{{{0, 0}, {last, 1}}, 0, 0, 0};
    advance_preview(cursor, 0.1, 36);
    seek_preview_position(cursor, 20);
    EXPECT_EQ(cursor.position_m, 0);
    EXPECT_EQ(cursor.speed_ms, 0);
  }
}

// Gives the ids in the order of the payload, so comparisons also check that the preview rider
// comes first.
std::vector<int> rider_ids(const nlohmann::json& payload) {
  std::vector<int> ids;
  for (const auto& r : payload["riders"]) ids.push_back(r["id"].get<int>());
  return ids;
}

TEST(PreviewPayload, HoldsTheRideSnapshotKeys) {
  PreviewCursor cursor = route(25, 10);
  cursor.elapsed_s = 2.5;
  const nlohmann::json expected = {
      {"t", 2.5},
      {"self_id", 1},
      {"distance_ridden_m", 25.0},
      {"average_power_w", nullptr},
      {"draft_cut", nullptr},
      {"draft_saved_w", nullptr},
      {"riders",
       {{{"id", 1}, {"distance_m", 25.0}, {"speed_ms", 10.0}, {"gradient", 10.0}, {"power_w", 0},
         {"cadence_rpm", 0}, {"offset", 0.35}}}}};
  EXPECT_EQ(preview_payload(cursor, false), expected);
  // The comparison above treats 25 and 25.0 as equal, so the written text is checked as well:
  // distances and speeds keep their decimal point, and the keys come out in alphabetical order.
  EXPECT_EQ(preview_payload(cursor, false).dump(),
            R"({"average_power_w":null,"distance_ridden_m":25.0,"draft_cut":null,"draft_saved_w":null,)"
            R"("riders":[{"cadence_rpm":0,"distance_m":25.0,"gradient":10.0,"id":1,"offset":0.35,"power_w":0,)"
            R"("speed_ms":10.0}],"self_id":1,"t":2.5})");
}

TEST(PreviewPayload, CheckRidersStandAheadWhileOnTheRoute) {
  struct Case {
    double position_m;
    bool check;
    std::vector<int> ids;
  };
  // From 40 m the riders stand at 60, 80 and 100 m, and the last place is still on the route. From
  // 100 m even the nearest one, at 120 m, is past the end.
  const Case cases[] = {
      {70, true, {1, 2}},        // 30 m before the end
      {30, true, {1, 2, 3, 4}},  // 70 m before the end
      {40, true, {1, 2, 3, 4}},  // the last one exactly at the end counts
      {100, true, {1}},
      {30, false, {1}},
  };
  for (const Case& c : cases) {
    const auto payload = preview_payload(route(c.position_m, 5), c.check);
    EXPECT_EQ(rider_ids(payload), c.ids) << c.position_m;
    // Starts at 1 because index 0 is the preview rider; the index then doubles as the multiple of
    // 20 m.
    for (std::size_t k = 1; k < payload["riders"].size(); ++k) {
      const auto& r = payload["riders"][k];
      EXPECT_DOUBLE_EQ(r["distance_m"].get<double>(), c.position_m + 20.0 * static_cast<double>(k));
      EXPECT_EQ(r["speed_ms"].get<double>(), 0.0);
      // Each carries the slope under its own place: the route climbs 10 % to
      // 50 m and is flat after it.
      const double want = r["distance_m"].get<double>() < 50.0 ? 10.0 : 0.0;
      // From 30 m the first check rider stands exactly at 50 m and already has the flat segment's
      // slope, which is why the comparison above is strict.
      EXPECT_DOUBLE_EQ(r["gradient"].get<double>(), want) << c.position_m << " rider " << k;
    }
  }
}

TEST(PreviewPayload, GradientIsThatOfTheSegmentUnderTheRider) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> points;
    double position_m;
    double gradient;
  };
  // The slope is the climb over the segment's own length: from (10, 0) to (50, 4) it is 4 m in 40
  // m, so 10 %. The fall of 5 m over the last 50 m gives -10 %, and 4 m over 200 m gives 2 %.
  const Case cases[] = {
      {"first segment", {{0, 0}, {50, 5}, {100, 5}}, 10, 10},
      {"on a point takes the next segment", {{0, 0}, {50, 5}, {100, 5}}, 50, 0},
      {"before the start: the first segment", {{10, 0}, {50, 4}, {100, 4}}, 0, 10},
      {"at the end: the last segment", {{0, 0}, {50, 0}, {100, -5}}, 100, -10},
      {"one point", {{0, 7}}, 0, 0},
      {"no points", {}, 0, 0},
      {"two points: their slope everywhere", {{0, 0}, {200, 4}}, 150, 2},
      {"a segment that does not run forwards", {{0, 0}, {0, 5}, {100, 5}}, 0, 0},
  };
  for (const Case& c : cases) {
    PreviewCursor cursor{c.points, c.position_m, 0, 0};
    EXPECT_DOUBLE_EQ(preview_payload(cursor, false)["riders"][0]["gradient"].get<double>(), c.gradient) << c.name;
  }
}

// The preview loop on the virtual clock: the test plays the route editor's
// commands between ticks and reads the frame of each tick.
class PreviewLoop : public ::testing::Test {
 protected:
  // With automatic advance off, a sleeping loop wakes only when a test moves the clock.
  async::TestRuntime rt{{.auto_advance = false}};
  PreviewControls controls = new_preview_controls(36);
  std::vector<nlohmann::json> frames;
  // What the emitter answers to the loop. A test clears it to play an interface that can no longer
  // be reached.
  bool deliver = true;
  // Empty until `start`, so a test can put a request into the controls before the first tick.
  std::optional<async::Task<void>> loop;

  void start(PreviewCursor cursor = route()) {
    // The loop gets a copy of `controls`, but the copy shares its parts with the member, so a test
    // steers the running loop through the member.
    loop.emplace(rt.spawn(preview_frame(std::move(cursor), controls, 100ms, rt.clock(),
                                        [this](std::string_view event, const nlohmann::json& payload) {
                                          EXPECT_EQ(event, "snapshot");
                                          frames.push_back(payload);
                                          return deliver;
                                        })));
    // Runs the loop up to its first sleep, so one frame has already been sent when `start`
    // returns.
    rt.run_until_idle();
  }
  void tick() { rt.advance(100ms); }
  double distance() const { return frames.back()["distance_ridden_m"].get<double>(); }
  double t() const { return frames.back()["t"].get<double>(); }
};

TEST_F(PreviewLoop, EachTickRidesATenthOfASecondAndSendsItsFrame) {
  start();
  ASSERT_EQ(frames.size(), 1u);  // the first frame goes out at once
  EXPECT_DOUBLE_EQ(distance(), 1);
  EXPECT_DOUBLE_EQ(t(), 0.1);
  rt.advance(99ms);
  EXPECT_EQ(frames.size(), 1u);  // nothing before the tick is due
  rt.advance(1ms);
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_DOUBLE_EQ(distance(), 2);
  EXPECT_DOUBLE_EQ(frames.back()["riders"][0]["speed_ms"].get<double>(), 10);

  // 72 km/h is 2 m a tick, taking the rider from 2 to 4 m. The negative speed then holds it there
  // while the time runs on to 0.4 s, one tenth for each of the four frames.
  set_preview_speed_kmh(controls, 72);
  tick();
  EXPECT_DOUBLE_EQ(distance(), 4);
  set_preview_speed_kmh(controls, -5);
  tick();
  EXPECT_DOUBLE_EQ(distance(), 4);
  EXPECT_EQ(frames.back()["riders"][0]["speed_ms"].get<double>(), 0);
  EXPECT_DOUBLE_EQ(t(), 0.4);
}

TEST_F(PreviewLoop, ASeekIsTakenByTheNextTickOnly) {
  request_preview_seek(controls, 40);  // before the first tick
  start();
  EXPECT_DOUBLE_EQ(distance(), 40);
  EXPECT_DOUBLE_EQ(t(), 0.1);  // a jump still counts its tenth of a second
  tick();
  EXPECT_DOUBLE_EQ(distance(), 41);  // no new request: rides on
  request_preview_seek(controls, 10);
  request_preview_seek(controls, 60);  // two within one tick: the later one
  tick();
  EXPECT_DOUBLE_EQ(distance(), 60);
  request_preview_seek(controls, not_a_number);
  tick();
  EXPECT_DOUBLE_EQ(distance(), 60);  // ignored, and not ridden either
  EXPECT_DOUBLE_EQ(t(), 0.4);
}

TEST_F(PreviewLoop, TheEndHoldsTheRiderUntilASeekMovesItBack) {
  // The jump to 500 m is clamped to the end at 100 m, and the next tick can't ride past it.
  request_preview_seek(controls, 500);
  start();
  EXPECT_DOUBLE_EQ(distance(), 100);
  tick();
  EXPECT_DOUBLE_EQ(distance(), 100);
  EXPECT_EQ(frames.back()["riders"][0]["speed_ms"].get<double>(), 0);
  request_preview_seek(controls, 20);
  // The first tick only lands on 20 m and the second rides 1 m from there. The set speed was never
  // lost at the end, so the rider moves off at 10 m/s without a new command.
  tick();
  tick();
  EXPECT_DOUBLE_EQ(distance(), 21);
  EXPECT_DOUBLE_EQ(frames.back()["riders"][0]["speed_ms"].get<double>(), 10);
}

TEST_F(PreviewLoop, TheCheckFlagIsReadEveryTick) {
  start();
  EXPECT_EQ(rider_ids(frames.back()), std::vector<int>{1});
  set_preview_check_flag(controls, true);
  tick();
  // The rider is at 2 m here, so the places at 22, 42 and 62 m all lie on the route.
  EXPECT_EQ(rider_ids(frames.back()), (std::vector<int>{1, 2, 3, 4}));
  set_preview_check_flag(controls, false);
  tick();
  EXPECT_EQ(rider_ids(frames.back()), std::vector<int>{1});
}

TEST_F(PreviewLoop, StopEndsTheLoopAtTheNextTick) {
  start();
  tick();
  controls.stop();
  // `stop` only sets the flag and does not wake the loop, which is still asleep. It sees the flag
  // when the tick is due and leaves without a third frame.
  EXPECT_FALSE(loop->is_finished());
  tick();
  EXPECT_TRUE(loop->is_finished());
  EXPECT_EQ(frames.size(), 2u);
  // No sleeper left means that the loop returned instead of waiting for another tick.
  EXPECT_EQ(rt.clock().sleepers(), 0u);
}

TEST_F(PreviewLoop, AFailedSendEndsTheLoop) {
  start();
  deliver = false;
  tick();
  EXPECT_TRUE(loop->is_finished());
  // The emitter stores the frame before it answers, so the failed one is counted too. The loop
  // then returns in the same tick, without another sleep.
  EXPECT_EQ(frames.size(), 2u);
  EXPECT_EQ(rt.clock().sleepers(), 0u);
}

// Three sends at 1 m each leave the rider at 3 m. The promise carries that distance out of the
// detached thread, which can't be joined.
TEST(PreviewThread, RunsUntilASendFails) {
  std::promise<int> ended;
  auto sends = std::make_shared<int>(0);
  auto controls = new_preview_controls(36);
  ASSERT_TRUE(start_preview_thread(route(), controls, 0ms,
                                   [sends, &ended](std::string_view, const nlohmann::json& payload) {
                                     // A plain int is enough because only the emitter touches the
                                     // count, and it runs on the preview thread alone.
                                     ++*sends;
                                     if (*sends < 3) return true;
                                     ended.set_value(static_cast<int>(payload["distance_ridden_m"].get<double>()));
                                     return false;
                                   }));
  auto result = ended.get_future();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), 3);
}

// What the frames go to may be gone as soon as the stop returns: a thread
// that is sending as the stop comes sends nothing more after it.
TEST(PreviewThread, SendsNothingOnceTheStopHasReturned) {
  // Whether the stop meets a frame in the middle of its sending depends on timing, so the race is
  // tried many times over.
  for (int round = 0; round < 20; ++round) {
    // The counters are shared with the emitter because the detached thread may still be winding
    // down when the round's own variables go.
    auto sends = std::make_shared<std::atomic<int>>(0);
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<std::atomic<int>>(0);
    auto controls = new_preview_controls(36);
    ASSERT_TRUE(start_preview_thread(route(), controls, 0ms, [sends, stopped, late](std::string_view, const nlohmann::json&) {
      if (stopped->load()) ++*late;
      // Drawing out each send makes it likely that the stop arrives while one is under way.
      std::this_thread::sleep_for(100us);
      ++*sends;
      return true;
    }));
    while (sends->load() < 3) std::this_thread::sleep_for(100us);
    // The stop takes the lock that a send holds, so a frame under way has been counted by the time
    // it returns, and the count read below is final.
    controls.stop();
    stopped->store(true);
    const int at_stop = sends->load();
    // Leaves a wrongly continuing loop time to send: at about 0.1 ms a frame, 5 ms would let many
    // through.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sends->load(), at_stop) << "round " << round;
    EXPECT_EQ(late->load(), 0) << "round " << round;
  }
}

TEST(PreviewRouteProfile, ReadsThePointsOfTheRideProfile) {
  testing::TempDir dir;
  const auto path = dir / "r1.ride.json";
  // The file's points carry more fields than the preview uses; the cursor takes just the distance
  // and the elevation, in file order.
  testing::write_text(path, R"({"points":[{"distance_m":0,"elevation_m":3,"lat":1,"lon":2,"width_m":5},)"
                            R"({"distance_m":80,"elevation_m":4.5,"lat":1,"lon":2,"width_m":5}],"loops":false})");
  auto cursor = preview_route_profile(path);
  ASSERT_TRUE(cursor) << cursor.error().message();
  EXPECT_EQ(*cursor, (PreviewCursor{{{0, 3}, {80, 4.5}}, 0, 0, 0}));
}

TEST(PreviewRouteProfile, SaysWhyItCannotStart) {
  testing::TempDir dir;
  const auto missing = dir / "missing.ride.json";
  EXPECT_EQ(preview_route_profile(missing).error().message(),
            missing.string() + ": No such file or directory; the light stage has not made the package yet");
  const auto broken = dir / "broken.ride.json";
  // The text is 13 characters long, so column 13 in the expected message is the closing brace,
  // where the reader finds that `loops` never came. The empty list of points is not what it
  // complains about.
  testing::write_text(broken, R"({"points":[]})");
  EXPECT_EQ(preview_route_profile(broken).error().message(),
            broken.string() + ": missing field `loops` at line 1 column 13");
}

}  // namespace
}  // namespace quillmost::route_editor
