// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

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

export interface SegmentTime {
  segment: string;
  name: string;
  elapsed_ms: number;
}

export interface FinishedRide {
  ride_id: number;
  summary: RideTotals;
  samples: RideSample[];
  blocks: RideBlockRow[];
  ftp_test: { kind: "valid"; protocol: "ramp"; ftp_w: number; effort: { mean_w: number; over_s: number }; detail: { kind: "ramp"; ramp_blocks: number; highest_target_w: number; end: string } } | { kind: "invalid"; protocol: "ramp"; reason: string } | null;
  power_bests: PowerBestEntry[];
  segment_times: SegmentTime[];
}

export type FtpOfferWire = "used" | "kept";

export interface GearsSetting {
  on: boolean;
  hint_shown: boolean;
}

export interface KitChoiceWire {
  jersey: number;
  shorts: number;
  sock: number;
  shoe: number;
  helmet: number;
  glasses: number;
  skin: number;
  frame: number;
  bike: number;
}

export type Shift = "easier" | "harder";

export interface RideCommands {
  finish_ride: { args: Record<string, never>; answer: FinishedRide };
  group_board: { args: Record<string, never>; answer: JsonValue };
  load_draft_world: { args: { route_id: string; }; answer: null };
  load_world: { args: { route_id: string; }; answer: Uint8Array };
  log_frame_stats: { args: { line: string; }; answer: null };
  record_ftp_offer: { args: { ride_id: number; offer: FtpOfferWire; }; answer: null };
  ride_draft: { args: { route_id: string; layer: JsonValue; start_distance_m: number; difficulty: number; gears?: GearsSetting | null; trainer_id: string; rider_name: string; rider_mass_kg: number; bike_mass_kg: number; cda: number; ftp_w: number; ftp_set_by_rider: boolean; kit: KitChoiceWire; }; answer: null };
  ride_go: { args: Record<string, never>; answer: null };
  ride_it_available: { args: Record<string, never>; answer: boolean };
  ride_on: { args: { target: number; }; answer: null };
  set_difficulty: { args: { fraction: number; }; answer: number };
  shift: { args: { direction: Shift; }; answer: null };
  workout_control: { args: { control: { kind: "toggle_erg" | "accept_easier" | "decline_easier" | "skip_block" | "end_effort" } | { kind: "step_intensity"; steps: number }; }; answer: null };
}

// Its events to the interface, by name: the payload.
export interface RideEvents {
  snapshot: JsonValue;
  ride_ended: null;
  ride_reconnecting: boolean;
}
