import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import { frontageOf, frontageSamples, isStreet } from "./frontage";

// A wall at z = 0 looking towards −z (its outward normal), the street
// running along x at z = −20; a box of a building at z −8..−12 stands
// between them over x 10..30.
const ROAD = { class: "secondary", polyline: [[-100, 0, -20], [100, 0, -20]], name: "Ring" };
const BLOCK = { footprint: [[10, -8], [30, -8], [30, -12], [10, -12]] };
const world = (ways: object[], buildings: object[] = [BLOCK], centreline: object[] = []) => ({ ways, buildings, centreline }) as unknown as World;

describe("frontage", () => {
  it.each([
    ["a street straight in front", world([ROAD]), 0, true],
    ["a street behind a building", world([ROAD]), 20, false],
    ["only the route's centreline", world([], [], [{ x: -100, z: -20 }, { x: 100, z: -20 }]), 0, true],
    ["a street beyond 40 m", world([{ ...ROAD, polyline: [[-100, 0, -45], [100, 0, -45]] }]), 0, false],
    ["a street behind the wall", world([{ ...ROAD, polyline: [[-100, 0, 20], [100, 0, 20]] }]), 0, false],
    ["a street in a tunnel", world([{ ...ROAD, structure: "tunnel" }]), 0, false],
    ["a footway that is no sidewalk", world([{ ...ROAD, class: "footway" }]), 0, false],
    ["a sidewalk", world([{ ...ROAD, class: "footway", footway: "sidewalk" }]), 0, true],
  ])("%s", (_, w, x, faces) => {
    expect(frontageOf(w).faces(x, 0, 0, -1)).toBe(faces);
  });

  it("looks obliquely at a street unless a building stands on the sight line", () => {
    // From x = 30 the nearest point of a short street at x 0..5 lies 32 m off at a cosine of 0.62, across the block.
    const short = { ...ROAD, polyline: [[0, 0, -20], [5, 0, -20]] };
    expect(frontageOf(world([short])).faces(30, 0, 0, -1)).toBe(false);
    expect(frontageOf(world([short], [])).faces(30, 0, 0, -1)).toBe(true);
  });

  it.each([
    ["the nearest named way", [ROAD, { ...ROAD, name: "Quai", polyline: [[-100, 0, -5], [100, 0, -5]] }], 0, "Quai"],
    ["a way behind a building edge", [ROAD], 20, undefined],
    ["a way beyond 30 m", [{ ...ROAD, polyline: [[-100, 0, -31], [100, 0, -31]] }], 0, undefined],
    ["a way without a name", [{ ...ROAD, name: undefined }], 0, undefined],
  ])("names %s", (_, ways, x, name) => {
    expect(frontageOf(world(ways)).streetName(x, 0, 0, -1)).toBe(name);
  });

  // A 20 m wall along x at z = 0 looking to −z; a block 5 m out covering x 0..w.
  it.each([[0, true], [5, true], [10, false], [20, false]])("counts a wall with %d m of building 5 m out as open ground: %s", (w, open) => {
    const block = w ? [{ footprint: [[0, -5], [w, -5], [w, -9], [0, -9]] }] : [];
    expect(frontageOf(world([], block)).openGround(0, 0, 1, 0, 20, 0, -1)).toBe(open);
  });
  it("sees open ground past a building beyond 12 m", () => {
    expect(frontageOf(world([], [{ footprint: [[0, -13], [20, -13], [20, -20], [0, -20]] }])).openGround(0, 0, 1, 0, 20, 0, -1)).toBe(true);
  });

  it("samples the middle and quarters, else evenly", () => {
    expect(frontageSamples(10)).toEqual([0.5, 0.25, 0.75]);
    expect(frontageSamples(40)).toEqual([0.1, 0.3, 0.5, 0.7, 0.9]);
  });

  it.each([
    [{ class: "residential" }, true], [{ class: "service" }, true], [{ class: "pedestrian" }, true],
    [{ class: "cycleway" }, false], [{ class: "primary", passage: true }, false],
    [{ class: "residential", structure: "building_passage" }, false], [{ class: "residential", structure: "tunnel" }, false],
  ])("%j is a street: %s", (w, yes) => expect(isStreet(w)).toBe(yes));
});
