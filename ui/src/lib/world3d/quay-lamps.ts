// Lamps along quay walls where the world's city style sets them: on the
// coping of every quay and pitched-stone edge, at the style's spacing, the
// first half a spacing from the edge's start and the spacing kept across
// the pieces an edge is cut into. Where the style sets a quay parapet, a
// lamp on a quay wall stands on the parapet's top, over its middle, at the
// very height the parapet is drawn to there (but at the coping wherever no
// parapet is drawn: where it opens, or where the wall has no ground to stand on).

import type { World } from "../world/read";
import type { CityStyle } from "./city/styles";
import { LAMP_MODELS } from "./prop-models";
import { quayPieces } from "./structures";
import { landSide, parapetRuns, QUAY_COPING_TOP_M, quayParapetOpenings } from "./quay-parapet";
import { groundHeightAt } from "./ways";

// How far back from the water's edge onto the coping a lamp stands (ours).
export const QUAY_LAMP_BACK_M = 0.3;

// `top`: the height of the parapet's top the lamp stands on; undefined for a lamp on the coping itself.
export interface QuayLamp { x: number; z: number; rotation: number; model: string; top: number | undefined }

export function quayLamps(world: World, style: CityStyle): QuayLamp[] {
  const cfg = style.quayLamps;
  if (!cfg || !(LAMP_MODELS as readonly string[]).includes(cfg.model) || !(cfg.spacingM > 0)) return [];
  const out: QuayLamp[] = [];
  const pieces = quayPieces(world);
  const parapet = style.quayParapet && style.quayParapet.heightM > 0 && style.quayParapet.thicknessM > 0 ? style.quayParapet : undefined;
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
    // Where this side's parapet is drawn, and the ground its top follows (as the parapet's own drawing takes them).
    const ga = parapet && q.kind === "quay" ? groundHeightAt(world, a[0], a[1]) : undefined;
    const gb = ga !== undefined ? groundHeightAt(world, b[0], b[1]) : undefined;
    const runs = ga !== undefined && gb !== undefined ? parapetRuns(a, b, openings) : [];
    for (; next <= len; next += cfg.spacingM) {
      const x = a[0] + ux * next, z = a[1] + uz * next;
      const top = parapet && ga !== undefined && gb !== undefined && runs.some(([s0, s1]) => next >= s0 && next <= s1)
        ? ga + ((gb - ga) * next) / len + QUAY_COPING_TOP_M + parapet.heightM : undefined;
      const back = top !== undefined ? parapet!.thicknessM / 2 : QUAY_LAMP_BACK_M;
      out.push({ x: x + nx * back, z: z + nz * back, rotation: Math.atan2(nx, nz), model: cfg.model, top });
    }
    next -= len;
  }
  return out;
}
