// Edge fog: some city worlds end abruptly a few hundred metres from their
// route. A byte grid over the ridden path fogs the ground out from 250 m
// off the path to whole at 400 m, hiding where the baked city stops.

import type { World } from "../world/read";
import { smoothstep } from "./looks";

export const EDGE_FOG_ROUTES = ["paris-seine", "berlin-landmarks", "munich-landmarks"] as const;
export const EDGE_FOG_CELL_M = 16;
export const EDGE_FOG_MARGIN_M = 432;

export interface EdgeFog { originX: number; originZ: number; cols: number; rows: number; data: Uint8Array }

export const takesEdgeFog = (routeId: string | undefined) => routeId !== undefined && (EDGE_FOG_ROUTES as readonly string[]).includes(routeId);

// The grid: cells of 16 m over the ridden path's bounds grown by 432 m,
// each holding smoothstep((distance to the path − 250) / 150) as a byte.
// Distances come from the path sampled at least every 4 m and spread over
// the grid by a two-pass nearest-sample sweep, exact to within a cell.
export function edgeFogGrid(world: World): EdgeFog | undefined {
  const p = world.ridden_path;
  const n = p?.x?.length ?? 0;
  if (!n) return undefined;
  const pts: number[] = [];
  for (let i = 0; i < n; i++) {
    pts.push(p.x[i], p.z[i]);
    if (i + 1 < n) {
      const dx = p.x[i + 1] - p.x[i], dz = p.z[i + 1] - p.z[i];
      const steps = Math.ceil(Math.hypot(dx, dz) / 4);
      for (let k = 1; k < steps; k++) pts.push(p.x[i] + (dx * k) / steps, p.z[i] + (dz * k) / steps);
    }
  }
  let minX = Infinity, maxX = -Infinity, minZ = Infinity, maxZ = -Infinity;
  for (let i = 0; i < pts.length; i += 2) { minX = Math.min(minX, pts[i]); maxX = Math.max(maxX, pts[i]); minZ = Math.min(minZ, pts[i + 1]); maxZ = Math.max(maxZ, pts[i + 1]); }
  const c = EDGE_FOG_CELL_M;
  const originX = minX - EDGE_FOG_MARGIN_M, originZ = minZ - EDGE_FOG_MARGIN_M;
  const cols = Math.ceil((maxX + EDGE_FOG_MARGIN_M - originX) / c), rows = Math.ceil((maxZ + EDGE_FOG_MARGIN_M - originZ) / c);
  // Nearest sample per cell, seeded where samples fall, then swept forward and back.
  const nearest = new Int32Array(cols * rows).fill(-1);
  const centre = (i: number): [number, number] => [originX + ((i % cols) + 0.5) * c, originZ + (Math.floor(i / cols) + 0.5) * c];
  const dist = (cell: number, s: number) => { const [x, z] = centre(cell); return Math.hypot(pts[2 * s] - x, pts[2 * s + 1] - z); };
  for (let s = 0; s < pts.length / 2; s++) {
    const col = Math.min(cols - 1, Math.floor((pts[2 * s] - originX) / c)), row = Math.min(rows - 1, Math.floor((pts[2 * s + 1] - originZ) / c));
    const cell = row * cols + col;
    if (nearest[cell] < 0 || dist(cell, s) < dist(cell, nearest[cell])) nearest[cell] = s;
  }
  const relax = (cell: number, from: number) => {
    const s = nearest[from];
    if (s >= 0 && (nearest[cell] < 0 || dist(cell, s) < dist(cell, nearest[cell]))) nearest[cell] = s;
  };
  for (let r = 0; r < rows; r++) for (let q = 0; q < cols; q++) {
    const cell = r * cols + q;
    if (q > 0) relax(cell, cell - 1);
    if (r > 0) { relax(cell, cell - cols); if (q > 0) relax(cell, cell - cols - 1); if (q + 1 < cols) relax(cell, cell - cols + 1); }
  }
  for (let r = rows - 1; r >= 0; r--) for (let q = cols - 1; q >= 0; q--) {
    const cell = r * cols + q;
    if (q + 1 < cols) relax(cell, cell + 1);
    if (r + 1 < rows) { relax(cell, cell + cols); if (q + 1 < cols) relax(cell, cell + cols + 1); if (q > 0) relax(cell, cell + cols - 1); }
  }
  const data = new Uint8Array(cols * rows);
  for (let cell = 0; cell < data.length; cell++) data[cell] = Math.round(255 * smoothstep(0, 1, (dist(cell, nearest[cell]) - 250) / 150));
  return { originX, originZ, cols, rows, data };
}
