// The mountain farmhouse roof: larch shingles in courses (a share of them
// recently replaced, darkened at the eave, greyed, mossy near it), boards
// along the verges, and stones laid in rows on the shingles, held by poles
// on some roofs. Every choice is a pick of the building's id with its salt.

import type { Bucket, Vec3 } from "../mesh";
import { pick, SALT, shareHit } from "./choice";
import type { Rgb } from "./colour";
import { quadFacing } from "./geometry";

// Stone sizes on the roof: 0.12 to 0.35 m, the large ones 0.45 m at a share of 0.08.
export const STONE_MIN_M = 0.12, STONE_MAX_M = 0.35, STONE_LARGE_M = 0.45, STONE_LARGE_SHARE = 0.08;
// Our own measures: courses 0.4 m up the slope, shingle strips 1 m along it,
// stone rows 1.1 m apart, stones about 0.9 m apart in a row.
const COURSE_M = 0.4, STRIP_M = 1, ROW_M = 1.1, STONE_STEP_M = 0.9;
// The shares of roofs that carry stones, poles over their rows, and moss (ours).
const STONES_SHARE = 0.7, POLES_SHARE = 0.4, MOSS_SHARE = 0.5;
const RECENT: Rgb = [0.74, 0.56, 0.38], MOSS: Rgb = [0.36, 0.42, 0.22], GREY: Rgb = [0.52, 0.5, 0.47];
const STONE: Rgb = [0.56, 0.55, 0.51], POLE: Rgb = [0.33, 0.25, 0.18];

export interface Stone { s: number; t: number; size: number }

// The stone variants drawn as instances: 0 the ordinary stones, 1 the large ones.
export const STONE_VARIANTS = 2;
// One chunk's roof stones as instances, per variant: a 4 × 4 column-major
// matrix (the unit stone's along, up-from-the-slope and up-the-slope axes
// scaled to the stone, and its place) and a colour for each stone.
export interface RoofStoneInstances { variant: number; count: number; matrices: Float32Array; colors: Float32Array }
export class RoofStoneSink {
  private readonly m: number[][] = Array.from({ length: STONE_VARIANTS }, () => []);
  private readonly c: number[][] = Array.from({ length: STONE_VARIANTS }, () => []);
  push(variant: number, matrix: number[], colour: Vec3): void { this.m[variant].push(...matrix); this.c[variant].push(...colour); }
  get count(): number { return this.c.reduce((a, c) => a + c.length / 3, 0); }
  delivery(): RoofStoneInstances[] {
    return this.m.flatMap((m, variant) => m.length ? [{ variant, count: m.length / 16, matrices: new Float32Array(m), colors: new Float32Array(this.c[variant]) }] : []);
  }
}

// The unit stone the instances scale: a base 1 × 1 on the slope (x along, z up
// the slope), its top 0.7 of that, 1 high (y, out of the slope); as triangles, six floats a vertex (place, normal).
export function unitStone(): { positions: Float32Array; normals: Float32Array } {
  const b: Vec3[] = [[-0.5, 0, -0.5], [0.5, 0, -0.5], [0.5, 0, 0.5], [-0.5, 0, 0.5]];
  const t: Vec3[] = b.map((v) => [v[0] * 0.7, 1, v[2] * 0.7]);
  const P: number[] = [], N: number[] = [];
  const quad = (q: Vec3[], n: Vec3) => { for (const i of [0, 1, 2, 0, 2, 3]) { P.push(...q[i]); N.push(...n); } };
  quad([t[3], t[2], t[1], t[0]], [0, 1, 0]);
  for (let i = 0; i < 4; i++) {
    const j = (i + 1) % 4, mx = (b[i][0] + b[j][0]) / 2, mz = (b[i][2] + b[j][2]) / 2, l = Math.hypot(mx, mz) || 1;
    quad([b[j], b[i], t[i], t[j]], [mx / l, 0.3, mz / l]);
  }
  return { positions: new Float32Array(P), normals: new Float32Array(N) };
}

// The stones of one slope (`slope` 0 or 1), along × up metres: rows every
// 1.1 m from above the eave to under the ridge, stones scattered along each.
export function roofStones(id32: number, slope: number, along: number, up: number): Stone[] {
  if (!shareHit(id32, SALT.gableStones, STONES_SHARE)) return [];
  const out: Stone[] = [];
  const rows = Math.max(1, Math.floor((up - 0.6) / ROW_M));
  for (let r = 0; r < rows; r++) {
    const t = (0.5 + r * ROW_M) / up, n = Math.max(1, Math.floor(along / STONE_STEP_M));
    for (let k = 0; k < n; k++) {
      const i = slope * 1_000_000 + r * 1000 + k;
      const jitter = (pick(id32, SALT.gableScatter, 1000, i) / 999 - 0.5) * 0.5 * STONE_STEP_M;
      const large = pick(id32, SALT.gableStones, 1000, i) < Math.round(STONE_LARGE_SHARE * 1000);
      const size = large ? STONE_LARGE_M : STONE_MIN_M + (pick(id32, SALT.gableScatter, 1000, i + 500_000) / 999) * (STONE_MAX_M - STONE_MIN_M);
      out.push({ s: Math.min(1, Math.max(0, ((k + 0.5) * STONE_STEP_M + jitter) / along)), t, size });
    }
  }
  return out;
}

