// What the rider's camera can see of the buildings, baked with the world:
// the walls that face away from every place the camera passes (their
// outside is never in view, so the client draws them flat), and each seen
// wall's largest apparent size on screen for a window cell (the client
// flattens window cells that stay under its threshold), with the camera
// record they were judged for.
import type { BuildingIn } from "../../src/lib/world/write";
import { RIDER_CAMERA } from "../../src/lib/world3d/unseen";

// The follow camera the marks are judged for, the client's own: behind and
// above the rider, smoothed over this run of road, and its widest horizontal view.
export const RIDER_VIEW = RIDER_CAMERA;
// A window cell's width, and the tallest drawing the rider has (1,080 px through a 58° vertical view).
const WINDOW_CELL_M = 1.2;
const FOCAL_PX = 1080 / (2 * Math.tan((58 / 2) * (Math.PI / 180)));

type P2 = [number, number];
const round = (v: number, places: number) => Math.round(v * 10 ** places) / 10 ** places;

function distanceToSegment(px: number, pz: number, a: P2, b: P2): number {
  const dx = b[0] - a[0], dz = b[1] - a[1], len2 = dx * dx + dz * dz;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((px - a[0]) * dx + (pz - a[1]) * dz) / len2)) : 0;
  return Math.hypot(px - (a[0] + t * dx), pz - (a[1] + t * dz));
}

// Per wall of a footprint: whether any camera stands on its outer side, and
// its largest apparent window size in pixels from those that do.
export function wallSight(footprint: P2[], cameras: { x: number; z: number }[]): { a: P2; b: P2; seen: boolean; px: number }[] {
  let area = 0;
  for (let i = 0; i < footprint.length; i++) { const [x0, z0] = footprint[i], [x1, z1] = footprint[(i + 1) % footprint.length]; area += x0 * z1 - x1 * z0; }
  const turn = area >= 0 ? 1 : -1;
  return footprint.map((a, i) => {
    const b = footprint[(i + 1) % footprint.length];
    const nx = turn * (b[1] - a[1]), nz = -turn * (b[0] - a[0]);
    let seen = false, px = 0;
    for (const c of cameras) {
      if ((c.x - a[0]) * nx + (c.z - a[1]) * nz <= 0) continue;
      seen = true;
      px = Math.max(px, (WINDOW_CELL_M * FOCAL_PX) / Math.max(1e-3, distanceToSegment(c.x, c.z, a, b)));
    }
    return { a, b, seen, px };
  });
}

// Sets `unseen_walls` and `apparent_sizes` on the buildings without parts
// (whose walls are their footprint's), and gives the world's rider view record.
export function markSight(buildings: BuildingIn[], cameras: { x: number; z: number }[]): Record<string, unknown> {
  const heights: number[] = [];
  for (const b of buildings) {
    if (typeof b.height_m === "number") heights.push(b.height_m);
    if (b.parts.length || b.footprint.length < 3) continue;
    const walls = wallSight(b.footprint, cameras);
    const unseen = walls.filter((w) => !w.seen).map((w) => [w.a, w.b]);
    const apparent = walls.filter((w) => w.seen).map((w) => [w.a, w.b, round(w.px, 1)]);
    if (unseen.length) b.unseen_walls = unseen;
    if (apparent.length) b.apparent_sizes = apparent;
  }
  return { ...RIDER_VIEW, height_range_m: [Math.min(...heights), Math.max(...heights)] };
}
