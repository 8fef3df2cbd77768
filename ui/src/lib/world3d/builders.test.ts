import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { demoWorld } from "../../../tools/demo-world/generate";
import { buildSkyline, ChunkPlan, ChunkBuilder } from "./chunk";
import { coverDelivery, growCover, RoadDistance, wayEdgeRaster } from "./cover";
import { bandOf, BANDS, buildJunctions, buildWays, centreDashes, centreLineBand, drawOrder, groundHeightAt, ribbon, RIDDEN_ORDER } from "./ways";
import { buildTerrainTile, finerTilesOf } from "./terrain";
import { QuayStep } from "./water";
import { routeWorld, tile } from "./fixtures.test-helpers";
import { buildPavementChunk } from "./pavement";
import { pavingLayers } from "./paving";
import { BRIDGE_PASS_BODIES, bridgeKit, deckArchRibs, haunchDepth, MATERIAL, tiedArchRise } from "./structures";
import { Bucket } from "./mesh";

const slope = (x: number, z: number) => 0.1 * x + 0.05 * z + 0.001 * x * z;

describe("terrain tiles", () => {
  it("draws a plain tile as two triangles a cell and skirts round its edge", () => {
    const t = tile("near", 0, 0, 4, 10, slope);
    const d = buildTerrainTile(t, [], undefined);
    // 16 cells × 2 triangles, 16 edge sides × 2 skirt triangles.
    expect(d.indices.length / 3).toBe(32 + 32);
    expect(d.positions.length / 3).toBe(25 + 32);
    expect(d.indices).toBeInstanceOf(Uint32Array);
    expect(Math.max(...d.uvs)).toBe(1);
    // Skirts hang 0.5 × spacing below their source.
    expect(Math.min(...Array.from(d.positions).filter((_, i) => i % 3 === 1))).toBeCloseTo(-5, 5);
    const [cx, , cz, r] = d.sphere;
    expect([cx, cz]).toEqual([20, 20]);
    expect(r).toBeGreaterThan(Math.hypot(20, 20));
  });

  it("leaves holes where finer tiles draw: a tile fully covered gives only skirts", () => {
    const coarse = tile("mid", 0, 0, 2, 20);
    const finer = [tile("near", 0, 0, 2, 10), tile("near", 1, 0, 2, 10), tile("near", 0, 1, 2, 10), tile("near", 1, 1, 2, 10)];
    expect(finerTilesOf(coarse, [coarse, ...finer])).toHaveLength(4);
    const d = buildTerrainTile(coarse, finer, undefined);
    expect(d.indices.length).toBe(0);
    const half = buildTerrainTile(coarse, finer.slice(0, 2), undefined);
    // The two cells left (z from 20 to 40) and skirts on their six open sides; the hole's side too.
    expect(half.indices.length / 3).toBe(2 * 2 + 2 * 6);
  });

  it("gives neighbouring tiles of equal spacing the same normals on their shared edge", () => {
    const a = tile("near", 0, 0, 4, 10, slope), b = tile("near", 1, 0, 4, 10, slope);
    const da = buildTerrainTile(a, [], undefined, [b]), db = buildTerrainTile(b, [], undefined, [a]);
    // The corners lack the tiles above and below, so they keep their own normals.
    for (let r = 1; r < 4; r++) {
      const ia = r * 5 + 4, ib = r * 5;
      expect(da.positions[3 * ia]).toBe(db.positions[3 * ib]);
      for (let k = 0; k < 3; k++) expect(da.normals[3 * ia + k]).toBeCloseTo(db.normals[3 * ib + k], 6);
    }
  });

  it("subdivides a cell half over a lake and lowers its inner points under the water", () => {
    // Flat ground at 10 m; a lake from x = 25 eastward with its level at 10.
    const lake = { level_m: 10, polygon: [[25, -100], [200, -100], [200, 200], [25, 200]] };
    const world = routeWorld([[100, 0]], { water: [lake] });
    const step = new QuayStep(world);
    expect(step.capAt(60, 50)).toBeCloseTo(9.5, 6);       // 35 m from a plain shore
    expect(step.capAt(30, 50)).toBeCloseTo(9.75, 6);      // 5 m from it: half the drop
    expect(step.capAt(0, 50)).toBeUndefined();
    const t = tile("near", 0, 0, 2, 20, () => 10);
    const d = buildTerrainTile(t, [], step);
    const ys = Array.from(d.positions).filter((_, i) => i % 3 === 1);
    // m = ceil(20 / 5) = 4 subdivisions; something dropped to 9.5 m.
    expect(Math.min(...ys.slice(0, d.positions.length / 3))).toBeLessThan(9.6);
    // Grid corners outside the lake keep their height.
    expect(d.positions[1]).toBe(10);
    expect(d.indices.length / 3).toBeGreaterThan(8 + 16);
  });
});

