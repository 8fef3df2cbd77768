// The records the commands take whose types are kept by hand here until each
// is declared once on the native side; then the generated files carry them.
import type { JsonValue } from "./json";

export interface MachineNumbers {
  ftp_w?: number | null;
  ftp_set_at?: number | null;
  rider_kg?: number | null;
  rider_kg_set_at?: number | null;
}

// The directory's numbers as reconcile_rider_numbers answers them: only the
// fields that have a value.
export interface RiderNumbers {
  ftp_w?: number;
  ftp_set_at?: number;
  ftp_source?: NumberSource;
  rider_kg?: number;
  rider_kg_set_at?: number;
}

export type NumberSource = "machine" | "rider" | "onboarding" | "test" | "estimate";

export interface FootfallClient {
  userAgent: string;
  screen: string;
  language: string;
}

export interface FootfallReport {
  url: string;
  title: string;
  name?: string | null;
  data?: { [key: string]: JsonValue } | null;
}

export type FeedbackKind = "feedback" | "bug";
