import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { growCover, RoadDistance, wayEdgeRaster, wayEdges, type WayEdgeRaster } from "./cover";
import type { Tile } from "./terrain";

// A tile of 100 m from (0, 0) on flat ground; a street 6 m wide along z = 0
// from x = 0 to 100, through node 9 at x = 50.
const tile: Tile = { kind: "near", tile_x: 0, tile_z: 0, cells: 10, spacing_m: 10, heights: new Float32Array(121) } as Tile;
const street = (extra: Record<string, unknown> = {}) => ({ id: 1, piece: 0, class: "residential", width_m: 6, polyline: [[0, 0], [50, 0], [100, 0]], nodes: [1, 9, 2], ...extra });
// A junction fill at node 9 narrower than the street: x 45..55, z -1..1.
const narrowFill = { node: 9, layer: 0, positions: new Float32Array([50, 0, 0, 45, 0, -1, 55, 0, -1, 55, 0, 1, 45, 0, 1]), indices: new Uint32Array([0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1]) };
// A pavement top triangle at x 20..30, z 40..50 beside an apron triangle at x 60..70.
const pavement = {
  chunk_x: 0, chunk_z: 0, positions: new Float32Array([20, 0, 40, 30, 0, 40, 20, 0, 50, 60, 0, 40, 70, 0, 40, 60, 0, 50]),
  parts: new Uint8Array([0, 0, 0, 3, 3, 3]), indices: new Uint32Array([0, 1, 2, 3, 4, 5]), outline: new Uint32Array([0, 1, 1, 2, 2, 0]), paved_ways: [],
};
function world(extra: Record<string, unknown> = {}): World {
  return { terrain: [tile], ways: [street()], junction_polygons: [], pavements: [], route: { stretches: [] }, vernacular_default: "berlin", ...extra } as unknown as World;
}
// The raster's byte at a point (cells of 0.5 m).
const at = (r: WayEdgeRaster, x: number, z: number, grid = r.data) => grid[Math.floor(z / 0.5) * r.size + Math.floor(x / 0.5)];
const steps = (metres: number) => Math.min(200, Math.round(metres / 0.02));

