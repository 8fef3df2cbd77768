import type { RideReport as StoredReport } from "../../lib/api/store";
import { translate } from "../../lib/i18n/language.svelte";
import { clock, fixed } from "../ride/formats";

// The ride summary's decisions: the one report both modes render, built from
// finish_ride's answer or from ride_report's, and the choices the page makes
// from it (layout, kicker, numbers, the FTP decision).
export interface RideSummary {
  duration_s: number;
  distance_m: number;
  elevation_gain_m: number;
  average_power_w: number | null;
  max_power_w?: number | null;
  average_cadence_rpm?: number | null;
  normalised_power_w?: number | null;
  average_heart_rate_bpm?: number | null;
  max_heart_rate_bpm?: number | null;
}
export interface RiddenBlock {
  block_index: number;
  started_t_s: number;
  pedalled_s: number;
  in_target_s: number;
  intensity_pct?: number;
  extent_s?: number;
  target_from_w?: number;
  target_to_w?: number;
  skipped?: boolean;
}
export type FtpTestView =
  | { kind: "valid"; ftpW: number; bestMinuteW: number; end: string | null; rampBlocks: number | null }
  | { kind: "invalid"; reason: string };
export interface RideReport {
  rideId: number | null;
  uid: string | null;
  name: string;
  startedAtUnixS: number;
  finished: boolean;
  summary: RideSummary | null;
  samples: unknown[];
  blocks: RiddenBlock[];
  workout: { name: string; riderFtpW: number; plan: unknown[] } | null;
  ftpTest: FtpTestView | null;
  ftpOffer: "used" | "kept" | null;
  powerBests: unknown[] | null;
}

interface FinishedRide {
  ride_id?: number | null;
  summary?: RideSummary | null;
  samples?: unknown[];
  blocks?: RiddenBlock[];
  power_bests?: unknown[] | null;
  ftp_test?: { kind: string; ftp_w?: number; reason?: string; effort?: { mean_w?: number }; detail?: { end?: string; ramp_blocks?: number } } | null;
}

function ftp_test_of(t: FinishedRide["ftp_test"]): FtpTestView | null {
  if (!t) return null;
  if (t.kind === "invalid") return { kind: "invalid", reason: String(t.reason ?? "") };
  if (t.kind === "valid" && typeof t.ftp_w === "number")
    return { kind: "valid", ftpW: t.ftp_w, bestMinuteW: t.effort?.mean_w ?? 0, end: t.detail?.end ?? null, rampBlocks: t.detail?.ramp_blocks ?? null };
  return null;
}

export function just_finished_report(
  finished: FinishedRide,
  road: { name: string } | null,
  startedAtUnixS: number | null,
  workout: { name?: string; rider_ftp_w?: number; blocks?: unknown[] } | null,
  now_s: number,
  your_ride = "Your ride",
): RideReport {
  const blocks = finished.blocks ?? [];
  return {
    rideId: typeof finished.ride_id === "number" ? finished.ride_id : null,
    uid: null,
    name: road?.name ?? your_ride,
    startedAtUnixS: startedAtUnixS ?? now_s,
    finished: true,
    summary: finished.summary ?? null,
    samples: finished.samples ?? [],
    blocks,
    workout:
      workout && blocks.length > 0
        ? { name: workout.name ?? "", riderFtpW: workout.rider_ftp_w ?? 0, plan: workout.blocks ?? [] }
        : null,
    ftpTest: ftp_test_of(finished.ftp_test),
    ftpOffer: null,
    powerBests: finished.power_bests ?? null,
  };
}

// ride_report's answer, as the native side declares it.
type ReportAnswer = Pick<StoredReport, "plan" | "samples" | "blocks"> & {
  power_bests: StoredReport["power_bests"] | null;
  row: Pick<
    StoredReport["row"],
    "id" | "on_this_machine" | "name" | "started_at_unix_s" | "finished" | "summary" | "workout_name" | "workout_ftp_w" | "ftp_test_ftp_w" | "ftp_test_effort_w" | "ftp_test_invalid"
  > & { uid: string | null; ftp_offer: string | null };
};

export function history_report(a: ReportAnswer): RideReport {
  const r = a.row;
  return {
    rideId: r.on_this_machine ? r.id : null,
    uid: r.uid || null,
    name: r.name,
    startedAtUnixS: r.started_at_unix_s,
    finished: r.finished,
    summary: r.summary,
    samples: a.samples ?? [],
    blocks: a.blocks ?? [],
    workout: r.workout_name ? { name: r.workout_name, riderFtpW: r.workout_ftp_w ?? 0, plan: Array.isArray(a.plan) ? a.plan : [] } : null,
    ftpTest: r.ftp_test_invalid
      ? { kind: "invalid", reason: r.ftp_test_invalid }
      : r.ftp_test_ftp_w !== null && r.ftp_test_ftp_w !== undefined
        ? { kind: "valid", ftpW: r.ftp_test_ftp_w, bestMinuteW: r.ftp_test_effort_w ?? 0, end: null, rampBlocks: null }
        : null,
    ftpOffer: r.ftp_offer === "used" || r.ftp_offer === "kept" ? r.ftp_offer : null,
    powerBests: a.power_bests ?? null,
  };
}

