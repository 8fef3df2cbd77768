import { describe, expect, it } from "vitest";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { osmId32 } from "./choice";
import { hex, type Rgb } from "./colour";
import { SLOT } from "./slots";
import { resolveFacade, styleOf, type CityStyle } from "./styles";
import { wallColour } from "./variation";
import { Bucket } from "../mesh";
import type { World } from "../../world/read";

const world = { terrain: [], centreline: [] } as unknown as World;
const SQUARE = [[0, 0], [20, 0], [20, 12], [0, 12]];

function build(b: BuildingRecord, style: CityStyle): Map<number, Bucket> {
  const out = new Map<number, Bucket>();
  appendCityBuilding(world, b, style, (m) => out.get(m) ?? out.set(m, new Bucket(m)).get(m)!, { detail: "standard" });
  return out;
}
const near = (a: number, b: number) => Math.abs(a - b) < 2e-3;
const sameAt = (b: Bucket, v: number, c: Rgb) => [0, 1, 2].every((k) => near(b.colors.data[3 * v + k], c[k]));
const verticesIn = (buckets: Map<number, Bucket>, c: Rgb) => [...buckets.values()].reduce((n, b) => {
  for (let v = 0; v < b.vertexCount; v++) if (sameAt(b, v, c)) n++;
  return n;
}, 0);

describe("a building's own mapped colours", () => {
  const OWN = hex("#1f3d5c"), OWN_ROOF = hex("#5c1f3d");
  // A style without archetypes, so no palette would hide the mapped colour either way.
  const alpine = styleOf("alpine");
  const record = (landmark: boolean, parts: boolean): BuildingRecord => ({
    osm_id: "71234", use_class: "residential", footprint: SQUARE, height_m: 9, roof_shape: "gabled", landmark,
    ...(parts ? { parts: [{ footprint: SQUARE, height_m: 9, min_height_m: 0, roof_shape: "gabled", roof_height_m: 3, colour: "#1f3d5c", roof_colour: "#5c1f3d" }] } : { colour: "#1f3d5c", roof_colour: "#5c1f3d" }),
  } as BuildingRecord);

  it.each([
    ["a plain building", false, false],
    ["a plain building's part", false, true],
  ])("are not drawn on %s: its walls take the style's palette", (_, landmark, parts) => {
    const out = build(record(landmark, parts), alpine);
    expect(verticesIn(out, OWN)).toBe(0);
    expect(verticesIn(out, OWN_ROOF)).toBe(0);
    expect(verticesIn(out, wallColour(osmId32("71234"), resolveFacade(alpine, "residential")))).toBeGreaterThan(0);
  });

  it.each([
    ["a mapped landmark", true, false],
    ["a mapped landmark's part", true, true],
  ])("are kept on %s, walls and roof", (_, landmark, parts) => {
    const out = build(record(landmark, parts), alpine);
    expect(verticesIn(out, OWN)).toBeGreaterThan(0);
    expect(verticesIn(out, OWN_ROOF)).toBeGreaterThan(0);
  });
});

describe("a flat roof inside a parapet", () => {
  it("is capped in the wall's own colour", () => {
    // A terraced Berlin house without archetypes: its parapet comes from the form's range.
    const berlin = { ...styleOf("berlin"), archetypes: [] };
    const out = build({ osm_id: "88001", use_class: "residential", form: "terraced", footprint: SQUARE, height_m: 20, roof_shape: "flat" } as BuildingRecord, berlin);
    const wall = wallColour(osmId32("88001"), resolveFacade(berlin, "residential", "terraced"));
    const roof = out.get(SLOT.roof)!;
    const ys = (c: Rgb) => Array.from({ length: roof.vertexCount }, (_, v) => v).filter((v) => sameAt(roof, v, c)).map((v) => roof.positions.data[3 * v + 1]);
    expect(ys(wall).length).toBeGreaterThan(0);
    expect(ys(wall.map((x) => x * 0.9) as Rgb).length).toBe(0);
  });
});

describe("figures on a building's plot", () => {
  const alpine = styleOf("alpine");
  // Foot diameter clamp(0.4 × height, 0.8, 6), top 0.8 of it.
  it.each([
    [1, 0.8, "#224466"],
    [5, 2, "#224466"],
    [30, 6, "#224466"],
    [5, 2, undefined],
  ])("draws a figure %d m tall as a closed eight-sided column %d m across at its foot (colour %s)", (h, foot, colour) => {
    const out = build({ osm_id: "5", use_class: "residential", footprint: SQUARE, height_m: 8, figures: [{ x: 40, z: 3, base_m: 0.5, top_m: 0.5 + h, colour }] } as BuildingRecord, alpine);
    const wall = out.get(SLOT.wall)!, col = colour ? hex(colour) : alpine.plinthColour;
    const pts: [number, number, number][] = [];
    for (let v = 0; v < wall.vertexCount; v++) if (sameAt(wall, v, col) && wall.positions.data[3 * v] > 30) pts.push([wall.positions.data[3 * v] - 40, wall.positions.data[3 * v + 1], wall.positions.data[3 * v + 2] - 3]);
    const at = (y: number) => pts.filter((p) => near(p[1], y));
    const corners = (ps: typeof pts) => new Set(ps.map((p) => `${p[0].toFixed(3)},${p[2].toFixed(3)}`)).size;
    const radius = (ps: typeof pts) => Math.max(...ps.map((p) => Math.hypot(p[0], p[2])));
    expect(pts.length).toBeGreaterThan(0);
    expect(at(0.5).length + at(0.5 + h).length).toBe(pts.length);
    expect([corners(at(0.5)), corners(at(0.5 + h))]).toEqual([8, 8]);
    expect(2 * radius(at(0.5))).toBeCloseTo(foot, 4);
    expect(2 * radius(at(0.5 + h))).toBeCloseTo(0.8 * foot, 4);
    // Closed at both ends: triangles lying flat at the foot and at the top.
    const flat = (y: number) => { let n = 0; for (let t = 0; t + 2 < pts.length; t += 3) if ([0, 1, 2].every((k) => near(pts[t + k][1], y))) n++; return n; };
    expect(flat(0.5)).toBeGreaterThan(0);
    expect(flat(0.5 + h)).toBeGreaterThan(0);
  });
});
