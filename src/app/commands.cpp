/*
 * Builds the table through which the page's calls reach the program's features. Features declare
 * their commands in a registry; command_table then walks the fixed list of names and takes the
 * declared command for each, or puts in one that answers that the feature is not available. So
 * each listed name gets an answer, however few features were registered. register_commands covers
 * the groups that need nothing from a host, and register_program_commands adds the rest with the
 * host's folders, link opener and other hooks. Registration has to be finished before the table is
 * built, since command_table reads the registry once.
 */
#include "app/commands.hpp"

#include "app/editor_state.hpp"
#include "catalogue/commands.hpp"
#include "devices/commands.hpp"
#include "ride/draft_commands.hpp"
#include "ride/ride_start.hpp"
#include "app/footfall.hpp"
#include "app/host.hpp"
#include "app/host_commands.hpp"
#include "app/logging.hpp"
#include "plan/commands.hpp"
#include "plan/workouts.hpp"
#include "route_editor/commands.hpp"
#include "shell/page_storage.hpp"
#include "publishing/commands.hpp"
#include "world_editor/commands.hpp"
#include "progression/commands.hpp"
#include "social/commands.hpp"
#include "updater/commands.hpp"
#include "identity/commands.hpp"
#include "platform/links/open_link.hpp"
#include "ride/records.hpp"
#include "workout/library.hpp"

#include <array>

