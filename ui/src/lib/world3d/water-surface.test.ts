import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { QuayStep } from "./water";
import { GROUND_MAP_STEP_M, waterBodyArrays, waterGroundMap } from "./water-surface";

describe("water sheets", () => {
  it("lays a lake with a hole 5 cm above its level, facing up, edge 1 and no flow", () => {
    const square = (h: number, s: number) => [[-s, -s], [s, -s], [s, s], [-s, s]].map(([x, z]) => [x + h, z]);
    const a = waterBodyArrays({ level_m: 12, polygon: square(0, 50), holes: [square(0, 10)] })!;
    expect(a.positions.length / 3).toBe(8);
    expect(a.indices.length).toBe(8 * 3);                 // a square ring: eight triangles
    for (let i = 1; i < a.positions.length; i += 3) expect(a.positions[i]).toBeCloseTo(12.05, 5);
    for (let t = 0; t < a.indices.length; t += 3) {
      const p = (k: number) => [a.positions[3 * a.indices[t + k]], a.positions[3 * a.indices[t + k] + 2]];
      const [p0, p1, p2] = [p(0), p(1), p(2)];
      const crossY = (p1[1] - p0[1]) * (p2[0] - p0[0]) - (p1[0] - p0[0]) * (p2[1] - p0[1]);
      expect(crossY).toBeGreaterThan(0);                  // counter-clockwise seen from above: normal up
      // No triangle covers the hole's centre.
      expect([p0, p1, p2].every(([x, z]) => Math.abs(x) <= 10 && Math.abs(z) <= 10)).toBe(false);
    }
    expect([...a.edge]).toEqual(Array(8).fill(1));
    expect([...a.flow]).toEqual(Array(16).fill(0));
    expect([...a.level]).toEqual(Array(8).fill(12));
    expect(a.box).toEqual([-50, 12, -50, 50, expect.closeTo(12.05, 5), 50]);
  });

  it("gives nothing for a polygon of fewer than three points", () => {
    expect(waterBodyArrays({ level_m: 0, polygon: [[0, 0], [1, 1]] })).toBeUndefined();
  });
});

describe("the water's ground map", () => {
  // A 100 m square lake at 10 m over ground at 10 m (a shelf, 7 m in its
  // east half), a hole in its middle and a quay along its south side.
  const lake = { level_m: 10, polygon: [[0, 0], [100, 0], [100, 100], [0, 100]], holes: [[[45, 45], [55, 45], [55, 55], [45, 55]]] };
  const world = { water: [lake], water_edges: [{ body: 0, ring: 0, kind: "quay", from: 0, to: 100 }] } as unknown as World;
  const groundAt = (x: number) => (x > 60 ? 7 : 10);
  const map = waterGroundMap([lake], new QuayStep(world), groundAt)!;
  const depthAt = (x: number, z: number) => map.data[Math.floor((z - map.z0) / map.cell) * map.width + Math.floor((x - map.x0) / map.cell)] * GROUND_MAP_STEP_M;

  it("spans the bodies' box in square cells of at least a metre", () => {
    expect([map.x0, map.z0, map.cell, map.width, map.height]).toEqual([0, 0, 1, 100, 100]);
  });

  it.each([
    ["far from every shore, over the shelf", 30.5, 30.5, 0.5],
    ["over ground deeper than the cap", 80.5, 40.5, 3],
    ["2.5 m from a plain shore", 2.5, 50.5, 0.125],
    ["2.5 m from the quay", 30.5, 2.5, 0.5],
    ["in the island's hole", 50.5, 50.5, 0],
  ])("reads the depth %s", (_, x, z, depth) => {
    expect(depthAt(x, z)).toBeCloseTo(depth, 1);
  });

  it("saturates deep water, grows its cells for wide bodies, and is absent without water", () => {
    const wide = { level_m: 0, polygon: [[0, 0], [4000, 0], [4000, 1000], [0, 1000]] };
    const m = waterGroundMap([wide], new QuayStep({ water: [wide] } as unknown as World), () => -50)!;
    expect([m.width, m.height, m.cell]).toEqual([512, 128, 4000 / 512]);
    expect(Math.min(...m.data)).toBe(255);
    expect(waterGroundMap([], new QuayStep({} as World), () => 0)).toBeUndefined();
  });
});
