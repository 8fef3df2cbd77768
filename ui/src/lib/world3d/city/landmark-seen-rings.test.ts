import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import type { WorldLandmark } from "./landmark-kit";
import { landmarkContext, seenEdgesOf } from "./landmark-context";

// A route along z = 0 from x = −100 to 100; a landmark 30 m south of it of two
// 10 m squares (local [x, z]), the second 40 m east of the first.
const centreline = Array.from({ length: 41 }, (_, i) => ({ x: -100 + 5 * i, z: 0 }));
const square = (cx: number): [number, number][] => [[cx - 5, -5], [cx + 5, -5], [cx + 5, 5], [cx - 5, 5]];

describe("the edges a rider sees of a footprint of several rings", () => {
  it.each([
    // Each square's edges: north (towards the route), east, south (away), west.
    ["nothing in the way", [], [true, true, false, true, true, true, false, true]],
    ["a wall before both squares, open only in front of the first", [[[-200, 20], [-10, 20], [-10, 22], [-200, 22]], [[10, 20], [200, 20], [200, 22], [10, 22]]], [true, true, false, true, false, false, false, true]],
  ])("with %s are worked out ring after ring", (_what, footprints, seen) => {
    const l: WorldLandmark = { key: "east-side-gallery", x: 0, z: 30, bearing_deg: 0, footprint: [square(0), [[1, 1]], square(40)] };
    const world = { centreline, buildings: footprints.map((footprint) => ({ footprint })) } as unknown as World;
    expect(seenEdgesOf(world, l)).toEqual(seen);
  });
  it("are all seen when unseen items are drawn", () => {
    const l: WorldLandmark = { key: "east-side-gallery", x: 0, z: 30, footprint: [square(0), square(40)] };
    expect(landmarkContext({ centreline } as unknown as World, l, { baseY: 0, clearingM: 30, bridges: [], groundAt: () => 0, drawUnseen: true }).seenEdges).toEqual(new Array(8).fill(true));
  });
});
