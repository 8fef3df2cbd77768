#pragma once
// The social feed: a thread of its own keeps the signed-in rider's friends
// view fresh. Each pass announces presence ("presence/hub", at most every
// 30 s), fetches "friends", picks out the friends riding on this machine's
// host and road, keeps the view and emits "social-changed" only when it
// differs from the kept one; then it waits up to 15 s or until woken.
//
// The generation is the cancellation token: every start and stop raises it,
// and a thread runs only while it still equals the value it started with, so
// a restart leaves exactly one thread once the old one ends its pass.
// Neither a start nor a stop waits for a thread; the feed keeps them all,
// and `end_social` at the program's exit waits for every one, since a thread
// reaches the application handle until it ends.
//
//   auto feed = std::make_shared<SocialFeed>();       // managed for the process
//   follow_ride_place(app.notices(), feed);           // a ride started or finished here
//   start_social(feed, "Ana", directory_link(app, base));
//   stop_social(*feed);
//   end_social(*feed);                                // before the handle goes

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/async/clock.hpp"
#include "online/errors.hpp"
#include "ride/notices.hpp"
#include "shell/notices.hpp"
#include "social/records.hpp"

namespace quillmost::social {

// How long a pass waits for a wake before the next one.
inline constexpr std::chrono::seconds refresh_period{15};
// How often the directory hears that the rider is present.
inline constexpr std::chrono::seconds presence_period{30};

// The session host and road of the ride in progress on this machine, as the
// ride tells it.
using RidePlace = ride::RidePlace;

// Monotonic time and the feed's wait, so that tests run the thread's rhythm
// on a clock of their own.
class FeedTime {
 public:
  virtual ~FeedTime() = default;
  virtual async::Instant now() const = 0;
  // Waits on `cv` (its lock held in `lock`) until notified or `deadline`
  // passed; spurious returns are allowed.
  virtual void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                          async::Instant deadline) = 0;
  static FeedTime& steady();
};

// What a social thread uses of the world: a directory call (path and
// request fields; the envelope is the caller's), the event to the
// interface, and its time.
struct FeedLink {
  std::function<std::expected<nlohmann::json, online::DirectoryError>(std::string_view path,
                                                                      const nlohmann::json& fields)>
      call;
  std::function<void(const SocialView&)> emit;
  FeedTime* time = &FeedTime::steady();
};

// One lock guards every member; the condition variable goes with it.
struct SocialFeed {
  std::mutex mutex;
  std::condition_variable changed;
  std::string name;              // sent with every presence call
  std::optional<RidePlace> here;  // the ride in progress on this machine
  std::optional<SocialView> last;
  std::uint64_t generation = 0;
  bool running = false;
  bool wake = false;
  int threads = 0;  // social threads not yet ended; tests wait on it

  // Every thread started and not yet joined; `ended` is set by the thread
  // itself as its last act under the lock. A start joins the ended ones.
  struct Started {
    std::thread thread;
    bool ended = false;
  };
  std::list<Started> started;

  SocialFeed() = default;
  SocialFeed(const SocialFeed&) = delete;
  SocialFeed& operator=(const SocialFeed&) = delete;
  // The last holder of the feed may be one of its own threads at its very
  // end: what is still joinable is let go.
  ~SocialFeed();
};

// Raises the generation, marks the feed running and woken, then starts a
// thread for the new generation, which it keeps. A thread that cannot be made
// stops the process ("failed to spawn thread").
void start_social(const std::shared_ptr<SocialFeed>& feed, std::string name, FeedLink link);
void stop_social(SocialFeed& feed);
// Stops the feed and waits until every thread it started has ended (a pass
// inside a directory call ends with the call's time-out). For the program's
// exit, before the handle the threads reach goes away.
void end_social(SocialFeed& feed);
// A friend action the directory accepted: refresh at once.
void wake_social(SocialFeed& feed);
// A ride started here (its host and road) or ended (none); wakes the feed.
void set_social_here(SocialFeed& feed, std::optional<RidePlace> here);
std::optional<RidePlace> social_here(SocialFeed& feed);
// From now on each ride started or finished on this machine sets or clears
// the feed's here.
void follow_ride_place(shell::Notices& notices, std::shared_ptr<SocialFeed> feed);
std::optional<SocialView> last_social_view(SocialFeed& feed);

// One "friends" call and, when the view changed, the kept view and the event.
void refresh_social(SocialFeed& feed, FeedLink& link);
// The thread's loop for `generation`; returns when it is no longer current.
void social_thread_main(SocialFeed& feed, std::uint64_t generation, FeedLink& link);

// The ride ids of the friends riding on `here`, in the friends' order.
std::vector<std::uint64_t> friends_riding_here(const std::vector<Friend>& friends,
                                               const std::optional<RidePlace>& here);

}  // namespace quillmost::social
