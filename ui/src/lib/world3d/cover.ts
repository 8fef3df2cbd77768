// Ground cover near the road: grass tufts, flowers and stones, each choice a
// hash of the cell corner in centimetres with a per-purpose salt; and the
// way-edge raster that tells cover and ground shader where the ways end.

import type { World } from "../world/read";
import { coverClassAt, roadAttributesAt, routeLength, type CoverTile } from "../world/queries";
import { fmix32, fractalNoise3, lushNoiseTexture, sampleWrapped, valueNoise } from "./determinism";
import { centrelineAt } from "./keys";
import { terrainHeightAt } from "../world/queries";
import { segmentDistance } from "./water";
import type { Tile } from "./terrain";
import { tileSpan } from "./terrain";
import { CYCLE_MARGIN_M, drawnWayLines, type DrawnWayLine } from "./ways";
import { PAVEMENT_PARTS } from "./pavement";

export const COVER_KINDS = ["short", "tall", "seedHead", "yellowFlower", "whiteFlower", "purpleFlower", "clover", "stone"] as const;
export type CoverKind = (typeof COVER_KINDS)[number];
export const SPRITE_SIZES: Record<Exclude<CoverKind, "stone">, [number, number]> = {
  short: [0.32, 0.7], tall: [0.42, 0.5], seedHead: [0.6, 0.45], yellowFlower: [0.34, 0.6],
  whiteFlower: [0.3, 0.6], purpleFlower: [0.38, 0.55], clover: [0.14, 1.2],
};
export const SALTS = {
  jitterX: 1780431913, jitterZ: 765352823, keep: 1371777253, kind: 2063913459,
  patch: 1049269953, scale: 433579179, rotation: 1331867789, clump: 209056489,
} as const;
export type CoverLevel = "off" | "low" | "standard" | "high";
const STEP: Record<Exclude<CoverLevel, "off">, number> = { low: 1.05, standard: 0.62, high: 0.62 };
const REACH: Record<Exclude<CoverLevel, "off">, number> = { low: 40, standard: 75, high: 110 };
export const MAX_COVER_SPACING_M = 12;
const RASTER_CELL_M = 0.5;

export interface CoverInstance { x: number; y: number; z: number; scale: number; rotation: number; kind: CoverKind; lush: number; bright: number }

export function W(a: number, b: number, salt: number): number {
  return fmix32(Math.imul(a | 0, 668265261) ^ Math.imul(b | 0, 374761393) ^ salt) / 4294967296;
}
const smoothstep = (t: number) => { const x = Math.min(1, Math.max(0, t)); return x * x * (3 - 2 * x); };

// Distance to the road centreline: segments bucketed in 40 m rows of z, sorted by x.
export class RoadDistance {
  private rows = new Map<number, { minX: number; seg: number[] }[]>();
  constructor(world: World) {
    const c: { x: number; z: number }[] = world.centreline ?? [];
    for (let i = 0; i + 1 < c.length; i++) {
      const a = c[i], b = c[i + 1];
      for (let r = Math.floor(Math.min(a.z, b.z) / 40); r <= Math.floor(Math.max(a.z, b.z) / 40); r++) {
        let row = this.rows.get(r);
        if (!row) this.rows.set(r, (row = []));
        row.push({ minX: Math.min(a.x, b.x), seg: [a.x, a.z, b.x, b.z] });
      }
    }
    for (const row of this.rows.values()) row.sort((p, q) => p.minX - q.minX);
  }
  at(x: number, z: number, reach: number): number {
    let best = Infinity;
    for (let r = Math.floor((z - reach) / 40); r <= Math.floor((z + reach) / 40); r++) {
      for (const { minX, seg } of this.rows.get(r) ?? []) {
        if (minX > x + reach) break;
        best = Math.min(best, segmentDistance(x, z, seg[0], seg[1], seg[2], seg[3]));
      }
    }
    return best;
  }
}

export interface WaySegment { ax: number; az: number; bx: number; bz: number; ha: number; hb: number }

// A way of a class that is cycled on is measured a further half of the cycle margin wider on each side.
const segmentsOf = (lines: DrawnWayLine[]): WaySegment[] => lines.flatMap(({ points: p, half: h, cycled }) => {
  const pad = cycled ? CYCLE_MARGIN_M / 2 : 0;
  return p.slice(1).map((b, i) => ({ ax: p[i][0], az: p[i][1], bx: b[0], bz: b[1], ha: h[i] + pad, hb: h[i + 1] + pad }));
});

