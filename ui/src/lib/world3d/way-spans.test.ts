import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { arcsOf, buildWays, clipRun, keptRanges, valuesAt } from "./ways";

// A straight residential way 100 m long along x, on flat ground at 0.
const flat = { terrain: [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }] };
const way = (spans: unknown[], extra: Record<string, unknown> = {}) => ({
  ...flat,
  ways: [{ id: 1, piece: 0, class: "residential", width_m: 6, structure: "road", polyline: [[0, 0], [50, 0], [100, 0]], height_m: [0, 0, 0], attr_spans: spans, ...extra }],
  route: { stretches: [] },
}) as unknown as World;
// The band's half widths across at each x it was drawn over.
const halfWidths = (w: World) => {
  const band = buildWays(w).find((p) => p.kind === "band")!;
  const P = band.ribbon.positions, out = new Map<number, number>();
  for (let i = 0; i < P.length; i += 3) out.set(Math.round(P[i]), Math.max(out.get(Math.round(P[i])) ?? 0, Math.abs(P[i + 2])));
  return out;
};

describe("way widths and deleted spans", () => {
  it.each([
    ["no spans: the way's own width", [], [[0, 3], [50, 3], [100, 3]]],
    ["10 m over the first half, 6 m over the second", [{ from_m: 0, to_m: 50, attrs: { width_m: 10 } }, { from_m: 50, to_m: 100, attrs: { width_m: 6 } }], [[0, 5], [100, 3]]],
    ["a span narrowing from 10 to 4 m", [{ from_m: 0, to_m: 100, attrs: { width_m: 10, width_end_m: 4 } }], [[0, 5], [50, 3.5], [100, 2]]],
  ])("%s", (_name, spans, want) => {
    const got = halfWidths(way(spans));
    for (const [x, h] of want as [number, number][]) expect(got.get(x)).toBeCloseTo(h, 6);
  });

  it("cuts deleted spans out, keeping the ends on either side", () => {
    expect(keptRanges([{ from_m: 20, to_m: 40, attrs: { deleted: true } }, { from_m: 60, to_m: 70, attrs: { width_m: 3 } as { deleted?: boolean } }], 100)).toEqual([[0, 20], [40, 100]]);
    expect(keptRanges([{ from_m: 0, to_m: 100, attrs: { deleted: true } }], 100)).toEqual([]);
    const bands = buildWays(way([{ from_m: 20, to_m: 40, attrs: { deleted: true } }])).filter((p) => p.kind === "band");
    expect(bands).toHaveLength(2);
    const xs = bands.map((b) => { const P = b.ribbon.positions, x: number[] = []; for (let i = 0; i < P.length; i += 3) x.push(P[i]); return [Math.min(...x), Math.max(...x)]; });
    expect(xs[0][1]).toBeLessThanOrEqual(20 + 3 + 1e-6);
    expect(xs[1][0]).toBeGreaterThanOrEqual(40 - 3 - 1e-6);
    // A run clipped keeps its polyline indices for the heights.
    const pts = [[0, 0], [50, 0], [100, 0]];
    const [a, b] = clipRun({ points: pts, at: [0, 1, 2] }, arcsOf(pts), [[0, 20], [40, 100]]);
    expect(a.at).toEqual([0, 0.4]);
    expect(b.at).toEqual([0.8, 1, 2]);
  });

  it("draws an invented stretch at its own attributes' width, without a centre line when it says so", () => {
    const centreline = Array.from({ length: 21 }, (_, i) => ({ distance_m: 5 * i, x: 5 * i, y: 0, z: 0 }));
    const w = { ...flat, ways: [], centreline, route: { stretches: [{ from_m: 0, to_m: 100, source: "invented", from_arc_m: 0, to_arc_m: 100, reversed: false, invented_road: [{ from_m: 0, to_m: 100, attrs: { width_m: 8, markings: false } }] }] } } as unknown as World;
    const road = buildWays(w).find((p) => p.kind === "road")!;
    const P = road.ribbon.positions;
    let half = 0;
    for (let i = 2; i < P.length; i += 3) half = Math.max(half, Math.abs(P[i]));
    expect(half).toBeCloseTo(4, 6);
    expect(buildWays(w).some((p) => p.kind === "markings")).toBe(false);
  });
});

describe("heights past a cut end", () => {
  // A way 20 m long in two 10 m segments, rising 1 m over its first 5 m and 2 m over its last 5 m.
  const arcs = [0, 10, 20], heights = [0, 2, 6];
  it.each([
    ["inside: interpolated", 0.5, 1],
    ["at the start", 0, 0],
    ["2 m before the start: extrapolated down the first 5 m's slope", -0.2, -0.4],
    ["20 m before the start: at most 0.4 × that run's change", -2, -0.4],
    ["1 m past the end", 2.1, 6.4],
    ["10 m past the end: capped", 3, 6.8],
  ])("%s", (_, f, want) => {
    expect(valuesAt(heights, [f], arcs)![0]).toBeCloseTo(want, 9);
  });
  it("keeps other values at their end's value and never reads past the list", () => {
    expect(valuesAt([0.02, 0.03, 0.05], [-0.5, 2.5])).toEqual([0.02, 0.05]);
  });
});

describe("centre lines along a way's spans", () => {
  // The 100 m residential way above, 6 m wide: its dashes' x ranges.
  const dashes = (spans: unknown[], extra: Record<string, unknown> = {}) => {
    const m = buildWays(way(spans, extra)).find((p) => p.kind === "markings");
    if (!m) return 0;
    return m.ribbon.indices.length / 6;
  };
  it.each([
    ["marked throughout: 17 dashes of 3 m every 6 m", [], {}, 17],
    ["a span turning markings off over its second half", [{ from_m: 0, to_m: 50, attrs: {} }, { from_m: 50, to_m: 100, attrs: { markings: false } }], {}, 9],
    ["a way unmarked with a marked span", [{ from_m: 0, to_m: 30, attrs: { markings: true } }, { from_m: 30, to_m: 100, attrs: {} }], { markings: false }, 5],
    ["a span narrowing below 4.5 m", [{ from_m: 0, to_m: 50, attrs: { width_m: 6 } }, { from_m: 50, to_m: 100, attrs: { width_m: 4 } }], {}, 9],
    ["unmarked", [], { markings: false }, 0],
  ])("%s", (_, spans, extra, want) => {
    expect(dashes(spans, extra)).toBe(want);
  });
});
