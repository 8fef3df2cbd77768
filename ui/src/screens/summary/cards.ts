// The decisions of the summary's cards: power zones, the comparison lines
// under the numbers, the ride story's chart geometry and markers, the workout
// story, power bests, highlights, time in zone and what the ride earned.
// Everything here is pure; the cards draw what it answers.
import { ZONE_BOUNDS_PERMILLE } from "../rider/numbers";
import type { Earned } from "../../lib/api";
import type { RiddenBlock, RideReport } from "./report";

export interface Sample {
  t_s: number;
  power_w: number;
  cadence_rpm: number;
  speed_ms?: number;
  distance_m?: number;
  elevation_m: number;
  heart_rate_bpm: number | null;
}
export interface PowerBest {
  duration_s: number;
  power_w: number | null;
  outcome: "new_record" | "first_record" | "under_record" | "no_best";
  record_before_w: number | null;
  start_t_s: number | null;
}

// ---------------------------------------------------------------------------
// Power zones

export const ZONES = ["recovery", "endurance", "tempo", "threshold", "vo2_max", "anaerobic"] as const;
export type ZoneName = (typeof ZONES)[number];

// The zone of a power: its per-mille of the threshold power, rounded half up,
// against the zones' lower bounds.
export function zone_index(power_w: number, ftp_w: number): number {
  const f = Math.max(1, ftp_w);
  const permille = Math.floor((2000 * Math.max(0, power_w) + f) / (2 * f));
  let i = 0;
  while (i < ZONE_BOUNDS_PERMILLE.length && permille >= ZONE_BOUNDS_PERMILLE[i]) i++;
  return i;
}

// ---------------------------------------------------------------------------
// Earlier rides and calendar periods

export interface ListedRide {
  id: number;
  started_at_unix_s: number;
  finished: boolean;
  summary: { duration_s: number; distance_m: number; elevation_gain_m: number } | null;
}
// Rides too short to compare with: unfinished without a summary, or under a minute.
const SHORT_RIDE_S = 60;

export function earlier_rides(rides: readonly ListedRide[], report: Pick<RideReport, "rideId" | "startedAtUnixS">): ListedRide[] {
  return rides.filter(
    (r) =>
      r.id !== report.rideId &&
      r.started_at_unix_s < report.startedAtUnixS &&
      !(!r.finished && !r.summary) &&
      !(r.summary && r.summary.duration_s < SHORT_RIDE_S),
  );
}

export type Period = "ever" | "year" | "month" | "week";
// The local start of the period that holds `now` (Unix seconds); the week starts on Monday.
export function period_start(period: Period, now_s: number): number {
  if (period === "ever") return -Infinity;
  const d = new Date(now_s * 1000);
  d.setHours(0, 0, 0, 0);
  if (period === "week") d.setDate(d.getDate() - ((d.getDay() + 6) % 7));
  else if (period === "month") d.setDate(1);
  else d.setMonth(0, 1);
  return d.getTime() / 1000;
}

// The first of `periods` (each the one holding now) that holds this ride and
// at least one earlier ride, every one of which `beaten` says it beats.
function best_in(
  periods: readonly Period[],
  started_s: number,
  earlier: readonly ListedRide[],
  now_s: number,
  beaten: (r: ListedRide) => boolean,
): Period | null {
  for (const p of periods) {
    const from = period_start(p, now_s);
    if (started_s < from) continue;
    const inside = earlier.filter((r) => r.started_at_unix_s >= from);
    if (inside.length > 0 && inside.every(beaten)) return p;
  }
  return null;
}

export function longest_period(distance_m: number, started_s: number, earlier: readonly ListedRide[], now_s: number): Period | null {
  return best_in(["ever", "month", "week"], started_s, earlier, now_s, (r) => !!r.summary && r.summary.distance_m < distance_m);
}
export function most_climbing_period(climbed_m: number, started_s: number, earlier: readonly ListedRide[], now_s: number): Period | null {
  return best_in(["month", "week"], started_s, earlier, now_s, (r) => !!r.summary && r.summary.elevation_gain_m < climbed_m);
}

