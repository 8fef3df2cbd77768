import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { COVER_CLASSES } from "../world/format";
import { coverClassAt, type CoverTile } from "../world/queries";
import { coverClassAmong } from "./cover";
import { WorldScene } from "./scene";
import { coverRaster, coverRasterAt, NO_COVER, type CoverRaster } from "./terrain-cover";

const code = (name: string) => COVER_CLASSES.indexOf(name as never);
// A cover tile of 40 × 40 cells all of one class, or of the class `at` gives each cell.
const tile = (tile_x: number, tile_z: number, cell_m: number, cls: string | ((cx: number, cz: number) => string)): CoverTile => ({
  tile_x, tile_z, cell_m,
  classes: Uint8Array.from({ length: 1600 }, (_, i) => code(typeof cls === "string" ? cls : cls(i % 40, Math.floor(i / 40)))),
});
const nameAt = (r: CoverRaster, x: number, z: number) => { const c = coverRasterAt(r, x, z); return c === NO_COVER ? undefined : COVER_CLASSES[c]; };

describe("the ground's cover raster", () => {
  it("gives each place the class of the cover tile holding it, the first where two do, none where none does", () => {
    const tiles = [
      tile(0, 0, 20, (cx) => (cx < 20 ? "forest" : "farmland")),
      tile(1, 0, 20, "water"),
      // Overlapping the first: the first wins there.
      tile(0, 0, 10, "snow"),
      // A coarser tile away from the rest, 40 m cells on the 10 m grid.
      tile(-1, 1, 40, (cx, cz) => ((cx + cz) % 2 ? "rock" : "sand")),
    ];
    const r = coverRaster(tiles)!;
    expect(r.cellM).toBe(10);
    for (const [x, z] of [[5, 5], [399, 790], [401, 10], [810, 10], [1590, 799], [-1599, 800], [-1, 2399], [-41, 2399], [-100, 1000], [300, -5], [1700, 400], [100, 900]]) {
      expect(nameAt(r, x, z), `${x}, ${z}`).toBe(coverClassAmong(tiles, x, z));
    }
    expect(nameAt(r, 1000, 100)).toBe("water");
    expect(nameAt(r, 100, 900)).toBeUndefined();
    expect(coverRaster([])).toBeUndefined();
  });

  it("colours every terrain tile, wherever its cover lies, with one material reading the cover holding each place", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "far", groundDetail: "low", log: () => {} });
    let passes = 0;
    do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
    const materials = new Set<THREE.Material>();
    for (const mesh of scene.terrain.tiles.values()) materials.add(mesh.material as THREE.Material);
    expect(world.cover.length).toBeGreaterThan(1);
    expect(materials.size).toBe(1);
    const r = [...materials][0].userData.cover as CoverRaster;
    // Every cover cell's centre, in each of the world's cover tiles.
    for (const t of world.cover as CoverTile[]) for (let i = 0; i < 1600; i += 37) {
      const x = (t.tile_x * 40 + (i % 40) + 0.5) * t.cell_m, z = (t.tile_z * 40 + Math.floor(i / 40) + 0.5) * t.cell_m;
      expect(nameAt(r, x, z)).toBe(coverClassAt(t, x, z));
    }
  });
});
