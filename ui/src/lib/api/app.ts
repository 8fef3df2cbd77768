// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";
import type { FeedbackKind } from "./records";

export interface FootfallClient {
  userAgent: string;
  screen: string;
  language: string;
}

export interface MachineSignals {
  gpu: string | null;
  memory_gb: number | null;
}

export interface FootfallReport {
  url: string;
  title: string;
  name: string | null;
  data: Record<string, JsonValue> | null;
}

export type FeedbackOutcome = { state: "sent"; message: string } | { state: "refused"; reason: "too_many" | "unavailable"; message: string };

export interface AppCommands {
  begin_footfall: { args: { client: FootfallClient; }; answer: null };
  editor_available: { args: Record<string, never>; answer: boolean };
  footfall_sharing: { args: Record<string, never>; answer: boolean };
  haptic: { args: { kind: string; }; answer: null };
  machine_signals: { args: Record<string, never>; answer: MachineSignals };
  measure_append: { args: { file: string; text: string; }; answer: null };
  measure_display: { args: Record<string, never>; answer: null };
  measure_plan: { args: Record<string, never>; answer: null };
  report_footfall: { args: { report: FootfallReport; }; answer: null };
  send_feedback: { args: { kind: FeedbackKind; text: string; screen: string; road?: string | null; trainer?: string | null; }; answer: FeedbackOutcome };
  set_footfall_sharing: { args: { on: boolean; }; answer: null };
  take_page_lost: { args: Record<string, never>; answer: boolean };
}
