import { describe, expect, it } from "vitest";
import {
  chart_geometry,
  climb_card,
  form_text,
  level_bars,
  plan_of,
  plan_title,
  plan_view,
  ring_percent,
  road_card,
  segment_title,
  verdict,
  week_marks,
  weeks_line,
  type Fitness,
  type Plan,
  type RoadGoal,
} from "./plan";

// A Monday (days since 1970; day 4 was a Monday).
const MON = 7 * 2922 - 3;
const week = (start: number, phase: string, ride_offsets: number[]) => ({
  start_day: start,
  end_day: start + 6,
  phase,
  rides: ride_offsets.map((o) => ({ day: start + o })),
});
// Three weeks of Tuesday, Thursday and Saturday rides from MON.
const WIRE = {
  planned: true,
  goal: { type: "direction", direction: { direction: "getting_fit", start: "new" } },
  road_goal: null,
  weeks: [week(MON, "base", [1, 3, 5]), week(MON + 7, "base", [1, 3, 5]), week(MON + 14, "build", [1, 3, 5])],
  milestones: [{ kind: "week1", day: MON }],
  progress: { rides_done: 0, rides_planned_total: 9 },
  fatigue: { light: "amber", form: -4.6 },
  fitness: null,
};
const plan = (over: Record<string, unknown> = {}): Plan => plan_of({ ...WIRE, ...over })!;

describe("the plan's answer", () => {
  it.each([
    ["a failure's null", null, "unavailable"],
    ["unavailable", { status: "unavailable" }, "unavailable"],
    ["a local rider", { status: "local", plan: WIRE }, "unavailable"],
    ["ready without a plan", { status: "ready", plan: null, levels: {} }, "none"],
    ["ready with a plan not planned", { status: "ready", plan: { week: 1, summary: "x" }, levels: {} }, "none"],
    ["ready with a plan", { status: "ready", plan: WIRE, levels: { tempo: 2 }, cached: true }, "plan"],
  ])("%s is %s", (_, answer, kind) => {
    expect(plan_view(answer).kind).toBe(kind);
  });

  it("reads leniently: broken weeks, rides, points and lights are left out", () => {
    const p = plan_of({
      planned: true,
      weeks: [{ start_day: "soon", end_day: 3 }, { start_day: MON + 7, end_day: MON + 13, rides: [{ day: "x" }, { day: MON + 8 }] }, week(MON, "base", [])],
      progress: { rides_done: -3, rides_planned_total: "many" },
      fatigue: { light: "purple", form: 3 },
      fitness: { series: [{ day: MON + 1, ctl: 20 }, { day: MON, ctl: "x" }, { day: MON, ctl: 10, planned: true }], ready_line: 40, on_track: "sideways" },
    })!;
    expect(p.weeks.map((w) => [w.start_day, w.phase, w.ride_days])).toEqual([[MON, "base", []], [MON + 7, "general", [MON + 8]]]);
    expect([p.rides_done, p.rides_planned_total, p.fatigue, p.road_goal]).toEqual([0, 0, null, null]);
    expect(p.fitness).toEqual({ series: [{ day: MON, ctl: 10, planned: true }, { day: MON + 1, ctl: 20, planned: false }], ready_line: 40, on_track: null });
  });

  // The plan comes from the directory through the native side unread: no
  // shape of it may break the cards.
  it.each([
    ["a list", [WIRE]],
    ["a text", "planned"],
    ["weeks as an object", { ...WIRE, weeks: { 0: WIRE.weeks[0] } }],
    ["null members", { planned: true, goal: null, road_goal: null, weeks: null, milestones: null, progress: null, fatigue: null, fitness: null }],
    ["nested nonsense", { planned: true, weeks: [null, 3, [], { rides: "x" }], milestones: [null, { kind: 1 }], fitness: { series: "x" }, road_goal: { target_s: "x" } }],
  ])("a plan as %s reads without failing", (_, plan) => {
    const v = plan_view({ status: "ready", plan, levels: [1, 2], cached: "yes" });
    if (v.kind !== "plan") return;
    expect(v.cached).toBe(false);
    expect(() => [plan_title(v.plan), weeks_line(v.plan, MON), week_marks(v.plan, MON), verdict(v.plan.fitness), level_bars(v.levels)]).not.toThrow();
  });

  it("keeps the levels it is given, a non-number as none", () => {
    const v = plan_view({ status: "ready", plan: WIRE, levels: { tempo: 2.25, sprint: "high" }, cached: false });
    expect(v).toMatchObject({ kind: "plan", levels: { tempo: 2.25, sprint: null }, cached: false });
  });
});

