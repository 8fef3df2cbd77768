// The HUD's model: everything the ride screen's panels show, rebuilt from
// each snapshot and what start_ride answered. No DOM here, so that it is
// tested and measured on its own.
import { COUNTRY_CODES } from "../../lib/i18n/countries";
import type { RideRoute } from "./route";

export interface RiderView {
  id: number;
  distance_m: number;
  speed_ms: number;
  gradient: number;
  power_w: number;
  cadence_rpm: number;
  offset?: number;
  country?: string | null;
  w_per_kg?: number | null;
  distance_ridden_m?: number | null;
  set_mark?: string | null;
}
export interface GearsView {
  gear: number;
  erg: boolean;
  hint: boolean;
  at_limit: "no_harder" | "no_easier" | null;
}
export interface RideProgressWire {
  ride_xp: number;
  ride_cols: number;
  boost_percent: number;
  boost_remaining_s: number;
  earning_paused: boolean;
  earning_capped: boolean;
  tow_remaining_s: number;
}
export interface Coaching {
  kind: string;
  [k: string]: unknown;
}
export interface WorkoutView {
  clock_ticks: number;
  total_ticks: number | null;
  block_index: number;
  block_time_left_ticks: number;
  block_distance_left_m: number | null;
  target_w: number | null;
  zone: string | null;
  set_position: { part: "on" | "off"; repeat: number; of: number } | null;
  cadence_cue: { low_rpm: number; high_rpm: number } | null;
  next_target_w: number | null;
  next_duration_ticks: number | null;
  next_distance_m: number | null;
  time_in_target_permille: number | null;
  band: "under" | "in" | "over";
  erg: string;
  commanded_watts: number | null;
  held: boolean;
  intensity_percent: number;
  easier_offered: boolean;
  complete: boolean;
  coaching: Coaching;
  ftp_test: {
    ramp_block: number | null;
    shown_ramp_blocks: number;
    shown_ticks: number;
    can_skip: boolean;
    can_end: boolean;
    ended: unknown;
  } | null;
}
export interface SnapshotView {
  t: number;
  tick?: number;
  self_id: number;
  distance_ridden_m: number;
  average_power_w: number | null;
  draft_cut: number | null;
  draft_saved_w: number | null;
  riders: RiderView[];
  names?: Record<string, string>;
  levels?: Record<string, number>;
  heart_rate_bpm?: number | null;
  heart_rate_monitor_paired?: boolean;
  workout?: WorkoutView | null;
  trainer_limit_pct?: number | null;
  gears?: GearsView | null;
  ride_progress?: RideProgressWire | null;
  ride_ons_received?: number[];
  rider_level_reached?: number | null;
}
export interface PacerEntry {
  id: number;
  catalogue_id: string;
  name: string;
  w_per_kg: number;
  lap_duration_s: number;
}

export interface HudRiderRow {
  id: number;
  name: string;
  isSelf: boolean;
  isPacer: boolean;
  gap_m: number | null;
  gap_s: number | null;
  w_per_kg: number | null;
  distance_ridden_m: number | null;
  pacerAccent: string | null;
  canRideOn: boolean;
  riderLevel: number | null;
  flag: string | null;
  flagName: string;
  mark: string | null;
}
export interface RoadSample {
  fraction: number;
  offset_m: number;
  gradient_pct: number;
  elevation_m: number;
}
export interface HudModel {
  power_w: number;
  cadence_rpm: number;
  speed_kmh: number;
  distance_km: number;
  lapDistance_km: number;
  gradient_pct: number;
  w_per_kg: number;
  average_power_w: number | null;
  draftSaved_w: number | null;
  draftFraction: number;
  elapsed_s: number;
  lap: number | null;
  routeFraction: number;
  riders: HudRiderRow[];
  gradientAhead: RoadSample[];
  heartRateBpm: number | null;
  heartRateMonitorPaired: boolean;
  workout: WorkoutView | null;
  trainerLimitPct: number | null;
  gears: { gear: number; erg: boolean; hint: boolean; atLimit: "no_harder" | "no_easier" | null } | null;
  earning: RideProgressWire | null;
  towNotice: { kind: "ends_in"; seconds: number } | { kind: "following" } | null;
  rideOnsReceived: { id: number; name: string }[];
  riderLevelReached: number | null;
}

