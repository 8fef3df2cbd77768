// Low-poly parametric shapes bound to one bone each: tubes with elliptical
// sections, ellipsoids and boxes, every vertex carrying its kit region and
// whatever per-vertex values the model adds.
import type { Vec3 } from "./glb";

export const add = (a: Vec3, b: Vec3): Vec3 => [a[0] + b[0], a[1] + b[1], a[2] + b[2]];
export const sub = (a: Vec3, b: Vec3): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
export const scale = (a: Vec3, s: number): Vec3 => [a[0] * s, a[1] * s, a[2] * s];
export const dot = (a: Vec3, b: Vec3) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
export const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
export const len = (a: Vec3) => Math.hypot(a[0], a[1], a[2]);
export const norm = (a: Vec3): Vec3 => { const l = len(a) || 1; return [a[0] / l, a[1] / l, a[2] / l]; };
export const lerp3 = (a: Vec3, b: Vec3, t: number): Vec3 => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t];

export interface Extra { name: string; size: 1 | 2 | 3 | 4 }
export interface VertexContext { position: Vec3; region: number; tag: string; u: number; v: number }
export type ExtraFn = (c: VertexContext) => number[];
// Texture coordinates laid out by the model (a chart) in place of the shape's own.
export interface Charts { uv0?: (c: VertexContext) => [number, number] | undefined; uv1?: (c: VertexContext) => [number, number] | undefined }

// Two axes perpendicular to a direction, stable for any direction.
function frame(d: Vec3, hint: Vec3 = [1, 0, 0]): [Vec3, Vec3] {
  let a = cross(d, hint);
  if (len(a) < 1e-6) a = cross(d, [0, 0, 1]);
  a = norm(a);
  return [a, norm(cross(a, d))];
}

export class Builder {
  positions: number[] = [];
  normals: number[] = [];
  joints: number[] = [];
  regions: number[] = [];
  uvs: number[] = [];
  uv1s: number[] = [];
  extras: Record<string, number[]> = {};
  indices: number[] = [];
  constructor(readonly extraDefs: Extra[] = [], readonly extraFn?: ExtraFn, readonly charts: Charts = {}) {
    for (const e of extraDefs) this.extras[e.name] = [];
  }
  get count() { return this.positions.length / 3; }

  vertex(p: Vec3, n: Vec3, bone: number, region: number, tag: string, u = 0, v = 0, uv1: [number, number] = [u, v]): number {
    this.positions.push(...p);
    this.normals.push(...norm(n));
    this.joints.push(bone);
    this.regions.push(region);
    const c = { position: p, region, tag, u, v };
    this.uvs.push(...(this.charts.uv0?.(c) ?? [u, v]));
    this.uv1s.push(...(this.charts.uv1?.(c) ?? uv1));
    if (this.extraFn) {
      const values = this.extraFn(c);
      let k = 0;
      for (const e of this.extraDefs) { for (let i = 0; i < e.size; i++) this.extras[e.name].push(values[k++] ?? 0); }
    }
    return this.count - 1;
  }

  // A tube along a → b through sections of radii (across, other), `sides` around, closed at the ends;
  // with `seam` each ring repeats its first vertex at the end, so a chart can wrap round it;
  // `along0` starts the second coordinates' length along the tube (a tube continuing another).
  tube(a: Vec3, b: Vec3, ra: [number, number], rb: [number, number], sides: number, bone: number | [number, number], region: number, tag = "", opts: { hint?: Vec3; caps?: boolean; rings?: number; seam?: boolean; along0?: number } = {}): void {
    const d = norm(sub(b, a));
    const [x, y] = frame(d, opts.hint);
    const rings = opts.rings ?? 1;
    const base = this.count;
    const lengthM = len(sub(b, a));
    const ring = opts.seam ? sides + 1 : sides;
    const along0 = opts.along0 ?? 0;
    for (let r = 0; r <= rings; r++) {
      const t = r / rings;
      const c = lerp3(a, b, t);
      const rx = ra[0] + (rb[0] - ra[0]) * t, ry = ra[1] + (rb[1] - ra[1]) * t;
      const boneAt = Array.isArray(bone) ? (t < 0.5 ? bone[0] : bone[1]) : bone;
      for (let s = 0; s < ring; s++) {
        const ang = (2 * Math.PI * s) / sides;
        const ca = Math.cos(ang), sa = Math.sin(ang);
        const off = add(scale(x, ca * rx), scale(y, sa * ry));
        const n = add(scale(x, ca / Math.max(rx, 1e-4)), scale(y, sa / Math.max(ry, 1e-4)));
        this.vertex(add(c, off), n, boneAt, region, tag, s / sides, t, [along0 + t * lengthM, s / sides]);
      }
    }
    for (let r = 0; r < rings; r++) for (let s = 0; s < sides; s++) {
      const i0 = base + r * ring + s, i1 = base + r * ring + (opts.seam ? s + 1 : (s + 1) % sides);
      const j0 = i0 + ring, j1 = i1 + ring;
      this.indices.push(i0, j1, i1, i0, j0, j1);
    }
    if (opts.caps !== false) {
      for (const [end, centre, dir] of [[0, a, scale(d, -1)], [rings, b, d]] as [number, Vec3, Vec3][]) {
        const boneAt = Array.isArray(bone) ? (end === 0 ? bone[0] : bone[1]) : bone;
        const mid = this.vertex(centre, dir, boneAt, region, tag, 0.5, end / rings);
        const at = base + end * ring;
        // The cap shares the ring's positions but takes the cap's own normal.
        const first = this.count;
        for (let s = 0; s < sides; s++) {
          const p: Vec3 = [this.positions[3 * (at + s)], this.positions[3 * (at + s) + 1], this.positions[3 * (at + s) + 2]];
          this.vertex(p, dir, boneAt, region, tag, s / sides, end / rings);
        }
        for (let s = 0; s < sides; s++) {
          const i = first + s, j = first + ((s + 1) % sides);
          if (end === 0) this.indices.push(mid, i, j); else this.indices.push(mid, j, i);
        }
      }
    }
  }