describe("terrain cells cut along a quay", () => {
  // Flat ground at 10 m; a lake from x = 25 eastward at level 10 whose west
  // edge (the last side of its ring, 650 m to 950 m along it) is a quay.
  const lake = { level_m: 10, polygon: [[25, -100], [200, -100], [200, 200], [25, 200]] };
  const quayWorld = routeWorld([[100, 0]], { water: [lake], water_edges: [{ kind: "quay", body: 0, from: 650, to: 950 }] });
  const step = new QuayStep(quayWorld);
  const d = buildTerrainTile(tile("near", 0, 0, 2, 20, () => 10), [], step);
  const at = (v: number) => [d.positions[3 * v], d.positions[3 * v + 1], d.positions[3 * v + 2]];
  const tris: number[][] = [];
  for (let t = 0; t < d.indices.length; t += 3) tris.push([d.indices[t], d.indices[t + 1], d.indices[t + 2]]);
  const ground = tris.filter((t) => t.every((v) => Math.abs(at(v)[1] - 10) < 0.6 && at(v)[1] > 9.4));   // skirts drop 10 m

  it("finds the quay's segments by box", () => {
    expect(step.quaysIn(20, 0, 40, 20).length).toBe(1);
    expect(step.quaysIn(0, 0, 20, 20)).toEqual([]);
    expect(step.quaysIn(24, 210, 26, 220)).toEqual([]);   // beyond the quay's end
  });

  it("steps the ground down at the quay line with no triangle across it", () => {
    const onLine = new Set<number>();
    for (const t of ground) {
      const xs = t.map((v) => at(v)[0]);
      expect(Math.min(...xs) >= 25 - 1e-4 || Math.max(...xs) <= 25 + 1e-4).toBe(true);
      for (const v of t) if (Math.abs(at(v)[0] - 25) < 1e-4) onLine.add(Math.round(at(v)[1] * 100) / 100);
    }
    // The land side keeps 10 m; the water side drops to the quay cap (level − 0.5).
    expect([...onLine].sort((a, b) => a - b)).toEqual([9.5, 10]);
  });

  it("draws each quay patch from both sides, facing up on the front", () => {
    const key = (t: number[]) => [...t].sort((a, b) => a - b).join(",");
    const cut = ground.filter((t) => t.some((v) => Math.abs(at(v)[0] - 25) < 1e-4));
    expect(cut.length).toBeGreaterThan(0);
    const count = new Map<string, number>();
    for (const t of cut) count.set(key(t), (count.get(key(t)) ?? 0) + 1);
    for (const n of count.values()) expect(n).toBe(2);
    for (const t of cut) {
      const v = t.find((i) => Math.abs(at(i)[0] - 25) < 1e-4)!;
      expect(d.normals[3 * v + 1]).toBeGreaterThan(0.9);   // the back faces did not cancel the normal
    }
  });
});

