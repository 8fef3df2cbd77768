// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { wayEdgeRaster, wayEdges, type WayEdgeRaster } from "./cover";
import type { Tile } from "./terrain";
import { CYCLE_MARGIN_M } from "./ways";

// A 100 m tile on flat ground with one 3 m way along z = 50 of the class under test.
const tile: Tile = { kind: "near", tile_x: 0, tile_z: 0, cells: 10, spacing_m: 10, heights: new Float32Array(121) } as Tile;
const world = (cls: string, extra: Record<string, unknown> = {}) => ({
  terrain: [tile], junction_polygons: [], pavements: [], route: { stretches: [] }, vernacular_default: "berlin",
  ways: [{ id: 1, piece: 0, class: cls, width_m: 3, polyline: [[0, 50], [100, 50]], nodes: [1, 2] }], ...extra,
}) as unknown as World;
const at = (r: WayEdgeRaster, x: number, z: number, grid = r.data) => grid[Math.floor(z / 0.5) * r.size + Math.floor(x / 0.5)];
const steps = (m: number) => Math.round(m / 0.02);

describe("the way-edge raster's cycle margin", () => {
  // The cell centred 2.75 m off the centreline is 1.25 m off a 3 m way's edge.
  it.each([
    ["a cycleway: a further half of the margin", "cycleway", 1.25 - CYCLE_MARGIN_M / 2],
    ["a cycleway link likewise", "cycleway_link", 1.25 - CYCLE_MARGIN_M / 2],
    ["a footway: its own half-width", "footway", 1.25],
    ["a residential street: its own half-width", "residential", 1.25],
  ])("%s", (_, cls, metres) => {
    const r = wayEdgeRaster(tile, wayEdges(world(cls)));
    expect(Math.abs(at(r, 20.25, 52.75) - steps(metres))).toBeLessThanOrEqual(1);
    expect(Math.abs(at(r, 20.25, 47.25) - steps(metres))).toBeLessThanOrEqual(1);
  });

  it("covers the margin itself: 0 just past a cycleway's drawn edge", () => {
    const r = wayEdgeRaster(tile, wayEdges(world("cycleway")));
    // 1.6 m off the centreline: 0.1 m past the drawn edge, inside the margin.
    expect(at(r, 20.25, 51.6)).toBe(0);
    expect(at(wayEdgeRaster(tile, wayEdges(world("footway"))), 20.25, 51.6)).toBeGreaterThan(0);
  });

  it("is measured in the paving-aware grid too where a cycle track is laid as paving", () => {
    const w = world("cycleway", { pavement_source: "walking_level" });
    (w.ways as unknown as Record<string, unknown>[])[0].in_paving = true;
    const r = wayEdgeRaster(tile, wayEdges(w));
    expect(r.clearance).toBeDefined();
    expect(Math.abs(at(r, 20.25, 52.75, r.clearance) - steps(1.25 - CYCLE_MARGIN_M / 2))).toBeLessThanOrEqual(1);
  });
});
