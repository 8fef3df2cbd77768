import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { pavingLookOf } from "./city-styles";
import { waySegments } from "./cover";
import { defaultPavingOf } from "./paving";
import { buildWays, drawOrder, pavedWays } from "./ways";

// Two ways on flat ground at 0: a residential street and a footway beside it.
function world(extra: Record<string, unknown> = {}, footway: Record<string, unknown> = {}): World {
  return {
    terrain: [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }],
    ways: [
      { id: 1, piece: 0, class: "residential", width_m: 6, polyline: [[0, 0], [100, 0]], height_m: [0, 0] },
      { id: 2, piece: 0, class: "footway", width_m: 3, polyline: [[0, 6], [100, 6]], height_m: [0, 0], ...footway },
    ],
    route: { stretches: [] }, vernacular_default: "berlin", pavements: [], ...extra,
  } as unknown as World;
}
const hex = (c: [number, number, number]) => (Math.round(c[0] * 255) << 16) | (Math.round(c[1] * 255) << 8) | Math.round(c[2] * 255);
const kinds = (w: World) => buildWays(w).map((p) => `${p.kind}:${p.order}`);

describe("ways in a walking-level paving band", () => {
  it.each([
    ["a walking-level world's footway in paving: drawn as the city's paving", { pavement_source: "walking_level" }, { in_paving: true }, defaultPavingOf("berlin")],
    ["one that names its paving", { pavement_source: "walking_level" }, { in_paving: "berlin-mosaic" }, "berlin-mosaic"],
    ["one naming no paving of the catalogue takes the city's", { pavement_source: "walking_level" }, { in_paving: "marble" }, defaultPavingOf("berlin")],
    ["in paving, but the world lays no walking level: a footway band", { pavement_source: "none" }, { in_paving: true }, undefined],
    ["a walking-level world's footway not in paving: a footway band", { pavement_source: "walking_level" }, {}, undefined],
  ])("%s", (_, extra, footway, paving) => {
    const pieces = buildWays(world(extra, footway)).filter((p) => Math.min(...p.ribbon.positions.filter((_, i) => i % 3 === 2)) > 3);
    expect(pieces.length).toBeGreaterThan(0);
    for (const p of pieces) {
      expect(p.kind).toBe(paving ? "paving" : "band");
      expect(p.order).toBe(drawOrder(0, "foot"));
      if (paving) expect(p.colour).toBe(hex(pavingLookOf("berlin", paving).average));
    }
    // Ways drawn as paving are measured as pavement by the way-edge raster, not as ways.
    expect(waySegments(world(extra, footway)).length).toBe(paving ? 1 : 2);
  });

  it("leaves out the ways the laid pavements cover, and kerb ribbons where the pavements lay their own kerbstones", () => {
    const laid = (paved_ways: unknown[], parts: number[], chunk_x = 0) => world({ pavements: [{ chunk_x, chunk_z: 0, paved_ways, parts: Uint8Array.from(parts) }] });
    // Kerbstones laid in another square leave this street's kerbs.
    expect(kinds(laid([], [0, 4], 3))).toContain(`kerb:${drawOrder(0, "kerb")}`);
    expect([...pavedWays(laid([{ id: 2, piece: 0 }, 7, { id: 3 }, "x"], []))]).toEqual(["2:0", "7:0", "3:0"]);
    expect(kinds(laid([], [0, 0, 2]))).toContain(`kerb:${drawOrder(0, "kerb")}`);
    const covered = buildWays(laid([{ id: 2, piece: 0 }], [0, 4, 4]));
    expect(covered.some((p) => p.kind === "kerb")).toBe(false);
    expect(covered.filter((p) => p.kind === "band")).toHaveLength(1);      // the street only
    expect(covered.some((p) => p.kind === "markings")).toBe(true);          // its centre line stays
    expect(waySegments(laid([{ id: 2, piece: 0 }], [])).length).toBe(1);
  });
});

describe("the ridden route's material", () => {
  it.each([
    ["a residential street", "residential", "road"],
    ["a footway", "footway", "path"],
    ["a cycleway", "cycleway", "path"],
  ])("on %s: %s", (_, cls, kind) => {
    const w = world({ route: { stretches: [{ from_m: 0, to_m: 100, way: { id: 1, piece: 0 }, from_arc_m: 0, to_arc_m: 100, reversed: false }] } });
    (w.ways[0] as { class: string }).class = cls;
    const ridden = buildWays(w).filter((p) => p.ridden);
    expect(ridden.length).toBeGreaterThan(0);
    for (const p of ridden) expect(p.kind).toBe(kind);
  });
});

describe("invented route stretches", () => {
  const invented = (extra: Record<string, unknown>) => {
    const centreline = Array.from({ length: 21 }, (_, i) => ({ distance_m: 5 * i, x: 5 * i, y: 0, z: 0 }));
    return buildWays({ ...world(extra), ways: [], centreline, route: { stretches: [{ from_m: 0, to_m: 100, source: "invented", from_arc_m: 0, to_arc_m: 100, reversed: false, invented_road: [] }] } } as unknown as World);
  };
  it.each([
    ["a walking-level Munich: its plaza paving", { vernacular_default: "munich", pavement_source: "walking_level" }, ["paving"]],
    ["Munich without a walking level: a road with kerbs and centre line", { vernacular_default: "munich", pavement_source: "none" }, ["road", "kerb", "markings"]],
    ["a walking-level Berlin (it paves no plazas): a road", { vernacular_default: "berlin", pavement_source: "walking_level" }, ["road", "kerb", "markings"]],
  ])("%s", (_, extra, want) => {
    const pieces = invented(extra);
    expect(pieces.map((p) => p.kind)).toEqual(want);
    if (want[0] === "paving") expect(pieces[0].colour).toBe(hex(pavingLookOf("munich", "munich-slabs").average));
  });
});
