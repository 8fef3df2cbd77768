import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import { Bucket } from "../mesh";
import { landmarkContext, pavementHeight, seenEdgesOf, viaductEndsOf } from "./landmark-context";
import { footing, LandmarkKit, type WorldLandmark } from "./landmark-kit";
import { appendLandmark, brickBridge, faceSeen, muralWall, screenSquare, SCREEN_TOWERS } from "./landmarks";
import { MURALS, muralPieces, paintMuralPages, pieceUv, PAGE_H, PAGE_W, ROW_PX, rowTop, stripPlace, STRIP_PX } from "./murals";
import { SLOT } from "./slots";
import type { PavementChunk } from "../pavement";

const buckets = () => { const b = new Map<number, Bucket>(); return { b, of: (m: number) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)! }; };
const square = (h: number): [number, number][] => [[-h, -h], [h, -h], [h, h], [-h, h]];
// A pavement chunk of two triangles over x, z in 0..20 rising 1 m per 10 m east, at 3 m.
const slab: PavementChunk = { chunk_x: 0, chunk_z: 0, positions: Float32Array.from([0, 3, 0, 20, 5, 0, 20, 5, 20, 0, 3, 20]), indices: [0, 1, 2, 0, 2, 3], uvs: new Float32Array(8), parts: new Uint8Array(4), pavings: new Uint8Array(4) };

describe("the pavement under a landmark", () => {
  it.each([
    [5, 5, 3.5], [10, 15, 4], [19.9, 0.1, 4.99], [25, 5, undefined], [-1, 10, undefined],
  ])("at (%d, %d) the pavement stands at %s", (x, z, y) => {
    const h = pavementHeight([slab], x, z);
    if (y === undefined) expect(h).toBeUndefined(); else expect(h).toBeCloseTo(y, 2);
  });

  it("puts the footing on the pavement, while its walls still reach the lowest ground", () => {
    const l: WorldLandmark = { key: "fontaine-des-mers", x: 10, z: 10, footprint: [square(4)] };
    const { baseY, groundMinY } = footing(l, () => 1, (x, z) => pavementHeight([slab], x, z));
    expect(baseY).toBeCloseTo(4.4, 5);           // the pavement's highest point under the footprint (x = 14)
    expect(groundMinY).toBeCloseTo(0.85, 5);     // the ground, 0.15 m under it
  });

  it("hands the pavement to the builder in landmark metres, and lays the fountain's apron on it", () => {
    const world = { pavements: [slab] } as unknown as World;
    const l: WorldLandmark = { key: "fontaine-des-mers", x: 10, z: 10, bearing_deg: 90, footprint: [square(2)] };
    const ctx = landmarkContext(world, l, { baseY: 4, clearingM: 25, bridges: [], groundAt: (x) => x / 10 });
    // Bearing 90°: along runs east, so the point 5 m along lies at x = 15.
    expect(ctx.pavementAt(5, 0)).toBeCloseTo(4.5, 3);
    expect(ctx.groundAt(5, 0)).toBeCloseTo(1.5, 9);
    // The ground under each footprint corner: (12, 8), (12, 12), (8, 12), (8, 8).
    expect(ctx.footprintGround[0].map((h) => Math.round(h! * 1e9) / 1e9)).toEqual([1.2, 1.2, 0.8, 0.8]);
    const { b, of } = buckets();
    appendLandmark(l, "standard", () => 1, "paris", of, [], [], { world });
    const paving = b.get(SLOT.paving)!;
    const P = paving.positions.data;
    for (let v = 0; v < paving.vertexCount; v++) {
      const expected = pavementHeight([slab], P[3 * v], P[3 * v + 2]);
      if (expected !== undefined) expect(P[3 * v + 1]).toBeCloseTo(expected + 0.03, 3);
    }
  });
});

