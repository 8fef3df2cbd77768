// The mesh of one terrain tile: holes where finer tiles draw, skirts along
// holes and the tile's edge, cells near water subdivided and lowered under
// the water level, and normals made continuous across tile seams.

import type { World } from "../world/read";
import { boundingSphere, faceNormals, type Sphere } from "./mesh";
import { segmentCrossesBox, type QuayStep, type QuaySegment } from "./water";

export interface Tile { kind: string; tile_x: number; tile_z: number; cells: number; spacing_m: number; heights: ArrayLike<number> }

export interface TerrainDelivery {
  positions: Float32Array;
  uvs: Float32Array;
  indices: Uint32Array;
  normals: Float32Array;
  sphere: Sphere;
}

export const tileSpan = (t: Tile): number => t.cells * t.spacing_m;

function squaresOverlap(a: Tile, b: Tile): boolean {
  const sa = tileSpan(a), sb = tileSpan(b);
  const ax = a.tile_x * sa, az = a.tile_z * sa, bx = b.tile_x * sb, bz = b.tile_z * sb;
  return ax < bx + sb && bx < ax + sa && az < bz + sb && bz < az + sa;
}

// The tiles of finer spacing whose squares overlap a tile.
export function finerTilesOf(tile: Tile, tiles: Tile[]): Tile[] {
  return tiles.filter((t) => t !== tile && t.spacing_m < tile.spacing_m && squaresOverlap(tile, t));
}

function insideAny(tiles: Tile[], x: number, z: number): boolean {
  return tiles.some((t) => {
    const s = tileSpan(t), x0 = t.tile_x * s, z0 = t.tile_z * s;
    return x >= x0 && x <= x0 + s && z >= z0 && z <= z0 + s;
  });
}

