// The training plan as the plan card, the climb card and the progress
// screen show it: the plan read from `plan_state`, its title, ring and weeks
// line, this week's day marks, the fatigue light, the fitness chart's
// geometry and verdict, the climb goal and the seven levels. Kept free of
// components so that each rule can be tested alone. Days are counted since
// 1 January 1970.
import { translate } from "../../lib/i18n/language.svelte";
import { clock, PLACEHOLDER } from "../ride/formats";
import { FOCUSES, type Focus } from "../hub/today";

export interface PlanWeek {
  start_day: number;
  end_day: number;
  phase: string;
  ride_days: number[];
}
export interface RoadGoal {
  segment_name: string;
  road_name: string;
  target_s: number;
  best_s: number | null;
  met: boolean;
  attempts: number;
  length_m: number;
  average_gradient_pct: number;
}
export interface FitnessPoint {
  day: number;
  ctl: number;
  planned: boolean;
}
export interface Fitness {
  series: FitnessPoint[];
  ready_line: number;
  on_track: "on_track" | "behind" | "ahead" | null;
}
export interface Plan {
  goal: unknown;
  road_goal: RoadGoal | null;
  weeks: PlanWeek[];
  milestones: { kind: string; day: number }[];
  rides_done: number;
  rides_planned_total: number;
  fatigue: { light: "green" | "amber" | "red"; form: number } | null;
  fitness: Fitness | null;
}
// What a `plan_state` answer gives the screens: not available (a failure,
// "unavailable", or an answer without an account), no plan, or the plan.
export type PlanView =
  | { kind: "unavailable" }
  | { kind: "none" }
  | { kind: "plan"; plan: Plan; levels: Record<string, number | null>; cached: boolean };

const obj = (v: unknown): Record<string, unknown> | null =>
  v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null;
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);

function road_goal_of(v: unknown): RoadGoal | null {
  const r = obj(v);
  const target = num(r?.target_s);
  if (!r || target === null) return null;
  return {
    segment_name: text(r.segment_name) ?? "",
    road_name: text(r.road_name) ?? "",
    target_s: target,
    best_s: num(r.best_s),
    met: r.met === true,
    attempts: Math.max(0, Math.floor(num(r.attempts) ?? 0)),
    length_m: Math.max(0, num(r.length_m) ?? 0),
    average_gradient_pct: num(r.average_gradient_pct) ?? 0,
  };
}

function fitness_of(v: unknown): Fitness | null {
  const f = obj(v);
  if (!f) return null;
  const series: FitnessPoint[] = [];
  for (const p of list(f.series)) {
    const o = obj(p);
    const day = num(o?.day);
    const ctl = num(o?.ctl);
    if (day !== null && ctl !== null) series.push({ day, ctl, planned: o!.planned === true });
  }
  series.sort((a, b) => a.day - b.day);
  const t = f.on_track;
  return {
    series,
    ready_line: num(f.ready_line) ?? 0,
    on_track: t === "on_track" || t === "behind" || t === "ahead" ? t : null,
  };
}

// The directory's plan, read leniently: what is missing or of another type
// is left out, never guessed; a plan not marked as planned is no plan.
export function plan_of(v: unknown): Plan | null {
  const p = obj(v);
  if (!p || p.planned !== true) return null;
  const weeks: PlanWeek[] = [];
  for (const w of list(p.weeks)) {
    const o = obj(w);
    const start = num(o?.start_day);
    const end = num(o?.end_day);
    if (start === null || end === null) continue;
    const ride_days = list(o!.rides).map((r) => num(obj(r)?.day)).filter((d): d is number => d !== null);
    weeks.push({ start_day: start, end_day: end, phase: text(o!.phase) ?? "general", ride_days });
  }
  weeks.sort((a, b) => a.start_day - b.start_day);
  const milestones = list(p.milestones)
    .map((m) => ({ kind: text(obj(m)?.kind), day: num(obj(m)?.day) }))
    .filter((m): m is { kind: string; day: number } => m.kind !== null && m.day !== null);
  const progress = obj(p.progress);
  const fatigue = obj(p.fatigue);
  const light = fatigue?.light;
  return {
    goal: p.goal ?? null,
    road_goal: road_goal_of(p.road_goal),
    weeks,
    milestones,
    rides_done: Math.max(0, Math.floor(num(progress?.rides_done) ?? 0)),
    rides_planned_total: Math.max(0, Math.floor(num(progress?.rides_planned_total) ?? 0)),
    fatigue:
      light === "green" || light === "amber" || light === "red" ? { light, form: num(fatigue!.form) ?? 0 } : null,
    fitness: fitness_of(p.fitness),
  };
}

