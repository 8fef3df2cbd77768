import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { Bucket } from "./mesh";
import { MATERIAL } from "./structures";
import { LAID_STYLES } from "./city/laid-table";
import { LAID_MASONRY } from "./city/masonry";
import { foldedFnv } from "./city/choice";
import { RouteIndex } from "./keys";
import { DEFAULT_VIADUCT as DEFAULT_VIADUCT_LOOK, viaductLookOf } from "./city/styles";
import { appendViaductPiece, archProfile, infillOf, nearViaductPieces, viaductPieces, type ViaductRecord } from "./viaducts";

const straight = (length: number, extra: Partial<ViaductRecord> = {}): ViaductRecord => ({ lines: ["S1"], polyline: [[0, 0], [length, 0]], deck_m: 8, width_m: 10, ...extra });

describe("viaduct pieces", () => {
  it.each([
    // [line length, look, girder spans, pieces expected as kind:support count]
    ["a 150 m line at the default rhythm", 150, DEFAULT_VIADUCT_LOOK, [], ["arches:6", "arches:6", "arches:2"]],
    ["Berlin's 14.9 m rhythm over 150 m", 150, viaductLookOf("berlin"), [], ["arches:6", "arches:4"]],
    ["a girder span in the middle", 150, DEFAULT_VIADUCT_LOOK, [{ from_m: 62, to_m: 80 }], ["arches:6", "girder:0", "arches:6"]],
  ] as const)("%s", (_name, length, look, girders, expected) => {
    const pieces = viaductPieces(straight(length, { girder_spans: girders.map((g) => ({ ...g })) }), 0, look);
    expect(pieces.map((p) => `${p.kind}:${p.supports.length}`)).toEqual(expected);
    // Pieces tile the line end to end, without gaps or overlaps.
    expect(pieces[0].from).toBe(0);
    for (let i = 1; i < pieces.length; i++) expect(pieces[i].from).toBeCloseTo(pieces[i - 1].to, 9);
    expect(pieces[pieces.length - 1].to).toBeCloseTo(length, 9);
  });

  it("lengthens a girder span 1.8 m at both ends and keeps every pier out of it", () => {
    const pieces = viaductPieces(straight(150, { girder_spans: [{ from_m: 60, to_m: 80 }] }), 0, DEFAULT_VIADUCT_LOOK);
    const girder = pieces.find((p) => p.kind === "girder")!;
    expect([girder.from, girder.to]).toEqual([58.2, 81.8]);
    const half = DEFAULT_VIADUCT_LOOK.pierM / 2;
    for (const s of pieces.flatMap((p) => p.supports)) expect(s + half <= 58.2 || s - half >= 81.8).toBe(true);
  });

  it("gives nothing for a line of fewer than two points and leaves out pieces beyond 400 m of the route", () => {
    expect(viaductPieces({ polyline: [[0, 0]] }, 0, DEFAULT_VIADUCT_LOOK)).toEqual([]);
    const route = new RouteIndex([{ d: 0, x: 0, z: 0 }, { d: 5, x: 5, z: 0 }]);
    const world = { viaducts: [straight(1000)], vernacular_default: "london" } as unknown as World;
    const near = nearViaductPieces(world, route);
    expect(near.length).toBeGreaterThan(0);
    expect(near.length).toBeLessThan(viaductPieces(straight(1000), 0, DEFAULT_VIADUCT_LOOK).length);
    for (const p of near) expect(Math.hypot(p.mid[0], p.mid[1])).toBeLessThanOrEqual(400 + 5);
  });
});

describe("viaduct looks", () => {
  it("falls back to the default look and rises Berlin's arches 0.4 of their span", () => {
    expect(viaductLookOf("paris")).toBe(DEFAULT_VIADUCT_LOOK);
    const a = archProfile(viaductLookOf("berlin"), 20, 0, 13.45);
    expect(a.crown - a.springing).toBeCloseTo(0.4 * 13.45, 9);
    expect(a.at(13.45 / 2)).toBeCloseTo(a.crown, 9);
    expect(a.at(0)).toBeCloseTo(a.springing, 9);
  });

  it("fills Berlin's arches about 3/4 bricked, 1/8 shuttered and 1/8 glazed", () => {
    const counts: Record<string, number> = {};
    for (let k = 0; k < 4000; k++) { const i = infillOf(viaductLookOf("berlin"), 77, k); counts[i] = (counts[i] ?? 0) + 1; }
    expect(counts.bricked / 4000).toBeCloseTo(0.75, 1);
    expect(counts.shuttered / 4000).toBeCloseTo(0.125, 1);
    expect(counts.glazed / 4000).toBeCloseTo(0.125, 1);
    expect(counts.open).toBeUndefined();
  });
});

