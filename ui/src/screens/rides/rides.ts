// Your rides: which rides a period lists, how they are grouped, and the
// formats and tags of a listed ride.
import type { RideListItem } from "../../lib/api/store";
import { period_start } from "../summary/cards";

export type RidesPeriod = "week" | "month" | "year" | "all";
export const PERIODS: readonly RidesPeriod[] = ["week", "month", "year", "all"];

// A ride only the account knows goes by its uid, one of this machine by its id.
export const ride_key = (r: Pick<RideListItem, "id" | "uid" | "on_this_machine">) => (r.on_this_machine ? String(r.id) : r.uid);

// An unfinished start with no summary or under a minute: hidden unless asked
// for, and never counted.
const SHORT_S = 60;
export const is_short = (r: Pick<RideListItem, "finished" | "summary">) => !r.finished && (!r.summary || r.summary.duration_s < SHORT_S);

export type RideKind = "ramp" | "outdoor" | "workout" | "free";
export function ride_kind(r: Pick<RideListItem, "ftp_test_protocol" | "uid" | "workout_name">, outdoor: readonly string[]): RideKind {
  if (r.ftp_test_protocol === "ramp") return "ramp";
  if (r.uid && outdoor.includes(r.uid)) return "outdoor";
  return r.workout_name ? "workout" : "free";
}

// The ramp test's result as the row tags it.
// An invalid test reads "no result: " and its reason with spaces for underscores.
export function ramp_result(r: Pick<RideListItem, "ftp_test_invalid" | "ftp_test_ftp_w" | "ftp_offer" | "workout_ftp_w">): {
  key: string;
  values?: Record<string, string | number>;
  reason?: string;
} {
  if (r.ftp_test_invalid) return { key: "rides.no_result", reason: r.ftp_test_invalid.replaceAll("_", " ") };
  if (r.ftp_test_ftp_w === null) return { key: "rides.no_result" };
  if (r.ftp_offer === "used") return { key: "rides.ftp_test_ftp_w_w", values: { ftp_test_ftp_w: Math.round(r.ftp_test_ftp_w) } };
  return { key: "rides.kept_workout_ftp_w_w", values: { workout_ftp_w: Math.round(r.workout_ftp_w ?? 0) } };
}

// What an import's failure tells the rider, by the text import_ride answered.
const IMPORT_FAILURES: Record<string, string> = {
  unsupported_format: "rides.only_fit_tcx_and_gpx",
  malformed_file: "rides.that_file_could_not_be",
  no_samples: "rides.that_file_holds_no_ride",
  too_large: "rides.that_file_is_too_large",
  unreadable_file: "rides.that_file_could_not_be_2",
  sign_in: "rides.sign_in_to_import_a",
  unreachable: "rides.your_account_could_not_be",
};
export const import_failure_key = (text: string) => (Object.hasOwn(IMPORT_FAILURES, text) ? IMPORT_FAILURES[text] : "rides.that_ride_could_not_be");

// Ride time: "1h 05" from an hour on, else "45m", from whole minutes.
export function ride_time(seconds: number): string {
  const m = Math.round(Math.max(0, seconds) / 60);
  return m >= 60 ? `${Math.floor(m / 60)}h ${String(m % 60).padStart(2, "0")}` : `${m}m`;
}
// Distance in km: one decimal below 10 km, else whole.
export function distance_km(metres: number): string {
  const km = Math.max(0, metres) / 1000;
  return km < 10 ? km.toFixed(1) : String(Math.round(km));
}

// The local calendar span of the period holding now: [from, to) in Unix seconds.
export function period_span(period: RidesPeriod, now_s: number): { from: number; to: number } {
  if (period === "all") return { from: -Infinity, to: Infinity };
  const from = period_start(period, now_s);
  const d = new Date(from * 1000);
  if (period === "week") d.setDate(d.getDate() + 7);
  else if (period === "month") d.setMonth(d.getMonth() + 1);
  else d.setFullYear(d.getFullYear() + 1);
  return { from, to: d.getTime() / 1000 };
}

