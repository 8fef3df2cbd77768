// The camera track of a filmed road: where the camera was at each video
// time. The frames are ordered by time and by distance, so both are searched
// by bisection; values between frames interpolate and clamp to the ends.

import type { TrackedFrame } from "../api/route_editor";

// A frame as the native side declares it.
export type TrackFrame = TrackedFrame;
export interface CameraTrack {
  frames: TrackFrame[];
  lighting?: unknown[];
  draw_range?: unknown[];
  [k: string]: unknown;
}
export interface CameraPose {
  t_s: number;
  distance_m: number;
  position_m: [number, number, number];
  rotation: [number, number, number, number];
  road_height_m: number;
  road_centre_offset_m: number;
  road_width_m: number;
}

// The picture shown is the one filmed this far behind the rider, so the own
// figure stands ahead of the camera.
export const SELF_GAP_M = 5;
// The span (each side) over which the filming speed is measured.
const SPEED_WINDOW_S = 1;
// Quaternions this close are interpolated straight, then normalised.
const SLERP_STRAIGHT_DOT = 0.9995;

type Key = "t_s" | "distance_m";

// The index of the last frame whose key is at or before the value; -1 before
// the first one.
export function last_at_or_before(frames: readonly TrackFrame[], key: Key, value: number): number {
  let lo = 0;
  let hi = frames.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (frames[mid][key] <= value) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

// The frames around a value and the share of the way from the first to the
// second, clamped to the track.
function around(frames: readonly TrackFrame[], key: Key, value: number): [TrackFrame, TrackFrame, number] | null {
  if (frames.length === 0) return null;
  const first = frames[0];
  const last = frames[frames.length - 1];
  if (!(value > first[key])) return [first, first, 0];
  if (value >= last[key]) return [last, last, 0];
  const i = last_at_or_before(frames, key, value);
  const a = frames[i];
  const b = frames[i + 1];
  const span = b[key] - a[key];
  return [a, b, span > 0 ? (value - a[key]) / span : 0];
}

const lerp = (a: number, b: number, f: number) => a + (b - a) * f;

export function time_at_distance(track: CameraTrack, distance_m: number): number {
  const at = around(track.frames, "distance_m", distance_m);
  return at ? lerp(at[0].t_s, at[1].t_s, at[2]) : 0;
}

export function distance_at_time(track: CameraTrack, t_s: number): number {
  const at = around(track.frames, "t_s", t_s);
  return at ? lerp(at[0].distance_m, at[1].distance_m, at[2]) : 0;
}

// The video time to show for a rider at this distance.
export function wanted_time(track: CameraTrack, rider_distance_m: number): number {
  return time_at_distance(track, rider_distance_m - SELF_GAP_M);
}

// How fast the camera moved around this video time (m/s); 0 over an empty
// span.
export function filming_speed(track: CameraTrack, t_s: number): number {
  const f = track.frames;
  if (f.length === 0) return 0;
  const from = Math.max(f[0].t_s, t_s - SPEED_WINDOW_S);
  const to = Math.min(f[f.length - 1].t_s, t_s + SPEED_WINDOW_S);
  const span = to - from;
  if (!(span > 0)) return 0;
  return (distance_at_time(track, to) - distance_at_time(track, from)) / span;
}

export function slerp(a: readonly number[], b: readonly number[], f: number): [number, number, number, number] {
  let [bx, by, bz, bw] = [b[0], b[1], b[2], b[3]];
  let dot = a[0] * bx + a[1] * by + a[2] * bz + a[3] * bw;
  // The shorter arc.
  if (dot < 0) {
    [bx, by, bz, bw] = [-bx, -by, -bz, -bw];
    dot = -dot;
  }
  let q: [number, number, number, number];
  if (dot >= SLERP_STRAIGHT_DOT) {
    q = [lerp(a[0], bx, f), lerp(a[1], by, f), lerp(a[2], bz, f), lerp(a[3], bw, f)];
  } else {
    const theta = Math.acos(Math.min(1, dot));
    const s = Math.sin(theta);
    const wa = Math.sin((1 - f) * theta) / s;
    const wb = Math.sin(f * theta) / s;
    q = [a[0] * wa + bx * wb, a[1] * wa + by * wb, a[2] * wa + bz * wb, a[3] * wa + bw * wb];
  }
  const n = Math.hypot(...q) || 1;
  return [q[0] / n, q[1] / n, q[2] / n, q[3] / n];
}

// The camera's pose at a video time, clamped to the track; null for a track
// without frames.
export function pose_at(track: CameraTrack, t_s: number): CameraPose | null {
  const at = around(track.frames, "t_s", t_s);
  if (!at) return null;
  const [a, b, f] = at;
  const p = (i: number) => lerp(a.position_m[i] ?? 0, b.position_m[i] ?? 0, f);
  return {
    t_s: lerp(a.t_s, b.t_s, f),
    distance_m: lerp(a.distance_m, b.distance_m, f),
    position_m: [p(0), p(1), p(2)],
    rotation: slerp(a.rotation, b.rotation, f),
    road_height_m: lerp(a.road_height_m, b.road_height_m, f),
    road_centre_offset_m: lerp(a.road_centre_offset_m, b.road_centre_offset_m, f),
    road_width_m: lerp(a.road_width_m, b.road_width_m, f),
  };
}
