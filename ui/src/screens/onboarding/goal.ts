// The goal chapter's rules: the goal record an answer set makes, the months
// an event can be in, the week's line, the time to beat on a climb, and the
// plan preview's bars.
import type { GoalDraft } from "../../lib/stores/settings";
import { WEEKDAYS } from "../../lib/stores/settings";

export const EVENT_KINDS = ["gran_fondo", "road_race", "time_trial", "gravel", "hill_climb", "triathlon", "charity_ride"] as const;
export const DEFAULT_DAYS: GoalDraft["days"] = ["tuesday", "thursday", "saturday"];
export const DEFAULT_MINUTES = 60;
export const MINUTES = { min: 30, max: 240, step: 15 };
export const TARGET_S = { min: 60, max: 3600, step: 10 };
const DAY_MS = 86_400_000;

export const clamp_step = (v: number, l: { min: number; max: number; step: number }) =>
  Math.min(l.max, Math.max(l.min, Math.round(v / l.step) * l.step));

export interface GoalCall {
  goal?: Record<string, unknown>;
  none?: true;
  availability?: { days: string[]; usual_minutes: number };
}

// What set_goal is sent for these answers, or null when they cannot form a
// goal (a missing answer, no day).
export function goal_call(d: GoalDraft): GoalCall | null {
  if (d.why === "none") return { none: true };
  const days = WEEKDAYS.filter((w) => d.days?.includes(w));
  if (days.length === 0) return null;
  const availability = { days, usual_minutes: d.usualMinutes ?? DEFAULT_MINUTES };
  let goal: Record<string, unknown> | null = null;
  if (d.why === "event" && d.kind && typeof d.eventDay === "number") {
    goal = { type: "event", day: d.eventDay, kind: d.kind, priority: "A" };
  } else if (d.why === "fit" && d.start) {
    goal = { type: "direction", direction: { direction: "getting_fit", start: d.start } };
  } else if (d.why === "faster" && (d.faster === "more_power" || d.faster === "climbing" || d.faster === "sprint")) {
    goal = { type: "direction", direction: { direction: d.faster } };
  } else if (d.why === "faster" && d.faster === "road" && d.segmentId && typeof d.targetS === "number") {
    goal = { type: "road", segment_id: d.segmentId, target_s: d.targetS };
  }
  return goal ? { goal, availability } : null;
}

// The answers a stored goal stands for; what is not recognised stays unset.
export function draft_of_goal(goal: unknown, availability: unknown): GoalDraft {
  const d: GoalDraft = {};
  const g = goal && typeof goal === "object" ? (goal as Record<string, unknown>) : null;
  if (g?.type === "event" && typeof g.day === "number" && EVENT_KINDS.includes(g.kind as never)) {
    Object.assign(d, { why: "event", kind: g.kind, eventDay: g.day });
  } else if (g?.type === "direction" && g.direction && typeof g.direction === "object") {
    const dir = g.direction as Record<string, unknown>;
    if (dir.direction === "getting_fit") {
      d.why = "fit";
      if (dir.start === "new" || dir.start === "now_and_then" || dir.start === "most_weeks") d.start = dir.start;
    } else if (dir.direction === "more_power" || dir.direction === "climbing" || dir.direction === "sprint") {
      Object.assign(d, { why: "faster", faster: dir.direction });
    }
  } else if (g?.type === "road" && typeof g.segment_id === "string" && typeof g.target_s === "number") {
    Object.assign(d, { why: "faster", faster: "road", segmentId: g.segment_id, targetS: g.target_s });
  }
  const a = availability && typeof availability === "object" ? (availability as Record<string, unknown>) : null;
  if (Array.isArray(a?.days)) {
    const days = WEEKDAYS.filter((w) => (a.days as unknown[]).includes(w));
    if (days.length) d.days = days;
  }
  if (typeof a?.usual_minutes === "number") d.usualMinutes = clamp_step(a.usual_minutes, MINUTES);
  return d;
}

// The months an event can be in, each standing for its 15th (days since
// 1970): from this month on, every month whose 15th is at least 14 days
// ahead, at most 14 of them, looking at most 16 months ahead.
export function event_months(today: number, kept: number | null = null): number[] {
  const now = new Date(today * DAY_MS);
  const out: number[] = [];
  for (let i = 0; i <= 16 && out.length < 14; i++) {
    const day = Date.UTC(now.getUTCFullYear(), now.getUTCMonth() + i, 15) / DAY_MS;
    if (day - today >= 14) out.push(day);
  }
  if (kept !== null && !out.includes(kept)) out.push(kept);
  return out.sort((a, b) => a - b);
}
export const weeks_to = (day: number, today: number) => Math.round((day - today) / 7);