// The ridden road's invented stretches, 5 m at a time at their ribbon's half-widths.
function inventedSegments(world: World): WaySegment[] {
  const out: WaySegment[] = [];
  const length = routeLength(world);
  for (const stretch of world.route?.stretches ?? []) {
    if (stretch.way !== undefined) continue;
    const end = Math.min(stretch.to_m, length);
    const halfAt = (d: number) => (roadAttributesAt(world, Math.min(d, stretch.to_m - 1e-6))?.width_m ?? 5) / 2;
    for (let d = stretch.from_m; d < end; d += 5) {
      const e = Math.min(d + 5, end);
      const a = centrelineAt(world, d), b = centrelineAt(world, e);
      if (a && b) out.push({ ax: a.x, az: a.z, bx: b.x, bz: b.z, ha: halfAt(d), hb: halfAt(e) });
    }
  }
  return out;
}

// The drawn way pieces and the ridden road's invented stretches as segments
// with half widths at both ends. Ways drawn as paving are measured as paving.
export function waySegments(world: World): WaySegment[] {
  return [...segmentsOf(drawnWayLines(world).lines.filter((l) => !l.paving)), ...inventedSegments(world)];
}

// Everything the way-edge raster measures from, found through square cells of
// 32 m: the way segments (with the outlines of the junction fills and of the
// pavement tops at zero width), the triangles of those fills and tops (0
// under them), and, where the walking level is laid as paving, the ways drawn
// as paving, measured by the second, paving-aware grid only.
const EDGE_CELL_M = 32;
class Buckets {
  private cells = new Map<string, number[]>();
  add(i: number, x0: number, z0: number, x1: number, z1: number): void {
    for (let cz = Math.floor(z0 / EDGE_CELL_M); cz <= Math.floor(z1 / EDGE_CELL_M); cz++) {
      for (let cx = Math.floor(x0 / EDGE_CELL_M); cx <= Math.floor(x1 / EDGE_CELL_M); cx++) {
        const key = `${cx}:${cz}`, list = this.cells.get(key);
        if (list) list.push(i); else this.cells.set(key, [i]);
      }
    }
  }
  // The items of the cells a box meets, each once, in the order they were added.
  in(x0: number, z0: number, x1: number, z1: number): number[] {
    const seen = new Set<number>();
    for (let cz = Math.floor(z0 / EDGE_CELL_M); cz <= Math.floor(z1 / EDGE_CELL_M); cz++) {
      for (let cx = Math.floor(x0 / EDGE_CELL_M); cx <= Math.floor(x1 / EDGE_CELL_M); cx++) {
        for (const i of this.cells.get(`${cx}:${cz}`) ?? []) seen.add(i);
      }
    }
    return [...seen].sort((a, b) => a - b);
  }
}

export class WayEdges {
  private segmentCells = new Buckets();
  private triangleCells = new Buckets();
  private pavingCells = new Buckets();
  constructor(readonly segments: WaySegment[], readonly triangles: number[][] = [], readonly paving?: WaySegment[]) {
    const box = (list: WaySegment[], cells: Buckets) => list.forEach((s, i) => {
      const r = Math.max(s.ha, s.hb) + 4;
      cells.add(i, Math.min(s.ax, s.bx) - r, Math.min(s.az, s.bz) - r, Math.max(s.ax, s.bx) + r, Math.max(s.az, s.bz) + r);
    });
    box(segments, this.segmentCells);
    if (paving) box(paving, this.pavingCells);
    triangles.forEach((t, i) => this.triangleCells.add(i, Math.min(t[0], t[2], t[4]), Math.min(t[1], t[3], t[5]), Math.max(t[0], t[2], t[4]), Math.max(t[1], t[3], t[5])));
  }
  segmentsIn(x0: number, z0: number, x1: number, z1: number): WaySegment[] { return this.segmentCells.in(x0, z0, x1, z1).map((i) => this.segments[i]); }
  trianglesIn(x0: number, z0: number, x1: number, z1: number): number[][] { return this.triangleCells.in(x0, z0, x1, z1).map((i) => this.triangles[i]); }
  pavingIn(x0: number, z0: number, x1: number, z1: number): WaySegment[] | undefined { return this.paving && this.pavingCells.in(x0, z0, x1, z1).map((i) => this.paving![i]); }
}