export function buildTerrainTile(tile: Tile, finer: Tile[], step: QuayStep | undefined, neighbours: Tile[] = []): TerrainDelivery {
  const n = tile.cells, s = tile.spacing_m, span = tileSpan(tile);
  const x0 = tile.tile_x * span, z0 = tile.tile_z * span;
  const row = n + 1;
  const water = step && !step.empty ? step : undefined;
  const capped = (x: number, z: number, h: number) => (water ? water.drawnGroundAt(x, z, h) : h);

  const positions: number[] = [], uvs: number[] = [], indices: number[] = [];
  const vertex = (x: number, y: number, z: number): number => {
    positions.push(x, y, z);
    uvs.push((x - x0) / span, (z - z0) / span);
    return positions.length / 3 - 1;
  };
  for (let r = 0; r <= n; r++) {
    for (let c = 0; c <= n; c++) {
      const x = x0 + c * s, z = z0 + r * s;
      vertex(x, capped(x, z, tile.heights[r * row + c]), z);
    }
  }
  const grid = (r: number, c: number) => r * row + c;

  // Holes: all nine points of the cell (sides at 0, ½, 1) inside finer tiles.
  const hole = new Uint8Array(n * n);
  if (finer.length) {
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        let all = true;
        for (let i = 0; i <= 2 && all; i++) for (let j = 0; j <= 2 && all; j++) all = insideAny(finer, x0 + (c + j / 2) * s, z0 + (r + i / 2) * s);
        hole[r * n + c] = all ? 1 : 0;
      }
    }
  }
  const drawn = (r: number, c: number) => r >= 0 && c >= 0 && r < n && c < n && !hole[r * n + c];

  // Cells a quay crosses are cut along it, so the ground meets the wall in a step.
  const quayCells = new Map<number, QuaySegment[]>();
  if (water) {
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        if (!drawn(r, c)) continue;
        const qs = water.quaysIn(x0 + c * s, z0 + r * s, x0 + (c + 1) * s, z0 + (r + 1) * s);
        if (qs.length) quayCells.set(r * n + c, qs);
      }
    }
  }

  // Cells near water are subdivided m × m when any inner point drops.
  const m = Math.min(8, Math.max(1, Math.ceil(s / 5)));
  const split = new Uint8Array(n * n);
  if (water && m > 1) {
    for (let r = 0; r < n; r++) {
      for (let c = 0; c < n; c++) {
        if (!drawn(r, c) || quayCells.has(r * n + c) || !water.mayHoldWater(x0 + c * s, z0 + r * s, x0 + (c + 1) * s, z0 + (r + 1) * s)) continue;
        let lowered = false;
        for (let i = 0; i <= m && !lowered; i++) {
          for (let j = 0; j <= m && !lowered; j++) {
            const x = x0 + (c + j / m) * s, z = z0 + (r + i / m) * s;
            const cap = water.capAt(x, z);
            if (cap !== undefined && cap < cornerBlend(tile, r, c, j / m, i / m)) lowered = true;
          }
        }
        split[r * n + c] = lowered ? 1 : 0;
      }
    }
  }

  let groundTriangles = 0;
  const uses = new Uint8Array(row * row);
  // Quay patches are drawn from both sides; their back faces join the mesh
  // after the normals, so they do not cancel the front faces' normals.
  const backFaces: number[] = [];
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (!drawn(r, c)) continue;
      const quays = quayCells.get(r * n + c);
      if (quays && water) {
        const cx0 = x0 + c * s, cz0 = z0 + r * s;
        const corner = (x: number, z: number): number | undefined => {
          const j = Math.round((x - cx0) / s), i = Math.round((z - cz0) / s);
          return Math.abs(x - (cx0 + j * s)) < 1e-6 && Math.abs(z - (cz0 + i * s)) < 1e-6 ? grid(r + i, c + j) : undefined;
        };
        for (const patch of quayPatches(cx0, cz0, s, quays)) {
          // Each patch takes the ground, capped by the water as seen from
          // just inside it, so the two sides of a quay line part vertically.
          const mx = patch.reduce((a, p) => a + p[0], 0) / patch.length, mz = patch.reduce((a, p) => a + p[1], 0) / patch.length;
          const ids = patch.map(([x, z]) => {
            const g = corner(x, z);
            if (g !== undefined) return g;
            const l = Math.hypot(mx - x, mz - z) || 1;
            const nx = x + ((mx - x) / l) * 0.01, nz = z + ((mz - z) / l) * 0.01;
            return vertex(x, water.drawnGroundAt(nx, nz, cornerBlend(tile, r, c, (x - cx0) / s, (z - cz0) / s)), z);
          });
          for (let k = 1; k + 1 < ids.length; k++) {
            indices.push(ids[0], ids[k], ids[k + 1]);
            backFaces.push(ids[0], ids[k + 1], ids[k]);
            for (const v of [ids[0], ids[k], ids[k + 1]]) if (v < row * row) uses[v]++;
            groundTriangles++;
          }
        }
        continue;
      }
      if (!split[r * n + c]) {
        const a = grid(r, c), b = grid(r + 1, c), cc = grid(r, c + 1), d = grid(r + 1, c + 1);
        indices.push(a, b, cc, cc, b, d);
        for (const v of [a, b, cc, cc, b, d]) uses[v]++;
        groundTriangles += 2;
        continue;
      }
      // A side against a drawn plain cell keeps the grid heights so no crack opens.
      const keepTop = drawn(r - 1, c) && !split[(r - 1) * n + c];
      const keepBottom = drawn(r + 1, c) && !split[(r + 1) * n + c];
      const keepLeft = drawn(r, c - 1) && !split[r * n + c - 1];
      const keepRight = drawn(r, c + 1) && !split[r * n + c + 1];
      const sub: number[] = [];
      for (let i = 0; i <= m; i++) {
        for (let j = 0; j <= m; j++) {
          if ((i === 0 || i === m) && (j === 0 || j === m)) {
            sub.push(grid(r + (i ? 1 : 0), c + (j ? 1 : 0)));
            continue;
          }
          const x = x0 + (c + j / m) * s, z = z0 + (r + i / m) * s;
          let h = cornerBlend(tile, r, c, j / m, i / m);
          const keep = (i === 0 && keepTop) || (i === m && keepBottom) || (j === 0 && keepLeft) || (j === m && keepRight);
          if (!keep) h = capped(x, z, h);
          sub.push(vertex(x, h, z));
        }
      }
      const at = (i: number, j: number) => sub[i * (m + 1) + j];
      for (let i = 0; i < m; i++) {
        for (let j = 0; j < m; j++) {
          indices.push(at(i, j), at(i + 1, j), at(i, j + 1), at(i, j + 1), at(i + 1, j), at(i + 1, j + 1));
          groundTriangles += 2;
        }
      }
    }
  }

  const normals = Array.from(faceNormals(positions, indices));
  indices.push(...backFaces);

  // Seam normals: grid vertices on the drawn area's border, from their 3 × 3
  // neighbourhood, reading across the tile edge from a matching neighbour.
  const heightAt = (r: number, c: number): number | undefined => {
    if (r >= 0 && c >= 0 && r <= n && c <= n) return positions[grid(r, c) * 3 + 1];
    const x = x0 + c * s, z = z0 + r * s;
    for (const t of neighbours) {
      if (t.cells !== n || t.spacing_m !== s || t.kind !== tile.kind) continue;
      const tx0 = t.tile_x * span, tz0 = t.tile_z * span;
      const cc = Math.round((x - tx0) / s), rr = Math.round((z - tz0) / s);
      if (cc >= 0 && rr >= 0 && cc <= n && rr <= n) return capped(x, z, t.heights[rr * row + cc]);
    }
    return undefined;
  };
  const cellDrawn = (r: number, c: number) => (r < 0 || c < 0 || r >= n || c >= n ? heightAt(r, c) !== undefined && heightAt(r + 1, c + 1) !== undefined : drawn(r, c));
  for (let r = 0; r <= n; r++) {
    for (let c = 0; c <= n; c++) {
      const v = grid(r, c);
      if (uses[v] >= 6) continue;
      if (!(cellDrawn(r - 1, c - 1) && cellDrawn(r - 1, c) && cellDrawn(r, c - 1) && cellDrawn(r, c))) continue;
      const hl = heightAt(r, c - 1), hr = heightAt(r, c + 1), hu = heightAt(r - 1, c), hd = heightAt(r + 1, c);
      if (hl === undefined || hr === undefined || hu === undefined || hd === undefined) continue;
      const nx = -(hr - hl) / (2 * s), nz = -(hd - hu) / (2 * s);
      const l = Math.hypot(nx, 1, nz);
      normals[3 * v] = nx / l; normals[3 * v + 1] = 1 / l; normals[3 * v + 2] = nz / l;
    }
  }

  // Skirts along every side of a drawn cell that borders a hole or the tile edge.
  const skirt = (a: number, b: number) => {
    const drop = 0.5 * s;
    const a2 = positions.length / 3;
    positions.push(positions[3 * a], positions[3 * a + 1] - drop, positions[3 * a + 2]);
    uvs.push(uvs[2 * a], uvs[2 * a + 1]);
    normals.push(normals[3 * a], normals[3 * a + 1], normals[3 * a + 2]);
    const b2 = a2 + 1;
    positions.push(positions[3 * b], positions[3 * b + 1] - drop, positions[3 * b + 2]);
    uvs.push(uvs[2 * b], uvs[2 * b + 1]);
    normals.push(normals[3 * b], normals[3 * b + 1], normals[3 * b + 2]);
    indices.push(a, a2, b, b, a2, b2);
  };
  for (let r = 0; r < n; r++) {
    for (let c = 0; c < n; c++) {
      if (!drawn(r, c)) continue;
      if (!drawn(r - 1, c)) skirt(grid(r, c + 1), grid(r, c));
      if (!drawn(r + 1, c)) skirt(grid(r + 1, c), grid(r + 1, c + 1));
      if (!drawn(r, c - 1)) skirt(grid(r, c), grid(r + 1, c));
      if (!drawn(r, c + 1)) skirt(grid(r + 1, c + 1), grid(r, c + 1));
    }
  }
  void groundTriangles;

  const pos = Float32Array.from(positions);
  return { positions: pos, uvs: Float32Array.from(uvs), indices: Uint32Array.from(indices), normals: Float32Array.from(normals), sphere: boundingSphere(pos) };
}

