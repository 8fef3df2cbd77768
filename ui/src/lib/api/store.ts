// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface StoreCommands {
  connect_garmin: { args: Record<string, never>; answer: JsonValue };
  connect_strava: { args: Record<string, never>; answer: JsonValue };
  delete_ride_everywhere: { args: { uid: string; }; answer: JsonValue };
  disconnect_garmin: { args: Record<string, never>; answer: JsonValue };
  disconnect_strava: { args: Record<string, never>; answer: JsonValue };
  garmin_status: { args: Record<string, never>; answer: JsonValue };
  import_ride: { args: { path: string; }; answer: JsonValue };
  list_rides: { args: Record<string, never>; answer: JsonValue };
  list_your_rides: { args: Record<string, never>; answer: JsonValue };
  ride_report: { args: { ride_id?: number | null; uid?: string | null; }; answer: JsonValue };
  ride_samples: { args: { ride_id: number; }; answer: JsonValue };
  save_tcx: { args: { ride_id: number; }; answer: JsonValue };
  strava_status: { args: Record<string, never>; answer: JsonValue };
}
