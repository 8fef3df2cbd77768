/*
 * Runs ride_earned_job against a scripted directory process and a hand-moved clock, so that pacing
 * and cut-off are checked exactly without real waiting. The directory's start arguments set its
 * answers, and a test that asks repeatedly passes the same RideEarnedState, since the settled
 * answer lives there. The number of requests that reached the "ride" path then tells a fresh
 * question from a kept answer. The last test reads the finished ride from a RideSessionState
 * instead of building it by hand.
 */
#include "progression/ride_earnings.hpp"

#include <gtest/gtest.h>

#include "common/async/clock.hpp"
#include "online/testing/directory.hpp"
#include "ride/ride_start.hpp"

namespace quillmost::progression {
namespace {

using namespace std::chrono_literals;
using State = RideEarnedView::State;

// Time moves only by the waits asked for and by what the test adds.
class FakeTime final : public EarningsTime {
 public:
  async::Instant now() const override { return now_; }
  void sleep_until(async::Instant deadline) override {
    // A deadline already past is recorded as a zero wait, so an empty slept_ proves that
    // sleep_until was not called at all.
    slept_.push_back(deadline > now_ ? deadline - now_ : async::Duration{});
    if (deadline > now_) now_ = deadline;
  }
  // Time that passes outside the job; it is not recorded as a wait.
  void advance(async::Duration d) { now_ += d; }
  const std::vector<async::Duration>& slept() const { return slept_; }

 private:
  async::Instant now_ = async::Instant{} + 1h;
  std::vector<async::Duration> slept_;
};

int ride_calls(const online::testing::DirectoryProcess& directory) {
  int n = 0;
  // The comparison adds 1 or 0, so requests with another path stay out of the count.
  for (const auto& call : directory.calls()) n += call["path"] == "ride";
  return n;
}

// Built around a rise from level 1 to level 4. The first two items lie within it and the level 5
// item above it. The retired and the feat item both have level 3, inside the range, so only those
// marks can keep them out of the unlocked list.
constexpr const char* catalogue = R"([
  {"id": "a-level-2", "price": 1, "min_rider_level": 2, "starter": false, "retired": false},
  {"id": "b-level-4", "price": 1, "min_rider_level": 4, "starter": false, "retired": false},
  {"id": "c-level-5", "price": 1, "min_rider_level": 5, "starter": false, "retired": false},
  {"id": "d-retired", "price": 1, "min_rider_level": 3, "starter": false, "retired": true},
  {"id": "e-feat", "price": 0, "min_rider_level": 3, "starter": false, "retired": false,
   "feat": {"measure": "distance_km", "goal": 10}}])";

TEST(RideEarnings, NoRideOrNoLeaseAsksNothing) {
  online::testing::DirectoryProcess directory;
  online::testing::FakeIdentity identity(directory.http_client());
  FakeTime time;
  RideEarnedState state;
  EXPECT_EQ(ride_earned_json(ride_earned_job(state, std::nullopt, identity, directory.base_url(), time)).dump(),
            R"({"state":"none"})");
  const FinishedRide no_lease{time.now(), std::nullopt};
  // The second pass shows that repeating the question for a ride without a lease sends nothing
  // either.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(ride_earned_job(state, no_lease, identity, directory.base_url(), time).state, State::None);
  }
  EXPECT_EQ(ride_calls(directory), 0);
}

TEST(RideEarnings, AClosedRideRefreshesLevelsAndUnlocks) {
  // 6500 XP now (level 4); the ride earned 5600, so 900 before (level 1).
  online::testing::DirectoryProcess directory(
      {"--ride", R"({"xp": 5600, "cols": 40, "boost_xp": 5, "ride_ons": 2, "capped": false, "paused": true,
                    "feat_items": ["e-feat"]})",
       "--progress", R"({"xp": 6500, "rider_level": 4, "cols": 0, "owned": []})", "--items", catalogue});
  online::testing::FakeIdentity identity(directory.http_client());
  FakeTime time;
  RideEarnedState state;
  // Both asks below use this one object, because the finish instant is what identifies the ride in
  // the state.
  const FinishedRide ride{time.now(), "lease-1"};
  const auto view = ride_earned_job(state, ride, identity, directory.base_url(), time);
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(ride_earned_json(view).dump(),
            R"({"state":"done","xp":5600,"cols":40,"boost_xp":5,"ride_ons":2,"capped":false,"paused":true,)"
            R"("rider_level_before":1,"rider_level_after":4,"rider_level_reached":4,)"
            R"("unlocked":[{"id":"a-level-2","min_rider_level":2},{"id":"b-level-4","min_rider_level":4}],)"
            R"("feat_items":["e-feat"]})");
  // Settled: the same answer, nothing asked.
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time), view);
  // Still one request after two asks: the second answer came from the settled view.
  EXPECT_EQ(ride_calls(directory), 1);
}

