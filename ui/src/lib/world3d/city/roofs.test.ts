import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import { Bucket } from "../mesh";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { DORMER_GAP_M, DORMER_W, dormerCentres, tileRoofUvs } from "./roofs";
import { SLOT } from "./slots";
import { styleOf } from "./styles";

const world = { terrain: [], centreline: [] } as unknown as World;
const draw = (b: BuildingRecord, style: ReturnType<typeof styleOf>, detail: "plain" | "standard" = "standard") => {
  const m = new Map<number, Bucket>();
  appendCityBuilding(world, b, style, (k) => m.get(k) ?? m.set(k, new Bucket(k)).get(k)!, { detail });
  return m;
};

describe("roof tiles", () => {
  it.each([
    // A slope rising 1 m over 2 m in z, 3 m along x: u runs along the level line, v up the fall line, in tiles.
    ["a slope", [[0, 0, 0], [3, 0, 0], [3, 1, 2]], [0.5, 0.25], [[0, 0], [6, 0], [6, Math.hypot(1, 2) / 0.25]]],
    ["a flat cap", [[1, 5, 2], [3, 5, 2], [3, 5, 6]], [1, 2], [[1, 1], [3, 1], [3, 3]]],
  ] as const)("gives %s texture coordinates in tiles", (_what, tri, tile, uvs) => {
    const b = new Bucket(0);
    b.vertex([9, 9, 9], [1, 1, 1], 7, 7);           // a vertex before `from` keeps its uv
    b.triangle(tri[0] as never, tri[1] as never, tri[2] as never);
    b.vertex([0, 0, 0], [1, 1, 1]); b.vertex([0, 0, 0], [1, 1, 1]);
    tileRoofUvs(b, 1, tile as [number, number]);
    const U = b.uvs.data;
    expect([U[0], U[1]]).toEqual([7, 7]);
    // Only differences matter to a tiling: compare each corner to the first.
    const got = [0, 1, 2].map((k) => [U[2 * (k + 1)] - U[2], U[2 * (k + 1) + 1] - U[3]]);
    const want = uvs.map(([u, v]) => [u - uvs[0][0], v - uvs[0][1]]);
    got.forEach(([u, v], k) => { expect(Math.abs(u)).toBeCloseTo(Math.abs(want[k][0]), 6); expect(Math.abs(v)).toBeCloseTo(Math.abs(want[k][1]), 6); });
  });

  it("are written on a building's roof only where its style has a roof tile", () => {
    const record = { osm_id: "4711", use_class: "apartments", footprint: [[0, 0], [20, 0], [20, 12], [0, 12]], parts: [], height_m: 15, roof_shape: "hipped" } as BuildingRecord;
    const paris = styleOf("paris");
    const plain = draw(record, { ...paris, roofTile: undefined, mansard: false }).get(SLOT.roof)!;
    const tiled = draw(record, { ...paris, roofTile: [0.4, 0.25], mansard: false }).get(SLOT.roof)!;
    expect(tiled.vertexCount).toBe(plain.vertexCount);
    const vs = (b: Bucket) => Array.from(b.uvs.data.subarray(0, 2 * b.vertexCount)).filter((_, i) => i % 2 === 1);
    // Up a slope of the 20 × 12 m hipped roof the tiles count many courses.
    expect(Math.max(...vs(tiled)) - Math.min(...vs(tiled))).toBeGreaterThan(10);
    expect(Math.max(...vs(plain)) - Math.min(...vs(plain))).toBeLessThan(Math.max(...vs(tiled)) - Math.min(...vs(tiled)));
  });
});

