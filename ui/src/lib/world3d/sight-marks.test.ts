import { describe, expect, it } from "vitest";
import { markSight, RIDER_VIEW, wallSight } from "../../../tools/demo-world/sight";

// A 10 × 8 m block south of a road running along z = -10 (cameras every 5 m).
const road = Array.from({ length: 41 }, (_, i) => ({ x: -100 + 5 * i, z: -10 }));
const block = (turn: 1 | -1): [number, number][] => {
  const ring: [number, number][] = [[0, 0], [10, 0], [10, 8], [0, 8]];
  return turn > 0 ? ring : [...ring].reverse();
};

describe("what the rider's camera sees of a building", () => {
  it.each([["counter-clockwise", 1], ["clockwise", -1]] as const)("marks only the wall facing away from the road unseen, for a %s ring", (_, turn) => {
    const walls = wallSight(block(turn), road);
    const unseen = walls.filter((w) => !w.seen).map((w) => [w.a, w.b].map((p) => p[1]).sort());
    // The wall along z = 8, the far side from the road.
    expect(unseen).toEqual([[8, 8]]);
  });

  it("gives the wall along the road the largest windows on screen, and a wall far off small ones", () => {
    const near = wallSight(block(1), road).find((w) => w.a[1] === 0 && w.b[1] === 0)!;
    // 10 m from the camera: a 1.2 m cell is about 117 px tall at 1,080 px.
    expect(near.px).toBeGreaterThan(100);
    const far = wallSight(block(1).map(([x, z]) => [x, z + 200]) as [number, number][], road).find((w) => w.a[1] === 200 && w.b[1] === 200)!;
    expect(far.px).toBeLessThan(24);
  });

  it("marks buildings without parts only, and records the camera and the heights it judged", () => {
    const buildings = [
      { id: 1, footprint: block(1), parts: [], height_m: 12 },
      { id: 2, footprint: block(1), parts: [{ footprint: block(1) }], height_m: 30 },
    ];
    const view = markSight(buildings, road);
    expect(view).toEqual({ ...RIDER_VIEW, height_range_m: [12, 30] });
    expect(buildings[0]).toMatchObject({ unseen_walls: [[[10, 8], [0, 8]]] });
    expect((buildings[0] as Record<string, unknown>).apparent_sizes).toHaveLength(3);
    expect("unseen_walls" in buildings[1] || "apparent_sizes" in buildings[1]).toBe(false);
  });
});