describe("the plan card's words", () => {
  const road_goal = { segment_name: "Kapellen climb", road_name: "Lakeside Hills", target_s: 389.2, best_s: 412, met: false, attempts: 3, length_m: 2450, average_gradient_pct: 5.04 };
  it.each([
    ["an event with its priority", { type: "event", day: MON + 60, kind: "gran_fondo", priority: "A" }, null, "Your goal · Priority A", "Gran fondo"],
    ["an event without one", { type: "event", day: MON + 60, kind: "hill_climb" }, null, "Your goal", "Hill climb"],
    ["a road goal, its time rounded up", { type: "road", segment_id: "s1", target_s: 389.2 }, road_goal, "Your goal", "Lakeside Hills · Kapellen climb under 6:30"],
    ["a road goal over an hour", { type: "road", segment_id: "s1", target_s: 3600 }, { ...road_goal, target_s: 3600 }, "Your goal", "Lakeside Hills · Kapellen climb under 1:00:00"],
    ["more power", { type: "direction", direction: { direction: "more_power" } }, null, "Your goal", "More power"],
    ["sprint", { type: "direction", direction: { direction: "sprint" } }, null, "Your goal", "Sprint & punch"],
    ["getting fit", WIRE.goal, null, "Your goal", "Getting fit"],
  ])("%s", (_, goal, road, kicker, name) => {
    expect(plan_title(plan({ goal, road_goal: road }))).toEqual({ kicker, name });
  });

  it.each([
    ["Kapellen climb", "Lakeside Hills", "Lakeside Hills · Kapellen climb"],
    ["Lakeside Hills summit", "Lakeside Hills", "Lakeside Hills summit"],
    ["Summit", "", "Summit"],
  ])("the climb %s on %s is called %s", (segment, road, title) => {
    expect(segment_title(segment, road)).toBe(title);
  });

  it.each([
    [0, 9, 0],
    [1, 3, 33.3],
    [2, 3, 66.7],
    [12, 9, 100],
    [3, 0, 0],
  ])("%i of %i rides fill %f % of the ring", (done, total, pct) => {
    expect(ring_percent(done, total)).toBe(pct);
  });

  it.each([
    ["the first day", 0, MON + 1, "3 weeks · 9 rides · starts now"],
    ["inside the plan, to the day after its last week", 2, MON + 3, "3 weeks to go · Base"],
    ["in its last week", 5, MON + 16, "1 week to go · Build"],
    ["after it, the last week's phase", 9, MON + 30, "0 weeks to go · Build"],
    ["before it, the first week's phase", 1, MON - 10, "5 weeks to go · Base"],
  ])("the weeks line on %s", (_, done, today, line) => {
    expect(weeks_line(plan({ progress: { rides_done: done, rides_planned_total: 9 } }), today)).toBe(line);
  });

  it("counts the weeks to an event's day, not to the end of its weeks", () => {
    const p = plan({ goal: { type: "event", day: MON + 50, kind: "gravel" }, milestones: [{ kind: "event", day: MON + 50 }], progress: { rides_done: 1, rides_planned_total: 9 } });
    expect(weeks_line(p, MON + 2)).toBe("7 weeks to go · Base");
  });

  it.each([
    // Rides done before this week are taken off the count first.
    ["nothing done, Friday", 0, MON + 7 + 4, ["rest", "missed", "rest", "missed", "rest", "planned", "rest"]],
    ["all of last week and one this week", 4, MON + 7 + 4, ["rest", "done", "rest", "missed", "rest", "planned", "rest"]],
    ["today's ride done", 6, MON + 7 + 5, ["rest", "done", "rest", "done", "rest", "done", "rest"]],
    ["more done than planned", 20, MON + 7, ["rest", "done", "rest", "done", "rest", "done", "rest"]],
  ])("this week's marks: %s", (_, done, today, marks) => {
    const got = week_marks(plan({ progress: { rides_done: done, rides_planned_total: 9 } }), today);
    expect(got.map((d) => d.mark)).toEqual(marks);
    expect(got[0].day).toBe(MON + 7);
    expect(got.filter((d) => d.today).map((d) => d.day)).toEqual([today]);
  });

  it.each([
    [-4.6, "-5"],
    [-0.4, "0"],
    [0, "0"],
    [0.5, "+1"],
    [12.2, "+12"],
  ])("form %f reads %s", (form, shown) => {
    expect(form_text(form)).toBe(shown);
  });
});

