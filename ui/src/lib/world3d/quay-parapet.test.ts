// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type { World } from "../world/read";
import { CITY_STYLES, styleOf } from "./city/styles";
import { Bucket } from "./mesh";
import { placeProps } from "./props";
import { appendQuayParapet, MOORING_OPENING_M, parapetRuns, QUAY_COPING_TOP_M, quayParapetOpenings, type QuayParapet } from "./quay-parapet";
import { quayLamps } from "./quay-lamps";
import { MATERIAL, quayPieces } from "./structures";

// Flat ground at 10 m over [0, 100]²; a canal over x 80–100 whose quay runs
// along x = 80 from z = 100 to z = 0 (three pieces), the land to its west.
const ground = (x: number, z: number) => (x >= 0 && x <= 100 && z >= 0 && z <= 100 ? 10 : undefined);
const worldOf = (vernacular: string, kind = "quay", extra: Record<string, unknown> = {}) => ({
  vernacular_default: vernacular,
  terrain: [{ kind: "near", tile_x: 0, tile_z: 0, cells: 1, spacing_m: 100, heights: new Float32Array([10, 10, 10, 10]) }],
  water: [{ id: 0, level_m: 7, polygon: [[80, 0], [100, 0], [100, 100], [80, 100]] }],
  water_edges: [{ body: 0, ring: 0, kind, from: 140, to: 240 }],
  ...extra,
}) as unknown as World;
const london = styleOf("london").quayParapet!;

// The stone a piece's parapet lays: its vertices' x, y and z.
function laid(world: World, cfg: QuayParapet, openings = quayParapetOpenings(world, quayPieces(world))) {
  const buckets = new Map<number, Bucket>();
  const bucketOf = (m: number) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!;
  const drawn = quayPieces(world).map((p) => appendQuayParapet(world, p, cfg, openings, bucketOf));
  const g = buckets.get(MATERIAL.stone)?.positions, p = g ? g.data.subarray(0, g.length) : new Float32Array();
  const v = Array.from({ length: p.length / 3 }, (_, i) => [p[3 * i], p[3 * i + 1], p[3 * i + 2]]);
  return { drawn, v, materials: [...buckets.keys()] };
}

describe("the quay parapet", () => {
  it("only London's style row sets one", () => {
    expect(CITY_STYLES.filter((s) => s.quayParapet).map((s) => s.key)).toEqual(["london"]);
  });

  it("stands on the land side of a London quay, in the quay stone, up to its height over the coping", () => {
    const { drawn, v, materials } = laid(worldOf("london"), london);
    expect(drawn).toEqual([true, true, true]);
    expect(materials).toEqual([MATERIAL.stone]);
    const xs = v.map((p) => p[0]), ys = v.map((p) => p[1]), zs = v.map((p) => p[2]);
    // Its body from the water's edge onto the land, its coping overhanging both faces.
    expect(Math.max(...xs)).toBeCloseTo(80 + london.copingOverhangM, 4);
    expect(Math.min(...xs)).toBeCloseTo(80 - london.thicknessM - london.copingOverhangM, 4);
    expect(Math.max(...ys)).toBeCloseTo(10 + QUAY_COPING_TOP_M + london.heightM, 4);
    // Down into the ground on the land side: no gap under it.
    expect(Math.min(...ys)).toBeLessThan(10);
    // Unbroken along the whole 100 m.
    expect(Math.min(...zs)).toBeCloseTo(0, 4);
    expect(Math.max(...zs)).toBeCloseTo(100, 4);
  });

  it.each([
    ["pitched stone", "london", "pitched_stone"],
    ["another style's quay", "berlin", "quay"],
  ])("%s gets none", (_, vernacular, kind) => {
    const style = styleOf(vernacular);
    const w = worldOf(vernacular, kind);
    const { drawn, v } = style.quayParapet ? laid(w, style.quayParapet) : { drawn: [false], v: [] };
    expect(drawn.every((d) => !d)).toBe(true);
    expect(v).toHaveLength(0);
  });

  it("opens at a boat moored beside the wall, not at one out on the water", () => {
    const moored = (x: number) => worldOf("london", "quay", { park_life: { moorings: [{ water: 0, x, z: 50, heading_rad: 0 }] } });
    // The parapet's ends beside the boat: only where it opens (the pieces are cut at 33.3 and 66.7 m).
    const endsBeside = (w: World) => laid(w, london).v.some((p) => p[1] > 10.5 && Math.abs(p[2] - 50) < MOORING_OPENING_M / 2 + 0.3);
    expect(endsBeside(moored(82))).toBe(true);
    expect(endsBeside(moored(95))).toBe(false);
    expect(quayParapetOpenings(moored(82), quayPieces(moored(82)))).toEqual([{ ax: 80, az: 50, bx: 80, bz: 50, r: MOORING_OPENING_M / 2 }]);
  });

  it.each([
    // [opening across the side, kept runs along a 20 m side]
    ["none", [], [[0, 20]]],
    ["a deck 6 m wide crossing at 10 m", [{ ax: -5, az: 10, bx: 5, bz: 10, r: 3 }], [[0, 6.875], [13.125, 20]]],
    ["a deck over its start", [{ ax: -5, az: 0, bx: 5, bz: 0, r: 3 }], [[3.125, 20]]],
    ["a deck covering it all", [{ ax: 0, az: -5, bx: 0, bz: 25, r: 3 }], []],
  ])("breaks a side where a bridge deck meets it: %s", (_, openings, runs) => {
    const got = parapetRuns([0, 0], [0, 20], openings);
    expect(got.length).toBe(runs.length);
    got.forEach(([a, b], i) => { expect(a).toBeCloseTo(runs[i][0], 4); expect(b).toBeCloseTo(runs[i][1], 4); });
  });

  it.each([
    ["on open ground", {}],
    // A footway along the quay, under the lamps' feet: they stand on the parapet all the same.
    ["beside a footway along the quay", { ways: [{ id: 3, piece: 0, class: "footway", width_m: 3, polyline: [[79, 100], [79, 0]] }] }],
  ])("carries London's lamps on its top %s, and Berlin's stay on the coping", (_, extra) => {
    const lamps = placeProps(worldOf("london", "quay", extra), ground).filter((p) => p.index === -1);
    expect(lamps.length).toBeGreaterThan(0);
    for (const l of lamps) {
      expect(l.y).toBeCloseTo(10 + QUAY_COPING_TOP_M + london.heightM, 4);
      expect(l.x).toBeCloseTo(80 - london.thicknessM / 2, 4);
    }
    for (const l of quayLamps(worldOf("berlin"), styleOf("berlin"))) expect(l.top).toBeUndefined();
  });
});

describe("the shipped city's quays", () => {
  it("are built with the parapet in London's style only", async () => {
    const { WorldContext } = await import("./protocol");
    const ctx = WorldContext.fromBytes(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw"))));
    const plan = ctx.chunkPlan;
    const key = plan.items.find((i) => i.kind === "quay")!.place.key;
    const stoneTop = (vernacular: string) => {
      const d = ctx.chunk({ chunk: key, detail: "standard", vernacular })!;
      return d.meshes.filter((m) => m.material === MATERIAL.stone).reduce((n, m) => n + m.indices.length, 0);
    };
    expect(stoneTop("london")).toBeGreaterThan(stoneTop("berlin"));
  });
});
