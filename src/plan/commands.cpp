/*
 * Puts the training plan's functions behind named shell commands. The wrappers hold no rules of
 * their own: they look up the signed-in account, build the directory calls from the identity and
 * the base address, and pass both on with the state kept between calls. What comes back is wrapped
 * in a forms type, which carries the TypeScript text for the interface next to the JSON.
 * Registration at the end ties each name to its wrapper and says where the wrapper's parameters
 * come from.
 */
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
#include "ride/records.hpp"


#include <string>

namespace quillmost::plan {

namespace {

// The plan's answers written by hand (most as forms tagged by their
// "status"), each with its interface type.
using json::Shaped;
using json::shaped;

// The plan, the goal, the availability and an upload's progress, FTP update
// and analysis are the directory's values passed on untouched, whose members
// no record of the client declares: the interface gets JsonValue for them.
struct TodaysRideForms {
  // Written by hand, so it has to change together with the JSON that todays_ride_answer and
  // cached_todays_ride build, as both commands answer in this shape. A level may be null on its
  // own, and the whole levels record may be null too.
  static constexpr std::string_view typescript =
      "{ status: \"ready\"; ride: TodaysRideWire; levels: Record<string, number | null> | null; cached: boolean } | "
      "{ status: \"unavailable\" }";
  using refers = json::Refers<TodaysRideWire>;
};
struct SetGoalForms {
  // Built from the view type and its list of statuses instead of being spelled out, so a new form
  // is added there and not here. The result is a std::string, which is why this is an inline
  // constant and not a constexpr view like the handwritten ones.
  static inline const std::string typescript = json::tagged_typescript<SetGoalView>("status", set_goal_statuses);
  using refers = json::RefersTo<SetGoalView>;
};
struct GoalStateForms {
  // The text follows GoalStateView and goal_state_statuses in the same way as the set-goal forms.
  static inline const std::string typescript = json::tagged_typescript<GoalStateView>("status", goal_state_statuses);
  using refers = json::RefersTo<GoalStateView>;
};
struct FeltForms {
  // The pending form has no members besides its status, because the change in level is known only
  // once the directory has answered. The forms match the two statuses that answer_felt_effort_body
  // gives.
  static constexpr std::string_view typescript =
      "{ status: \"answered\"; change: LevelChangeWire | null; recomputed: boolean } | { status: \"pending\" }";
  using refers = json::Refers<LevelChangeWire>;
};
struct PlanStateForms {
  // The plan is typed as JsonValue, so a member the directory adds to it needs no change here,
  // while the members around it are the client's own and do.
  static constexpr std::string_view typescript =
      "{ status: \"ready\"; plan: JsonValue; levels: Record<string, number | null> | null; cached: boolean } | "
      "{ status: \"unavailable\" }";
  using refers = json::Refers<nlohmann::json>;
};
struct FtpAnswerForms {
  // The interface keeps the numbers' type (RiderNumbers) with its records.
  static constexpr std::string_view typescript = "{ answer: \"used\" | \"kept\"; current: RiderNumbers }";
  using refers = json::Refers<>;
};
struct RideProgressForms {
  // Pending and none are separate forms, so the interface can tell a ride whose answer may still
  // come from one that has nothing to show.
  static constexpr std::string_view typescript =
      "{ status: \"ready\"; progress: JsonValue; ftp_update: JsonValue; analysis: JsonValue } | "
      "{ status: \"pending\" } | { status: \"none\" }";
  using refers = json::Refers<nlohmann::json>;
};
struct WorkoutListForms {
  // A bare array without a status: an empty folder is simply an empty list. Both the rider's own
  // workouts and the road workouts are answered in this form.
  static constexpr std::string_view typescript = "WorkoutSummary[]";
  using refers = json::Refers<ride::WorkoutSummary>;
};
struct ImportedWorkoutForms {
  // Warnings travel beside the summary because a file can be imported and still have something to
  // tell the rider; a failed import is a PlanError instead.
  static constexpr std::string_view typescript = "{ summary: WorkoutSummary; warnings: string[] }";
  using refers = json::Refers<ride::WorkoutSummary>;
};

// There is no error type here: when neither the directory nor the cache has a ride, the answer is
// the "unavailable" form. The optional adjust word, such as "easier", asks for a changed
// suggestion.
Shaped<TodaysRideForms> todays_ride_command(identity::IdentityState& identity, TodaysRideCache& cache,
                                           const std::optional<std::string>& adjust) {
  return {todays_ride_answer(identity::signed_in_account(identity), cache, adjust,
                             directory_today_calls(identity, online::directory_base_url()))};
}

// Given no directory calls at all, so this answers from the cache alone and never waits for the
// network. It shares the cache with todays_ride_command, which fills it.
Shaped<TodaysRideForms> todays_ride_cached_command(identity::IdentityState& identity, TodaysRideCache& cache) {
  return {cached_todays_ride(identity::signed_in_account(identity), cache)};
}

Shaped<PlanStateForms> plan_state_command(identity::IdentityState& identity, PlanAnswers& cache) {
  return {plan_state_answer(identity::signed_in_account(identity), cache,
                           directory_plan_calls(identity, online::directory_base_url()))};
}

// Works on the same kept upload answers that ride_progress_command reads. Once the directory has
// taken the rider's answer, the kept FTP update with this id is cleared, so the ride's progress
// stops offering it.
std::expected<Shaped<FtpAnswerForms>, PlanError> answer_ftp_update_command(identity::IdentityState& identity,
                                                                           RideProgressSource& rides,
                                                                           const std::int64_t& id,
                                                                           const std::string& answer) {
  return shaped<FtpAnswerForms>(answer_ftp_update_for(directory_ftp_answer(identity, online::directory_base_url()),
                                                      *rides.answers, id, answer));
}

// The goal, the none flag and the availability are separately optional: a goal alone sets one, and
// none = true without a goal says that the rider wants none. When the directory can't be reached
// the goal stays in pending and the answer is a "pending" form, while a refusal becomes the
// PlanError.
std::expected<Shaped<SetGoalForms>, PlanError> set_goal_command(identity::IdentityState& identity,
                                                                  PendingGoals& pending,
                                                                  const std::optional<nlohmann::json>& goal,
                                                                  const std::optional<bool>& none,
                                                                  const std::optional<nlohmann::json>& availability) {
  return shaped<SetGoalForms>(set_goal_answer(identity::signed_in_account(identity), pending, goal, none, availability,
                                              directory_goal_calls(identity, online::directory_base_url())));
}

// Takes the pending goals as well because a goal still waiting is delivered first; the state then
// read from the directory already includes it.
Shaped<GoalStateForms> goal_state_command(identity::IdentityState& identity, PendingGoals& pending) {
  return {goal_state_answer(identity::signed_in_account(identity), pending,
                            directory_goal_calls(identity, online::directory_base_url()))};
}

Shaped<WorkoutListForms> list_workouts_command(workout::WorkoutsFolder& folder) {
  return {list_workouts_body(folder.path)};
}

Shaped<WorkoutListForms> list_road_workouts_command() { return {road_workout_list()}; }

std::expected<Shaped<ImportedWorkoutForms>, PlanError> import_workout_command(workout::WorkoutsFolder& folder,
                                                                             const std::string& xml) {
  return shaped<ImportedWorkoutForms>(import_workout_body(folder.path, xml));
}

// The page names the path, so only a file the rider chose in the program's
// own file dialog is read: a page cannot read any other file through it.
std::expected<Shaped<ImportedWorkoutForms>, PlanError> import_workout_file_command(shell::AppHandle& app,
                                                                                  workout::WorkoutsFolder& folder,
                                                                                  const std::string& path) {
  // Must come before the read: a path that was not chosen is refused without the file being
  // opened. A chosen path passes here even when it names a folder or a pipe, and read_workout_file
  // then turns it down with its own text.
  if (!app.assets().chosen(path)) return std::unexpected(PlanError(std::string(workout_not_chosen_text)));
  auto text = read_workout_file(path);
  if (!text) return std::unexpected(std::move(text.error()));
  // From here on the file's text takes the same way as pasted XML, so both commands give the same
  // summary and warnings for the same content.
  return import_workout_command(folder, *text);
}

std::expected<void, PlanError> remove_workout_command(workout::WorkoutsFolder& folder, const std::string& workout_id) {
  return remove_imported_workout(folder.path, workout_id);
}

// Fails with the store's own error type, as the ride is looked up in the local store. The ride's
// directory values come from the answers kept after its upload, so no directory call is made here.
store::HistoryResult<Shaped<RideProgressForms>> ride_progress_command(RideProgressSource& source,
                                                                      const std::int64_t& ride_id) {
  return shaped<RideProgressForms>(ride_progress_body(source.rides->shared(), *source.answers, ride_id));
}

std::expected<Shaped<FeltForms>, PlanError> answer_felt_effort_command(PendingFelt& pending,
                                                                            RideProgressSource& rides,
                                                                            identity::IdentityState& identity,
                                                                            const std::int64_t& ride_id,
                                                                            const std::string& felt) {
  // With no account signed in the answer is still taken and kept, under a blank subject;
  // flush_pending_felt later sends such entries for whichever account is signed in then.
  return shaped<FeltForms>(answer_felt_effort_body(rides.rides->shared(), ride_id, felt,
                                                   directory_post_felt(identity, online::directory_base_url()), pending,
                                                   identity::signed_in_account(identity).value_or("")));
}

}  // namespace

// The bindings after each function stand in the order of its parameters, so a parameter that is
// added or moved needs the same change here. The names in Arg and OptionalArg are the keys the
// page sends, which makes renaming one a change to the interface.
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
  // One binding for the four commands that work on the rider's workouts folder, so that they can't
  // drift apart.
  const shell::State<workout::WorkoutsFolder> workouts{"folder"};
  commands.add("list_workouts", shell::Lane::Quick, &list_workouts_command, workouts);
  // Takes no binding, since the road workouts do not depend on the rider's folder.
  commands.add("list_road_workouts", shell::Lane::Quick, &list_road_workouts_command);
  commands.add("import_workout", shell::Lane::Quick, &import_workout_command, workouts, shell::Arg<std::string>{"xml"});
  // Host hands the wrapper the AppHandle, whose asset scope knows the chosen files. No other
  // command here needs it.
  commands.add("import_workout_file", shell::Lane::Quick, &import_workout_file_command, shell::Host{}, workouts,
               shell::PathArg{"path"});
  commands.add("remove_workout", shell::Lane::Quick, &remove_workout_command, workouts,
               shell::Arg<std::string>{"workout_id"});
  commands.add("ride_progress", shell::Lane::Quick, &ride_progress_command, shell::State<RideProgressSource>{"answers"},
               shell::Arg<std::int64_t>{"ride_id"});
  commands.add("answer_felt_effort", shell::Lane::Quick, &answer_felt_effort_command,
               shell::State<PendingFelt>{"pending"}, shell::State<RideProgressSource>{"rides"},
               shell::State<identity::IdentityState>{"identity"}, shell::Arg<std::int64_t>{"ride_id"},
               shell::Arg<std::string>{"felt"});
}

}  // namespace quillmost::plan