describe("the way-edge raster", () => {
  it.each([
    ["on the street", {}, 10.25, 2.75, 0],
    ["1.25 m off its edge", {}, 10.25, 4.25, steps(1.25)],
    ["where a span widens it to 10 m", { ways: [street({ attr_spans: [{ from_m: 60, to_m: 100, attrs: { width_m: 10 } }] })] }, 80.25, 4.25, 0],
    ["where a span lying between two of the way's points widens it", { ways: [street({ attr_spans: [{ from_m: 20, to_m: 30, attrs: { width_m: 10 } }] })] }, 25.25, 4.25, 0],
    ["before that span, at its own 6 m", { ways: [street({ attr_spans: [{ from_m: 60, to_m: 100, attrs: { width_m: 10 } }] })] }, 50.25, 4.25, steps(1.25)],
    ["where a span deletes it: 10 m from both cut ends", { ways: [street({ attr_spans: [{ from_m: 20, to_m: 40, attrs: { deleted: true } }] })] }, 30.25, 0.25, 200],
    ["a bridge is left out", { ways: [street({ structure: "bridge" })] }, 10.25, 0.25, 200],
    ["a tunnel is left out", { ways: [street({ structure: "tunnel" })] }, 10.25, 0.25, 200],
    ["a street the pavements cover is left out", { pavements: [{ ...pavement, paved_ways: [{ id: 1, piece: 0 }] }] }, 10.25, 0.25, 200],
    // The fill draws the junction: inside it 0, beside it measured from its outline, not from the cut street.
    ["inside a junction fill", { junction_polygons: [narrowFill] }, 50.25, 0.75, 0],
    ["beside a fill narrower than the street", { junction_polygons: [narrowFill] }, 50.25, 2.25, steps(1.25)],
    ["on a pavement top", { pavements: [pavement] }, 22.25, 42.25, 0],
    ["just off a pavement top's outline", { pavements: [pavement] }, 25.25, 39.75, steps(0.25)],
    ["on an apron: not a top", { pavements: [pavement] }, 62.25, 42.25, 200],
  ])("%s", (_, extra, x, z, want) => {
    const r = wayEdgeRaster(tile, wayEdges(world(extra)));
    expect(Math.abs(at(r, x, z) - want)).toBeLessThanOrEqual(1);
    expect(r.clearance).toBeUndefined();
  });

  it("lays an invented route stretch at its ribbon's half-width", () => {
    const centreline = Array.from({ length: 21 }, (_, i) => ({ distance_m: 5 * i, x: 5 * i, y: 0, z: 0 }));
    const stretch = (invented_road: unknown[]) => ({ route: { stretches: [{ from_m: 0, to_m: 100, source: "invented", from_arc_m: 0, to_arc_m: 100, reversed: false, invented_road }] }, centreline, ways: [] });
    const wide = wayEdgeRaster(tile, wayEdges(world(stretch([{ from_m: 0, to_m: 100, attrs: { width_m: 9 } }]))));
    expect(at(wide, 40.25, 4.25)).toBe(0);
    expect(Math.abs(at(wide, 40.25, 6.25) - steps(1.75))).toBeLessThanOrEqual(1);
    // Without attributes: the default 5 m.
    expect(Math.abs(at(wayEdgeRaster(tile, wayEdges(world(stretch([])))), 40.25, 4.25) - steps(1.75))).toBeLessThanOrEqual(1);
  });

  it("finds segments through its cells on a tile far from the origin, either side of it", () => {
    for (const [tx, tz] of [[7, -3], [-4, 5]]) {
      const far = { ...tile, tile_x: tx, tile_z: tz } as Tile;
      const x = tx * 100, z = tz * 100;
      const w = world({ ways: [street({ polyline: [[x - 500, z + 50], [x + 500, z + 50]], nodes: [1, 2] })] });
      const r = wayEdgeRaster(far, wayEdges(w));
      expect(r.data[Math.floor(50.25 / 0.5) * r.size + 20]).toBe(0);
      expect(Math.abs(r.data[Math.floor(55.25 / 0.5) * r.size + 20] - steps(2.25))).toBeLessThanOrEqual(1);
      expect(r.data[0]).toBe(200);
    }
  });

  describe("where the walking level is laid as paving", () => {
    const footway = { id: 2, piece: 0, class: "footway", width_m: 3, polyline: [[0, 30], [100, 30]], in_paving: true };
    const walking = (source: string) => world({ pavement_source: source, ways: [street(), footway] });
    it("measures the paving only in its second grid, 0 inside it", () => {
      const r = wayEdgeRaster(tile, wayEdges(walking("walking_level")));
      expect(at(r, 10.25, 30.25)).toBe(200);                          // the ground shader's grid: no way there
      expect(at(r, 10.25, 30.25, r.clearance)).toBe(0);
      expect(Math.abs(at(r, 10.25, 33.25, r.clearance) - steps(1.75))).toBeLessThanOrEqual(1);
      expect(at(r, 10.25, 2.75, r.clearance)).toBe(0);                // the ways too
      expect(wayEdgeRaster(tile, wayEdges(walking("none"))).clearance).toBeUndefined();
    });

    it("grows cover only where the paving-aware grid leaves room", () => {
      const road = new RoadDistance({ centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 100, x: 100, y: 0, z: 0 }] } as unknown as World);
      const size = 200, open = new Uint8Array(size * size).fill(200);
      const grow = (clearance?: Uint8Array) => growCover({ tile, level: "low", place: true, road, raster: { data: open, size, clearance } });
      expect(grow().length).toBeGreaterThan(100);
      expect(grow(new Uint8Array(size * size))).toEqual([]);
      // A clear grid with paving in a band z 20..40: nothing grows in the band, the rest as without it.
      const band = open.slice();
      for (let r = 40; r < 80; r++) band.fill(0, r * size, (r + 1) * size);
      const kept = grow(band);
      // (A point within a cell of the band's edge still sees room in the cell beyond it.)
      expect(kept.some((i) => i.z > 20.3 && i.z < 39.7)).toBe(false);
      const all = grow(), key = (i: { x: number; z: number }) => `${i.x}:${i.z}`, keptKeys = new Set(kept.map(key));
      expect(kept.every((i) => all.some((j) => key(j) === key(i)))).toBe(true);
      expect(all.filter((i) => i.z < 19.5 || i.z > 40.5).every((i) => keptKeys.has(key(i)))).toBe(true);
    });
  });
});
