import { describe, expect, it } from "vitest";
import { PRESETS, type GraphicsDetail } from "../../lib/stores/settings";
import { cell_kind, detail_writes, machine_load } from "./load";

describe("machine load", () => {
  it.each([
    ["best", 1, "heavy", 14],
    ["lightest", 0, "light", 1],
    ["balanced", 8 / 12, "moderate", 10],
  ] as const)("the %s preset", (name, share, word, lit) => {
    expect(machine_load(PRESETS[name])).toEqual({ share, word, lit });
  });

  it.each([
    // 4 of 12 is exactly a third: still light; 9 of 12 exactly three quarters: still moderate.
    [{ viewDistance: "far", buildingDetail: "rich", treeDetail: "low", groundDetail: "off", waterQuality: "basic" }, "light"],
    [{ viewDistance: "far", buildingDetail: "rich", treeDetail: "high", groundDetail: "high", waterQuality: "basic" }, "moderate"],
    [{ viewDistance: "far", buildingDetail: "rich", treeDetail: "high", groundDetail: "high", waterQuality: "low" }, "heavy"],
  ])("the word's borders are inclusive (%o)", (detail, word) => {
    expect(machine_load({ ...PRESETS.best, ...detail } as GraphicsDetail).word).toBe(word);
  });

  it("the minimap does not weigh", () => {
    expect(machine_load({ ...PRESETS.best, minimap: "off" })).toEqual(machine_load({ ...PRESETS.best, minimap: "3d" }));
  });

  it("the meter's cells go light, moderate, heavy", () => {
    expect(Array.from({ length: 14 }, (_, i) => cell_kind(i)).join(",")).toBe(
      "light,light,light,light,light,moderate,moderate,moderate,moderate,moderate,heavy,heavy,heavy,heavy",
    );
  });
});

describe("a detail choice", () => {
  it.each([
    ["a detail", "treeDetail", "high"],
    ["the minimap", "minimap", "off"],
  ] as const)("%s writes all six preset settings, the chosen one changed", (_what, key, value) => {
    const writes = Object.fromEntries(detail_writes(PRESETS.light, key, value));
    expect(writes).toEqual({ ...PRESETS.light, [key]: value });
  });
});