  // An ellipsoid (or the part of it above `fromLat`, −1..1 of its height).
  blob(c: Vec3, r: Vec3, bone: number, region: number, tag = "", lat = 6, lon = 8, fromLat = -1): void {
    const base = this.count;
    const lo = Math.asin(Math.max(-1, Math.min(1, fromLat)));
    for (let i = 0; i <= lat; i++) {
      const phi = lo + ((Math.PI / 2 - lo) * i) / lat;
      for (let j = 0; j < lon; j++) {
        const th = (2 * Math.PI * j) / lon;
        const u: Vec3 = [Math.cos(phi) * Math.sin(th), Math.sin(phi), Math.cos(phi) * Math.cos(th)];
        this.vertex([c[0] + r[0] * u[0], c[1] + r[1] * u[1], c[2] + r[2] * u[2]], [u[0] / r[0], u[1] / r[1], u[2] / r[2]], bone, region, tag, j / lon, i / lat);
      }
    }
    for (let i = 0; i < lat; i++) for (let j = 0; j < lon; j++) {
      const a = base + i * lon + j, b = base + i * lon + ((j + 1) % lon);
      this.indices.push(a, b, b + lon, a, b + lon, a + lon);
    }
    if (fromLat > -1) {
      // Close the open rim.
      const mid = this.vertex([c[0], c[1] + r[1] * fromLat, c[2]], [0, -1, 0], bone, region, tag);
      for (let j = 0; j < lon; j++) this.indices.push(mid, base + ((j + 1) % lon), base + j);
    } else {
      // The bottom pole ring is degenerate at lat −1: fine for drawing.
    }
  }

  // A box from its centre, half sizes and its three axes.
  box(c: Vec3, h: Vec3, bone: number, region: number, tag = "", axes: [Vec3, Vec3, Vec3] = [[1, 0, 0], [0, 1, 0], [0, 0, 1]]): void {
    for (let f = 0; f < 6; f++) {
      const k = f >> 1, sgn = f & 1 ? -1 : 1;
      const n = scale(axes[k], sgn);
      const u = axes[(k + 1) % 3], v = axes[(k + 2) % 3];
      const hu = h[(k + 1) % 3], hv = h[(k + 2) % 3];
      const centre = add(c, scale(n, h[k]));
      const base = this.count;
      for (const [a, b] of [[-1, -1], [1, -1], [1, 1], [-1, 1]]) this.vertex(add(centre, add(scale(u, a * hu), scale(v, b * hv))), n, bone, region, tag, (a + 1) / 2, (b + 1) / 2);
      if (sgn > 0) this.indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
      else this.indices.push(base, base + 2, base + 1, base, base + 3, base + 2);
    }
  }

  // A torus round an axis (wheels' tyres and rims).
  torus(c: Vec3, axis: Vec3, R: number, r: [number, number], seg: number, sides: number, bone: number, region: number, tag = ""): void {
    const [x, y] = frame(norm(axis), [0, 1, 0]);
    const ax = norm(axis);
    const base = this.count;
    for (let i = 0; i <= seg; i++) {
      const a = (2 * Math.PI * i) / seg;
      const radial = add(scale(x, Math.cos(a)), scale(y, Math.sin(a)));
      for (let j = 0; j < sides; j++) {
        const b = (2 * Math.PI * j) / sides;
        const n = add(scale(radial, Math.cos(b) / r[0]), scale(ax, Math.sin(b) / r[1]));
        const p = add(c, add(scale(radial, R + r[0] * Math.cos(b)), scale(ax, r[1] * Math.sin(b))));
        // Second coordinates: the share round the wheel, and across the section from the crown (±0.5 inside).
        this.vertex(p, n, bone, region, tag, i / seg, j / sides, [i / seg, j / sides <= 0.5 ? j / sides : j / sides - 1]);
      }
    }
    for (let i = 0; i < seg; i++) for (let j = 0; j < sides; j++) {
      const a0 = base + i * sides + j, a1 = base + i * sides + ((j + 1) % sides);
      const b0 = a0 + sides, b1 = a1 + sides;
      this.indices.push(a0, b1, b0, a0, a1, b1);
    }
  }
}
