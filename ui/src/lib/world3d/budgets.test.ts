import { describe, expect, it } from "vitest";
import { budgetFor, figuresFarLevel, FRAME_BUDGETS, overBudget, type BudgetPreset } from "./budgets";
import { PRESETS } from "../stores/settings";
import { pick_for } from "../machine";

describe("frame budgets", () => {
  it("gives each preset its own budget, and a software renderer's first pick keeps no sun shadow map", () => {
    for (const name of Object.keys(PRESETS) as BudgetPreset[]) expect(budgetFor(PRESETS[name]).preset).toBe(name);
    // A software renderer is "weak" by its name and starts on the light preset.
    expect(budgetFor(pick_for("weak", false).detail)).toMatchObject({ preset: "light", sunShadowMap: 0 });
  });

  it("draws no shadow passes, no instanced cover, no rich figure, far copies of far chunks and shorter fine reaches at the presets a software renderer takes; the lightest and Light show a near cell's fine parts only close by, the richer two theirs a few hundred metres out (Best the farther); near chunks' walls of every surface one mesh and the props' cells in reach joined at every preset; far copies at the lightest from where its fine parts end; balanced redraws its sun shadows every other frame; every preset merges its coarse terrain, the light ones their finest tiles in one, the richer two in blocks; the presets with sun shadows join each chunk's casters for the shadow pass; the far copies' walls flat where there are far copies, and a near chunk's openings only in the cells by the rider's, as near as each light preset's far copies begin; the street props out to where a bollard is a pixel or two at each preset's drawing sizes", () => {
    const rows = (Object.keys(FRAME_BUDGETS) as BudgetPreset[]).map((p) => {
      const b = FRAME_BUDGETS[p];
      return [p, b.sunShadowMap > 0, b.contactShadows, b.mergedCover, b.coverAheadM !== null, b.fineTerrainAheadM !== null, b.farChunksFromM, b.farChunkCopies, b.mergedCoarseTerrain, b.richFigures, b.sunShadowEvery, b.fineCellReachM, b.fineTerrainBlock, b.joinedWallSurfaces, b.joinedPropCells, b.joinedShadowCasters, b.blankFarWalls, b.openingsReachM, b.propsReachM];
    });
    expect(rows).toEqual([
      ["lightest", false, false, true, true, true, 150, true, true, false, 1, 150, Infinity, true, true, false, true, 150, 150],
      ["light", false, false, true, true, true, 400, true, true, false, 1, 150, Infinity, true, true, false, true, 400, 150],
      ["balanced", true, true, false, true, false, null, false, true, true, 2, 200, 2, true, true, true, false, null, 300],
      ["best", true, true, false, true, false, null, false, true, true, 1, 300, 2, true, true, true, false, null, 400],
    ]);
  });

  it("grows with the presets: more triangles and draws, never a smaller shadow map, fine parts or props never nearer", () => {
    const order: BudgetPreset[] = ["lightest", "light", "balanced", "best"];
    for (let i = 1; i < order.length; i++) {
      const [a, b] = [FRAME_BUDGETS[order[i - 1]], FRAME_BUDGETS[order[i]]];
      expect(b.triangles).toBeGreaterThan(a.triangles);
      expect(b.drawCalls).toBeGreaterThan(a.drawCalls);
      expect(b.sunShadowMap).toBeGreaterThanOrEqual(a.sunShadowMap);
      expect(b.fineCellReachM ?? Infinity).toBeGreaterThanOrEqual(a.fineCellReachM ?? Infinity);
      expect(b.propsReachM ?? Infinity).toBeGreaterThanOrEqual(a.propsReachM ?? Infinity);
    }
  });

  it.each([
    ["no settings: the view's defaults are the balanced preset's", {}, "balanced"],
    ["the lightest with a far view reaches the light preset", { ...PRESETS.lightest, viewDistance: "far" }, "light"],
    ["one rich setting over the light preset takes the richest", { ...PRESETS.light, buildingDetail: "rich" }, "best"],
    ["a medium view with everything else lightest is the light preset's room", { ...PRESETS.lightest, viewDistance: "medium" }, "light"],
    ["an unknown level counts as the view's default", { ...PRESETS.lightest, treeDetail: "enormous" }, "balanced"],
  ])("custom detail: %s", (_, detail, preset) => {
    expect(budgetFor(detail).preset).toBe(preset);
  });

  it("names what a frame spent over its budget", () => {
    const b = FRAME_BUDGETS.light;
    expect(overBudget(b, { triangles: b.triangles, drawCalls: b.drawCalls })).toEqual([]);
    expect(overBudget(b, { triangles: b.triangles + 1, drawCalls: b.drawCalls + 1 })).toEqual([
      `${b.triangles + 1} triangles over ${b.triangles}`, `${b.drawCalls + 1} draw calls over ${b.drawCalls}`,
    ]);
  });

  it.each([
    ["the richest keeps the bundle's own switch", "best", 60, 10, { farM: 60, bandM: 10 }],
    ["a light budget brings the far level nearer", "light", 60, 10, { farM: 25, bandM: 10 }],
    ["the band never reaches the camera", "lightest", 60, 10, { farM: 15, bandM: 7.5 }],
    ["a bundle nearer than the budget keeps its own", "light", 20, 5, { farM: 20, bandM: 5 }],
  ] as const)("figures' far level: %s", (_, preset, far, band, want) => {
    expect(figuresFarLevel(FRAME_BUDGETS[preset], far, band)).toEqual(want);
  });
});