// ---------------------------------------------------------------------------
// The climbing comparison

type City = "paris" | "london" | "nyc" | "munich" | "berlin";
export const LANDMARKS: readonly { key: string; height_m: number; city: City }[] = [
  { key: "rideStory.the_eiffel_tower", height_m: 330, city: "paris" },
  { key: "rideStory.the_shard", height_m: 310, city: "london" },
  { key: "rideStory.30_rockefeller_plaza", height_m: 259, city: "nyc" },
  { key: "rideStory.st_paul_s_cathedral", height_m: 111, city: "london" },
  { key: "rideStory.st_patrick_s_cathedral", height_m: 100, city: "nyc" },
  { key: "rideStory.the_frauenkirche", height_m: 98.5, city: "munich" },
  { key: "rideStory.the_elizabeth_tower", height_m: 96, city: "london" },
  { key: "rideStory.alter_peter", height_m: 91, city: "munich" },
  { key: "rideStory.the_neues_rathaus", height_m: 85, city: "munich" },
  { key: "rideStory.the_plaza_hotel", height_m: 77, city: "nyc" },
  { key: "rideStory.tower_bridge", height_m: 65, city: "london" },
  { key: "rideStory.nelson_s_column", height_m: 52, city: "london" },
  { key: "rideStory.the_arc_de_triomphe", height_m: 50, city: "paris" },
  { key: "rideStory.the_friedensengel", height_m: 38, city: "munich" },
  { key: "rideStory.the_siegestor", height_m: 29, city: "munich" },
  { key: "rideStory.the_brandenburg_gate", height_m: 26, city: "berlin" },
];
const ROAD_CITIES: Record<string, City> = {
  "paris-seine": "paris",
  "berlin-landmarks": "berlin",
  "munich-landmarks": "munich",
  "london-landmarks": "london",
  "nyc-central-park": "nyc",
};
const LOWEST_LANDMARK_M = 26;
const METRES_A_STOREY = 3;

// The message key and its values, or null for no line.
export type Line = { key: string; values?: Record<string, string | number>; label?: string } | null;

export function climb_line(climbed_m: number, road_id: string | null): Line {
  if (!(climbed_m >= LOWEST_LANDMARK_M / 4)) return null;
  const city = road_id ? ROAD_CITIES[road_id] : undefined;
  const mark = LANDMARKS.find((l) => (!city || l.city === city) && climbed_m / l.height_m >= 0.25);
  if (!mark) return { key: "cards.value_storeys", values: { value: Math.max(2, Math.round(climbed_m / METRES_A_STOREY)) } };
  const q = climbed_m / mark.height_m;
  if (q < 0.375) return { key: "rideStory.of_label", label: mark.key };
  if (q < 0.625) return { key: "rideStory.of_label_2", label: mark.key };
  if (q < 0.875) return { key: "rideStory.of_label_3", label: mark.key };
  if (q < 1.125) return { key: mark.key };
  return { key: "rideStory.times_label", values: { times: q.toFixed(1) }, label: mark.key };
}

export function distance_line(period: Period | null): Line {
  if (period === "ever") return { key: "rideStory.longest_ever" };
  if (period === "month") return { key: "rideStory.longest_this_month" };
  if (period === "week") return { key: "rideStory.longest_this_week" };
  return null;
}

// ---------------------------------------------------------------------------
// The ride story's charts

// The next "nice" number at or above a maximum.
const NICE = [1, 1.5, 2, 2.5, 3, 4, 5, 7.5, 10];
export function nice_max(max: number): number {
  if (!(max > 0)) return 1;
  const d = 10 ** Math.floor(Math.log10(max));
  for (const n of NICE) {
    const v = n * d;
    if (v >= max * (1 - 1e-12)) return Number(v.toPrecision(12));
  }
  return 10 * d;
}

