// The distant forest: the far tiles' baked trees packed per (kind, variant)
// as four floats a tree (x, ground height, z, and yaw byte + scale byte /
// 256 in one number), the kept trees (rank below 128) first, standing on
// the finest terrain drawn under them.

import type { World } from "../world/read";
import { terrainHeightAt, type TerrainTile } from "../world/queries";
import { findTile, tileSpan, type Tile } from "./terrain";
import type { TileRef } from "./keys";

export interface DistantTreesRequest { tile_x: number; tile_z: number; mids: TileRef[] }
export interface Silhouette { kind: "conifer" | "broadleaf"; variant: number; count: number; kept: number; trees: Float32Array }
export interface DistantTreesDelivery { silhouettes: Silhouette[] }

interface DistantList {
  kind: string; tile_x: number; tile_z: number; count: number;
  x_m: Float64Array; z_m: Float64Array; scale: Float32Array; yaw_rad: Float32Array; broadleaf: Uint8Array; variant: Uint8Array; rank: Uint8Array;
}

export const distantListOf = (world: World, tileX: number, tileZ: number): DistantList | undefined =>
  (world.distant_trees ?? []).find((t: DistantList) => t.kind === "far" && t.tile_x === tileX && t.tile_z === tileZ);

// The finer tiles drawn inside a far tile in request order: near before mid, then by z, then by x.
export function midsOf(far: Tile, drawn: Tile[]): TileRef[] {
  const s = tileSpan(far), x0 = far.tile_x * s, z0 = far.tile_z * s;
  const rank = (k: string) => (k === "near" ? 0 : 1);
  return drawn
    .filter((t) => t.spacing_m < far.spacing_m && (t.kind === "near" || t.kind === "mid"))
    .filter((t) => { const ts = tileSpan(t); return t.tile_x * ts < x0 + s && (t.tile_x + 1) * ts > x0 && t.tile_z * ts < z0 + s && (t.tile_z + 1) * ts > z0; })
    .sort((a, b) => rank(a.kind) - rank(b.kind) || a.tile_z - b.tile_z || a.tile_x - b.tile_x)
    .map((t) => ({ kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z }));
}

export const distantKey = (far: TileRef, mids: TileRef[]) => `distant:${far.kind}:${far.tile_x}:${far.tile_z}|${mids.map((m) => `${m.kind}:${m.tile_x}:${m.tile_z}`).join(",")}`;

export function packDistantTrees(world: World, r: DistantTreesRequest): DistantTreesDelivery | undefined {
  const list = distantListOf(world, r.tile_x, r.tile_z);
  const far = findTile(world, "far", r.tile_x, r.tile_z);
  if (!list || !far) return undefined;
  const finer = r.mids.map((m) => findTile(world, m.kind, m.tile_x, m.tile_z)).filter((t): t is Tile => !!t);
  const heightAt = (x: number, z: number) => {
    for (const t of [...finer, far]) {
      const h = terrainHeightAt(t as unknown as TerrainTile, x, z);
      if (h !== undefined) return h;
    }
    return undefined;
  };
  const groups = new Map<string, { kind: Silhouette["kind"]; variant: number; kept: number[]; rest: number[] }>();
  for (let k = 0; k < list.count; k++) {
    const kind = list.broadleaf[k] ? "broadleaf" : "conifer";
    const key = `${kind}:${list.variant[k]}`;
    const g = groups.get(key) ?? { kind, variant: list.variant[k], kept: [], rest: [] };
    groups.set(key, g);
    (list.rank[k] < 128 ? g.kept : g.rest).push(k);
  }
  const ordered = [...groups.values()].sort((a, b) => (a.kind === b.kind ? 0 : a.kind === "conifer" ? -1 : 1) || a.variant - b.variant);
  const silhouettes: Silhouette[] = [];
  for (const g of ordered) {
    const trees: number[] = [];
    let kept = 0;
    for (const [k, isKept] of [...g.kept.map((k) => [k, true] as const), ...g.rest.map((k) => [k, false] as const)]) {
      const y = heightAt(list.x_m[k], list.z_m[k]);
      if (y === undefined) continue;
      const scaleByte = Math.max(0, Math.min(255, Math.round(((list.scale[k] - 1.1) / 0.7) * 255)));
      const yawByte = Math.round((list.yaw_rad[k] / (2 * Math.PI)) * 256) & 255;
      trees.push(list.x_m[k], y, list.z_m[k], yawByte + scaleByte / 256);
      if (isKept) kept++;
    }
    silhouettes.push({ kind: g.kind, variant: g.variant, count: trees.length / 4, kept, trees: Float32Array.from(trees) });
  }
  return { silhouettes };
}

// Back from the packed fourth float: the yaw in radians and the scale.
export function unpackYawScale(v: number): { yaw: number; scale: number } {
  const yawByte = Math.floor(v), scaleByte = Math.round((v - yawByte) * 256);
  return { yaw: (yawByte / 256) * 2 * Math.PI, scale: 1.1 + (0.7 * scaleByte) / 255 };
}