export function plan_view(answer: unknown): PlanView {
  const a = obj(answer);
  if (a?.status !== "ready") return { kind: "unavailable" };
  const plan = plan_of(a.plan);
  if (!plan) return { kind: "none" };
  const levels: Record<string, number | null> = {};
  for (const [k, v] of Object.entries(obj(a.levels) ?? {})) levels[k] = num(v);
  return { kind: "plan", plan, levels, cached: a.cached === true };
}

// Today, as a day count in the rider's own calendar.
export function local_day(now: Date): number {
  return Math.floor((now.getTime() - now.getTimezoneOffset() * 60_000) / 86_400_000);
}

export const PHASE_KEYS: Record<string, string> = {
  general: "goal.foundation",
  base: "goal.base",
  build: "goal.build",
  specialty: "goal.specialty",
  taper: "goal.taper",
};
export const phase_name = (phase: string) => (PHASE_KEYS[phase] ? translate(PHASE_KEYS[phase]) : phase);

const DIRECTION_KEYS: Record<string, string> = {
  more_power: "goal.more_power",
  climbing: "goal.climbing",
  sprint: "goal.sprint_punch",
  getting_fit: "goal.getting_fit",
};

// A climb's title: its name, with the road's name before it when the name
// does not already say it.
export function segment_title(segment: string, road: string): string {
  if (!road || segment.toLowerCase().includes(road.toLowerCase())) return segment;
  return segment ? `${road} · ${segment}` : road;
}
// A time to beat or ridden: m:ss or h:mm:ss, a part second counting as one.
export const goal_time = (s: number) => clock(Math.ceil(s));

// The card's kicker and the goal's name.
export function plan_title(plan: Plan): { kicker: string; name: string } {
  const g = obj(plan.goal);
  const plain = translate("goal.kicker");
  if (g?.type === "event") {
    const priority = text(g.priority);
    const kind = text(g.kind);
    return {
      kicker: priority ? translate("hubgoal.your_goal_priority_priority", { priority }) : plain,
      name: kind ? translate(`goal.kind.${kind}`) : "",
    };
  }
  if (g?.type === "road" || (plan.road_goal && g?.type !== "direction")) {
    const r = plan.road_goal;
    const target = r?.target_s ?? num(g?.target_s);
    const segment = r ? segment_title(r.segment_name, r.road_name) : "";
    return { kicker: plain, name: target === null ? segment : translate("hubgoal.segment_under_time", { segment, time: goal_time(target) }) };
  }
  const dir = text(obj(g?.direction)?.direction);
  return { kicker: plain, name: dir && DIRECTION_KEYS[dir] ? translate(DIRECTION_KEYS[dir]) : "" };
}

// The ring: rides done out of planned, in percent with one decimal, at most 100.
export function ring_percent(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((done / total) * 1000) / 10);
}

// The week a day falls in, or the first or last week outside them.
export function week_at(weeks: readonly PlanWeek[], day: number): PlanWeek | null {
  if (weeks.length === 0) return null;
  return weeks.find((w) => day >= w.start_day && day <= w.end_day) ?? (day < weeks[0].start_day ? weeks[0] : weeks[weeks.length - 1]);
}

// The day the road ends: the event's day, else the day after the last week.
export function road_end(plan: Plan): number | null {
  const event = plan.milestones.find((m) => m.kind === "event")?.day;
  if (event !== undefined) return event;
  const g = obj(plan.goal);
  if (g?.type === "event" && num(g.day) !== null) return num(g.day);
  const last = plan.weeks[plan.weeks.length - 1];
  return last ? last.end_day + 1 : null;
}

// Under the ring: the plan's length on its first day, then the weeks to go
// and the phase of the week.
export function weeks_line(plan: Plan, today: number): string {
  if (plan.rides_done === 0) {
    return translate("hubgoal.weeks_weeks_total_rides_starts", { weeks: plan.weeks.length, total: plan.rides_planned_total });
  }
  const end = road_end(plan);
  const weeks = end === null ? 0 : Math.max(0, Math.ceil((end - today) / 7));
  const week = week_at(plan.weeks, today);
  return translate("hubgoal.weeks_weeks_to_go_phase", { weeks, phase: week ? phase_name(week.phase) : "" });
}