describe("ground cover", () => {
  const world = routeWorld([[640, 0]]);
  const road = new RoadDistance(world);
  const t = tile("near", 0, 0, 16, 10);
  it("grows only short tufts with lush and bright 0.5 at ground detail off", () => {
    const list = growCover({ tile: t, level: "off", place: true, road });
    expect(list.length).toBeGreaterThan(100);
    expect(new Set(list.map((i) => i.kind))).toEqual(new Set(["short"]));
    expect(list.every((i) => i.lush === 0.5 && i.bright === 0.5)).toBe(true);
    expect(list.every((i) => Math.abs(i.z) >= 4.2 && Math.abs(i.z) <= 40.01)).toBe(true);
  });

  it("keeps ranked cover off the way edges and inside its reach, the same on every run", () => {
    const segments = [{ ax: 0, az: 0, bx: 640, bz: 0, ha: 2.5, hb: 2.5 }];
    const raster = wayEdgeRaster(t, segments);
    expect(raster.size).toBe(320);
    expect(raster.data[0]).toBe(0);                               // on the road
    expect(raster.data[20 * 320 + 10]).toBe(200);                 // 10 m off: saturated
    const grow = () => growCover({ tile: t, level: "standard", place: true, road, raster });
    const list = grow();
    expect(list).toEqual(grow());
    expect(list.every((i) => Math.abs(i.z) >= 2.5 + 0.2 - 0.5 && Math.abs(i.z) < 75)).toBe(true);
    expect(list.some((i) => i.kind === "stone")).toBe(true);
    const del = coverDelivery(list, true);
    expect(del.sprites.count + del.stones.count).toBe(list.length);
    expect(del.sprites.matrices).toHaveLength(16 * del.sprites.count);
    expect(del.stones.colors).toHaveLength(3 * del.stones.count);
  });

  it("grows nothing on tiles coarser than 12 m", () => {
    expect(growCover({ tile: tile("mid", 0, 0, 8, 40), level: "high", place: true, road })).toEqual([]);
  });
});

describe("ways", () => {
  it("bands classes and orders their draws", () => {
    expect(bandOf("primary_link")).toBe("carriage");
    expect(bandOf("living_street")).toBe("resi");
    expect(bandOf("parking_aisle")).toBe("service");
    expect(bandOf("cycleway")).toBe("cycle");
    expect(bandOf("bridleway")).toBe("foot");
    expect(BANDS).toHaveLength(5);
    expect(drawOrder(0, "kerb")).toBe(2 + 8 * 13);
    expect(drawOrder(-9, "foot")).toBe(drawOrder(-8, "foot"));
    expect(drawOrder(9, "carriage junction")).toBe(2 + 15 * 13 + 12);
    expect(RIDDEN_ORDER).toBe(1000);
    expect(() => centreLineBand("service")).toThrow("the service band carries no centre line");
  });

  it("dashes centre lines 3 m on, 3 m off, leaving out pieces under 0.25 m", () => {
    expect(centreDashes(10)).toEqual([[0, 3], [6, 9]]);
    expect(centreDashes(12.2)).toEqual([[0, 3], [6, 9]]);
    expect(centreDashes(12.3)).toEqual([[0, 3], [6, 9], [12, 12.3]]);
  });

  it("mitres a ribbon's corner at most twofold and fills round joints", () => {
    const r = ribbon([[0, 0], [10, 0], [10, 10]], { widthAt: () => 4, heights: [0, 0, 0], joints: true });
    // Two side points per point, a centre and six joint points at the inner one.
    expect(r.positions.length / 3).toBe(6 + 7);
    const inner = [r.positions[6], r.positions[8]];
    expect(Math.hypot(inner[0] - 10, inner[1])).toBeCloseTo(2 * Math.SQRT2, 5);
  });
});

