// Where things belong along the route: the route index (nearest route point),
// route chunks of 1,000 m with their pass keys, and the keys of build jobs.

import type { World } from "../world/read";
import { isLoopingWorld, routeLength } from "../world/queries";
import { fnv1aWords } from "./determinism";

export const CHUNK_M = 1000;
export const PASS_REACH_M = 300;
export const NEXT_CHUNK_LEAD_M = 120;
// The route index's buckets, and how many rings of them the nearest-point
// search widens by before it reads every point.
const INDEX_CELL_M = 50;
const INDEX_RINGS = 4;
const ROUTE_SAMPLE_M = 5;

export interface RoutePoint { d: number; x: number; z: number }

// The centreline position at a route distance (linear between samples).
export function centrelineAt(world: World, d: number): { x: number; y: number; z: number } | undefined {
  const c: { distance_m: number; x: number; y: number; z: number }[] = world.centreline ?? [];
  if (!c.length) return undefined;
  if (d <= c[0].distance_m) return c[0];
  if (d >= c[c.length - 1].distance_m) return c[c.length - 1];
  let lo = 0, hi = c.length - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (c[mid].distance_m <= d) lo = mid; else hi = mid;
  }
  const a = c[lo], b = c[hi];
  const f = b.distance_m === a.distance_m ? 0 : (d - a.distance_m) / (b.distance_m - a.distance_m);
  return { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f, z: a.z + (b.z - a.z) * f };
}

// The route points: the centreline, or with stretches a point every 5 m.
export function routePoints(world: World): RoutePoint[] {
  const stretches = world.route?.stretches ?? [];
  const c = world.centreline ?? [];
  if (!stretches.length) return c.map((p: { distance_m: number; x: number; z: number }) => ({ d: p.distance_m, x: p.x, z: p.z }));
  const length = routeLength(world);
  const out: RoutePoint[] = [];
  for (let d = 0; ; d += ROUTE_SAMPLE_M) {
    const at = Math.min(d, length);
    const p = centrelineAt(world, at);
    if (p) out.push({ d: at, x: p.x, z: p.z });
    if (at >= length) break;
  }
  return out;
}

export class RouteIndex {
  private cells = new Map<string, number[]>();
  constructor(readonly points: RoutePoint[]) {
    if (!points.length) throw new Error("cannot index an empty centreline");
    points.forEach((p, i) => {
      const cx = Math.floor(p.x / INDEX_CELL_M), cz = Math.floor(p.z / INDEX_CELL_M);
      const key = `${cx}:${cz}`;
      let list = this.cells.get(key);
      if (!list) this.cells.set(key, (list = []));
      list.push(i);
    });
  }

  // The index of the nearest route point; of equally near points the one
  // with the shorter route distance.
  nearest(x: number, z: number): number {
    if (!Number.isFinite(x) || !Number.isFinite(z)) throw new Error(`routeDistanceAt: non-finite point (${x}, ${z})`);
    const cx = Math.floor(x / INDEX_CELL_M), cz = Math.floor(z / INDEX_CELL_M);
    let best = -1, bestD2 = Infinity;
    const consider = (i: number) => {
      const p = this.points[i];
      const d2 = (p.x - x) ** 2 + (p.z - z) ** 2;
      if (d2 < bestD2 || (d2 === bestD2 && p.d < this.points[best].d)) { best = i; bestD2 = d2; }
    };
    for (let ring = 0; ring <= INDEX_RINGS; ring++) {
      for (let dz = -ring; dz <= ring; dz++) {
        for (let dx = -ring; dx <= ring; dx++) {
          if (Math.max(Math.abs(dx), Math.abs(dz)) !== ring) continue;
          for (const i of this.cells.get(`${cx + dx}:${cz + dz}`) ?? []) consider(i);
        }
      }
      // Anything in a further ring lies at least `ring` cells away.
      if (best >= 0 && Math.sqrt(bestD2) <= ring * INDEX_CELL_M) return best;
    }
    // Far from the route (or nothing settled within the rings): every point.
    for (let i = 0; i < this.points.length; i++) consider(i);
    return best;
  }

  routeDistanceAt(x: number, z: number): number {
    return this.points[this.nearest(x, z)].d;
  }

