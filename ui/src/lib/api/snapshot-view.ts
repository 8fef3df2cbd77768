// Not generated: the part of the native `snapshot` event that the page's
// snapshot streams carry, native or scripted (lib/fakes/scripted-ride.ts
// plays one without the desktop shell). Taken from the generated type, so a
// change of the declaration reaches it; the scripted ride has no draft, so
// its draft figures may be null.
import type { Snapshot } from "./ride";

export type SnapshotRider = Pick<
  Snapshot["riders"][number],
  "id" | "distance_m" | "speed_ms" | "gradient" | "power_w" | "cadence_rpm" | "offset"
>;

export interface SnapshotView extends Pick<Snapshot, "t" | "self_id" | "distance_ridden_m" | "average_power_w"> {
  draft_cut: number | null;
  draft_saved_w: number | null;
  riders: SnapshotRider[];
}
