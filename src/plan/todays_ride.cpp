/*
 * Asks the directory for today's ride and the rider's levels and turns the outcome into the JSON
 * view, falling back on the last plain suggestion kept for the account. The account and the
 * adjustment are checked first, then the ride is asked, then the levels, and a plain result is
 * kept before it is shown. The directory is reached through the two functions of TodayCalls, so
 * the logic does not depend on the network. A failed call does not reach the caller as an error:
 * it ends in a kept view, in kept or null levels, or in "unavailable".
 */
#include "plan/todays_ride.hpp"

#include "common/log.hpp"
#include "common/state_record.hpp"
#include "online/calls.hpp"

#include <array>
#include <chrono>

namespace quillmost::plan {

namespace {

const log::Logger& logger() {
  static const log::Logger instance{std::string(todays_ride_target)};
  return instance;
}

// Loading and keeping share this description, so both use the same path, log target and texts.
// Another format version has no text of its own and is reported with the corrupt one.
json::StateFile cache_file(const std::filesystem::path& path) {
  return json::StateFile{.path = path,
                         .target = todays_ride_target,
                         .texts = {.unreadable = "today's ride cache unreadable; none is kept",
                                   .corrupt = "today's ride cache corrupt or in another format; none is kept",
                                   .other_version = std::nullopt,
                                   .write_failed = "could not keep today's ride"},
                         .record = "struct CacheFile"};
}

using AnswerMap = std::map<std::string, Answer, std::less<>>;

// The body of "today": the rider's adjustment, null for the plain suggestion.
struct TodayRequest {
  std::optional<std::string> adjust;
};

constexpr auto json_record(json::Tag<TodayRequest>) {
  return json::record<TodayRequest>("TodayRequest", {}, json::field("adjust", &TodayRequest::adjust));
}

// The limit holds for each call, so an answer that asks for the ride and then the levels can wait
// about 20 s in all.
constexpr std::chrono::milliseconds call_timeout{10'000};

}  // namespace

std::shared_ptr<TodaysRideCache> TodaysRideCache::load(const std::filesystem::path& data_dir) {
  // The constructor is private, which std::make_shared could not call, hence the plain new.
  std::shared_ptr<TodaysRideCache> cache(new TodaysRideCache(data_dir / "todays-ride.json"));
  // A file without the "answers" member counts as unusable; the map then stays empty and the next
  // keep writes the file anew.
  auto answers = json::load_state_file<AnswerMap>(cache_file(cache->path_), [](json::RecordReader& r) {
    return r.required<AnswerMap>("answers");
  });
  if (answers) cache->answers_ = std::move(*answers);
  return cache;
}

void TodaysRideCache::keep(const std::string& account, Answer answer) {
  // The lock is held through the write as well, so two keeps cannot leave the older map in the
  // file after the newer one. A find has to wait for the write meanwhile.
  std::lock_guard lock(mutex_);
  answers_.insert_or_assign(account, std::move(answer));
  const json::StateFile file = cache_file(path_);
  (void)json::save_state_member<"answers">(file, answers_);
}

// Returns a copy, because the entry may be replaced as soon as the lock is released.
std::optional<Answer> TodaysRideCache::find(std::string_view account) const {
  std::lock_guard lock(mutex_);
  const auto found = answers_.find(account);
  if (found == answers_.end()) return std::nullopt;
  return found->second;
}

bool is_adjustment(std::string_view word) {
  static constexpr std::array<std::string_view, 4> words{"easier", "harder", "shorter", "elsewhere"};
  return std::ranges::find(words, word) != words.end();
}

// Both functions hold `identity` by reference, so it must outlive the returned calls; `base` is
// copied into each of them.
TodayCalls directory_today_calls(online::DirectoryIdentity& identity, std::string base) {
  TodayCalls calls;
  calls.today = [&identity, base](const std::optional<std::string>& adjust)
      -> std::expected<TodaysRideWire, online::DirectoryError> {
    const nlohmann::json request(json::to_ordered_json(TodayRequest{.adjust = adjust}));
    auto reply = online::call_directory_timed(identity, base, "today", request, call_timeout);
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto ride = json::read_value<TodaysRideWire>(*reply);
    // A reply that arrives but cannot be read is reported as unreachable, so the caller treats it
    // like an outage and can still show the kept ride.
    if (!ride) {
      return std::unexpected(online::DirectoryError::unreachable("the directory's today's ride was unreadable: " +
                                                                 ride.error().message()));
    }
    return std::move(*ride);
  };
  calls.levels = [&identity, base]() { return ask_levels(identity, base); };
  return calls;
}

std::expected<FocusLevels, online::DirectoryError> ask_levels(online::DirectoryIdentity& identity,
                                                             std::string_view base) {
  auto reply = online::call_directory_timed(identity, base, "levels", nlohmann::json::object(), call_timeout);
  if (!reply) return std::unexpected(std::move(reply.error()));
  // The order matters: at() throws on a value that is no object or lacks the member, so both are
  // ruled out before it is used here and below.
  if (!reply->is_object() || !reply->contains("levels") || !reply->at("levels").is_object()) {
    return std::unexpected(online::DirectoryError::unreachable("the directory's levels were unreadable"));
  }
  auto levels = json::read_value<FocusLevels>(reply->at("levels"));
  if (!levels) {
    return std::unexpected(
        online::DirectoryError::unreachable("the directory's levels were unreadable: " + levels.error().message()));
  }
  return std::move(*levels);
}

nlohmann::ordered_json todays_ride_view(const Answer& answer, bool cached) { return ready_view(answer, cached); }

nlohmann::ordered_json unavailable_view() { return {{"status", "unavailable"}}; }

nlohmann::ordered_json todays_ride_answer(const std::optional<std::string>& account, TodaysRideCache& cache,
                                          const std::optional<std::string>& adjust, const TodayCalls& calls) {
  if (!account) return unavailable_view();
  if (adjust && !is_adjustment(*adjust)) return unavailable_view();
  auto ride = calls.today(adjust);
  if (!ride) {
    logger().info("today's ride could not be asked", {{"denied", ride.error().debug()}});
    // The kept ride is a plain suggestion and would not match the adjustment asked for, so an
    // adjusted ask gets no fallback.
    if (adjust) return unavailable_view();
    const auto kept = cache.find(*account);
    return kept ? todays_ride_view(*kept, true) : unavailable_view();
  }
  Answer fresh{.ride = std::move(*ride), .levels = std::nullopt};
  // Missing levels do not spoil a fresh ride: the account's kept levels stand in, or null when
  // there are none. On a plain ask they are kept again with the new ride, so they last through
  // repeated failures.
  if (auto levels = calls.levels()) {
    fresh.levels = std::move(*levels);
  } else if (const auto kept = cache.find(*account)) {
    fresh.levels = kept->levels;
  }
  // Only the plain suggestion is kept, so the kept one is never an adjusted one.
  if (!adjust) cache.keep(*account, fresh);
  return todays_ride_view(fresh, false);
}

// Asks nothing of the directory, so the view is marked as cached even when the answer was kept a
// moment ago.
nlohmann::ordered_json cached_todays_ride(const std::optional<std::string>& account, const TodaysRideCache& cache) {
  if (!account) return unavailable_view();
  const auto kept = cache.find(*account);
  return kept ? todays_ride_view(*kept, true) : unavailable_view();
}

}  // namespace quillmost::plan
