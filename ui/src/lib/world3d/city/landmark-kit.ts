// The landmark geometry kit: a builder draws in landmark metres (along the
// bearing, across it, up from the footing top) into named pieces; `finish`
// moves every piece into the world and hands the turning parts out apart.

import { Bucket, type Vec3 } from "../mesh";
import type { Rgb } from "./colour";

export interface WorldLandmark { key: string; x: number; z: number; bearing_deg?: number; base_y?: number; ground_min_y?: number; footprint?: [number, number][][]; skyline_tower?: boolean; [k: string]: unknown }
export type Kp = [number, number, number];   // along, across, up

export interface Piece { bucket: Bucket; textured?: boolean; laidRuns: { from: number; to: number; key: string; colour: Rgb }[]; marks: { from: number; to: number; mark: string }[] }
export interface TurningOut { axle: Vec3; about: Vec3; period_s: number; wheel: Map<string, Bucket>; gondolaCentres: number[]; gondola: Map<string, Bucket> }

export class KitError extends Error {}

// The local frame: kit (along, across, up) → local (across, up, −along),
// turned by the bearing about the vertical and moved to (x, base_y, z).
export function toWorld(l: { x: number; z: number; bearing_deg?: number }, baseY: number, p: Kp): Vec3 {
  const b = ((l.bearing_deg ?? 0) * Math.PI) / 180;
  const lx = p[1], ly = p[2], lz = -p[0];
  return [lx * Math.cos(b) - lz * Math.sin(b) + l.x, ly + baseY, lx * Math.sin(b) + lz * Math.cos(b) + l.z];
}

