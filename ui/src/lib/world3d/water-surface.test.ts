import { describe, expect, it } from "vitest";
import { waterBodyArrays } from "./water-surface";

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