describe("dormers on hand-set roofs", () => {
  it.each([
    [10, 2, [10 / 3, 20 / 3]], [10, 0, []], [2.5, 1, [1.25]], [2.5, 3, [1.25]], [1.5, 1, []],
  ])("on a %d m slope, %d asked, stand at %o", (length, n, centres) => {
    const got = dormerCentres(length, n);
    expect(got.length).toBe(centres.length);
    got.forEach((c, i) => expect(c).toBeCloseTo(centres[i], 6));
    // Never closer than the gap to each other or the ends.
    for (let i = 1; i < got.length; i++) expect(got[i] - got[i - 1]).toBeGreaterThanOrEqual(DORMER_W + DORMER_GAP_M - 1e-9);
  });

  it("gives the hand-set farmhouse its two dormers, their panes keyed for the lit windows from standard", () => {
    const vinschgau = styleOf("vinschgau");
    const record = (id: string) => ({ osm_id: id, use_class: "hospitality", footprint: [[0, 0], [14, 0], [14, 10], [0, 10]], parts: [], height_m: 9, surveyed_height: true, roof_shape: "gabled" } as BuildingRecord);
    const glassOf = (id: string, detail: "plain" | "standard") => draw(record(id), vinschgau, detail).get(SLOT.glass);
    // The same roof without the override: its pitch and chimneys differ, its walls' windows stay.
    const hand = glassOf("5200209458", "standard")!, plainHand = glassOf("5200209458", "plain")!;
    const keys = hand.windowKeys!.view();
    // Dormer panes sit above the eave at 9 m, two of them, six vertices each.
    const P = hand.positions.view();
    const high: number[] = [];
    for (let v = 0; v < hand.vertexCount; v++) if (P[3 * v + 1] > 9.05) high.push(v);
    expect(high.length).toBe(12);
    expect(high.every((v) => keys[3 * v + 1] === keys[3 * high[0] + 1])).toBe(true);
    expect(new Set(high.map((v) => keys[3 * v] * 256 + keys[3 * v + 2])).size).toBeGreaterThanOrEqual(1);
    // At plain the dormers stand, their panes without keys.
    const PP = plainHand.positions.view();
    let plainHigh = 0;
    for (let v = 0; v < plainHand.vertexCount; v++) if (PP[3 * v + 1] > 9.05) plainHigh++;
    expect(plainHigh).toBe(12);
    expect(plainHand.windowKeys).toBeUndefined();
    // Another farmhouse asks for none.
    const other = glassOf("5200209459", "standard");
    const OP = other?.positions.view() ?? new Float32Array();
    expect(Array.from(OP).filter((y, i) => i % 3 === 1 && y > 9.05).length).toBe(0);
  });
});

describe("the mansard balustrade", () => {
  const record = { osm_id: "8812", use_class: "apartments", footprint: [[0, 0], [20, 0], [20, 12], [0, 12]], parts: [], height_m: 18, roof_shape: "flat" } as BuildingRecord;
  const paris = { ...styleOf("paris"), archetypes: [] };
  const ys = (b: Bucket | undefined) => (b ? Array.from(b.positions.data.subarray(0, 3 * b.vertexCount)).filter((_, i) => i % 3 === 1) : []);

  it("stands on the parapet of a mansard in the style that has one, balusters from standard, a band at plain", () => {
    const standard = draw(record, paris).get(SLOT.ornament), plain = draw(record, paris, "plain").get(SLOT.ornament);
    const b = paris.mansardBalustrade!;
    for (const bucket of [standard, plain]) {
      const y = ys(bucket);
      expect(y.length).toBeGreaterThan(0);
      // From the parapet's coping up by the balustrade's height.
      expect(Math.max(...y) - Math.min(...y)).toBeCloseTo(b.heightM, 5);
    }
    // Balusters every 0.28 m along 64 m of parapet: far more boxes than the posts and band of plain.
    expect(standard!.vertexCount).toBeGreaterThan(5 * plain!.vertexCount);
    const mansardTop = Math.max(...ys(draw(record, paris).get(SLOT.zinc)));
    expect(Math.min(...ys(standard))).toBeLessThan(mansardTop);
  });

  it.each([
    ["a style without one", { ...paris, mansardBalustrade: undefined }],
    ["a building with no mansard", { ...paris, mansard: false }],
  ])("is not drawn for %s", (_what, style) => {
    expect(draw(record, style).get(SLOT.ornament)?.vertexCount ?? 0).toBe(0);
  });
});