export type Layout = "pages" | "board" | "story";
export function layout_mode(w: number, h: number): { layout: Layout; laptop: boolean } {
  if (w < 500) return { layout: "pages", laptop: false };
  if (w >= 900 && h >= 600) return { layout: "board", laptop: h < 820 };
  return { layout: "story", laptop: false };
}

// In "pages" the parts lie side by side, one page the width of the track:
// the page in view is the one whose start is nearest, within the pages there are.
export function page_in_view(scroll_left: number, page_width: number, pages: number): number {
  if (pages <= 0 || !(page_width > 0)) return 0;
  return Math.min(pages - 1, Math.max(0, Math.round(scroll_left / page_width)));
}

export type SummaryMode = "just-finished" | "history";

// The kicker's part of day, by the local hour the ride started.
export function part_of_day(hour: number): "morning" | "this_afternoon" | "this_evening" | "tonight" {
  if (hour >= 5 && hour <= 11) return "morning";
  if (hour >= 12 && hour <= 16) return "this_afternoon";
  if (hour >= 17 && hour <= 20) return "this_evening";
  return "tonight";
}

// The share of pedalled time spent on target, in whole percent, or null
// when nothing was pedalled.
export function in_target_percent(blocks: readonly RiddenBlock[]): number | null {
  let pedalled = 0;
  let on = 0;
  for (const b of blocks) {
    pedalled += b.pedalled_s;
    on += b.in_target_s;
  }
  return pedalled > 0 ? Math.round((on / pedalled) * 100) : null;
}
export const ON_TARGET_PERCENT = 80;

// The main numbers: a free ride's distance, time, climb and power; a
// workout's time, power, in-target share (on target from 80 %) and distance.
export interface Figure {
  label: string;
  value: number | null;
  format: (n: number | null) => string;
  testid: string;
  on?: boolean;
}
const km = (n: number | null) => `${fixed(n === null ? null : n / 1000, 1)} km`;
const watts = (n: number | null) => `${fixed(n, 0)} W`;
const metres = (n: number | null) => `${fixed(n, 0)} m`;
const percent = (n: number | null) => (n === null ? "–%" : `${Math.round(n)}%`);
export function main_figures(report: Pick<RideReport, "summary" | "workout" | "blocks">): Figure[] {
  const s = report.summary;
  if (!s) return [];
  const in_target = in_target_percent(report.blocks);
  const distance = { label: translate("summary.distance"), value: s.distance_m, format: km, testid: "sum-distance" };
  const time = { label: translate("summary.time"), value: s.duration_s, format: clock, testid: "sum-time" };
  const power = { label: translate("summary.avg_power"), value: s.average_power_w, format: watts, testid: "sum-power" };
  return report.workout
    ? [time, power, { label: translate("summary.in_target"), value: in_target, format: percent, testid: "sum-target", on: in_target !== null && in_target >= ON_TARGET_PERCENT }, distance]
    : [distance, time, { label: translate("summary.climbed"), value: s.elevation_gain_m, format: metres, testid: "sum-climbed" }, power];
}

// "today" or "yesterday" when the start falls on one of those local
// calendar days, else null.
export function day_word(started: Date, now: Date): "today" | "yesterday" | null {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86_400_000;
  const ago = day(now) - day(started);
  return ago === 0 ? "today" : ago === 1 ? "yesterday" : null;
}

