// Roof details shared by the roof builders: texture coordinates in roof
// tiles, and the dormers a hand-set roof asks for.

import type { Bucket, Vec3 } from "../mesh";
import type { Rgb } from "./colour";
import { quadFacing, triFacing, type P2 } from "./geometry";

// Every roof triangle from vertex `from` on gets texture coordinates in
// tiles of `tile` (along the slope's eave, up the slope) metres: u along the
// face's level line, v up its fall line; flat faces take x and z.
export function tileRoofUvs(roof: Bucket, from: number, tile: [number, number]): void {
  const P = roof.positions.data, U = roof.uvs.data;
  for (let t = from; t + 2 < roof.vertexCount; t += 3) {
    const a = [P[3 * t], P[3 * t + 1], P[3 * t + 2]], b = [P[3 * t + 3], P[3 * t + 4], P[3 * t + 5]], c = [P[3 * t + 6], P[3 * t + 7], P[3 * t + 8]];
    const e1 = [b[0] - a[0], b[1] - a[1], b[2] - a[2]], e2 = [c[0] - a[0], c[1] - a[1], c[2] - a[2]];
    let n = [e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]];
    const nl = Math.hypot(n[0], n[1], n[2]);
    if (nl < 1e-12) continue;
    n = n.map((v) => v / nl);
    if (n[1] < 0) n = n.map((v) => -v);
    // The level line: up × normal, flat faces along x.
    let h = [n[2], 0, -n[0]];
    const hl = Math.hypot(h[0], h[2]);
    h = hl < 1e-6 ? [1, 0, 0] : [h[0] / hl, 0, h[2] / hl];
    // The fall line, pointing up the slope (along z on flat faces).
    const s = hl < 1e-6 ? [0, 0, 1] : [h[1] * n[2] - h[2] * n[1], h[2] * n[0] - h[0] * n[2], h[0] * n[1] - h[1] * n[0]];
    const up = s[1] < 0 ? s.map((v) => -v) : s;
    for (let k = 0; k < 3; k++) {
      const p = [a, b, c][k];
      U[2 * (t + k)] = (p[0] * h[0] + p[1] * h[1] + p[2] * h[2]) / tile[0];
      U[2 * (t + k) + 1] = (p[0] * up[0] + p[1] * up[1] + p[2] * up[2]) / tile[1];
    }
  }
}

// Dormer measures (ours): 1.4 m wide, their face 1.3 m over the slope, set
// 0.6 m back from the wall under it, roofed by a small gable 0.45 m high
// overhanging 0.15 m; at least 0.5 m of slope kept between them and at the ends.
export const DORMER_W = 1.4, DORMER_FACE_M = 1.3, DORMER_BACK_M = 0.6, DORMER_RISE_M = 0.45, DORMER_LEAD_M = 0.15, DORMER_GAP_M = 0.5;

export interface DormerSlope {
  // The wall line under the slope (eave side) from a to b, its outside `out` (unit), at wall top `top`.
  a: P2; b: P2; out: P2; top: number;
  pitch: number;       // radians
  depth: number;       // from the wall line in to the ridge, metres
}
export interface DormerPaint { wall: Bucket; roof: Bucket; glass: Bucket; wallColour: Rgb; roofColour: Rgb; glassColour: Rgb; key: (k: number) => number[] | undefined }

// Where `n` dormers go along a slope (their centres in metres from a), or
// fewer when the slope is too short for them all.
export function dormerCentres(length: number, n: number): number[] {
  const fit = Math.max(0, Math.floor((length - DORMER_GAP_M) / (DORMER_W + DORMER_GAP_M)));
  const count = Math.min(Math.max(0, Math.floor(n)), fit);
  return Array.from({ length: count }, (_, k) => (length * (k + 1)) / (count + 1));
}

// Draws the dormers on one slope: a face with its pane (glass with its
// window key), two cheeks down to the slope and a small gabled roof.
export function drawDormers(s: DormerSlope, n: number, paint: DormerPaint): number {
  const len = Math.hypot(s.b[0] - s.a[0], s.b[1] - s.a[1]);
  if (len < 1e-6) return 0;
  const ux = (s.b[0] - s.a[0]) / len, uz = (s.b[1] - s.a[1]) / len, ix = -s.out[0], iz = -s.out[1];
  const tan = Math.tan(s.pitch);
  const slopeY = (d: number) => s.top + d * tan;
  const d0 = DORMER_BACK_M, y0 = slopeY(d0), ye = y0 + DORMER_FACE_M, d1 = (ye - s.top) / Math.max(tan, 1e-3);
  // A dormer whose cheeks would run past the ridge does not fit.
  if (d1 >= s.depth - 0.1) return 0;
  const at = (c: number, d: number, y: number): Vec3 => [s.a[0] + ux * c + ix * d, y, s.a[1] + uz * c + iz * d];
  const out: Vec3 = [s.out[0], 0, s.out[1]];
  const centres = dormerCentres(len, n);
  centres.forEach((c, k) => {
    const l = c - DORMER_W / 2, r = c + DORMER_W / 2;
    quadFacing(paint.wall, at(l, d0, y0 - 0.05), at(r, d0, y0 - 0.05), at(r, d0, ye), at(l, d0, ye), out, paint.wallColour);
    triFacing(paint.wall, at(l, d0, ye), at(r, d0, ye), at(c, d0, ye + DORMER_RISE_M), out, paint.wallColour);
    paint.glass.setWindowKey(paint.key(k));
    quadFacing(paint.glass, at(l + 0.22, d0 - 0.02, y0 + 0.25), at(r - 0.22, d0 - 0.02, y0 + 0.25), at(r - 0.22, d0 - 0.02, ye - 0.15), at(l + 0.22, d0 - 0.02, ye - 0.15), out, paint.glassColour);
    paint.glass.setWindowKey(undefined);
    for (const [e, sgn] of [[l, -1], [r, 1]] as const) triFacing(paint.wall, at(e, d0, y0 - 0.05), at(e, d0, ye), at(e, d1, ye), [ux * sgn, 0, uz * sgn], paint.wallColour);
    for (const [e, sgn] of [[l - DORMER_LEAD_M, -1], [r + DORMER_LEAD_M, 1]] as const) {
      quadFacing(paint.roof, at(e, d0 - DORMER_LEAD_M, ye - 0.08), at(e, d1 + 0.3, ye - 0.08), at(c, d1 + 0.3, ye + DORMER_RISE_M), at(c, d0 - DORMER_LEAD_M, ye + DORMER_RISE_M), [ux * sgn, 1, uz * sgn], paint.roofColour);
    }
  });
  return centres.length;
}