// A shingle's colour at a place of the slope (t from the eave, 0, to the ridge, 1).
export function shingleColour(id32: number, cell: number, t: number, roof: Rgb): Rgb {
  const recentShare = (pick(id32, SALT.gableRecent, 1000) / 1000) * 0.3;
  const tone = 0.86 + (pick(id32, SALT.gableShingle, 1000, cell) / 999) * 0.26;
  const fresh = pick(id32, SALT.gableRecent, 1000, cell + 1) < Math.round(recentShare * 1000);
  let c: Rgb = fresh ? RECENT : (roof.map((v, i) => v * 0.8 + GREY[i] * 0.2) as Rgb);
  if (!fresh && t < 0.35 && shareHit(id32, SALT.gableMoss, MOSS_SHARE) && pick(id32, SALT.gableMoss, 1000, cell) < 350) c = c.map((v, i) => (v + MOSS[i]) / 2) as Rgb;
  const eave = 0.72 + 0.28 * Math.min(1, t / 0.25);
  return c.map((v) => Math.min(1, v * tone * eave)) as Rgb;
}

const dot3 = (a: Vec3, b: Vec3): number => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross3 = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const sub3 = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const norm3 = (a: Vec3): Vec3 => { const l = Math.hypot(a[0], a[1], a[2]) || 1; return [a[0] / l, a[1] / l, a[2] / l]; };
const lerp3 = (a: Vec3, b: Vec3, t: number): Vec3 => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];

// One slope from its eave edge p→q up to its ridge edge rp→rq, facing `normal`.
export function shingledSlope(roof: Bucket, id32: number, slope: number, p: Vec3, q: Vec3, rp: Vec3, rq: Vec3, normal: Vec3, colour: Rgb, stones: boolean, sink?: RoofStoneSink): void {
  const along = Math.hypot(q[0] - p[0], q[2] - p[2]), up = Math.hypot(rp[0] - p[0], rp[1] - p[1], rp[2] - p[2]);
  const at = (s: number, t: number, lift = 0): Vec3 => {
    const v = lerp3(lerp3(p, q, s), lerp3(rp, rq, s), t);
    return [v[0] + normal[0] * lift, v[1] + normal[1] * lift, v[2] + normal[2] * lift];
  };
  const courses = Math.max(2, Math.round(up / COURSE_M)), strips = Math.max(1, Math.round(along / STRIP_M));
  for (let c = 0; c < courses; c++) {
    const t0 = c / courses, t1 = Math.min(1, (c + 1.15) / courses), shift = c % 2 ? 0.5 : 0;
    for (let k = -1; k < strips; k++) {
      const s0 = Math.max(0, (k + shift) / strips), s1 = Math.min(1, (k + 1 + shift) / strips);
      if (s1 <= s0) continue;
      const cell = slope * 1_000_000 + c * 1000 + k + 1;
      // Each course's lower edge stands a little proud of the one beneath.
      quadFacing(roof, at(s0, t0, 0.035), at(s1, t0, 0.035), at(s1, t1, 0.005), at(s0, t1, 0.005), normal, shingleColour(id32, cell, t0, colour));
    }
  }
  if (!stones) return;
  const list = roofStones(id32, slope, along, up);
  const poles = list.length > 0 && shareHit(id32, SALT.gablePoles, POLES_SHARE);
  const rows = new Set<number>();
  for (const st of list) {
    rows.add(st.t);
    const h = st.size * 0.45, ds = st.size / 2 / along, dt = (st.size * 0.35) / up;
    const b: Vec3[] = [at(st.s - ds, st.t - dt, 0.04), at(st.s + ds, st.t - dt, 0.04), at(st.s + ds, st.t + dt, 0.04), at(st.s - ds, st.t + dt, 0.04)];
    const top = b.map((v, i) => { const m = at(st.s + (i === 1 || i === 2 ? ds : -ds) * 0.7, st.t + (i >= 2 ? dt : -dt) * 0.7, 0.04 + h); return m; });
    const tone = 0.85 + (st.size - STONE_MIN_M) * 0.6;
    const col = STONE.map((v) => Math.min(1, v * tone)) as Vec3;
    // Where the chunk takes its stones as instances: the unit stone set on the slope, its size each way as drawn here.
    if (sink) {
      const o = at(st.s, st.t, 0.04), az = norm3(sub3(rp, p)), ay = norm3(normal);
      // The stone is the same mirrored along the eave: the along axis is the one that keeps the frame right-handed (its faces wound outward).
      let ax = norm3(sub3(q, p));
      if (dot3(cross3(ax, ay), az) < 0) ax = [-ax[0], -ax[1], -ax[2]];
      const sx = st.size, sy = h, sz = st.size * 0.7;
      sink.push(st.size >= STONE_LARGE_M ? 1 : 0, [ax[0] * sx, ax[1] * sx, ax[2] * sx, 0, ay[0] * sy, ay[1] * sy, ay[2] * sy, 0, az[0] * sz, az[1] * sz, az[2] * sz, 0, o[0], o[1], o[2], 1], col);
      continue;
    }
    quadFacing(roof, top[0], top[1], top[2], top[3], normal, col);
    for (let i = 0; i < 4; i++) {
      const j = (i + 1) % 4, mid = lerp3(b[i], b[j], 0.5), centre = at(st.s, st.t, 0.04);
      quadFacing(roof, b[i], b[j], top[j], top[i], [mid[0] - centre[0], mid[1] - centre[1], mid[2] - centre[2]], col);
    }
  }
  if (poles) for (const t of rows) {
    const lo = at(0, t - 0.25 / up, 0.04), hi = at(1, t - 0.25 / up, 0.04);
    quadFacing(roof, lo, hi, [hi[0] + normal[0] * 0.1, hi[1] + normal[1] * 0.1, hi[2] + normal[2] * 0.1], [lo[0] + normal[0] * 0.1, lo[1] + normal[1] * 0.1, lo[2] + normal[2] * 0.1], [-(rp[0] - p[0]), -(rp[1] - p[1]), -(rp[2] - p[2])], POLE);
  }
}
