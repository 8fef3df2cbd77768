/*
 * Keeps the friends view fresh on a background thread and passes on its changes. start_social
 * files a thread in the feed's list, social_thread_main repeats the passes, and refresh_social
 * compares, keeps and emits. Other threads steer the loop by changing fields under the feed's
 * mutex and then notifying it; directory calls, emits and joins run with the mutex free. The
 * generation is checked before a pass and during the wait, so a pass under way when the feed stops
 * still finishes.
 */
#include "social/feed.hpp"

#include <system_error>
#include <thread>
#include <utility>

#include "common/errors.hpp"

namespace quillmost::social {

namespace {

class SteadyFeedTime final : public FeedTime {
 public:
  async::Instant now() const override { return std::chrono::steady_clock::now(); }
  void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                  async::Instant deadline) override {
    cv.wait_until(lock, deadline);
  }
};

bool current(const SocialFeed& feed, std::uint64_t generation) {
  return feed.running && feed.generation == generation;
}

void notify(SocialFeed& feed) { feed.changed.notify_all(); }

// Joins the threads taken out of the feed, never the calling one.
void join_all(std::list<SocialFeed::Started>& threads) {
  for (SocialFeed::Started& t : threads) {
    if (!t.thread.joinable()) continue;
    if (t.thread.get_id() == std::this_thread::get_id()) {
      t.thread.detach();
    } else {
      t.thread.join();
    }
  }
}

}  // namespace

FeedTime& FeedTime::steady() {
  static SteadyFeedTime time;
  return time;
}

std::vector<std::uint64_t> friends_riding_here(const std::vector<Friend>& friends,
                                               const std::optional<RidePlace>& here) {
  std::vector<std::uint64_t> ids;
  if (!here) return ids;
  for (const Friend& f : friends) {
    const auto* riding = std::get_if<Riding>(&f.presence.value);
    if (riding != nullptr && riding->host == here->host && riding->road == here->road) ids.push_back(riding->rider_id);
  }
  return ids;
}

SocialFeed::~SocialFeed() {
  for (Started& t : started) {
    if (t.thread.joinable()) t.thread.detach();
  }
}

void start_social(const std::shared_ptr<SocialFeed>& feed, std::string name, FeedLink link) {
  std::uint64_t generation = 0;
  std::list<SocialFeed::Started> ended;
  {
    std::lock_guard lock(feed->mutex);
    generation = ++feed->generation;
    feed->running = true;
    feed->name = std::move(name);
    feed->wake = true;
    ++feed->threads;
    for (auto it = feed->started.begin(); it != feed->started.end();) {
      // Taken before the splice, which moves the node to the other list, where the old iterator
      // would go on.
      auto next = std::next(it);
      if (it->ended) ended.splice(ended.end(), feed->started, it);
      it = next;
    }
  }
  notify(*feed);
  join_all(ended);
  // The lock was free during the joins. If another start or stop came in between, this generation
  // is stale and the new thread returns at its first check.
  std::lock_guard lock(feed->mutex);
  SocialFeed::Started& entry = feed->started.emplace_back();
  try {
    // The thread holds the feed itself, so nothing it uses can end first. It
    // begins by taking the lock held here, so its entry is complete by then.
    entry.thread = std::thread([feed, generation, &entry, link = std::move(link)]() mutable {
      social_thread_main(*feed, generation, link);
      // Lets go of this thread's callables before it counts as ended, so whoever sees threads at 0
      // knows that these copies are gone.
      link = {};
      {
        std::lock_guard held(feed->mutex);
        --feed->threads;
        entry.ended = true;
      }
      notify(*feed);
    });
  } catch (const std::system_error&) {
    QUILLMOST_INVARIANT(false, "failed to spawn thread");
  }
}

void end_social(SocialFeed& feed) {
  stop_social(feed);
  std::list<SocialFeed::Started> threads;
  {
    std::lock_guard lock(feed.mutex);
    // A splice keeps each node at its address, so the entry reference inside a running thread
    // stays valid. The joins come after the lock is released, because an ending thread needs it to
    // mark its entry.
    threads.splice(threads.end(), feed.started);
  }
  join_all(threads);
}

void follow_ride_place(shell::Notices& notices, std::shared_ptr<SocialFeed> feed) {
  notices.listen<ride::RideHere>([feed = std::move(feed)](const ride::RideHere& here) {
    set_social_here(*feed, here.place);
  });
}

void stop_social(SocialFeed& feed) {
  {
    std::lock_guard lock(feed.mutex);
    feed.running = false;
    // Clearing running alone would not do: after start 1, stop 2 and start 3, running is true
    // again, but the thread of 1 finds 3 and ends.
    ++feed.generation;
  }
  notify(feed);
}

void wake_social(SocialFeed& feed) {
  {
    std::lock_guard lock(feed.mutex);
    feed.wake = true;
  }
  notify(feed);
}

void set_social_here(SocialFeed& feed, std::optional<RidePlace> here) {
  {
    std::lock_guard lock(feed.mutex);
    feed.here = std::move(here);
    feed.wake = true;
  }
  notify(feed);
}

std::optional<RidePlace> social_here(SocialFeed& feed) {
  std::lock_guard lock(feed.mutex);
  return feed.here;
}

std::optional<SocialView> last_social_view(SocialFeed& feed) {
  std::lock_guard lock(feed.mutex);
  return feed.last;
}

void refresh_social(SocialFeed& feed, FeedLink& link) {
  auto answer = link.call("friends", nlohmann::json::object());
  if (!answer) return;
  auto snapshot = read_reply<SocialSnapshot>(*answer);
  if (!snapshot) return;
  SocialView view;
  {
    std::lock_guard lock(feed.mutex);
    view = SocialView{.me = std::move(snapshot->me),
                      .friends = std::move(snapshot->friends),
                      .incoming = std::move(snapshot->incoming),
                      .outgoing = std::move(snapshot->outgoing),
                      .friends_here = {}};
    view.friends_here = friends_riding_here(view.friends, feed.here);
    if (feed.last && *feed.last == view) return;
    feed.last = view;
  }
  // Outside the lock, since the mutex isn't recursive: an emit that asked for last_social_view
  // would otherwise block on its own thread.
  link.emit(view);
}

void social_thread_main(SocialFeed& feed, std::uint64_t generation, FeedLink& link) {
  std::optional<async::Instant> presence_at;
  for (;;) {
    std::string name;
    {
      std::lock_guard lock(feed.mutex);
      if (!current(feed, generation)) return;
      name = feed.name;
    }
    // With passes at 0, 15 and 30 s and instant calls, presence goes out at 0 and 30. The mark
    // belongs to this thread, so a restart announces again in its first pass.
    if (!presence_at || link.time->now() - *presence_at >= presence_period) {
      // Its outcome changes nothing: the friends call below tells the same.
      (void)link.call("presence/hub", nlohmann::json{{"name", name}});
      presence_at = link.time->now();
    }
    refresh_social(feed, link);
    std::unique_lock lock(feed.mutex);
    const async::Instant deadline = link.time->now() + refresh_period;
    // The flag is tested before the first wait, so a wake still up from the time of the calls,
    // when this thread wasn't waiting, starts the next pass at once. The loop also absorbs
    // spurious returns.
    while (!feed.wake && current(feed, generation) && link.time->now() < deadline) {
      link.time->wait_until(lock, feed.changed, deadline);
    }
    feed.wake = false;
  }
}

}  // namespace quillmost::social
