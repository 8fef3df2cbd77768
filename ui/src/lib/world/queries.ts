// Questions asked of a loaded world from many places; pure, and never failing:
// a question without an answer gives undefined.

import { COVER_CELLS_PER_ROW, COVER_CLASSES } from "./format";
import type { World } from "./read";

const LOOP_CLOSURE_M = 25;

export function routeLength(world: World): number {
  const stretches = world.route?.stretches ?? [];
  if (stretches.length) return stretches[stretches.length - 1].to_m;
  const c = world.centreline ?? [];
  return c.length ? c[c.length - 1].distance_m : 0;
}

export function isLoopingWorld(world: World): boolean {
  const c = world.centreline ?? [];
  if (c.length < 2) return false;
  const a = c[0], b = c[c.length - 1];
  return Math.hypot(b.x - a.x, b.z - a.z) <= LOOP_CLOSURE_M;
}

export function wrapRouteDistance(world: World, d: number): number {
  const length = routeLength(world);
  if (length <= 0) return 0;
  if (isLoopingWorld(world)) {
    const r = d % length;
    return r < 0 ? r + length : r;
  }
  return Math.min(Math.max(d, 0), length);
}

export function routeWindows(world: World, d: number, behind: number, ahead: number): [number, number][] {
  const length = routeLength(world);
  if (!isLoopingWorld(world)) return [[Math.max(0, d - behind), Math.min(length, d + ahead)]];
  if (behind + ahead >= length) return [[0, length]];
  const r = wrapRouteDistance(world, d);
  const lo = r - behind, hi = r + ahead;
  if (lo < 0) return [[0, hi], [lo + length, length]];
  if (hi > length) return [[lo, length], [0, hi - length]];
  return [[lo, hi]];
}

export interface Span { from_m: number; to_m: number; attrs?: { width_m?: number; width_end_m?: number } }

export function spanAt<T extends Span>(spans: T[], d: number): T | undefined {
  if (!spans.length) return undefined;
  for (const s of spans) if (s.from_m <= d && d < s.to_m) return s;
  return d < spans[0].from_m ? spans[0] : spans[spans.length - 1];
}

export function spanWidthAt(span: Span, d: number): number | undefined {
  const w = span.attrs?.width_m;
  if (w === undefined) return undefined;
  const end = span.attrs?.width_end_m;
  if (end === undefined || span.to_m <= span.from_m || d <= span.from_m + 1e-6) return w;
  if (d >= span.to_m - 1e-6) return end;
  return w + ((end - w) * (d - span.from_m)) / (span.to_m - span.from_m);
}

export function liftedHeightAt(world: World, d: number): number | undefined {
  for (const leg of world.lifted_legs ?? []) {
    const ds: number[] = leg.distance_m ?? [], hs: number[] = leg.height_m ?? [];
    const n = Math.min(ds.length, hs.length);
    if (n === 0 || d < ds[0] || d > ds[n - 1]) continue;
    let lo = 0, hi = n - 1;
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (ds[mid] <= d) lo = mid; else hi = mid;
    }
    const o = ds[hi] <= d ? hi : lo;
    if (ds[o] === d || o === n - 1) return hs[o];
    const span = ds[o + 1] - ds[o];
    const f = span === 0 ? 0 : (d - ds[o]) / span;
    return hs[o] + (hs[o + 1] - hs[o]) * f;
  }
  return undefined;
}

export interface TerrainTile { cells: number; tile_x: number; tile_z: number; spacing_m: number; heights: ArrayLike<number> }

export function terrainHeightAt(tile: TerrainTile, x: number, z: number): number | undefined {
  if (!Number.isFinite(x) || !Number.isFinite(z) || tile.spacing_m <= 0) return undefined;
  const s = tile.cells + 1;
  const span = tile.cells * tile.spacing_m;
  const u = (x - tile.tile_x * span) / tile.spacing_m, v = (z - tile.tile_z * span) / tile.spacing_m;
  if (u < 0 || v < 0 || u > s - 1 || v > s - 1) return undefined;
  const c = Math.min(Math.floor(u), s - 2), r = Math.min(Math.floor(v), s - 2);
  const fu = u - c, fv = v - r;
  const h = (row: number, col: number) => tile.heights[row * s + col];
  const h00 = h(r, c), h01 = h(r, c + 1), h10 = h(r + 1, c), h11 = h(r + 1, c + 1);
  if ([h00, h01, h10, h11].some((x) => x === undefined)) return undefined;
  if (fu + fv <= 1) return h00 + (h01 - h00) * fu + (h10 - h00) * fv;
  return h11 + (h10 - h11) * (1 - fu) + (h01 - h11) * (1 - fv);
}

export interface CoverTile { tile_x: number; tile_z: number; cell_m: number; classes: ArrayLike<number> }

export function coverClassAt(tile: CoverTile, x: number, z: number): string | undefined {
  const size = COVER_CELLS_PER_ROW * tile.cell_m;
  const cx = Math.floor((x - tile.tile_x * size) / tile.cell_m), cz = Math.floor((z - tile.tile_z * size) / tile.cell_m);
  if (!(cx >= 0 && cx < COVER_CELLS_PER_ROW && cz >= 0 && cz < COVER_CELLS_PER_ROW)) return undefined;
  return COVER_CLASSES[tile.classes[cz * COVER_CELLS_PER_ROW + cx]];
}

export function isLandmarkBuilding(b: { landmark?: boolean; use_class?: string }): boolean {
  return b.landmark === true || b.use_class === "monument" || b.use_class === "worship";
}

export function isBankWall(kind: string): boolean {
  return kind === "quay" || kind === "pitched_stone";
}
