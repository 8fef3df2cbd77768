// What a finished ride leads to: a draft's ride goes back to the editor, any
// other ride to its summary.
import type { AppState } from "../../lib/stores/app.svelte";

export interface FinishedRide {
  summary: unknown;
  samples?: unknown[];
  ride_id: unknown;
  blocks?: unknown[];
  ftp_test?: unknown;
  power_bests?: unknown;
  segment_times?: unknown[];
}

export function take_finished_ride(app: AppState, f: FinishedRide) {
  if (app.draftRide) {
    app.leaveDraftRide();
    return;
  }
  app.finishRide(f.summary, f.samples ?? [], f.ride_id, f.blocks ?? [], f.ftp_test ?? null, f.power_bests ?? null, f.segment_times ?? []);
}
