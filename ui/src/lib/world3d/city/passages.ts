// Building passages: ways that pass under a building (structure
// "building_passage"). Where one crosses a wall, the cells over it are blind;
// in styles that open passages the wall is cut open to the passage's head
// and the passage is lined through the building.

import type { P2 } from "./geometry";

export interface Passage { points: P2[]; width: number; headM?: number }
// A passage's head above the wall's foot when the way names none, at most the ground storey (ours).
export const PASSAGE_HEAD_M = 4.2;
export const PASSAGE_WIDTH_M = 3.5;

interface WayLike { structure?: string; polyline?: number[][]; width_m?: number; clearance_m?: number }
const CACHE = new WeakMap<object, Passage[]>();

// The world's passages, once per world.
export function passagesOf(world: { ways?: unknown[] }): Passage[] {
  let list = CACHE.get(world);
  if (list) return list;
  list = ((world.ways ?? []) as WayLike[]).filter((w) => w && w.structure === "building_passage" && Array.isArray(w.polyline) && w.polyline.length >= 2).map((w) => ({
    points: w.polyline!.map((p): P2 => [p[0], p.length >= 3 ? p[2] : p[1]]),
    width: Number(w.width_m) > 0 ? Number(w.width_m) : PASSAGE_WIDTH_M,
    ...(Number(w.clearance_m) > 0 ? { headM: Number(w.clearance_m) } : {}),
  }));
  CACHE.set(world, list);
  return list;
}

// Where p→q crosses a→b: the fractions along each, or undefined.
function cross(p: P2, q: P2, a: P2, b: P2): [number, number] | undefined {
  const rx = q[0] - p[0], rz = q[1] - p[1], sx = b[0] - a[0], sz = b[1] - a[1];
  const den = rx * sz - rz * sx;
  if (Math.abs(den) < 1e-12) return undefined;
  const t = ((a[0] - p[0]) * sz - (a[1] - p[1]) * sx) / den, u = ((a[0] - p[0]) * rz - (a[1] - p[1]) * rx) / den;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1 ? [t, u] : undefined;
}

// The spans (metres along the wall a→b) that passages cut through it: the
// way's width measured along the wall at the angle it crosses, clamped to
// the wall, and the passage's head where the way names one.
export function passageSpans(a: P2, b: P2, passages: Passage[]): { s0: number; s1: number; headM?: number }[] {
  const L = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (!(L > 0)) return [];
  const out: { s0: number; s1: number; headM?: number }[] = [];
  for (const ps of passages) for (let i = 0; i + 1 < ps.points.length; i++) {
    const p = ps.points[i], q = ps.points[i + 1], hit = cross(p, q, a, b);
    if (!hit) continue;
    const lw = Math.hypot(q[0] - p[0], q[1] - p[1]) || 1;
    const sin = Math.abs(((q[0] - p[0]) * (b[1] - a[1]) - (q[1] - p[1]) * (b[0] - a[0])) / (lw * L));
    const half = ps.width / 2 / Math.max(0.2, sin), s = hit[1] * L;
    const s0 = Math.max(0, s - half), s1 = Math.min(L, s + half);
    if (s1 > s0) out.push({ s0, s1, ...(ps.headM ? { headM: ps.headM } : {}) });
  }
  return out;
}

// The stretch of a passage inside a footprint: from where its way first
// crosses the ring to where it last does, with its width; none when it
// does not cross twice.
export function passageThrough(ring: P2[], ps: Passage): { from: P2; to: P2; width: number; headM?: number } | undefined {
  const hits: { at: number; p: P2 }[] = [];
  let arc = 0;
  for (let i = 0; i + 1 < ps.points.length; i++) {
    const p = ps.points[i], q = ps.points[i + 1], l = Math.hypot(q[0] - p[0], q[1] - p[1]);
    ring.forEach((a, k) => {
      const hit = cross(p, q, a, ring[(k + 1) % ring.length]);
      if (hit) hits.push({ at: arc + hit[0] * l, p: [p[0] + (q[0] - p[0]) * hit[0], p[1] + (q[1] - p[1]) * hit[0]] });
    });
    arc += l;
  }
  if (hits.length < 2) return undefined;
  hits.sort((x, y) => x.at - y.at);
  return { from: hits[0].p, to: hits[hits.length - 1].p, width: ps.width, ...(ps.headM ? { headM: ps.headM } : {}) };
}
