// The landmark geometry kit: a builder draws in landmark metres (along the
// bearing, across it, up from the footing top) into named pieces; `finish`
// moves every piece into the world and hands the turning parts out apart.

import { Bucket, type Vec3 } from "../mesh";
import type { Rgb } from "./colour";

export interface WorldLandmark { key: string; x: number; z: number; bearing_deg?: number; base_y?: number; ground_min_y?: number; footprint?: [number, number][][]; skyline_tower?: boolean; [k: string]: unknown }
export type Kp = [number, number, number];   // along, across, up

export interface Piece { bucket: Bucket; laidRuns: { from: number; to: number; key: string; colour: Rgb }[] }
export interface TurningOut { axle: Vec3; about: Vec3; period_s: number; wheel: Map<string, Bucket>; gondolaCentres: number[]; gondola: Map<string, Bucket> }

export class KitError extends Error {}

// The local frame: kit (along, across, up) → local (across, up, −along),
// turned by the bearing about the vertical and moved to (x, base_y, z).
export function toWorld(l: { x: number; z: number; bearing_deg?: number }, baseY: number, p: Kp): Vec3 {
  const b = ((l.bearing_deg ?? 0) * Math.PI) / 180;
  const lx = p[1], ly = p[2], lz = -p[0];
  return [lx * Math.cos(b) - lz * Math.sin(b) + l.x, ly + baseY, lx * Math.sin(b) + lz * Math.cos(b) + l.z];
}

// The footing: its top at the highest ground under the footprint (or the
// position), the lowest ground 0.15 m under the lowest footprint point.
export function footing(l: WorldLandmark, groundAt: (x: number, z: number) => number | undefined): { baseY: number; groundMinY: number } {
  const pts: [number, number][] = [[l.x, l.z]];
  for (const ring of l.footprint ?? []) for (const [x, z] of ring) pts.push(footPoint(l, x, z));
  const heights = pts.map(([x, z]) => groundAt(x, z)).filter((h): h is number => h !== undefined);
  if (!heights.length) return { baseY: l.base_y ?? 0, groundMinY: l.ground_min_y ?? l.base_y ?? 0 };
  const baseY = Math.max(...heights);
  const low = Math.min(...heights) - 0.15;
  return { baseY, groundMinY: Math.min(l.ground_min_y ?? low, low) };
}
// A footprint point (local x = across, z = −along) in the world.
export function footPoint(l: { x: number; z: number; bearing_deg?: number }, x: number, z: number): [number, number] {
  const b = ((l.bearing_deg ?? 0) * Math.PI) / 180;
  return [x * Math.cos(b) - z * Math.sin(b) + l.x, x * Math.sin(b) + z * Math.cos(b) + l.z];
}

export class LandmarkKit {
  readonly pieces = new Map<string, Piece>();
  private turningNow?: { axle: Kp; about: Kp; period: number; from: Map<string, number>; gondolas: { centre: Kp; from: Map<string, number>; to?: Map<string, number> }[] };
  private gondolaNow?: { centre: Kp; from: Map<string, number> };
  private turnings: { axle: Kp; about: Kp; period: number; from: Map<string, number>; to: Map<string, number>; gondolas: { centre: Kp; from: Map<string, number>; to: Map<string, number> }[] }[] = [];
  private laidNow?: { key: string; colour: Rgb; from: Map<string, number> };
  readonly footDepth: number;

  constructor(readonly landmark: WorldLandmark, readonly baseY: number, groundMinY: number) {
    this.footDepth = Math.max(0, baseY - groundMinY);
  }

  piece(name: string): Piece {
    let p = this.pieces.get(name);
    if (!p) this.pieces.set(name, (p = { bucket: new Bucket(0), laidRuns: [] }));
    return p;
  }
  private counts(): Map<string, number> { return new Map([...this.pieces].map(([k, p]) => [k, p.bucket.vertexCount])); }
  // A wall foot at or below 0 reaches the lowest ground.
  foot(h: number): number { return h <= 0 ? -this.footDepth : h; }

  tri(name: string, a: Kp, b: Kp, c: Kp, colour: Rgb): void { this.piece(name).bucket.triangle(a, b, c, colour); }
  face(name: string, poly: Kp[], colour: Rgb): void { for (let i = 1; i + 1 < poly.length; i++) this.tri(name, poly[0], poly[i], poly[i + 1], colour); }

