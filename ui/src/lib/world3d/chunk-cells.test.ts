import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { readWorldFile } from "../world/read";
import { routeWorld } from "./fixtures.test-helpers";
import { CELL_M, ChunkBuilder, ChunkPlan, cellGapM, cellOf } from "./chunk";
import { ALIKE_FINE_KINDS } from "./city/slots";

// A square building of 12 m centred on (x, z), four storeys.
const house = (id: number, x: number, z: number) => ({ id, osm_id: id, height_m: 12, footprint: [[x - 6, z - 6], [x + 6, z - 6], [x + 6, z + 6], [x - 6, z + 6]] });

describe("the cells a chunk's buildings are drawn in", () => {
  // A straight road 2,400 m east; houses beside it.
  const spots: { name: string; x: number; z: number; chunk: number; cell: [number, number] }[] = [
    { name: "by the start", x: 20, z: 20, chunk: 0, cell: [0, 0] },
    { name: "across the road from it", x: 20, z: -20, chunk: 0, cell: [0, -1] },
    { name: "in the next cell along", x: 260, z: 20, chunk: 0, cell: [1, 0] },
    { name: "the last cell of the first chunk", x: 990, z: 20, chunk: 0, cell: [3, 0] },
    { name: "just into the second chunk", x: 1010, z: 20, chunk: 1, cell: [4, 0] },
    { name: "far out beside the second chunk", x: 1600, z: 240, chunk: 1, cell: [6, 0] },
  ];
  const world = routeWorld([[2400, 0]], { buildings: spots.map((s, i) => house(i + 1, s.x, s.z)) });
  const plan = new ChunkPlan(world);

  it.each(spots.map((s, i) => ({ ...s, i })))("places a building $name in chunk $chunk and its cell", ({ i, chunk, cell }) => {
    const item = plan.items.find((it) => it.kind === "building" && it.index === i)!;
    expect(item.place.home).toBe(chunk);
    expect(item.cell).toBe(cellOf(cell[0] * CELL_M + 1, cell[1] * CELL_M + 1));
  });

  it("keys cells by square, the same for every point inside one, apart across each edge", () => {
    expect(cellOf(0, 0)).toBe(cellOf(CELL_M - 0.01, CELL_M - 0.01));
    expect(cellOf(-0.01, 0)).not.toBe(cellOf(0, 0));
    expect(cellOf(0, -0.01)).not.toBe(cellOf(0, 0));
    expect(cellOf(CELL_M, 0)).not.toBe(cellOf(0, 0));
    // Cells sort z-major, then x, on both sides of the origin.
    expect(cellOf(-CELL_M, -CELL_M)).toBeLessThan(cellOf(0, -CELL_M));
    expect(cellOf(5 * CELL_M, -CELL_M)).toBeLessThan(cellOf(-5 * CELL_M, 0));
  });

  it("delivers each cell's meshes apart, every mesh inside its own cell and bounded by its own sphere", () => {
    const del = new ChunkBuilder(plan).build(0, { detail: "standard" });
    const cells: number[] = [];
    del.meshes.forEach((m, k) => {
      const P = m.positions;
      const cx = P[0], cz = P[2];
      const cell = cellOf(cx, cz);
      // The whole mesh lies in one cell (the houses stand well inside theirs).
      for (let v = 0; v < P.length; v += 3) expect(cellOf(P[v], P[v + 2])).toBe(cell);
      const [x, y, z, r] = del.spheres[k];
      expect(r).toBeLessThan(CELL_M);
      for (let v = 0; v < P.length; v += 3) expect(Math.hypot(P[v] - x, P[v + 1] - y, P[v + 2] - z)).toBeLessThanOrEqual(r + 1e-3);
      cells.push(cell);
    });
    // Four cells of the first chunk, in cell order, each cell's materials together.
    expect(new Set(cells).size).toBe(4);
    expect(cells).toEqual([...cells].sort((a, b) => a - b));
    // One mesh per material in a cell (its fine parts apart, to be hidden afar).
    const pairs = del.meshes.map((m, k) => `${cells[k]}:${m.material}:${!!m.fine}`);
    expect(new Set(pairs).size).toBe(pairs.length);
  });

  it("as a far copy, draws the whole chunk as one mesh per slot, holding every cell's coarse triangles and none of its fine parts", () => {
    const cut = new ChunkBuilder(plan).build(0, { detail: "plain" });
    const copy = new ChunkBuilder(plan).build(0, { detail: "plain", farCopy: true });
    expect(copy.meshes.every((m) => !m.fine)).toBe(true);
    // One mesh per kind of slot (the first slot of its kind), the same coarse triangles per kind as the cut chunk.
    const slots = new ChunkBuilder(plan).slots, kinds = copy.meshes.map((m) => slots[m.material].kind);
    expect(new Set(kinds).size).toBe(kinds.length);
    for (const m of copy.meshes) expect(m.material).toBe(slots.findIndex((s) => s.kind === slots[m.material].kind));
    expect(copy.meshes.length).toBeLessThan(cut.meshes.filter((m) => !m.fine).length);
    const trianglesByKind = (meshes: typeof cut.meshes) => {
      const by = new Map<string, number>();
      for (const m of meshes) if (!m.fine) by.set(slots[m.material].kind, (by.get(slots[m.material].kind) ?? 0) + m.indices.length / 3);
      return [...by].sort((a, b) => a[0].localeCompare(b[0]));
    };
    expect(trianglesByKind(copy.meshes)).toEqual(trianglesByKind(cut.meshes));
    // One sphere bounds all four cells.
    copy.meshes.forEach((m, k) => {
      const [x, y, z, r] = copy.spheres[k];
      for (let v = 0; v < m.positions.length; v += 3) expect(Math.hypot(m.positions[v] - x, m.positions[v + 1] - y, m.positions[v + 2] - z)).toBeLessThanOrEqual(r + 1e-3);
    });
  });
});

