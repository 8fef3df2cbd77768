import { describe, expect, it } from "vitest";
import { riderFeed, type SnapshotView } from "./riders";
import { widthRoadWorld } from "./fixtures.test-helpers";

// A 200 m straight road of the fixture: 8 m wide, then widening from 6 m to 10 m.
const world = widthRoadWorld();
const snap = (tick: number, d: number, offset: number): SnapshotView => ({ tick, self_id: 1, riders: [{ id: 2, distance_m: d, speed_ms: 9, gradient: 0, power_w: 200, cadence_rpm: 90, offset }] }) as SnapshotView;
const laneOf = (prevD: number, curD: number, reversed: boolean) =>
  riderFeed(world, { prev: snap(1, prevD, 0.2), cur: snap(2, curD, 0.6), elapsed: 50, interval: 100 }, 16, new Map(), undefined, reversed).riders[0].lane;

describe("a rider's lane on a road that rides its world's route backwards", () => {
  it.each([
    // the world's distances of the previous and the current snapshot (the reverse road's are 200 − these)
    { prev: 50, cur: 190 },
    { prev: 190, cur: 120 },
    { prev: 110, cur: 60 },
  ])("is rescaled by the widths where the world has the rider ($prev → $cur m)", ({ prev, cur }) => {
    const forward = laneOf(prev, cur, false);
    expect(laneOf(200 - prev, 200 - cur, true)).toBeCloseTo(forward, 9);
    // The widths differ along the way: a mirrored reading would give another lane.
    expect(Math.abs(laneOf(200 - prev, 200 - cur, false) - forward)).toBeGreaterThan(0.01);
  });
});
