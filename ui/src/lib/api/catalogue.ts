// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export interface FilmedCredit {
  text: string;
  licence_url: string;
  dataset_url: string;
}

export interface RouteView {
  id: string;
  name: string;
  distance_m: number;
  has_world: boolean;
  filmed: boolean;
  still: string | null;
  credits?: FilmedCredit[];
  elevation_gain_m: number;
  loops: boolean;
  group_count: number;
  plan: [number, number][];
  profile: number[];
  world_reversed?: boolean;
}

export interface CatalogueCommands {
  list_routes: { args: Record<string, never>; answer: RouteView[] };
  map_picture_get: { args: { route_id: string; capture_version: number; look: string; ix: number; iz: number; }; answer: Uint8Array };
  map_picture_put: { args: Uint8Array; answer: null };
  map_pictures_missing: { args: { route_id: string; capture_version: number; look: string; tiles: number[][]; }; answer: number[][] };
}
