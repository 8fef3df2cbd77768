// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";
import type { RiderNumbers } from "./records";

export interface AdmittedRoad {
  id: string;
  name: string;
}

export interface RiderName {
  given_name: string;
  family_name: string;
  country: string;
}

export interface NameHint {
  given_name: string;
  family_name: string;
}

export interface Admitted {
  roads: AdmittedRoad[];
  profile: RiderName | null;
  name_hint: NameHint | null;
}

export interface AdmissionUnreachable {
  message: string;
}

export interface AdmissionRefused {
  reason: string;
  message: string;
  client_download_url: string;
}

export interface MachineNumbers {
  ftp_w?: number;
  ftp_set_at?: number;
  rider_kg?: number;
  rider_kg_set_at?: number;
}

export type SignInHelpCause = "not_opened" | "no_answer";

export interface SignInHelp {
  address: string;
  cause: SignInHelpCause;
  message: string;
}

export interface IdentityCommands {
  begin_sign_in: { args: Record<string, never>; answer: { alias: string; state: "signed_in"; kept: boolean } | { state: "signed_out" } };
  cancel_sign_in: { args: Record<string, never>; answer: null };
  end_sign_in: { args: Record<string, never>; answer: { alias: string; state: "signed_in"; kept: boolean } | { state: "signed_out" } };
  ftp_pending: { args: Record<string, never>; answer: { status: "ready"; update: JsonValue } | { status: "unavailable" } };
  identity_status: { args: Record<string, never>; answer: { alias: string; state: "signed_in"; kept: boolean } | { state: "signed_out" } };
  open_download: { args: Record<string, never>; answer: null };
  open_session: { args: Record<string, never>; answer: ({ state: "admitted" } & Admitted) | { state: "sign_in" } | ({ state: "unreachable" } & AdmissionUnreachable) | ({ state: "refused" } & AdmissionRefused) };
  reconcile_rider_numbers: { args: { machine: MachineNumbers; }; answer: RiderNumbers };
  set_rider_numbers: { args: { ftp_w?: number | null; rider_kg?: number | null; source: string; set_at: number; }; answer: null };
}

// Its events to the interface, by name: the payload.
export interface IdentityEvents {
  "sign-in-help": SignInHelp;
}
