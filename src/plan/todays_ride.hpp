#pragma once
// Today's suggested ride: asked of the directory, passed through, and the
// last plain (unadjusted) suggestion kept per account in "todays-ride.json",
// so that the hub has something to show while the directory is out of reach.

#include "online/errors.hpp"
#include "plan/records.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::online {
class DirectoryIdentity;
}

namespace quillmost::plan {

inline constexpr std::string_view todays_ride_target = "quillmost_client::todays_ride";

class TodaysRideCache {
 public:
  // Reads "todays-ride.json" of the data directory once; never fails (an
  // unusable file is logged and the cache starts empty).
  static std::shared_ptr<TodaysRideCache> load(const std::filesystem::path& data_dir);

  const std::filesystem::path& path() const { return path_; }

  // Replaces the account's answer and rewrites the file; a failed write is
  // logged and memory keeps the answer.
  void keep(const std::string& account, Answer answer);
  std::optional<Answer> find(std::string_view account) const;

 private:
  explicit TodaysRideCache(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<std::string, Answer, std::less<>> answers_;
};

// The adjustments the directory may be asked for, compared byte for byte.
bool is_adjustment(std::string_view word);

// What the answer needs of the directory.
struct TodayCalls {
  std::function<std::expected<TodaysRideWire, online::DirectoryError>(const std::optional<std::string>& adjust)> today;
  std::function<std::expected<FocusLevels, online::DirectoryError>()> levels;
};

// The two calls over the directory at `base` (10 s each).
TodayCalls directory_today_calls(online::DirectoryIdentity& identity, std::string base);
// The "levels" call: the reply's `levels` member; a reply without that
// object is a failure.
std::expected<FocusLevels, online::DirectoryError> ask_levels(online::DirectoryIdentity& identity,
                                                             std::string_view base);

// {"status": "ready", ride, levels, cached} or {"status": "unavailable"}.
nlohmann::ordered_json todays_ride_view(const Answer& answer, bool cached);
nlohmann::ordered_json unavailable_view();

// The body of `todays_ride`: `account` is the signed-in subject, none when
// nobody is signed in (then nothing is asked and nothing kept is shown).
nlohmann::ordered_json todays_ride_answer(const std::optional<std::string>& account, TodaysRideCache& cache,
                                          const std::optional<std::string>& adjust, const TodayCalls& calls);
// The body of `todays_ride_cached`: the kept answer only.
nlohmann::ordered_json cached_todays_ride(const std::optional<std::string>& account, const TodaysRideCache& cache);

}  // namespace quillmost::plan
