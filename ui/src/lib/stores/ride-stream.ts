// The ride's snapshot streams: native snapshots with the desktop shell, the
// scripted ride without it.
import { native_snapshots, shell_global, type Store, type Unlisten } from "../bridge";
import { simulated_snapshots, type SnapshotView } from "../fakes/scripted-ride";

export const snapshot_stream: Store<SnapshotView> = {
  subscribe: (callback) => (shell_global() ? native_snapshots : simulated_snapshots).subscribe(callback),
};

// Scripted snapshots until the ride's first native one, native ones after.
export const warm_snapshot_stream = {
  subscribe(callback: (s: SnapshotView) => void, switched?: () => void): Unlisten {
    if (!shell_global()) return simulated_snapshots.subscribe(callback);
    let scripted: Unlisten | null = simulated_snapshots.subscribe(callback);
    const native = native_snapshots.subscribe((s) => {
      if (scripted) {
        scripted();
        scripted = null;
        switched?.();
      }
      callback(s);
    });
    return () => {
      scripted?.();
      scripted = null;
      native();
    };
  },
};

