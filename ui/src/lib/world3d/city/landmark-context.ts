// What a landmark builder is told about its surroundings, in landmark
// metres: the ground and the pavements under it, which of its footprint's
// edges a rider can see (worked out only when a builder asks), and the
// viaducts that start or end at it.

import type { World } from "../../world/read";
import { PAVEMENT_CHUNK_M, type PavementChunk } from "../pavement";
import { viaductLine, viaductTop, type ViaductRecord } from "../viaducts";
import { frontageOf } from "./frontage";
import { ringArea } from "./geometry";
import { footPoint, type WorldLandmark } from "./landmark-kit";

// Pavements this far from a landmark are consulted for the heights under it.
export const PAVEMENT_NEAR_M = 250;
// A footprint edge is seen when a point of the route within this reach lies
// in front of it in plain sight (ours).
export const SEEN_REACH_M = 400;
const SEEN_COSINE = 0.05, SEEN_STEP_M = 10, SEEN_FRONT_M = 0.3;
// A viaduct end this close to a footprint ring belongs to it, as a bridge does.
const END_NEAR_M = 1;

export interface ViaductEnd { along: number; across: number; deck: number; span: number }
export type Bridges = { line: [number, number, number][]; width: number }[];

export interface LandmarkContext {
  bridges: Bridges;
  // The ground under every footprint vertex, ring by ring, in world metres (undefined off the terrain).
  footprintGround: (number | undefined)[][];
  groundAt: (along: number, across: number) => number | undefined;
  pavementAt: (along: number, across: number) => number | undefined;
  readonly seenEdges: boolean[];
  viaductEnds: ViaductEnd[];
}

// The first footprint ring of three points or more, in (along, across).
export function planRing(l: WorldLandmark): [number, number][] | undefined {
  const ring = (l.footprint ?? []).find((r) => r.length >= 3);
  return ring?.map(([x, z]) => [-z, x]);
}

// A landmark point (along, across) in the world's x–z.
export const worldOf = (l: WorldLandmark, along: number, across: number): [number, number] => footPoint(l, across, -along);
// A world x–z point in landmark (along, across).
export function planOf(l: { x: number; z: number; bearing_deg?: number }, x: number, z: number): [number, number] {
  const b = ((l.bearing_deg ?? 0) * Math.PI) / 180, dx = x - l.x, dz = z - l.z;
  const lx = dx * Math.cos(b) + dz * Math.sin(b), lz = -dx * Math.sin(b) + dz * Math.cos(b);
  return [-lz, lx];
}

// Pavement heights: the triangle of a pavement chunk under a point, by a
// grid of 4 m cells over each chunk's triangles, made once per chunk.
const CELL_M = 4;
const GRIDS = new WeakMap<PavementChunk, Map<number, number[]>>();
function gridOf(c: PavementChunk): Map<number, number[]> {
  let g = GRIDS.get(c);
  if (g) return g;
  g = new Map();
  const P = c.positions, I = c.indices;
  for (let t = 0; t + 2 < I.length; t += 3) {
    const xs = [P[3 * I[t]], P[3 * I[t + 1]], P[3 * I[t + 2]]], zs = [P[3 * I[t] + 2], P[3 * I[t + 1] + 2], P[3 * I[t + 2] + 2]];
    for (let cx = Math.floor(Math.min(...xs) / CELL_M); cx <= Math.floor(Math.max(...xs) / CELL_M); cx++)
      for (let cz = Math.floor(Math.min(...zs) / CELL_M); cz <= Math.floor(Math.max(...zs) / CELL_M); cz++) {
        const k = (cx + 32768) * 65536 + (cz + 32768), l = g.get(k);
        if (l) l.push(t); else g.set(k, [t]);
      }
  }
  GRIDS.set(c, g);
  return g;
}
export function pavementHeight(chunks: PavementChunk[], x: number, z: number): number | undefined {
  let best: number | undefined;
  for (const c of chunks) {
    const P = c.positions, I = c.indices;
    for (const t of gridOf(c).get((Math.floor(x / CELL_M) + 32768) * 65536 + (Math.floor(z / CELL_M) + 32768)) ?? []) {
      const a = 3 * I[t], b = 3 * I[t + 1], d = 3 * I[t + 2];
      const det = (P[b + 2] - P[d + 2]) * (P[a] - P[d]) + (P[d] - P[b]) * (P[a + 2] - P[d + 2]);
      if (Math.abs(det) < 1e-12) continue;
      const u = ((P[b + 2] - P[d + 2]) * (x - P[d]) + (P[d] - P[b]) * (z - P[d + 2])) / det;
      const v = ((P[d + 2] - P[a + 2]) * (x - P[d]) + (P[a] - P[d]) * (z - P[d + 2])) / det;
      if (u < -1e-9 || v < -1e-9 || u + v > 1 + 1e-9) continue;
      const y = u * P[a + 1] + v * P[b + 1] + (1 - u - v) * P[d + 1];
      // Where pavements overlap, the upper one is walked on.
      if (best === undefined || y > best) best = y;
    }
  }
  return best;
}
export function pavementsNear(world: World, x: number, z: number, reach = PAVEMENT_NEAR_M): PavementChunk[] {
  const s = PAVEMENT_CHUNK_M;
  return ((world.pavements ?? []) as PavementChunk[]).filter((p) => p.positions && p.indices &&
    Math.hypot(Math.max(p.chunk_x * s - x, 0, x - (p.chunk_x + 1) * s), Math.max(p.chunk_z * s - z, 0, z - (p.chunk_z + 1) * s)) <= reach);
}

