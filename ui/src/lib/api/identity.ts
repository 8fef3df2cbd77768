// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";
import type { MachineNumbers, RiderNumbers } from "./records";

export interface IdentityCommands {
  begin_sign_in: { args: Record<string, never>; answer: JsonValue };
  cancel_sign_in: { args: Record<string, never>; answer: JsonValue };
  end_sign_in: { args: Record<string, never>; answer: JsonValue };
  ftp_pending: { args: Record<string, never>; answer: JsonValue };
  identity_status: { args: Record<string, never>; answer: JsonValue };
  open_download: { args: Record<string, never>; answer: JsonValue };
  open_session: { args: Record<string, never>; answer: JsonValue };
  reconcile_rider_numbers: { args: { machine: MachineNumbers; }; answer: RiderNumbers };
  set_rider_numbers: { args: { ftp_w?: number | null; rider_kg?: number | null; source: string; set_at: number; }; answer: JsonValue };
}