// Time ticks: every 600 s, every 1200 s for a ride over an hour, and the end
// when the ride is shorter than one step.
export function time_ticks(duration_s: number): number[] {
  const step = duration_s > 3600 ? 1200 : 600;
  const ticks: number[] = [];
  for (let t = 0; t <= duration_s; t += step) ticks.push(t);
  if (duration_s < step && duration_s > 0) ticks.push(duration_s);
  return ticks;
}

export const ELEVATION_POINTS = 220;
export interface ElevationPoint {
  t_s: number;
  y: number; // share of the card's height from the bottom
  zone: number;
}
// The ride view's profile: 220 points along the samples, the elevation
// between the lowest − 6 m and the highest + 6 m into 82 % of the height from
// 6 % above the bottom, each coloured by the zone of the power around it.
export function elevation_points(samples: readonly Sample[], ftp_w: number): ElevationPoint[] {
  const n = samples.length;
  if (n === 0) return [];
  let lo = Infinity;
  let hi = -Infinity;
  for (const s of samples) {
    lo = Math.min(lo, s.elevation_m);
    hi = Math.max(hi, s.elevation_m);
  }
  lo -= 6;
  hi += 6;
  // Prefix sums of power for the 30-sample means.
  const sums = new Float64Array(n + 1);
  for (let i = 0; i < n; i++) sums[i + 1] = sums[i] + samples[i].power_w;
  return Array.from({ length: ELEVATION_POINTS }, (_, i) => {
    const k = Math.floor((i / (ELEVATION_POINTS - 1)) * (n - 1));
    const a = Math.max(0, k - 15);
    const b = Math.min(n - 1, k + 14);
    const mean = (sums[b + 1] - sums[a]) / (b - a + 1);
    return { t_s: samples[k].t_s, y: 0.06 + (0.82 * (samples[k].elevation_m - lo)) / (hi - lo), zone: zone_index(mean, ftp_w) };
  });
}

export interface Marker {
  kind: "climb" | "best5" | "max";
  t_s: number;
  value: number;
  level: 0 | 1;
}
const BEST_WINDOW_S = 300;
const MARKER_MIN_GAP_PX = 130;
const MAX_MARKER_MIN_WIDTH_PX = 500;

export function story_markers(samples: readonly Sample[], bests: readonly PowerBest[] | null, width_px: number): Marker[] {
  const n = samples.length;
  if (n === 0) return [];
  const out: Omit<Marker, "level">[] = [];
  // The climb: the greatest rise above an earlier lowest point.
  let low = samples[0].elevation_m;
  let rise = 0;
  let rise_at = samples[0].t_s;
  for (const s of samples) {
    low = Math.min(low, s.elevation_m);
    if (s.elevation_m - low > rise) {
      rise = s.elevation_m - low;
      rise_at = s.t_s;
    }
  }
  if (Math.round(rise) >= 1) out.push({ kind: "climb", t_s: rise_at, value: Math.round(rise) });
  // The best five minutes, at their middle.
  if (n >= BEST_WINDOW_S) {
    const known = bests?.find((b) => b.duration_s === BEST_WINDOW_S && b.start_t_s !== null && b.power_w !== null);
    if (known) out.push({ kind: "best5", t_s: known.start_t_s! + BEST_WINDOW_S / 2, value: Math.round(known.power_w!) });
    else {
      let sum = 0;
      for (let i = 0; i < BEST_WINDOW_S; i++) sum += samples[i].power_w;
      let best = sum;
      let at = 0;
      for (let i = BEST_WINDOW_S; i < n; i++) {
        sum += samples[i].power_w - samples[i - BEST_WINDOW_S].power_w;
        if (sum > best) {
          best = sum;
          at = i - BEST_WINDOW_S + 1;
        }
      }
      out.push({ kind: "best5", t_s: samples[at + BEST_WINDOW_S / 2].t_s, value: Math.round(best / BEST_WINDOW_S) });
    }
  }
  if (width_px >= MAX_MARKER_MIN_WIDTH_PX) {
    let top = samples[0];
    for (const s of samples) if (s.power_w > top.power_w) top = s;
    out.push({ kind: "max", t_s: top.t_s, value: Math.round(top.power_w) });
  }
  out.sort((a, b) => a.t_s - b.t_s);
  const span = Math.max(1, samples[n - 1].t_s);
  const marked: Marker[] = [];
  for (const m of out) {
    const prev = marked[marked.length - 1];
    const close = prev !== undefined && ((m.t_s - prev.t_s) / span) * width_px < MARKER_MIN_GAP_PX;
    marked.push({ ...m, level: close && prev.level === 0 ? 1 : 0 });
  }
  return marked;
}

