#pragma once
// The rider's weekly goal and availability: values the interface composes and
// the directory holds, passed through unread. A goal that cannot be
// delivered is kept per account (the empty key when nobody is signed in) in
// "goal-pending.json" and delivered by the next look at the goal.

#include "online/errors.hpp"
#include "plan/errors.hpp"

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <variant>

#include <cstdint>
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

inline constexpr std::string_view goal_target = "quillmost_client::goal";

// One unsent goal; a goal of none means the rider chose to have no goal.
struct PendingGoal {
  std::optional<nlohmann::json> goal;
  std::optional<nlohmann::json> availability;
  friend bool operator==(const PendingGoal&, const PendingGoal&) = default;
};

constexpr auto json_record(json::Tag<PendingGoal>) {
  return json::record<PendingGoal>("PendingGoal", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                   json::field("goal", &PendingGoal::goal),
                                   json::field("availability", &PendingGoal::availability));
}

// The directory's answer to "goal/set".
struct SetAnswer {
  std::uint64_t answered_at = 0;
  nlohmann::json plan;
};

constexpr auto json_record(json::Tag<SetAnswer>) {
  return json::record<SetAnswer>("SetAnswer", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                 json::field("answered_at", &SetAnswer::answered_at),
                                 json::field("plan", &SetAnswer::plan));
}

// The directory's answer to "goal".
struct HeldGoal {
  bool answered = false;
  nlohmann::json goal;
  nlohmann::json availability;
  std::optional<std::uint64_t> answered_at;
};

constexpr auto json_record(json::Tag<HeldGoal>) {
  return json::record<HeldGoal>("HeldGoal", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                json::field("answered", &HeldGoal::answered), json::field("goal", &HeldGoal::goal),
                                json::field("availability", &HeldGoal::availability),
                                json::field("answered_at", &HeldGoal::answered_at));
}

class PendingGoals {
 public:
  // Reads "goal-pending.json" of the data directory once; never fails.
  static std::shared_ptr<PendingGoals> load(const std::filesystem::path& data_dir);

  void keep_pending_goal(const std::string& key, PendingGoal goal);
  // The key's goal, else the one kept while nobody was signed in.
  std::optional<PendingGoal> take_pending_goal(std::string_view key) const;
  // Removes the key's goal and the signed-out one.
  void drop_pending_goal(std::string_view key);
  std::map<std::string, PendingGoal, std::less<>> snapshot() const;

 private:
  explicit PendingGoals(std::filesystem::path path) : path_(std::move(path)) {}
  void write_locked();

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  std::map<std::string, PendingGoal, std::less<>> goals_;
};

struct GoalCalls {
  std::function<std::expected<SetAnswer, online::DirectoryError>(const PendingGoal&)> set;
  std::function<std::expected<HeldGoal, online::DirectoryError>()> fetch;
};

// "goal/set" (20 s) and "goal" (10 s) over the directory at `base`.
GoalCalls directory_goal_calls(online::DirectoryIdentity& identity, std::string base);

// The body of "goal/set": `none: true` or the goal, then the availability.
struct GoalRequest {
  std::optional<nlohmann::json> goal;
  std::optional<bool> none;
  std::optional<nlohmann::json> availability;
};
constexpr auto json_record(json::Tag<GoalRequest>) {
  return json::record<GoalRequest>("GoalRequest", {.omit_none = true}, json::field("goal", &GoalRequest::goal),
                                   json::field("none", &GoalRequest::none),
                                   json::field("availability", &GoalRequest::availability));
}
nlohmann::json goal_request(const PendingGoal& goal);

// The answers below, tagged by "status". The directory's plan, goal and
// availability are passed on untouched: the interface gets JsonValue.
struct GoalAnswered {
  nlohmann::json plan;
};
struct GoalPending {};
using SetGoalView = std::variant<GoalAnswered, GoalPending>;
inline constexpr std::array<std::string_view, 2> set_goal_statuses = {"answered", "pending"};
constexpr auto json_record(json::Tag<GoalAnswered>) {
  return json::record<GoalAnswered>("GoalAnswered", {}, json::field("plan", &GoalAnswered::plan));
}

struct GoalState {
  bool answered = false;
  nlohmann::json goal;
  nlohmann::json availability;
  std::optional<std::uint64_t> answered_at;
  bool pending = false;
};
struct GoalUnavailable {};
using GoalStateView = std::variant<GoalState, GoalUnavailable>;
inline constexpr std::array<std::string_view, 2> goal_state_statuses = {"state", "unavailable"};
constexpr auto json_record(json::Tag<GoalState>) {
  using S = GoalState;
  return json::record<S>("GoalState", {}, json::field("answered", &S::answered), json::field("goal", &S::goal),
                         json::field("availability", &S::availability), json::field("answered_at", &S::answered_at),
                         json::field("pending", &S::pending));
}

// The body of `set_goal`: {"status": "answered", plan} or {"status":
// "pending"}; the refusal's reason, or the missing-goal text, as the error.
// `account` is none when nobody is signed in (kept under the empty key).
std::expected<nlohmann::ordered_json, PlanError> set_goal_answer(const std::optional<std::string>& account,
                                                                 PendingGoals& pending,
                                                                 const std::optional<nlohmann::json>& goal,
                                                                 const std::optional<bool>& none,
                                                                 const std::optional<nlohmann::json>& availability,
                                                                 const GoalCalls& calls);
// The body of `goal_state`: {"status": "state", answered, goal,
// availability, answered_at, pending} or {"status": "unavailable"}.
nlohmann::ordered_json goal_state_answer(const std::optional<std::string>& account, PendingGoals& pending,
                                         const GoalCalls& calls);

}  // namespace quillmost::plan
