/*
 * Delivers the rider's goal to the directory and keeps it on disk until the directory has accepted
 * or refused it. Setting a goal stores it first and then sends it; looking at the goal first
 * retries a kept one, then asks for the goal the directory holds. Both paths sort failures with
 * `not_delivered`: a refusal drops the goal, other failures leave it for the next look.
 * PendingGoals guards its map with a mutex and rewrites the file under that mutex on each change,
 * while the directory calls run without it.
 */
#include "plan/goal.hpp"

#include "common/log.hpp"
#include "common/state_record.hpp"
#include "online/calls.hpp"

#include <chrono>

namespace quillmost::plan {

namespace {

using GoalMap = std::map<std::string, PendingGoal, std::less<>>;

// Built on first use, which spares it any dependence on the order in which static objects of
// different files are set up.
const log::Logger& logger() {
  static const log::Logger instance{std::string(goal_target)};
  return instance;
}

// Loading and saving share this description, so path, record name and log texts cannot drift
// apart. With no `other_version` text, a file of another format version is reported with the
// `corrupt` one.
json::StateFile pending_file(const std::filesystem::path& path) {
  return json::StateFile{.path = path,
                         .target = goal_target,
                         .texts = {.unreadable = "unsent goal unreadable; none is pending",
                                   .corrupt = "unsent goal corrupt or in another format; none is pending",
                                   .other_version = std::nullopt,
                                   .write_failed = "could not keep the unsent goal"},
                         .record = "struct PendingFile"};
}

// Not delivered: the rider must sign in, or the directory could not be
// reached or answered something unreadable.
bool not_delivered(const online::DirectoryError& error) {
  // Tested as "not Refused", so any kind added to the enum later would also keep the goal.
  return error.kind() != online::DirectoryError::Kind::Refused;
}

// The status words match the variant's alternatives by position, "state" for GoalState and
// "unavailable" for GoalUnavailable; reordering one list means reordering the other.
nlohmann::ordered_json goal_state_view(const GoalStateView& view) {
  return json::tagged_tree("status", goal_state_statuses, view);
}

// Shows a kept goal as answered, because the rider has chosen even if the directory does not know
// it yet. Choosing no goal becomes the string "none", while availability that was not given
// becomes null. There is no `answered_at`, since that time comes from the directory.
nlohmann::ordered_json kept_goal_view(const PendingGoal& kept) {
  return goal_state_view(GoalState{.answered = true,
                                   .goal = kept.goal.value_or(nlohmann::json("none")),
                                   .availability = kept.availability.value_or(nlohmann::json()),
                                   .answered_at = std::nullopt,
                                   .pending = true});
}

nlohmann::ordered_json set_goal_view(const SetGoalView& view) {
  return json::tagged_tree("status", set_goal_statuses, view);
}

}  // namespace

std::shared_ptr<PendingGoals> PendingGoals::load(const std::filesystem::path& data_dir) {
  // The constructor is private, which rules out std::make_shared here.
  std::shared_ptr<PendingGoals> state(new PendingGoals(data_dir / "goal-pending.json"));
  auto goals = json::load_state_file<GoalMap>(pending_file(state->path_),
                                              [](json::RecordReader& r) { return r.required<GoalMap>("answers"); });
  // When nothing usable was read the map stays empty. No lock is needed, as no other thread can
  // have the object yet.
  if (goals) state->goals_ = std::move(*goals);
  return state;
}

// The caller must hold `mutex_`; locking it again here would be undefined for a std::mutex. The
// whole map is written each time, and a failed save is not passed on: the goals in memory stay as
// they are.
void PendingGoals::write_locked() {
  const json::StateFile file = pending_file(path_);
  (void)json::save_state_member<"answers">(file, goals_);
}

void PendingGoals::keep_pending_goal(const std::string& key, PendingGoal goal) {
  std::lock_guard lock(mutex_);
  // One goal per key: a later one replaces the earlier whole, availability included.
  goals_.insert_or_assign(key, std::move(goal));
  write_locked();
}

// Returns a copy and leaves the entry in place, in spite of the name. The entry goes only through
// `drop_pending_goal`, so a goal that fails to send is still there for the next look.
std::optional<PendingGoal> PendingGoals::take_pending_goal(std::string_view key) const {
  std::lock_guard lock(mutex_);
  if (auto found = goals_.find(key); found != goals_.end()) return found->second;
  if (auto found = goals_.find(std::string_view()); found != goals_.end()) return found->second;
  return std::nullopt;
}

void PendingGoals::drop_pending_goal(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto found = goals_.find(key); found != goals_.end()) goals_.erase(found);
  // Suppose the empty key holds A and the account holds B: B is the one sent. If A were left
  // behind, the next look would fall back to it and send the older choice over B.
  if (auto found = goals_.find(std::string_view()); found != goals_.end()) goals_.erase(found);
  write_locked();
}

GoalMap PendingGoals::snapshot() const {
  std::lock_guard lock(mutex_);
  return goals_;
}

