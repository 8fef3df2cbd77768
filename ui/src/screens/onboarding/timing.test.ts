import { describe, expect, it } from "vitest";
import { hello_timing, welcome_schedule } from "./timing";

describe("the welcome's words", () => {
  it("come in turn, each held after its letters, the product name slower and last", () => {
    const { steps, ends_at } = welcome_schedule();
    // Welcome: 7 × 60 + 900 held, 900 waited, fade; the next 300 ms later.
    expect(steps.map((s) => [s.at, s.stagger, s.fade_at])).toEqual([
      [1200, 60, 1200 + 420 + 1800],
      [3720, 60, 3720 + 600 + 1800],
      [6420, 60, 6420 + 540 + 1800],
      [9060, 90, null],
    ]);
    expect(ends_at).toBe(9060 + 720 + 900);
  });

  it("a single word is the last one: drawn slowly, never faded", () => {
    expect(welcome_schedule([{ word: "Zembrane", glow: "home", place: null }])).toEqual({ steps: [{ at: 1200, stagger: 90, fade_at: null }], ends_at: 1200 + 720 + 900 });
  });
});

describe("the hello", () => {
  it.each([
    ["drawn after 500 ms at 60 ms a letter, moving on 1.4 s after", "Hello, Ada.", false, { draw_at: 500, stagger: 60, move_at: 500 + 11 * 60 + 1400 }],
    ["counted in characters, not UTF-16 units", "Hello, 𝒜da.", false, { draw_at: 500, stagger: 60, move_at: 500 + 11 * 60 + 1400 }],
    ["with reduced motion at once, moving on after 1.2 s", "Hello, rider.", true, { draw_at: 0, stagger: 0, move_at: 1200 }],
  ])("%s", (_what, text, reduced, want) => {
    expect(hello_timing(text, reduced)).toEqual(want);
  });
});
