// The felt question's answer as a level bar: the focus's level before and
// after, the trend and its mark, and the line that says why it moved.
import { FOCUS_COLOURS, type Focus } from "../hub/today";

export interface LevelChange {
  focus: string;
  // null the first time the focus has a level
  from: number | null;
  to: number;
  reason: string;
}

export type Trend = "first" | "up" | "down" | "hold";

const REASON_LINES: Record<string, string> = {
  raised: "felt.right_where_it_should_be",
  lowered: "felt.too_much_today_your_level",
  held_far_below: "felt.well_below_your_level_so",
  held_very_hard: "felt.you_got_through_it_but",
  held_hard: "felt.solid_work_your_level_stays",
  held_above: "felt.a_step_above_your_level",
};
const MINUS = "\u2212";
// Levels run from 0 to 10: a tenth of the bar each.
const PERCENT_A_LEVEL = 10;
const clamp_percent = (p: number) => Math.min(100, Math.max(0, p));

export interface LevelBar {
  colour: string;
  // the shares of the bar in percent: the part both levels cover, then the change
  base_pct: number;
  gain_pct: number;
  // the number counts from `start` to `to`
  start: number;
  to: number;
  trend: Trend;
  // "▲ +0.3", "▼ −0.3", "▲ " when the change rounds to nothing, "●" when it holds, none the first time
  mark: { text: string; hold: boolean } | null;
  // the reason's line; `focus` when it names the focus (none for a reason this build does not know)
  line: { key: string; focus: boolean } | null;
}

export function level_bar(c: LevelChange): LevelBar {
  const start = c.from ?? 0;
  const trend: Trend = c.from === null ? "first" : c.to > c.from ? "up" : c.to < c.from ? "down" : "hold";
  const change = Math.round((c.to - start) * 10) / 10;
  const amount = change === 0 ? "" : (change < 0 ? MINUS : "+") + Math.abs(change).toFixed(1);
  const mark = trend === "first" ? null : trend === "hold" ? { text: "●", hold: true } : { text: (trend === "up" ? "▲ " : "▼ ") + amount, hold: false };
  return {
    colour: FOCUS_COLOURS[c.focus as Focus] ?? FOCUS_COLOURS.endurance,
    base_pct: clamp_percent(Math.min(start, c.to) * PERCENT_A_LEVEL),
    gain_pct: clamp_percent(Math.abs(c.to - start) * PERCENT_A_LEVEL),
    start,
    to: c.to,
    trend,
    mark,
    line: c.reason === "first_workout" ? { key: "felt.your_first_focus_level", focus: true } : REASON_LINES[c.reason] ? { key: REASON_LINES[c.reason], focus: false } : null,
  };
}

// A focus's name inside a sentence: in lower case, unless it holds a digit (VO2max).
export const focus_in_sentence = (name: string) => (/\d/.test(name) ? name : name.toLowerCase());

// The level read from an answer of answer_felt_effort, or null.
export function level_change_of(a: unknown): LevelChange | null {
  if (!a || typeof a !== "object") return null;
  const c = (a as { change?: unknown }).change;
  if (!c || typeof c !== "object") return null;
  const o = c as Record<string, unknown>;
  const num = (v: unknown) => typeof v === "number" && Number.isFinite(v);
  if (typeof o.focus !== "string" || !num(o.to) || (o.from !== null && !num(o.from)) || typeof o.reason !== "string") return null;
  return { focus: o.focus, from: o.from as number | null, to: o.to as number, reason: o.reason };
}
