// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export type HoldPower = "yes" | "no" | "unknown";

export interface TrainerIdentity {
  manufacturer: string | null;
  model: string | null;
  firmware: string | null;
}

export interface InclinationRange {
  minimum_pct: number;
  maximum_pct: number;
  increment_pct: number;
}

export interface TrainerCapabilities {
  controllability: { state: "controllable" } | { state: "not_controllable"; because: "firmware_predates_ftms" | "speaks_only_fe_c" | "power_meter" | "no_control_point" | "simulation_not_supported" } | { state: "not_yet_known"; hint: boolean | null };
  hold_power: HoldPower;
  identity: TrainerIdentity;
  inclination_range: InclinationRange | null;
  held_by_another_app: boolean;
  served_weight_kg?: number;
}

export interface PairedTrainer {
  id: string;
  name: string;
  capabilities: TrainerCapabilities;
  signal_bars?: number;
  not_remembered?: string;
}

export type DeviceReportOutcome = { outcome: "saved"; path: string } | { outcome: "nothing_to_export" };

export type LinkState = "looking" | "connected" | "reconnecting";

export interface HeldTrainerView {
  id: string;
  name: string;
  state: LinkState;
  capabilities: TrainerCapabilities;
  power_w: number | null;
  cadence_rpm: number | null;
}

export interface HeldMonitorView {
  id: string;
  name: string;
  state: LinkState;
}

export interface HeldShifterView {
  id: string;
  name: string;
  state: LinkState;
  battery_pct: number | null;
}

export interface HeldDevices {
  trainer: HeldTrainerView | null;
  heart_rate_monitor: HeldMonitorView | null;
  shifter?: HeldShifterView;
}

export interface PairedDevice {
  id: string;
  name: string;
  not_remembered?: string;
}

export type HeartRate = { heart_rate_bpm: number | null; connection: "disconnected" | "connecting" | "connected" };

export interface FoundDevice {
  id: string;
  name: string;
  signal_bars?: number;
  note?: string;
  locked?: boolean;
}

export type DeviceSearch = { kind: "trainer" | "heart_rate" | "shifter"; devices: FoundDevice[]; searched_s: number };

export interface DevicesCommands {
  connect_trainer: { args: { id: string; }; answer: PairedTrainer };
  export_device_report: { args: { trainer_id: string; }; answer: DeviceReportOutcome };
  held_devices: { args: Record<string, never>; answer: HeldDevices };
  pair_heart_rate_monitor: { args: { id: string; }; answer: PairedDevice };
  pair_shifter: { args: { id: string; }; answer: PairedDevice };
  start_device_search: { args: { kind: string; }; answer: null };
  stop_device_search: { args: Record<string, never>; answer: null };
  unpair_heart_rate_monitor: { args: Record<string, never>; answer: string | null };
  unpair_shifter: { args: Record<string, never>; answer: string | null };
  unpair_trainer: { args: Record<string, never>; answer: string | null };
}

// Its events to the interface, by name: the payload.
export interface DevicesEvents {
  held_trainer: HeldTrainerView | null;
  held_heart_rate_monitor: HeldMonitorView | null;
  held_shifter: HeldShifterView | null;
  heart_rate: HeartRate;
  device_search: DeviceSearch;
}