export interface HudContext {
  route: RideRoute | null;
  pacers: PacerEntry[];
  pacerId: number | null;
  riderMassKg: number;
  roadAheadKm: number;
  // The region's name in the interface's language (Intl), for the flag's text.
  countryName?: (code: string) => string;
  // The self rider's name when the snapshot names nobody.
  you?: string;
  // Another rider's name when neither the roster nor the snapshot names it.
  unnamed?: (id: number) => string;
}

// The accents that tell pacers apart, by their place in the roster.
export const PACER_ACCENTS = ["#ffa31a", "#ff2bd6", "#b8ff2a"] as const;
// A full draft bar: a cut of 55 % of the air resistance is as good as drafting gets.
const FULL_DRAFT = 0.55;
// Below this speed a gap in seconds means nothing.
const MIN_GAP_SPEED_MS = 1;
// The road-ahead profile is walked in this many steps of its look-ahead.
const ROAD_AHEAD_STEPS = 80;
// Points closer than this (metres) are the same point.
const SAME_POINT_M = 0.001;
// Just before the lap line, where the loop's last elevation is read.
const LAP_END_EPSILON_M = 1e-6;

const KNOWN_REGIONS = new Set(COUNTRY_CODES);

function tow_notice(progress: RideProgressWire | null): HudModel["towNotice"] {
  const s = progress?.tow_remaining_s ?? 0;
  if (!(s > 0)) return null;
  return s <= 5 ? { kind: "ends_in", seconds: s } : { kind: "following" };
}

export function road_ahead(route: RideRoute | null, d: number, lookahead_m: number): RoadSample[] {
  if (!route || !(lookahead_m > 0)) return [];
  const L = route.total_m;
  const loops = route.loops && L > 0;
  if (!loops && d > L) return [];
  const end = loops ? d + lookahead_m : Math.min(d + lookahead_m, L);
  const xs = [d];
  const step = lookahead_m / ROAD_AHEAD_STEPS;
  const lap_start = loops ? Math.floor(d / L) * L : 0;
  let last = d;
  for (let x = lap_start; x < end - SAME_POINT_M; x += step) {
    if (x > last + SAME_POINT_M) {
      xs.push(x);
      last = x;
    }
  }
  if (loops) {
    for (let b = lap_start + L; b < end - SAME_POINT_M; b += L) if (b > d + SAME_POINT_M) xs.push(b);
    xs.sort((a, b) => a - b);
  }
  if (end > xs[xs.length - 1] + SAME_POINT_M || xs.length === 1) xs.push(end);
  const lap_rise = loops ? route.elevation_at(L - LAP_END_EPSILON_M) - route.elevation_at(0) : 0;
  const current_lap = loops ? Math.floor(d / L) : 0;
  return xs.map((x) => {
    const laps = loops ? Math.floor(x / L) - current_lap : 0;
    const at = loops ? x - Math.floor(x / L) * L : x;
    return {
      fraction: (x - d) / lookahead_m,
      offset_m: x - d,
      gradient_pct: route.gradient_at(at),
      elevation_m: route.elevation_at(at) + laps * lap_rise,
    };
  });
}

// The gap from the self rider to another, wrapped into (-L/2, L/2] on a loop.
function wrapped_gap(other: number, self: number, route: RideRoute | null): number {
  let g = other - self;
  const L = route?.total_m ?? 0;
  if (route?.loops && L > 0) {
    g = g % L;
    if (g > L / 2) g -= L;
    else if (g <= -L / 2) g += L;
  }
  return g;
}

