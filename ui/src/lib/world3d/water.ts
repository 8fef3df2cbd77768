// The water's effect on the ground: inside a water body the drawn ground is
// capped below the water level, steeply at quays, gently at plain shores.
// Bodies and edges are found through square cells of 32 m.

import type { World } from "../world/read";

export interface WaterBody { level_m: number; polygon: number[][]; holes?: number[][][] }
export interface QuaySegment { ax: number; az: number; bx: number; bz: number; body: number; kind: string }

const CELL_M = 32;
const SHORE_M = 10;

export function pointInRing(ring: number[][], x: number, z: number): boolean {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, zi] = ring[i], [xj, zj] = ring[j];
    if (zi > z !== zj > z && x < ((xj - xi) * (z - zi)) / (zj - zi) + xi) inside = !inside;
  }
  return inside;
}

export function segmentDistance(x: number, z: number, ax: number, az: number, bx: number, bz: number): number {
  const dx = bx - ax, dz = bz - az;
  const l2 = dx * dx + dz * dz;
  const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((x - ax) * dx + (z - az) * dz) / l2));
  return Math.hypot(x - (ax + t * dx), z - (az + t * dz));
}

// The pieces of a ring between two distances along it (metres from its first point).
export function ringPiece(ring: number[][], from: number, to: number): number[][][] {
  const out: number[][][] = [];
  let at = 0;
  for (let i = 0; i < ring.length; i++) {
    const a = ring[i], b = ring[(i + 1) % ring.length];
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    const lo = Math.max(from, at), hi = Math.min(to, at + len);
    if (hi - lo > 1e-3 && len > 0) {
      const p = (s: number) => [a[0] + ((b[0] - a[0]) * (s - at)) / len, a[1] + ((b[1] - a[1]) * (s - at)) / len];
      out.push([p(lo), p(hi)]);
    }
    at += len;
  }
  return out;
}

// The decks of the bridges over water bodies, run by run along their ways,
// each segment with the reach under it where the bed stays at full depth:
// half the deck's width plus 1 m (ours: a deck as wide as its way, 6 m when
// the way gives no width).
export interface DeckSegment { ax: number; az: number; bx: number; bz: number; body: number; reach: number }
export function bridgeDecks(world: World): DeckSegment[] {
  const out: DeckSegment[] = [];
  for (const bridge of (Array.isArray(world.bridges) ? world.bridges : []) as Record<string, any>[]) {
    const body = bridge?.beneath?.water?.body;
    if (typeof body !== "number") continue;
    for (const run of Array.isArray(bridge.runs) ? bridge.runs : []) {
      const way = (world.ways ?? []).find((w: { id: number; piece?: number }) => w.id === run?.way?.id && (w.piece ?? 0) === (run.way.piece ?? 0));
      if (!way || !Array.isArray(way.polyline)) continue;
      const pts: number[][] = way.polyline.map((p: number[]) => (p.length === 3 ? [p[0], p[2]] : [p[0], p[1]]));
      const reach = Number(way.width_m ?? 6) / 2 + 1;
      const from = Number(run.from_m ?? 0), to = Number(run.to_m ?? Infinity);
      let arc = 0;
      for (let i = 0; i + 1 < pts.length; i++) {
        const [ax, az] = pts[i], [bx, bz] = pts[i + 1], len = Math.hypot(bx - ax, bz - az);
        const lo = Math.max(from, arc), hi = Math.min(to, arc + len);
        if (len > 0 && hi > lo) {
          const at = (s: number) => [ax + ((bx - ax) * (s - arc)) / len, az + ((bz - az) * (s - arc)) / len];
          const [px, pz] = at(lo), [qx, qz] = at(hi);
          out.push({ ax: px, az: pz, bx: qx, bz: qz, body, reach });
        }
        arc += len;
      }
    }
  }
  return out;
}

export class QuayStep {
  readonly bodies: WaterBody[];
  readonly quays: QuaySegment[] = [];
  private shores: QuaySegment[] = [];
  private decks: DeckSegment[] = [];
  private deckCells = new Map<string, number[]>();
  private bodyCells = new Map<string, number[]>();
  private edgeCells = new Map<string, number[]>();