  // Route points within a radius, visited in order.
  within(x: number, z: number, r: number, visit: (i: number) => void): void {
    const c0 = Math.floor((x - r) / INDEX_CELL_M), c1 = Math.floor((x + r) / INDEX_CELL_M);
    const r0 = Math.floor((z - r) / INDEX_CELL_M), r1 = Math.floor((z + r) / INDEX_CELL_M);
    for (let cz = r0; cz <= r1; cz++) {
      for (let cx = c0; cx <= c1; cx++) {
        for (const i of this.cells.get(`${cx}:${cz}`) ?? []) {
          const p = this.points[i];
          if ((p.x - x) ** 2 + (p.z - z) ** 2 <= r * r) visit(i);
        }
      }
    }
  }
}

export interface ChunkPlace { home: number; passes: number[]; key: number }

export function chunkKeyOf(home: number, passes: number[]): number {
  if (!passes.length) return home;
  const sorted = [...passes].sort((a, b) => a - b);
  return (fnv1aWords(sorted) + 1) * 4096 + home;
}

export const homeOfKey = (key: number): number => key % 4096;

// The home and pass chunks of an item at (x, z).
export function placeItem(index: RouteIndex, x: number, z: number): ChunkPlace {
  const pts = index.points;
  const home = Math.floor(pts[index.nearest(x, z)].d / CHUNK_M);
  const passes = new Set<number>();
  index.within(x, z, PASS_REACH_M, (i) => {
    const p = pts[i];
    const chunk = Math.floor(p.d / CHUNK_M);
    if (chunk !== home && Math.abs(chunk - home) > 1) passes.add(chunk);
    if (chunk === home + 1 && p.d - chunk * CHUNK_M >= NEXT_CHUNK_LEAD_M) {
      const a = pts[Math.max(0, i - 1)], b = pts[Math.min(pts.length - 1, i + 1)];
      if ((b.x - a.x) * (x - p.x) + (b.z - a.z) * (z - p.z) > 0) passes.add(chunk);
    }
  });
  const list = [...passes].sort((a, b) => a - b);
  return { home, passes: list, key: chunkKeyOf(home, list) };
}

// The chunk ranges wanted for the route windows.
export function wantedChunkRanges(windows: [number, number][]): [number, number][] {
  return windows.map(([a, b]) => [Math.floor(a / CHUNK_M), Math.floor(b / CHUNK_M)]);
}

export function chunkWanted(place: ChunkPlace, ranges: [number, number][]): boolean {
  const inRange = (c: number) => ranges.some(([a, b]) => c >= a && c <= b);
  return inRange(place.home) || place.passes.some(inRange);
}

// Distance in chunks between two chunk numbers (either way round a loop).
export function chunkGap(a: number, b: number, world: World): number {
  const direct = Math.abs(a - b);
  if (!isLoopingWorld(world)) return direct;
  const n = Math.ceil(routeLength(world) / CHUNK_M);
  return Math.min(direct, n - direct);
}

// Job keys.
export interface TileRef { kind: string; tile_x: number; tile_z: number }
const tileId = (t: TileRef) => `${t.kind}:${t.tile_x}:${t.tile_z}`;

export function terrainKey(tile: TileRef, finer: TileRef[]): string {
  const base = `terrain:${tileId(tile)}`;
  if (!finer.length) return base;
  return `${base}#${finer.map(tileId).sort().join(",")}`;
}

export function coverKey(tile: TileRef, level: string, raster: boolean): string {
  return `cover:${tileId(tile)}:${level}:${raster ? "raster" : "plain"}`;
}

export function pavementKey(chunkX: number, chunkZ: number, tile = 0): string {
  return `pavement:${chunkX}:${chunkZ}${tile ? `:${tile}` : ""}`;
}

export const pavingTexturesKey = (size: number): string => `paving-textures:${size}`;

export function chunkJobKey(chunk: number, detail: string, drawUnseen: boolean): string {
  return `chunk:${chunk}:${detail}${drawUnseen ? ":all" : ""}`;
}

export const BRIDGE_PASSES = [
  "kit", "roads", "every0", "every1", "every2", "every3", "wallsLaid", "walls", "wallsEvery",
  "apron0Roads", "apron0Laid", "apron0", "apron0Every", "apron1Roads", "apron1Laid", "apron1", "apron1Every",
] as const;