export function build_hud(s: SnapshotView, ctx: HudContext): HudModel | null {
  const me = s.riders.find((r) => r.id === s.self_id);
  if (!me) return null;
  const route = ctx.route;
  const L = route?.total_m ?? 0;
  const names = s.names ?? {};
  const levels = s.levels ?? {};
  const roster = new Map<number, number>();
  ctx.pacers.forEach((p, i) => roster.set(p.id, i));
  const fast = me.speed_ms >= MIN_GAP_SPEED_MS;
  const rows: HudRiderRow[] = s.riders.map((r) => {
    const self = r.id === s.self_id;
    const place = roster.get(r.id);
    const pacer = place !== undefined ? ctx.pacers[place] : null;
    const gap_m = self ? null : wrapped_gap(r.distance_m, me.distance_m, route);
    const code = typeof r.country === "string" ? r.country.toLowerCase() : null;
    const flagged = code !== null && KNOWN_REGIONS.has(code);
    return {
      id: r.id,
      name: self
        ? (names[String(r.id)] ?? ctx.you ?? "You")
        : (pacer?.name ?? names[String(r.id)] ?? (ctx.unnamed ? ctx.unnamed(r.id) : `Rider ${r.id}`)),
      isSelf: self,
      isPacer: !self && ctx.pacerId !== null && r.id === ctx.pacerId,
      gap_m,
      gap_s: gap_m !== null && fast ? gap_m / me.speed_ms : null,
      w_per_kg: self ? null : pacer ? pacer.w_per_kg : (r.w_per_kg ?? null),
      distance_ridden_m: self || pacer ? null : (r.distance_ridden_m ?? null),
      pacerAccent: place !== undefined ? PACER_ACCENTS[place % PACER_ACCENTS.length] : null,
      canRideOn: !self && !pacer,
      riderLevel: levels[String(r.id)] ?? null,
      flag: flagged ? `/flags/${code}.svg` : null,
      flagName: flagged ? (ctx.countryName?.(code) ?? code.toUpperCase()) : "",
      mark: r.set_mark ?? null,
    };
  });
  rows.sort((a, b) => (b.gap_m ?? 0) - (a.gap_m ?? 0));
  const cheers = (s.ride_ons_received ?? []).map((id) => ({
    id,
    name: rows.find((r) => r.id === id)?.name ?? names[String(id)] ?? (ctx.unnamed ? ctx.unnamed(id) : `Rider ${id}`),
  }));
  const draft = s.draft_cut === null || s.draft_cut === undefined ? 0 : s.draft_cut / 255;
  const gears = s.gears ? { gear: s.gears.gear, erg: s.gears.erg, hint: s.gears.hint, atLimit: s.gears.at_limit ?? null } : null;
  return {
    power_w: me.power_w,
    cadence_rpm: me.cadence_rpm,
    speed_kmh: me.speed_ms * 3.6,
    distance_km: s.distance_ridden_m / 1000,
    lapDistance_km: me.distance_m / 1000,
    gradient_pct: me.gradient,
    w_per_kg: ctx.riderMassKg > 0 ? me.power_w / ctx.riderMassKg : 0,
    average_power_w: s.average_power_w ?? null,
    draftSaved_w: s.draft_saved_w ?? null,
    draftFraction: Math.min(1, Math.max(0, draft / FULL_DRAFT)),
    elapsed_s: s.t,
    lap: route?.loops && L > 0 ? Math.floor(s.distance_ridden_m / L) + 1 : null,
    routeFraction: L > 0 ? Math.min(1, Math.max(0, me.distance_m / L)) : 0,
    riders: rows,
    gradientAhead: road_ahead(route, me.distance_m, ctx.roadAheadKm * 1000),
    heartRateBpm: s.heart_rate_bpm ?? null,
    heartRateMonitorPaired: s.heart_rate_monitor_paired ?? false,
    workout: s.workout ?? null,
    trainerLimitPct: s.trainer_limit_pct ?? null,
    gears,
    earning: s.ride_progress ?? null,
    towNotice: tow_notice(s.ride_progress ?? null),
    rideOnsReceived: cheers,
    riderLevelReached: s.rider_level_reached ?? null,
  };
}

// ---------------------------------------------------------------------------
// The riders window: which rows fit around the self rider.