export type DayMark = "rest" | "done" | "planned" | "missed";
// This week's seven days, Monday first: a day with no planned ride rests;
// the week's first planned rides count as done up to the rides done this
// week (all rides done less those planned before it); the others are
// planned from today on and missed before.
export function week_marks(plan: Plan, today: number): { day: number; mark: DayMark; today: boolean }[] {
  const monday = today - ((today + 3) % 7);
  const all = plan.weeks.flatMap((w) => w.ride_days);
  const before = all.filter((d) => d < monday).length;
  let done_left = Math.max(0, plan.rides_done - before);
  return Array.from({ length: 7 }, (_, i) => {
    const day = monday + i;
    const rides = all.filter((d) => d === day).length;
    let mark: DayMark = "rest";
    if (rides > 0) {
      if (done_left > 0) {
        mark = "done";
        done_left -= Math.min(done_left, rides);
      } else mark = day >= today ? "planned" : "missed";
    }
    return { day, mark, today: day === today };
  });
}

export const FATIGUE_KEYS = {
  green: "hubgoal.fresh_go_ahead_and_train",
  amber: "hubgoal.a_little_tired_keep_it",
  red: "hubgoal.tired_an_easy_day_is",
} as const;
// Form, rounded, with a + before a positive value.
export function form_text(form: number): string {
  const r = Math.round(form);
  return r > 0 ? `+${r}` : String(r === 0 ? 0 : r);
}

export const VERDICT_KEYS = {
  on_track: "hubgoal.on_track_to_arrive_ready",
  behind: "hubgoal.a_little_behind_the_plan",
  ahead: "hubgoal.ahead_of_the_plan",
} as const;
// A verdict needs a series to draw (two points or more) and its track.
export function verdict(fitness: Fitness | null): { key: string; behind: boolean } | null {
  if (!fitness || fitness.series.length < 2 || !fitness.on_track) return null;
  return { key: VERDICT_KEYS[fitness.on_track], behind: fitness.on_track === "behind" };
}
export const has_series = (plan: Plan) => (plan.fitness?.series.length ?? 0) >= 2;

export interface ChartPoint {
  x: number;
  y: number;
}
export interface ChartGeometry {
  actual: ChartPoint[];
  forecast: ChartPoint[];
  ready_y: number;
  today: ChartPoint;
  baseline: number;
  first_day: number;
  last_day: number;
}
// The fitness chart in a drawn size: x from the first to the last day within
// 8 px margins; y from 22 px below the top to 20 px above the bottom, scaled
// to 1.1 times the largest of the ready line, the values and 1. The actual
// line runs through the points not planned, the forecast from the last
// actual point through the planned ones, and today's dot sits on the last
// actual point (or the first planned one).
export function chart_geometry(f: Fitness, width: number, height: number): ChartGeometry | null {
  if (f.series.length < 2 || width <= 16 || height <= 42) return null;
  const first = f.series[0].day;
  const last = f.series[f.series.length - 1].day;
  const span = last - first;
  const top = 22;
  const bottom = height - 20;
  const scale = 1.1 * Math.max(f.ready_line, ...f.series.map((p) => p.ctl), 1);
  const x = (day: number) => (span > 0 ? 8 + ((day - first) / span) * (width - 16) : width / 2);
  const y = (v: number) => bottom - (Math.max(0, v) / scale) * (bottom - top);
  const at = (p: FitnessPoint) => ({ x: x(p.day), y: y(p.ctl) });
  const actual = f.series.filter((p) => !p.planned).map(at);
  const planned = f.series.filter((p) => p.planned).map(at);
  const forecast = actual.length > 0 && planned.length > 0 ? [actual[actual.length - 1], ...planned] : planned;
  return {
    actual,
    forecast,
    ready_y: y(f.ready_line),
    today: actual[actual.length - 1] ?? planned[0],
    baseline: bottom,
    first_day: first,
    last_day: last,
  };
}
export const path_of = (points: readonly ChartPoint[]) =>
  points.map((p, i) => `${i === 0 ? "M" : "L"}${p.x.toFixed(1)} ${p.y.toFixed(1)}`).join(" ");
// A label kept this far inside the chart's edges.
export const clamp_label = (x: number, width: number, inset = 28) => Math.min(width - inset, Math.max(inset, x));

export interface ClimbCard {
  title: string;
  line: string;
  target: string;
  best: string | null;
  fill: number;
  outcome: string;
}
// The road to beat: the bar fills to target / best (all of it once met,
// none without a best), then the goal met, the time left to find, or a
// first ride to set a time.
export function climb_card(r: RoadGoal): ClimbCard {
  const title = segment_title(r.segment_name, r.road_name);
  const fill = r.met ? 100 : r.best_s !== null && r.best_s > 0 ? Math.min(100, (r.target_s / r.best_s) * 100) : 0;
  let outcome: string;
  if (r.met && r.best_s !== null) outcome = translate("hubgoal.goal_met_you_rode_segment", { segment: title, time: goal_time(r.best_s) });
  else if (r.best_s !== null) {
    outcome = `${translate("hubgoal.time_to_find", { time: goal_time(Math.max(0, r.best_s - r.target_s)) })} · ${translate("hubgoal.count_attempts", { count: r.attempts })}`;
  } else outcome = translate("hubgoal.ride_it_once_to_set");
  return {
    title,
    line: translate("hubgoal.road_km_km_gradient", {
      road: r.road_name,
      km: (r.length_m / 1000).toFixed(1),
      gradient: r.average_gradient_pct.toFixed(1),
    }),
    target: goal_time(r.target_s),
    best: r.best_s !== null ? goal_time(r.best_s) : null,
    fill,
    outcome,
  };
}