describe("building chunks of the demo world", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  const plan = new ChunkPlan(world);
  it("puts the bridge and the quay pieces in chunks and builds them as packed meshes", () => {
    const bridge = plan.items.find((i) => i.kind === "bridge")!;
    // The bridge's first run is halfway along just inside the second kilometre.
    expect(bridge.place.home).toBe(1);
    const quays = plan.items.filter((i) => i.kind === "quay");
    expect(quays.length).toBe(4);   // 140 m of quay in four equal pieces
    const del = new ChunkBuilder(plan).build(bridge.place.key);
    expect(del.bridgesDrawn).toEqual([0]);
    expect(new ChunkBuilder(plan).build(quays[0].place.key).quaysDrawn.length).toBeGreaterThan(0);
    for (const [i, m] of del.meshes.entries()) {
      const n = m.positions.length / 3;
      expect(m.colors).toBeInstanceOf(Uint8Array);
      expect(m.normals).toBeInstanceOf(Int16Array);
      expect(m.indices).toBeInstanceOf(Uint16Array);
      expect(m.colors.length).toBe(3 * n);
      expect(Math.max(...m.indices)).toBeLessThan(n);
      expect(del.spheres[i][3]).toBeGreaterThan(0);
    }
  });

  it("slices a chunk: the first item always, then until the budget is spent", () => {
    const key = plan.keys()[0];
    const flight = new ChunkBuilder(plan).begin(key);
    flight.slice(0);
    expect(flight.done).toBe((plan.byKey.get(key) ?? []).length <= 1);
    while (!flight.done) flight.slice(0);
    expect(flight.finalise().meshes.length).toBeGreaterThan(0);
  });
});

describe("junction polygons", () => {
  // A fan round node 7 at layer 0: apex and four hull points.
  const polygon = (node: number, layer = 0) => ({
    node, layer,
    positions: Float32Array.from([0, 0.05, 0, 5, 0.05, 0, 0, 0.05, 5, -5, 0.05, 0, 0, 0.05, -5]),
    indices: Uint32Array.from([0, 1, 2, 0, 2, 3, 0, 3, 4, 0, 4, 1]),
  });
  const way = (id: number, cls: string, extra: Record<string, unknown> = {}) => ({
    id, piece: 0, class: cls, width_m: 6, polyline: [[0, 0], [50, 0]], nodes: [7, 8], ...extra,
  });
  const cases: { name: string; ways: Record<string, unknown>[]; stretches?: unknown[]; polygons?: unknown[]; pavements?: unknown[]; want: { order: number; kind: string } | null }[] = [
    { name: "carriage outranks resi", ways: [way(1, "residential"), way(2, "primary_link")], want: { order: drawOrder(0, "carriage junction"), kind: "junction" } },
    { name: "a service road and a footway", ways: [way(1, "footway"), way(2, "service")], want: { order: drawOrder(0, "service junction"), kind: "junction" } },
    { name: "a ridden way meeting there fills it as road", ways: [way(1, "residential"), way(2, "cycleway")], stretches: [{ way: { id: 2, piece: 0 }, from_m: 0, to_m: 50 }], want: { order: RIDDEN_ORDER, kind: "road" } },
    { name: "ways of another layer do not count", ways: [way(1, "primary", { layer: 1 }), way(2, "footway")], want: { order: drawOrder(0, "foot junction"), kind: "junction" } },
    { name: "a layer −9 junction is drawn as −8", ways: [way(1, "tertiary", { layer: -9 })], polygons: [polygon(7, -9)], want: { order: drawOrder(-8, "carriage junction"), kind: "junction" } },
    { name: "a way the pavements cover gives the fill no band", ways: [way(1, "primary"), way(2, "footway")], pavements: [{ chunk_x: 0, chunk_z: 0, paved_ways: [{ id: 1, piece: 0 }] }], want: { order: drawOrder(0, "foot junction"), kind: "junction" } },
    { name: "a ridden footway meeting there fills it in the ridden-path material", ways: [way(1, "footway")], stretches: [{ way: { id: 1, piece: 0 }, from_m: 0, to_m: 50 }], want: { order: RIDDEN_ORDER, kind: "path" } },
    { name: "an undrawn tunnel leaves nothing to take the band from", ways: [way(1, "primary", { structure: "tunnel" })], want: null },
    { name: "two bus-lane ways running on into each other", ways: [way(1, "primary", { bus_lanes: 1 }), way(2, "primary", { bus_lanes: 1, nodes: [9, 7] })], want: null },
    { name: "a bus-lane way meeting another in its middle is filled", ways: [way(1, "primary", { bus_lanes: 1, nodes: [6, 7, 8], polyline: [[-50, 0], [0, 0], [50, 0]] }), way(2, "primary", { bus_lanes: 1 })], want: { order: drawOrder(0, "carriage junction"), kind: "junction" } },
  ];
  it.each(cases)("$name", (c) => {
    const world = routeWorld([[50, 0]], { ways: c.ways, junction_polygons: c.polygons ?? [polygon(7)], route: { legs: [], stretches: c.stretches ?? [] }, ...(c.pavements ? { pavements: c.pavements } : {}) });
    const got = buildJunctions(world);
    if (!c.want) return expect(got).toEqual([]);
    expect(got).toHaveLength(1);
    expect({ order: got[0].order, kind: got[0].kind }).toEqual(c.want);
    expect(got[0].ribbon.indices).toHaveLength(12);
  });

  it("drops triangles that index past the polygon's positions", () => {
    const bad = { ...polygon(7), indices: Uint32Array.from([0, 1, 2, 0, 2, 9]) };
    const got = buildJunctions(routeWorld([[50, 0]], { ways: [way(1, "primary")], junction_polygons: [bad] }));
    expect(got[0].ribbon.indices).toEqual([0, 1, 2]);
  });
});

