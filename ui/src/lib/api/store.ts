// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface DeleteAnswer {
  directory_pending: boolean;
}

export interface GarminLinkStatus {
  available: boolean;
  connected: boolean;
}

export interface ImportAnswer {
  uid: string;
  created: boolean;
}

export interface RideTotals {
  duration_s: number;
  distance_m: number;
  elevation_gain_m: number;
  average_power_w: number;
  max_power_w: number;
  average_cadence_rpm: number;
  normalised_power_w: number | null;
  average_heart_rate_bpm: number | null;
  max_heart_rate_bpm: number | null;
}

export interface RideListItem {
  id: number;
  uid: string;
  on_this_machine: boolean;
  name: string;
  started_at_unix_s: number;
  finished: boolean;
  summary: RideTotals | null;
  workout_name: string | null;
  workout_ftp_w: number | null;
  ftp_test_protocol: string | null;
  ftp_test_ftp_w: number | null;
  ftp_test_effort_w: number | null;
  ftp_test_effort_s: number | null;
  ftp_test_invalid: string | null;
  ftp_offer: string | null;
  power_trace: number[];
}

export interface YourRides {
  rides: RideListItem[];
  directory_loaded: boolean;
  outdoor_uids: string[];
}

export interface RideSample {
  t_s: number;
  power_w: number;
  cadence_rpm: number;
  speed_ms: number;
  distance_m: number;
  route_distance_m: number;
  elevation_m: number;
  heart_rate_bpm: number | null;
}

export interface RideBlockRow {
  block_index: number;
  started_t_s: number;
  extent_s: number;
  pedalled_s: number;
  in_target_s: number;
  average_power_w: number | null;
  target_from_w: number;
  target_to_w: number;
  intensity_pct: number;
  skipped: boolean;
  resting: boolean;
}

export type RecordOutcome = "new_record" | "first_record" | "under_record" | "no_best";

export interface PowerBestEntry {
  duration_s: number;
  power_w: number | null;
  start_t_s: number | null;
  record_before_w: number | null;
  outcome: RecordOutcome;
}

export interface RideReport {
  row: RideListItem;
  samples: RideSample[];
  blocks: RideBlockRow[];
  plan: JsonValue | null;
  plan_source: string | null;
  power_bests: PowerBestEntry[];
}

export interface LinkStatus {
  available: boolean;
  connected: boolean;
  athlete_name: string | null;
}

export interface StoreCommands {
  connect_garmin: { args: Record<string, never>; answer: null };
  connect_strava: { args: Record<string, never>; answer: null };
  delete_ride_everywhere: { args: { uid: string; }; answer: DeleteAnswer };
  disconnect_garmin: { args: Record<string, never>; answer: null };
  disconnect_strava: { args: Record<string, never>; answer: null };
  garmin_status: { args: Record<string, never>; answer: GarminLinkStatus };
  import_ride: { args: { path: string; }; answer: ImportAnswer };
  list_rides: { args: Record<string, never>; answer: RideListItem[] };
  list_your_rides: { args: Record<string, never>; answer: YourRides };
  ride_report: { args: { ride_id?: number | null; uid?: string | null; }; answer: RideReport };
  ride_samples: { args: { ride_id: number; }; answer: RideSample[] };
  save_tcx: { args: { ride_id: number; }; answer: string };
  strava_status: { args: Record<string, never>; answer: LinkStatus };
}