// The footing: its top at the highest ground under the footprint (or, without
// one, its position), standing on the pavement where one lies under a point
// (`surfaceAt`), the lowest ground 0.15 m under the lowest footprint point.
export function footing(l: WorldLandmark, groundAt: (x: number, z: number) => number | undefined, surfaceAt: (x: number, z: number) => number | undefined = groundAt): { baseY: number; groundMinY: number } {
  // The ground under the footprint; a landmark without one stands on the ground at its position.
  const pts: [number, number][] = [];
  for (const ring of l.footprint ?? []) for (const [x, z] of ring) pts.push(footPoint(l, x, z));
  if (!pts.length) pts.push([l.x, l.z]);
  const defined = (h: number | undefined): h is number => h !== undefined;
  const heights = pts.map(([x, z]) => groundAt(x, z)).filter(defined);
  const tops = pts.map(([x, z]) => surfaceAt(x, z) ?? groundAt(x, z)).filter(defined);
  if (!tops.length) return { baseY: l.base_y ?? 0, groundMinY: l.ground_min_y ?? l.base_y ?? 0 };
  const baseY = Math.max(...tops);
  const low = Math.min(...(heights.length ? heights : tops)) - 0.15;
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
    if (!p) this.pieces.set(name, (p = { bucket: new Bucket(0), laidRuns: [], marks: [] }));
    return p;
  }
  private counts(): Map<string, number> { return new Map([...this.pieces].map(([k, p]) => [k, p.bucket.vertexCount])); }
  // A wall foot at or below 0 reaches the lowest ground.
  foot(h: number): number { return h <= 0 ? -this.footDepth : h; }

  tri(name: string, a: Kp, b: Kp, c: Kp, colour: Rgb): void { this.piece(name).bucket.triangle(a, b, c, colour); }
  // A quad a–b–c–d with a texture coordinate per corner; the piece then keeps its own uvs.
  texturedQuad(name: string, corners: [Kp, Kp, Kp, Kp], uv: [number, number][], colour: Rgb): void {
    const p = this.piece(name), b = p.bucket;
    p.textured = true;
    for (const i of [0, 1, 2, 0, 2, 3]) b.vertex(corners[i], colour, uv[i][0], uv[i][1]);
  }
  // A flat polygon, fanned from its first corner. Given the outward normal (in
  // landmark metres), a polygon wound the other way round is turned to face it;
  // without one its winding says which side is out.
  face(name: string, poly: Kp[], colour: Rgb, normal?: Kp): void {
    if (normal && poly.length >= 3) {
      // Newell's normal: the winding's own, however the polygon is bent.
      let x = 0, y = 0, z = 0;
      for (let i = 0; i < poly.length; i++) {
        const p = poly[i], q = poly[(i + 1) % poly.length];
        x += (p[1] - q[1]) * (p[2] + q[2]); y += (p[2] - q[2]) * (p[0] + q[0]); z += (p[0] - q[0]) * (p[1] + q[1]);
      }
      if (x * normal[0] + y * normal[1] + z * normal[2] < 0) poly = [...poly].reverse();
    }
    for (let i = 1; i + 1 < poly.length; i++) this.tri(name, poly[0], poly[i], poly[i + 1], colour);
  }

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

  // A flat polygon of (along, across) points at height `up`, facing up.
  cap(name: string, ring: [number, number][], up: number, colour: Rgb): void {
    this.face(name, ring.map((p) => [p[0], p[1], up] as Kp), colour);
  }
  // A ring walled from foot to top and closed at both ends.
  prism(name: string, ring: [number, number][], foot: number, top: number, colour: Rgb): void {
    this.extrudeRing(name, ring, foot, top, colour, colour);
    this.face(name, [...ring].reverse().map((p) => [p[0], p[1], this.foot(foot)] as Kp), colour);
  }
  // A regular prism of `sides` about (along, across), its first corner turned by `turn` radians.
  turnedPrism(name: string, centre: [number, number], radius: number, sides: number, foot: number, top: number, colour: Rgb, turn = 0): void {
    this.prism(name, regular(centre, radius, sides, turn), foot, top, colour);
  }
  // Any six-faced solid from its eight corners: the lower four then the upper four, each counter-clockwise.
  hexahedron(name: string, c: Kp[], colour: Rgb): void {
    const [a, b, d, e] = [c[0], c[1], c[2], c[3]], [f, g, h, i] = [c[4], c[5], c[6], c[7]];
    this.face(name, [e, d, b, a], colour);
    this.face(name, [f, g, h, i], colour);
    const lo = [a, b, d, e], hi = [f, g, h, i];
    for (let k = 0; k < 4; k++) this.face(name, [lo[k], lo[(k + 1) % 4], hi[(k + 1) % 4], hi[k]], colour);
  }
  // A square column standing at (along, across) from foot to top.
  upright(name: string, at: [number, number], half: number, foot: number, top: number, colour: Rgb): void {
    this.block(name, at[0] - half, at[0] + half, at[1] - half, at[1] + half, foot, top, colour);
  }
  // A curved wall of thickness `thick` on a circle about (along, across), from angle a0 to a1 (radians).
  arcWall(name: string, centre: [number, number], radius: number, a0: number, a1: number, foot: number, top: number, thick: number, colour: Rgb, segments = 12): void {
    const f = this.foot(foot), ri = radius - thick / 2, ro = radius + thick / 2;
    const pt = (r: number, t: number, h: number): Kp => [centre[0] + r * Math.cos(t), centre[1] + r * Math.sin(t), h];
    for (let i = 0; i < segments; i++) {
      const t0 = a0 + ((a1 - a0) * i) / segments, t1 = a0 + ((a1 - a0) * (i + 1)) / segments;
      this.face(name, [pt(ro, t0, f), pt(ro, t1, f), pt(ro, t1, top), pt(ro, t0, top)], colour);
      this.face(name, [pt(ri, t1, f), pt(ri, t0, f), pt(ri, t0, top), pt(ri, t1, top)], colour);
      this.face(name, [pt(ri, t0, top), pt(ro, t0, top), pt(ro, t1, top), pt(ri, t1, top)], colour);
    }
    for (const [t, s] of [[a0, -1], [a1, 1]] as const) {
      const side: Kp[] = [pt(ri, t, f), pt(ro, t, f), pt(ro, t, top), pt(ri, t, top)];
      this.face(name, s > 0 ? side : side.reverse(), colour);
    }
  }
  // Rows of window bays on the wall from p to q (its outside to the right of p→q):
  // one pane per bay and storey, `width` × `height`, set 0.05 m proud in the "glass" piece.
  bays(p: [number, number], q: [number, number], rows: { from: number; storeyM: number; count: number }, bayM: number, width: number, height: number, colour: Rgb): number {
    const len = Math.hypot(q[0] - p[0], q[1] - p[1]);
    if (len < bayM || rows.count < 1) return 0;
    const n = Math.floor(len / bayM), ua = (q[0] - p[0]) / len, uc = (q[1] - p[1]) / len;
    const na = uc * 0.05, nc = -ua * 0.05, w = Math.min(width, 0.9 * bayM) / 2;
    let panes = 0;
    for (let r = 0; r < rows.count; r++) {
      const y0 = rows.from + r * rows.storeyM + (rows.storeyM - height) / 2, y1 = y0 + Math.min(height, 0.9 * rows.storeyM);
      for (let b = 0; b < n; b++) {
        const m = (len - n * bayM) / 2 + (b + 0.5) * bayM;
        const s0 = m - w, s1 = m + w;
        const at = (s: number, y: number): Kp => [p[0] + ua * s + na, p[1] + uc * s + nc, y];
        this.face("glass", [at(s0, y0), at(s1, y0), at(s1, y1), at(s0, y1)], colour);
        panes++;
      }
    }
    return panes;
  }
  // Roofs over a rectangle (along a0..a1, across c0..c1) from the eave up by `rise`.
  hippedRoof(name: string, a0: number, a1: number, c0: number, c1: number, eave: number, rise: number, colour: Rgb): void {
    const half = Math.min(a1 - a0, c1 - c0) / 2, top = eave + rise;
    const r0: [number, number] = (a1 - a0) >= (c1 - c0) ? [a0 + half, (c0 + c1) / 2] : [(a0 + a1) / 2, c0 + half];
    const r1: [number, number] = (a1 - a0) >= (c1 - c0) ? [a1 - half, (c0 + c1) / 2] : [(a0 + a1) / 2, c1 - half];
    const A: Kp = [a0, c0, eave], B: Kp = [a1, c0, eave], C: Kp = [a1, c1, eave], D: Kp = [a0, c1, eave];
    const R0: Kp = [r0[0], r0[1], top], R1: Kp = [r1[0], r1[1], top];
    if ((a1 - a0) >= (c1 - c0)) {
      this.face(name, [A, B, R1, R0], colour); this.face(name, [C, D, R0, R1], colour);
      this.tri(name, B, C, R1, colour); this.tri(name, D, A, R0, colour);
    } else {
      this.face(name, [B, C, R1, R0], colour); this.face(name, [D, A, R0, R1], colour);
      this.tri(name, A, B, R0, colour); this.tri(name, C, D, R1, colour);
    }
  }
  // A gabled roof whose ridge runs along the longer side; the gable ends in the wall colour.
  gabledRoof(name: string, a0: number, a1: number, c0: number, c1: number, eave: number, rise: number, colour: Rgb, gable: Rgb = colour): void {
    const top = eave + rise;
    if ((a1 - a0) >= (c1 - c0)) {
      const m = (c0 + c1) / 2;
      this.face(name, [[a0, c0, eave], [a1, c0, eave], [a1, m, top], [a0, m, top]], colour);
      this.face(name, [[a1, c1, eave], [a0, c1, eave], [a0, m, top], [a1, m, top]], colour);
      this.tri(name, [a1, c0, eave], [a1, c1, eave], [a1, m, top], gable);
      this.tri(name, [a0, c1, eave], [a0, c0, eave], [a0, m, top], gable);
    } else {
      const m = (a0 + a1) / 2;
      this.face(name, [[a1, c0, eave], [a1, c1, eave], [m, c1, top], [m, c0, top]], colour);
      this.face(name, [[a0, c1, eave], [a0, c0, eave], [m, c0, top], [m, c1, top]], colour);
      this.tri(name, [a0, c0, eave], [a1, c0, eave], [m, c0, top], gable);
      this.tri(name, [a1, c1, eave], [a0, c1, eave], [m, c1, top], gable);
    }
  }
  // A mansard: steep lower slopes up to an inset ring at `lower`, then a low hipped top.
  mansardRoof(name: string, a0: number, a1: number, c0: number, c1: number, eave: number, lower: number, upper: number, inset: number, colour: Rgb): void {
    const i = Math.min(inset, (a1 - a0) / 2 - 0.1, (c1 - c0) / 2 - 0.1), h = eave + lower;
    const lo: Kp[] = [[a0, c0, eave], [a1, c0, eave], [a1, c1, eave], [a0, c1, eave]];
    const hi: Kp[] = [[a0 + i, c0 + i, h], [a1 - i, c0 + i, h], [a1 - i, c1 - i, h], [a0 + i, c1 - i, h]];
    for (let k = 0; k < 4; k++) this.face(name, [lo[k], lo[(k + 1) % 4], hi[(k + 1) % 4], hi[k]], colour);
    if (upper > 0) this.hippedRoof(name, a0 + i, a1 - i, c0 + i, c1 - i, h, upper, colour);
    else this.face(name, hi, colour);
  }
  // A roof of a named shape on a rectangle: flat, hipped, gabled, pyramidal or mansard.
  roofOnRect(name: string, shape: string, a0: number, a1: number, c0: number, c1: number, eave: number, rise: number, colour: Rgb, gable?: Rgb): void {
    const half = Math.min(a1 - a0, c1 - c0) / 2;
    if (shape === "hipped") this.hippedRoof(name, a0, a1, c0, c1, eave, rise, colour);
    else if (shape === "gabled") this.gabledRoof(name, a0, a1, c0, c1, eave, rise, colour, gable);
    else if (shape === "pyramidal") this.hippedRoof(name, (a0 + a1) / 2 - half, (a0 + a1) / 2 + half, (c0 + c1) / 2 - half, (c0 + c1) / 2 + half, eave, rise, colour);
    else if (shape === "mansard") this.mansardRoof(name, a0, a1, c0, c1, eave, rise * 0.7, rise * 0.3, rise * 0.35, colour);
    else this.cap(name, [[a0, c0], [a1, c0], [a1, c1], [a0, c1]], eave, colour);
  }
  // The vertices drawn inside carry a mark (such as "worn") in every piece they land in.
  marked(mark: string, draw: () => void): void {
    const from = this.counts();
    draw();
    for (const [name, to] of this.counts()) {
      const f = from.get(name) ?? 0;
      if (to > f) this.piece(name).marks.push({ from: f, to, mark });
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
      const out = new Bucket(0), runs: Piece["laidRuns"] = [], marks: Piece["marks"] = [];
      const skipped = skip.get(name) ?? [];
      const keep = (v: number) => !skipped.some(([a, b]) => v >= a && v < b);
      const map = new Map<number, number>();
      for (let v = 0; v < piece.bucket.vertexCount; v++) if (keep(v)) map.set(v, map.size);
      copyRun(piece.bucket, 0, piece.bucket.vertexCount, out, W, keep);
      const remap = <R extends { from: number; to: number }>(list: R[], into: R[]) => {
        for (const r of list) {
          const kept = [...Array(r.to - r.from).keys()].map((i) => map.get(r.from + i)).filter((i): i is number => i !== undefined);
          if (kept.length) into.push({ ...r, from: kept[0], to: kept[kept.length - 1] + 1 });
        }
      };
      remap(piece.laidRuns, runs);
      remap(piece.marks, marks);
      if (out.vertexCount) pieces.set(name, { bucket: out, textured: piece.textured, laidRuns: runs, marks });
    }
    return { pieces, turning };
  }
}

// The corners of a regular polygon of `sides` about a centre, counter-clockwise.
export function regular(centre: [number, number], radius: number, sides: number, turn = 0): [number, number][] {
  return Array.from({ length: sides }, (_, i) => [centre[0] + radius * Math.cos(turn + (2 * Math.PI * i) / sides), centre[1] + radius * Math.sin(turn + (2 * Math.PI * i) / sides)]);
}

function copyRun(src: Bucket, from: number, to: number, dst: Bucket, move: (p: Kp) => Vec3, keep: (v: number) => boolean = () => true): void {
  const P = src.positions.data, C = src.colors.data, U = src.uvs.data;
  for (let v = from; v < to; v++) {
    if (!keep(v)) continue;
    dst.vertex(move([P[3 * v], P[3 * v + 1], P[3 * v + 2]]), [C[3 * v], C[3 * v + 1], C[3 * v + 2]], U[2 * v], U[2 * v + 1]);
  }
}
