// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface RouteEditorCommands {
  bake_log: { args: { path: string; }; answer: null };
  bake_state: { args: { path: string; }; answer: null };
  draft_recipe: { args: { reading: JsonValue; }; answer: JsonValue };
  edit_recipe: { args: { recipe: JsonValue; edit: JsonValue; }; answer: JsonValue };
  load_filmed_route: { args: { route_id: string; }; answer: JsonValue };
  load_filmed_still: { args: { route_id: string; }; answer: Uint8Array };
  load_recipe: { args: { path: string; }; answer: JsonValue };
  load_server_filmed_route: { args: { route_id: string; }; answer: JsonValue };
  profile_range: { args: { path: string; recipe: JsonValue; from_m: number; to_m: number; }; answer: JsonValue };
  restart_bake: { args: { path: string; }; answer: null };
  route_preview: { args: { path: string; recipe: JsonValue; }; answer: null };
  route_step: { args: { path: string; }; answer: JsonValue };
  save_recipe: { args: { path: string; recipe: JsonValue; }; answer: JsonValue };
  seek_preview: { args: { distance_m: number; }; answer: null };
  set_preview_check: { args: { on: boolean; }; answer: null };
  set_preview_speed: { args: { speed_kmh: number; }; answer: null };
  start_bake: { args: { path: string; }; answer: null };
  start_preview: { args: { path: string; speed_kmh: number; }; answer: null };
  stop_bake: { args: { path: string; }; answer: null };
  stop_preview: { args: Record<string, never>; answer: null };
  track_report: { args: { path: string; }; answer: null };
  update_route: { args: { path: string; }; answer: null };
}
