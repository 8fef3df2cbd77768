// What a prop stands on: the drawn pavement top or way under it, else the
// terrain; lamps stand on a way or a quay's coping first. And whether a point
// lies within a bridge's drawn structure, where no prop may stand.

import type { World } from "../world/read";
import { bridgeKit, deckAt, quayPieces } from "./structures";
import { piecesByStructure } from "./ways";

const CELL_M = 10;
// Ways without heights are drawn this far above the ground under them.
const WAY_LIFT_M = 0.05;
// A quay's coping stands this far above the ground at its edge, this wide.
const COPING_UP_M = 0.15, COPING_HALF_M = 0.6;

type Tri = [number, number, number, number, number, number, number, number, number];
interface Seg { ax: number; az: number; ay: number | undefined; bx: number; bz: number; by: number | undefined; half: number }

class Cells<T> {
  private cells = new Map<string, T[]>();
  add(x0: number, z0: number, x1: number, z1: number, item: T): void {
    for (let cz = Math.floor(z0 / CELL_M); cz <= Math.floor(z1 / CELL_M); cz++) for (let cx = Math.floor(x0 / CELL_M); cx <= Math.floor(x1 / CELL_M); cx++) {
      const key = `${cx}:${cz}`, list = this.cells.get(key);
      if (list) list.push(item); else this.cells.set(key, [item]);
    }
  }
  at(x: number, z: number): T[] { return this.cells.get(`${Math.floor(x / CELL_M)}:${Math.floor(z / CELL_M)}`) ?? []; }
}

function triangleHeight(t: Tri, x: number, z: number): number | undefined {
  const [ax, ay, az, bx, by, bz, cx, cy, cz] = t;
  const d = (bz - cz) * (ax - cx) + (cx - bx) * (az - cz);
  if (Math.abs(d) < 1e-12) return undefined;
  const u = ((bz - cz) * (x - cx) + (cx - bx) * (z - cz)) / d, v = ((cz - az) * (x - cx) + (ax - cx) * (z - cz)) / d, w = 1 - u - v;
  const e = -1e-9;
  return u >= e && v >= e && w >= e ? u * ay + v * by + w * cy : undefined;
}

function segmentHit(s: Seg, x: number, z: number): { f: number; d: number } {
  const dx = s.bx - s.ax, dz = s.bz - s.az, l2 = dx * dx + dz * dz;
  const f = l2 > 0 ? Math.max(0, Math.min(1, ((x - s.ax) * dx + (z - s.az) * dz) / l2)) : 0;
  return { f, d: Math.hypot(s.ax + dx * f - x, s.az + dz * f - z) };
}

export type StandsOn = "pavement" | "way" | "edge" | "ground";
export interface PropGround { at(x: number, z: number, lamp?: boolean): { y: number; on: StandsOn } | undefined; insideBridge(x: number, z: number): boolean }

