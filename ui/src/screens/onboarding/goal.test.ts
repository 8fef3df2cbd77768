import { describe, expect, it } from "vitest";
import { climbs_of, draft_of_goal, event_months, first_ride_line, goal_call, plan_bars, preview_weeks, proposed_target, target_clock, week_hours } from "./goal";

const DAY = 86_400_000;
const day_of = (y: number, m: number, d: number) => Date.UTC(y, m, d) / DAY;
const week = { days: ["thursday", "monday"] as ("monday" | "thursday")[], usualMinutes: 75 };

describe("the goal sent", () => {
  it.each([
    ["an event", { why: "event", kind: "gravel", eventDay: 20700, ...week }, { goal: { type: "event", day: 20700, kind: "gravel", priority: "A" } }],
    ["getting fit", { why: "fit", start: "now_and_then", ...week }, { goal: { type: "direction", direction: { direction: "getting_fit", start: "now_and_then" } } }],
    ["faster: climbing", { why: "faster", faster: "climbing", ...week }, { goal: { type: "direction", direction: { direction: "climbing" } } }],
    ["faster: a road", { why: "faster", faster: "road", segmentId: "s1", targetS: 390, ...week }, { goal: { type: "road", segment_id: "s1", target_s: 390 } }],
  ] as const)("%s, with the days in week order", (_what, draft, want) => {
    expect(goal_call(draft)).toEqual({ ...want, availability: { days: ["monday", "thursday"], usual_minutes: 75 } });
  });

  it.each([
    ["no goal at all", { why: "none" }, { none: true }],
    ["an event without a day", { why: "event", kind: "gravel", ...week }, null],
    ["getting fit without a start", { why: "fit", ...week }, null],
    ["a road without a time", { why: "faster", faster: "road", segmentId: "s1", ...week }, null],
    ["no day to ride", { why: "fit", start: "new", days: [] }, null],
    ["no answer", {}, null],
  ] as const)("%s", (_what, draft, want) => {
    expect(goal_call(draft as never)).toEqual(want);
  });

  it("days and minutes default to Tuesday, Thursday, Saturday and an hour", () => {
    expect(goal_call({ why: "faster", faster: "sprint", days: ["tuesday", "thursday", "saturday"] })?.availability).toEqual({
      days: ["tuesday", "thursday", "saturday"],
      usual_minutes: 60,
    });
  });

  it("a stored goal reads back into answers, and what is not known stays unset", () => {
    const goal = { type: "event", day: 20700, kind: "gravel", priority: "A" };
    expect(draft_of_goal(goal, { days: ["sunday", "monday", "funday"], usual_minutes: 100 })).toEqual({
      why: "event", kind: "gravel", eventDay: 20700, days: ["monday", "sunday"], usualMinutes: 105,
    });
    expect(draft_of_goal({ type: "direction", direction: { direction: "getting_fit", start: "sometimes" } }, null)).toEqual({ why: "fit" });
    expect(draft_of_goal({ type: "event", day: 1, kind: "marathon" }, "x")).toEqual({});
    expect(draft_of_goal("none", null)).toEqual({});
  });
});

describe("the event's months", () => {
  it("a 15th 13 days away is not offered; the first month is the first whose 15th is 14 days ahead", () => {
    const today = day_of(2026, 11, 2); // 13 days before 15 December
    const months = event_months(today);
    expect(months[0]).toBe(day_of(2027, 0, 15));
    expect(event_months(day_of(2026, 11, 1))[0]).toBe(day_of(2026, 11, 15));
  });
  it("at most 14 months, looking at most 16 ahead; a kept month outside them is added", () => {
    const today = day_of(2026, 11, 2);
    const months = event_months(today, day_of(2029, 5, 15));
    expect(months.length).toBe(15);
    expect(months[13]).toBe(day_of(2028, 1, 15));
    expect(months[14]).toBe(day_of(2029, 5, 15));
    expect(event_months(today, day_of(2027, 0, 15)).length).toBe(14);
  });
});