describe("a far chunk of the city district", () => {
  const world = readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw"))), { pregrade: false });
  const plan = new ChunkPlan(world);
  const builder = new ChunkBuilder(plan);
  const slotsOf = (detail: string) => {
    const tris = new Map<string, number>();
    for (const m of builder.build(2, { detail }).meshes) {
      const kind = m.fine ? `fine ${builder.slots[m.material].name}` : builder.slots[m.material].name;
      tris.set(kind, (tris.get(kind) ?? 0) + m.indices.length / 3);
    }
    return tris;
  };
  it("built plain, leaves out the railings, cornices and frames, ornament and signs, and keeps its walls and windows", () => {
    const plain = slotsOf("plain"), standard = slotsOf("standard");
    // Railings, signs and zinc go; cornices and frames (drawn with the ornament, or the wall where a style has none) are cut.
    for (const fine of ["fine railing", "fine signage", "zinc"]) expect(plain.get(fine) ?? 0).toBe(0);
    expect(standard.get("fine railing")).toBeGreaterThan(0);
    const fineOf = (t: Map<string, number>) => [...t].filter(([k]) => k.startsWith("fine ")).reduce((a, [, n]) => a + n, 0);
    expect(fineOf(standard)).toBeGreaterThan(5 * fineOf(plain));
    const sum = (t: Map<string, number>) => [...t.values()].reduce((a, b) => a + b, 0);
    expect(sum(plain)).toBeLessThan(sum(standard) / 2);
    expect(plain.get("wall")).toBeGreaterThan(0);
    expect(plain.get("glass")).toBeGreaterThan(0);
  });

  it("as a far copy, draws its walls of every surface and its other slots one mesh per kind", () => {
    const copy = builder.build(1, { detail: "plain", farCopy: true }), cut = builder.build(1, { detail: "plain" });
    const kinds = copy.meshes.map((m) => builder.slots[m.material].kind);
    expect(new Set(kinds).size).toBe(kinds.length);
    // The cut chunk draws walls of more than one surface; the copy one wall mesh.
    expect(new Set(cut.meshes.filter((m) => builder.slots[m.material].kind === "wall").map((m) => m.material)).size).toBeGreaterThan(1);
    expect(kinds.filter((k) => k === "wall")).toHaveLength(1);
  });

  it("as a far copy with blank walls, keeps the copy's outline and slots and draws no glass, no fine part and a fraction of its walls' triangles", () => {
    // Chunk 3 holds buildings only (a landmark's own glass is not a wall's opening).
    const copy = builder.build(3, { detail: "plain", farCopy: true }), blank = builder.build(3, { detail: "plain", farCopy: true, blankWalls: true });
    const bySlot = (d: typeof copy) => {
      const by = new Map<string, number>();
      for (const m of d.meshes) by.set(builder.slots[m.material].name, (by.get(builder.slots[m.material].name) ?? 0) + m.indices.length / 3);
      return by;
    };
    const before = bySlot(copy), after = bySlot(blank);
    expect(blank.meshes.every((m) => !m.fine)).toBe(true);
    expect(before.get("glass")).toBeGreaterThan(0);
    expect(after.get("glass") ?? 0).toBe(0);
    expect(after.get("wall")).toBeGreaterThan(0);
    expect(after.get("wall")!).toBeLessThan(before.get("wall")! / 10);
    // The outline: the same box in the world (footprints, heights and roofs kept).
    const box = (d: typeof copy) => {
      const lo = [Infinity, Infinity, Infinity], hi = [-Infinity, -Infinity, -Infinity];
      for (const m of d.meshes) for (let v = 0; v < m.positions.length; v += 3) for (let a = 0; a < 3; a++) { lo[a] = Math.min(lo[a], m.positions[v + a]); hi[a] = Math.max(hi[a], m.positions[v + a]); }
      return [...lo, ...hi].map((x) => Math.round(x * 100) / 100);
    };
    expect(box(blank)).toEqual(box(copy));
  });

  it("with open cells, keeps the openings of those cells' buildings alone: their triangles as built whole, the other cells' walls flat", () => {
    const whole = builder.build(2, { detail: "plain" }), blank = builder.build(2, { detail: "plain", blankWalls: true });
    const cellsOf = (d: typeof whole) => [...new Set(d.spheres.map((s) => cellOf(s[0], s[2])))].sort((a, b) => a - b);
    const cells = cellsOf(whole);
    expect(cells.length).toBeGreaterThan(2);
    const open = [cells[0]], part = builder.build(2, { detail: "plain", openCells: open });
    const trisIn = (d: typeof whole, cell: number) => d.meshes.reduce((a, m, k) => a + (cellOf(d.spheres[k][0], d.spheres[k][2]) === cell ? m.indices.length / 3 : 0), 0);
    for (const c of cells) expect(trisIn(part, c), `cell ${c}`).toBe(trisIn(open.includes(c) ? whole : blank, c));
    expect(cellGapM(cells[0], cells[0])).toBe(0);
    expect(cellGapM(cellOf(0, 0), cellOf(CELL_M, CELL_M))).toBe(0);
    expect(cellGapM(cellOf(0, 0), cellOf(3 * CELL_M, 0))).toBe(2 * CELL_M);
  });

  it("with joined walls, draws each cell's walls of every surface as one mesh and keeps its other slots, its fine parts and its triangles", () => {
    const joined = builder.build(1, { detail: "standard", joinWalls: true }), cut = builder.build(1, { detail: "standard" });
    const isWall = (m: { material: number }) => builder.slots[m.material].kind === "wall";
    const cellOfMesh = (k: number, d: typeof cut) => cellOf(d.spheres[k][0], d.spheres[k][2]);
    const wallCells = (d: typeof cut) => d.meshes.map((m, k) => (isWall(m) && !m.fine ? cellOfMesh(k, d) : -1)).filter((c) => c >= 0);
    // Several wall surfaces in a cell before; one wall mesh per cell after, of the first wall slot.
    expect(wallCells(cut).length).toBeGreaterThan(new Set(wallCells(cut)).size);
    expect(wallCells(joined).length).toBe(new Set(wallCells(joined)).size);
    expect(new Set(wallCells(joined))).toEqual(new Set(wallCells(cut)));
    expect(new Set(joined.meshes.filter((m) => isWall(m) && !m.fine).map((m) => m.material))).toEqual(new Set([builder.slots.findIndex((s) => s.kind === "wall")]));
    // Nothing lost: the same triangles of every kind (the fine kinds drawn alike joined too), fine parts still their own meshes.
    const tally = (d: typeof cut) => { const t = new Map<string, number>(); d.meshes.forEach((m) => { const k = `${isWall(m) ? "wall" : ALIKE_FINE_KINDS.has(builder.slots[m.material].kind) ? "alike" : builder.slots[m.material].name}${m.fine ? " fine" : ""}`; t.set(k, (t.get(k) ?? 0) + m.indices.length / 3); }); return t; };
    expect(tally(joined)).toEqual(tally(cut));
    expect(joined.meshes.some((m) => m.fine)).toBe(true);
  });

  it("with joined cells too, draws every slot once for the whole chunk, the fine parts apart by smaller squares, and keeps its triangles", () => {
    const both = builder.build(1, { detail: "standard", joinWalls: true, joinCells: true }), walls = builder.build(1, { detail: "standard", joinWalls: true });
    for (const fine of [false, true]) {
      const slots = (d: typeof walls) => d.meshes.filter((m) => !!m.fine === fine).map((m) => m.material);
      // Before, a slot in several cells; after, each slot once.
      expect(slots(walls).length).toBeGreaterThan(new Set(slots(walls)).size);
      expect(slots(both).length).toBe(new Set(slots(both)).size);
      expect(new Set(slots(both))).toEqual(new Set(slots(walls)));
    }
    // The fine parts are laid by squares smaller than the cells, so a reach from the rider takes fewer of them past it:
    // from a point at each of the chunk's fine pieces, the triangles of every piece whose sphere comes within 100 m
    // are never more than the cells gave, and fewer from some point; a piece near the point is drawn either way.
    const finePieces = (d: typeof walls) => d.meshes.flatMap((m, k) => (!m.fine ? [] : m.cells ? Array.from({ length: m.cells.length / 6 }, (_, c) => ({ tris: m.cells![6 * c + 1] / 3, s: [...m.cells!.subarray(6 * c + 2, 6 * c + 6)] })) : [{ tris: m.indices.length / 3, s: [...d.spheres[k]] }]));
    const squares = finePieces(both), cells = finePieces(walls);
    expect(squares.length).toBeGreaterThan(cells.length);
    const shown = (pieces: typeof cells, x: number, z: number) => pieces.filter((p) => Math.hypot(p.s[0] - x, p.s[2] - z) - p.s[3] < 100).reduce((a, p) => a + p.tris, 0);
    let fewer = 0;
    for (const { s } of squares) {
      expect(shown(squares, s[0], s[2])).toBeLessThanOrEqual(shown(cells, s[0], s[2]));
      expect(shown(squares, s[0], s[2])).toBeGreaterThan(0);
      if (shown(squares, s[0], s[2]) < shown(cells, s[0], s[2])) fewer++;
    }
    expect(fewer).toBeGreaterThan(0);
    const tally = (d: typeof walls) => { const t = new Map<string, number>(); d.meshes.forEach((m) => t.set(`${m.material}${m.fine ? " fine" : ""}`, (t.get(`${m.material}${m.fine ? " fine" : ""}`) ?? 0) + m.indices.length / 3)); return t; };
    expect(tally(both)).toEqual(tally(walls));
  });

  it("is the same cell by cell, byte for byte, whichever builder builds it", () => {
    const a = builder.build(1, { detail: "standard" }), b = new ChunkBuilder(new ChunkPlan(world)).build(1, { detail: "standard" });
    expect(a.meshes.length).toBeGreaterThan(8);
    expect(b.spheres).toEqual(a.spheres);
    const bytes = (v: ArrayBufferView | undefined) => (v ? Buffer.from(v.buffer, v.byteOffset, v.byteLength) : undefined);
    expect(b.meshes.length).toBe(a.meshes.length);
    a.meshes.forEach((m, k) => {
      const n = b.meshes[k];
      expect(n.material).toBe(m.material);
      for (const f of ["positions", "colors", "uvs", "normals", "indices", "windowKeys", "paneSizes", "laid"] as const) expect(bytes(n[f])?.equals(bytes(m[f])!) ?? m[f] === undefined).toBe(true);
    });
  }, 60000);
});