// ---------------------------------------------------------------------------
// The workout story

export interface PlanBlock {
  kind?: string;
  duration_s?: number;
  from_permille?: number;
  to_permille?: number;
}

export function intensity_percent(blocks: readonly RiddenBlock[]): number | null {
  let pedalled = 0;
  let weighted = 0;
  for (const b of blocks) {
    pedalled += b.pedalled_s;
    weighted += (b.intensity_pct ?? 0) * b.pedalled_s;
  }
  return pedalled > 0 ? Math.round(weighted / pedalled) : null;
}

// The lower target of the last block pedalled for its whole extent.
export function last_full_block_w(blocks: readonly RiddenBlock[]): number | null {
  let w: number | null = null;
  for (const b of blocks) if ((b.extent_s ?? 0) > 0 && b.pedalled_s >= (b.extent_s ?? 0)) w = b.target_from_w ?? null;
  return w;
}

// Ramp blocks ridden: the blocks between the plan's first and last.
export function ridden_ramp_blocks(blocks: readonly RiddenBlock[], plan_length: number): number {
  return blocks.filter((b) => b.block_index > 0 && b.block_index < plan_length - 1).length;
}

export function block_target(b: RiddenBlock, plan: readonly PlanBlock[]): Line {
  const kind = plan[b.block_index]?.kind;
  if (kind === "free") return { key: "rideStory.free_ride" };
  if (kind === "max_effort") return { key: "rideStory.all_out" };
  const from = b.target_from_w ?? 0;
  const to = b.target_to_w ?? from;
  if (from === to) return { key: "rideStory.target_target_from_w_w", values: { target_from_w: from } };
  return { key: "rideStory.target_target_from_w_target", values: { target_from_w: from, target_to_w: to } };
}

export interface ClockBar {
  plan_index: number;
  start_s: number;
  duration_s: number;
  from: number; // share of the threshold power
  to: number;
  kind: string;
}
export interface WorkoutChart {
  bars: ClockBar[];
  span_s: number;
  // The power line's runs: [clock seconds, height share] pairs; a new run
  // starts where a slot does not follow the previous one directly.
  runs: [number, number][][];
  labels: number[];
}
const FULL_HEIGHT = 1.6;
const CLOCK_LABEL_S = 600;
const END_LABEL_MIN_GAP_S = 120;