export function propGround(world: World, heightAt: (x: number, z: number) => number | undefined): PropGround {
  // Pavement tops (triangles of top vertices only).
  const tops = new Cells<Tri>();
  for (const chunk of (world.pavements ?? []) as { positions?: Float32Array; indices?: ArrayLike<number>; parts?: Uint8Array }[]) {
    const P = chunk.positions, I = chunk.indices, parts = chunk.parts;
    if (!P || !I || !parts) continue;
    for (let t = 0; t + 2 < I.length; t += 3) {
      const a = I[t], b = I[t + 1], c = I[t + 2];
      if (parts[a] !== 0 || parts[b] !== 0 || parts[c] !== 0) continue;
      const tri: Tri = [P[3 * a], P[3 * a + 1], P[3 * a + 2], P[3 * b], P[3 * b + 1], P[3 * b + 2], P[3 * c], P[3 * c + 1], P[3 * c + 2]];
      tops.add(Math.min(tri[0], tri[3], tri[6]), Math.min(tri[2], tri[5], tri[8]), Math.max(tri[0], tri[3], tri[6]), Math.max(tri[2], tri[5], tri[8]), tri);
    }
  }
  // Drawn ways at ground level: tunnels and bridges, whole ways or spans of
  // one, are not what a prop stands on (under a bridge it stands on the ground).
  const ways = new Cells<Seg>();
  for (const w of (world.ways ?? []) as { polyline?: number[][]; height_m?: number[]; width_m?: number; structure?: string; class?: string }[]) {
    if (!Array.isArray(w.polyline) || w.structure === "tunnel" || w.structure === "bridge" || w.class === "crossing" || w.class === "crossing_unmarked") continue;
    const half = Number(w.width_m ?? 5) / 2;
    const H = w.height_m;
    const y = (f: number) => {
      if (!Array.isArray(H)) return undefined;
      const i = Math.floor(f), t = f - i, a = H[i], b = t > 1e-9 ? H[i + 1] : a;
      return Number.isFinite(a) && Number.isFinite(b) ? a + (b - a) * t : undefined;
    };
    for (const piece of piecesByStructure(w, (s) => s !== "tunnel" && s !== "bridge")) for (let i = 0; i + 1 < piece.length; i++) {
      const [ax, az, af] = piece[i], [bx, bz, bf] = piece[i + 1];
      const s: Seg = { ax, az, ay: y(af), bx, bz, by: y(bf), half };
      if (![s.ax, s.az, s.bx, s.bz].every(Number.isFinite)) continue;
      ways.add(Math.min(s.ax, s.bx) - half, Math.min(s.az, s.bz) - half, Math.max(s.ax, s.bx) + half, Math.max(s.az, s.bz) + half, s);
    }
  }
  // Quay and pitched-stone copings.
  const edges = new Cells<Seg>();
  for (const q of quayPieces(world)) for (let i = 0; i + 1 < q.points.length; i++) {
    const a = q.points[i], b = q.points[i + 1];
    const s: Seg = { ax: a[0], az: a[1], ay: undefined, bx: b[0], bz: b[1], by: undefined, half: COPING_HALF_M };
    edges.add(Math.min(s.ax, s.bx) - 1, Math.min(s.az, s.bz) - 1, Math.max(s.ax, s.bx) + 1, Math.max(s.az, s.bz) + 1, s);
  }
  // Bridge decks: their lines and half widths.
  const decks = ((world.bridges ?? []) as Record<string, unknown>[]).map((b) => bridgeKit(world, b)).filter((k) => k !== undefined);

  const onPavement = (x: number, z: number) => {
    for (const t of tops.at(x, z)) { const h = triangleHeight(t, x, z); if (h !== undefined) return h; }
    return undefined;
  };
  const onSegs = (cells: Cells<Seg>, x: number, z: number, up: number) => {
    let best: { d: number; y: number | undefined } | undefined;
    for (const s of cells.at(x, z)) {
      const { f, d } = segmentHit(s, x, z);
      if (d > s.half || (best && d >= best.d)) continue;
      const y = s.ay !== undefined && s.by !== undefined ? s.ay + (s.by - s.ay) * f : undefined;
      best = { d, y };
    }
    if (!best) return undefined;
    const g = best.y ?? heightAt(x, z);
    return g === undefined ? undefined : g + (best.y === undefined ? up : 0);
  };
  return {
    at(x, z, lamp = false) {
      if (heightAt(x, z) === undefined) return undefined;
      if (lamp) {
        const w = onSegs(ways, x, z, WAY_LIFT_M);
        if (w !== undefined) return { y: w, on: "way" };
        const e = onSegs(edges, x, z, COPING_UP_M);
        if (e !== undefined) return { y: e, on: "edge" };
      }
      const p = onPavement(x, z);
      if (p !== undefined) return { y: p, on: "pavement" };
      if (!lamp) {
        const w = onSegs(ways, x, z, WAY_LIFT_M);
        if (w !== undefined) return { y: w, on: "way" };
      }
      return { y: heightAt(x, z)!, on: "ground" };
    },
    insideBridge(x, z) {
      for (const kit of decks) {
        const L = kit.line;
        for (let i = 0; i + 1 < L.length; i++) {
          const s: Seg = { ax: L[i].x, az: L[i].z, ay: 0, bx: L[i + 1].x, bz: L[i + 1].z, by: 0, half: kit.width / 2 + 0.5 };
          if (segmentHit(s, x, z).d <= s.half) return true;
        }
        for (const p of kit.piers) { const d = deckAt(kit, p.arc); if (Math.hypot(d.x - x, d.z - z) <= kit.width / 2 + 1.5) return true; }
      }
      return false;
    },
  };
}