describe("the week and the climb", () => {
  it.each([
    [3, 60, 3],
    [3, 45, 2.5],
    [1, 30, 0.5],
    [5, 50, 4],
  ])("%d days at %d minutes is about %d h", (days, minutes, hours) => {
    expect(week_hours(days, minutes)).toBe(hours);
  });

  it.each([
    ["95 % of a best of 412 s", 412, 2000, 390],
    ["without a best, the length at 4.2 m/s", null, 2100, 500],
    ["a very short climb is held at a minute", null, 50, 60],
    ["a very long one at an hour", 9000, 0, 3600],
  ])("proposed time: %s", (_what, best, length, want) => {
    expect(proposed_target(best, length)).toBe(want);
  });

  it.each([
    [390, "6:30.0"],
    [65.25, "1:05.3"],
    [3600, "1:00:00.0"],
    [3725.5, "1:02:05.5"],
  ])("time to beat %d s shows %s", (s, want) => {
    expect(target_clock(s)).toBe(want);
  });

  it("climbs: climbs only, each once, the all-time best in seconds; other answers give none", () => {
    const board = (road: string, segments: unknown[]) => ({ state: "segments", road: { id: road, name: road }, segments });
    const col = { id: "col", name: "Col", kind: "climb", length_m: 2345, average_gradient_pct: 6.25, best: { season: 500000, all: 411600 } };
    const sprint = { id: "line", name: "Line", kind: "sprint", length_m: 200, average_gradient_pct: 0, best: {} };
    const hill = { id: "hill", name: "Hill", kind: "climb", length_m: 900, average_gradient_pct: 4, best: { all: null } };
    const got = climbs_of([board("A", [col, sprint]), board("B", [col, hill]), { state: "unreachable" }, null]);
    expect(got).toEqual([
      { id: "col", name: "Col", road: "A", km: "2.3", gradient: "6.3", length_m: 2345, best_s: 412 },
      { id: "hill", name: "Hill", road: "B", km: "0.9", gradient: "4.0", length_m: 900, best_s: null },
    ]);
  });
});

describe("the plan preview", () => {
  it("an event of ten weeks: base, build, specialty, then the taper; every fourth week recovers", () => {
    const bars = plan_bars(10, true);
    expect(bars.map((b) => b.phase)).toEqual(["base", "base", "base", "base", "build", "build", "build", "build", "specialty", "taper"]);
    expect(bars.map((b) => b.recovery)).toEqual([false, false, false, true, false, false, false, true, false, false]);
    expect(bars[0].height).toBe(40);
    expect(bars[3].height).toBe(Math.round((40 + 50 * 0.3) * 0.6));
    expect(bars[9].height).toBe(35);
  });
  it("without an event: base for the first half, then build; the last week never recovers", () => {
    const bars = plan_bars(4, false);
    expect(bars.map((b) => b.phase)).toEqual(["base", "base", "build", "build"]);
    expect(bars[3].recovery).toBe(false);
  });
  it.each([
    ["the plan's weeks", 9, null, 9],
    ["the weeks to the event, at least one", null, 3, 1],
    ["twelve otherwise", null, null, 12],
  ] as const)("weeks: %s", (_what, plan, event_in_days, want) => {
    expect(preview_weeks(plan, event_in_days === null ? null : 100 + event_in_days, 100)).toBe(want);
  });
  it("at most 26 bars", () => expect(plan_bars(40, true).length).toBe(26));
});

describe("the built plan's first ride", () => {
  it.each([
    ["found out on the first ride", { afterSetup: "ramp_test" as const, ftpW: 140, ftpSetByRider: false }, { ramp: true }],
    ["estimated", { afterSetup: null, ftpW: 150, ftpSetByRider: false }, { ramp: false, watts: 150 }],
    ["known", { afterSetup: null, ftpW: 265, ftpSetByRider: true }, { ramp: false, watts: 265 }],
  ])("with the threshold power %s", (_how, settings, line) => expect(first_ride_line(settings)).toEqual(line));
});