// A laid vertex's palette by its table and number, "style:name".
const paletteOf = (table: number, n: number) => { const s = LAID_STYLES[table - 1]; return `${s}:${Object.keys(LAID_MASONRY[s].palettes)[n - 1]}`; };

describe("drawing a viaduct piece", () => {
  const world = (v: ViaductRecord) => ({ viaducts: [v], vernacular_default: "berlin" }) as unknown as World;
  const draw = (v: ViaductRecord, detail: string, style = "berlin") => {
    const buckets = new Map<number, Bucket>();
    const bucketOf = (m: number) => { let b = buckets.get(m); if (!b) buckets.set(m, (b = new Bucket(m))); return b; };
    for (const p of viaductPieces(v, 0, viaductLookOf(v.vernacular ?? style))) appendViaductPiece(world(v), p, { detail, style, groundAt: () => 30, bucketOf });
    return buckets;
  };

  // A style lays its viaduct in its own palettes only: Paris holds no laid masonry, so its brick stays plain.
  it.each([
    ["berlin", ["berlin:stadtbahn-red", "berlin:stadtbahn-infill"]],
    ["london", ["london:sooty-grey", "london:stock"]],
    ["paris", []],
  ])("in %s, lays its brick with the style's palettes %j and the seed of its first line, and reaches the deck height", (style, palettes) => {
    const wall = draw(straight(60, { vernacular: style }), "standard", style).get(MATERIAL.wall)!;
    const laid = wall.laid?.view() ?? new Float32Array(), ys = wall.positions.view().filter((_, i) => i % 3 === 1);
    const codes = new Set<string>();
    for (let i = 0; i < laid.length; i += 3) if (laid[i]) codes.add(`${paletteOf(laid[i + 2], laid[i])}:${laid[i + 1]}`);
    const seed = foldedFnv("viaduct:S1");
    expect([...codes].sort()).toEqual(palettes.map((p) => `${p}:${seed}`).sort());
    expect(Math.max(...ys)).toBeCloseTo(38, 5);
    expect(Math.min(...ys)).toBeCloseTo(29.5, 5);
  });

  it("parks trains only at rich detail and only where the style keeps them", () => {
    // Only the trains' roofs stand above the deck (38 m) and its parapet.
    const highest = (detail: string, style: string) => {
      const P = draw(straight(400, { vernacular: style }), detail, style).get(MATERIAL.railing)?.positions.view() ?? new Float32Array();
      return Math.max(0, ...P.filter((_, i) => i % 3 === 1));
    };
    expect(highest("rich", "london")).toBeCloseTo(42.2, 4);
    expect(highest("standard", "london")).toBeLessThan(39);
    expect(highest("rich", "berlin")).toBeLessThan(39);
  });

  it("stands a girder span's columns on its support lines", () => {
    const v = straight(150, { vernacular: "london", girder_spans: [{ from_m: 60, to_m: 80, columns: "cast_iron", supports: [{ kind: "kerb", arc_m: 64 }, { kind: "island", arc_m: 76, across_m: 0 }] }] });
    const none = straight(150, { vernacular: "london", girder_spans: [{ from_m: 60, to_m: 80, columns: "cast_iron", supports: [] }] });
    const iron = (r: ViaductRecord) => draw(r, "standard", "london").get(MATERIAL.railing)!.vertexCount;
    // Three columns on a kerb line and one on an island, each with its capital: 8 boxes of 36 vertices.
    expect(iron(v) - iron(none)).toBe(8 * 36);
  });
});

describe("the city district's viaduct", () => {
  it("is planned into chunks near the route and drawn there in Berlin's laid brick, girders and all", async () => {
    const { readFileSync } = await import("node:fs");
    const { join } = await import("node:path");
    const { WorldContext } = await import("./protocol");
    const ctx = WorldContext.fromBytes(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw"))));
    const plan = ctx.chunkPlan;
    expect(plan.viaductPieces.filter((p) => p.kind === "girder")).toHaveLength(2);
    const key = plan.items.find((i) => i.kind === "viaduct")!.place.key;
    const d = ctx.chunk({ chunk: key, detail: "standard", vernacular: "berlin" })!;
    const wall = d.meshes.find((m) => m.material === MATERIAL.wall)!;
    const laid = [...wall.laid!], named = new Set<string>();
    for (let i = 0; i < laid.length; i += 3) if (laid[i]) named.add(paletteOf(laid[i + 2], laid[i]));
    expect(named.has("berlin:stadtbahn-red")).toBe(true);
  }, 60_000);
});
