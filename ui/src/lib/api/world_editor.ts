// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface WorldEditorCommands {
  apply_layer: { args: { route_id: string; layer: JsonValue; }; answer: null };
  draft_matches_published: { args: { route_id: string; }; answer: null };
  editor_manifest_sha256: { args: Record<string, never>; answer: null };
  load_editor_world: { args: { route_id: string; }; answer: null };
  open_layer: { args: { route_id: string; layer: JsonValue; }; answer: null };
  publish_route: { args: { route_id: string; layer: JsonValue; manifest_sha256: string; }; answer: null };
  read_layer: { args: { route_id: string; }; answer: null };
  reroute_path: { args: { route_id: string; from: { lat: number; lon: number } | [number, number]; via: { lat: number; lon: number } | [number, number]; to: { lat: number; lon: number } | [number, number]; }; answer: null };
  ride_profile: { args: { route_id: string; }; answer: null };
  route_editor_available: { args: Record<string, never>; answer: boolean };
  save_layer: { args: { route_id: string; layer: JsonValue; }; answer: null };
}