namespace quillmost::app {

namespace {

using shell::Runs;

constexpr std::array all_command_specs = std::to_array<CommandSpec>({
    {"answer_felt_effort", Runs::Runtime, "plan"},
    {"answer_ftp_update", Runs::Runtime, "plan"},
    {"apply_layer", Runs::Runtime, "world editor"},
    {"bake_log", Runs::Runtime, "route editor"},
    {"bake_state", Runs::Runtime, "route editor"},
    {"begin_footfall", Runs::InlineOnCaller, "usage reports"},
    {"begin_sign_in", Runs::Runtime, "identity"},
    {"cancel_sign_in", Runs::Runtime, "identity"},
    {"check_for_update", Runs::Runtime, "updater"},
    {"connect_garmin", Runs::Runtime, "store"},
    {"connect_strava", Runs::Runtime, "store"},
    {"connect_trainer", Runs::Runtime, "devices"},
    {"delete_ride_everywhere", Runs::Runtime, "store"},
    {"disconnect_garmin", Runs::Runtime, "store"},
    {"disconnect_strava", Runs::Runtime, "store"},
    {"draft_matches_published", Runs::Runtime, "world editor"},
    {"draft_recipe", Runs::Runtime, "route editor"},
    {"edit_recipe", Runs::Runtime, "route editor"},
    {"editor_available", Runs::Runtime, "world editor"},
    {"editor_manifest_sha256", Runs::Runtime, "world editor"},
    {"end_sign_in", Runs::Runtime, "identity"},
    {"export_device_report", Runs::Runtime, "devices"},
    {"find_video", Runs::Runtime, "route publishing"},
    {"finish_ride", Runs::Runtime, "ride commands"},
    {"finish_state", Runs::Runtime, "route publishing"},
    {"footage_upload_progress", Runs::Runtime, "route publishing"},
    {"footfall_sharing", Runs::InlineOnCaller, "usage reports"},
    {"ftp_pending", Runs::Runtime, "identity"},
    {"garmin_status", Runs::Runtime, "store"},
    {"goal_state", Runs::Runtime, "plan"},
    {"group_board", Runs::Runtime, "ride commands"},
    {"haptic", Runs::Runtime, "haptics"},
    {"hash_route", Runs::Runtime, "route publishing"},
    {"held_devices", Runs::Runtime, "devices"},
    {"identity_status", Runs::Runtime, "identity"},
    {"import_ride", Runs::Runtime, "store"},
    {"import_workout", Runs::Runtime, "plan"},
    {"import_workout_file", Runs::Runtime, "plan"},
    {"items_status", Runs::Runtime, "progression"},
    {"leaderboard", Runs::Runtime, "social"},
    {"list_rides", Runs::Runtime, "store"},
    {"list_road_workouts", Runs::Runtime, "plan"},
    {"list_routes", Runs::Runtime, "world"},
    {"list_workouts", Runs::Runtime, "plan"},
    {"list_your_rides", Runs::Runtime, "store"},
    {"load_draft_world", Runs::Runtime, "ride commands"},
    {"load_editor_world", Runs::Runtime, "world editor"},
    {"load_filmed_route", Runs::Runtime, "route editor"},
    {"load_filmed_still", Runs::Runtime, "route editor"},
    {"load_recipe", Runs::Runtime, "route editor"},
    {"load_server_filmed_route", Runs::Runtime, "route editor"},
    {"load_world", Runs::Runtime, "ride commands"},
    {"log_frame_stats", Runs::Runtime, "ride commands"},
    {"machine_signals", Runs::Runtime, "machine signals"},
    {"map_picture_get", Runs::Runtime, "world"},
    {"map_picture_put", Runs::Runtime, "world"},
    {"map_pictures_missing", Runs::Runtime, "world"},
    {"mark_revealed", Runs::Runtime, "progression"},
    {"measure_append", Runs::Runtime, "measurement"},
    {"measure_display", Runs::InlineOnCaller, "measurement"},
    {"measure_plan", Runs::InlineOnCaller, "measurement"},
    {"new_route", Runs::Runtime, "route publishing"},
    {"open_download", Runs::Runtime, "identity"},
    {"open_layer", Runs::Runtime, "world editor"},
    {"open_session", Runs::Runtime, "identity"},
    {"page_storage_read", Runs::Runtime, "page storage"},
    {"page_storage_write", Runs::Runtime, "page storage"},
    {"pair_heart_rate_monitor", Runs::Runtime, "devices"},
    {"pair_shifter", Runs::Runtime, "devices"},
    {"plan_state", Runs::Runtime, "plan"},
    {"process_check", Runs::Runtime, "route publishing"},
    {"profile_range", Runs::Runtime, "route editor"},
    {"progress_status", Runs::Runtime, "progression"},
    {"publish_route", Runs::Runtime, "world editor"},
    {"purchase_item", Runs::Runtime, "progression"},
    {"read_layer", Runs::Runtime, "world editor"},
    {"read_video", Runs::Runtime, "route publishing"},
    {"reconcile_rider_numbers", Runs::Runtime, "identity"},
    {"record_ftp_offer", Runs::Runtime, "ride commands"},
    {"remove_workout", Runs::Runtime, "plan"},
    {"report_footfall", Runs::InlineOnCaller, "usage reports"},
    {"reroute_path", Runs::Runtime, "world editor"},
    {"restart_bake", Runs::Runtime, "route editor"},
    {"restart_to_update", Runs::Runtime, "updater"},
    {"ride_draft", Runs::Runtime, "ride commands"},
    {"ride_earned", Runs::Runtime, "progression"},
    {"ride_go", Runs::Runtime, "ride commands"},
    {"ride_it_available", Runs::Runtime, "ride commands"},
    {"ride_on", Runs::Runtime, "ride commands"},
    {"ride_profile", Runs::Runtime, "world editor"},
    {"ride_progress", Runs::Runtime, "plan"},
    {"ride_report", Runs::Runtime, "store"},
    {"ride_samples", Runs::Runtime, "store"},
    {"route_editor_available", Runs::Runtime, "world editor"},
    {"route_preview", Runs::Runtime, "route editor"},
    {"route_step", Runs::Runtime, "route editor"},
    {"save_layer", Runs::Runtime, "world editor"},
    {"save_recipe", Runs::Runtime, "route editor"},
    {"save_rider_name", Runs::Runtime, "social"},
    {"save_tcx", Runs::Runtime, "store"},
    {"seek_preview", Runs::Runtime, "route editor"},
    {"send_feedback", Runs::Runtime, "feedback"},
    {"server_route", Runs::Runtime, "route publishing"},
    {"server_route_action", Runs::Runtime, "route publishing"},
    {"server_routes", Runs::Runtime, "route publishing"},
    {"set_difficulty", Runs::Runtime, "ride commands"},
    {"set_footfall_sharing", Runs::InlineOnCaller, "usage reports"},
    {"set_goal", Runs::Runtime, "plan"},
    {"set_preview_check", Runs::Runtime, "route editor"},
    {"set_preview_speed", Runs::Runtime, "route editor"},
    {"set_rider_numbers", Runs::Runtime, "identity"},
    {"shift", Runs::Runtime, "ride commands"},
    {"social_invite", Runs::Runtime, "social"},
    {"social_redeem", Runs::Runtime, "social"},
    {"social_remove", Runs::Runtime, "social"},
    {"social_request", Runs::Runtime, "social"},
    {"social_respond", Runs::Runtime, "social"},
    {"social_search", Runs::Runtime, "social"},
    {"social_set_handle", Runs::Runtime, "social"},
    {"social_snapshot", Runs::Runtime, "social"},
    {"social_start", Runs::Runtime, "social"},
    {"social_stop", Runs::Runtime, "social"},
    {"start_bake", Runs::Runtime, "route editor"},
    {"start_device_search", Runs::Runtime, "devices"},
    {"start_preview", Runs::Runtime, "route editor"},
    {"start_ride", Runs::Runtime, "ride commands"},
    {"stop_bake", Runs::Runtime, "route editor"},
    {"stop_device_search", Runs::Runtime, "devices"},
    {"stop_preview", Runs::Runtime, "route editor"},
    {"strava_status", Runs::Runtime, "store"},
    {"submit_route", Runs::Runtime, "route publishing"},
    {"take_page_lost", Runs::InlineOnCaller, "page reload"},
    {"todays_ride", Runs::Runtime, "plan"},
    {"todays_ride_cached", Runs::Runtime, "plan"},
    {"track_report", Runs::Runtime, "route editor"},
    {"unpair_heart_rate_monitor", Runs::Runtime, "devices"},
    {"unpair_shifter", Runs::Runtime, "devices"},
    {"unpair_trainer", Runs::Runtime, "devices"},
    {"update_route", Runs::Runtime, "route editor"},
    {"update_server_route", Runs::Runtime, "route publishing"},
    {"update_state", Runs::Runtime, "updater"},
    {"upload_route_footage", Runs::Runtime, "route publishing"},
    {"video_parts", Runs::Runtime, "route publishing"},
    {"workout_control", Runs::Runtime, "ride commands"},
    {"your_routes", Runs::Runtime, "route publishing"},
});

// The caller gets one fixed text whatever the command was; its name and owner go to the debug log,
// which is the place to look when a page reports a feature as missing.
shell::CommandError not_available(std::string_view name, std::string_view owner) {
  logger(LogTarget::Commands).debug("a command of a feature not in this build was called",
                                    {{"command", name}, {"owner", owner}});
  return shell::CommandError(std::string(not_available_text));
}

// Fits the platform's way of opening a link to the result type the store's host expects: the
// platform's message is kept and wrapped as a sentence of a ride history error. Success carries no
// value.
store::HistoryResult<void> open_link(std::string_view url) {
  auto opened = platform::links::open_in_browser(url);
  if (!opened) return std::unexpected(store::RideHistoryError::sentence(opened.error().message()));
  return {};
}

}  // namespace

// The view points at a constant array that lasts as long as the program, so callers may keep it.
std::span<const CommandSpec> command_specs() { return all_command_specs; }

// These four groups take nothing but the registry. Both the plain command_table() and
// register_program_commands come through here, so a group added here is in both tables; one that
// needs something from a host belongs in register_program_commands.
void register_commands(shell::Registry& registry) {
  register_host_commands(registry);
  register_footfall_commands(registry);
  updater::register_update_commands(registry);
  shell::register_page_storage_commands(registry);
}

shell::CommandTable command_table(const shell::Registry& registry) {
  shell::CommandTable table;
  // Counts the rows that found a declaration, for the comparison after the loop.
  std::size_t listed = 0;
  for (const auto& entry : all_command_specs) {
    if (const auto* declared = registry.find(entry.name)) {
      table.add(declared->command);
      ++listed;
    } else if (entry.runs == Runs::InlineOnCaller) {
      // The row is copied into the handler, which therefore does not depend on the loop variable.
      // An inline command gives its outcome directly, with no coroutine.
      table.add_inline(std::string(entry.name), [entry](shell::AppHandle&, const shell::Call&) -> shell::Outcome {
        return std::unexpected(not_available(entry.name, entry.owner));
      });
    } else {
      // The same answer as a coroutine. Its call is taken by value, so it lives in the coroutine's
      // own frame. The captured row does not: it stays in the lambda object, which has to outlive
      // a task that is still running.
      table.add_task(std::string(entry.name), [entry](shell::AppHandle&, shell::Call) -> asio::awaitable<shell::Outcome> {
        co_return std::unexpected(not_available(entry.name, entry.owner));
      });
    }
  }
  // Catches a declaration whose name is missing from the list or spelt differently there; the loop
  // would pass over it without a word. If three commands are declared and one is misspelt, two
  // rows match, and 2 is not 3.
  QUILLMOST_INVARIANT(listed == registry.declarations().size(), "every declared command is one of the listed names");
  return table;
}

// The table without any host: the four groups of register_commands work, and each other listed
// name answers that it is not available.
shell::CommandTable command_table() {
  shell::Registry registry;
  register_commands(registry);
  return command_table(registry);
}

// The host parts for the real program. The folders and the log path are given as functions, so
// they are worked out when a command asks and not while the host is built; the workout library, by
// contrast, is made here, at once. The feedback hook is left empty for the caller to fill in
// before registering.
ProgramCommandHost program_command_host() {
  return ProgramCommandHost{
      .store = store::CommandHost{.downloads_folder = [] { return downloads_folder(process_environment); },
                                  .open_link = open_link,
                                  .library = plan::workout_library({})},
      // The window is the browser's own; there is nothing of ours to raise.
      .sign_in = [] { return identity::system_sign_in_host([] {}); },
      .feedback = {},
      .devices = devices::CommandHost{.downloads_folder = [] { return device_report_folder(process_environment); }},
      .ride = ride::RideCommandHost{.frames_log_path = [] { return frames_log_path(process_environment); }}};
}

// Declares the whole program's commands. It calls register_commands itself, so a caller need not
// do so first. The store, sign-in, ride and device groups each get their own part of the host; the
// others work from the registry alone.
void register_program_commands(shell::Registry& registry, const ProgramCommandHost& host) {
  register_commands(registry);
  store::register_commands(registry, host.store);
  identity::register_commands(registry, host.sign_in);
  plan::register_commands(registry);
  // The type arguments name the state a group works on, so the feature libraries need not know the
  // program's own types. The catalogue gets the ride session's state.
  catalogue::register_commands<ride::RideSessionState>(registry);
  // EditorState is handed to the route editor, the draft rides, the world editor and publishing
  // alike. A change to that type therefore has to suit all four groups.
  route_editor::register_commands<EditorState>(registry);
  ride::register_commands(registry, host.ride);
  ride::register_draft_commands<EditorState, world_editor::EditLayer>(registry);
  world_editor::register_commands<EditorState>(registry);
  publishing::register_commands<EditorState, identity::IdentityState>(registry);
  progression::register_commands(registry);
  devices::register_commands(registry, host.devices);
  social::register_commands(registry);
  if (host.feedback) host.feedback(registry);
}

}  // namespace quillmost::app
