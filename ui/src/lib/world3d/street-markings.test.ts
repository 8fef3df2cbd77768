import { describe, expect, it } from "vitest";
import { buildSquares, buildWays, BUS_LANE_COLOUR, busLaneSides, offsetLine, zebraStripes, ZEBRA_GAP_M, ZEBRA_STRIPE_M } from "./ways";
import { routeWorld } from "./fixtures.test-helpers";

describe("zebra crossings", () => {
  it.each([
    // A 9 m road: eight stripes, centred between the kerbs.
    { length: 9, stripes: 8, first: 0.75 },
    { length: 3, stripes: 2, first: 0.75 },
    { length: 1.5, stripes: 1, first: 0.5 },
    // Too short for a stripe with a gap either side.
    { length: 1.4, stripes: 0, first: 0 },
  ])("a $length m crossing has $stripes stripes, the first $first m from the kerb", ({ length, stripes, first }) => {
    const got = zebraStripes({ from: [0, 0], to: [length, 0], width_m: 3 });
    expect(got).toHaveLength(stripes);
    if (!stripes) return;
    expect(got[0][0][0]).toBeCloseTo(first, 6);
    // Each stripe is ZEBRA_STRIPE_M along the crossing and as long as the crossing is wide across it.
    for (const q of got) {
      expect(q[1][0] - q[0][0]).toBeCloseTo(ZEBRA_STRIPE_M, 6);
      expect(q[2][1] - q[1][1]).toBeCloseTo(3, 6);
    }
    if (stripes > 1) expect(got[1][0][0] - got[0][1][0]).toBeCloseTo(ZEBRA_GAP_M, 6);
    expect(length - got[got.length - 1][1][0]).toBeCloseTo(first, 6);
  });
});

describe("bus lanes", () => {
  it.each([["left", [-1]], ["right", [1]], ["both", [-1, 1]], [true, [-1, 1]], [1, [-1, 1]], [undefined, []], [false, []]] as const)("%s runs on sides %j", (v, want) => {
    expect(busLaneSides(v)).toEqual(want);
  });
  it("moves a line sideways, to the right of its direction, mitred at a corner", () => {
    expect(offsetLine([[0, 0], [10, 0]], 2)).toEqual([[0, 2], [10, 2]].map((p) => p.map((v) => expect.closeTo(v, 9))));
    const [, corner] = offsetLine([[0, 0], [10, 0], [10, 10]], -1);
    // Turning right by 90°: the outer (left) side's corner lies √2 out along the bisector.
    expect(corner[0]).toBeCloseTo(11, 9);
    expect(corner[1]).toBeCloseTo(-1, 9);
  });
  const way = (extra: Record<string, unknown>) => ({ id: 1, piece: 0, class: "primary", width_m: 10, polyline: [[0, 0], [50, 0]], height_m: [0, 0], ...extra });
  it.each([
    { name: "a bus-lane way gets its surface and edge line on each side", extra: { bus_lanes: "both" }, lanes: 2 },
    { name: "on one side when it says so", extra: { bus_lanes: "right" }, lanes: 1 },
    { name: "none on a way without", extra: {}, lanes: 0 },
  ])("$name", ({ extra, lanes }) => {
    const pieces = buildWays(routeWorld([[50, 0]], { ways: [way(extra)], route: { legs: [], stretches: [] } }));
    expect(pieces.filter((p) => p.colour === BUS_LANE_COLOUR)).toHaveLength(lanes);
    for (const p of pieces.filter((q) => q.colour === BUS_LANE_COLOUR)) {
      const xs = p.ribbon.positions.filter((_, i) => i % 3 === 2);
      // The lane lies along the kerb: 3.2 m from the edge at 5 m to 1.8 m.
      expect(Math.max(...xs.map(Math.abs))).toBeCloseTo(5, 6);
      expect(Math.min(...xs.map(Math.abs))).toBeCloseTo(1.8, 6);
    }
  });
});

describe("squares", () => {
  it("fills a square in the road material and lifts its zebra stripes 0.02 m over its surface", () => {
    const world = routeWorld([[50, 0]], { squares: [{ outline: [[0, 0], [20, 0], [20, 20], [0, 20]], zebras: [{ from: [2, 2], to: [11, 2], width_m: 3 }] }] });
    const ground = () => 1;
    const [fill, stripes] = buildSquares(world, ground);
    expect(fill.kind).toBe("road");
    expect(fill.ribbon.indices).toHaveLength(6);
    expect(fill.ribbon.positions[1]).toBeCloseTo(1.05, 6);
    expect(stripes.kind).toBe("markings");
    expect(stripes.ribbon.indices).toHaveLength(8 * 6);
    expect(stripes.ribbon.positions[1] - fill.ribbon.positions[1]).toBeCloseTo(0.02, 6);
  });
  it("draws nothing of a square over no ground, nor of a crossing with stripes over no ground", () => {
    const world = routeWorld([[50, 0]], { squares: [{ outline: [[0, 0], [20, 0], [20, 20]], zebras: [{ from: [0, 0], to: [9, 0] }] }, {}] });
    expect(buildSquares(world, () => undefined)).toEqual([]);
  });
});
