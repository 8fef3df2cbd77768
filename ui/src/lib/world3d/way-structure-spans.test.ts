import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { buildWays, drawnWayLines, structureRanges, SURFACE_CODES } from "./ways";

// Two residential ways 100 m long along x, 50 m apart, on flat ground: each
// carries a bridge span over 20–40 m and a tunnel span over 60–80 m; way 2 is ridden.
const flat = { terrain: [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }] };
const spans = [{ from_m: 20, to_m: 40, attrs: { structure: "bridge" } }, { from_m: 60, to_m: 80, attrs: { structure: "tunnel" } }];
const line = (id: number, z: number, extra: Record<string, unknown> = {}) =>
  ({ id, piece: 0, class: "residential", width_m: 6, structure: "road", polyline: [[0, z], [50, z], [100, z]], height_m: [0, 0, 0], attr_spans: spans, ...extra });
const world = (ways: unknown[], ridden: number[] = []) =>
  ({ ...flat, ways, route: { stretches: ridden.map((id, i) => ({ from_m: i * 100, to_m: i * 100 + 100, way: { id, piece: 0 }, from_arc_m: 0, to_arc_m: 100 })) } }) as unknown as World;
const fixture = world([line(1, 0), line(2, 50)], [2]);

// The x of every vertex of a ribbon.
const xsOf = (positions: number[]) => positions.filter((_, i) => i % 3 === 0);
const covers = (x: number) => (p: { ribbon: { positions: number[] } }) => { const xs = xsOf(p.ribbon.positions); return Math.min(...xs) <= x && Math.max(...xs) >= x; };
const onWay = (z: number) => (p: { ribbon: { positions: number[] } }) => Math.abs(p.ribbon.positions[2] - z) < 10;

describe("bridges and tunnels carried as way spans", () => {
  it("splits the way where its spans change the structure", () => {
    expect(structureRanges(line(1, 0), 100)).toEqual([
      { from: 0, to: 20, structure: "road" }, { from: 20, to: 40, structure: "bridge" }, { from: 40, to: 60, structure: "road" },
      { from: 60, to: 80, structure: "tunnel" }, { from: 80, to: 100, structure: "road" },
    ]);
    expect(structureRanges(line(1, 0, { attr_spans: [{ from_m: 10, to_m: 30, attrs: { width_m: 4 } }] }), 100)).toEqual([{ from: 0, to: 100, structure: "road" }]);
    expect(structureRanges(line(1, 0, { structure: "tunnel", attr_spans: [] }), 100)).toEqual([{ from: 0, to: 100, structure: "tunnel" }]);
  });

  it("leaves a tunnel span of a way off the route undrawn, and draws its bridge span", () => {
    const bands = buildWays(fixture).filter((p) => p.kind === "band").filter(onWay(0));
    const xs = bands.flatMap((b) => xsOf(b.ribbon.positions));
    expect(bands.some(covers(70))).toBe(false);
    expect(bands.some(covers(30))).toBe(true);
    expect(Math.max(...xs)).toBeCloseTo(100, 3);
  });

  it("darkens a ridden way over its tunnel span and marks it as tunnel for the wear", () => {
    const roads = buildWays(fixture).filter((p) => p.kind === "road").filter(onWay(50));
    const dark = roads.filter((r) => r.ribbon.colors[0] < 0.6), light = roads.filter((r) => r.ribbon.colors[0] > 0.9);
    expect(dark).toHaveLength(1);
    const xs = xsOf(dark[0].ribbon.positions);
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(60 - 3 - 1e-6);
    expect(Math.max(...xs)).toBeLessThanOrEqual(80 + 3 + 1e-6);
    expect(dark[0].wear!.filter((_, i) => i % 4 === 3).every((c) => c === SURFACE_CODES.tunnel)).toBe(true);
    // Over the bridge and the rest the road keeps its own colour and surface.
    expect(light.some(covers(30))).toBe(true);
    expect(light.every((r) => r.wear!.filter((_, i) => i % 4 === 3).every((c) => c !== SURFACE_CODES.tunnel))).toBe(true);
  });

  it("leaves bridge and tunnel spans out of the way-edge raster's lines, ridden or not", () => {
    const { lines } = drawnWayLines(fixture);
    for (const z of [0, 50]) {
      const mine = lines.filter((l) => l.points[0][1] === z), xs = mine.flatMap((l) => l.points.map((p) => p[0]));
      expect(xs.length).toBeGreaterThan(0);
      // No segment of a line reaches into either span.
      const into = (a: number, b: number) => mine.some((l) => l.points.some((p, i) => i > 0 && Math.max(p[0], l.points[i - 1][0]) > a + 1e-6 && Math.min(p[0], l.points[i - 1][0]) < b - 1e-6));
      expect(into(20, 40) || into(60, 80)).toBe(false);
      expect(Math.min(...xs)).toBeCloseTo(0, 6);
      expect(Math.max(...xs)).toBeCloseTo(100, 6);
    }
  });
});

describe("centre lines by the street's class and width", () => {
  it.each([
    ["a 3 m service road has no centre line", "service", 3, false],
    ["a 6 m residential street has one", "residential", 6, true],
  ])("%s", (_name, cls, width, dashed) => {
    const pieces = buildWays(world([line(1, 0, { class: cls, width_m: width, attr_spans: [] })]));
    expect(pieces.some((p) => p.kind === "band")).toBe(true);
    expect(pieces.some((p) => p.kind === "markings")).toBe(dashed);
  });
});
