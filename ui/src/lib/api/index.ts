// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { AppCommands } from "./app";
import type { CatalogueCommands } from "./catalogue";
import type { DevicesCommands } from "./devices";
import type { IdentityCommands } from "./identity";
import type { PageStorageCommands } from "./page_storage";
import type { PlanCommands } from "./plan";
import type { ProgressionCommands } from "./progression";
import type { PublishingCommands } from "./publishing";
import type { RideCommands } from "./ride";
import type { RouteEditorCommands } from "./route_editor";
import type { SocialCommands } from "./social";
import type { StoreCommands } from "./store";
import type { UpdaterCommands } from "./updater";
import type { WorldEditorCommands } from "./world_editor";
import type { DevicesEvents } from "./devices";
import type { IdentityEvents } from "./identity";
import type { PublishingEvents } from "./publishing";
import type { RideEvents } from "./ride";
import type { SocialEvents } from "./social";
import type { UpdaterEvents } from "./updater";
import type { NotBuiltCommands } from "./not_built";
export type { JsonValue } from "./json";
export type * from "./records";
export type * from "./app";
export type * from "./catalogue";
export type * from "./devices";
export type * from "./identity";
export type * from "./page_storage";
export type * from "./plan";
export type * from "./progression";
export type * from "./publishing";
export type * from "./ride";
export type * from "./route_editor";
export type * from "./social";
export type * from "./store";
export type * from "./updater";
export type * from "./world_editor";

// Every command of the native table: its arguments and its answer.
export type Commands = AppCommands & CatalogueCommands & DevicesCommands & IdentityCommands & PageStorageCommands & PlanCommands & ProgressionCommands & PublishingCommands & RideCommands & RouteEditorCommands & SocialCommands & StoreCommands & UpdaterCommands & WorldEditorCommands & NotBuiltCommands;
export type CommandName = keyof Commands;
// Every event the native side sends: its payload.
export type Events = DevicesEvents & IdentityEvents & PublishingEvents & RideEvents & SocialEvents & UpdaterEvents;

// The native table's names, in byte order.
export const command_names = [
  "answer_felt_effort",
  "answer_ftp_update",
  "apply_layer",
  "bake_log",
  "bake_state",
  "begin_footfall",
  "begin_sign_in",
  "cancel_sign_in",
  "check_for_update",
  "connect_garmin",
  "connect_strava",
  "connect_trainer",
  "delete_ride_everywhere",
  "disconnect_garmin",
  "disconnect_strava",
  "draft_matches_published",
  "draft_recipe",
  "edit_recipe",
  "editor_available",
  "editor_manifest_sha256",
  "end_sign_in",
  "export_device_report",
  "find_video",
  "finish_ride",
  "finish_state",
  "footage_upload_progress",
  "footfall_sharing",
  "ftp_pending",
  "garmin_status",
  "goal_state",
  "group_board",
  "haptic",
  "hash_route",
  "held_devices",
  "identity_status",
  "import_ride",
  "import_workout",
  "import_workout_file",
  "items_status",
  "leaderboard",
  "list_rides",
  "list_road_workouts",
  "list_routes",
  "list_workouts",
  "list_your_rides",
  "load_draft_world",
  "load_editor_world",
  "load_filmed_route",
  "load_filmed_still",
  "load_recipe",
  "load_server_filmed_route",
  "load_world",
  "log_frame_stats",
  "machine_signals",
  "map_picture_get",
  "map_picture_put",
  "map_pictures_missing",
  "mark_revealed",
  "measure_append",
  "measure_display",
  "measure_plan",
  "new_route",
  "open_download",
  "open_layer",
  "open_session",
  "page_storage_read",
  "page_storage_write",
  "pair_heart_rate_monitor",
  "pair_shifter",
  "plan_state",
  "process_check",
  "profile_range",
  "progress_status",
  "publish_route",
  "purchase_item",
  "read_layer",
  "read_video",
  "reconcile_rider_numbers",
  "record_ftp_offer",
  "remove_workout",
  "report_footfall",
  "reroute_path",
  "restart_bake",
  "restart_to_update",
  "ride_draft",
  "ride_earned",
  "ride_go",
  "ride_it_available",
  "ride_on",
  "ride_profile",
  "ride_progress",
  "ride_report",
  "ride_samples",
  "route_editor_available",
  "route_preview",
  "route_step",
  "save_layer",
  "save_recipe",
  "save_rider_name",
  "save_tcx",
  "seek_preview",
  "send_feedback",
  "server_route",
  "server_route_action",
  "server_routes",
  "set_difficulty",
  "set_footfall_sharing",
  "set_goal",
  "set_preview_check",
  "set_preview_speed",
  "set_rider_numbers",
  "shift",
  "social_invite",
  "social_redeem",
  "social_remove",
  "social_request",
  "social_respond",
  "social_search",
  "social_set_handle",
  "social_snapshot",
  "social_start",
  "social_stop",
  "start_bake",
  "start_device_search",
  "start_preview",
  "start_ride",
  "stop_bake",
  "stop_device_search",
  "stop_preview",
  "strava_status",
  "submit_route",
  "take_page_lost",
  "todays_ride",
  "todays_ride_cached",
  "track_report",
  "unpair_heart_rate_monitor",
  "unpair_shifter",
  "unpair_trainer",
  "update_route",
  "update_server_route",
  "update_state",
  "upload_route_footage",
  "video_parts",
  "workout_control",
  "your_routes",
] as const;
