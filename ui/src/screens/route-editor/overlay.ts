// What the finish step draws over the preview's picture: the riders' lane as
// a band on the road ahead, lines across the road where a segment, the
// start or the finish lies, and the metres a picture pixel spans at the lane
// handles. Everything is projected through the camera track's lens at the
// frame the player last drew, into the view's CSS pixels.
import type { Box } from "../../lib/filmed/layout";
import { project, type Lens } from "../../lib/filmed/lens";
import { roadAt } from "../../lib/filmed/placement";
import { pose_at, type CameraTrack, type CameraPose } from "../../lib/filmed/track";

// The band joins the lane's edges this far ahead, in 1 m steps.
export const BAND_FROM_M = 3;
export const BAND_TO_M = 40;
// The handles stand this far ahead.
export const HANDLE_AT_M = 8;
// Lines nearer than this are under the camera, not in the picture.
const NEAREST_LINE_M = 1;
// Along-road span over which the road's direction is measured.
const SIDE_SPAN_M = 1.5;

export type { Box };
export interface Point {
  x: number;
  y: number;
}

// "left,top,width,height" as the player publishes it; null when unusable.
export function box_of(text: string | null | undefined): Box | null {
  const n = (text ?? "").split(",").map(Number);
  if (n.length !== 4 || n.some((v) => !Number.isFinite(v)) || n[2] <= 0 || n[3] <= 0) return null;
  return { left: n[0], top: n[1], width: n[2], height: n[3] };
}

type Track = CameraTrack & { lens?: Lens };

// A point on the road at a track distance, `side_m` to the right of the
// camera's path, in view pixels; null behind the camera.
function road_point(track: Track, lens: Lens, pose: CameraPose, box: Box, d: number, side_m: number): Point | null {
  const here = roadAt(track.frames, d);
  if (!here) return null;
  const a = roadAt(track.frames, d - SIDE_SPAN_M)!.position;
  const b = roadAt(track.frames, d + SIDE_SPAN_M)!.position;
  const len = Math.hypot(b[0] - a[0], b[2] - a[2]) || 1;
  const right = [-(b[2] - a[2]) / len, 0, (b[0] - a[0]) / len];
  const p = project(lens, pose, [here.position[0] + right[0] * side_m, here.road_height_m, here.position[2] + right[2] * side_m]);
  if (!p) return null;
  return { x: box.left + (p.x / lens.width_px) * box.width, y: box.top + (p.y / lens.height_px) * box.height };
}

export interface Frame {
  track: Track;
  lens: Lens;
  pose: CameraPose;
  box: Box;
}
// The drawn frame's pose, or null without a lens or frames.
export function frame_at(track: Track, media_time_s: number, box: Box | null): Frame | null {
  const lens = track.lens;
  const pose = pose_at(track, media_time_s);
  if (!lens || !pose || !box || !(lens.width_px > 0) || !(lens.height_px > 0)) return null;
  return { track, lens, pose, box };
}

// The lane band: its left and right edges from 3 to 40 m ahead, and the two
// handles at 8 m. Points behind the camera are left out.
export function lane_band(f: Frame, edges: { left: number; right: number }) {
  const left: Point[] = [];
  const right: Point[] = [];
  for (let ahead = BAND_FROM_M; ahead <= BAND_TO_M; ahead += 1) {
    const d = f.pose.distance_m + ahead;
    const l = road_point(f.track, f.lens, f.pose, f.box, d, -edges.left);
    const r = road_point(f.track, f.lens, f.pose, f.box, d, edges.right);
    if (l && r) {
      left.push(l);
      right.push(r);
    }
  }
  const d = f.pose.distance_m + HANDLE_AT_M;
  return {
    left,
    right,
    handles: {
      left: road_point(f.track, f.lens, f.pose, f.box, d, -edges.left),
      right: road_point(f.track, f.lens, f.pose, f.box, d, edges.right),
    },
  };
}
// The band as one closed SVG path: out along the left edge, back along the right.
export function band_path(band: { left: Point[]; right: Point[] }): string {
  if (band.left.length < 2) return "";
  const pts = [...band.left, ...[...band.right].reverse()];
  return `M${pts.map((p) => `${p.x.toFixed(1)},${p.y.toFixed(1)}`).join("L")}Z`;
}

// A line across the road at a route distance (its edges as the camera track
// gives them), or null when it is not ahead of the camera.
export function road_line(f: Frame, distance_m: number): { from: Point; to: Point } | null {
  if (distance_m - f.pose.distance_m < NEAREST_LINE_M) return null;
  const here = roadAt(f.track.frames, distance_m);
  if (!here) return null;
  const half = here.road_width_m / 2;
  const from = road_point(f.track, f.lens, f.pose, f.box, distance_m, here.road_centre_offset_m - half);
  const to = road_point(f.track, f.lens, f.pose, f.box, distance_m, here.road_centre_offset_m + half);
  if (!from || !to) return null;
  const inside = (p: Point) => p.y >= f.box.top && p.y <= f.box.top + f.box.height;
  return inside(from) || inside(to) ? { from, to } : null;
}

// Metres of road across one view pixel at the handles' distance: the
// picture's width at 8 m ahead over its width in view pixels.
export function metres_per_pixel(f: Frame): number {
  return (f.lens.width_px / f.lens.fx) * HANDLE_AT_M / f.box.width;
}