describe("the edges a rider sees", () => {
  // A route along z = 0 from x = −100 to 100; a 10 m square landmark 30 m south of it.
  const centreline = Array.from({ length: 41 }, (_, i) => ({ x: -100 + 5 * i, z: 0 }));
  const l: WorldLandmark = { key: "elizabeth-tower", x: 0, z: 30, bearing_deg: 0, footprint: [square(5)] };
  // Edges of square(5) in local [x, z]: 0 faces −z (north, to the route), 1 faces +x, 2 faces +z (south, away), 3 faces −x.
  it.each([
    ["nothing in the way", [], [true, true, false, true]],
    ["a long building between the route and the landmark", [[[-150, 10], [150, 10], [150, 15], [-150, 15]]], [false, false, false, false]],
    ["a short building in front of the north face, seen past it from afar", [[[-20, 10], [20, 10], [20, 15], [-20, 15]]], [true, true, false, true]],
    ["long buildings to the east and west", [[[8, -5], [200, -5], [200, 60], [8, 60]], [[-200, -5], [-8, -5], [-8, 60], [-200, 60]]], [true, false, false, false]],
  ])("with %s", (_what, footprints, seen) => {
    const world = { centreline, buildings: footprints.map((footprint) => ({ footprint })) } as unknown as World;
    expect(seenEdgesOf(world, l)).toEqual(seen);
  });

  it("works the edges out only when a builder asks, and takes every edge as seen when unseen items are drawn", () => {
    const world = { centreline, buildings: [{ footprint: [[-150, 10], [150, 10], [150, 15], [-150, 15]] }] } as unknown as World;
    let asked = 0;
    const counting = new Proxy(world, { get: (t, k) => { if (k === "centreline") asked++; return Reflect.get(t, k); } });
    const ctx = landmarkContext(counting, l, { baseY: 0, clearingM: 30, bridges: [], groundAt: () => 0 });
    expect(asked).toBe(0);
    expect(ctx.seenEdges).toEqual([false, false, false, false]);
    const once = asked;
    expect(once).toBeGreaterThan(0);
    expect(ctx.seenEdges).toEqual([false, false, false, false]);
    expect(asked).toBe(once);
    expect(landmarkContext(world, l, { baseY: 0, clearingM: 30, bridges: [], groundAt: () => 0, drawUnseen: true }).seenEdges).toEqual([true, true, true, true]);
  });

  it("dresses only the seen faces of the clock tower with window bays", () => {
    const world = { centreline, buildings: [] } as unknown as World;
    const { b, of } = buckets();
    appendLandmark(l, "standard", () => 0, "london", of, [], [], { world });
    const glass = b.get(SLOT["landmark glass"])!, P = glass.positions.data;
    const zs = new Set<number>();
    for (let v = 0; v < glass.vertexCount; v++) zs.add(Math.round(P[3 * v + 2]));
    // Panes on the north face (z = 24) and none on the south one (z = 36); the belfry glass spans both.
    const onFace = (z: number) => { let n = 0; for (let v = 0; v < glass.vertexCount; v++) if (Math.abs(P[3 * v + 2] - z) < 0.1 && P[3 * v + 1] < 40) n++; return n; };
    expect(onFace(30 - 6.05)).toBeGreaterThan(0);
    expect(onFace(30 + 6.05)).toBe(0);
  });

  it("takes a wall facing no footprint edge as seen", () => {
    const ctx = { seenEdges: [false, false, false, false] } as never;
    expect(faceSeen({ key: "k", x: 0, z: 0, footprint: [square(5)] }, ctx, [0, 0], [1, 1])).toBe(true);
    expect(faceSeen({ key: "k", x: 0, z: 0 }, ctx, [0, 0], [1, 0])).toBe(true);
  });
});