// The pavement tops of the world: their triangles (x, z of three corners) and outline edges.
function pavementTops(world: World): { triangles: number[][]; outline: WaySegment[] } {
  const triangles: number[][] = [], outline: WaySegment[] = [];
  for (const p of (world.pavements ?? []) as { positions?: ArrayLike<number>; parts?: ArrayLike<number>; indices?: ArrayLike<number>; outline?: ArrayLike<number> }[]) {
    const pos = p.positions, parts = p.parts, idx = p.indices;
    if (!pos || !parts || !idx) continue;
    const n = Math.min(parts.length, pos.length / 3);
    const top = (v: number) => v < n && parts[v] === PAVEMENT_PARTS.top;
    for (let t = 0; t + 2 < idx.length; t += 3) {
      const a = idx[t], b = idx[t + 1], c = idx[t + 2];
      if (top(a) && top(b) && top(c)) triangles.push([pos[3 * a], pos[3 * a + 2], pos[3 * b], pos[3 * b + 2], pos[3 * c], pos[3 * c + 2]]);
    }
    const o = p.outline ?? [];
    for (let e = 0; e + 1 < o.length; e += 2) {
      const a = o[e], b = o[e + 1];
      if (a < n && b < n) outline.push({ ax: pos[3 * a], az: pos[3 * a + 2], bx: pos[3 * b], bz: pos[3 * b + 2], ha: 0, hb: 0 });
    }
  }
  return { triangles, outline };
}

export function wayEdges(world: World): WayEdges {
  const { lines, fills } = drawnWayLines(world);
  const tops = pavementTops(world);
  const fillOutline = fills.flatMap((f) => f.outline.map(([ax, az, bx, bz]) => ({ ax, az, bx, bz, ha: 0, hb: 0 })));
  const segments = [...segmentsOf(lines.filter((l) => !l.paving)), ...inventedSegments(world), ...fillOutline, ...tops.outline];
  const paving = world.pavement_source === "walking_level" ? segmentsOf(lines.filter((l) => l.paving)) : undefined;
  return new WayEdges(segments, [...fills.flatMap((f) => f.tris), ...tops.triangles], paving);
}

export interface WayEdgeRaster { data: Uint8Array; size: number; clearance?: Uint8Array }

// A byte grid of 0.5 m cells over the tile: clearance from the nearest way edge
// in 0.02 m steps, up to 200; 0 on a way, a junction fill or a pavement top.
// Where paving is laid, a second grid also measures from its edges.
export function wayEdgeRaster(tile: Tile, edges: WayEdges | WaySegment[]): WayEdgeRaster {
  const from = Array.isArray(edges) ? new WayEdges(edges) : edges;
  const span = tileSpan(tile);
  const size = Math.ceil(span / RASTER_CELL_M);
  const x0 = tile.tile_x * span, z0 = tile.tile_z * span, x1 = x0 + span, z1 = z0 + span;
  const data = new Uint8Array(size * size).fill(200);
  for (const s of from.segmentsIn(x0, z0, x1, z1)) measure(data, size, x0, z0, s);
  for (const t of from.trianglesIn(x0, z0, x1, z1)) fill(data, size, x0, z0, t);
  const paving = from.pavingIn(x0, z0, x1, z1);
  if (!paving) return { data, size };
  const clearance = data.slice();
  for (const s of paving) measure(clearance, size, x0, z0, s);
  return { data, size, clearance };
}

function measure(data: Uint8Array, size: number, x0: number, z0: number, s: WaySegment): void {
  const reach = Math.max(s.ha, s.hb) + 4;
  const c0 = Math.max(0, Math.floor((Math.min(s.ax, s.bx) - reach - x0) / RASTER_CELL_M));
  const c1 = Math.min(size - 1, Math.floor((Math.max(s.ax, s.bx) + reach - x0) / RASTER_CELL_M));
  const r0 = Math.max(0, Math.floor((Math.min(s.az, s.bz) - reach - z0) / RASTER_CELL_M));
  const r1 = Math.min(size - 1, Math.floor((Math.max(s.az, s.bz) + reach - z0) / RASTER_CELL_M));
  const dx = s.bx - s.ax, dz = s.bz - s.az, l2 = dx * dx + dz * dz;
  for (let r = r0; r <= r1; r++) {
    for (let c = c0; c <= c1; c++) {
      const x = x0 + (c + 0.5) * RASTER_CELL_M, z = z0 + (r + 0.5) * RASTER_CELL_M;
      const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((x - s.ax) * dx + (z - s.az) * dz) / l2));
      const d = Math.hypot(x - (s.ax + t * dx), z - (s.az + t * dz)) - (s.ha + (s.hb - s.ha) * t);
      const v = d <= 0 ? 0 : Math.min(200, Math.round(d / 0.02));
      if (v < data[r * size + c]) data[r * size + c] = v;
    }
  }
}

