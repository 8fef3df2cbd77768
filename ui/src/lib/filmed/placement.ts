// Where the riders stand in the filmed picture: on the road of the camera
// track, the own rider a fixed gap ahead of the camera and the others at
// their distance from it, leaning into bends, cut to what the draw range and
// the lens let be seen.
import type { DrawRangeKeyframe } from "../api/route_editor";
import { inPicture, project, type Lens, type Pose, type Vec3 } from "./lens";
import { SELF_GAP_M, type CameraTrack, type TrackFrame } from "./track";

export const LATERAL_SCALE = 0.82;
export const FIGURE_HEIGHT_M = 1.7;
export const LEAN_LIMIT_RAD = 0.44;
const G = 9.81;
// Spans along the road (metres) of the sideways, forward and bend directions.
const SIDE_SPAN_M = 1.5;
const FORWARD_SPAN_M = 2;
const BEND_NEAR_M = 2;
const BEND_FAR_M = 6;

export type DrawRangeKey = DrawRangeKeyframe;
// A track without draw-range keys draws as far as the recipe's first key does
// by default.
export const DEFAULT_DRAW_RANGE: DrawRangeKey = { at_s: 0, ahead_m: 60, max_riders: 8 };

// The key in effect at a video time: the last at or before it, else the first.
export function keyAt<K extends { at_s: number }>(keys: readonly K[], t: number): K | undefined {
  let found: K | undefined;
  for (const k of keys) if (k.at_s <= t) found = k;
  return found ?? keys[0];
}

export interface RiderIn {
  id: number;
  distance_m: number;
  speed_ms: number;
  offset?: number;
  cadence_rpm?: number;
}

export interface Basis {
  left: Vec3;
  up: Vec3;
  forward: Vec3;
}
export interface Placed {
  id: number;
  self: boolean;
  // Ahead of the camera along the road.
  ahead_m: number;
  distance_m: number;
  feet: Vec3;
  basis: Basis;
  speed_ms: number;
  cadence_rpm: number;
}

const sub = (a: readonly number[], b: readonly number[]): Vec3 => [a[0] - b[0], a[1] - b[1], a[2] - b[2]];
const add = (a: readonly number[], b: readonly number[], s = 1): Vec3 => [a[0] + b[0] * s, a[1] + b[1] * s, a[2] + b[2] * s];
const dot = (a: readonly number[], b: readonly number[]) => a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
const cross = (a: readonly number[], b: readonly number[]): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
const norm = (a: readonly number[]): Vec3 => {
  const l = Math.hypot(a[0], a[1], a[2]) || 1;
  return [a[0] / l, a[1] / l, a[2] / l];
};
const flat = (a: readonly number[]): Vec3 => norm([a[0], 0, a[2]]);

// The track at a distance: position extrapolated past either end, the road's
// height, centre and width clamped to the ends.
export interface RoadPoint {
  position: Vec3;
  road_height_m: number;
  road_centre_offset_m: number;
  road_width_m: number;
}
export function roadAt(frames: readonly TrackFrame[], d: number): RoadPoint | null {
  const n = frames.length;
  if (n === 0) return null;
  if (n === 1) {
    const f = frames[0];
    return { position: [f.position_m[0], f.position_m[1], f.position_m[2]], road_height_m: f.road_height_m, road_centre_offset_m: f.road_centre_offset_m, road_width_m: f.road_width_m };
  }
  let lo = 0;
  let hi = n - 1;
  // The segment around d; the end segments carry on past the ends.
  if (d <= frames[0].distance_m) hi = 1;
  else if (d >= frames[n - 1].distance_m) lo = n - 2;
  else {
    while (hi - lo > 1) {
      const mid = (lo + hi) >> 1;
      if (frames[mid].distance_m <= d) lo = mid;
      else hi = mid;
    }
  }
  const a = frames[lo];
  const b = frames[hi];
  const span = b.distance_m - a.distance_m;
  const f = span > 0 ? (d - a.distance_m) / span : 0;
  const c = Math.max(0, Math.min(1, f));
  const l = (x: number, y: number, s: number) => x + (y - x) * s;
  return {
    position: [l(a.position_m[0], b.position_m[0], f), l(a.position_m[1], b.position_m[1], f), l(a.position_m[2], b.position_m[2], f)],
    road_height_m: l(a.road_height_m, b.road_height_m, c),
    road_centre_offset_m: l(a.road_centre_offset_m, b.road_centre_offset_m, c),
    road_width_m: l(a.road_width_m, b.road_width_m, c),
  };
}