export function workout_chart(plan: readonly PlanBlock[], blocks: readonly RiddenBlock[], samples: readonly Sample[], ftp_w: number, ramp: boolean): WorkoutChart {
  // The ramp test draws its first block, the ridden middle ones and its last.
  const ridden = new Set(blocks.map((b) => b.block_index));
  const shown = plan
    .map((p, i) => ({ p, i }))
    .filter(({ i }) => !ramp || i === 0 || i === plan.length - 1 || ridden.has(i));
  let clock = 0;
  const bars: ClockBar[] = shown.map(({ p, i }) => {
    const bar = {
      plan_index: i,
      start_s: clock,
      duration_s: p.duration_s ?? 0,
      from: (p.from_permille ?? 0) / 1000,
      to: (p.to_permille ?? p.from_permille ?? 0) / 1000,
      kind: p.kind ?? "",
    };
    clock += bar.duration_s;
    return bar;
  });
  const start_of = new Map(bars.map((b) => [b.plan_index, b]));
  // Slots of the blocks that were pedalled, in the order ridden.
  const slots = blocks
    .filter((b) => b.pedalled_s > 0 && start_of.has(b.block_index))
    .map((b) => {
      const bar = start_of.get(b.block_index)!;
      return { b, start: bar.start_s, width: Math.min(b.pedalled_s, bar.duration_s) };
    })
    .sort((x, y) => x.b.started_t_s - y.b.started_t_s);
  const f = Math.max(1, ftp_w);
  const runs: [number, number][][] = [];
  let run: [number, number][] = [];
  let slot_at = -1;
  let k = 0;
  for (const s of samples) {
    while (k + 1 < slots.length && slots[k + 1].b.started_t_s <= s.t_s) k++;
    const slot = slots[k];
    if (!slot || slot.b.started_t_s > s.t_s) continue;
    if (k !== slot_at) {
      const prev = slots[slot_at];
      if (prev && Math.abs(prev.start + prev.width - slot.start) > 1e-9) {
        if (run.length) runs.push(run);
        run = [];
      }
      slot_at = k;
    }
    const frac = (s.t_s - slot.b.started_t_s) / Math.max(slot.b.extent_s ?? 0, slot.b.pedalled_s, 1);
    run.push([slot.start + Math.min(1, frac) * slot.width, Math.min(1, s.power_w / f / FULL_HEIGHT)]);
  }
  if (run.length) runs.push(run);
  const labels: number[] = [];
  for (let t = 0; t <= clock; t += CLOCK_LABEL_S) labels.push(t);
  if (clock - labels[labels.length - 1] >= END_LABEL_MIN_GAP_S) labels.push(clock);
  return { bars, span_s: clock, runs, labels };
}

// ---------------------------------------------------------------------------
// Power bests

export interface BestTile {
  duration: { key: string; values?: Record<string, string | number> } | { text: string };
  value: string;
  tag: Line;
  note: Line;
  record: boolean;
}
const NBSP = "\u00a0";
export function best_duration(s: number): BestTile["duration"] {
  if (s < 60) return { text: `${s} s` };
  if (s < 3600) return { key: "rideStory.value_min", values: { value: Math.round(s / 60) } };
  return { text: `${Math.round(s / 3600)} h` };
}

export function best_tiles(bests: readonly PowerBest[]): BestTile[] {
  return bests.map((b) => {
    const record = b.record_before_w !== null ? Math.round(b.record_before_w) : null;
    const value = b.power_w === null ? "–" : `${Math.round(b.power_w)}${NBSP}W`;
    let tag: Line = null;
    let note: Line = null;
    if (b.power_w === null) note = record !== null ? { key: "rideStory.record_record_w", values: { record } } : { key: "rideStory.longer_than_this_ride" };
    else if (b.outcome === "new_record") {
      tag = { key: "rideStory.record" };
      if (record !== null) note = { key: "rideStory.was_record_w", values: { record } };
    } else if (b.outcome === "first_record") tag = { key: "rideStory.first" };
    else if (record !== null) note = { key: "rideStory.record_record_w", values: { record } };
    return { duration: best_duration(b.duration_s), value, tag, note, record: b.power_w !== null && b.outcome === "new_record" };
  });
}

export function bests_title(bests: readonly PowerBest[], history: boolean): Line {
  const records = bests.filter((b) => b.power_w !== null && b.outcome === "new_record").length;
  if (records > 0) {
    if (history) return records === 1 ? { key: "rideStory.set_a_record" } : { key: "rideStory.set_records_records", values: { records } };
    return records === 1 ? { key: "rideStory.a_new_record" } : { key: "rideStory.records_new_records", values: { records } };
  }
  if (bests.some((b) => b.power_w !== null && b.outcome === "first_record")) return { key: "rideStory.your_first_records" };
  return { key: "rideStory.this_ride_s_bests" };
}