// 0 at every cell whose centre lies in the triangle (x, z of its three corners).
function fill(data: Uint8Array, size: number, x0: number, z0: number, t: number[]): void {
  const c0 = Math.max(0, Math.ceil((Math.min(t[0], t[2], t[4]) - x0) / RASTER_CELL_M - 0.5));
  const c1 = Math.min(size - 1, Math.floor((Math.max(t[0], t[2], t[4]) - x0) / RASTER_CELL_M - 0.5));
  const r0 = Math.max(0, Math.ceil((Math.min(t[1], t[3], t[5]) - z0) / RASTER_CELL_M - 0.5));
  const r1 = Math.min(size - 1, Math.floor((Math.max(t[1], t[3], t[5]) - z0) / RASTER_CELL_M - 0.5));
  const side = (ax: number, az: number, bx: number, bz: number, x: number, z: number) => (bx - ax) * (z - az) - (bz - az) * (x - ax);
  for (let r = r0; r <= r1; r++) {
    for (let c = c0; c <= c1; c++) {
      const x = x0 + (c + 0.5) * RASTER_CELL_M, z = z0 + (r + 0.5) * RASTER_CELL_M;
      const d1 = side(t[0], t[1], t[2], t[3], x, z), d2 = side(t[2], t[3], t[4], t[5], x, z), d3 = side(t[4], t[5], t[0], t[1], x, z);
      if ((d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0)) data[r * size + c] = 0;
    }
  }
}

let lushTexture: Float32Array | undefined;
function lushAndBright(x: number, z: number): [number, number] {
  lushTexture ??= lushNoiseTexture(256);
  const lush = 0.6 * sampleWrapped(lushTexture, 256, 0, x / 190, z / 190) + 0.4 * sampleWrapped(lushTexture, 256, 1, x / 53, z / 53);
  const bright = sampleWrapped(lushTexture, 256, 2, x / 23 + 0.5, z / 23 + 0.5);
  return [lush, bright];
}

// `coverTiles`: the cover tiles whose squares meet the tile (a tile may lie across two or more of them).
export interface CoverInput { tile: Tile; coverTiles?: CoverTile[]; level: CoverLevel; place: boolean; road: RoadDistance; raster?: WayEdgeRaster }

// The cover class at a point: that of the first cover tile holding it; "grass"
// where no cover tile meets the tile at all; none outside every one's cells.
export function coverClassAmong(tiles: CoverTile[], x: number, z: number): string | undefined {
  if (tiles.length === 0) return "grass";
  for (const t of tiles) { const c = coverClassAt(t, x, z); if (c !== undefined) return c; }
  return undefined;
}

