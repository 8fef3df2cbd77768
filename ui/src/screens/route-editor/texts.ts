// The route editor's sentences: the failures of server jobs, the errors of
// server-route commands, the status texts of the route cards, and the times
// and estimates its steps show.
import { translate } from "../../lib/i18n/language.svelte";

export type Fix = "retry" | "choose_another" | "upload_again";
export interface FailureSentence {
  sentence: string;
  fix: Fix;
  told: boolean;
}

// The video step's refusal kinds, each with the sentence that says how to mend it.
export const REFUSAL_KINDS = ["unreadable", "not_go_pro", "no_gps", "no_gps_lock", "resolution", "missing_part", "parts_disagree", "footage"] as const;
export type RefusalKind = (typeof REFUSAL_KINDS)[number];
const REFUSAL_FIX: Record<RefusalKind, string> = {
  unreadable: "routeEditor.refusalFix.unreadable",
  not_go_pro: "routeEditor.refusalFix.not_go_pro",
  no_gps: "routeEditor.refusalFix.no_gps",
  no_gps_lock: "routeEditor.refusalFix.no_gps_lock",
  resolution: "routeEditor.refusalFix.resolution",
  missing_part: "routeEditor.refusalFix.missing_part",
  parts_disagree: "routeEditor.refusalFix.parts_disagree",
  footage: "routeEditor.refusalFix.footage",
};
export function refusal_fix(kind: string): string {
  const k = (kind === "not_gopro" ? "not_go_pro" : kind) as RefusalKind;
  return translate(REFUSAL_FIX[k] ?? "routeEditor.refusalFix.footage");
}

export const STAGES = ["plan", "reconstruct", "fuse", "layers", "privacy", "encode", "light"] as const;
const STAGE_NAME: Record<string, string> = {
  plan: "routeEditor.read_the_video_and_its",
  reconstruct: "routeEditor.rebuild_the_camera_from_the",
  fuse: "routeEditor.fuse_the_camera_with_gps",
  layers: "routeEditor.depth_and_other_road_users",
  privacy: "routeEditor.faces_and_number_plates",
  encode: "routeEditor.the_layer_riders_are_drawn",
  light: "routeEditor.trace_the_route_on_the",
};
export const stage_name = (stage: string) => (STAGE_NAME[stage] ? translate(STAGE_NAME[stage]) : stage);

const CHANGED = new Set(["sha_mismatch", "size_mismatch", "part_size_mismatch"]);
const NOT_STRAIGHT = new Set(["not_mp4", "brand", "top_level_box", "box_length", "layout", "external_reference", "oversized", "polyglot", "malformed", "streams"]);
const LIMITS: Record<string, string> = {
  too_many_parts: "routeEditor.that_recording_has_more_than",
  too_large: "routeEditor.that_video_is_over_20",
  too_long: "routeEditor.that_video_is_over_3",
  picture_size: "routeEditor.the_picture_is_larger_than",
  frame_rate: "routeEditor.the_frame_rate_is_higher",
};

function refusal_sentence(reason: string): FailureSentence {
  const kind = reason === "not_gopro" ? "not_go_pro" : reason;
  if ((REFUSAL_KINDS as readonly string[]).includes(kind)) return { sentence: refusal_fix(kind), fix: "choose_another", told: false };
  if (CHANGED.has(reason)) return { sentence: translate("routeEditor.the_video_changed_on_its"), fix: "upload_again", told: false };
  if (LIMITS[reason]) return { sentence: translate(LIMITS[reason]), fix: "choose_another", told: false };
  if (NOT_STRAIGHT.has(reason)) return { sentence: translate("routeEditor.this_file_isn_t_a"), fix: "choose_another", told: false };
  return { sentence: translate("routeEditor.we_couldn_t_accept_this"), fix: "choose_another", told: false };
}

