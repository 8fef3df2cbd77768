// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";
import type { PowerBestEntry, RideBlockRow, RideSample, RideTotals } from "./store";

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

export interface GroupBoardRow {
  pacer_id: string;
  pacer_name: string;
  w_per_kg: number;
  route_id: string;
  route_name: string;
  route_total_m: number;
  route_gain_m: number;
  lap_duration_s: number;
  distance_now_m: number;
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

export interface RoutePointWire {
  distance_m: number;
  elevation_m: number;
  lat: number;
  lon: number;
}

export interface RouteWire {
  name: string;
  points: RoutePointWire[];
  loops: boolean;
}

export interface PacerRosterEntryWire {
  id: number;
  catalogue_id: string;
  name: string;
  w_per_kg: number;
  lap_duration_s: number;
}

export type WorkoutBlockKind = "power" | "free" | "max_effort";

export type WorkoutBlockZone = "recovery" | "endurance" | "tempo" | "threshold" | "vo2_max" | "anaerobic";

export type WorkoutBlockSetPart = "on" | "off";

export interface WorkoutBlockSetPosition {
  repeat: number;
  of: number;
  part: WorkoutBlockSetPart;
}

export interface WorkoutBlockCadenceCue {
  low_rpm: number;
  high_rpm: number;
}

export interface WorkoutBlockView {
  kind: WorkoutBlockKind;
  duration_s: number;
  distance_m: number | null;
  from_permille: number | null;
  to_permille: number | null;
  zone: WorkoutBlockZone | null;
  set_position: WorkoutBlockSetPosition | null;
  cadence_cue: WorkoutBlockCadenceCue | null;
}

export interface WorkoutSummary {
  id: string;
  name: string;
  category: string | null;
  featured: boolean;
  length: string;
  duration_s: number;
  intensity_factor_permille: number;
  training_stress: number;
  partial: boolean;
  rider_ftp_w: number;
  blocks: WorkoutBlockView[];
  ftp_test: "ramp" | null;
}

export interface RideStarted {
  route: RouteWire;
  pacers: PacerRosterEntryWire[];
  workout: WorkoutSummary | null;
  admin: boolean;
}

export interface UpdateRequired {
  message: string;
}

export type SnapshotWorkout = { clock_ticks: number; total_ticks: number | null; block_index: number; block_time_left_ticks: number; block_distance_left_m: number | null; target_w: number | null; zone: "recovery" | "endurance" | "tempo" | "threshold" | "vo2_max" | "anaerobic" | null; set_position: { repeat: number; of: number; part: "on" | "off" } | null; cadence_cue: { low_rpm: number; high_rpm: number } | null; next_target_w: number | null; next_duration_ticks: number | null; next_distance_m: number | null; time_in_target_permille: number | null; band: "under" | "in" | "over"; erg: "on" | "off" | "unavailable"; commanded_watts: number | null; held: boolean; intensity_percent: number; easier_offered: boolean; coaching: { kind: "none" | "spiral_release_ramping_back" | "max_effort" | "free_ride" | "complete" } | { kind: "spiral_release_easing"; eased_w: number; recovery_rpm: number } | { kind: "near_release"; trigger_rpm: number; cadence_rpm: number } | { kind: "under_target_erg_off"; target_w: number } | { kind: "countdown"; seconds_left: number; next_watts: number } | { kind: "cadence_cue_missed"; low_rpm: number; high_rpm: number; cadence_rpm: number } | { kind: "ramp_starts_in"; seconds: number; first_w: number } | { kind: "ramp_ended"; end: "done" | "cadence_collapse" | "stopped" | "ride_ended" } | { kind: "block_cue"; message: string }; complete: boolean; ftp_test: { ramp_block: number | null; shown_ramp_blocks: number; shown_ticks: number; can_skip: boolean; can_end: boolean; ended: "done" | "cadence_collapse" | "stopped" | "ride_ended" | null } | null };

export type Snapshot = { t: number; tick: number; self_id: number; distance_ridden_m: number; average_power_w: number | null; draft_cut: number; draft_saved_w: number; riders: { id: number; distance_m: number; speed_ms: number; gradient: number; power_w: number; cadence_rpm: number; offset: number; country: string | null; w_per_kg: number | null; distance_ridden_m: number | null; set_mark: "stock" | "club" | "pro" | "grand_tour" | "legend" | null }[]; names: Record<string, string>; ftps: Record<string, number>; kits: Record<string, KitChoiceWire>; zones: Record<string, "recovery" | "endurance" | "tempo" | "threshold" | "vo2_max" | "anaerobic">; heart_rate_bpm: number | null; heart_rate_monitor_paired: boolean; workout?: SnapshotWorkout; trainer_limit_pct?: number; gears?: { gear: number; erg: boolean; hint: boolean; at_limit?: "no_harder" | "no_easier" }; ride_progress?: { ride_xp: number; ride_cols: number; boost_percent: number; boost_remaining_s: number; earning_paused: boolean; earning_capped: boolean; tow_remaining_s: number }; ride_ons_received?: number[]; levels?: Record<string, number>; rider_level_reached?: number };

export interface RideCommands {
  finish_ride: { args: Record<string, never>; answer: FinishedRide };
  group_board: { args: Record<string, never>; answer: GroupBoardRow[] };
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
  start_ride: { args: { route_id: string; difficulty: number; gears?: GearsSetting | null; trainer_id: string; rider_name: string; rider_mass_kg: number; bike_mass_kg: number; cda: number; ftp_w: number; ftp_set_by_rider: boolean; kit: KitChoiceWire; pacer_id?: string | null; workout_id?: string | null; join_friend?: string | null; }; answer: RideStarted };
  workout_control: { args: { control: { kind: "toggle_erg" | "accept_easier" | "decline_easier" | "skip_block" | "end_effort" } | { kind: "step_intensity"; steps: number }; }; answer: null };
}

// Its events to the interface, by name: the payload.
export interface RideEvents {
  update_required: UpdateRequired;
  snapshot: Snapshot;
  ride_ended: null;
  ride_reconnecting: boolean;
}
