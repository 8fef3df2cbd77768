import { describe, expect, it } from "vitest";
import { level_bar_of, level_roll } from "./level";

describe("level roll", () => {
  it.each([
    ["first visit stores without a roll", null, 4, { from: 4, roll: false, store: true }],
    ["a higher level rolls from the stored one", 3, 5, { from: 3, roll: true, store: true }],
    ["the same level changes nothing", 5, 5, { from: 5, roll: false, store: false }],
    ["a lower level changes nothing", 6, 5, { from: 5, roll: false, store: false }],
  ])("%s", (_what, stored, level, want) => {
    expect(level_roll(stored, level)).toEqual(want);
  });
});

describe("level bar answer", () => {
  it.each([
    ["hidden", { state: "hidden" }, null],
    ["not an object", "shown", null],
    ["no level", { state: "shown", cols: 1 }, null],
    [
      "clamps the fraction",
      { state: "shown", rider_level: 3, xp_to_next: 120, cols: 40, fraction: 1.4, set_mark: null },
      { state: "shown", rider_level: 3, xp_to_next: 120, cols: 40, fraction: 1, set_mark: null },
    ],
    [
      "top level has no XP to go",
      { state: "shown", rider_level: 50, xp_to_next: null, cols: 9, fraction: 1, set_mark: "gold" },
      { state: "shown", rider_level: 50, xp_to_next: null, cols: 9, fraction: 1, set_mark: "gold" },
    ],
  ])("%s", (_what, answer, want) => {
    expect(level_bar_of(answer)).toEqual(want);
  });
});