// The tiles' entry order: records last, each 70 ms after the one before.
export function best_entry_delays(tiles: readonly BestTile[]): number[] {
  const order = tiles.map((t, i) => ({ t, i })).sort((a, b) => Number(a.t.record) - Number(b.t.record) || a.i - b.i);
  const delays = new Array<number>(tiles.length);
  order.forEach(({ i }, k) => (delays[i] = k * 70));
  return delays;
}

// ---------------------------------------------------------------------------
// Highlights and time in zone

export interface Bib {
  id: "longest" | "climbing" | "week" | "work";
  value: string;
  under: Line;
  best?: boolean;
}
const MAX_BIBS = 4;
const KJ_A_CROISSANT = 260;

export function week_time(seconds: number): string {
  const m = Math.round(seconds / 60);
  if (m < 60) return `${m} min`;
  return `${Math.floor(m / 60)} h ${String(m % 60).padStart(2, "0")}`;
}

export function work_kj(samples: readonly Sample[], summary: { average_power_w: number | null; duration_s: number }): number {
  if (samples.length === 0) return ((summary.average_power_w ?? 0) * summary.duration_s) / 1000;
  let j = 0;
  for (const s of samples) if (s.power_w > 0) j += s.power_w;
  return j / 1000;
}

const PERIOD_UNDER: Record<Period, string> = { ever: "rideStory.ever", year: "rideStory.ever", month: "rideStory.this_month", week: "rideStory.this_week" };

export function highlights(report: RideReport, earlier: readonly ListedRide[], now_s: number): Bib[] {
  const s = report.summary;
  if (!s) return [];
  const bibs: Bib[] = [];
  const longest = longest_period(s.distance_m, report.startedAtUnixS, earlier, now_s);
  if (longest) bibs.push({ id: "longest", value: `${(s.distance_m / 1000).toFixed(1)} km`, under: { key: PERIOD_UNDER[longest] }, best: true });
  const climbing = most_climbing_period(s.elevation_gain_m, report.startedAtUnixS, earlier, now_s);
  if (climbing) bibs.push({ id: "climbing", value: `${Math.round(s.elevation_gain_m)} m`, under: { key: PERIOD_UNDER[climbing] } });
  const week_from = period_start("week", now_s);
  if (report.startedAtUnixS >= week_from) {
    const week = earlier.filter((r) => r.started_at_unix_s >= week_from);
    if (week.length + 1 >= 2) {
      const seconds = s.duration_s + week.reduce((t, r) => t + (r.summary?.duration_s ?? 0), 0);
      bibs.push({ id: "week", value: String(week.length + 1), under: { key: "rideStory.inthesaddle_in_the_saddle", values: { inTheSaddle: week_time(seconds) } } });
    }
  }
  const kj = work_kj(report.samples as Sample[], s);
  bibs.push({ id: "work", value: `${Math.round(kj)} kJ`, under: { key: "rideStory.count_croissants", values: { count: Math.round(kj / KJ_A_CROISSANT) } } });
  return bibs.slice(0, MAX_BIBS);
}

// Seconds in each zone (each sample one second), or null under a minute of samples.
export const MIN_ZONE_SAMPLES = 60;
export function time_in_zone(samples: readonly Sample[], ftp_w: number): number[] | null {
  if (samples.length < MIN_ZONE_SAMPLES) return null;
  const counts = ZONES.map(() => 0);
  for (const s of samples) counts[zone_index(s.power_w, ftp_w)]++;
  return counts;
}

// ---------------------------------------------------------------------------
// What the ride earned

// The answer's numbers as the card keeps them: the declared record, with an
// unlocked item's level optional (the reader keeps an item it cannot place).
export type EarnedNumbers = Omit<Earned, "unlocked"> & { unlocked: { id: string; min_rider_level?: number }[] };
export type EarnedView = { state: "none" } | ({ state: "counting" | "still_counting" | "done" } & EarnedNumbers);

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const level = (v: unknown) => (typeof v === "number" && Number.isInteger(v) && v > 0 ? v : null);