// The rides of the span, newest first; short ones only when shown. `hidden`
// counts the short ones left out.
export function span_rides<R extends RideListItem>(rides: readonly R[], period: RidesPeriod, now_s: number, show_short: boolean): { rides: R[]; hidden: number } {
  const { from, to } = period_span(period, now_s);
  const inside = rides.filter((r) => r.started_at_unix_s >= from && r.started_at_unix_s < to).sort((a, b) => b.started_at_unix_s - a.started_at_unix_s);
  const hidden = inside.filter(is_short).length;
  return { rides: show_short ? inside : inside.filter((r) => !is_short(r)), hidden };
}

export type GroupLabel =
  | { kind: "this_week" }
  | { kind: "last_week" }
  | { kind: "week_of"; day: number; month: number }
  | { kind: "month"; month: number; year: number | null };
export interface RideGroup<R> {
  id: string;
  label: GroupLabel;
  rides: R[];
  count: number;
  seconds: number;
  metres: number;
}

function monday_of(s: number): Date {
  const d = new Date(period_start("week", s) * 1000);
  return d;
}

// Groups newest-first rides: by week for a week or a month, by month for a
// year or all time. The head's totals leave the short rides out.
export function group_rides<R extends RideListItem>(rides: readonly R[], period: RidesPeriod, now_s: number): RideGroup<R>[] {
  const this_monday = monday_of(now_s).getTime();
  const last = new Date(this_monday);
  last.setDate(last.getDate() - 7);
  const this_year = new Date(now_s * 1000).getFullYear();
  const groups: RideGroup<R>[] = [];
  for (const r of rides) {
    let id: string;
    let label: GroupLabel;
    if (period === "week" || period === "month") {
      const monday = monday_of(r.started_at_unix_s);
      id = `w${monday.getTime()}`;
      label =
        monday.getTime() === this_monday
          ? { kind: "this_week" }
          : monday.getTime() === last.getTime()
            ? { kind: "last_week" }
            : { kind: "week_of", day: monday.getDate(), month: monday.getMonth() };
    } else {
      const d = new Date(r.started_at_unix_s * 1000);
      id = `m${d.getFullYear()}-${d.getMonth()}`;
      label = { kind: "month", month: d.getMonth(), year: d.getFullYear() === this_year ? null : d.getFullYear() };
    }
    let g = groups.at(-1);
    if (!g || g.id !== id) groups.push((g = { id, label, rides: [], count: 0, seconds: 0, metres: 0 }));
    g.rides.push(r);
    if (!is_short(r)) {
      g.count += 1;
      g.seconds += r.summary?.duration_s ?? 0;
      g.metres += r.summary?.distance_m ?? 0;
    }
  }
  return groups;
}

// ---------------------------------------------------------------------------
// Period totals and their comparison

export interface Totals {
  rides: number;
  seconds: number;
  metres: number;
  climbed: number;
}
// The totals of rides, short starts left out.
export function totals_of(rides: readonly RideListItem[]): Totals {
  const t = { rides: 0, seconds: 0, metres: 0, climbed: 0 };
  for (const r of rides) {
    if (is_short(r)) continue;
    t.rides += 1;
    t.seconds += r.summary?.duration_s ?? 0;
    t.metres += r.summary?.distance_m ?? 0;
    t.climbed += r.summary?.elevation_gain_m ?? 0;
  }
  return t;
}

// The previous period "so far": from its start up to the same point in it
// as now is in this one (the same weekday and time; the same day of the
// month, capped at that month's length; the same date), with its name.
export function previous_so_far(period: RidesPeriod, now_s: number): { from: number; to: number; name: string } | null {
  if (period === "all") return null;
  const now = new Date(now_s * 1000);
  const from = new Date(period_start(period, now_s) * 1000);
  const to = new Date(now);
  if (period === "week") {
    from.setDate(from.getDate() - 7);
    to.setDate(to.getDate() - 7);
  } else if (period === "month") {
    from.setMonth(from.getMonth() - 1);
    const last = new Date(now.getFullYear(), now.getMonth(), 0).getDate();
    to.setFullYear(now.getFullYear(), now.getMonth() - 1, Math.min(now.getDate(), last));
  } else {
    from.setFullYear(from.getFullYear() - 1);
    const last = new Date(now.getFullYear() - 1, now.getMonth() + 1, 0).getDate();
    to.setFullYear(now.getFullYear() - 1, now.getMonth(), Math.min(now.getDate(), last));
  }
  const names = { week: "rides.last_week", month: "rides.last_month", year: "rides.last_year" } as const;
  return { from: from.getTime() / 1000, to: to.getTime() / 1000, name: names[period] };
}