// A cell cut into convex patches: first along its diagonal (so every patch
// lies on one of the cell's two ground triangles), then along the line of each
// quay segment that crosses the patch. Patches are wound to face up.
export function quayPatches(x0: number, z0: number, s: number, quays: readonly QuaySegment[]): number[][][] {
  let patches: number[][][] = [
    [[x0, z0], [x0, z0 + s], [x0 + s, z0]],
    [[x0 + s, z0], [x0, z0 + s], [x0 + s, z0 + s]],
  ];
  for (const q of quays) {
    const next: number[][][] = [];
    for (const p of patches) {
      const xs = p.map((v) => v[0]), zs = p.map((v) => v[1]);
      if (!segmentCrossesBox(q, Math.min(...xs), Math.min(...zs), Math.max(...xs), Math.max(...zs))) { next.push(p); continue; }
      const parts = cutByLine(p, q.ax, q.az, q.bx, q.bz);
      next.push(...parts);
    }
    patches = next;
  }
  return patches;
}

const AREA_EPS = 1e-6;
function area(p: number[][]): number {
  let a = 0;
  for (let i = 0; i < p.length; i++) { const [x1, z1] = p[i], [x2, z2] = p[(i + 1) % p.length]; a += x1 * z2 - x2 * z1; }
  return a / 2;
}

