import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { routeWindows } from "../world/queries";
import { demoWorld } from "../../../tools/demo-world/generate";
import { WorldScene } from "./scene";
import { pathBox } from "./terrain-stream";
import { tileSpan, type Tile } from "./terrain";

describe("the terrain tiles a window of its own wants", () => {
  it("takes every tile coarser than the finest along the whole route, and the finest ones only near the window", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    const terrain = scene.terrain as unknown as { wantedTiles(w: [number, number][], fine: undefined, wholeRoute: boolean): Tile[] };
    const tiles = world.terrain as Tile[];
    const finest = Math.min(...tiles.map((t) => t.spacing_m));
    const route = pathBox(scene.path, [[0, scene.path.length]]);
    const meetsRoute = (t: Tile) => {
      const s = tileSpan(t);
      return t.tile_x * s - s <= route.maxX && (t.tile_x + 1) * s + s >= route.minX && t.tile_z * s - s <= route.maxZ && (t.tile_z + 1) * s + s >= route.minZ;
    };
    const windows = routeWindows(world, 1500, 200, 200);
    const riding = terrain.wantedTiles(windows, undefined, false), flying = terrain.wantedTiles(windows, undefined, true);
    const coarse = (list: Tile[]) => list.filter((t) => t.spacing_m > finest);
    const fine = (list: Tile[]) => list.filter((t) => t.spacing_m === finest);
    expect(new Set(coarse(flying))).toEqual(new Set(tiles.filter((t) => t.spacing_m > finest && meetsRoute(t))));
    // The short window alone leaves coarse tiles of the route out: the rule is what brings them.
    expect(coarse(riding).length).toBeLessThan(coarse(flying).length);
    expect(fine(flying)).toEqual(fine(riding));
    scene.dispose();
  });
});