describe("the fitness chart", () => {
  const f = (series: [number, number, boolean][], on_track: Fitness["on_track"] = "on_track", ready_line = 50): Fitness => ({
    series: series.map(([day, ctl, planned]) => ({ day, ctl, planned })),
    ready_line,
    on_track,
  });

  it.each([
    ["no fitness", null, null],
    ["one point", f([[1, 10, false]]), null],
    ["no track", f([[1, 10, false], [2, 12, false]], null), null],
    ["on track", f([[1, 10, false], [2, 12, true]]), { key: "hubgoal.on_track_to_arrive_ready", behind: false }],
    ["behind", f([[1, 10, false], [2, 12, true]], "behind"), { key: "hubgoal.a_little_behind_the_plan", behind: true }],
    ["ahead", f([[1, 10, false], [2, 12, true]], "ahead"), { key: "hubgoal.ahead_of_the_plan", behind: false }],
  ])("verdict with %s", (_, fitness, want) => {
    expect(verdict(fitness)).toEqual(want);
  });

  it("places the lines within the margins, the forecast going on from the last actual point", () => {
    // 216 wide: x = 8 + day * 20; 142 high: y from 122 (zero) up to 22 at
    // the scale, 1.1 × the largest value 50 = 55.
    const g = chart_geometry(f([[0, 0, false], [5, 27.5, false], [10, 50, true]], "on_track", 44), 216, 142)!;
    expect(g.actual).toEqual([{ x: 8, y: 122 }, { x: 108, y: 72 }]);
    expect(g.forecast.map((p) => [p.x, Math.round(p.y * 100) / 100])).toEqual([[108, 72], [208, 31.09]]);
    expect(g.today).toEqual({ x: 108, y: 72 });
    expect(g.ready_y).toBeCloseTo(42);
  });

  it("scales to the ready line when it is the largest, and to 1 for an empty series", () => {
    expect(chart_geometry(f([[0, 10, false], [1, 20, false]], "on_track", 100), 216, 142)!.ready_y).toBeCloseTo(122 - 100 / 1.1);
    const flat = chart_geometry(f([[0, 0, false], [1, 0, false]], "on_track", 0), 216, 142)!;
    expect(flat.ready_y).toBe(122);
    expect(flat.actual.map((p) => p.y)).toEqual([122, 122]);
  });

  it("puts today's dot on the first planned point when nothing was ridden", () => {
    const g = chart_geometry(f([[0, 5, true], [10, 9, true]]), 216, 142)!;
    expect(g.actual).toEqual([]);
    expect(g.today).toEqual(g.forecast[0]);
  });

  it("draws nothing without a drawn size", () => {
    expect(chart_geometry(f([[0, 5, false], [10, 9, true]]), 0, 0)).toBeNull();
  });
});

