// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface FootageProgress {
  done_bytes: number;
  total_bytes: number;
  uploaded: boolean;
}

export interface NewRouteProgress {
  done_bytes: number;
  total_bytes: number;
}

export interface PublishingCommands {
  find_video: { args: { path: string; chosen: string; }; answer: JsonValue };
  finish_state: { args: { path: string; }; answer: JsonValue };
  footage_upload_progress: { args: { path: string; }; answer: JsonValue };
  hash_route: { args: { path: string; }; answer: JsonValue };
  new_route: { args: { path: string; }; answer: JsonValue };
  process_check: { args: { recipe: JsonValue; reading: JsonValue; }; answer: JsonValue };
  read_video: { args: { path: string; }; answer: JsonValue };
  server_route: { args: { route_id: string; path?: string | null; }; answer: JsonValue };
  server_route_action: { args: { route_id: string; action: string; path?: string | null; }; answer: JsonValue };
  server_routes: { args: Record<string, never>; answer: JsonValue };
  submit_route: { args: { path: string; }; answer: null };
  update_server_route: { args: { path: string; }; answer: JsonValue };
  upload_route_footage: { args: { path: string; }; answer: JsonValue };
  video_parts: { args: { path: string; }; answer: JsonValue };
  your_routes: { args: Record<string, never>; answer: JsonValue };
}

// Its events to the interface, by name: the payload.
export interface PublishingEvents {
  "footage-upload-progress": FootageProgress;
  "new-route-progress": NewRouteProgress;
}
