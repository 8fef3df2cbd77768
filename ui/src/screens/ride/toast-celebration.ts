// What a toast of the ride celebrates, once drawn: a cheer throws its sparks
// from the toast's left edge, a rider level bursts small at the toast's
// centre a moment later (if the toast is still there).
import { centre_of, left_edge_of } from "../../lib/celebrate/context";
import type { Celebrate } from "../../lib/celebrate/celebration";

export type ToastCelebration = "cheer" | "level";
export const LEVEL_BURST_AFTER_MS = 120;

export function celebrate_toast(
  kind: ToastCelebration,
  toast: () => Element | null,
  celebrate: Celebrate,
  later: (f: () => void, ms: number) => void,
): void {
  const drawn = toast();
  if (!drawn) return;
  if (kind === "cheer") {
    const p = left_edge_of(drawn);
    return celebrate.rideOn(p.x, p.y);
  }
  later(() => {
    const still = toast();
    if (!still) return;
    const p = centre_of(still);
    celebrate.small(p.x, p.y);
  }, LEVEL_BURST_AFTER_MS);
}
