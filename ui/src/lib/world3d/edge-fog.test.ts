import { describe, expect, it } from "vitest";
import { EDGE_FOG_CELL_M, EDGE_FOG_MARGIN_M, edgeFogGrid, takesEdgeFog } from "./edge-fog";
import { routeWorld } from "./fixtures.test-helpers";

describe("edge fog", () => {
  it("is taken only by the three city routes", () => {
    expect(["paris-seine", "berlin-landmarks", "munich-landmarks", "demo-loop", "paris-seine-reverse", undefined].map(takesEdgeFog)).toEqual([true, true, true, false, false, false]);
  });

  it("fogs cells from 250 m off the ridden path to whole at 400 m, over its bounds grown by 432 m", () => {
    // A straight path along x from 0 to 1,000 m.
    const g = edgeFogGrid(routeWorld([[1000, 0]]))!;
    expect(g.originX).toBeCloseTo(-EDGE_FOG_MARGIN_M, 6);
    expect(g.originZ).toBeCloseTo(-EDGE_FOG_MARGIN_M, 6);
    expect(g.cols).toBe(Math.ceil((1000 + 2 * EDGE_FOG_MARGIN_M) / EDGE_FOG_CELL_M));
    expect(g.rows).toBe(Math.ceil((2 * EDGE_FOG_MARGIN_M) / EDGE_FOG_CELL_M));
    const at = (x: number, z: number) => g.data[Math.floor((z - g.originZ) / EDGE_FOG_CELL_M) * g.cols + Math.floor((x - g.originX) / EDGE_FOG_CELL_M)];
    const smooth = (d: number) => { const t = Math.min(1, Math.max(0, (d - 250) / 150)); return Math.round(255 * t * t * (3 - 2 * t)); };
    // Cell centres straight off the middle of the path, and beyond its end.
    const cases: [number, number][] = [[500, 0], [500, 200], [500, 300], [500, 350], [500, 420], [1300, 0], [-350, 0]];
    for (const [x, z] of cases) {
      const cx = g.originX + (Math.floor((x - g.originX) / EDGE_FOG_CELL_M) + 0.5) * EDGE_FOG_CELL_M;
      const cz = g.originZ + (Math.floor((z - g.originZ) / EDGE_FOG_CELL_M) + 0.5) * EDGE_FOG_CELL_M;
      const d = cx < 0 ? Math.hypot(cx, cz) : cx > 1000 ? Math.hypot(cx - 1000, cz) : Math.abs(cz);
      // Each cell measures from the path sample its sweep carried in: exact to within a cell.
      expect(at(x, z), `at ${x}, ${z}`).toBeGreaterThanOrEqual(smooth(d - EDGE_FOG_CELL_M));
      expect(at(x, z), `at ${x}, ${z}`).toBeLessThanOrEqual(smooth(d + EDGE_FOG_CELL_M));
    }
    expect(at(500, 0)).toBe(0);
    expect(at(500, 420)).toBe(255);
  });

  it("has no grid without a ridden path", () => {
    const w = routeWorld([[10, 0]]);
    w.ridden_path = { x: new Float32Array(0), z: new Float32Array(0) };
    expect(edgeFogGrid(w)).toBeUndefined();
  });
});
