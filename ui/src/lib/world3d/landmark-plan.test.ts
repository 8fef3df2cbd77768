import { describe, expect, it } from "vitest";
import { routeWorld } from "./fixtures.test-helpers";
import { ChunkBuilder, ChunkPlan, cellOf } from "./chunk";

describe("a landmark in the chunk plan", () => {
  // A ring of two points is no ring: the landmark falls in the cell of its own position, not its points' middle.
  it.each([
    ["no footprint", undefined, [260, 20]],
    ["only a ring of two points", [[[300, 0], [500, 0]]], [260, 20]],
    ["a ring of two points before a ring of three", [[[300, 0], [500, 0]], [[-4, -4], [4, -4], [0, 4]]], [260, 20]],
  ])("with %s is bucketed by its position", (_, footprint, [x, z]) => {
    const world = routeWorld([[2400, 0]], { landmarks: [{ key: "friedensengel", x: 260, z: 20, bearing_deg: 0, footprint }] });
    const item = new ChunkPlan(world).items.find((it) => it.kind === "landmark")!;
    expect(item.cell).toBe(cellOf(x as number, z as number));
  });

  it("is named \"landmark:\" and its key when it is the chunk's slowest item", () => {
    const world = routeWorld([[2400, 0]], { landmarks: [{ key: "friedensengel", x: 260, z: 20, bearing_deg: 0 }] });
    const out = new ChunkBuilder(new ChunkPlan(world)).build(0, { detail: "standard" });
    expect(out.log.slowestOsmId).toBe("landmark:friedensengel");
    expect(out.log.buildings).toBe(0);
  });
});