describe("the climb goal card", () => {
  const road = (over: Partial<RoadGoal>): RoadGoal => ({
    segment_name: "Kapellen climb",
    road_name: "Lakeside Hills",
    target_s: 390,
    best_s: null,
    met: false,
    attempts: 0,
    length_m: 2450,
    average_gradient_pct: 5.04,
    ...over,
  });
  it.each([
    ["not ridden", road({}), 0, null, "Ride it once to set your time."],
    ["ridden slower", road({ best_s: 412, attempts: 1 }), (390 / 412) * 100, "6:52", "0:22 to find · 1 attempt"],
    ["ridden slower twice", road({ best_s: 412.4, attempts: 2 }), (390 / 412.4) * 100, "6:53", "0:23 to find · 2 attempts"],
    ["met", road({ best_s: 380, met: true, attempts: 4 }), 100, "6:20", "Goal met. You rode Lakeside Hills · Kapellen climb in 6:20."],
  ])("%s", (_, r, fill, best, outcome) => {
    const c = climb_card(r);
    expect(c.fill).toBeCloseTo(fill);
    expect([c.best, c.outcome, c.target, c.line]).toEqual([best, outcome, "6:30", "Lakeside Hills · 2.5 km · 5.0%"]);
  });
});

describe("the levels", () => {
  it("shows all seven focuses in order, with a bar for each level and none for the rest", () => {
    const bars = level_bars({ tempo: 3.25, sprint: 12, endurance: null, threshold: -1 });
    expect(bars.map((b) => [b.focus, b.width, b.level])).toEqual([
      ["endurance", null, "–"],
      ["tempo", 32.5, "3.3"],
      ["sweet_spot", null, "–"],
      ["threshold", 0, "-1.0"],
      ["vo2max", null, "–"],
      ["anaerobic", null, "–"],
      ["sprint", 100, "12.0"],
    ]);
  });
});

describe("the road card", () => {
  const date = (d: number) => `day ${d - MON}`;
  const flags = (c: ReturnType<typeof road_card>) => c!.flags.map((f) => [f.label, f.sub, f.passed, Number(f.at.toFixed(3))]);

  it("a goal without an event runs its weeks to the block's end, the rider at the start", () => {
    const c = road_card(plan(), MON, date)!;
    expect(c.title).toBe("The road to your Getting fit");
    expect(c.ticks.map((t) => [t.label, Number(t.at.toFixed(3))])).toEqual([["Wk 1", 0], ["Wk 2", 0.333], ["Wk 3", 0.667]]);
    expect(flags(c)).toEqual([["Week 1", "3 rides", false, 0], ["Block end", "day 21", false, 1]]);
    expect([c.you, c.line]).toEqual([0, "Ride 1 of 9 · you are here"]);
  });

  it("passed flags are marked and the rider stands on the last ride done", () => {
    const c = road_card(
      plan({
        milestones: [{ kind: "base_done", day: MON + 13 }, { kind: "week1", day: MON }, { kind: "ftp_check", day: MON + 7 }],
        progress: { rides_done: 4, rides_planned_total: 9 },
      }),
      MON + 10,
      date,
    )!;
    expect(flags(c)).toEqual([
      ["Week 1", "3 rides", true, 0],
      ["FTP check", "week 2", true, 0.333],
      ["Base done", "week 2", false, 0.619],
      ["Block end", "day 21", false, 1],
    ]);
    // The fourth ride is week 2's Tuesday.
    expect(c.you).toBeCloseTo(8 / 21, 9);
    expect(c.line).toBe("Ride 4 of 9 done · you are here");
    expect(road_card(plan({ progress: { rides_done: 9, rides_planned_total: 9 } }), MON + 21, date)!.you).toBe(1);
  });

  it("the summit is the event on its date, or the road goal by its name", () => {
    const event = road_card(plan({ goal: { type: "event", kind: "gran_fondo", day: MON + 24, priority: "A" }, milestones: [{ kind: "event", day: MON + 24 }] }), MON, date)!;
    expect(event.flags.at(-1)).toMatchObject({ label: "Gran fondo", sub: "day 24", summit: true });
    const road = road_card(
      plan({
        goal: { type: "road", segment_id: "s", target_s: 600 },
        road_goal: { segment_name: "Kesselberg", road_name: "Loisach", target_s: 600, best_s: null, met: false, attempts: 0, length_m: 4000, average_gradient_pct: 6 },
      }),
      MON,
      date,
    )!;
    expect(road.flags.at(-1)).toMatchObject({ label: "Loisach · Kesselberg", sub: "day 21" });
    expect(road_card(plan({ weeks: [] }), MON, date)).toBeNull();
  });
});
