/*
 * Follows the earnings of the last finished ride over repeated asks until they settle.
 * ride_earned_job keeps one cache per finish time under the state's lock and hands it to
 * fetch_ride_earnings, which puts one question to the directory per call. While the ride is open
 * the view is Counting and the caller asks again. Once the directory closes the ride or the wait
 * runs out, the levels are worked out, and the result is stored and returned from then on.
 */
#include "progression/ride_earnings.hpp"

#include <thread>

#include "online/request.hpp"
#include "progression/levels.hpp"
#include "ride/ride_start.hpp"

namespace quillmost::progression {

namespace {

using State = RideEarnedView::State;

// The least time between one answer and the next question.
constexpr auto question_spacing = std::chrono::seconds(2);
// More whole seconds than this since the finish and the ride is reported
// as still counting.
constexpr std::int64_t longest_wait_s = 14;

class SteadyEarningsTime final : public EarningsTime {
 public:
  async::Instant now() const override { return async::SteadyClock::instance().now(); }
  void sleep_until(async::Instant deadline) override {
    // The time left until the deadline; a deadline already past means no sleep.
    const auto wait = async::saturating_elapsed(deadline, now());
    if (wait.count() > 0) std::this_thread::sleep_for(wait);
  }
};

std::expected<online::RideEarning, online::DirectoryError> ask_ride(online::DirectoryIdentity& identity,
                                                                    std::string_view base, const std::string& lease) {
  auto token = identity.current_id_token();
  // Without a token no request is sent, and the identity's error becomes the answer.
  if (!token) return std::unexpected(token.error());
  auto answer = online::earned_ride_reply(identity.http(), online::directory_call_url(base, "ride"), *token,
                                          online::this_client_version, lease);
  if (!answer && answer.error().kind() == online::DirectoryError::Kind::SignIn) identity.forget_id_token();
  return answer;
}

// Ends the asking: once settled is filled, later calls return this view without a request.
RideEarnedView settle(EarningsCache& cache, RideEarnedView view) {
  cache.settled = view;
  return view;
}

}  // namespace

EarningsTime& EarningsTime::steady() {
  // Built at the first call and shared by later ones; the language makes this initialisation
  // thread-safe.
  static SteadyEarningsTime time;
  return time;
}

std::optional<FinishedRide> last_finished_ride(const ride::RideSessionState& session) {
  const std::optional<async::Instant> finished_at = session.last_finished_at.get();
  if (!finished_at) return std::nullopt;
  // The lease may be empty even though a ride has finished; ride_earned_job handles that case.
  return FinishedRide{.finished_at = *finished_at, .lease = session.ride_lease.get()};
}

// Adds what it can and fails softly: without progress the earnings come back with no levels, and
// without the catalogue they keep the level reached but list no unlocked items.
Earned refresh_levels_after_ride(online::DirectoryIdentity& identity, std::string_view base, Earned earned) {
  auto progress = online::fetch_progress(identity, base);
  if (!progress) return earned;
  const std::uint8_t after = level_for_xp(progress->xp);
  // The earlier level is derived by taking the ride's XP off the total, which must therefore
  // already include it. A total of 3200 after a ride of 500 gives 2700 before, so level 2 becomes
  // level 3. The comparison keeps the unsigned subtraction from wrapping when the ride's XP
  // exceeds the total.
  const std::uint8_t before = level_for_xp(progress->xp > earned.xp ? progress->xp - earned.xp : 0);
  earned.rider_level_before = before;
  earned.rider_level_after = after;
  if (after <= before) return earned;
  earned.rider_level_reached = after;
  auto items = online::fetch_items(identity, base);
  if (!items) return earned;
  for (const online::CatalogueItem& item : items->items) {
    // The range leaves out the old level and includes the new one: going from 2 to 4 lists items
    // for levels 3 and 4. Feat items and retired ones are skipped.
    if (!item.feat && !item.retired && item.min_rider_level > before && item.min_rider_level <= after) {
      earned.unlocked.push_back({item.id, item.min_rider_level});
    }
  }
  return earned;
}

RideEarnedView fetch_ride_earnings(EarningsCache& cache, online::DirectoryIdentity& identity, std::string_view base,
                                   EarningsTime& time) {
  if (cache.settled) return *cache.settled;
  // Sleeps inside the call. Under ride_earned_job the state's lock is held meanwhile, so other
  // asks wait as well.
  if (cache.last_asked_at) time.sleep_until(*cache.last_asked_at + question_spacing);
  if (!cache.lease) return RideEarnedView{};

  auto answer = ask_ride(identity, base, *cache.lease);
  // Read after the answer, so a slow request counts toward the wait and the spacing starts from
  // its end.
  const async::Instant now = time.now();
  cache.last_asked_at = now;
  const auto elapsed_s =
      std::chrono::duration_cast<std::chrono::seconds>(async::saturating_elapsed(now, cache.finished_at)).count();

  Earned current;
  bool closed = false;
  if (answer) {
    current = Earned{.xp = answer->xp,
                     .cols = answer->cols,
                     .boost_xp = answer->boost_xp,
                     .ride_ons = answer->ride_ons,
                     .capped = answer->capped,
                     .paused = answer->paused,
                     .rider_level_before = std::nullopt,
                     .rider_level_after = std::nullopt,
                     .rider_level_reached = std::nullopt,
                     .unlocked = {},
                     .feat_items = answer->feat_items};
    closed = answer->closed;
  } else if (!cache.earned) {
    // With no earlier answer to fall back on, a failed question settles the ride at the default
    // view. After a first answer, a failure repeats the last known numbers instead.
    return settle(cache, RideEarnedView{});
  } else {
    current = *cache.earned;
  }
  // Stored without levels, which are added only to the settled view.
  cache.earned = current;

  // Tested before the time limit, so a ride closed late is still Done.
  if (closed) return settle(cache, {State::Done, refresh_levels_after_ride(identity, base, current)});
  // The seconds are cut to whole ones: 14.9 s counts as 14 and goes on, 15 s ends the wait.
  if (elapsed_s > longest_wait_s) {
    return settle(cache, {State::StillCounting, refresh_levels_after_ride(identity, base, current)});
  }
  return RideEarnedView{State::Counting, current};
}

RideEarnedView ride_earned_job(RideEarnedState& state, const std::optional<FinishedRide>& last_finished,
                               online::DirectoryIdentity& identity, std::string_view base, EarningsTime& time) {
  if (!last_finished) return RideEarnedView{};
  std::lock_guard held(state.mutex);
  // The finish time identifies the ride; a different one discards the old cache, settled or not.
  if (!state.cache || state.cache->finished_at != last_finished->finished_at) {
    // A ride without a lease cannot be asked about, so its cache starts out settled and no request
    // is made.
    state.cache = EarningsCache{.finished_at = last_finished->finished_at,
                                .lease = last_finished->lease,
                                .settled = last_finished->lease ? std::nullopt
                                                                : std::optional<RideEarnedView>(RideEarnedView{}),
                                .earned = std::nullopt,
                                .last_asked_at = std::nullopt};
  }
  return fetch_ride_earnings(*state.cache, identity, base, time);
}

void json_write(json::ValueWriter& w, const RideEarnedView& view) {
  w.begin_object();
  w.key("state");
  w.string(json::name_of(view.state));
  // With no ride to show, the object holds the state alone.
  if (view.state != RideEarnedView::State::None) json::write_fields(w, view.earned);
  w.end_object();
}

nlohmann::ordered_json ride_earned_json(const RideEarnedView& view) { return json::to_ordered_json(view); }

}  // namespace quillmost::progression
