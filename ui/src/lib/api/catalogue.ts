// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface CatalogueCommands {
  list_routes: { args: Record<string, never>; answer: JsonValue };
  map_picture_get: { args: { route_id: string; capture_version: number; look: string; ix: number; iz: number; }; answer: Uint8Array };
  map_picture_put: { args: Uint8Array; answer: null };
  map_pictures_missing: { args: { route_id: string; capture_version: number; look: string; tiles: number[][]; }; answer: number[][] };
}
