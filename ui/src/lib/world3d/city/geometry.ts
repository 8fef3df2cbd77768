// Small geometry helpers of the city builders: rings, insets, triangulation
// and quads that face a given way.

import { ShapeUtils, Vector2 } from "three";
import type { Bucket, Vec3 } from "../mesh";

export type P2 = [number, number];
export const ringArea = (r: P2[]) => r.reduce((a, p, i) => { const q = r[(i + 1) % r.length]; return a + p[0] * q[1] - q[0] * p[1]; }, 0) / 2;
// Rings are kept with a positive area in x–z: an edge p→q then faces (dz, −dx).
export const positive = (r: P2[]): P2[] => (ringArea(r) < 0 ? [...r].reverse() : r);
export const centroid = (r: P2[]): P2 => [r.reduce((a, p) => a + p[0], 0) / r.length, r.reduce((a, p) => a + p[1], 0) / r.length];

// Drops points closer than `tol` to the previous one and nearly straight corners.
export function cleanRing(r: P2[], tol: number): P2[] {
  const out: P2[] = [];
  for (const p of r) if (!out.length || Math.hypot(p[0] - out[out.length - 1][0], p[1] - out[out.length - 1][1]) > tol) out.push(p);
  if (out.length > 1 && Math.hypot(out[0][0] - out[out.length - 1][0], out[0][1] - out[out.length - 1][1]) <= tol) out.pop();
  return out.length >= 3 ? out : r;
}

export function triangulate(r: P2[]): number[][] {
  return ShapeUtils.triangulateShape(r.map((p) => new Vector2(p[0], p[1])), []);
}

function segmentsCross(a: P2, b: P2, c: P2, d: P2): boolean {
  const o = (p: P2, q: P2, s: P2) => Math.sign((q[0] - p[0]) * (s[1] - p[1]) - (q[1] - p[1]) * (s[0] - p[0]));
  return o(a, b, c) * o(a, b, d) < 0 && o(c, d, a) * o(c, d, b) < 0;
}
export function isSimple(r: P2[]): boolean {
  for (let i = 0; i < r.length; i++) for (let j = i + 2; j < r.length; j++) {
    if (i === 0 && j === r.length - 1) continue;
    if (segmentsCross(r[i], r[(i + 1) % r.length], r[j], r[(j + 1) % r.length])) return false;
  }
  return true;
}
export function pointInRing(p: P2, r: P2[]): boolean {
  let inside = false;
  for (let i = 0, j = r.length - 1; i < r.length; j = i++) {
    if ((r[i][1] > p[1]) !== (r[j][1] > p[1]) && p[0] < ((r[j][0] - r[i][0]) * (p[1] - r[i][1])) / (r[j][1] - r[i][1]) + r[i][0]) inside = !inside;
  }
  return inside;
}

// The ring moved inward by d (each edge along its normal, corners mitred).
export function offsetRing(r: P2[], d: number): P2[] {
  const n = r.length, out: P2[] = [];
  for (let i = 0; i < n; i++) {
    const a = r[(i + n - 1) % n], b = r[i], c = r[(i + 1) % n];
    const n1 = inwardOf(a, b), n2 = inwardOf(b, c);
    let mx = n1[0] + n2[0], mz = n1[1] + n2[1];
    const ml = Math.hypot(mx, mz) || 1;
    mx /= ml; mz /= ml;
    const k = d / Math.max(0.2, mx * n1[0] + mz * n1[1]);
    out.push([b[0] + mx * k, b[1] + mz * k]);
  }
  return out;
}
const inwardOf = (a: P2, b: P2): P2 => { const l = Math.hypot(b[0] - a[0], b[1] - a[1]) || 1; return [-(b[1] - a[1]) / l, (b[0] - a[0]) / l]; };

// An inset ring that stays simple, inside and of the same winding: the inset
// is halved up to five times until it does.
export function insetRing(r: P2[], inset: number): { ring: P2[]; inset: number } | undefined {
  let d = inset;
  for (let k = 0; k <= 5; k++, d /= 2) {
    const ring = offsetRing(r, d);
    if (ringArea(ring) > 0 && isSimple(ring) && ring.every((p) => pointInRing(p, r))) return { ring, inset: d };
  }
  return undefined;
}

const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];

// A triangle wound to face `towards` (a direction), with uvs per corner.
export function triFacing(bucket: Bucket, a: Vec3, b: Vec3, c: Vec3, towards: Vec3, colour: Vec3, uv?: [number, number][]): void {
  const flip = dot(cross(sub(b, a), sub(c, a)), towards) < 0;
  const pts = flip ? [a, c, b] : [a, b, c];
  const uvs = uv ? (flip ? [uv[0], uv[2], uv[1]] : uv) : [[0, 0], [0, 0], [0, 0]];
  for (let i = 0; i < 3; i++) bucket.vertex(pts[i], colour, uvs[i][0], uvs[i][1]);
}
export function quadFacing(bucket: Bucket, a: Vec3, b: Vec3, c: Vec3, d: Vec3, towards: Vec3, colour: Vec3, uv?: [number, number][]): void {
  triFacing(bucket, a, b, c, towards, colour, uv && [uv[0], uv[1], uv[2]]);
  triFacing(bucket, a, c, d, towards, colour, uv && [uv[0], uv[2], uv[3]]);
}
// A flat cap over a ring at height y, facing up (or down).
export function capRing(bucket: Bucket, r: P2[], y: number, colour: Vec3, down = false): void {
  for (const [i, j, k] of triangulate(r)) triFacing(bucket, [r[i][0], y, r[i][1]], [r[j][0], y, r[j][1]], [r[k][0], y, r[k][1]], [0, down ? -1 : 1, 0], colour, [[r[i][0], r[i][1]], [r[j][0], r[j][1]], [r[k][0], r[k][1]]]);
}