export interface RidersWindow {
  from: number;
  to: number; // inclusive
  hiddenAbove: number;
  hiddenBelow: number;
}
// An upright window (at most this wide) shows at most UPRIGHT_CAP rows.
export const UPRIGHT_MAX_WIDTH = 699;
export const UPRIGHT_CAP = 7;

// The HUD's layouts: the desktop's columns, or a grid in an upright window
// (narrower than 700 px) and in a short wide one (under 700 px high).
export type RideLayout = "desktop" | "upright" | "landscape";
const LANDSCAPE_MAX_HEIGHT = 699;
export function ride_layout(width: number, height: number): RideLayout {
  if (width <= UPRIGHT_MAX_WIDTH) return "upright";
  return height <= LANDSCAPE_MAX_HEIGHT ? "landscape" : "desktop";
}

export function riders_window(count: number, self: number, room: number, cap: number): RidersWindow | null {
  if (count === 0) return null;
  const K = Math.max(1, room);
  if (count <= K && count <= cap) return { from: 0, to: count - 1, hiddenAbove: 0, hiddenBelow: 0 };
  const above = self;
  const below = count - 1 - self;
  let a = Math.min(1, above);
  let b = Math.min(1, below);
  const fits = (a2: number, b2: number) =>
    1 + a2 + b2 + (a2 < above ? 1 : 0) + (b2 < below ? 1 : 0) <= K && 1 + a2 + b2 <= cap;
  for (;;) {
    const up_done = a >= above;
    const down_done = b >= below;
    if (up_done && down_done) break;
    const grow_up = !up_done && (down_done || a <= b);
    const a2 = grow_up ? a + 1 : a;
    const b2 = grow_up ? b : b + 1;
    if (!fits(a2, b2)) break;
    a = a2;
    b = b2;
  }
  return { from: self - a, to: self + b, hiddenAbove: self - a, hiddenBelow: count - 1 - (self + b) };
}

// ---------------------------------------------------------------------------
// The pacer gap notice, with its widened band while it shows.

export interface GapNotice {
  seconds: number;
  behind: boolean;
}
const GAP_SHOW = [8, 30] as const;
const GAP_KEEP = [7, 31] as const;

export function pacer_gap_notice(model: HudModel, previous: GapNotice | null): GapNotice | null {
  if ((model.earning?.tow_remaining_s ?? 0) > 0) return null;
  const pacer = model.riders.find((r) => r.isPacer);
  const g = pacer?.gap_s;
  if (g === null || g === undefined || !Number.isFinite(g)) return null;
  const s = Math.abs(g);
  const [lo, hi] = previous ? GAP_KEEP : GAP_SHOW;
  if (s < lo || s > hi) return null;
  return { seconds: Math.round(s), behind: g > 0 };
}

// ---------------------------------------------------------------------------
// The coaching line: the message key and its values, or null for none.

export function coaching_line(c: Coaching | null | undefined, ramp_test: boolean): { key: string; values: Record<string, unknown>; wrap?: string } | null {
  if (!c) return null;
  const v = c as Record<string, unknown>;
  switch (c.kind) {
    case "spiral_release_easing":
      return { key: "hud.spin_up_target_eased_to", values: { eased_w: v.eased_w, recovery_rpm: v.recovery_rpm } };
    case "spiral_release_ramping_back":
      return { key: "hud.back_to_target", values: {} };
    case "near_release":
      return {
        key: "hud.cadence_up_erg_gets_heavier",
        values: { trigger_rpm: v.trigger_rpm, cadence_rpm: v.cadence_rpm },
        ...(ramp_test ? { wrap: "hud.base_press_d_when_you" } : {}),
      };
    case "under_target_erg_off":
      return { key: "hud.under_target_target_w_w", values: { target_w: v.target_w } };
    case "countdown":
      return { key: "hud.next_block_in_seconds_left", values: { seconds_left: v.seconds_left, next_watts: v.next_watts } };
    case "cadence_cue_missed":
      return v.low_rpm === v.high_rpm
        ? { key: "hud.cadence_low_rpm_rpm_you", values: { low_rpm: v.low_rpm, cadence_rpm: v.cadence_rpm } }
        : { key: "hud.cadence_low_rpm_high_rpm", values: { low_rpm: v.low_rpm, high_rpm: v.high_rpm, cadence_rpm: v.cadence_rpm } };
    case "ramp_starts_in":
      return { key: "hud.ramp_starts_in_seconds_s", values: { seconds: v.seconds, first_w: v.first_w } };
    case "ramp_ended":
      return { key: "hud.ramp_ended_cool_down_or", values: {} };
    case "block_cue":
      return { key: "", values: { message: v.message } };
    case "max_effort":
      return { key: "hud.all_out", values: {} };
    case "free_ride":
      return { key: "hud.free_ride_the_road_sets", values: {} };
    case "complete":
      return { key: "hud.workout_complete_keep_riding_or", values: {} };
    default:
      return null;
  }
}

