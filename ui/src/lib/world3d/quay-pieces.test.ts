// @vitest-environment node
import { describe, expect, it } from "vitest";
import { quayPieces } from "./structures";
import type { World } from "../world/read";

const length = (pts: number[][]) => pts.slice(1).reduce((s, p, i) => s + Math.hypot(p[0] - pts[i][0], p[1] - pts[i][1]), 0);

// A 50 × 10 m basin; each case names the stretch of its ring that is quay.
function world(from: number, to: number): World {
  return {
    water: [{ polygon: [[0, 0], [50, 0], [50, 10], [0, 10]], level_m: 1 }],
    water_edges: [{ body: 0, kind: "quay", from, to }],
  } as unknown as World;
}

describe("quay pieces", () => {
  it.each([
    // [from, to, pieces]: one side; two sides (50 + 10 m, 2 pieces, not one per side);
    // the whole ring (120 m, 3 pieces, not 2 + 1 + 2 + 1); a short edge; a cut falling on a corner.
    [0, 50, 2], [0, 60, 2], [0, 120, 3], [5, 15, 1], [10, 90, 2],
  ])("cuts the edge %s to %s m into equal pieces along its whole length", (from, to, n) => {
    const pieces = quayPieces(world(from, to));
    expect(pieces).toHaveLength(n);
    for (const p of pieces) {
      expect(length(p.points)).toBeCloseTo((to - from) / n, 6);
      // No side of no length.
      for (let i = 1; i < p.points.length; i++) expect(length([p.points[i - 1], p.points[i]])).toBeGreaterThan(1e-6);
      expect(p.points[0]).toEqual(p.a);
      expect(p.points[p.points.length - 1]).toEqual(p.b);
      expect(length([p.a, p.mid]) <= length(p.points) / 2 + 1e-6).toBe(true);
    }
    // The pieces follow on from each other.
    for (let i = 1; i < n; i++) expect(pieces[i].a).toEqual(pieces[i - 1].b);
  });

  it("turns a corner inside a piece and finds its middle along it", () => {
    // 0..60: the first piece runs 30 m along the long side; the second 20 m more, then up the end.
    const [, second] = quayPieces(world(0, 60));
    expect(second.points).toEqual([[30, 0], [50, 0], [50, 10]]);
    expect(second.mid[0]).toBeCloseTo(45, 9);
    expect(second.mid[1]).toBeCloseTo(0, 9);
  });
});