// The week's rides and hours: days × minutes / 60, to the half hour.
export function week_hours(days: number, minutes: number): number {
  return Math.round((days * minutes) / 30) / 2;
}

// The time first proposed on a climb: 95 % of the best, else the length at
// 4.2 m/s, to 10 s and within the limits.
export function proposed_target(best_s: number | null, length_m: number): number {
  const raw = best_s !== null && best_s > 0 ? best_s * 0.95 : length_m / 4.2;
  return clamp_step(raw, TARGET_S);
}

// m:ss.t, or h:mm:ss.t from an hour.
export function target_clock(seconds: number): string {
  const tenths = Math.round(seconds * 10);
  const h = Math.floor(tenths / 36000);
  const m = Math.floor((tenths % 36000) / 600);
  const s = (tenths % 600) / 10;
  const ss = s.toFixed(1).padStart(4, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

export type BarPhase = "base" | "build" | "specialty" | "taper";
export interface PlanBar {
  phase: BarPhase;
  recovery: boolean;
  height: number;
}
// One bar per week (at most 26): for an event base below 40 % of the way,
// build below 75 %, taper in the last week, specialty between; without an
// event base below half, then build. Every fourth week but the last is a
// recovery week, drawn lower.
export function plan_bars(weeks: number, event: boolean): PlanBar[] {
  const n = Math.min(26, Math.max(1, Math.round(weeks)));
  return Array.from({ length: n }, (_, i) => {
    const share = i / n;
    const last = i === n - 1;
    const phase: BarPhase = event
      ? last ? "taper" : share < 0.4 ? "base" : share < 0.75 ? "build" : "specialty"
      : share < 0.5 ? "base" : "build";
    const recovery = (i + 1) % 4 === 0 && !last;
    const base = phase === "taper" ? 35 : 40 + 50 * share;
    return { phase, recovery, height: Math.round(base * (recovery ? 0.6 : 1)) };
  });
}

// How many weeks the preview draws: the plan's, else the weeks to the event
// (at least one), else 12.
export function preview_weeks(plan_weeks: number | null, event_day: number | null, today: number): number {
  if (plan_weeks && plan_weeks > 0) return plan_weeks;
  if (event_day !== null) return Math.max(1, weeks_to(event_day, today));
  return 12;
}

export interface Climb {
  id: string;
  name: string;
  road: string;
  km: string;
  gradient: string;
  length_m: number;
  best_s: number | null;
}
// The climbs the segments boards of some roads name: climbs only, each once,
// with the rider's all-time best in whole seconds. A board that is not a
// road's segments gives none.
export function climbs_of(boards: readonly unknown[]): Climb[] {
  const out: Climb[] = [];
  for (const b of boards) {
    if (!b || typeof b !== "object" || (b as { state?: unknown }).state !== "segments") continue;
    const board = b as { road?: { name?: unknown }; segments?: unknown };
    const road = typeof board.road?.name === "string" ? board.road.name : "";
    for (const s of Array.isArray(board.segments) ? board.segments : []) {
      const seg = s as Record<string, unknown>;
      if (seg.kind !== "climb" || typeof seg.id !== "string" || out.some((c) => c.id === seg.id)) continue;
      const length_m = typeof seg.length_m === "number" ? seg.length_m : 0;
      const gradient = typeof seg.average_gradient_pct === "number" ? seg.average_gradient_pct : 0;
      const all = (seg.best as { all?: unknown } | null)?.all;
      out.push({
        id: seg.id,
        name: typeof seg.name === "string" ? seg.name : seg.id,
        road,
        km: (length_m / 1000).toFixed(1),
        gradient: gradient.toFixed(1),
        length_m,
        best_s: typeof all === "number" && all > 0 ? Math.round(all / 1000) : null,
      });
    }
  }
  return out;
}

// What the built plan's line says of the threshold power: the ramp test only
// when the rider chose to find it out; an estimate or their own number rides
// the plan from the first day.
export function first_ride_line(settings: { afterSetup: "ramp_test" | null; ftpW: number }): { ramp: true } | { ramp: false; watts: number } {
  return settings.afterSetup === "ramp_test" ? { ramp: true } : { ramp: false, watts: settings.ftpW };
}
