#include "plan/commands.hpp"

#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "plan/felt_effort.hpp"
#include "plan/goal.hpp"
#include "plan/plan_state.hpp"
#include "plan/ride_answers.hpp"
#include "ride/ride_start.hpp"
#include "plan/todays_ride.hpp"
#include "plan/workouts.hpp"

namespace quillmost::plan {

namespace {

// An answer the plan writes by hand as forms tagged by their "status": it
// goes out exactly as written, and the interface gets the forms' type
// (`Forms::typescript`, naming the declared records of `Forms::refers`).
template <class Forms>
struct Tagged {
  nlohmann::ordered_json view;
};
template <class Forms>
void json_write(json::ValueWriter& w, const Tagged<Forms>& answer) {
  w.value(answer.view);
}
template <class Forms>
constexpr std::string_view json_typescript(json::Tag<Tagged<Forms>>) {
  return Forms::typescript;
}
template <class Forms>
constexpr typename Forms::refers json_typescript_refers(json::Tag<Tagged<Forms>>) {
  return {};
}
template <class Forms, class E>
std::expected<Tagged<Forms>, E> tagged(std::expected<nlohmann::ordered_json, E> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  return Tagged<Forms>{std::move(*answer)};
}

struct TodaysRideForms {
  static constexpr std::string_view typescript =
      "{ status: \"ready\"; ride: TodaysRideWire; levels: Record<string, number | null> | null; cached: boolean } | "
      "{ status: \"unavailable\" }";
  using refers = json::Refers<TodaysRideWire>;
};
struct SetGoalForms {
  static constexpr std::string_view typescript = "{ status: \"answered\"; plan: JsonValue } | { status: \"pending\" }";
  using refers = json::Refers<nlohmann::json>;
};
struct GoalStateForms {
  static constexpr std::string_view typescript =
      "{ status: \"state\"; answered: boolean; goal: JsonValue; availability: JsonValue; answered_at: number | null; "
      "pending: boolean } | { status: \"unavailable\" }";
  using refers = json::Refers<nlohmann::json>;
};
struct FeltForms {
  static constexpr std::string_view typescript =
      "{ status: \"answered\"; change: LevelChangeWire | null; recomputed: boolean } | { status: \"pending\" }";
  using refers = json::Refers<LevelChangeWire>;
};

Tagged<TodaysRideForms> todays_ride_command(identity::IdentityState& identity, TodaysRideCache& cache,
                                           const std::optional<std::string>& adjust) {
  return {todays_ride_answer(identity::signed_in_account(identity), cache, adjust,
                             directory_today_calls(identity, online::directory_base_url()))};
}

Tagged<TodaysRideForms> todays_ride_cached_command(identity::IdentityState& identity, TodaysRideCache& cache) {
  return {cached_todays_ride(identity::signed_in_account(identity), cache)};
}

nlohmann::ordered_json plan_state_command(identity::IdentityState& identity, PlanAnswers& cache) {
  return plan_state_answer(identity::signed_in_account(identity), cache,
                           directory_plan_calls(identity, online::directory_base_url()));
}

std::expected<nlohmann::ordered_json, PlanError> answer_ftp_update_command(identity::IdentityState& identity,
                                                                           RideProgressSource& rides,
                                                                           const std::int64_t& id,
                                                                           const std::string& answer) {
  return answer_ftp_update_for(directory_ftp_answer(identity, online::directory_base_url()), *rides.answers, id,
                               answer);
}

std::expected<Tagged<SetGoalForms>, PlanError> set_goal_command(identity::IdentityState& identity,
                                                                  PendingGoals& pending,
                                                                  const std::optional<nlohmann::json>& goal,
                                                                  const std::optional<bool>& none,
                                                                  const std::optional<nlohmann::json>& availability) {
  return tagged<SetGoalForms>(set_goal_answer(identity::signed_in_account(identity), pending, goal, none, availability,
                                              directory_goal_calls(identity, online::directory_base_url())));
}

Tagged<GoalStateForms> goal_state_command(identity::IdentityState& identity, PendingGoals& pending) {
  return {goal_state_answer(identity::signed_in_account(identity), pending,
                            directory_goal_calls(identity, online::directory_base_url()))};
}

nlohmann::ordered_json list_workouts_command(WorkoutsFolder& folder) { return list_workouts_body(folder.path); }

std::expected<nlohmann::ordered_json, PlanError> import_workout_command(WorkoutsFolder& folder,
                                                                       const std::string& xml) {
  return import_workout_body(folder.path, xml);
}

std::expected<void, PlanError> remove_workout_command(WorkoutsFolder& folder, const std::string& workout_id) {
  return remove_imported_workout(folder.path, workout_id);
}

store::HistoryResult<nlohmann::ordered_json> ride_progress_command(RideProgressSource& source,
                                                                  const std::int64_t& ride_id) {
  return ride_progress_body({source.session->database_mutex, *source.store}, *source.answers, ride_id);
}

std::expected<Tagged<FeltForms>, PlanError> answer_felt_effort_command(PendingFelt& pending,
                                                                            RideProgressSource& rides,
                                                                            identity::IdentityState& identity,
                                                                            const std::int64_t& ride_id,
                                                                            const std::string& felt) {
  return tagged<FeltForms>(answer_felt_effort_body({rides.session->database_mutex, *rides.store}, ride_id, felt,
                                                  directory_post_felt(identity, online::directory_base_url()), pending,
                                                  identity::signed_in_account(identity).value_or("")));
}

}  // namespace

void register_commands(shell::Registry& registry) {
  auto commands = registry.module("plan");
  commands.add("todays_ride", shell::Lane::Quick, &todays_ride_command,
               shell::State<identity::IdentityState>{"identity"}, shell::State<TodaysRideCache>{"cache"},
               shell::OptionalArg<std::string>{"adjust"});
  commands.add("todays_ride_cached", shell::Lane::Quick, &todays_ride_cached_command,
               shell::State<identity::IdentityState>{"identity"}, shell::State<TodaysRideCache>{"cache"});
  commands.add("plan_state", shell::Lane::Quick, &plan_state_command,
               shell::State<identity::IdentityState>{"identity"}, shell::State<PlanAnswers>{"cache"});
  commands.add("answer_ftp_update", shell::Lane::Quick, &answer_ftp_update_command,
               shell::State<identity::IdentityState>{"identity"}, shell::State<RideProgressSource>{"rides"},
               shell::Arg<std::int64_t>{"id"}, shell::Arg<std::string>{"answer"});
  commands.add("set_goal", shell::Lane::Quick, &set_goal_command, shell::State<identity::IdentityState>{"identity"},
               shell::State<PendingGoals>{"pending"}, shell::OptionalArg<nlohmann::json>{"goal"},
               shell::OptionalArg<bool>{"none"}, shell::OptionalArg<nlohmann::json>{"availability"});
  commands.add("goal_state", shell::Lane::Quick, &goal_state_command,
               shell::State<identity::IdentityState>{"identity"}, shell::State<PendingGoals>{"pending"});
  commands.add("list_workouts", shell::Lane::Quick, &list_workouts_command, shell::State<WorkoutsFolder>{"folder"});
  commands.add("list_road_workouts", shell::Lane::Quick, &road_workout_list);
  commands.add("import_workout", shell::Lane::Quick, &import_workout_command, shell::State<WorkoutsFolder>{"folder"},
               shell::Arg<std::string>{"xml"});
  commands.add("remove_workout", shell::Lane::Quick, &remove_workout_command, shell::State<WorkoutsFolder>{"folder"},
               shell::Arg<std::string>{"workout_id"});
  commands.add("ride_progress", shell::Lane::Quick, &ride_progress_command, shell::State<RideProgressSource>{"answers"},
               shell::Arg<std::int64_t>{"ride_id"});
  commands.add("answer_felt_effort", shell::Lane::Quick, &answer_felt_effort_command,
               shell::State<PendingFelt>{"pending"}, shell::State<RideProgressSource>{"rides"},
               shell::State<identity::IdentityState>{"identity"}, shell::Arg<std::int64_t>{"ride_id"},
               shell::Arg<std::string>{"felt"});
}

}  // namespace quillmost::plan