describe("a great wheel's gondolas", () => {
  it("are one mesh per material for all of them, each gondola hanging at its centre turned about the axle", async () => {
    const { TurningParts, makeChunkMaterials } = await import("./city/materials");
    const { chunkGeometry } = await import("./scene-meshes");
    const tri = (material: number, y: number) => ({ material, positions: Float32Array.from([0, y, 0, 1, y, 0, 0, y + 1, 0]), colors: new Uint8Array(9), uvs: new Float32Array(6), normals: new Int16Array(9), indices: Uint16Array.from([0, 1, 2]) });
    const into = new THREE.Group();
    const parts = new TurningParts(into, makeChunkMaterials(), (m) => chunkGeometry(m, [0, 0, 0, 1e4]));
    parts.install(3, [{ landmark: "wheel", axle: [100, 40, 0], about: [0, 0, 1], period_s: 60, wheel: [tri(0, 0)], gondolaCentres: Float32Array.from([0, -30, 0, 0, 30, 0, 30, 0, 0]), gondola: [tri(0, -1), tri(6, -1)] }]);
    let meshes = 0;
    into.traverse((o) => { if ((o as THREE.Mesh).isMesh) meshes++; });
    expect(meshes).toBe(1 + 2);
    const cases: [number, number, [number, number, number]][] = [
      [0, 0, [0, -30, 0]], [0, 2, [30, 0, 0]],
      // A quarter turn later (counter-clockwise about +z): the lowest gondola has swung out to +x.
      [15, 0, [30, 0, 0]], [15, 1, [-30, 0, 0]], [15, 2, [0, 30, 0]],
      [30, 0, [0, 30, 0]],
    ];
    for (const [seconds, g, want] of cases) {
      parts.animate(seconds);
      const at = parts.gondolaOffset(3, g)!;
      expect([at.x, at.y, at.z].map((v) => Math.round(v * 1000) / 1000 + 0)).toEqual(want);
    }
    expect(parts.gondolaOffset(3, 3)).toBeUndefined();
    parts.evict(3);
    expect(into.children.length).toBe(0);
  });
});