export function growCover(input: CoverInput): CoverInstance[] {
  const { tile, level, road } = input;
  const coverTiles = input.coverTiles ?? [];
  if (tile.spacing_m > MAX_COVER_SPACING_M) return [];
  const span = tileSpan(tile), x0 = tile.tile_x * span, z0 = tile.tile_z * span;
  const out: CoverInstance[] = [];
  const classAt = (x: number, z: number) => coverClassAmong(coverTiles, x, z);
  if (level === "off" || !input.place) {
    const step = 1.05;
    for (let z = z0; z < z0 + span; z += step) {
      for (let x = x0; x < x0 + span; x += step) {
        const px = x + (valueNoise(x * 0.37, z * 0.37, 11) - 0.5) * step, pz = z + (valueNoise(x * 0.37, z * 0.37, 23) - 0.5) * step;
        const d = road.at(px, pz, 40);
        if (d < 4.2 || d > 40) continue;
        const n = valueNoise(px * 0.21, pz * 0.21, 37);
        if (n < (d / 40) * 0.55) continue;
        const cls = classAt(px, pz);
        if (coverTiles.length > 0 && !["grass", "farmland", "scrub", "wetland"].includes(cls ?? "")) continue;
        const y = terrainHeightAt(tile, px, pz);
        if (y === undefined) continue;
        out.push({ x: px, y, z: pz, scale: 0.7 + 0.8 * n, rotation: valueNoise(px, pz, 41) * 2 * Math.PI, kind: "short", lush: 0.5, bright: 0.5 });
      }
    }
    return out;
  }
  const step = STEP[level], reach = REACH[level];
  const raster = input.raster;
  // The clearance S from a grid: the raster's for the kind, the paving-aware one (when there is one) for whether anything grows.
  const clearance = (x: number, z: number, grid = raster?.data): number | undefined => {
    if (!raster || !grid) return undefined;
    const u = (x - x0) / RASTER_CELL_M - 0.5, v = (z - z0) / RASTER_CELL_M - 0.5;
    const c = Math.floor(u), r = Math.floor(v);
    let best = -Infinity;
    for (const [rr, cc] of [[r, c], [r, c + 1], [r + 1, c], [r + 1, c + 1]]) {
      if (rr < 0 || cc < 0 || rr >= raster.size || cc >= raster.size) continue;
      const centreDist = Math.hypot(x - (x0 + (cc + 0.5) * RASTER_CELL_M), z - (z0 + (rr + 0.5) * RASTER_CELL_M));
      best = Math.max(best, grid[rr * raster.size + cc] * 0.02 - centreDist);
    }
    return best - 0.01;
  };
  const cols = Math.ceil(span / step);
  for (let r = 0; r < cols; r++) {
    for (let c = 0; c < cols; c++) {
      const cx = x0 + c * step, cz = z0 + r * step;
      const a = Math.round(cx * 100), b = Math.round(cz * 100);
      const x = cx + W(a, b, SALTS.jitterX) * step, z = cz + W(a, b, SALTS.jitterZ) * step;
      const dist = road.at(x, z, reach);
      if (dist >= reach) continue;
      const fade = 1 - smoothstep((dist - 30) / (reach - 30));
      const cls = classAt(x, z);
      if (!cls || !["grass", "scrub", "wetland", "farmland", "forest", "bare", "lawn"].includes(cls)) continue;
      const S = clearance(x, z);
      const free = raster?.clearance ? clearance(x, z, raster.clearance) : S;
      if (free !== undefined ? free < 0.2 : dist < 4.2) continue;
      const keep = W(a, b, SALTS.keep), size = W(a, b, SALTS.scale), rotation = W(a, b, SALTS.rotation) * 2 * Math.PI;
      const [lush, bright] = lushAndBright(x, z);
      let kind: CoverKind | undefined, scale = 0;
      if (level !== "low" && S !== undefined && S < 1.7 && ["grass", "scrub", "wetland", "farmland", "forest"].includes(cls)) {
        if (keep < 0.22) { kind = "stone"; scale = 0.05 + size * 0.088; } else if (keep > 0.85) { kind = "short"; scale = 0.6; }
      } else if (cls === "bare") {
        if (keep < 0.1) { kind = "stone"; scale = 0.05 + size * 0.06; }
      } else if (cls === "forest") {
        if (keep < 0.06) { kind = "clover"; scale = 0.8; }
      } else if (cls === "lawn") {
        if (keep < 0.3 * fade) { kind = "short"; scale = 0.5; }
      } else if (cls === "farmland") {
        if (keep < 0.18 * fade) { kind = "seedHead"; scale = 0.7 + size * 0.36; }
      } else if (fractalNoise3(x / 5, z / 5, SALTS.clump) + (keep - 0.5) * 0.25 > 0.5 + (1 - fade) * 0.4) {
        const k = W(a, b, SALTS.kind);
        scale = 0.65 + size * 0.9;
        const flower = k < 0.45 ? flowerAt(x, z) : undefined;
        if (flower) kind = flower;
        else if (k < 0.12) kind = "clover";
        else if (k < 0.3) { kind = "tall"; scale *= 1.1; }
        else if (k < 0.45 && lush > 0.58) kind = "seedHead";
        else kind = "short";
      }
      if (!kind) continue;
      const y = terrainHeightAt(tile, x, z);
      if (y === undefined) continue;
      out.push({ x, y, z, scale, rotation, kind, lush, bright });
    }
  }
  return out;
}

