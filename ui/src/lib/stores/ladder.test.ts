import { describe, expect, it } from "vitest";
import { at_lightest, LADDER, next_step } from "./ladder";
import { PRESETS } from "./settings";

describe("the graphics ladder", () => {
  it.each([
    ["best at 100", { ...PRESETS.best, resolution: "100" }, LADDER[1]],
    ["balanced at 100", { ...PRESETS.balanced, resolution: "100" }, LADDER[2]],
    ["light at 50", { ...PRESETS.light, resolution: "50" }, LADDER[5]],
    ["lightest at 50 (the last rung)", { ...PRESETS.lightest, resolution: "50" }, null],
    ["best at 50 (on no rung)", { ...PRESETS.best, resolution: "50" }, null],
    ["balanced at 75 seen near", { ...PRESETS.balanced, viewDistance: "near", resolution: "75" },
      { detail: { ...PRESETS.light, viewDistance: "near" }, resolution: "75" }],
    ["lightest at 50 seen far (no rung after)", { ...PRESETS.lightest, viewDistance: "far", resolution: "50" }, null],
  ] as const)("%s", (_, current, want) => {
    expect(next_step(current)).toEqual(want);
  });

  it.each([
    [{ ...PRESETS.lightest, resolution: "50" }, true],
    [{ ...PRESETS.lightest, viewDistance: "far", resolution: "50" }, true],
    [{ ...PRESETS.lightest, resolution: "75" }, false],
    [{ ...PRESETS.best, resolution: "50" }, false],
  ] as const)("at the lightest: %o → %s", (current, want) => {
    expect(at_lightest(current)).toBe(want);
  });
});