// A past ride's start as the hero and the rides' panel show it: the long
// weekday, day and long month, then the local time as HH:MM, after "Today"
// or "Yesterday" when it was one of those days (`words` names them).
export function date_line(started_s: number, now: Date, locale: string, words: { today: string; yesterday: string }): string {
  const d = new Date(started_s * 1000);
  const date = new Intl.DateTimeFormat(locale, { weekday: "long", day: "numeric", month: "long" }).format(d);
  const time = `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
  const word = day_word(d, now);
  return [...(word ? [words[word]] : []), date, time].join(" · ");
}

// The sub-line's first part: the workout, an unfinished past ride, or a free ride.
export function sub_kind(report: Pick<RideReport, "workout" | "finished">, mode: SummaryMode): "workout" | "unfinished" | "free" {
  if (report.workout) return "workout";
  return mode === "history" && !report.finished ? "unfinished" : "free";
}

// The road of a past ride: the catalogue road whose name is the ride's.
export function road_named<R extends { id: string; name: string }>(roads: readonly R[], name: string): R | null {
  return roads.find((r) => r.name === name) ?? null;
}

// The actions row: back to the list or done; export unless the ride is not
// on this machine; delete for a past ride the account knows by its uid.
export interface Actions {
  primary: "back" | "done";
  export: boolean;
  delete: boolean;
}
export function summary_actions(report: Pick<RideReport, "rideId" | "uid">, mode: SummaryMode): Actions {
  const history = mode === "history";
  return { primary: history ? "back" : "done", export: !history || report.rideId !== null, delete: history && !!report.uid };
}

// A timed segment as minutes, seconds and tenths (m:ss.s), from the elapsed
// milliseconds rounded to tenths.
export function segment_time(elapsed_ms: number): string {
  const tenths = Math.round(Math.max(0, elapsed_ms) / 100);
  const m = Math.floor(tenths / 600);
  const rest = tenths - m * 600;
  return `${m}:${String(Math.floor(rest / 10)).padStart(2, "0")}.${rest % 10}`;
}
export interface SegmentTime {
  name: string;
  elapsed_ms: number;
}
// The segments finish_ride timed, read leniently (an entry without a name or
// a time is left out).
export function segments_of(v: unknown): SegmentTime[] {
  if (!Array.isArray(v)) return [];
  return v.flatMap((x) => {
    const s = x as { name?: unknown; elapsed_ms?: unknown } | null;
    return s && typeof s.name === "string" && typeof s.elapsed_ms === "number" && Number.isFinite(s.elapsed_ms)
      ? [{ name: s.name, elapsed_ms: s.elapsed_ms }]
      : [];
  });
}

export const ROAD_PLACES: Record<string, string> = {
  "paris-seine": "summary.paris_france",
  "berlin-landmarks": "summary.berlin_germany",
  "munich-landmarks": "summary.munich_germany",
  "london-landmarks": "summary.london_england",
  "nyc-central-park": "summary.new_york_united_states",
  arena: "summary.zembrane",
  stallwies: "summary.south_tyrol_italy",
  loisach: "summary.bavaria_germany",
  "havel-loop": "summary.potsdam_germany",
};

export const DEFAULT_FTP_W = 150;
// A change of the threshold power this large (share of the ridden one) is called big.
const BIG_CHANGE = 0.15;
const MINUS = "\u2212";

export interface FtpChange {
  watts: string;
  percent: string;
  big: boolean;
}
// The found threshold power against the ridden one: signed watts, signed
// rounded percent (0 against a ridden value of 0), and whether it is big.
export function ftp_change(found: number, ridden: number): FtpChange {
  const d = found - ridden;
  const pct = ridden > 0 ? Math.round((d / ridden) * 100) : 0;
  const sign = (n: number) => (n < 0 ? MINUS + String(Math.abs(n)) : "+" + String(n));
  return { watts: `${sign(d)} W`, percent: `${sign(pct)}%`, big: ridden > 0 && Math.abs(d) >= BIG_CHANGE * ridden };
}

// What the FTP card shows, or null when there is no card.
export type FtpCard =
  | { kind: "invalid"; reason: string; riddenW: number }
  | { kind: "history"; offer: "used" | "kept" | null; found: number }
  | { kind: "offer"; found: number; ridden: number; bestMinuteW: number; end: string | null; change: FtpChange; note: "default" | "new_trainer" | null };

export function ftp_card(report: RideReport, mode: "just-finished" | "history", riddenW: number, riddenIsDefault: boolean): FtpCard | null {
  const t = report.ftpTest;
  if (!report.summary || !t) return null;
  if (t.kind === "invalid") return { kind: "invalid", reason: t.reason, riddenW };
  if (mode === "history") return { kind: "history", offer: report.ftpOffer, found: t.ftpW };
  const change = ftp_change(t.ftpW, riddenW);
  return {
    kind: "offer",
    found: t.ftpW,
    ridden: riddenW,
    bestMinuteW: t.bestMinuteW,
    end: t.end,
    change,
    note: change.big ? (riddenIsDefault ? "default" : "new_trainer") : null,
  };
}

// A past ramp test's decision line: the key and its values.
export function history_decision(offer: "used" | "kept" | null, found: number, riddenW: number): { key: string; values: Record<string, number> } {
  if (offer === "used") return { key: "summary.you_used_used_w_you", values: { used: found, riding: riddenW } };
  if (offer === "kept") return { key: "summary.you_kept_kept_w_this", values: { kept: riddenW, found } };
  return { key: "summary.no_decision_was_made_your", values: { riddenFtpW: riddenW } };
}

// "Done" sends "kept" for a valid ramp-test offer the rider left unanswered.
export function offer_on_done(report: RideReport, choice: "used" | "kept" | null): boolean {
  return report.ftpTest?.kind === "valid" && choice === null && report.rideId !== null;
}

// Undo of the offer's answer: "Use" undone keeps the threshold power, already
// answered as such (Done sends nothing more); "Keep" undone uses it.
export function undone_offer(choice: "used" | "kept" | null): "used" | "kept" | null {
  return choice === "used" ? "kept" : choice === "kept" ? "used" : null;
}

// The felt answers' captions, also read back in the hub's reasons.
export const FELT_CAPTIONS: Record<string, string> = {
  easy: "felt.barely_felt_it",
  moderate: "felt.worked_but_comfortable",
  hard: "felt.tough_with_a_little_left",
  very_hard: "felt.only_just_got_through_it",
  all_out: "felt.nothing_left_at_the_end",
};
