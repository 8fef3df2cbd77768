#include "social/feed.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "social/testing/feed_time.hpp"

namespace quillmost::social {
namespace {

using namespace std::chrono_literals;

nlohmann::json riding_friend(std::string_view id, std::string_view host, std::string_view road, std::uint64_t rider) {
  return {{"profile", {{"public_id", id}}},
          {"since", 1},
          {"presence",
           {{"state", "riding"}, {"host", host}, {"road", road}, {"road_name", "Loop"}, {"rider_id", rider},
            {"distance_m", 10.5}, {"road_total_m", 5000}, {"power_w", 200}, {"ride_s", 60}}}};
}

nlohmann::json snapshot_with(nlohmann::json friends) {
  return {{"me", {{"public_id", "me"}}}, {"friends", std::move(friends)}, {"incoming", nlohmann::json::array()},
          {"outgoing", nlohmann::json::array()}};
}

// The directory and the interface as one social thread sees them: each call
// recorded with the virtual time it was made at, the "friends" answer set by
// the test, every event kept.
class FakeDirectory {
 public:
  explicit FakeDirectory(testing::VirtualFeedTime& time) : time_(time) {}

  FeedLink link() {
    FeedLink link;
    link.call = [this](std::string_view path, const nlohmann::json& fields)
        -> std::expected<nlohmann::json, online::DirectoryError> {
      std::function<void()> during;
      std::expected<nlohmann::json, online::DirectoryError> answer;
      {
        std::lock_guard lock(mutex_);
        calls_.push_back({std::string(path), fields, time_.now()});
        answer = path == "friends" ? friends_ : std::expected<nlohmann::json, online::DirectoryError>(nlohmann::json::object());
        if (path == "friends") std::swap(during, during_friends_);
      }
      changed_.notify_all();
      if (during) during();
      return answer;
    };
    link.emit = [this](const SocialView& view) {
      std::lock_guard lock(mutex_);
      events_.push_back(view);
    };
    link.time = &time_;
    return link;
  }

  void answer_friends(std::expected<nlohmann::json, online::DirectoryError> answer) {
    std::lock_guard lock(mutex_);
    friends_ = std::move(answer);
  }
  // Run once inside the next "friends" call, as if another thread acted then.
  void during_next_friends(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    during_friends_ = std::move(action);
  }
  // The paths called so far, once there are `n` of them (10 real seconds at most).
  std::vector<std::string> paths_once(std::size_t n) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return calls_.size() >= n; });
    std::vector<std::string> paths;
    for (const Call& c : calls_) paths.push_back(c.path);
    return paths;
  }
  std::vector<async::Instant> times() {
    std::lock_guard lock(mutex_);
    std::vector<async::Instant> at;
    for (const Call& c : calls_) at.push_back(c.at);
    return at;
  }
  nlohmann::json fields(std::size_t i) {
    std::lock_guard lock(mutex_);
    return calls_.at(i).fields;
  }
  std::vector<SocialView> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  struct Call {
    std::string path;
    nlohmann::json fields;
    async::Instant at;
  };
  testing::VirtualFeedTime& time_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Call> calls_;
  std::vector<SocialView> events_;
  std::function<void()> during_friends_;
  std::expected<nlohmann::json, online::DirectoryError> friends_ = snapshot_with(nlohmann::json::array());
};

// Until the feed's threads have all ended (10 real seconds at most).
bool threads_end(SocialFeed& feed) {
  std::unique_lock lock(feed.mutex);
  return feed.changed.wait_for(lock, 10s, [&] { return feed.threads == 0; });
}

class Feed : public ::testing::Test {
 protected:
  void TearDown() override {
    end_social(*feed);
    EXPECT_EQ(feed->threads, 0);
  }
  // The thread has made `calls` calls and waits again.
  std::vector<std::string> settled(std::size_t calls) {
    auto paths = directory.paths_once(calls);
    EXPECT_TRUE(time.wait_for_waiters(1));
    return paths;
  }

  testing::VirtualFeedTime time;
  FakeDirectory directory{time};
  std::shared_ptr<SocialFeed> feed = std::make_shared<SocialFeed>();
};

TEST_F(Feed, RefreshesEveryFifteenSecondsAndAnnouncesPresenceEveryThirty) {
  start_social(feed, "Ana", directory.link());
  // The start's wake is still up after the first pass: a second one follows at once.
  EXPECT_EQ(settled(3), (std::vector<std::string>{"presence/hub", "friends", "friends"}));
  EXPECT_EQ(directory.fields(0), (nlohmann::json{{"name", "Ana"}}));
  EXPECT_EQ(directory.fields(1), nlohmann::json::object());
  time.advance(14s);
  EXPECT_EQ(directory.paths_once(3).size(), 3U);
  time.advance(1s);
  EXPECT_EQ(settled(4).back(), "friends");
  time.advance(15s);
  EXPECT_EQ(settled(6), (std::vector<std::string>{"presence/hub", "friends", "friends", "friends", "presence/hub",
                                                  "friends"}));
  const auto at = directory.times();
  EXPECT_EQ(at[4] - at[0], 30s);
  // The same snapshot each time: one event, for the first view of the process.
  EXPECT_EQ(directory.events().size(), 1U);
  ASSERT_TRUE(last_social_view(*feed));
  EXPECT_EQ(last_social_view(*feed)->me.public_id, "me");
}

