import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { frontageOf } from "./city/frontage";
import { propGround } from "./prop-ground";
import { piecesByStructure } from "./ways";

// A street along z = 10 from x −100 to 100 whose middle 80 m (x −40 to 40)
// has a structure of its own; a wall at the origin looks out towards it (+z),
// 41 m from where the span ends: beyond the frontage reach.
const street = (structure: string | undefined) => ({
  id: 1, piece: 0, class: "residential", width_m: 6, structure: "road", name: "Long Street",
  polyline: [[-100, 10], [100, 10]], ...(structure ? { attr_spans: [{ from_m: 60, to_m: 140, attrs: { structure } }] } : {}),
});

describe("what a wall looks out on, span by span", () => {
  it.each([
    ["at ground all along", undefined, true],
    ["in a tunnel in front of the wall", "tunnel", false],
    ["in a building passage in front of the wall", "building_passage", false],
    // A bridge is a street at its deck: the wall looks out on it.
    ["over a bridge in front of the wall", "bridge", true],
  ])("a street %s", (_, structure, faces) => {
    const f = frontageOf({ ways: [street(structure)], buildings: [] } as unknown as World);
    expect(f.faces(0, 0, 0, 1)).toBe(faces);
    // Beyond the span the street is at ground, and walls there face it.
    expect(f.faces(-70, 0, 0, 1)).toBe(true);
  });

  it("names no street straight out where it runs in a tunnel", () => {
    const name = (structure: string | undefined) => frontageOf({ ways: [street(structure)], buildings: [] } as unknown as World).streetName(0, 0, 0, 1);
    expect(name(undefined)).toBe("Long Street");
    expect(name("tunnel")).toBeUndefined();
    expect(name("bridge")).toBe("Long Street");
  });
});

describe("what a prop stands on, span by span", () => {
  // Ground at 10 m; a street along z = 0 carried at 11 m, rising over a bridge span (x 40–60) to 16 m and
  // sinking into a tunnel span (x 120–160) at 3 m.
  const ground = (x: number, z: number) => (x >= 0 && x <= 200 && Math.abs(z) <= 50 ? 10 : undefined);
  const way = {
    id: 1, piece: 0, class: "residential", width_m: 6, structure: "road",
    polyline: [[0, 0], [40, 0], [50, 0], [60, 0], [120, 0], [140, 0], [160, 0], [200, 0]], height_m: [11, 11, 16, 11, 11, 3, 11, 11],
    attr_spans: [{ from_m: 40, to_m: 60, attrs: { structure: "bridge" } }, { from_m: 120, to_m: 160, attrs: { structure: "tunnel" } }],
  };
  const g = propGround({ ways: [way], pavements: [], water_edges: [], bridges: [] } as unknown as World, ground);
  it.each([
    ["the street before the bridge", 20, { y: 11, on: "way" }],
    ["under the bridge span: the ground", 50, { y: 10, on: "ground" }],
    ["the street between the spans", 90, { y: 11, on: "way" }],
    ["over the tunnel span: the ground", 140, { y: 10, on: "ground" }],
    ["the street beyond the tunnel", 180, { y: 11, on: "way" }],
  ])("%s", (_, x, on) => {
    expect(g.at(x, 1)).toEqual(on);
    expect(g.at(x, 1, true)).toEqual(on);
  });

  it("cuts a way's line where its spans change the structure, the cut points interpolated", () => {
    const pieces = piecesByStructure({ polyline: [[0, 0], [100, 0]], attr_spans: [{ from_m: 25, to_m: 50, attrs: { structure: "bridge" } }] }, (s) => s !== "bridge");
    expect(pieces).toEqual([[[0, 0, 0], [25, 0, 0.25]], [[50, 0, 0.5], [100, 0, 1]]]);
    expect(piecesByStructure({ structure: "tunnel", polyline: [[0, 0], [10, 0]] }, (s) => s !== "tunnel")).toEqual([]);
  });
});
