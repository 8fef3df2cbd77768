// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface DevicesCommands {
  connect_trainer: { args: { id: string; }; answer: JsonValue };
  export_device_report: { args: { trainer_id: string; }; answer: JsonValue };
  held_devices: { args: Record<string, never>; answer: JsonValue };
  pair_heart_rate_monitor: { args: { id: string; }; answer: JsonValue };
  pair_shifter: { args: { id: string; }; answer: JsonValue };
  start_device_search: { args: { kind: string; }; answer: null };
  stop_device_search: { args: Record<string, never>; answer: null };
  unpair_heart_rate_monitor: { args: Record<string, never>; answer: string | null };
  unpair_shifter: { args: Record<string, never>; answer: string | null };
  unpair_trainer: { args: Record<string, never>; answer: string | null };
}

// Its events to the interface, by name: the payload.
export interface DevicesEvents {
  held_trainer: JsonValue;
  held_heart_rate_monitor: JsonValue;
  held_shifter: JsonValue;
  heart_rate: JsonValue;
  device_search: JsonValue;
}