  constructor(world: World) {
    this.bodies = (Array.isArray(world.water) ? world.water : []).filter((b: WaterBody) => Array.isArray(b?.polygon) && b.polygon.length >= 3);
    this.bodies.forEach((body, i) => {
      const xs = body.polygon.map((p) => p[0]), zs = body.polygon.map((p) => p[1]);
      this.cover(this.bodyCells, Math.min(...xs) - SHORE_M, Math.min(...zs) - SHORE_M, Math.max(...xs) + SHORE_M, Math.max(...zs) + SHORE_M, i);
      // An island's rim is a shore as much as the outer ring is.
      for (const ring of [body.polygon, ...(body.holes ?? []).filter((h) => Array.isArray(h) && h.length >= 3)]) {
        const n = ring.length;
        for (let k = 0; k < n; k++) {
          const a = ring[k], b = ring[(k + 1) % n];
          this.shores.push({ ax: a[0], az: a[1], bx: b[0], bz: b[1], body: i, kind: "natural" });
        }
      }
    });
    for (const edge of world.water_edges ?? []) {
      if (edge.kind !== "quay" && edge.kind !== "pitched_stone") continue;
      const body = this.bodies[edge.body];
      if (!body) continue;
      for (const [a, b] of ringPiece(body.polygon, Number(edge.from ?? 0), Number(edge.to ?? Infinity))) {
        this.quays.push({ ax: a[0], az: a[1], bx: b[0], bz: b[1], body: edge.body, kind: edge.kind });
      }
    }
    [...this.quays.map((q) => ({ q, list: 0 })), ...this.shores.map((q) => ({ q, list: 1 }))].forEach(({ q }, i) => {
      this.cover(this.edgeCells, Math.min(q.ax, q.bx) - SHORE_M, Math.min(q.az, q.bz) - SHORE_M, Math.max(q.ax, q.bx) + SHORE_M, Math.max(q.az, q.bz) + SHORE_M, i);
    });
    // Bodies are indexed among those with a polygon; a bridge names its body in the world's list.
    const index = new Map((Array.isArray(world.water) ? world.water : []).map((b: WaterBody, i: number) => [i, this.bodies.indexOf(b)]));
    this.decks = bridgeDecks(world).map((d) => ({ ...d, body: index.get(d.body) ?? -1 })).filter((d) => d.body >= 0);
    this.decks.forEach((d, i) => this.cover(this.deckCells, Math.min(d.ax, d.bx) - d.reach, Math.min(d.az, d.bz) - d.reach, Math.max(d.ax, d.bx) + d.reach, Math.max(d.az, d.bz) + d.reach, i));
  }

  get empty(): boolean {
    return this.bodies.length === 0;
  }

  private cover(map: Map<string, number[]>, x0: number, z0: number, x1: number, z1: number, i: number): void {
    for (let cz = Math.floor(z0 / CELL_M); cz <= Math.floor(z1 / CELL_M); cz++) {
      for (let cx = Math.floor(x0 / CELL_M); cx <= Math.floor(x1 / CELL_M); cx++) {
        const key = `${cx}:${cz}`;
        const list = map.get(key);
        if (list) list.push(i); else map.set(key, [i]);
      }
    }
  }

  private edgeAt(i: number): QuaySegment {
    return i < this.quays.length ? this.quays[i] : this.shores[i - this.quays.length];
  }

  // The water cap at a point, or undefined outside every body.
  capAt(x: number, z: number): number | undefined {
    const key = `${Math.floor(x / CELL_M)}:${Math.floor(z / CELL_M)}`;
    let cap: number | undefined;
    for (const i of this.bodyCells.get(key) ?? []) {
      const body = this.bodies[i];
      if (!pointInRing(body.polygon, x, z) || (body.holes ?? []).some((h) => pointInRing(h, x, z))) continue;
      let f = 1, nearQuay = false, shore = Infinity;
      for (const e of this.edgeCells.get(key) ?? []) {
        const s = this.edgeAt(e);
        if (s.body !== i) continue;
        const d = segmentDistance(x, z, s.ax, s.az, s.bx, s.bz);
        if (e < this.quays.length) { if (d <= SHORE_M) nearQuay = true; } else shore = Math.min(shore, d);
      }
      if (!nearQuay) {
        for (const k of this.deckCells.get(key) ?? []) {
          const d = this.decks[k];
          if (d.body === i && segmentDistance(x, z, d.ax, d.az, d.bx, d.bz) <= d.reach) { nearQuay = true; break; }
        }
      }
      if (!nearQuay && shore < SHORE_M) f = shore / SHORE_M;
      const c = body.level_m - 0.5 * f;
      cap = cap === undefined ? c : Math.min(cap, c);
    }
    return cap;
  }