// The failure code of a server job as a sentence, the fix it offers and
// whether we were told of it.
export function failure_sentence(code: string): FailureSentence {
  if (code.startsWith("refused:")) return refusal_sentence(code.slice("refused:".length));
  if (code.startsWith("stage_failed:")) {
    const stage = code.slice("stage_failed:".length);
    if ((STAGES as readonly string[]).includes(stage))
      return { sentence: translate("routeEditor.building_stopped_at", { stage: stage_name(stage) }), fix: "retry", told: true };
  }
  switch (code) {
    case "footage_expired":
      return { sentence: translate("routeEditor.the_video_was_deleted_14"), fix: "upload_again", told: false };
    case "worker_lost":
      return { sentence: translate("routeEditor.the_machine_building_it_stopped"), fix: "retry", told: true };
    case "timed_out":
      return { sentence: translate("routeEditor.building_it_took_far_longer"), fix: "retry", told: true };
    case "package_rejected":
      return { sentence: translate("routeEditor.what_was_built_didn_t"), fix: "retry", told: true };
    case "cancelled":
      return { sentence: translate("routeEditor.processing_was_stopped"), fix: "retry", told: false };
  }
  return { sentence: translate("routeEditor.something_went_wrong_on_our"), fix: "retry", told: true };
}

export const refused_sentence = (reason: string) => refusal_sentence(reason);

export const FIX_TEXT: Record<Fix, string> = {
  retry: "routeEditor.retry",
  choose_another: "routeEditor.choose_another_video",
  upload_again: "routeEditor.upload_the_video_again",
};

const ACTION_ERRORS: Record<string, string> = {
  unreachable: "routeEditor.our_machines_can_t_be",
  sign_in: "routeEditor.sign_in_again_to_make",
  not_a_route_maker: "routeEditor.making_routes_is_by_invitation",
  unknown_route: "routeEditor.this_route_isn_t_there",
  local_build: "routeEditor.this_build_makes_routes_on",
  submitting: "routeEditor.submitting_try_again_in_a",
  finish_updating_first: "routeEditor.finish_updating_first",
  not_ready: "routeEditor.this_route_is_still_being",
  not_processed: "routeEditor.process_this_route_first",
  no_video: "routeEditor.this_route_s_video_isn",
  preview_unavailable: "routeEditor.this_route_s_preview_couldn",
  preview_published: "routeEditor.this_route_is_submitted_so",
  rate_limited: "routeEditor.that_s_a_lot_at",
  checklist_failed: "routeEditor.some_checks_aren_t_ok",
  process_again: "routeEditor.that_change_needs_the_route",
};

// The error text of a server-route command as a sentence.
export function action_error_text(error: unknown): string {
  const text = error_text(error);
  return translate(Object.hasOwn(ACTION_ERRORS, text) ? ACTION_ERRORS[text] : "routeEditor.that_didn_t_work_try");
}

// A command's failure in words: a server-route code as its sentence, any
// other failure (already a sentence) as it stands.
export function said_error_text(error: unknown): string {
  const text = error_text(error);
  return Object.hasOwn(ACTION_ERRORS, text) ? translate(ACTION_ERRORS[text]) : text;
}

// A command's failure as its text.
export function error_text(error: unknown): string {
  if (typeof error === "string") return error;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  if (error && typeof error === "object" && "sentence" in error) return String((error as { sentence: unknown }).sentence);
  return String(error);
}