// A flower patch of 14 m cells, when the point lies inside one.
function flowerAt(x: number, z: number): CoverKind | undefined {
  const ci = Math.floor(x / 14), cj = Math.floor(z / 14);
  const P = SALTS.patch;
  if (W(ci, cj, P) > 0.8) return undefined;
  const px = (ci + 0.35 + 0.3 * W(ci, cj, P ^ 1)) * 14, pz = (cj + 0.35 + 0.3 * W(ci, cj, P ^ 2)) * 14;
  const radius = 2 + 1.5 * W(ci, cj, P ^ 3);
  if (Math.hypot(x - px, z - pz) > radius) return undefined;
  if (W(ci, cj, P ^ 4) < 0.4) return "yellowFlower";
  return lushAndBright(px, pz)[0] < 0.5 ? "whiteFlower" : "purpleFlower";
}

// Instances ordered by route distance, so that the part of them within a
// stretch of the route is one run (of a merged mesh's index, or of an
// instanced drawing's instances).
export function orderByDistance(distances: Float64Array | number[], matrices: Float32Array, per?: Float32Array, itemSize = 3): { distances: Float64Array; matrices: Float32Array; per?: Float32Array } {
  const order = Array.from(distances, (_, i) => i).sort((a, b) => distances[a] - distances[b]);
  const d = new Float64Array(order.length), m = new Float32Array(16 * order.length), p = per ? new Float32Array(itemSize * order.length) : undefined;
  order.forEach((from, to) => {
    d[to] = distances[from];
    m.set(matrices.subarray(16 * from, 16 * from + 16), 16 * to);
    if (p && per) p.set(per.subarray(itemSize * from, itemSize * from + itemSize), itemSize * to);
  });
  return { distances: d, matrices: m, per: p };
}

// A delivered part in route order, each instance's route distance with it:
// worked out with the tile's job (some 130 ms for a tile of 30,000 tufts),
// not on the main thread as the tile lands.
export function inRouteOrder<P extends { count: number; matrices: Float32Array; colors?: Float32Array }>(part: P, routeDistanceAt: (x: number, z: number) => number): P & { distances: Float64Array } {
  const at = Array.from({ length: part.count }, (_, i) => routeDistanceAt(part.matrices[16 * i + 12], part.matrices[16 * i + 14]));
  const o = orderByDistance(at, part.matrices.subarray(0, 16 * part.count), part.colors?.subarray(0, 3 * part.count));
  return { ...part, matrices: o.matrices, ...(o.per ? { colors: o.per } : {}), distances: o.distances };
}

// The instances as matrices (16 floats, column-major: rotation about y,
// scale, translation) and, for ranked cover, per-instance colours.
export function coverDelivery(instances: CoverInstance[], ranked: boolean) {
  const sprites = instances.filter((i) => i.kind !== "stone"), stones = instances.filter((i) => i.kind === "stone");
  const pack = (list: CoverInstance[], stone: boolean) => {
    const matrices = new Float32Array(16 * list.length), colors = new Float32Array(3 * list.length);
    list.forEach((inst, k) => {
      let sx = inst.scale, sy = inst.scale, sz = inst.scale;
      if (ranked && !stone) {
        const [h, w] = SPRITE_SIZES[inst.kind as Exclude<CoverKind, "stone">];
        sx = sz = (inst.scale * h * w) / 0.186;
        sy = (inst.scale * h) / 0.3;
      }
      const c = Math.cos(inst.rotation), s = Math.sin(inst.rotation);
      matrices.set([c * sx, 0, -s * sx, 0, 0, sy, 0, 0, s * sz, 0, c * sz, 0, inst.x, inst.y, inst.z, 1], 16 * k);
      if (stone) {
        const g = 0.8 + ((inst.rotation / (2 * Math.PI)) % 1) * 0.4;
        colors.set([g, g, 0.95 * g], 3 * k);
      } else {
        colors.set([(COVER_KINDS.indexOf(inst.kind) + 0.5) / 8, inst.lush, inst.bright], 3 * k);
      }
    });
    return ranked ? { count: list.length, matrices, colors } : { count: list.length, matrices };
  };
  return { sprites: pack(sprites, false), stones: pack(stones, true) };
}
