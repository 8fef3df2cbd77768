// Whether the footage shows something in front of a figure: a handful of
// points on the figure and on the road around it are compared with the depth
// layers, and the share of covered points, smoothed, hides or shows the whole
// figure with some patience either way.
import { sampleDepth, type DepthImage } from "./depth";
import { inPicture, project, type Lens, type Pose } from "./lens";
import { onFigure, type Basis } from "./placement";
import type { Vec3 } from "./lens";

// Across, up, forward of the feet.
export const BODY_POINTS: readonly Vec3[] = [
  [0, 0.35, 0.5], [0, 0.35, -0.5], [0, 0.9, -0.15], [0, 1.15, 0.3], [0, 1.45, 0.1],
  [0, 1.65, 0.25], [0.2, 1.1, 0.35], [-0.2, 1.1, 0.35], [0, 0.7, 0.1], [0, 1.3, -0.1],
];
// Across and forward, a little above the road.
export const GROUND_POINTS: readonly [number, number][] = [[0, 0], [0.6, 0], [-0.6, 0], [0, 1.2], [0, -1.2]];
const GROUND_LIFT_M = 0.02;
const NEAREST_M = 0.5;
const MARGIN_M = 0.5;
const FAR_M = 25;

export interface Sampled {
  depth: number;
  footage: number;
  user: number;
  // Where the ray to the point meets the road plane at the feet.
  plane: number;
}

// The share of body points the footage covers, and how many were seen.
export function coveredShare(body: readonly Sampled[], ground: readonly Sampled[]): { share: number; seen: number } {
  const agreeing = ground.filter((g) => Math.abs(g.footage - g.depth) <= 0.25 * g.depth).length;
  const groundAgrees = ground.length >= 3 && agreeing >= 0.6 * ground.length;
  let hidden = 0;
  for (const p of body) {
    if (!(p.footage < p.depth - MARGIN_M)) continue;
    if (p.depth > FAR_M && p.footage > (groundAgrees ? 0.6 : 0.85) * p.depth) continue;
    if (p.user < p.depth - MARGIN_M) continue;
    if (p.footage > 0.75 * p.plane) continue;
    hidden += 1;
  }
  return { share: body.length ? hidden / body.length : 0, seen: body.length };
}

// Reads the layers at a figure's points (picture pixels scaled to the layer).
export function sampleFigure(lens: Lens, pose: Pose, fig: { feet: Vec3; basis: Basis }, img: DepthImage): { body: Sampled[]; ground: Sampled[] } {
  const sx = img.width / lens.width_px;
  const sy = img.height / lens.height_px;
  const cam = pose.position_m;
  const read = (p: Vec3): Sampled | null => {
    const s = project(lens, pose, p);
    if (!s || s.depth < NEAREST_M || !inPicture(lens, s.x, s.y)) return null;
    const d = sampleDepth(img, s.x * sx, s.y * sy);
    if (!d) return null;
    const drop = cam[1] - p[1];
    const plane = drop > 0.05 ? (s.depth * (cam[1] - fig.feet[1])) / drop : Infinity;
    return { depth: s.depth, footage: d.footage, user: d.user, plane };
  };
  const body = BODY_POINTS.map(([a, u, f]) => read(onFigure(fig, a, u, f))).filter((x): x is Sampled => x !== null);
  const ground = GROUND_POINTS.map(([a, f]) => read(onFigure(fig, a, GROUND_LIFT_M, f))).filter((x): x is Sampled => x !== null);
  return { body, ground };
}

export interface Cover {
  share: number;
  shown: boolean;
  pending_s: number;
}
export const newCover = (): Cover => ({ share: 0, shown: true, pending_s: 0 });

const SMOOTH_S = 0.6;
const LONGEST_STEP_S = 0.1;
const HIDE_SMOOTHED = 0.75;
const HIDE_NOW = 0.9;
const SHOW_BELOW = 0.3;
const HIDE_AFTER_S = 0.2;
const SHOW_AFTER_S = 0.35;

// One frame of a figure's cover: the new share smoothed in, and the change
// between shown and hidden once it has been wanted long enough.
export function stepCover(c: Cover, fresh: number, dt_s: number): Cover {
  const dt = Math.max(0, Math.min(LONGEST_STEP_S, dt_s));
  const share = c.share + (1 - Math.exp(-dt / SMOOTH_S)) * (fresh - c.share);
  const wantShown = c.shown ? !(share > HIDE_SMOOTHED || fresh > HIDE_NOW) : fresh < SHOW_BELOW;
  if (wantShown === c.shown) return { share, shown: c.shown, pending_s: 0 };
  const pending_s = c.pending_s + Math.max(0, dt_s);
  // A little slack for frame times that add up to the wait in floating point.
  if (pending_s + 1e-9 >= (c.shown ? HIDE_AFTER_S : SHOW_AFTER_S)) return { share, shown: wantShown, pending_s: 0 };
  return { share, shown: c.shown, pending_s };
}