describe("the demo world's footway and side-road junction", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  it("reads back a pavement square whose top, kerbstones and apron build into two meshes", () => {
    expect(world.pavements).toHaveLength(1);
    const p = world.pavements[0];
    const d = buildPavementChunk(world, { chunk_x: p.chunk_x, chunk_z: p.chunk_z, layers: Object.entries(pavingLayers(p.paving_table)) })!;
    expect(d.kinds).toEqual(["pavement", "apron"]);
    const [pave] = d.meshes;
    // Every vertex stands in its 250 m square, close to the ground it was laid on.
    for (let v = 0; v < pave.positions.length / 3; v++) {
      const x = pave.positions[3 * v], y = pave.positions[3 * v + 1], z = pave.positions[3 * v + 2];
      expect(Math.floor(x / 250)).toBe(p.chunk_x);
      expect(Math.floor(z / 250)).toBe(p.chunk_z);
      expect(Math.abs(y - groundHeightAt(world, x, z)!)).toBeLessThan(0.2);
    }
    // Top vertices of the London flags take layer 0 of the texture array.
    const greens = new Set<number>();
    for (let v = 0; v < pave.colors.length / 3; v++) if (pave.colors[3 * v] === 255 && pave.colors[3 * v + 2] === 255) greens.add(pave.colors[3 * v + 1]);
    expect([...greens]).toEqual([0]);
  });

  it("fills the junction where the service road leaves the lane in the lane's band", () => {
    const [j] = buildJunctions(world);
    expect(j.order).toBe(drawOrder(0, "resi junction"));
    expect(j.ribbon.indices).toHaveLength(18);
  });
});