// The answer of ride_earned as the card reads it; anything unreadable is "none".
export function earned_view(a: unknown): EarnedView {
  if (!a || typeof a !== "object") return { state: "none" };
  const o = a as Record<string, unknown>;
  if (o.state !== "counting" && o.state !== "still_counting" && o.state !== "done") return { state: "none" };
  const ids = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  return {
    state: o.state,
    xp: count(o.xp),
    cols: count(o.cols),
    boost_xp: count(o.boost_xp),
    ride_ons: count(o.ride_ons),
    capped: o.capped === true,
    paused: o.paused === true,
    rider_level_before: level(o.rider_level_before),
    rider_level_after: level(o.rider_level_after),
    rider_level_reached: level(o.rider_level_reached),
    unlocked: Array.isArray(o.unlocked)
      ? o.unlocked
          .filter((u): u is { id: string; min_rider_level?: unknown } => !!u && typeof (u as { id?: unknown }).id === "string")
          .map((u) => (typeof u.min_rider_level === "number" ? { id: u.id, min_rider_level: u.min_rider_level } : { id: u.id }))
      : [],
    feat_items: ids(o.feat_items),
  };
}

// Asks for the earnings again as soon as each answer arrives, for as long as
// the server is still counting and the page is open (`open`); a failed ask
// counts as "none". Every view goes to `show`; the settled one is answered.
export async function follow_earnings(ask: () => Promise<unknown>, show: (v: EarnedView) => void, open: () => boolean): Promise<EarnedView | null> {
  while (open()) {
    let v: EarnedView;
    try {
      v = earned_view(await ask());
    } catch {
      v = { state: "none" };
    }
    if (!open()) return null;
    show(v);
    if (v.state !== "counting") return v;
  }
  return null;
}

// Experience needed to reach level L.
export const level_xp = (l: number) => 500 * l * (l - 1);

// The level meter without a new level: the share of the level before this
// ride's experience and now, from the level bar's answer; null hides it.
export function meter_shares(bar: unknown, ride_xp: number): { level: number; from: number; to: number; toNext: number | null } | null {
  if (!bar || typeof bar !== "object") return null;
  const b = bar as Record<string, unknown>;
  if (b.state !== "shown" || typeof b.rider_level !== "number") return null;
  const l = b.rider_level;
  if (typeof b.xp_to_next !== "number") return { level: l, from: 1, to: 1, toNext: null };
  const span = level_xp(l + 1) - level_xp(l);
  const total = level_xp(l + 1) - b.xp_to_next;
  const clamp = (x: number) => Math.min(1, Math.max(0, x));
  return { level: l, from: clamp((total - ride_xp - level_xp(l)) / span), to: clamp((total - level_xp(l)) / span), toNext: b.xp_to_next };
}

// ---------------------------------------------------------------------------
// The reveal sequence

export const PARTS = ["hero", "nums", "story", "decision", "earned", "power", "bibs", "zones"] as const;
export type Part = (typeof PARTS)[number];
const BOARD_AT_MS: Record<Part, number> = { hero: 0, nums: 450, story: 900, decision: 1300, earned: 1500, power: 2000, bibs: 2300, zones: 2700 };

// How the parts enter: at fixed times on the board, as they scroll into view
// elsewhere, and at rest with reduced motion or for a past ride.
export type Reveal = { kind: "rest" } | { kind: "timed"; at: Record<Part, number> } | { kind: "scroll"; delay_ms: number; share: number };
export function reveal_plan(layout: "pages" | "board" | "story", history: boolean, reduced: boolean): Reveal {
  if (history || reduced) return { kind: "rest" };
  if (layout === "board") return { kind: "timed", at: BOARD_AT_MS };
  return { kind: "scroll", delay_ms: 150, share: 0.35 };
}

// The count-up's ease-out.
export const ease_out = (x: number) => 1 - (1 - Math.min(1, Math.max(0, x))) ** 3;