describe("viaducts that end at a landmark", () => {
  const l: WorldLandmark = { key: "oberbaumbruecke", x: 0, z: 0, bearing_deg: 0, footprint: [[[-7, -35], [7, -35], [7, 35], [-7, 35]]], length_m: 70, width_m: 14, deck_m: 0 };
  it.each([
    ["ending at the bridge's end", [[10.5, -36], [10.5, -300]], 1, { along: 36, across: 10.5 }],
    ["starting inside the footprint", [[0, 20], [300, 20]], 1, { along: -20, across: 0 }],
    ["passing by, its ends far off", [[-300, 100], [300, 100]], 0, undefined],
    ["with both ends within the clearing", [[-30, 10], [30, 10]], 2, { along: -10, across: -30 }],
  ])("a viaduct %s", (_what, polyline, n, first) => {
    const world = { viaducts: [{ polyline, deck_m: 8, width_m: 7 }] } as unknown as World;
    const ends = viaductEndsOf(world, l, 77, 2, () => 2);
    expect(ends).toHaveLength(n);
    if (first) {
      expect(ends[0].along).toBeCloseTo(first.along, 6);
      expect(ends[0].across).toBeCloseTo(first.across, 6);
      expect(ends[0].deck).toBeCloseTo(8, 6);          // its rail level over the lowest ground, above the footing top
      expect(ends[0].span).toBe(7);
    }
  });

  it("carries the railway across the bridge on an arcade at the viaduct's deck height", () => {
    const draw = (ends: { along: number; across: number; deck: number; span: number }[]) => {
      const kit = new LandmarkKit(l, 0, 0);
      brickBridge(kit, l, "standard", { bridges: [], footprintGround: [], groundAt: () => 0, pavementAt: () => undefined, seenEdges: [], viaductEnds: ends });
      const wall = kit.pieces.get("wall")!.bucket, P = wall.positions.data;
      let top = -Infinity, far = 0;
      for (let v = 0; v < wall.vertexCount; v++) { if (P[3 * v] > 7.5) { top = Math.max(top, P[3 * v + 2]); far = Math.max(far, P[3 * v + 1]); } }
      return { top, far, count: wall.vertexCount };
    };
    const none = draw([]), one = draw([{ along: 36, across: 10.5, deck: 9, span: 7 }]);
    expect(one.count).toBeGreaterThan(none.count);
    expect(one.top).toBeCloseTo(10, 6);             // the deck at 9 m with its 1 m parapet
    expect(one.far).toBeCloseTo(13.7, 6);          // from 6.5 m out to 13.5 m, the parapet's coping beyond
  });
});

describe("the mural strip", () => {
  it.each([
    [0, { page: 0, row: 0, x: 0 }], [4095, { page: 0, row: 0, x: 4095 }], [4096, { page: 0, row: 1, x: 0 }],
    [7 * 4096, { page: 1, row: 0, x: 0 }], [STRIP_PX - 1, { page: 4, row: 5, x: (STRIP_PX - 1) % 4096 }],
  ])("strip pixel %d lies at %o", (px, at) => expect(stripPlace(px)).toEqual(at));

  it("cuts a mural where its row ends and keeps its share of the width", () => {
    const pieces = muralPieces({ strip_px: [4000, 300] });
    expect(pieces).toEqual([
      { page: 0, row: 0, x0: 4000, x1: 4096, f0: 0, f1: 96 / 300 },
      { page: 0, row: 1, x0: 0, x1: 204, f0: 96 / 300, f1: 1 },
    ]);
    const uv = pieceUv(pieces[1]);
    expect(uv).toEqual({ u0: 0, u1: 204 / PAGE_W, vTop: rowTop(1) / PAGE_H, vFoot: (rowTop(1) + ROW_PX) / PAGE_H });
    // Seven rows with their gutters fit the page.
    expect(rowTop(6) + ROW_PX).toBeLessThanOrEqual(PAGE_H);
  });

  it("paints the same pages every time, every mural its own picture, the rest whitewash", () => {
    const a = paintMuralPages(32), b = paintMuralPages(32);
    expect(a.width).toBe(128);
    expect(a.pages.every((p, i) => Buffer.from(p).equals(Buffer.from(b.pages[i])))).toBe(true);
    const at = (page: number, px: number, py: number) => { const o = 4 * (Math.floor(py / 32) * a.width + Math.floor(px / 32)); return [...a.pages[page].slice(o, o + 3)]; };
    expect(at(4, 2000, 3000)).toEqual([226, 224, 216]);
    const colours = new Set(MURALS.map((m) => { const p = a.pages[0], seen = new Set<string>(); for (let x = m.strip_px[0]; x < m.strip_px[0] + m.strip_px[1]; x += 32) { const { row, x: px } = stripPlace(x); const o = 4 * (Math.floor((rowTop(row) + 256) / 32) * a.width + Math.floor(px / 32)); seen.add(String([...p.slice(o, o + 3)])); } return [...seen].sort().join("|"); }));
    expect(colours.size).toBeGreaterThan(MURALS.length / 2);
  });

  it("draws each mural on the wall's seen face, in the page's material, 3.6 m high", () => {
    const l: WorldLandmark = { key: "east-side-gallery", x: 0, z: 0, bearing_deg: 0, footprint: [[[-3, -40], [3, -40], [3, 40], [-3, 40]]] };
    const kit = new LandmarkKit(l, 0, 0);
    muralWall(kit, l, "standard", { bridges: [], footprintGround: [], groundAt: () => 0, pavementAt: () => undefined, seenEdges: [true, true, true, true], viaductEnds: [] });
    const mural = kit.pieces.get("mural-0")!;
    expect(mural.textured).toBe(true);
    const vertices = MURALS.reduce((n, m) => n + 6 * muralPieces(m).length, 0);
    expect(mural.bucket.vertexCount).toBe(vertices);
    const P = mural.bucket.positions.data, U = mural.bucket.uvs.data;
    const ups = new Set<number>(), acrosses = new Set<number>();
    for (let v = 0; v < mural.bucket.vertexCount; v++) { ups.add(Math.round(P[3 * v + 2] * 100) / 100); acrosses.add(P[3 * v + 1]); }
    expect([...ups].sort()).toEqual([0.02, 3.6]);
    expect(acrosses.size).toBe(1);
    expect(U[0]).toBeGreaterThanOrEqual(0);
    // Seen only from the other side, the murals move there.
    const other = new LandmarkKit(l, 0, 0);
    muralWall(other, l, "standard", { bridges: [], footprintGround: [], groundAt: () => 0, pavementAt: () => undefined, seenEdges: [true, false, true, true], viaductEnds: [] });
    expect(Math.sign(other.pieces.get("mural-0")!.bucket.positions.data[1])).toBe(-Math.sign(P[1]));
  });
});