nlohmann::json goal_request(const PendingGoal& goal) {
  // `none` is set only when there is no goal, and absent members are left out of the body. No goal
  // with availability {"days": 2} gives {"none": true, "availability": {"days": 2}}; a goal alone
  // gives just {"goal": ...}.
  return nlohmann::json(json::to_ordered_json(GoalRequest{.goal = goal.goal,
                                                          .none = goal.goal ? std::nullopt : std::optional<bool>(true),
                                                          .availability = goal.availability}));
}

GoalCalls directory_goal_calls(online::DirectoryIdentity& identity, std::string base) {
  GoalCalls calls;
  // `base` is copied into the function but `identity` is held by reference, so the identity must
  // outlive the returned calls.
  calls.set = [&identity, base](const PendingGoal& goal) -> std::expected<SetAnswer, online::DirectoryError> {
    auto reply = online::call_directory_timed(identity, base, "goal/set", goal_request(goal),
                                              std::chrono::milliseconds(20'000));
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto answer = json::read_value<SetAnswer>(*reply);
    // An unreadable reply is reported as unreachable, not as a refusal, so the goal stays kept and
    // is sent again at the next look.
    if (!answer) {
      return std::unexpected(online::DirectoryError::unreachable("the directory's plan summary was unreadable: " +
                                                                 answer.error().message()));
    }
    return std::move(*answer);
  };
  calls.fetch = [&identity, base]() -> std::expected<HeldGoal, online::DirectoryError> {
    auto reply = online::call_directory_timed(identity, base, "goal", nlohmann::json::object(),
                                              std::chrono::milliseconds(10'000));
    if (!reply) return std::unexpected(std::move(reply.error()));
    auto held = json::read_value<HeldGoal>(*reply);
    if (!held) {
      return std::unexpected(
          online::DirectoryError::unreachable("the directory's goal was unreadable: " + held.error().message()));
    }
    return std::move(*held);
  };
  return calls;
}

std::expected<nlohmann::ordered_json, PlanError> set_goal_answer(const std::optional<std::string>& account,
                                                                 PendingGoals& pending,
                                                                 const std::optional<nlohmann::json>& goal,
                                                                 const std::optional<bool>& none,
                                                                 const std::optional<nlohmann::json>& availability,
                                                                 const GoalCalls& calls) {
  const bool no_goal = none.value_or(false);
  // A JSON null counts as no goal, just like an absent one. The check below comes before anything
  // is kept or sent, so a bad request leaves an earlier kept goal untouched.
  const bool has_goal = goal && !goal->is_null();
  if (!has_goal && !no_goal) return std::unexpected(PlanError("give a goal, or none: true"));
  // `none: true` wins over a goal given with it, and null availability is turned into an absent
  // one so that it stays out of the request.
  PendingGoal request{.goal = no_goal ? std::nullopt : goal,
                      .availability = availability && !availability->is_null() ? availability : std::nullopt};
  const std::string key = account.value_or("");
  // Kept before it is sent, so that a crash mid-call loses nothing.
  pending.keep_pending_goal(key, request);
  auto answer = calls.set(request);
  if (answer) {
    pending.drop_pending_goal(key);
    return set_goal_view(GoalAnswered{std::move(answer->plan)});
  }
  if (not_delivered(answer.error())) return set_goal_view(GoalPending{});
  // A refused goal must go too, or each later look would send it again.
  pending.drop_pending_goal(key);
  return std::unexpected(PlanError(answer.error().reason()));
}

nlohmann::ordered_json goal_state_answer(const std::optional<std::string>& account, PendingGoals& pending,
                                         const GoalCalls& calls) {
  // Without an account nothing is shown or sent, even if a goal is waiting under the empty key.
  if (!account) return goal_state_view(GoalUnavailable{});
  bool ask_held = true;
  if (const auto kept = pending.take_pending_goal(*account)) {
    auto sent = calls.set(*kept);
    if (sent) {
      pending.drop_pending_goal(*account);
    } else if (not_delivered(sent.error())) {
      // Asking now could return the directory's older goal and hide the rider's newer choice, so
      // the fetch is skipped and the kept goal is shown as pending.
      ask_held = false;
    } else {
      logger().warn("the directory refused a kept goal; dropping it", {{"reason", sent.error().reason()}});
      pending.drop_pending_goal(*account);
    }
  }
  if (ask_held) {
    if (auto held = calls.fetch()) {
      return goal_state_view(GoalState{.answered = held->answered,
                                       .goal = std::move(held->goal),
                                       .availability = std::move(held->availability),
                                       .answered_at = held->answered_at,
                                       .pending = false});
    }
  }
  // Looked up afresh, since the map may have changed while the calls ran. If a kept goal was just
  // delivered or refused but the fetch failed, it has been dropped, and the answer is normally
  // "unavailable".
  if (const auto kept = pending.take_pending_goal(*account)) return kept_goal_view(*kept);
  return goal_state_view(GoalUnavailable{});
}

}  // namespace quillmost::plan
