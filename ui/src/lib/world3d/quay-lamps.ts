// Lamps along quay walls where the world's city style sets them: on the
// coping of every quay and pitched-stone edge, at the style's spacing, the
// first half a spacing from the edge's start and the spacing kept across
// the pieces an edge is cut into. Where the style sets a quay parapet, a
// lamp on a quay wall stands on the parapet's top, over its middle (but at
// the coping where the parapet opens).

import type { World } from "../world/read";
import type { CityStyle } from "./city/styles";
import { LAMP_MODELS } from "./prop-models";
import { quayPieces } from "./structures";
import { inOpening, landSide, quayParapetOpenings } from "./quay-parapet";

// How far back from the water's edge onto the coping a lamp stands (ours).
export const QUAY_LAMP_BACK_M = 0.3;

// `lift`: how far above the coping the lamp stands (on a parapet), 0 on the coping itself.
export interface QuayLamp { x: number; z: number; rotation: number; model: string; lift: number }

export function quayLamps(world: World, style: CityStyle): QuayLamp[] {
  const cfg = style.quayLamps;
  if (!cfg || !(LAMP_MODELS as readonly string[]).includes(cfg.model) || !(cfg.spacingM > 0)) return [];
  const out: QuayLamp[] = [];
  const pieces = quayPieces(world), parapet = style.quayParapet;
  const openings = parapet ? quayParapetOpenings(world, pieces) : [];
  let edge = -1, next = 0;
  for (const q of pieces) for (let i = 0; i + 1 < q.points.length; i++) {
    if (q.edge !== edge) { edge = q.edge; next = cfg.spacingM / 2; }
    const a = q.points[i], b = q.points[i + 1];
    const dx = b[0] - a[0], dz = b[1] - a[1], len = Math.hypot(dx, dz);
    if (len < 1e-6) continue;
    const ux = dx / len, uz = dz / len;
    // The land side: away from the water body the edge belongs to.
    const [nx, nz] = landSide(world, q.body, a, b);
    for (; next <= len; next += cfg.spacingM) {
      const x = a[0] + ux * next, z = a[1] + uz * next;
      const onParapet = !!parapet && q.kind === "quay" && !inOpening(openings, x, z);
      const back = onParapet ? parapet.thicknessM / 2 : QUAY_LAMP_BACK_M;
      out.push({ x: x + nx * back, z: z + nz * back, rotation: Math.atan2(nx, nz), model: cfg.model, lift: onParapet ? parapet.heightM : 0 });
    }
    next -= len;
  }
  return out;
}
