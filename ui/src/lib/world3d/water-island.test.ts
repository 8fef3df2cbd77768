// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { QuayStep } from "./water";

// A lake 200 m a side at level 10 with an island 40 m a side in its middle (x, z 80..120).
const lake = { water: [{ level_m: 10, polygon: [[0, 0], [200, 0], [200, 200], [0, 200]], holes: [[[80, 80], [120, 80], [120, 120], [80, 120]]] }] } as unknown as World;

describe("the water cap round an island", () => {
  it.each([
    // [where, x, z, cap]: the island's rim is a plain shore, so the bed falls gently off it.
    ["3 m off the island's rim", 77, 100, 10 - 0.5 * 0.3],
    ["6 m off it, on another side", 100, 126, 10 - 0.5 * 0.6],
    ["10 m or more off every shore", 50, 100, 9.5],
    ["on the island: no water", 100, 100, undefined],
  ])("%s", (_, x, z, cap) => {
    const got = new QuayStep(lake).capAt(x, z);
    if (cap === undefined) expect(got).toBeUndefined();
    else expect(got).toBeCloseTo(cap, 9);
  });
});