// Minutes, a colon and two-digit seconds; `tenths` adds one decimal to the seconds.
export function clock(seconds: number, tenths = false): string {
  const s = Math.max(0, Number.isFinite(seconds) ? seconds : 0);
  if (tenths) {
    const whole = Math.round(s * 10) / 10;
    const m = Math.floor(whole / 60);
    const rest = whole - m * 60;
    return `${String(m).padStart(2, "0")}:${rest.toFixed(1).padStart(4, "0")}`;
  }
  const whole = Math.floor(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, "0")}`;
}

// A distance: from 1000 m kilometres with two decimals, below whole metres.
export const distance_text = (m: number) => (m >= 1000 ? `${(m / 1000).toFixed(2)} km` : `${Math.round(m)} m`);

// How long processing takes: "under a minute", "about N minutes", "about N hours".
export function about_text(seconds: number): string {
  if (seconds < 60) return translate("routeEditor.under_a_minute");
  if (seconds < 5400) return translate("routeEditor.about_count_minutes", { count: Math.round(seconds / 60) });
  return translate("routeEditor.about_count_hours", { count: Math.round(seconds / 3600) });
}

// The time left of a processing on the server.
export function time_left_text(seconds: number): string {
  if (seconds < 60) return translate("routeEditor.less_than_a_minute_left");
  if (seconds < 5400) return translate("routeEditor.about_count_minutes_left", { count: Math.round(seconds / 60) });
  return translate("routeEditor.about_count_hours_left", { count: Math.round(seconds / 3600) });
}

export type Pill = "ready" | "busy" | "sub" | "bad" | "draft";
type Status = { is: string; fraction?: number | null } | null | undefined;
const percent = (f: number | null | undefined) => Math.round((f ?? 0) * 100);

// A local route's status on its card: the text and the pill's colour.
export function local_status(status: Status, file = ""): { text: string; pill: Pill } {
  if (!status) return { text: translate("routeEditor.can_t_be_read"), pill: "bad" };
  switch (status.is) {
    case "draft":
      return { text: translate("routeEditor.draft_continue_trimming"), pill: "draft" };
    case "processing":
      return {
        text: typeof status.fraction === "number" ? translate("routeEditor.processing_2", { percent: percent(status.fraction) }) : translate("routeEditor.processing"),
        pill: "busy",
      };
    case "stalled":
      return { text: translate("routeEditor.stalled"), pill: "bad" };
    case "failed":
      return { text: translate("routeEditor.failed"), pill: "bad" };
    case "ready_to_finish":
      return { text: translate("routeEditor.ready_to_finish"), pill: "ready" };
    case "process_again":
      return { text: translate("routeEditor.process_again"), pill: "busy" };
    case "submitted":
      return { text: translate("routeEditor.submitted"), pill: "sub" };
    case "video_missing":
      return { text: file ? translate("routeEditor.can_t_find", { file }) : translate("routeEditor.video_missing"), pill: "bad" };
  }
  return { text: translate("routeEditor.draft_continue_trimming"), pill: "draft" };
}

const SERVER_TEXT: Record<string, string> = {
  checking_the_video: "routeEditor.checking_the_video",
  refused: "routeEditor.can_t_be_used",
  ready_to_process: "routeEditor.ready_to_process",
  waiting: "routeEditor.waiting_for_a_free_machine",
  job_failed: "routeEditor.failed",
  ready_to_finish: "routeEditor.ready_to_finish",
  out_of_date: "routeEditor.out_of_date",
  updating: "routeEditor.updating",
  process_again: "routeEditor.process_again",
  submitted: "routeEditor.submitted",
  expired: "routeEditor.expired",
  unknown: "routeEditor.unavailable",
};
const SERVER_PILL: Record<string, Pill> = {
  ready_to_finish: "ready",
  submitted: "sub",
  refused: "bad",
  job_failed: "bad",
  expired: "bad",
  unknown: "bad",
  ready_to_process: "draft",
};

// A server route's status on its card.
export function server_status(status: Status): { text: string; pill: Pill } {
  const is = status?.is ?? "unknown";
  const pill = SERVER_PILL[is] ?? "busy";
  if (is === "uploading") return { text: translate("routeEditor.uploading", { percent: percent(status?.fraction) }), pill };
  if (is === "processing") return { text: translate("routeEditor.processing_2", { percent: percent(status?.fraction) }), pill };
  return { text: translate(SERVER_TEXT[is] ?? "routeEditor.unavailable"), pill };
}
