// The order the opaque draws of a frame are made in. The renderer's own order
// groups draws by material and only then by depth, so a street's far walls,
// roofs and pavements are often shaded first and then covered by nearer
// ones. On a software renderer every fragment shaded is paid for on the
// processor; drawn nearest first, the depth test turns most hidden fragments
// away before their shader runs. An explicit group or render order still
// comes first (the sky behind everything, the ways over the ground).

import type { RenderItem } from "three";

type Ordered = Pick<RenderItem, "groupOrder" | "renderOrder" | "z" | "id">;

export function nearestFirst(a: Ordered, b: Ordered): number {
  return a.groupOrder - b.groupOrder || a.renderOrder - b.renderOrder || a.z - b.z || a.id - b.id;
}
