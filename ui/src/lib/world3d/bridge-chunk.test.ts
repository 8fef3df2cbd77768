import { describe, expect, it } from "vitest";
import { ChunkPlan } from "./chunk";
import { CHUNK_M } from "./keys";
import { routeWorld } from "./fixtures.test-helpers";

describe("the chunk a bridge belongs to", () => {
  it("is the one of the route point nearest the middle of its first run by arc, not its middle point", () => {
    // A 2.2 km bridge whose way has three of its four points in its first 200 m: its middle point lies in
    // the first chunk, the middle of its length (1.1 km along) in the second.
    const polyline = [[0, 0], [100, 0], [200, 0], [2200, 0]];
    const ways = [{ id: 9, piece: 0, class: "tertiary", width_m: 10, polyline, height_m: polyline.map(() => 6) }];
    const world = routeWorld([[2400, 0]], { ways, water: [{ level_m: 0, polygon: [[-10, -80], [2210, -80], [2210, 50], [-10, 50]] }], vernacular_default: "berlin" });
    world.bridges = [{ runs: [{ way: { id: 9, piece: 0 }, from_m: 0, to_m: 2200 }], beneath: { water: { body: 0 } }, kind: "steel_girder", piers: [] }];
    const item = new ChunkPlan(world).items.find((i) => i.kind === "bridge")!;
    expect(item.place.home).toBe(Math.floor(1100 / CHUNK_M));
  });
});