describe("the advertising screens", () => {
  const l: WorldLandmark = { key: "times-square", x: 0, z: 0, bearing_deg: 0, footprint: [[[-40, -60], [40, -60], [40, 60], [-40, 60]]] };
  const ctx = { bridges: [], footprintGround: [], groundAt: () => 0, pavementAt: () => undefined, seenEdges: [true, true, true, true], viaductEnds: [] };
  it.each([["plain", SCREEN_TOWERS.length], ["standard", SCREEN_TOWERS.reduce((n, t) => n + 1 + Math.floor(t.height / 40), 0)]] as const)("at %s detail hangs %d screens, each numbered in u and facing the square", (detail, n) => {
    const kit = new LandmarkKit(l, 0, 0);
    screenSquare(kit, l, detail, ctx);
    const s = kit.pieces.get("screen")!.bucket, U = s.uvs.data, P = s.positions.data;
    expect(s.vertexCount).toBe(6 * n);
    const ids = new Set<number>();
    for (let v = 0; v < s.vertexCount; v += 6) ids.add(Math.min(U[2 * v], U[2 * v + 2], U[2 * v + 4]));
    expect([...ids].sort((a, b) => a - b)).toEqual(Array.from({ length: n }, (_, i) => i));
    for (let v = 0; v < s.vertexCount; v++) expect(Math.abs(P[3 * v + 1])).toBeLessThan(18);
  });

  it("sends the screens and murals to their own slots, with their uvs", () => {
    const { b, of } = buckets();
    appendLandmark(l, "standard", () => 0, "newyork", of);
    expect(b.get(SLOT.screen)?.vertexCount).toBeGreaterThan(0);
    const wall = { key: "east-side-gallery", x: 0, z: 0, bearing_deg: 0 };
    appendLandmark(wall, "standard", () => 0, "berlin", of);
    const m = b.get(SLOT["mural-0"])!;
    expect(m.vertexCount).toBeGreaterThan(0);
    expect(Math.max(...m.uvs.data.subarray(0, 2 * m.vertexCount))).toBeLessThanOrEqual(1);
  });
});