  // A ring of (along, across) points walled from foot to top, capped.
  extrudeRing(name: string, ring: [number, number][], foot: number, top: number, wall: Rgb, capColour?: Rgb): void {
    const f = this.foot(foot);
    for (let i = 0; i < ring.length; i++) {
      const p = ring[i], q = ring[(i + 1) % ring.length];
      this.face(name, [[p[0], p[1], f], [q[0], q[1], f], [q[0], q[1], top], [p[0], p[1], top]], wall);
    }
    if (capColour) this.face(name, ring.map((p) => [p[0], p[1], top] as Kp), capColour);
  }
  // An axis-aligned block in landmark metres.
  block(name: string, a0: number, a1: number, c0: number, c1: number, u0: number, u1: number, colour: Rgb): void {
    this.extrudeRing(name, [[a0, c0], [a1, c0], [a1, c1], [a0, c1]], u0, u1, colour, colour);
    this.face(name, [[a0, c0, this.foot(u0)], [a0, c1, this.foot(u0)], [a1, c1, this.foot(u0)], [a1, c0, this.foot(u0)]], colour);
  }
  // A profile of (height, radius) points turned about the vertical through (along, across).
  lathe(name: string, profile: [number, number][], segments: number, colour: Rgb | ((h0: number, h1: number) => Rgb), centre: [number, number] = [0, 0]): void {
    for (let k = 0; k + 1 < profile.length; k++) {
      const [h0, r0] = profile[k], [h1, r1] = profile[k + 1];
      const col = typeof colour === "function" ? colour(h0, h1) : colour;
      for (let i = 0; i < segments; i++) {
        const t0 = (2 * Math.PI * i) / segments, t1 = (2 * Math.PI * (i + 1)) / segments;
        const v = (r: number, t: number, h: number): Kp => [centre[0] + r * Math.cos(t), centre[1] + r * Math.sin(t), h];
        this.face(name, [v(r0, t0, h0), v(r0, t1, h0), v(r1, t1, h1), v(r1, t0, h1)], col);
      }
    }
  }
  disc(name: string, centre: Kp, radius: number, segments: number, colour: Rgb): void {
    for (let i = 0; i < segments; i++) {
      const t0 = (2 * Math.PI * i) / segments, t1 = (2 * Math.PI * (i + 1)) / segments;
      this.tri(name, centre, [centre[0] + radius * Math.cos(t0), centre[1] + radius * Math.sin(t0), centre[2]], [centre[0] + radius * Math.cos(t1), centre[1] + radius * Math.sin(t1), centre[2]], colour);
    }
  }
  frustum(name: string, centre: [number, number], r0: number, r1: number, u0: number, u1: number, segments: number, colour: Rgb): void {
    this.lathe(name, [[this.foot(u0), r0], [u1, r1]], segments, colour, centre);
    this.disc(name, [centre[0], centre[1], u1], r1, segments, colour);
  }
  // A square member between two points.
  strut(name: string, p: Kp, q: Kp, half: number, colour: Rgb): void {
    const d = [q[0] - p[0], q[1] - p[1], q[2] - p[2]], l = Math.hypot(d[0], d[1], d[2]) || 1;
    const u = d.map((v) => v / l);
    const ref = Math.abs(u[2]) > 0.9 ? [1, 0, 0] : [0, 0, 1];
    const s = [u[1] * ref[2] - u[2] * ref[1], u[2] * ref[0] - u[0] * ref[2], u[0] * ref[1] - u[1] * ref[0]];
    const sl = Math.hypot(s[0], s[1], s[2]) || 1;
    const a = s.map((v) => (v / sl) * half);
    const b = [u[1] * a[2] - u[2] * a[1], u[2] * a[0] - u[0] * a[2], u[0] * a[1] - u[1] * a[0]];
    const c = (o: Kp, i: number, j: number): Kp => [o[0] + a[0] * i + b[0] * j, o[1] + a[1] * i + b[1] * j, o[2] + a[2] * i + b[2] * j];
    const corners: [number, number][] = [[-1, -1], [1, -1], [1, 1], [-1, 1]];
    for (let k = 0; k < 4; k++) {
      const [i0, j0] = corners[k], [i1, j1] = corners[(k + 1) % 4];
      this.face(name, [c(p, i0, j0), c(p, i1, j1), c(q, i1, j1), c(q, i0, j0)], colour);
    }
  }
  // A semicircular arch in the along–up plane.
  arch(name: string, along0: number, along1: number, across0: number, across1: number, spring: number, thick: number, colour: Rgb, segments = 8): void {
    const mid = (along0 + along1) / 2, r = (along1 - along0) / 2;
    for (let i = 0; i < segments; i++) {
      const t0 = (Math.PI * i) / segments, t1 = (Math.PI * (i + 1)) / segments;
      const p = (t: number, rr: number, c: number): Kp => [mid - rr * Math.cos(t), c, spring + rr * Math.sin(t)];
      for (const c of [across0, across1]) this.face(name, [p(t0, r, c), p(t1, r, c), p(t1, r + thick, c), p(t0, r + thick, c)], colour);
      this.face(name, [p(t0, r, across0), p(t1, r, across0), p(t1, r, across1), p(t0, r, across1)], colour);
    }
  }
  // A lattice of struts between two rings of points.
  lattice(name: string, lower: Kp[], upper: Kp[], half: number, colour: Rgb): void {
    for (let i = 0; i < lower.length; i++) {
      this.strut(name, lower[i], upper[i], half, colour);
      this.strut(name, lower[i], upper[(i + 1) % upper.length], half * 0.7, colour);
    }
  }