// All seven focuses, each with its bar (level × 10 %) and its level with one
// decimal, or none yet.
export function level_bars(levels: Record<string, number | null>): { focus: Focus; width: number | null; level: string }[] {
  return FOCUSES.map((focus) => {
    const l = levels[focus];
    return typeof l === "number" && Number.isFinite(l)
      ? { focus, width: Math.min(100, Math.max(0, l * 10)), level: l.toFixed(1) }
      : { focus, width: null, level: PLACEHOLDER };
  });
}

// ---------------------------------------------------------------------------
// The road card: the plan's weeks as a road from its first day to its end,
// the milestones as flags along it, and the rider's place on it.

export interface RoadFlag {
  kind: string;
  // where along the road, from 0 to 1
  at: number;
  label: string;
  sub: string;
  passed: boolean;
  summit: boolean;
}
export interface RoadCard {
  title: string;
  ticks: { at: number; label: string }[];
  flags: RoadFlag[];
  you: number;
  line: string;
}
const FLAG_KEYS: Record<string, string> = {
  ftp_check: "hubgoal.ftp_check",
  base_done: "hubgoal.base_done",
  build_done: "hubgoal.build_done",
  taper: "goal.taper",
};
// The 1-based week a day falls in (the first or last outside them).
const week_number = (weeks: readonly PlanWeek[], day: number) => {
  const w = week_at(weeks, day);
  return w ? weeks.indexOf(w) + 1 : 1;
};

// `date` writes the event's day; `named_end` names a summit that is no
// event (the road goal's title), else it is the block's end.
export function road_card(plan: Plan, today: number, date: (day: number) => string): RoadCard | null {
  const start = plan.weeks[0]?.start_day;
  const end = road_end(plan);
  if (start === undefined || end === null || end <= start) return null;
  const at = (day: number) => Math.min(1, Math.max(0, (day - start) / (end - start)));
  const ticks = plan.weeks.map((w, i) => ({ at: at(w.start_day), label: translate("hubgoal.wk_week", { week: i + 1 }) }));
  const flags: RoadFlag[] = [];
  for (const m of [...plan.milestones].sort((a, b) => a.day - b.day)) {
    if (m.kind === "week1") {
      const rides = plan.weeks[0]?.ride_days.length ?? 0;
      flags.push({ kind: m.kind, at: at(m.day), label: translate("hubgoal.week_1"), sub: translate("shell.hub.this_week", { count: rides }), passed: m.day < today, summit: false });
    } else if (FLAG_KEYS[m.kind]) {
      flags.push({ kind: m.kind, at: at(m.day), label: translate(FLAG_KEYS[m.kind]), sub: translate("hubgoal.week_week", { week: week_number(plan.weeks, m.day) }), passed: m.day < today, summit: false });
    }
  }
  const event = plan.milestones.find((m) => m.kind === "event");
  const road = plan.road_goal ? segment_title(plan.road_goal.segment_name, plan.road_goal.road_name) : "";
  flags.push({
    kind: event ? "event" : "end",
    at: 1,
    label: event ? plan_title(plan).name : road || translate("hubgoal.block_end"),
    sub: date(end),
    passed: end < today,
    summit: true,
  });
  // The rider stands on the day of the last ride done (the road's start
  // before the first, its end once all are done).
  const ride_days = plan.weeks.flatMap((w) => w.ride_days).sort((a, b) => a - b);
  const done = Math.min(plan.rides_done, ride_days.length);
  const you = done === 0 ? 0 : done >= ride_days.length && plan.rides_done >= plan.rides_planned_total ? 1 : at(ride_days[done - 1]);
  const line =
    plan.rides_done === 0
      ? translate("hubgoal.ride_1_of_total_you", { total: plan.rides_planned_total })
      : translate("hubgoal.ride_done_of_total_done", { done: plan.rides_done, total: plan.rides_planned_total });
  return { title: translate("hubgoal.the_road_to_your_goal", { goal: plan_title(plan).name }), ticks, flags, you, line };
}