TEST_F(Feed, StopsPromptlyAndARestartLeavesOneThread) {
  start_social(feed, "", directory.link());
  settled(3);
  stop_social(*feed);
  EXPECT_TRUE(threads_end(*feed));  // no clock moved: the stop woke the wait
  EXPECT_EQ(directory.paths_once(3).size(), 3U);
  ASSERT_TRUE(last_social_view(*feed));  // the view outlives the stop

  start_social(feed, "Ana", directory.link());
  stop_social(*feed);
  start_social(feed, "Ana", directory.link());
  settled(3 + 3);
  {
    std::unique_lock lock(feed->mutex);
    EXPECT_TRUE(feed->changed.wait_for(lock, 10s, [&] { return feed->threads == 1; }));
  }
  EXPECT_EQ(directory.events().size(), 1U);  // the restarts fetched the view kept before
}

TEST_F(Feed, TheRideHereListsFriendsRidingOnItsHostAndRoad) {
  directory.answer_friends(snapshot_with({riding_friend("a", "host-1", "road-1", 7),
                                          riding_friend("b", "host-2", "road-1", 8),
                                          riding_friend("c", "host-1", "road-2", 9),
                                          riding_friend("d", "host-1", "road-1", 11)}));
  start_social(feed, "Ana", directory.link());
  settled(3);
  ASSERT_EQ(directory.events().size(), 1U);
  EXPECT_TRUE(directory.events()[0].friends_here.empty());

  set_social_here(*feed, RidePlace{"host-1", "road-1"});  // wakes at once
  settled(4);
  ASSERT_EQ(directory.events().size(), 2U);
  EXPECT_EQ(directory.events()[1].friends_here, (std::vector<std::uint64_t>{7, 11}));
  EXPECT_EQ(social_here(*feed), (RidePlace{"host-1", "road-1"}));

  set_social_here(*feed, std::nullopt);
  settled(5);
  ASSERT_EQ(directory.events().size(), 3U);
  EXPECT_TRUE(directory.events()[2].friends_here.empty());
}

TEST_F(Feed, AWakeDuringAPassIsNotLost) {
  start_social(feed, "Ana", directory.link());
  settled(3);
  directory.during_next_friends([this] { wake_social(*feed); });
  time.advance(15s);
  // The pass at 15 s was woken while it called: the next follows without time moving.
  EXPECT_EQ(settled(5).size(), 5U);
}

TEST_F(Feed, SignedOutTheThreadKeepsItsRhythmAndEmitsNothing) {
  directory.answer_friends(std::unexpected(online::DirectoryError::sign_in()));
  start_social(feed, "Ana", directory.link());
  settled(3);
  time.advance(15s);
  settled(4);
  EXPECT_TRUE(directory.events().empty());
  EXPECT_FALSE(last_social_view(*feed));
  directory.answer_friends(nlohmann::json{{"me", {{"public_id", "me"}}}});  // not a snapshot
  time.advance(15s);
  settled(6);
  EXPECT_TRUE(directory.events().empty());
}

}  // namespace
}  // namespace quillmost::social

namespace quillmost::social {
namespace {

TEST_F(Feed, TheRideNoticesSetAndClearHere) {
  directory.answer_friends(snapshot_with({riding_friend("a", "host-1", "road-1", 7)}));
  shell::Notices notices;
  follow_ride_place(notices, feed);
  start_social(feed, "Ana", directory.link());
  settled(3);

  notices.tell(ride::RideHere{RidePlace{"host-1", "road-1"}});  // a ride started
  settled(4);
  ASSERT_EQ(directory.events().size(), 2U);
  EXPECT_EQ(directory.events()[1].friends_here, (std::vector<std::uint64_t>{7}));

  notices.tell(ride::RideHere{});  // the rider finished it
  settled(5);
  ASSERT_EQ(directory.events().size(), 3U);
  EXPECT_TRUE(directory.events()[2].friends_here.empty());
  EXPECT_EQ(social_here(*feed), std::nullopt);
}

// What a thread reaches besides the feed (the application handle in the
// program) may go right after the end: no thread is left to touch it.
TEST_F(Feed, TheEndWaitsForEveryThreadAlsoOneInsideACall) {
  auto handle = std::make_unique<std::string>("handle");
  std::promise<void> in_call;
  std::promise<void> release;
  auto released = release.get_future().share();
  FeedLink link = directory.link();
  link.emit = [&handle](const SocialView&) { handle->append("+"); };
  start_social(feed, "Ana", link);
  settled(3);
  // A restart leaves the first thread to end by itself; the second is inside
  // its call when the program ends.
  directory.during_next_friends([&in_call, released] {
    in_call.set_value();
    released.wait();
  });
  directory.answer_friends(snapshot_with({riding_friend("a", "host-1", "road-1", 7)}));
  start_social(feed, "Ana", link);
  in_call.get_future().wait();

  auto ended = std::async(std::launch::async, [this] { end_social(*feed); });
  EXPECT_EQ(ended.wait_for(0s), std::future_status::timeout);  // the call has not returned
  release.set_value();
  ended.get();
  EXPECT_EQ(feed->threads, 0);
  EXPECT_TRUE(feed->started.empty());
  EXPECT_EQ(*handle, "handle++");  // the pass inside the call still emitted its changed view
  handle.reset();
}

}  // namespace
}  // namespace quillmost::social
