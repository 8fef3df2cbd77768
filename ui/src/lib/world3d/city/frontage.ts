// What a wall looks out on: whether a street lies in front of it in plain
// sight (frontage, for the styles that open only their street walls and for
// entrances), and the name of the street straight in front of it (for the
// archetypes that belong to one street). Both look past no building edge.

import type { World } from "../../world/read";
import { bandOf, piecesByStructure } from "../ways";

export interface Seg { ax: number; az: number; bx: number; bz: number; name?: string }

const CELL_M = 16;
// A street this far in front of a wall point, at this cosine with its normal, faces it.
export const FRONTAGE_REACH_M = 40, FRONTAGE_COSINE = 0.35;
// The sight line and the name ray start this far in front of the wall; the ray reaches this far.
export const FRONT_OFFSET_M = 0.3, NAME_REACH_M = 30;
// Open ground is sampled every 2 m and looks 12 m out.
export const OPEN_STEP_M = 2, OPEN_REACH_M = 12;

// A grid of segments by the cells their boxes cover.
class SegGrid {
  private cells = new Map<number, number[]>();
  private stamp: Uint32Array;
  private round = 0;
  constructor(readonly segs: Seg[]) {
    this.stamp = new Uint32Array(segs.length);
    segs.forEach((s, i) => this.cover(Math.min(s.ax, s.bx), Math.min(s.az, s.bz), Math.max(s.ax, s.bx), Math.max(s.az, s.bz), (k) => {
      const l = this.cells.get(k);
      if (l) l.push(i); else this.cells.set(k, [i]);
    }));
  }
  private cover(x0: number, z0: number, x1: number, z1: number, at: (key: number) => void): void {
    for (let cx = Math.floor(x0 / CELL_M); cx <= Math.floor(x1 / CELL_M); cx++)
      for (let cz = Math.floor(z0 / CELL_M); cz <= Math.floor(z1 / CELL_M); cz++) at((cx + 32768) * 65536 + (cz + 32768));
  }
  // Every segment whose cells meet the box, once each.
  each(x0: number, z0: number, x1: number, z1: number, visit: (s: Seg) => void): void {
    const r = ++this.round;
    this.cover(x0, z0, x1, z1, (k) => {
      for (const i of this.cells.get(k) ?? []) if (this.stamp[i] !== r) { this.stamp[i] = r; visit(this.segs[i]); }
    });
  }
}

// Where along p→q the segment s crosses it (0..1), or undefined.
function crossing(px: number, pz: number, qx: number, qz: number, s: Seg): number | undefined {
  const rx = qx - px, rz = qz - pz, sx = s.bx - s.ax, sz = s.bz - s.az;
  const den = rx * sz - rz * sx;
  if (Math.abs(den) < 1e-12) return undefined;
  const t = ((s.ax - px) * sz - (s.az - pz) * sx) / den, u = ((s.ax - px) * rz - (s.az - pz) * rx) / den;
  return t >= 0 && t <= 1 && u >= 0 && u <= 1 ? t : undefined;
}

function nearestOn(s: Seg, x: number, z: number): [number, number] {
  const dx = s.bx - s.ax, dz = s.bz - s.az, l2 = dx * dx + dz * dz;
  const t = l2 > 0 ? Math.max(0, Math.min(1, ((x - s.ax) * dx + (z - s.az) * dz) / l2)) : 0;
  return [s.ax + t * dx, s.az + t * dz];
}

export class Frontage {
  private streets: SegGrid; private named: SegGrid; private edges: SegGrid;
  constructor(streets: Seg[], named: Seg[], edges: Seg[]) {
    this.streets = new SegGrid(streets); this.named = new SegGrid(named); this.edges = new SegGrid(edges);
  }

  private blocked(px: number, pz: number, qx: number, qz: number, before = 1): boolean {
    let hit = false;
    this.edges.each(Math.min(px, qx), Math.min(pz, qz), Math.max(px, qx), Math.max(pz, qz), (e) => {
      if (!hit) { const t = crossing(px, pz, qx, qz, e); if (t !== undefined && t < before) hit = true; }
    });
    return hit;
  }

  // Whether the sight line from p to q crosses no building edge.
  readonly sees = (px: number, pz: number, qx: number, qz: number): boolean => !this.blocked(px, pz, qx, qz);

  // A street segment within reach in front of (x, z), seen from just in front of the wall.
  readonly faces = (x: number, z: number, nx: number, nz: number): boolean => {
    const px = x + nx * FRONT_OFFSET_M, pz = z + nz * FRONT_OFFSET_M, R = FRONTAGE_REACH_M;
    let seen = false;
    this.streets.each(x - R, z - R, x + R, z + R, (s) => {
      if (seen) return;
      const [qx, qz] = nearestOn(s, x, z), dx = qx - x, dz = qz - z, d = Math.hypot(dx, dz);
      if (d > R || d < 1e-9 || (dx * nx + dz * nz) / d < FRONTAGE_COSINE) return;
      if (!this.blocked(px, pz, qx, qz)) seen = true;
    });
    return seen;
  };

