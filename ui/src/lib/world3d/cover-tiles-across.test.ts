// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { COVER_CLASSES } from "../world/format";
import { coverClassAmong } from "./cover";
import { WorldContext } from "./protocol";

// A flat 100 m terrain tile with the route along z = 50, lying across four
// cover tiles of 50 m (cells of 1.25 m): the western two all water, the eastern two all grass.
const cls = (name: string) => new Uint8Array(1600).fill(COVER_CLASSES.indexOf(name as never));
const cover = (tile_x: number, tile_z: number, name: string) => ({ tile_x, tile_z, cell_m: 1.25, classes: cls(name) });
const covers = [cover(0, 0, "water"), cover(0, 1, "water"), cover(1, 0, "grass"), cover(1, 1, "grass")];
const world = (list: unknown[]) => ({
  kind: "place", vernacular_default: "berlin", ways: [], junction_polygons: [], pavements: [], route: { stretches: [] },
  terrain: [{ kind: "near", tile_x: 0, tile_z: 0, cells: 10, spacing_m: 10, heights: new Float32Array(121) }],
  centreline: Array.from({ length: 21 }, (_, i) => ({ distance_m: 5 * i, x: 5 * i, y: 0, z: 50 })),
  cover: list,
}) as unknown as World;
// The x of every sprite and stone a cover job delivers.
function grownXs(w: World): number[] {
  const d = new WorldContext(w).cover({ kind: "near", tile_x: 0, tile_z: 0, level: "standard", raster: false })!;
  const xs: number[] = [];
  for (const part of [d.sprites, d.stones] as { count: number; matrices: Float32Array }[]) for (let i = 0; i < part.count; i++) xs.push(part.matrices[16 * i + 12]);
  return xs;
}

describe("ground cover on a tile lying across several cover tiles", () => {
  it("reads each point's class from the cover tile holding it", () => {
    const xs = grownXs(world(covers));
    expect(xs.length).toBeGreaterThan(100);
    // Nothing grows on the water; the grass grows.
    expect(xs.filter((x) => x < 50)).toHaveLength(0);
  });

  it.each([
    ["inside the first", [covers[0], covers[2]], 10, 10, "water"],
    ["inside the second", [covers[0], covers[2]], 60, 10, "grass"],
    ["beyond every one: no class", [covers[0]], 60, 10, undefined],
    ["no cover tile meets the tile: grass", [], 60, 10, "grass"],
  ])("the class at a point %s", (_, tiles, x, z, want) => {
    expect(coverClassAmong(tiles as never, x, z)).toBe(want);
  });
});