// The up direction of a rider in a bend: leaning so that gravity and the turn
// add up along it, at most the lean limit from vertical.
export function leanUp(curvature: readonly number[], speed_ms: number): Vec3 {
  const v2 = speed_ms * speed_ms;
  let x = curvature[0] * v2;
  let z = curvature[2] * v2;
  const side = Math.hypot(x, z);
  const most = G * Math.tan(LEAN_LIMIT_RAD);
  if (side > most) {
    x *= most / side;
    z *= most / side;
  }
  return norm([x, G, z]);
}

// The feet, axes and lean of a figure at a track distance.
export function placeAt(frames: readonly TrackFrame[], d: number, offset: number, speed_ms: number): { feet: Vec3; basis: Basis } | null {
  const here = roadAt(frames, d);
  if (!here) return null;
  const at = (x: number) => roadAt(frames, x)!.position;
  const along = flat(sub(at(d + SIDE_SPAN_M), at(d - SIDE_SPAN_M)));
  // Positive offsets lie to the right of the way the road is ridden.
  const right: Vec3 = [-along[2], 0, along[0]];
  const side = here.road_centre_offset_m + offset * LATERAL_SCALE * (here.road_width_m / 2);
  const feet = add([here.position[0], here.road_height_m, here.position[2]], right, side);
  const ahead = norm(sub(at(d + FORWARD_SPAN_M), at(d - FORWARD_SPAN_M)));
  const before = flat(sub(at(d - BEND_NEAR_M), at(d - BEND_FAR_M)));
  const after = flat(sub(at(d + BEND_FAR_M), at(d + BEND_NEAR_M)));
  const curvature = sub(after, before).map((x) => x / (BEND_FAR_M + BEND_NEAR_M)) as Vec3;
  const up = leanUp(curvature, speed_ms);
  const forward = norm(add(ahead, up, -dot(ahead, up)));
  return { feet, basis: { left: cross(up, forward), up, forward } };
}

// A point given across (to the figure's left), up and forward of its feet.
export const onFigure = (p: { feet: Vec3; basis: Basis }, across: number, up: number, forward: number): Vec3 => {
  const b = p.basis;
  return [
    p.feet[0] + b.left[0] * across + b.up[0] * up + b.forward[0] * forward,
    p.feet[1] + b.left[1] * across + b.up[1] * up + b.forward[1] * forward,
    p.feet[2] + b.left[2] * across + b.up[2] * up + b.forward[2] * forward,
  ];
};

// In view when the feet or the point a figure's height above them falls in the picture.
export function inView(lens: Lens, pose: Pose, feet: Vec3): boolean {
  for (const p of [feet, add(feet, [0, FIGURE_HEIGHT_M, 0])]) {
    const s = project(lens, pose, p);
    if (s && inPicture(lens, s.x, s.y)) return true;
  }
  return false;
}

// The figures of one drawn frame: the own rider first, then the others in
// view and in range, nearest first, as many as the key allows.
export function placeFigures(
  track: CameraTrack,
  lens: Lens,
  pose: Pose & { distance_m: number },
  t_s: number,
  riders: readonly RiderIn[],
  self_id: number,
  drawRange: readonly DrawRangeKey[],
): Placed[] {
  const self = riders.find((r) => r.id === self_id);
  if (!self) return [];
  const key = keyAt(drawRange, t_s) ?? DEFAULT_DRAW_RANGE;
  const make = (r: RiderIn, ahead: number, isSelf: boolean): Placed | null => {
    const d = pose.distance_m + ahead;
    const p = placeAt(track.frames, d, Math.max(-1, Math.min(1, r.offset ?? 0)), r.speed_ms);
    if (!p) return null;
    return { id: r.id, self: isSelf, ahead_m: ahead, distance_m: d, ...p, speed_ms: r.speed_ms, cadence_rpm: r.cadence_rpm ?? 0 };
  };
  const own = make(self, SELF_GAP_M, true);
  const others: Placed[] = [];
  for (const r of riders) {
    if (r.id === self_id) continue;
    const ahead = r.distance_m - self.distance_m + SELF_GAP_M;
    if (!(ahead > 0) || ahead > key.ahead_m) continue;
    const p = make(r, ahead, false);
    if (p && inView(lens, pose, p.feet)) others.push(p);
  }
  others.sort((a, b) => a.ahead_m - b.ahead_m);
  return [...(own ? [own] : []), ...others.slice(0, Math.max(0, key.max_riders))];
}