// The footprint's rings of at least three points in plan (along, across),
// in the footprint's order: the plan ring first.
export function planRings(l: WorldLandmark): [number, number][][] {
  return (l.footprint ?? []).filter((r) => r.length >= 3).map((r) => r.map(([x, z]) => [-z, x] as [number, number]));
}

// Whether a rider on the route sees each edge of the landmark's footprint,
// ring after ring (the plan ring's edges first, so their indices are the
// plan ring's own): some route point within reach in front of the edge, the
// sight line from just in front of its middle crossing no building edge.
export function seenEdgesOf(world: World, l: WorldLandmark): boolean[] {
  const rings = planRings(l);
  if (!rings.length) return [];
  const route = ((world as { centreline?: { x: number; z: number }[] }).centreline ?? []);
  const sees = frontageOf(world).sees;
  return rings.flatMap((ring) => {
    const pts = ring.map(([along, across]) => worldOf(l, along, across));
    // An edge p→q of a ring of positive area in x–z faces (dz, −dx).
    const side = ringArea(pts) > 0 ? 1 : -1;
    return pts.map(([ax, az], i) => {
      const [bx, bz] = pts[(i + 1) % pts.length];
      const len = Math.hypot(bx - ax, bz - az);
      if (len < 1e-6) return false;
      const mx = (ax + bx) / 2, mz = (az + bz) / 2, nx = (side * (bz - az)) / len, nz = (-side * (bx - ax)) / len;
      const fx = mx + nx * SEEN_FRONT_M, fz = mz + nz * SEEN_FRONT_M;
      let last: { x: number; z: number } | undefined;
      for (const r of route) {
        if (last && Math.hypot(r.x - last.x, r.z - last.z) < SEEN_STEP_M) continue;
        last = r;
        const dx = r.x - mx, dz = r.z - mz, d = Math.hypot(dx, dz);
        if (d > SEEN_REACH_M || d < 1e-6 || (dx * nx + dz * nz) / d < SEEN_COSINE) continue;
        if (sees(fx, fz, r.x, r.z)) return true;
      }
      return false;
    });
  });
}

// The viaducts whose first or last point lies within the landmark's
// clearing, or within 1 m of (or inside) a footprint ring.
export function viaductEndsOf(world: World, l: WorldLandmark, clearingM: number, baseY: number, groundAt: (x: number, z: number) => number | undefined): ViaductEnd[] {
  const ring = planRing(l);
  const out: ViaductEnd[] = [];
  for (const v of (world.viaducts ?? []) as ViaductRecord[]) {
    const line = viaductLine(v);
    if (!line) continue;
    for (const end of [line.pts[0], line.pts[line.pts.length - 1]]) {
      const [along, across] = planOf(l, end.x, end.z);
      const near = Math.hypot(end.x - l.x, end.z - l.z) <= clearingM || (ring !== undefined && nearRing([along, across], ring, END_NEAR_M));
      if (near) out.push({ along, across, deck: viaductTop(v, line, groundAt) - baseY, span: Number(v.width_m ?? 10) });
    }
  }
  return out;
}
function nearRing(p: [number, number], ring: [number, number][], d: number): boolean {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const a = ring[i], b = ring[j];
    if ((a[1] > p[1]) !== (b[1] > p[1]) && p[0] < ((b[0] - a[0]) * (p[1] - a[1])) / (b[1] - a[1]) + a[0]) inside = !inside;
    const ex = b[0] - a[0], ez = b[1] - a[1], l2 = ex * ex + ez * ez || 1;
    const t = Math.max(0, Math.min(1, ((p[0] - a[0]) * ex + (p[1] - a[1]) * ez) / l2));
    if (Math.hypot(p[0] - a[0] - t * ex, p[1] - a[1] - t * ez) <= d) return true;
  }
  return inside;
}

// The context of one landmark build. `seenEdges` is worked out on first use;
// with every item drawn, every edge counts as seen.
export function landmarkContext(world: World | undefined, l: WorldLandmark, o: { baseY: number; clearingM: number; bridges: Bridges; groundAt: (x: number, z: number) => number | undefined; drawUnseen?: boolean }): LandmarkContext {
  const pavements = world ? pavementsNear(world, l.x, l.z) : [];
  let seen: boolean[] | undefined;
  return {
    bridges: o.bridges,
    footprintGround: (l.footprint ?? []).map((ring) => ring.map(([x, z]) => o.groundAt(...footPoint(l, x, z)))),
    groundAt: (along, across) => { const [x, z] = worldOf(l, along, across); return o.groundAt(x, z); },
    pavementAt: (along, across) => { const [x, z] = worldOf(l, along, across); return pavementHeight(pavements, x, z); },
    get seenEdges() {
      return (seen ??= !world || o.drawUnseen ? planRings(l).flat().map(() => true) : seenEdgesOf(world, l));
    },
    viaductEnds: world ? viaductEndsOf(world, l, o.clearingM, o.baseY, o.groundAt) : [],
  };
}
