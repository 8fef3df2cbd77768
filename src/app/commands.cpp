#include "app/commands.hpp"

#include "app/footfall.hpp"
#include "app/host_commands.hpp"
#include "app/update_commands.hpp"
#include "common/log.hpp"

#include <array>

namespace quillmost::app {

namespace {

using shell::Runs;

constexpr std::array kCommands = std::to_array<CommandSpec>({
    {"answer_felt_effort", Runs::runtime, "plan"},
    {"answer_ftp_update", Runs::runtime, "plan"},
    {"apply_layer", Runs::runtime, "world editor"},
    {"bake_log", Runs::runtime, "route editor"},
    {"bake_state", Runs::runtime, "route editor"},
    {"begin_footfall", Runs::inline_on_caller, "usage reports"},
    {"begin_sign_in", Runs::runtime, "identity"},
    {"cancel_sign_in", Runs::runtime, "identity"},
    {"check_for_update", Runs::runtime, "updater"},
    {"connect_garmin", Runs::runtime, "store"},
    {"connect_strava", Runs::runtime, "store"},
    {"connect_trainer", Runs::runtime, "devices"},
    {"delete_ride_everywhere", Runs::runtime, "store"},
    {"disconnect_garmin", Runs::runtime, "store"},
    {"disconnect_strava", Runs::runtime, "store"},
    {"draft_matches_published", Runs::runtime, "world editor"},
    {"draft_recipe", Runs::runtime, "route editor"},
    {"edit_recipe", Runs::runtime, "route editor"},
    {"editor_available", Runs::runtime, "world editor"},
    {"editor_manifest_sha256", Runs::runtime, "world editor"},
    {"end_sign_in", Runs::runtime, "identity"},
    {"export_device_report", Runs::runtime, "devices"},
    {"find_video", Runs::runtime, "route publishing"},
    {"finish_ride", Runs::runtime, "ride commands"},
    {"finish_state", Runs::runtime, "route publishing"},
    {"footage_upload_progress", Runs::runtime, "route publishing"},
    {"footfall_sharing", Runs::inline_on_caller, "usage reports"},
    {"ftp_pending", Runs::runtime, "identity"},
    {"garmin_status", Runs::runtime, "store"},
    {"goal_state", Runs::runtime, "plan"},
    {"group_board", Runs::runtime, "ride commands"},
    {"haptic", Runs::runtime, "haptics"},
    {"hash_route", Runs::runtime, "route publishing"},
    {"held_devices", Runs::runtime, "devices"},
    {"identity_status", Runs::runtime, "identity"},
    {"import_ride", Runs::runtime, "store"},
    {"import_workout", Runs::runtime, "plan"},
    {"items_status", Runs::runtime, "progression"},
    {"leaderboard", Runs::runtime, "social"},
    {"list_rides", Runs::runtime, "store"},
    {"list_road_workouts", Runs::runtime, "plan"},
    {"list_routes", Runs::runtime, "world"},
    {"list_workouts", Runs::runtime, "plan"},
    {"list_your_rides", Runs::runtime, "store"},
    {"load_draft_world", Runs::runtime, "ride commands"},
    {"load_editor_world", Runs::runtime, "world editor"},
    {"load_filmed_route", Runs::runtime, "route editor"},
    {"load_filmed_still", Runs::runtime, "route editor"},
    {"load_recipe", Runs::runtime, "route editor"},
    {"load_server_filmed_route", Runs::runtime, "route editor"},
    {"load_world", Runs::runtime, "ride commands"},
    {"log_frame_stats", Runs::runtime, "ride commands"},
    {"machine_signals", Runs::runtime, "machine signals"},
    {"map_picture_get", Runs::runtime, "world"},
    {"map_picture_put", Runs::runtime, "world"},
    {"map_pictures_missing", Runs::runtime, "world"},
    {"mark_revealed", Runs::runtime, "progression"},
    {"measure_append", Runs::runtime, "measurement"},
    {"measure_display", Runs::inline_on_caller, "measurement"},
    {"measure_plan", Runs::inline_on_caller, "measurement"},
    {"new_route", Runs::runtime, "route publishing"},
    {"open_download", Runs::runtime, "identity"},
    {"open_layer", Runs::runtime, "world editor"},
    {"open_session", Runs::runtime, "identity"},
    {"pair_heart_rate_monitor", Runs::runtime, "devices"},
    {"pair_shifter", Runs::runtime, "devices"},
    {"plan_state", Runs::runtime, "plan"},
    {"process_check", Runs::runtime, "route publishing"},
    {"profile_range", Runs::runtime, "route editor"},
    {"progress_status", Runs::runtime, "progression"},
    {"publish_route", Runs::runtime, "world editor"},
    {"purchase_item", Runs::runtime, "progression"},
    {"read_layer", Runs::runtime, "world editor"},
    {"read_video", Runs::runtime, "route publishing"},
    {"reconcile_rider_numbers", Runs::runtime, "identity"},
    {"record_ftp_offer", Runs::runtime, "ride commands"},
    {"remove_workout", Runs::runtime, "plan"},
    {"report_footfall", Runs::inline_on_caller, "usage reports"},
    {"reroute_path", Runs::runtime, "world editor"},
    {"restart_bake", Runs::runtime, "route editor"},
    {"restart_to_update", Runs::runtime, "updater"},
    {"ride_draft", Runs::runtime, "ride commands"},
    {"ride_earned", Runs::runtime, "progression"},
    {"ride_go", Runs::runtime, "ride commands"},
    {"ride_it_available", Runs::runtime, "ride commands"},
    {"ride_on", Runs::runtime, "ride commands"},
    {"ride_profile", Runs::runtime, "world editor"},
    {"ride_progress", Runs::runtime, "plan"},
    {"ride_report", Runs::runtime, "store"},
    {"ride_samples", Runs::runtime, "store"},
    {"route_editor_available", Runs::runtime, "world editor"},
    {"route_preview", Runs::runtime, "route editor"},
    {"route_step", Runs::runtime, "route editor"},
    {"save_layer", Runs::runtime, "world editor"},
    {"save_recipe", Runs::runtime, "route editor"},
    {"save_rider_name", Runs::runtime, "social"},
    {"save_tcx", Runs::runtime, "store"},
    {"seek_preview", Runs::runtime, "route editor"},
    {"send_feedback", Runs::runtime, "feedback"},
    {"server_route", Runs::runtime, "route publishing"},
    {"server_route_action", Runs::runtime, "route publishing"},
    {"server_routes", Runs::runtime, "route publishing"},
    {"set_difficulty", Runs::runtime, "ride commands"},
    {"set_footfall_sharing", Runs::inline_on_caller, "usage reports"},
    {"set_goal", Runs::runtime, "plan"},
    {"set_preview_check", Runs::runtime, "route editor"},
    {"set_preview_speed", Runs::runtime, "route editor"},
    {"set_rider_numbers", Runs::runtime, "identity"},
    {"shift", Runs::runtime, "ride commands"},
    {"social_invite", Runs::runtime, "social"},
    {"social_redeem", Runs::runtime, "social"},
    {"social_remove", Runs::runtime, "social"},
    {"social_request", Runs::runtime, "social"},
    {"social_respond", Runs::runtime, "social"},
    {"social_search", Runs::runtime, "social"},
    {"social_set_handle", Runs::runtime, "social"},
    {"social_snapshot", Runs::runtime, "social"},
    {"social_start", Runs::runtime, "social"},
    {"social_stop", Runs::runtime, "social"},
    {"start_bake", Runs::runtime, "route editor"},
    {"start_device_search", Runs::runtime, "devices"},
    {"start_preview", Runs::runtime, "route editor"},
    {"start_ride", Runs::runtime, "ride commands"},
    {"stop_bake", Runs::runtime, "route editor"},
    {"stop_device_search", Runs::runtime, "devices"},
    {"stop_preview", Runs::runtime, "route editor"},
    {"strava_status", Runs::runtime, "store"},
    {"submit_route", Runs::runtime, "route publishing"},
    {"take_page_lost", Runs::inline_on_caller, "page reload"},
    {"todays_ride", Runs::runtime, "plan"},
    {"todays_ride_cached", Runs::runtime, "plan"},
    {"track_report", Runs::runtime, "route editor"},
    {"unpair_heart_rate_monitor", Runs::runtime, "devices"},
    {"unpair_shifter", Runs::runtime, "devices"},
    {"unpair_trainer", Runs::runtime, "devices"},
    {"update_route", Runs::runtime, "route editor"},
    {"update_server_route", Runs::runtime, "route publishing"},
    {"update_state", Runs::runtime, "updater"},
    {"upload_route_footage", Runs::runtime, "route publishing"},
    {"video_parts", Runs::runtime, "route publishing"},
    {"workout_control", Runs::runtime, "ride commands"},
    {"your_routes", Runs::runtime, "route publishing"},
});

const log::Logger& logger() {
  static const log::Logger l("quillmost_app::commands");
  return l;
}

shell::CommandError not_available(std::string_view name, std::string_view owner) {
  logger().debug("a command of a feature not in this build was called", {{"command", name}, {"owner", owner}});
  return shell::CommandError(std::string(kNotAvailable));
}

}  // namespace

std::span<const CommandSpec> command_specs() { return kCommands; }

shell::CommandTable command_table() {
  shell::CommandTable table;
  for (const auto& entry : kCommands) {
    if (entry.runs == Runs::inline_on_caller) {
      table.add_inline(std::string(entry.name), [entry](shell::AppHandle&, const shell::Call&) -> shell::Outcome {
        return std::unexpected(not_available(entry.name, entry.owner));
      });
    } else {
      table.add_task(std::string(entry.name), [entry](shell::AppHandle&, shell::Call) -> asio::awaitable<shell::Outcome> {
        co_return std::unexpected(not_available(entry.name, entry.owner));
      });
    }
  }
  add_host_commands(table);
  add_footfall_commands(table);
  add_update_commands(table);
  return table;
}

}  // namespace quillmost::app
