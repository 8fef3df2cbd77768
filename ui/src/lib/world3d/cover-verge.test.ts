// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { growCover, RoadDistance } from "./cover";
import type { Tile } from "./terrain";

// A flat 100 m grass tile with the route along z = 50, and a way-edge raster
// that puts every point 1.6 m from a way edge (80 steps of 0.02 m).
const tile: Tile = { kind: "near", tile_x: 0, tile_z: 0, cells: 10, spacing_m: 10, heights: new Float32Array(121) } as Tile;
const road = new RoadDistance({ centreline: [{ x: -50, z: 50 }, { x: 150, z: 50 }] } as unknown as World);
const raster = (steps: number) => ({ data: new Uint8Array(200 * 200).fill(steps), size: 200 });
const share = (list: { kind: string }[], kind: string) => list.filter((c) => c.kind === kind).length / list.length;

describe("grass beside a way's edge", () => {
  it("at 1.6 m is a stone about 22 times in 100 and a short tuft about 15, else bare", () => {
    const all = growCover({ tile, level: "standard", place: true, road, raster: raster(80) });
    // Every grid point within reach counts, grown or not: 0.62 m cells over the tile.
    const points = Math.ceil(100 / 0.62) ** 2;
    expect(all.length).toBeGreaterThan(0.3 * points);
    expect(new Set(all.map((c) => c.kind))).toEqual(new Set(["stone", "short"]));
    const stones = all.filter((c) => c.kind === "stone"), tufts = all.filter((c) => c.kind === "short");
    expect(stones.length / points).toBeGreaterThan(0.21);
    expect(stones.length / points).toBeLessThan(0.23);
    expect(tufts.length / points).toBeGreaterThan(0.14);
    expect(tufts.length / points).toBeLessThan(0.16);
    for (const s of stones) { expect(s.scale).toBeGreaterThanOrEqual(0.05); expect(s.scale).toBeLessThanOrEqual(0.138 + 1e-9); }
    for (const t of tufts) expect(t.scale).toBe(0.6);
  });

  it("at 4 m grows as open grass, and at \"low\" the verge makes no stones", () => {
    const open = growCover({ tile, level: "standard", place: true, road, raster: raster(200) });
    expect(share(open, "stone")).toBe(0);
    expect(new Set(open.map((c) => c.kind)).size).toBeGreaterThan(2);
    expect(share(growCover({ tile, level: "low", place: true, road, raster: raster(80) }), "stone")).toBe(0);
  });
});
