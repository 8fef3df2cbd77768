// The check step's rows and the reason that holds processing back.
import type { CheckRow, ProcessCheck } from "../../lib/api/publishing";
import { translate } from "../../lib/i18n/language.svelte";

const TITLES: Record<string, string> = {
  resolution: "routeEditor.video_resolution",
  kept_length: "routeEditor.route_length",
  gps: "routeEditor.gps",
  camera_motion: "routeEditor.camera_motion",
  stops: "routeEditor.stops_left_in",
  bottom_crop: "routeEditor.bottom_of_the_picture",
};
const FIXES: Record<string, string> = {
  trim: "routeEditor.fix_in_trim",
  video: "routeEditor.choose_another_video_2",
  bottom_crop: "routeEditor.change_on_trim",
};
const MARKS: Record<string, string> = { ok: "✓", warning: "!", failure: "✕" };

export interface ShownRow {
  check: string;
  mark: string;
  verdict: string;
  title: string;
  reason: string;
  detail: string | null;
  fix: { to: string; text: string } | null;
}
export function shown_rows(rows: CheckRow[]): ShownRow[] {
  return rows.map((r) => ({
    check: r.check,
    mark: MARKS[r.verdict] ?? "·",
    verdict: r.verdict,
    title: TITLES[r.check] ? translate(TITLES[r.check]) : r.check,
    reason: r.reason,
    detail: r.detail ?? null,
    fix: r.fix ? { to: r.fix, text: translate(FIXES[r.fix]) } : null,
  }));
}

export interface StartFacts {
  reading: boolean;
  check: ProcessCheck | null;
  saveFailed: boolean;
  hashError: string | null;
  uploadError: string | null;
  starting: boolean;
  hashing: { done_bytes: number; total_bytes: number } | null;
  uploading: { done_bytes: number; total_bytes: number } | null;
}
const pct = (p: { done_bytes: number; total_bytes: number }) => (p.total_bytes > 0 ? Math.round((p.done_bytes / p.total_bytes) * 100) : 0);

// Why "Start processing" is disabled: the first reason that applies, or null.
export function start_blocked(f: StartFacts): string | null {
  if (!f.reading) return translate("routeEditor.the_video_isn_t_on");
  if (!f.check) return translate("routeEditor.checking");
  if (f.check.blocked) return f.check.blocked;
  if (f.saveFailed) return translate("routeEditor.waiting_for_the_edit_to");
  if (f.hashError) return f.hashError;
  if (f.uploadError) return f.uploadError;
  if (f.starting) {
    if (f.hashing) return translate("routeEditor.still_reading_the_video_percent", { percent: pct(f.hashing) });
    if (f.uploading) return translate("routeEditor.still_uploading_percent_processing_starts", { percent: pct(f.uploading) });
    return translate("routeEditor.starting");
  }
  return null;
}

// What may stand beside an enabled start button.
export function start_note(f: StartFacts): string | null {
  if (f.hashing) return translate("routeEditor.still_reading_the_video_percent_2", { percent: pct(f.hashing) });
  if (f.uploading) return translate("routeEditor.still_uploading_percent", { percent: pct(f.uploading) });
  return null;
}
