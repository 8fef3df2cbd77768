import { describe, expect, it } from "vitest";
import { FeedRecords, riderFeed, type SnapshotView } from "./riders";
import { routeWorld } from "./fixtures.test-helpers";

const world = routeWorld([[0, 2000]]);
// Snapshots every 100 ms: riders 1 to 3, rider 3 leaving at tick 4; rider 2's kit only up to tick 2; zones from tick 3.
const snapshot = (tick: number): SnapshotView => ({
  tick, self_id: 1,
  riders: [1, 2, 3].filter((id) => id !== 3 || tick < 4).map((id) => ({ id, distance_m: 100 + 10 * id + tick * 0.9, speed_ms: 9, gradient: 0.01, power_w: 180 + id, cadence_rpm: 85, offset: 0.2 * id - 0.4 })),
  ...(tick <= 2 ? { kits: { "2": { jersey: "red" } } } : {}),
  ...(tick >= 3 ? { zones: { "1": "tempo" } } : {}),
} as unknown as SnapshotView);

describe("a feed that fills its kept records again", () => {
  it("draws every frame the riders a feed of new records draws, keeping each rider's record", () => {
    const kept = new FeedRecords(), drawnKept = new Map<number, number>(), drawnNew = new Map<number, number>();
    const firstSeen = new Map<number, object>();
    for (let f = 0; f < 36; f++) {
      const tick = 1 + Math.floor(f / 6), elapsed = (f % 6) * 16.7;
      const frame = { prev: snapshot(tick - 1), cur: snapshot(tick), elapsed, interval: 100 };
      const a = riderFeed(world, frame, 16.7, drawnKept, undefined, false, kept);
      const b = riderFeed(world, frame, 16.7, drawnNew);
      expect(a).toEqual(b);
      for (const r of a.riders) {
        if (!firstSeen.has(r.id)) firstSeen.set(r.id, r);
        expect(r).toBe(firstSeen.get(r.id));
      }
    }
    expect([...kept.byId.keys()]).toEqual([1, 2]);                 // the rider who left is let go
  });
});