// The comparison of one total: its sign ("+", or U+2212 for less) and the
// absolute difference.
export function difference(now: number, before: number): { sign: "+" | "\u2212"; value: number; less: boolean } {
  const d = now - before;
  return { sign: d < 0 ? "\u2212" : "+", value: Math.abs(d), less: d < 0 };
}

// ---------------------------------------------------------------------------
// The ride-time chart

export interface Bar {
  // local midnight of the bar's day, or of its month's first day
  start_s: number;
  seconds: number;
  // share of the chart's height (0 for days to come)
  height: number;
  today: boolean;
  labelled: boolean;
}
// One bar per day of the week or the month, or per month of the year; none
// for all time. A ridden bar is at least 4 % high, one not ridden 2.5 %.
export function ride_time_bars(rides: readonly RideListItem[], period: RidesPeriod, now_s: number): Bar[] {
  if (period === "all") return [];
  const start = new Date(period_start(period, now_s) * 1000);
  const now = new Date(now_s * 1000);
  const slots: Date[] = [];
  if (period === "year") for (let m = 0; m < 12; m++) slots.push(new Date(start.getFullYear(), m, 1));
  else {
    const days = period === "week" ? 7 : new Date(start.getFullYear(), start.getMonth() + 1, 0).getDate();
    for (let d = 0; d < days; d++) slots.push(new Date(start.getFullYear(), start.getMonth(), start.getDate() + d));
  }
  const next = (d: Date) => (period === "year" ? new Date(d.getFullYear(), d.getMonth() + 1, 1) : new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1));
  const seconds = slots.map((d) => {
    const from = d.getTime() / 1000;
    const to = next(d).getTime() / 1000;
    return rides.filter((r) => !is_short(r) && r.started_at_unix_s >= from && r.started_at_unix_s < to).reduce((s, r) => s + (r.summary?.duration_s ?? 0), 0);
  });
  const top = Math.max(0, ...seconds);
  return slots.map((d, i) => {
    const future = d.getTime() > now.getTime();
    const today = now.getTime() >= d.getTime() && now.getTime() < next(d).getTime();
    const s = seconds[i];
    const height = future ? 0 : s > 0 ? Math.max(0.04, s / top) : 0.025;
    const labelled = period !== "month" || d.getDate() === 1 || d.getDate() % 5 === 0;
    return { start_s: d.getTime() / 1000, seconds: s, height, today, labelled };
  });
}

// ---------------------------------------------------------------------------
// The picked ride and its details panel

export type RidesLayout = "halves" | "sheet";
// List and panel side by side from 1000 × 600; else the panel is a sheet.
export const rides_layout = (w: number, h: number): RidesLayout => (w >= 1000 && h >= 600 ? "halves" : "sheet");

type Keyed = Pick<RideListItem, "id" | "uid" | "on_this_machine">;
// ArrowDown and ArrowUp: the next or previous ride, held at the ends; the
// first when none is picked.
export function moved_pick(rides: readonly Keyed[], picked: string | null, step: 1 | -1): string | null {
  if (rides.length === 0) return null;
  const at = picked === null ? -1 : rides.findIndex((r) => ride_key(r) === picked);
  if (at < 0) return ride_key(rides[0]);
  return ride_key(rides[Math.min(rides.length - 1, Math.max(0, at + step))]);
}
// After the period changes: the picked ride stays when the new span holds
// it; else the first ride side by side, none as a sheet.
export function pick_in_span(rides: readonly Keyed[], picked: string | null, layout: RidesLayout): string | null {
  if (picked !== null && rides.some((r) => ride_key(r) === picked)) return picked;
  return layout === "halves" && rides.length > 0 ? ride_key(rides[0]) : null;
}
// After the picked ride was deleted (`rides` as listed before): the next
// ride of the span, else the one before, side by side; none as a sheet.
export function pick_after_delete(rides: readonly Keyed[], gone: string, layout: RidesLayout): string | null {
  if (layout !== "halves") return null;
  const at = rides.findIndex((r) => ride_key(r) === gone);
  const next = at < 0 ? null : (rides[at + 1] ?? rides[at - 1] ?? null);
  return next ? ride_key(next) : null;
}
