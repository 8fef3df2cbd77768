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
  start_ride: { args: { route_id: string; difficulty: number; gears?: GearsSetting | null; trainer_id: string; rider_name: string; rider_mass_kg: number; bike_mass_kg: number; cda: number; ftp_w: number; ftp_set_by_rider: boolean; kit: KitChoiceWire; pacer_id?: string | null; workout_id?: string | null; join_friend?: string | null; }; answer: JsonValue };
  workout_control: { args: { control: { kind: "toggle_erg" | "accept_easier" | "decline_easier" | "skip_block" | "end_effort" } | { kind: "step_intensity"; steps: number }; }; answer: null };
}

// Its events to the interface, by name: the payload.
export interface RideEvents {
  update_required: JsonValue;
  snapshot: JsonValue;
  ride_ended: null;
  ride_reconnecting: boolean;
}
