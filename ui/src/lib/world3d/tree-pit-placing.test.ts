import { describe, expect, it } from "vitest";
import { pitGeometry, treePitStyle, type TreePitStyle } from "./tree-pits";

describe("a rail pit's fence posts", () => {
  it.each([[0, 0.018], [0.3, 0.012]])("are %s m up %s m thick", (y, thick) => {
    const iron = pitGeometry(treePitStyle("rail") as TreePitStyle, {}, 0, 0, () => 0)!.iron!;
    const p = iron.getAttribute("position");
    // The post at the corner (0.6, -0.6): its five sides' corners at that height.
    const xs: number[] = [], zs: number[] = [];
    for (let i = 0; i < p.count; i++) if (Math.abs(p.getY(i) - y) < 1e-6 && p.getX(i) > 0.5 && p.getZ(i) < -0.5) { xs.push(p.getX(i)); zs.push(p.getZ(i)); }
    expect(xs.length).toBeGreaterThanOrEqual(5);
    // A five-sided post across its corners (sin 72° of its half thickness either side) and end to end.
    expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(thick * Math.sin((2 * Math.PI) / 5), 5);
    expect(Math.max(...zs) - Math.min(...zs)).toBeLessThanOrEqual(thick + 1e-6);
  });
});

describe("a pit's ground", () => {
  it("is the way or pavement its tree stands on, else the terrain", async () => {
    const { propGround } = await import("./prop-ground");
    const { pitGround } = await import("./tree-pits");
    const world = { ways: [{ class: "footway", width_m: 4, polyline: [[0, 0], [20, 0]], height_m: [2, 2] }] } as unknown as import("../world/read").World;
    const ground = pitGround(propGround(world, (x) => (x < 100 ? 1 : undefined)));
    // On the way (its own height); beside it (the terrain); over no terrain (nothing).
    expect([ground(10, 0), ground(10, 5), ground(200, 0)]).toEqual([2, 1, undefined]);
  });
});
