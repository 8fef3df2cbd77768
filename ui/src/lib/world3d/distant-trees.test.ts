import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { demoWorld } from "../../../tools/demo-world/generate";
import { distantKey, midsOf, packDistantTrees, unpackYawScale } from "./distant-trees";
import { routeWorld, tile } from "./fixtures.test-helpers";

// One far tile (0, 0) of 200 m at 10 m height, a mid tile over its first
// quarter at 20 m, and six trees; the last stands outside every tile.
function forestWorld() {
  const trees = [
    // x, z, broadleaf, variant, rank, scale, yaw
    [150, 150, 1, 2, 200, 1.1, 0],
    [150, 160, 0, 1, 10, 1.8, Math.PI],
    [50, 50, 0, 1, 200, 1.45, Math.PI / 2],   // inside the mid tile
    [160, 150, 1, 2, 5, 1.5, 0.1],
    [120, 20, 0, 0, 0, 1.2, 0],
    [250, 150, 1, 0, 0, 1.2, 0],
  ];
  const n = trees.length;
  const col = (k: number, T: Float64ArrayConstructor | Float32ArrayConstructor | Uint8ArrayConstructor) => T.from(trees.map((t) => t[k]));
  const list = { kind: "far", tile_x: 0, tile_z: 0, span_m: 200, count: n, x_m: col(0, Float64Array), z_m: col(1, Float64Array), broadleaf: col(2, Uint8Array), variant: col(3, Uint8Array), rank: col(4, Uint8Array), scale: col(5, Float32Array), yaw_rad: col(6, Float32Array) };
  return routeWorld([[100, 0]], { terrain: [tile("far", 0, 0, 2, 100, () => 10), tile("mid", 0, 0, 2, 50, () => 20)], distant_trees: [list] });
}

describe("the distant forest", () => {
  it("groups conifers before broadleaves by variant, kept trees first, on the finest ground drawn", () => {
    const world = forestWorld();
    const mids = [{ kind: "mid", tile_x: 0, tile_z: 0 }];
    const { silhouettes } = packDistantTrees(world, { tile_x: 0, tile_z: 0, mids })!;
    expect(silhouettes.map((s) => [s.kind, s.variant, s.count, s.kept])).toEqual([
      ["conifer", 0, 1, 1], ["conifer", 1, 2, 1], ["broadleaf", 0, 0, 0], ["broadleaf", 2, 2, 1],
    ]);
    const c1 = silhouettes[1].trees;
    // The kept tree (rank 10) comes before the other; the one in the mid tile stands at 20 m.
    expect(Array.from(c1.subarray(0, 3))).toEqual([150, 10, 160]);
    expect(Array.from(c1.subarray(4, 7))).toEqual([50, 20, 50]);
    // Without the mid tile drawn, it stands on the far tile.
    expect(packDistantTrees(world, { tile_x: 0, tile_z: 0, mids: [] })!.silhouettes[1].trees[5]).toBe(10);
    // The packed yaw and scale come back to within a byte.
    const back = unpackYawScale(c1[3]);
    expect(back.yaw).toBeCloseTo(Math.PI, 6);
    expect(back.scale).toBeCloseTo(1.8, 2);
    expect(unpackYawScale(c1[7]).scale).toBeCloseTo(1.45, 2);
  });

  it("packs nothing for a far tile without trees or terrain, and keys the packing by the finer tiles drawn", () => {
    const world = forestWorld();
    expect(packDistantTrees(world, { tile_x: 1, tile_z: 0, mids: [] })).toBeUndefined();
    const far = tile("far", 0, 0, 2, 400);
    const drawn = [tile("mid", 1, 0, 2, 100), tile("near", 0, 1, 2, 50), tile("mid", 0, 0, 2, 100), tile("near", 9, 9, 2, 50), far];
    const mids = midsOf(far, drawn);
    expect(mids).toEqual([{ kind: "near", tile_x: 0, tile_z: 1 }, { kind: "mid", tile_x: 0, tile_z: 0 }, { kind: "mid", tile_x: 1, tile_z: 0 }]);
    expect(distantKey(far, mids)).toBe("distant:far:0:0|near:0:1,mid:0:0,mid:1:0");
  });

  it("reads the demo world's forest back and packs every tree of a far tile onto the ground", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    expect(world.distant_trees.length).toBe(4);
    const list = world.distant_trees[0];
    const mids = world.terrain.filter((t: { kind: string }) => t.kind === "mid").map((t: { kind: string; tile_x: number; tile_z: number }) => ({ kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z }));
    const packed = packDistantTrees(world, { tile_x: list.tile_x, tile_z: list.tile_z, mids })!;
    expect(packed.silhouettes.reduce((a, s) => a + s.count, 0)).toBe(list.count);
    for (const s of packed.silhouettes) for (let i = 0; i < s.count; i++) expect(s.trees[4 * i + 1]).toBeGreaterThan(380);
  });
});
