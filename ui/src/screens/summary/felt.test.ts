import { describe, expect, it } from "vitest";
import { focus_in_sentence, level_bar, level_change_of } from "./felt";

describe("the felt answer's level bar", () => {
  it.each([
    { what: "a first level", c: { focus: "tempo", from: null, to: 3.2, reason: "first_workout" }, base: 0, gain: 32, start: 0, trend: "first", mark: null, line: "felt.your_first_focus_level" },
    { what: "a raise", c: { focus: "threshold", from: 4.1, to: 4.4, reason: "raised" }, base: 41, gain: 3, start: 4.1, trend: "up", mark: "▲ +0.3", line: "felt.right_where_it_should_be" },
    { what: "a drop, with the minus sign", c: { focus: "vo2max", from: 5, to: 4.6, reason: "lowered" }, base: 46, gain: 4, start: 5, trend: "down", mark: "▼ \u22120.4", line: "felt.too_much_today_your_level" },
    { what: "a rise that rounds to nothing", c: { focus: "sprint", from: 2, to: 2.04, reason: "held_above" }, base: 20, gain: 0.4, start: 2, trend: "up", mark: "▲ ", line: "felt.a_step_above_your_level" },
    { what: "a hold", c: { focus: "endurance", from: 6, to: 6, reason: "held_hard" }, base: 60, gain: 0, start: 6, trend: "hold", mark: "●", line: "felt.solid_work_your_level_stays" },
    { what: "a reason this build does not know", c: { focus: "tempo", from: 1, to: 1, reason: "new_rule" }, base: 10, gain: 0, start: 1, trend: "hold", mark: "●", line: null },
  ])("$what", ({ c, base, gain, start, trend, mark, line }) => {
    const b = level_bar(c);
    expect(b.base_pct).toBeCloseTo(base, 9);
    expect(b.gain_pct).toBeCloseTo(gain, 9);
    expect(b.start).toBe(start);
    expect(b.trend).toBe(trend);
    expect(b.mark?.text ?? null).toBe(mark);
    expect(b.line?.key ?? null).toBe(line);
  });

  it("takes the focus's colour, and keeps the bar within its track", () => {
    expect(level_bar({ focus: "sweet_spot", from: 9, to: 12, reason: "raised" })).toMatchObject({ colour: "#a6d13a", base_pct: 90, gain_pct: 30 });
  });

  it.each([
    ["Tempo", "tempo"],
    ["Sweet spot", "sweet spot"],
    ["VO2max", "VO2max"],
  ])("%s reads %s inside a sentence", (name, want) => expect(focus_in_sentence(name)).toBe(want));

  it.each([
    [{ status: "answered", change: { focus: "tempo", from: null, to: 3, reason: "first_workout" } }, { focus: "tempo", from: null, to: 3, reason: "first_workout" }],
    [{ status: "answered", change: null }, null],
    [{ status: "answered", change: { focus: "tempo", from: "2", to: 3, reason: "raised" } }, null],
    [{ status: "pending" }, null],
  ])("reads the answer's change: %j", (a, want) => expect(level_change_of(a)).toEqual(want));
});