// A convex polygon cut by the line through a and b into its two sides (or
// itself when the line misses it or only grazes it).
function cutByLine(p: number[][], ax: number, az: number, bx: number, bz: number): number[][][] {
  const side = (v: number[]) => (bx - ax) * (v[1] - az) - (bz - az) * (v[0] - ax);
  const left: number[][] = [], right: number[][] = [];
  for (let i = 0; i < p.length; i++) {
    const a = p[i], b = p[(i + 1) % p.length];
    const sa = side(a), sb = side(b);
    if (sa >= 0) left.push(a);
    if (sa <= 0) right.push(a);
    if ((sa > 0 && sb < 0) || (sa < 0 && sb > 0)) {
      const t = sa / (sa - sb);
      const x = [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
      left.push(x); right.push(x);
    }
  }
  const parts = [left, right].filter((q) => q.length >= 3 && Math.abs(area(q)) > AREA_EPS);
  return parts.length === 2 ? parts : [p];
}

// The height inside a cell, on its two triangles (split from (col + 1, row) to (col, row + 1)).
function cornerBlend(tile: Tile, r: number, c: number, fu: number, fv: number): number {
  const row = tile.cells + 1;
  const h = (rr: number, cc: number) => tile.heights[rr * row + cc];
  if (fu + fv <= 1) return h(r, c) + (h(r, c + 1) - h(r, c)) * fu + (h(r + 1, c) - h(r, c)) * fv;
  return h(r + 1, c + 1) + (h(r + 1, c) - h(r + 1, c + 1)) * (1 - fu) + (h(r, c + 1) - h(r + 1, c + 1)) * (1 - fv);
}

export function findTile(world: World, kind: string, x: number, z: number): Tile | undefined {
  return (world.terrain as Tile[]).find((t) => t.kind === kind && t.tile_x === x && t.tile_z === z);
}
