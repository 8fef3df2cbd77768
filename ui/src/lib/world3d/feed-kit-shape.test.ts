import { describe, expect, it } from "vitest";
import { FeedRecords, riderFeed, type SnapshotView } from "./riders";
import { routeWorld } from "./fixtures.test-helpers";

const world = routeWorld([[0, 2000]]);
// Rider 2's kit comes with ticks 1 and 2 only, then again from tick 5.
const snapshot = (tick: number): SnapshotView => ({
  tick, self_id: 1,
  riders: [1, 2].map((id) => ({ id, distance_m: 100 + 10 * id + tick * 0.9, speed_ms: 9, gradient: 0.01, power_w: 180, cadence_rpm: 85, offset: 0 })),
  ...(tick <= 2 || tick >= 5 ? { kits: { "2": { jersey: 6 } } } : {}),
} as unknown as SnapshotView);

describe("a kept rider record as kits come and go", () => {
  it("keeps one shape: the kit is written absent, never deleted", () => {
    const kept = new FeedRecords(), drawn = new Map<number, number>();
    const shapes = new Set<string>(), kits: unknown[] = [];
    for (let tick = 1; tick <= 6; tick++) {
      const r = riderFeed(world, { prev: snapshot(tick - 1), cur: snapshot(tick), elapsed: 0, interval: 100 }, 16.7, drawn, undefined, false, kept).riders.find((x) => x.id === 2)!;
      shapes.add(Object.keys(r).join(","));
      kits.push(r.kit);
    }
    expect(shapes.size).toBe(1);
    expect(kits.map((k) => k !== undefined)).toEqual([true, true, false, false, true, true]);
  });
});
