import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { worldAtRider, worldAtRiderLine } from "./world-summary";

// A rider at the origin heading +x along a 7 m cobbled street.
const square = (x: number, z: number): number[][] => [[x - 2, z - 2], [x + 2, z - 2], [x + 2, z + 2], [x - 2, z + 2]];
const classes = new Uint8Array(1600).map((_, c) => (c % 4 === 0 ? 12 : 10));     // a quarter lawn, the rest paved
const world = {
  centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 1000, x: 1000, y: 0, z: 0 }],
  route: { stretches: [{ from_m: 0, to_m: 1000, source: "invented", from_arc_m: 0, to_arc_m: 1000, reversed: false, invented_road: [{ from_m: 0, to_m: 1000, attrs: { width_m: 7, surface: "cobbles" } }] }] },
  buildings: [{ footprint: square(100, 30) }, { footprint: square(399, -249) }, { footprint: square(-20, 0) }, { footprint: square(100, 260) }, { footprint: square(420, 0) }],
  props: [{ kind: "lamp", x: 10, z: 5 }, { kind: "lamp", x: 50, z: -5 }, { kind: "broadleaf", x: 200, z: 100 }, { kind: "lamp", x: -1, z: 0 }],
  cover: [{ tile_x: 0, tile_z: -1, cell_m: 10, classes }],
} as unknown as World;

describe("the world at the rider in the diagnostics", () => {
  it("counts what stands within 400 m ahead and 250 m aside, and the cover's shares there", () => {
    const w = worldAtRider(world, 500, { x: 0, z: 0, hx: 1, hz: 0 });
    expect(w.road).toMatchObject({ width_m: 7, surface: "cobbles", structure: "road", markings: true });
    expect(w.buildings).toBe(2);                                      // behind, too far aside and too far ahead left out
    expect(w.props).toEqual([["lamp", 2], ["broadleaf", 1]]);
    expect(w.cover.map(([k]) => k)).toEqual(["paved", "lawn"]);
    expect(w.cover[0][1] + w.cover[1][1]).toBeCloseTo(1, 9);
    expect(w.cover[1][1]).toBeCloseTo(0.25, 9);
    expect(worldAtRiderLine(w)).toBe("road 7 m cobbles marked road   ahead: buildings 2   props lamp 2, broadleaf 1   cover paved 75 %, lawn 25 %");
    // Turned round, nothing of it lies ahead.
    expect(worldAtRiderLine(worldAtRider(world, 500, { x: -0.5, z: 0, hx: -1, hz: 0 }))).toBe("road 7 m cobbles marked road   ahead: buildings 1   props lamp 1   cover –");
  });
});

describe("the buildings ahead in the diagnostics", () => {
  it("are counted by their use class, those without one in the total only", () => {
    const kinded = { ...world, buildings: [
      { footprint: square(100, 30), use_class: "residential" }, { footprint: square(150, 0), use_class: "worship" },
      { footprint: square(200, 10), use_class: "residential" }, { footprint: square(250, 10) }, { footprint: square(-50, 0), use_class: "industrial" },
    ] } as unknown as World;
    const w = worldAtRider(kinded, 500, { x: 0, z: 0, hx: 1, hz: 0 });
    expect(w.buildingKinds).toEqual([["residential", 2], ["worship", 1]]);
    expect(worldAtRiderLine(w)).toContain("ahead: buildings 4 (residential 2, worship 1)   props");
  });
});
