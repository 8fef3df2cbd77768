import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { QuayStep } from "./water";

// A square lake 100 m a side at level 10 with plain shores, and a way 6 m
// wide across it along z = 50, from x = -10 to x = 110.
function lake(bridge: Record<string, unknown> | undefined): World {
  return {
    water: [{ level_m: 10, polygon: [[0, 0], [100, 0], [100, 100], [0, 100]] }],
    ways: [{ id: 7, piece: 0, width_m: 6, polyline: [[-10, 50], [110, 50]] }],
    bridges: bridge ? [bridge] : [],
  } as unknown as World;
}
const over = (extra: Record<string, unknown> = {}) => ({ runs: [{ way: { id: 7, piece: 0 }, from_m: 0, to_m: 120 }], beneath: { water: { body: 0 } }, ...extra });

describe("the water cap under a bridge over the water", () => {
  // 3 m from the west shore: a plain shore alone gives f = 0.3, a cap of 9.85.
  it.each([
    ["under the deck's middle", over(), 3, 50, 9.5],
    ["within half the deck width plus 1 m", over(), 3, 53.9, 9.5],
    ["just beyond it", over(), 3, 54.1, 9.85],
    ["no bridge", undefined, 3, 50, 9.85],
    ["a bridge over no water", over({ beneath: "ground" }), 3, 50, 9.85],
    ["a bridge over another body", over({ beneath: { water: { body: 1 } } }), 3, 50, 9.85],
    ["a run that ends before the lake", over({ runs: [{ way: { id: 7, piece: 0 }, from_m: 0, to_m: 5 }] }), 3, 50, 9.85],
    ["a run naming no way of the world", over({ runs: [{ way: { id: 8, piece: 0 }, from_m: 0, to_m: 120 }] }), 3, 50, 9.85],
    ["out in the lake the bed is at full depth anyway", over(), 50, 80, 9.5],
  ])("%s", (_, bridge, x, z, cap) => {
    expect(new QuayStep(lake(bridge)).capAt(x, z)).toBeCloseTo(cap, 9);
  });
});
