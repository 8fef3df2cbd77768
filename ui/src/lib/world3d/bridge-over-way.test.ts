import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { bridgeKit } from "./structures";

// A deck 8 m up along x from 0 to 40 m, over a street running along z at x = 20 that climbs from 1 m to 3 m.
const world = {
  ways: [
    { id: 1, polyline: [[0, 0], [40, 0]], height_m: [8, 8], width_m: 8 },
    { id: 2, polyline: [[20, -30], [20, 30]], height_m: [1, 3], width_m: 6 },
    { id: 2, piece: 1, polyline: [[20, 30], [20, 60]], height_m: [5, 5], width_m: 6 },
  ],
} as unknown as World;
const bridge = (beneath: unknown) => ({ runs: [{ way: { id: 1, piece: 0 }, from_m: 0, to_m: 40 }], beneath, kind: "steel_girder", piers: [{ arc_m: 20 }] });

describe("a bridge over a way", () => {
  it.each([
    ["named as the runs name theirs", { way: { id: 2, piece: 0 } }, 2],
    ["named bare", { id: 2 }, 2],
    ["of another piece", { way: { id: 2, piece: 1 } }, 5],
    ["that the world does not hold (the deck's lowest point less 4 m)", { way: { id: 9 } }, 4],
  ])("stands its piers on the way's height under the deck's middle when the way is %s", (_what, beneath, floor) => {
    expect(bridgeKit(world, bridge(beneath))!.floor).toBeCloseTo(floor, 6);
  });
});