  drawnGroundAt(x: number, z: number, ground: number): number {
    const cap = this.capAt(x, z);
    return cap === undefined ? ground : Math.min(ground, cap);
  }

  // The quay and pitched-stone segments that cross or touch a box.
  quaysIn(x0: number, z0: number, x1: number, z1: number): QuaySegment[] {
    const seen = new Set<number>();
    const out: QuaySegment[] = [];
    for (let cz = Math.floor(z0 / CELL_M); cz <= Math.floor(z1 / CELL_M); cz++) {
      for (let cx = Math.floor(x0 / CELL_M); cx <= Math.floor(x1 / CELL_M); cx++) {
        for (const e of this.edgeCells.get(`${cx}:${cz}`) ?? []) {
          if (e >= this.quays.length || seen.has(e)) continue;
          seen.add(e);
          const q = this.quays[e];
          if (segmentCrossesBox(q, x0, z0, x1, z1)) out.push(q);
        }
      }
    }
    return out;
  }

  mayHoldWater(x0: number, z0: number, x1: number, z1: number): boolean {
    for (let cz = Math.floor(z0 / CELL_M); cz <= Math.floor(z1 / CELL_M); cz++) {
      for (let cx = Math.floor(x0 / CELL_M); cx <= Math.floor(x1 / CELL_M); cx++) {
        if (this.bodyCells.has(`${cx}:${cz}`)) return true;
      }
    }
    return false;
  }
}

// Whether a segment meets an axis-aligned box (Liang–Barsky clipping).
export function segmentCrossesBox(q: QuaySegment, x0: number, z0: number, x1: number, z1: number): boolean {
  const dx = q.bx - q.ax, dz = q.bz - q.az;
  let lo = 0, hi = 1;
  for (const [p, d] of [[-dx, q.ax - x0], [dx, x1 - q.ax], [-dz, q.az - z0], [dz, z1 - q.az]]) {
    if (p === 0) { if (d < 0) return false; continue; }
    const t = d / p;
    if (p < 0) lo = Math.max(lo, t); else hi = Math.min(hi, t);
    if (lo > hi) return false;
  }
  return true;
}

// An edit of the world's water: each list given replaces the world's own.
export interface WaterEdit { water?: unknown[]; water_edges?: unknown[]; streams?: unknown[]; weirs?: unknown[] }
export const WATER_EDIT_KEYS = ["water", "water_edges", "streams", "weirs"] as const;

// The ground box ([x0, z0, x1, z1]) a water edit may change: every body and
// stream of the world before and after it, grown by the shore's 10 m (and a
// stream's half-width and banks), or undefined when it touches nothing.
export function waterEditBox(before: World, after: WaterEdit): [number, number, number, number] | undefined {
  let x0 = Infinity, z0 = Infinity, x1 = -Infinity, z1 = -Infinity;
  const grow = (pts: unknown, r: number) => {
    for (const p of Array.isArray(pts) ? pts : []) {
      if (!Array.isArray(p) || !Number.isFinite(p[0]) || !Number.isFinite(p[1])) continue;
      x0 = Math.min(x0, p[0] - r); z0 = Math.min(z0, p[1] - r); x1 = Math.max(x1, p[0] + r); z1 = Math.max(z1, p[1] + r);
    }
  };
  for (const list of [before.water, after.water]) for (const b of Array.isArray(list) ? list : []) grow((b as WaterBody)?.polygon, SHORE_M);
  for (const list of [before.streams, after.streams]) {
    for (const st of (Array.isArray(list) ? list : []) as { points?: unknown; width_m?: unknown; bank_m?: unknown }[]) {
      const w = Array.isArray(st?.width_m) ? Math.max(0, ...st.width_m.map(Number).filter(Number.isFinite)) : Number(st?.width_m ?? 0);
      grow(st?.points, (Number.isFinite(w) ? w / 2 : 0) + Number(st?.bank_m ?? 1.2) + SHORE_M);
    }
  }
  return x0 <= x1 ? [x0, z0, x1, z1] : undefined;
}
