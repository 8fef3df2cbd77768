// The camera's lens: world points into picture pixels through the pose's
// rotation and the Brown–Conrady distortion of the camera track.
export type Vec3 = [number, number, number];
export type Quat = [number, number, number, number];

export interface Lens {
  width_px: number;
  height_px: number;
  fx: number;
  fy: number;
  cx: number;
  cy: number;
  k1: number;
  k2: number;
  p1: number;
  p2: number;
}
export interface Pose {
  position_m: readonly number[];
  rotation: readonly number[];
}

// Points this close to the camera plane, or behind it, are not in the picture.
const BEHIND_Z = -0.000001;

// Rotates v by the quaternion q (x, y, z, w); with `inverse` by its conjugate.
export function rotate(q: readonly number[], v: readonly number[], inverse = false): Vec3 {
  const s = inverse ? -1 : 1;
  const qx = q[0] * s, qy = q[1] * s, qz = q[2] * s, qw = q[3];
  const tx = 2 * (qy * v[2] - qz * v[1]);
  const ty = 2 * (qz * v[0] - qx * v[2]);
  const tz = 2 * (qx * v[1] - qy * v[0]);
  return [v[0] + qw * tx + (qy * tz - qz * ty), v[1] + qw * ty + (qz * tx - qx * tz), v[2] + qw * tz + (qx * ty - qy * tx)];
}

// A world point in the camera's frame (the camera looks along its −z).
export const toCamera = (pose: Pose, p: readonly number[]): Vec3 =>
  rotate(pose.rotation, [p[0] - pose.position_m[0], p[1] - pose.position_m[1], p[2] - pose.position_m[2]], true);

// The distortion of a normalised point (x right, y down).
export function distort(l: Lens, x: number, y: number): [number, number] {
  const r2 = x * x + y * y;
  const radial = 1 + l.k1 * r2 + l.k2 * r2 * r2;
  return [x * radial + 2 * l.p1 * x * y + l.p2 * (r2 + 2 * x * x), y * radial + l.p1 * (r2 + 2 * y * y) + 2 * l.p2 * x * y];
}

// Picture pixels of a world point (y down), with its distance from the
// camera; null behind the camera.
export function project(l: Lens, pose: Pose, p: readonly number[]): { x: number; y: number; depth: number } | null {
  const c = toCamera(pose, p);
  if (c[2] >= BEHIND_Z) return null;
  const d = -c[2];
  const [xd, yd] = distort(l, c[0] / d, -c[1] / d);
  return { x: l.fx * xd + l.cx, y: l.fy * yd + l.cy, depth: Math.hypot(c[0], c[1], c[2]) };
}

export const inPicture = (l: Lens, x: number, y: number) => x >= 0 && y >= 0 && x < l.width_px && y < l.height_px;
