// Lamps along quay walls where the world's city style sets them: on the
// coping of every quay and pitched-stone edge, at the style's spacing, the
// first half a spacing from the edge's start and the spacing kept across
// the pieces an edge is cut into.

import type { World } from "../world/read";
import type { CityStyle } from "./city/styles";
import { LAMP_MODELS } from "./prop-models";
import { quayPieces } from "./structures";

// How far back from the water's edge onto the coping a lamp stands (ours).
export const QUAY_LAMP_BACK_M = 0.3;

export interface QuayLamp { x: number; z: number; rotation: number; model: string }

function inside(ring: number[][], x: number, z: number): boolean {
  let hit = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [ax, az] = ring[i], [bx, bz] = ring[j];
    if ((az > z) !== (bz > z) && x < ((bx - ax) * (z - az)) / (bz - az) + ax) hit = !hit;
  }
  return hit;
}

export function quayLamps(world: World, style: CityStyle): QuayLamp[] {
  const cfg = style.quayLamps;
  if (!cfg || !(LAMP_MODELS as readonly string[]).includes(cfg.model) || !(cfg.spacingM > 0)) return [];
  const out: QuayLamp[] = [];
  let edge = -1, next = 0;
  for (const q of quayPieces(world)) for (let i = 0; i + 1 < q.points.length; i++) {
    if (q.edge !== edge) { edge = q.edge; next = cfg.spacingM / 2; }
    const a = q.points[i], b = q.points[i + 1];
    const dx = b[0] - a[0], dz = b[1] - a[1], len = Math.hypot(dx, dz);
    if (len < 1e-6) continue;
    const ux = dx / len, uz = dz / len;
    // The land side: away from the water body the edge belongs to.
    const ring = ((world.water ?? [])[q.body] as { polygon?: number[][] } | undefined)?.polygon ?? [];
    const mx = (a[0] + b[0]) / 2, mz = (a[1] + b[1]) / 2;
    const sign = inside(ring, mx - uz, mz + ux) ? -1 : 1;
    const nx = -uz * sign, nz = ux * sign;
    for (; next <= len; next += cfg.spacingM) {
      out.push({ x: a[0] + ux * next + nx * QUAY_LAMP_BACK_M, z: a[1] + uz * next + nz * QUAY_LAMP_BACK_M, rotation: Math.atan2(nx, nz), model: cfg.model });
    }
    next -= len;
  }
  return out;
}