// ---------------------------------------------------------------------------
// Road-ahead colours and the workout profile's zone colours.

export function gradient_colour(pct: number): string {
  if (pct <= 0) return "#3a9d5c";
  if (pct < 4) return "#8ab93a";
  if (pct < 8) return "#d9a92b";
  if (pct < 12) return "#d9702b";
  return "#c23b3b";
}

export const ZONE_COLOURS: Record<string, string> = {
  recovery: "#8a8f99",
  endurance: "#3d8bd9",
  tempo: "#3fb56b",
  threshold: "#e6c229",
  vo2_max: "#f08a24",
  anaerobic: "#e0443a",
  max_effort: "#e0443a",
};

// The zones' names in the catalogue.
export const ZONE_NAMES: Record<string, string> = {
  recovery: "shell.roads.recovery",
  endurance: "shell.roads.endurance",
  tempo: "shell.roads.tempo",
  threshold: "shell.roads.threshold",
  vo2_max: "shell.roads.vo2_max",
  anaerobic: "shell.roads.anaerobic",
};

export function road_tick_spacing(lookahead_m: number): number {
  if (lookahead_m <= 1000) return 250;
  if (lookahead_m <= 2000) return 500;
  return 1000;
}

// Which workout keys a key press means, or null when it is not one. Shifting
// keys come first: a shifting key never reaches the workout keys.
export type FocusKind = "select" | "text" | "none";
export type ControlKind = "toggle_erg" | "step_intensity" | "skip_block" | "end_effort" | "accept_easier" | "decline_easier";
// The controls reported to usage tracking as the rider's actions; an answer
// to the offer of an easier workout is not one.
const REPORTED_ACTIONS = new Set<ControlKind>(["toggle_erg", "step_intensity", "skip_block", "end_effort"]);
export const reported_action = (kind: ControlKind): boolean => REPORTED_ACTIONS.has(kind);
export type RideKey =
  | { shift: "easier" | "harder" }
  | { workout: "toggle_erg" | "skip_block" | "end_effort" }
  | { workout: "step_intensity"; steps: -1 | 1 };

export function ride_key(
  e: { code: string; altKey: boolean; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean },
  focus: FocusKind,
  workout: WorkoutView | null,
  observing: boolean,
): RideKey | null {
  if (focus !== "none") return null;
  if (!e.altKey && !e.ctrlKey && !e.metaKey) {
    if (e.code === "Minus" || e.code === "NumpadSubtract" || e.code === "PageDown") return { shift: "easier" };
    if (e.code === "Equal" || e.code === "NumpadAdd" || e.code === "PageUp") return { shift: "harder" };
  }
  if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || !workout || observing) return null;
  switch (e.code) {
    case "KeyE":
      return { workout: "toggle_erg" };
    case "BracketLeft":
      return { workout: "step_intensity", steps: -1 };
    case "BracketRight":
      return { workout: "step_intensity", steps: 1 };
    case "KeyS":
      return { workout: "skip_block" };
    case "KeyD":
      return workout.ftp_test?.can_end === true ? { workout: "end_effort" } : null;
    default:
      return null;
  }
}
