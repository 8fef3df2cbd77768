#pragma once
// What a finished ride earned. The server counts a ride and closes its
// account some seconds after the finish; the summary screen asks again and
// again, and this side paces the questions (2 s apart), stops waiting 15 s
// after the finish, and on the final answer works out the levels before and
// after the ride and the items the new level unlocked.
//
//   RideEarnedState state;   // managed for the whole process
//   auto view = ride_earned_job(state, last_finished_ride(session), identity, base, EarningsTime::steady());
//   nlohmann::ordered_json json = ride_earned_json(view);

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/async/clock.hpp"
#include "common/json_record.hpp"
#include "online/calls.hpp"
#include "online/records.hpp"

namespace quillmost::ride {
struct RideSessionState;
}

namespace quillmost::progression {

// Monotonic time and a blocking wait, so that tests run the pacing on a
// clock of their own.
class EarningsTime {
 public:
  virtual ~EarningsTime() = default;
  virtual async::Instant now() const = 0;
  virtual void sleep_until(async::Instant deadline) = 0;
  static EarningsTime& steady();
};

struct UnlockedItem {
  std::string id;
  std::uint8_t min_rider_level = 0;
  bool operator==(const UnlockedItem&) const = default;
};
constexpr auto json_record(json::Tag<UnlockedItem>) {
  return json::record<UnlockedItem>("UnlockedItem", {}, json::field("id", &UnlockedItem::id),
                                    json::field("min_rider_level", &UnlockedItem::min_rider_level));
}

struct Earned {
  std::uint64_t xp = 0;
  std::uint64_t cols = 0;
  std::uint64_t boost_xp = 0;
  std::uint64_t ride_ons = 0;
  bool capped = false;
  bool paused = false;
  std::optional<std::uint8_t> rider_level_before;
  std::optional<std::uint8_t> rider_level_after;
  std::optional<std::uint8_t> rider_level_reached;
  std::vector<UnlockedItem> unlocked;
  std::vector<std::string> feat_items;
  bool operator==(const Earned&) const = default;
};
constexpr auto json_record(json::Tag<Earned>) {
  using E = Earned;
  return json::record<E>("Earned", {}, json::field("xp", &E::xp), json::field("cols", &E::cols),
                         json::field("boost_xp", &E::boost_xp), json::field("ride_ons", &E::ride_ons),
                         json::field("capped", &E::capped), json::field("paused", &E::paused),
                         json::field("rider_level_before", &E::rider_level_before),
                         json::field("rider_level_after", &E::rider_level_after),
                         json::field("rider_level_reached", &E::rider_level_reached),
                         json::field("unlocked", &E::unlocked), json::field("feat_items", &E::feat_items));
}

struct RideEarnedView {
  enum class State { None, Counting, Done, StillCounting };
  State state = State::None;
  Earned earned;  // meaningless for None
  bool operator==(const RideEarnedView&) const = default;
};
constexpr auto json_enum(json::Tag<RideEarnedView::State>) {
  using S = RideEarnedView::State;
  return json::enumeration<S>("EarnedState", {{"none", S::None},
                                                  {"counting", S::Counting},
                                                  {"done", S::Done},
                                                  {"still_counting", S::StillCounting}});
}
// {"state": "none"}, or the state and the earned members.
void json_write(json::ValueWriter& w, const RideEarnedView& view);
constexpr std::string_view json_typescript(json::Tag<RideEarnedView>) {
  return "{ state: \"none\" } | ({ state: \"counting\" | \"done\" | \"still_counting\" } & Earned)";
}
constexpr json::Refers<Earned> json_typescript_refers(json::Tag<RideEarnedView>) { return {}; }

// One finished ride, keyed by its finish instant.
struct EarningsCache {
  async::Instant finished_at;
  std::optional<std::string> lease;
  std::optional<RideEarnedView> settled;
  std::optional<Earned> earned;
  std::optional<async::Instant> last_asked_at;
};

// Held through a whole job, so concurrent asks run one after the other.
struct RideEarnedState {
  std::mutex mutex;
  std::optional<EarningsCache> cache;
};

// The last finished ride: its finish instant and its lease, if any.
struct FinishedRide {
  async::Instant finished_at;
  std::optional<std::string> lease;
};

// The ride's finish instant and then its lease, each copied under its own
// lock and released before the next is taken; none while no ride finished
// since the last set-up.
std::optional<FinishedRide> last_finished_ride(const ride::RideSessionState& session);

Earned refresh_levels_after_ride(online::DirectoryIdentity& identity, std::string_view base, Earned earned);

RideEarnedView fetch_ride_earnings(EarningsCache& cache, online::DirectoryIdentity& identity, std::string_view base,
                                   EarningsTime& time);

RideEarnedView ride_earned_job(RideEarnedState& state, const std::optional<FinishedRide>& last_finished,
                               online::DirectoryIdentity& identity, std::string_view base, EarningsTime& time);

// {"state": "none"}, or the state and the eleven earned keys in order.
nlohmann::ordered_json ride_earned_json(const RideEarnedView& view);

}  // namespace quillmost::progression
