// The ride's side of the graphics correction: what a lighter step is, and
// whether the rider chose their graphics, from the settings; a lowering is
// told once it is applied, after any tour caption has left the screen.
import type { AppState } from "../../lib/stores/app.svelte";
import { next_step, type GraphicsStep } from "../../lib/stores/ladder";
import type { CorrectionHost } from "../../lib/world3d/correction";

// The graphics-lowered notice: how long it shows, and how long (and how
// often) it waits for a tour caption to leave the screen first.
export const LOWERED_MS = 8000;
export const LOWERED_WAIT_MS = 30000;
export const LOWERED_POLL_MS = 500;

export interface LoweredNotice {
  // the screen has gone: nothing more is shown
  gone(): boolean;
  // a tour caption is on the screen
  caption(): boolean;
  show(on: boolean): void;
  now(): number;
  later(f: () => void, ms: number): void;
}

export function graphics_correction(app: Pick<AppState, "settings" | "prefs" | "rideStatus">, notice: LoweredNotice): CorrectionHost<GraphicsStep> {
  return {
    lighter: () => next_step(app.settings),
    chosen: () => app.settings.graphicsChosen !== false,
    apply: (step) => app.prefs.applyGraphicsCorrection({ ...step.detail, resolution: step.resolution }),
    ended: () => app.rideStatus !== "riding",
    onApplied: () => {
      const since = notice.now();
      const tell = () => {
        if (notice.gone()) return;
        if (notice.caption() && notice.now() - since < LOWERED_WAIT_MS) return notice.later(tell, LOWERED_POLL_MS);
        notice.show(true);
        notice.later(() => notice.show(false), LOWERED_MS);
      };
      tell();
    },
  };
}
