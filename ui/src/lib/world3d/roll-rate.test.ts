import { describe, expect, it } from "vitest";
import { LEAN, maxRollRateOf, RiddenPath, stepLean } from "./riders";
import { circleWorld } from "./fixtures.test-helpers";

describe("how fast a rider rolls into a curve", () => {
  it.each([
    ["names none", undefined, Infinity],
    ["has no tuning record", null, Infinity],
    ["names 30°/s", { max_roll_rate_deg_s: 30 }, 30],
    ["names 0 (never rolls)", { max_roll_rate_deg_s: 0 }, 0],
    ["names a text", { max_roll_rate_deg_s: "30" }, Infinity],
    ["names a negative rate", { max_roll_rate_deg_s: -5 }, Infinity],
    ["names no number", { max_roll_rate_deg_s: Number.NaN }, Infinity],
  ])("a world that %s: its limit read", (_what, tuning, want) => {
    expect(maxRollRateOf({ ridden_path_tuning: tuning as never })).toBe(want);
  });

  it("without a limit the lean only eases toward the curve's, and a frame of no time leaves it", () => {
    const path = new RiddenPath(circleWorld(2 * Math.PI * 20));
    const dt = 1 / 60;
    const first = stepLean(path, 30, 10, 0, dt, Infinity);
    // One frame of easing toward the 25° cap: far more than 60°/s would allow.
    expect(Math.abs(first)).toBeCloseTo(LEAN.cap_rad * (1 - Math.exp(-dt / LEAN.settle_s)), 9);
    expect(Math.abs(first)).toBeGreaterThan(((60 * Math.PI) / 180) * dt);
    expect(stepLean(path, 30, 10, 0.1, 0, Infinity)).toBeCloseTo(0.1, 12);
  });
});