  // Wall vertices of `colour` drawn inside are tagged with the masonry key.
  laid(key: string, colour: Rgb, draw: () => void): void {
    this.laidNow = { key, colour, from: this.counts() };
    draw();
    const now = this.counts();
    const from = this.laidNow.from.get("wall") ?? 0, to = now.get("wall") ?? 0;
    if (to > from) this.piece("wall").laidRuns.push({ from, to, key, colour });
    this.laidNow = undefined;
  }

  turning(axle: Kp, about: Kp, periodS: number, draw: () => void): void {
    if (this.turningNow) throw new KitError("a turning part holds no other turning part");
    this.turningNow = { axle, about, period: periodS, from: this.counts(), gondolas: [] };
    try { draw(); } finally {
      const t = this.turningNow;
      this.turningNow = undefined;
      if (t) this.turnings.push({ ...t, to: this.counts(), gondolas: t.gondolas as { centre: Kp; from: Map<string, number>; to: Map<string, number> }[] });
    }
  }
  gondola(centre: Kp, draw: () => void): void {
    if (!this.turningNow || this.gondolaNow) throw new KitError("a gondola is drawn inside a turning part, and holds no other");
    this.gondolaNow = { centre, from: this.counts() };
    try { draw(); } finally {
      const g = this.gondolaNow;
      this.gondolaNow = undefined;
      this.turningNow.gondolas.push({ ...g, to: this.counts() });
    }
  }

  // Every piece into the world; turning runs split out (the wheel relative
  // to its axle, the first gondola relative to its centre, gondola centres
  // relative to the axle).
  finish(): { pieces: Map<string, Piece>; turning: TurningOut[] } {
    const l = this.landmark, W = (p: Kp) => toWorld(l, this.baseY, p);
    const skip = new Map<string, [number, number][]>();
    const turning: TurningOut[] = [];
    for (const t of this.turnings) {
      const axle = W(t.axle), tip = W([t.axle[0] + t.about[0], t.axle[1] + t.about[1], t.axle[2] + t.about[2]]);
      const about: Vec3 = [tip[0] - axle[0], tip[1] - axle[1], tip[2] - axle[2]];
      const wheel = new Map<string, Bucket>(), gondola = new Map<string, Bucket>();
      const inGondola = (name: string, v: number) => t.gondolas.some((g) => v >= (g.from.get(name) ?? 0) && v < (g.to.get(name) ?? 0));
      for (const [name, piece] of this.pieces) {
        const from = t.from.get(name) ?? 0, to = t.to.get(name) ?? piece.bucket.vertexCount;
        if (to <= from) continue;
        (skip.get(name) ?? skip.set(name, []).get(name)!).push([from, to]);
        const out = new Bucket(0);
        copyRun(piece.bucket, from, to, out, (p) => { const w = W(p); return [w[0] - axle[0], w[1] - axle[1], w[2] - axle[2]]; }, (v) => !inGondola(name, v));
        if (out.vertexCount) wheel.set(name, out);
        const g0 = t.gondolas[0];
        if (g0) {
          const gc = W(g0.centre), gout = new Bucket(0);
          copyRun(piece.bucket, g0.from.get(name) ?? 0, g0.to.get(name) ?? 0, gout, (p) => { const w = W(p); return [w[0] - gc[0], w[1] - gc[1], w[2] - gc[2]]; });
          if (gout.vertexCount) gondola.set(name, gout);
        }
      }
      const gondolaCentres = t.gondolas.flatMap((g) => { const c = W(g.centre); return [c[0] - axle[0], c[1] - axle[1], c[2] - axle[2]]; });
      turning.push({ axle, about, period_s: t.period, wheel, gondolaCentres, gondola });
    }
    const pieces = new Map<string, Piece>();
    for (const [name, piece] of this.pieces) {
      const out = new Bucket(0), runs: Piece["laidRuns"] = [];
      const skipped = skip.get(name) ?? [];
      const keep = (v: number) => !skipped.some(([a, b]) => v >= a && v < b);
      const map = new Map<number, number>();
      for (let v = 0; v < piece.bucket.vertexCount; v++) if (keep(v)) map.set(v, map.size);
      copyRun(piece.bucket, 0, piece.bucket.vertexCount, out, W, keep);
      for (const r of piece.laidRuns) {
        const kept = [...Array(r.to - r.from).keys()].map((i) => map.get(r.from + i)).filter((i): i is number => i !== undefined);
        if (kept.length) runs.push({ ...r, from: kept[0], to: kept[kept.length - 1] + 1 });
      }
      if (out.vertexCount) pieces.set(name, { bucket: out, laidRuns: runs });
    }
    return { pieces, turning };
  }
}

function copyRun(src: Bucket, from: number, to: number, dst: Bucket, move: (p: Kp) => Vec3, keep: (v: number) => boolean = () => true): void {
  const P = src.positions.data, C = src.colors.data;
  for (let v = from; v < to; v++) {
    if (!keep(v)) continue;
    dst.vertex(move([P[3 * v], P[3 * v + 1], P[3 * v + 2]]), [C[3 * v], C[3 * v + 1], C[3 * v + 2]]);
  }
}