describe("bridge span forms", () => {
  // A straight 60 m deck 6 m above still water at 0 m, on piers at 20 and 40 m.
  const bridgeWorld = (kind: string, extra: Record<string, unknown> = {}, width = 10) => {
    const polyline = Array.from({ length: 13 }, (_, i) => [i * 5, 6, 0]);
    return {
      world: routeWorld([[60, 0]], {
        ways: [{ id: 9, piece: 0, class: "tertiary", width_m: width, polyline, height_m: polyline.map(() => 6) }],
        water: [{ level_m: 0, polygon: [[-10, -50], [70, -50], [70, 50], [-10, 50]] }],
      }),
      bridge: { runs: [{ way: { id: 9, piece: 0 }, from_m: 0, to_m: 60 }], beneath: { water: { body: 0 } }, kind, piers: [{ arc_m: 20, bearing_deg: 0 }, { arc_m: 40, bearing_deg: 0 }], ...extra },
    };
  };
  const kitPass = (kind: string, extra?: Record<string, unknown>, width?: number) => {
    const { world, bridge } = bridgeWorld(kind, extra, width);
    const kit = bridgeKit(world, bridge)!;
    const buckets = new Map<number, Bucket>();
    BRIDGE_PASS_BODIES.kit(kit, (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
    const ys: number[] = [];
    for (const b of buckets.values()) { const p = b.positions.view(); for (let i = 1; i < p.length; i += 3) ys.push(p[i]); }
    return { buckets, top: Math.max(...ys), bottom: Math.min(...ys), vertices: ys.length };
  };
  const cases: { kind: string; extra?: Record<string, unknown>; materials: string[]; top: [number, number] }[] = [
    { kind: "steel_girder", materials: ["bridge kit", "stone"], top: [6.2, 10.1] },     // fascias 0.2 m up; end pylons of a 10 m deck
    { kind: "haunched_beam", materials: ["bridge kit", "concrete"], top: [6.2, 6.2] },
    { kind: "stone_arch", materials: ["stone"], top: [6 + 2.4, 6 + 2.4] },               // pilasters over the piers
    { kind: "tied_arch", materials: ["bridge kit", "stone"], top: [6 + 0.9 + 6.5 + 0.5, 6 + 0.9 + 6.5 + 0.5] },
    { kind: "steel_truss", materials: ["bridge kit", "stone"], top: [6 + 4.6, 6 + 4.6] },
    { kind: "deck_arch", materials: ["bridge kit", "stone"], top: [6.2, 6.2] },
    { kind: "deck_arch", extra: { stone_spans: [1] }, materials: ["bridge kit", "stone"], top: [6.2, 6.2] },
  ];
  it.each(cases)("draws a $kind kit in its materials, from the river bed to its top", (c) => {
    const got = kitPass(c.kind, c.extra);
    expect([...got.buckets.keys()].sort()).toEqual(c.materials.map((m) => MATERIAL[m as keyof typeof MATERIAL]).sort());
    expect(got.top).toBeGreaterThanOrEqual(c.top[0] - 1e-4);
    expect(got.top).toBeLessThanOrEqual(c.top[1] + 1e-4);
    expect(got.bottom).toBeGreaterThanOrEqual(-1 - 1e-4);
    expect(kitPass(c.kind, c.extra).vertices).toBe(got.vertices);
  });

  it("draws no kit for a form it does not know", () => {
    expect(kitPass("suspension").vertices).toBe(0);
  });

  it("sizes the forms by their rules", () => {
    expect([7, 14, 21, 35].map(deckArchRibs)).toEqual([4, 4, 6, 8]);
    expect([20, 40, 60].map(tiedArchRise)).toEqual([6.5, 6.5, 9.6]);
    expect([0, 0.25, 0.5, 1].map(haunchDepth)).toEqual([1.9, 1.15, 0.9, 1.9]);
    // The girder's end pylons stand only on decks at least 8 m wide.
    expect(kitPass("steel_girder", {}, 7).top).toBeCloseTo(6.2, 4);
    // Spans listed as stone are laid in stone rather than ribs.
    const stoneOf = (extra: Record<string, unknown>) => kitPass("deck_arch", extra).buckets.get(MATERIAL.stone)!.vertexCount;
    expect(stoneOf({ stone_spans: [1] })).toBeGreaterThan(stoneOf({}));
    // A deck arch's ribs stay under the road slab.
    const ribs = kitPass("deck_arch");
    const paint = ribs.buckets.get(MATERIAL["bridge kit"])!.positions.view();
    let underDeck = 0;
    for (let i = 1; i < paint.length; i += 3) if (paint[i] <= 6 - 0.35 + 1e-4) underDeck++;
    expect(underDeck).toBeGreaterThan(0.5 * (paint.length / 3));
  });
});

describe("the skyline group", () => {
  it("builds every tower once with its own meshes, naming the chunk of those that chunks also draw", () => {
    const square = (x: number, z: number, s: number): [number, number][] => [[x, z], [x + s, z], [x + s, z + s], [x, z + s]];
    const buildings = [
      { footprint: square(50, 10, 10), parts: [{ footprint: square(50, 10, 10), height_m: 8 }] },
      { footprint: square(1200, 30, 20), skyline_tower: "far", parts: [{ footprint: square(1200, 30, 20), height_m: 90 }] },
      { footprint: square(300, 20, 20), skyline_tower: true, parts: [{ footprint: square(300, 20, 20), height_m: 60 }] },
      { footprint: [[0, 0], [1, 1]], skyline_tower: true, parts: [] },
    ];
    const plan = new ChunkPlan(routeWorld([[1500, 0]], { buildings }));
    expect(plan.items.filter((i) => i.kind === "building").map((i) => i.index)).toEqual([0, 2]);   // a far tower is in no chunk
    const d = buildSkyline(plan);
    expect(d.spans.map((s) => [s.building, s.chunkKey])).toEqual([[1, null], [2, plan.items.find((i) => i.index === 2)!.place.key]]);
    for (const s of d.spans) {
      expect(s.count).toBeGreaterThan(0);
      const top = Math.max(...d.meshes.slice(s.from, s.from + s.count).flatMap((m) => Array.from(m.positions).filter((_, k) => k % 3 === 1)));
      expect(top).toBe(s.building === 1 ? 90 : 60);
    }
  });
});

describe("way spans inside junction fills", () => {
  // A fill round node 7 at the origin: the square |x|, |z| ≤ 4 in two triangles,
  // or a quadrilateral whose east side slants from (4, −6) to (8, 6).
  const fill = (node: number, east: [number, number, number, number] = [4, -4, 4, 4], layer = 0) => ({
    node, layer,
    positions: Float32Array.from([-4, 0.05, -4, east[0], 0.05, east[1], east[2], 0.05, east[3], -4, 0.05, 4]),
    indices: Uint32Array.from([0, 1, 2, 0, 2, 3]),
  });
  const way = (id: number, extra: Record<string, unknown> = {}) => ({
    id, piece: 0, class: "residential", width_m: 6, polyline: [[0, 0], [50, 0]], height_m: [10, 20], nodes: [7, 8], ...extra,
  });
  const piecesOf = (ways: unknown[], polygons: unknown[], kind: string) =>
    buildWays(routeWorld([[50, 0]], { ways, junction_polygons: polygons, route: { legs: [], stretches: [] } })).filter((p) => p.kind === kind);
  const xs = (r: { positions: number[] }) => r.positions.filter((_, i) => i % 3 === 0);
  const vertex = (r: { positions: number[] }, v: number) => r.positions.slice(3 * v, 3 * v + 3);

  it("starts the band, its kerbs and its centre line where the fill ends, on the fill's outline", () => {
    for (const kind of ["band", "kerb", "markings"]) {
      const [p] = piecesOf([way(1)], [fill(7)], kind);
      expect(Math.min(...xs(p.ribbon)), kind).toBeCloseTo(4, 5);
    }
    const [band] = piecesOf([way(1)], [fill(7)], "band");
    // The cut end's two points at x = 4, 3 m either side, at the way's height there.
    expect(vertex(band.ribbon, 0).map((v) => +v.toFixed(3))).toEqual([4, 10.8, 3]);
    expect(vertex(band.ribbon, 1).map((v) => +v.toFixed(3))).toEqual([4, 10.8, -3]);
  });

  it.each([
    // The slanted side runs 72° from the way: the end lies along it.
    { name: "a cut across the way lies on the outline", east: [4, -6, 8, 6] as [number, number, number, number], left: [7, 3], right: [5, -3] },
    // A side within 60° of the way: the end stays square to it.
    { name: "a cut within 60° of the way stays square", east: [4, -10, 20, 4] as [number, number, number, number], left: undefined, right: undefined },
  ])("$name", ({ east, left, right }) => {
    const [band] = piecesOf([way(1)], [fill(7, east)], "band");
    const [l, r] = [vertex(band.ribbon, 0), vertex(band.ribbon, 1)];
    if (left && right) {
      expect([l[0], l[2]].map((v) => +v.toFixed(3))).toEqual(left);
      expect([r[0], r[2]].map((v) => +v.toFixed(3))).toEqual(right);
    } else {
      expect(l[0]).toBeCloseTo(r[0], 5);
      expect(Math.abs(l[2] - r[2])).toBeCloseTo(6, 5);
    }
  });

  it("leaves no ground between the fill and a way that leaves it through a corner of its outline", () => {
    // The demo world's shape: a hexagon whose east corner sits on the way.
    const hull = [[-5, 0], [-4, 5], [4, 5], [5, 0], [4, -3.2], [-4, -3.2]];
    const hexagon = { node: 7, layer: 0, positions: Float32Array.from([[0, 0.8], ...hull].flatMap(([x, z]) => [x, 0.05, z])),
      indices: Uint32Array.from(hull.flatMap((_, k) => [0, 1 + ((k + 1) % hull.length), 1 + k])) };
    const [band] = piecesOf([way(1)], [hexagon], "band");
    const inHull = ([x, z]: number[]) => hull.every((a, k) => { const b = hull[(k + 1) % hull.length]; return (b[0] - a[0]) * (z - a[1]) - (b[1] - a[1]) * (x - a[0]) <= 1e-6; });
    const [l, r] = [vertex(band.ribbon, 0), vertex(band.ribbon, 1)];
    expect([inHull([l[0], l[2]]), inHull([r[0], r[2]])]).toEqual([true, true]);
    expect(l[0]).toBeCloseTo(r[0], 5);                            // drawn square
    expect(l[0]).toBeGreaterThan(3.5);                            // and not far into the fill
  });

  it("splits a way crossing a fill in its middle into two runs, none inside the fill", () => {
    const through = way(1, { polyline: [[-50, 0], [-2, 0], [2, 1], [50, 0]], height_m: [10, 10, 10, 10], nodes: [6, 7, 7, 8] });
    const bands = piecesOf([through], [fill(7)], "band");
    expect(bands).toHaveLength(2);
    for (const b of bands) for (const x of xs(b.ribbon)) expect(Math.abs(x)).toBeGreaterThanOrEqual(4 - 1e-4);
    expect(bands.map((b) => Math.sign(xs(b.ribbon)[0]))).toEqual([-1, 1]);
  });

  it.each([
    { name: "a fill of another layer", ways: [way(1)], polygons: [fill(7, undefined, 1)] },
    { name: "a fill of another node", ways: [way(1, { nodes: [5, 8] })], polygons: [fill(7)] },
    { name: "two bus-lane ways running on into each other, left open", ways: [way(1, { bus_lanes: 1 }), way(2, { bus_lanes: 1, polyline: [[0, 0], [-50, 0]], nodes: [7, 9] })], polygons: [fill(7)] },
  ])("draws the whole way past $name", ({ ways, polygons }) => {
    const [band] = piecesOf(ways, polygons, "band");
    expect(Math.min(...xs(band.ribbon))).toBeCloseTo(0, 5);
  });
});