// With 100 XP in total and 9000 from the ride, the level before must come out as 1 and not from a
// wrapped unsigned subtraction. Both levels are then equal, so no level counts as reached and the
// catalogue's items stay locked.
TEST(RideEarnings, NoLevelCrossedUnlocksNothing) {
  online::testing::DirectoryProcess directory(
      {"--ride", R"({"xp": 9000, "cols": 1, "boost_xp": 0, "ride_ons": 0, "capped": true, "paused": false})",
       "--progress", R"({"xp": 100, "rider_level": 1, "cols": 0, "owned": []})", "--items", catalogue});
  online::testing::FakeIdentity identity(directory.http_client());
  FakeTime time;
  RideEarnedState state;
  const auto view = ride_earned_job(state, FinishedRide{time.now(), "l"}, identity, directory.base_url(), time);
  EXPECT_EQ(view.earned.rider_level_before, 1);  // the ride's XP exceeds the total
  EXPECT_EQ(view.earned.rider_level_after, 1);
  EXPECT_EQ(view.earned.rider_level_reached, std::nullopt);
  EXPECT_TRUE(view.earned.unlocked.empty());
}

TEST(RideEarnings, PacesQuestionsAndStopsWaitingAfterFourteenSeconds) {
  // The ride stays open for far more questions than are asked here, so only the clock can end the
  // counting.
  online::testing::DirectoryProcess directory({"--ride-open-calls", "100"});
  online::testing::FakeIdentity identity(directory.http_client());
  FakeTime time;
  RideEarnedState state;
  const FinishedRide ride{time.now(), "lease-1"};
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time).state, State::Counting);
  // The first question for a ride goes out without any wait.
  EXPECT_TRUE(time.slept().empty());
  // Asked again at once: the second question waits 2 s after the first.
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time).state, State::Counting);
  ASSERT_EQ(time.slept().size(), 1U);
  EXPECT_EQ(time.slept()[0], async::Duration(2s));
  // 14 whole seconds since the finish: still counting.
  time.advance(12s);
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time).state, State::Counting);
  EXPECT_EQ(time.now() - ride.finished_at, async::Duration(14s));
  // The next question, 2 s later, is past the cut-off: final, with the last numbers.
  const auto last = ride_earned_job(state, ride, identity, directory.base_url(), time);
  EXPECT_EQ(last.state, State::StillCounting);
  EXPECT_EQ(last.earned.xp, 120U);
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time), last);
  // Five asks but four requests: the repeat after StillCounting was answered from the state.
  EXPECT_EQ(ride_calls(directory), 4);

  // Another finish replaces the settled ride; only whole seconds count.
  const FinishedRide second{time.now(), "lease-2"};
  // 14.999 s counts as 14 whole seconds and is still inside the limit, while the third ride's
  // exact 15 s is already outside it.
  time.advance(14s + 999ms);
  EXPECT_EQ(ride_earned_job(state, second, identity, directory.base_url(), time).state, State::Counting);
  const FinishedRide third{time.now(), "lease-3"};
  time.advance(15s);
  EXPECT_EQ(ride_earned_job(state, third, identity, directory.base_url(), time).state, State::StillCounting);
  EXPECT_EQ(ride_calls(directory), 6);
}

// A failed first question is final for that ride: the second ask gives None again without another
// request, so the count stays at 1.
TEST(RideEarnings, AFailedFirstQuestionSettlesNone) {
  online::testing::DirectoryProcess directory({"--fault", "unavailable", "--fault-path", "ride"});
  online::testing::FakeIdentity identity(directory.http_client());
  FakeTime time;
  RideEarnedState state;
  const FinishedRide ride{time.now(), "lease-1"};
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time).state, State::None);
  EXPECT_EQ(ride_earned_job(state, ride, identity, directory.base_url(), time).state, State::None);
  EXPECT_EQ(ride_calls(directory), 1);
}

// The ride session's fields as the ride sets them: nothing finished, a ride
// finished with its lease, then a new ride set up and not yet finished (the
// earlier ride's settled answer is not given for it).
TEST(RideEarnings, TheLastFinishedRideComesFromTheRideSession) {
  online::testing::DirectoryProcess directory(
      {"--ride", R"({"xp": 10, "cols": 1, "boost_xp": 0, "ride_ons": 0, "capped": false, "paused": false})"});
  online::testing::FakeIdentity identity(directory.http_client());
  FakeTime time;
  async::SteadyClock& clock = async::SteadyClock::instance();
  asio::io_context io;
  ride::RideSessionState session(clock, io.get_executor(), nullptr);
  RideEarnedState state;
  // Reads the session anew on each call, so changes to its fields show up in the next ask.
  const auto ask = [&] { return ride_earned_job(state, last_finished_ride(session), identity, directory.base_url(), time); };

  EXPECT_EQ(last_finished_ride(session), std::nullopt);
  EXPECT_EQ(ask().state, State::None);

  session.ride_lease.set("lease-1");
  // The instant comes from the fake clock and not from the session's own, because the job measures
  // the time since the finish on the clock it is given.
  session.last_finished_at.set(time.now());
  const auto finished = last_finished_ride(session);
  ASSERT_TRUE(finished);
  EXPECT_EQ(finished->finished_at, time.now());
  EXPECT_EQ(finished->lease, "lease-1");
  EXPECT_EQ(ask().state, State::Done);

  session.ride_lease.set(std::nullopt);  // the next set-up clears both
  session.last_finished_at.set(std::nullopt);
  // The state still holds the settled Done view, yet with no finished ride in the session the
  // answer is None, and no request is sent.
  EXPECT_EQ(ask().state, State::None);
  EXPECT_EQ(ride_calls(directory), 1);
}

}  // namespace
}  // namespace quillmost::progression