  // A wall span from (x, z) along (ax, az) for `length` m is open ground when at least
  // two thirds of its points (every 2 m, at least 3) see no building edge within 12 m straight out.
  readonly openGround = (x: number, z: number, ax: number, az: number, length: number, nx: number, nz: number): boolean => {
    const n = Math.max(3, Math.floor(length / OPEN_STEP_M) + 1);
    let open = 0;
    for (let i = 0; i < n; i++) {
      const s = (length * i) / (n - 1), px = x + ax * s + nx * FRONT_OFFSET_M, pz = z + az * s + nz * FRONT_OFFSET_M;
      if (!this.blocked(px, pz, x + ax * s + nx * OPEN_REACH_M, z + az * s + nz * OPEN_REACH_M)) open++;
    }
    return open * 3 >= 2 * n;
  };

  // The nearest named way straight out from (x, z) before any building edge.
  readonly streetName = (x: number, z: number, nx: number, nz: number): string | undefined => {
    const px = x + nx * FRONT_OFFSET_M, pz = z + nz * FRONT_OFFSET_M, qx = x + nx * NAME_REACH_M, qz = z + nz * NAME_REACH_M;
    let best = Infinity, name: string | undefined;
    this.named.each(Math.min(px, qx), Math.min(pz, qz), Math.max(px, qx), Math.max(pz, qz), (s) => {
      const t = crossing(px, pz, qx, qz, s);
      if (t !== undefined && t < best) { best = t; name = s.name; }
    });
    return name !== undefined && !this.blocked(px, pz, qx, qz, best) ? name : undefined;
  };
}

// The sample points along a wall: the middle and the quarters for three, else evenly spaced.
export function frontageSamples(length: number): number[] {
  const n = Math.max(3, Math.ceil(length / 8));
  return n === 3 ? [0.5, 0.25, 0.75] : Array.from({ length: n }, (_, i) => (i + 0.5) / n);
}

// The structures a wall never looks out on: what runs there is out of sight, below or inside.
const BLIND_STRUCTURES = new Set(["tunnel", "building_passage", "passage"]);

interface WayLike { class?: string; kind?: string; structure?: string; tunnel?: unknown; passage?: unknown; footway?: string; name?: string; polyline?: number[][] }

// The ways a wall looks out on: the carriage and residential bands, sidewalks,
// pedestrian and service ways, never in a tunnel or a building passage.
export function isStreet(w: WayLike): boolean {
  if (w.structure === "tunnel" || w.structure === "building_passage" || w.structure === "passage" || w.tunnel || w.passage) return false;
  const band = bandOf(w.class ?? w.kind);
  return band === "carriage" || band === "resi" || ["pedestrian", "service", "sidewalk"].includes(w.class ?? "") || w.kind === "sidewalk" || w.footway === "sidewalk";
}

const segsOf = (pts: number[][], name?: string): Seg[] => pts.slice(1).map((q, i) => {
  const p = pts[i];
  return { ax: p[0], az: p.length >= 3 ? p[2] : p[1], bx: q[0], bz: q.length >= 3 ? q[2] : q[1], name };
});

const CACHE = new WeakMap<object, Frontage>();
// One per world, the same on the worker and the main thread.
export function frontageOf(world: World): Frontage {
  let f = CACHE.get(world);
  if (f) return f;
  const ways = ((world as { ways?: WayLike[] }).ways ?? []).filter((w) => Array.isArray(w.polyline) && w.polyline.length >= 2);
  // A street's spans in a tunnel or a building passage are left out as such whole ways are.
  const open = (w: WayLike, blind: (s: string) => boolean) => piecesByStructure(w as Record<string, unknown>, (s) => !blind(s)).map((piece) => piece.map(([x, z]) => [x, z]));
  const streets = ways.filter(isStreet).flatMap((w) => open(w, (s) => BLIND_STRUCTURES.has(s)).flatMap((p) => segsOf(p)));
  const line = ((world as { centreline?: { x: number; z: number }[] }).centreline ?? []).map((p) => [p.x, p.z]);
  streets.push(...segsOf(line));
  const named = ways.filter((w) => typeof w.name === "string" && w.name !== "" && !(w.structure === "tunnel" || w.tunnel)).flatMap((w) => open(w, (s) => s === "tunnel").flatMap((p) => segsOf(p, w.name)));
  const edges = ((world as { buildings?: { footprint?: number[][] }[] }).buildings ?? []).flatMap((b) => {
    const fp = b.footprint ?? [];
    return fp.length >= 3 ? segsOf([...fp, fp[0]]) : [];
  });
  CACHE.set(world, (f = new Frontage(streets, named, edges)));
  return f;
}
