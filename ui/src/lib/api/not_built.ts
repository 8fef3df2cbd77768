// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

// Listed commands of features not in this build: each answers "not available in this build".
export interface NotBuiltCommands {
  answer_ftp_update: { args: { [key: string]: JsonValue }; answer: JsonValue };
  bake_log: { args: { [key: string]: JsonValue }; answer: JsonValue };
  bake_state: { args: { [key: string]: JsonValue }; answer: JsonValue };
  draft_recipe: { args: { [key: string]: JsonValue }; answer: JsonValue };
  edit_recipe: { args: { [key: string]: JsonValue }; answer: JsonValue };
  find_video: { args: { [key: string]: JsonValue }; answer: JsonValue };
  finish_state: { args: { [key: string]: JsonValue }; answer: JsonValue };
  footage_upload_progress: { args: { [key: string]: JsonValue }; answer: JsonValue };
  hash_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  leaderboard: { args: { [key: string]: JsonValue }; answer: JsonValue };
  load_filmed_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  load_filmed_still: { args: { [key: string]: JsonValue }; answer: JsonValue };
  load_recipe: { args: { [key: string]: JsonValue }; answer: JsonValue };
  load_server_filmed_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  mark_revealed: { args: { [key: string]: JsonValue }; answer: JsonValue };
  new_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  process_check: { args: { [key: string]: JsonValue }; answer: JsonValue };
  profile_range: { args: { [key: string]: JsonValue }; answer: JsonValue };
  read_video: { args: { [key: string]: JsonValue }; answer: JsonValue };
  restart_bake: { args: { [key: string]: JsonValue }; answer: JsonValue };
  ride_earned: { args: { [key: string]: JsonValue }; answer: JsonValue };
  route_preview: { args: { [key: string]: JsonValue }; answer: JsonValue };
  route_step: { args: { [key: string]: JsonValue }; answer: JsonValue };
  save_recipe: { args: { [key: string]: JsonValue }; answer: JsonValue };
  save_rider_name: { args: { [key: string]: JsonValue }; answer: JsonValue };
  seek_preview: { args: { [key: string]: JsonValue }; answer: JsonValue };
  server_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  server_route_action: { args: { [key: string]: JsonValue }; answer: JsonValue };
  server_routes: { args: { [key: string]: JsonValue }; answer: JsonValue };
  set_preview_check: { args: { [key: string]: JsonValue }; answer: JsonValue };
  set_preview_speed: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_invite: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_redeem: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_remove: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_request: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_respond: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_search: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_set_handle: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_snapshot: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_start: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_stop: { args: { [key: string]: JsonValue }; answer: JsonValue };
  start_bake: { args: { [key: string]: JsonValue }; answer: JsonValue };
  start_preview: { args: { [key: string]: JsonValue }; answer: JsonValue };
  start_ride: { args: { [key: string]: JsonValue }; answer: JsonValue };
  stop_bake: { args: { [key: string]: JsonValue }; answer: JsonValue };
  stop_preview: { args: { [key: string]: JsonValue }; answer: JsonValue };
  submit_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  track_report: { args: { [key: string]: JsonValue }; answer: JsonValue };
  update_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  update_server_route: { args: { [key: string]: JsonValue }; answer: JsonValue };
  upload_route_footage: { args: { [key: string]: JsonValue }; answer: JsonValue };
  video_parts: { args: { [key: string]: JsonValue }; answer: JsonValue };
  your_routes: { args: { [key: string]: JsonValue }; answer: JsonValue };
}
