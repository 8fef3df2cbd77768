import { describe, expect, it } from "vitest";
import { RiddenPath, SnapshotClock, riderFeed, stepLean, trailColour, usableHalfWidth, worldDistance, type SnapshotView } from "./riders";
import { circleWorld, routeWorld, widthRoadWorld } from "./fixtures.test-helpers";
import { roadSpanAt, spanWidthAt, wrapRouteDistance } from "../world/queries";

const snap = (tick: number, d: number, extra: Partial<SnapshotView["riders"][number]> = {}, id = 1): SnapshotView => ({
  tick, self_id: 1, riders: [{ id, distance_m: d, speed_ms: 10, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0, ...extra }],
});

describe("snapshot clock", () => {
  it("fits ticks to arrival times and draws an interval plus 50 ms behind", () => {
    const c = new SnapshotClock();
    for (let t = 0; t < 20; t++) c.push(snap(t, t), 1000 + 50 * t);
    expect(c.msPerTick).toBeCloseTo(50, 6);
    expect(c.arrivalSpreadMs()).toBeCloseTo(0, 6);
    const f = c.frame(1000 + 50 * 19 + 25)!;
    // Render time = now − (1 × 50 + 50): 75 ms before the newest, between ticks 17 and 18.
    expect(f.prev!.tick).toBe(17);
    expect(f.cur.tick).toBe(18);
    expect(f.elapsed).toBeCloseTo(25, 6);
    expect(f.interval).toBeCloseTo(50, 6);
  });

  it("ignores a repeated tick and starts over on an older one", () => {
    const c = new SnapshotClock();
    c.push(snap(5, 0), 0);
    c.push(snap(5, 1), 10);
    expect(c.entries).toHaveLength(1);
    c.push(snap(3, 0), 20);
    expect(c.entries.map((e) => e.tick)).toEqual([3]);
    expect(c.frame(30)).toEqual({ cur: c.entries[0].snapshot, elapsed: 0 });
  });

  it("numbers snapshots without ticks in sequence", () => {
    const c = new SnapshotClock();
    const { tick: _t, ...untimed } = snap(0, 0);
    void _t;
    c.push(untimed, 0);
    c.push({ ...untimed }, 50);
    expect(c.entries.map((e) => e.tick)).toEqual([1, 2]);
  });
});

// Runs the feed at 60 frames a second over snapshots pushed by `arrivals`.
function ride(world: ReturnType<typeof routeWorld>, arrivals: [number, SnapshotView][], untilMs: number) {
  const clock = new SnapshotClock();
  const drawn = new Map<number, number>();
  const out: { t: number; d: number; yaw: number }[] = [];
  let next = 0;
  for (let t = 0; t <= untilMs; t += 1000 / 60) {
    while (next < arrivals.length && arrivals[next][0] <= t) clock.push(arrivals[next][1], arrivals[next++][0]);
    const f = riderFeed(world, clock.frame(t), 1000 / 60, drawn);
    out.push({ t, d: f.riders[0].distance_m, yaw: f.riders[0].yaw_rad });
  }
  return out;
}

describe("rider feed", () => {
  const straight = routeWorld([[5000, 0]]);

  it("advances smoothly through snapshots that come in bursts", () => {
    const arrivals: [number, SnapshotView][] = [];
    for (let k = 0; k < 40; k++) {
      // Two at once, then nothing for 100 ms.
      arrivals.push([100 * Math.floor(k / 2) + 100, snap(k, 0.5 * k)]);
    }
    const frames = ride(straight, arrivals, 2000).filter((f) => f.t > 800 && f.t < 1900);
    for (let i = 1; i < frames.length; i++) {
      const step = frames[i].d - frames[i - 1].d;
      expect(step).toBeGreaterThan(0);
      expect(step).toBeLessThan(0.35);                 // 10 m/s at 60 Hz is 0.167 m a frame
    }
  });

  it("jumps at once to a rider teleported by 60 m", () => {
    const arrivals: [number, SnapshotView][] = [];
    for (let k = 0; k < 30; k++) arrivals.push([50 * k, snap(k, k < 15 ? 0.5 * k : 60 + 0.5 * k)]);
    const frames = ride(straight, arrivals, 1500);
    const before = frames.filter((f) => f.d < 8).pop()!, after = frames.find((f) => f.d > 60)!;
    // Within one snapshot interval and a frame or two.
    expect(after.t - before.t).toBeLessThan(90);
  });

  it("takes the short way round a loop's end", () => {
    const loop = circleWorld(5000);
    const clock = new SnapshotClock();
    clock.push(snap(1, 4990), 0);
    clock.push(snap(2, 10), 1000);
    clock.push(snap(3, 30), 2000);
    const f = clock.frame(2000 - 500 + 1000 + 50 + 500)!;
    const drawn = new Map<number, number>();
    const r = riderFeed(loop, { ...f }, 16, drawn).riders[0];
    expect(r.speed_ms).toBeCloseTo(20, 6);
    const mid = riderFeed(loop, { prev: snap(1, 4990), cur: snap(2, 10), elapsed: 500, interval: 1000 }, 16, new Map()).riders[0];
    expect(mid.distance_m).toBeCloseTo(0, 6);
    expect(mid.speed_ms).toBeCloseTo(20, 6);
  });

  it("extrapolates at most one second past the newest snapshot, then holds", () => {
    const arrivals: [number, SnapshotView][] = [];
    for (let k = 0; k <= 20; k++) arrivals.push([50 * k, snap(k, 0.5 * k)]);
    const frames = ride(straight, arrivals, 4000);
    const at = (ms: number) => frames.find((f) => f.t >= ms)!.d;
    expect(at(3000)).toBeCloseTo(at(3900), 6);
    expect(at(3000)).toBeGreaterThan(10 + 8);   // newest 10 m plus about a second at 10 m/s
    expect(at(3000)).toBeLessThan(10 + 10.5);
  });

  it("turns by at most 0.26 rad for a lane change within one interval, and straightens after", () => {
    const prev = snap(1, 0, { offset: -0.5 }), cur = snap(2, 1, { offset: 0.5 });
    const turning = riderFeed(straight, { prev, cur, elapsed: 30, interval: 100 }, 16, new Map()).riders[0];
    expect(turning.yaw_rad).toBeCloseTo(0.26, 6);
    const after = riderFeed(straight, { prev, cur, elapsed: 120, interval: 100 }, 16, new Map()).riders[0];
    expect(after.yaw_rad).toBe(0);
  });

  it.each([
    // the snapshot's workout, the rider followed (none: the snapshot's own), the target the frame carries
    ["a target, own rider followed", { target_w: 240, zone: "threshold" }, undefined, 240],
    ["a target, another rider followed", { target_w: 240, zone: "threshold" }, 2, null],
    ["a free-ride block", { target_w: null as unknown as number, zone: "recovery" }, undefined, null],
    ["no workout", null, undefined, null],
  ] as const)("carries the workout's target watts for the followed rider: %s", (_name, workout, followId, want) => {
    const cur: SnapshotView = { ...snap(1, 100), riders: [...snap(1, 100).riders, ...snap(1, 90, {}, 2).riders], workout };
    expect(riderFeed(straight, { cur, elapsed: 0 }, 16, new Map(), followId).followedTargetW).toBe(want);
  });

  it("answers one placeholder rider before the first snapshot", () => {
    expect(riderFeed(straight, undefined, 16, new Map()).riders).toEqual([
      { id: 0, distance_m: 0, cadence_rpm: 0, power_w: 0, lane: 0.35, speed_ms: 0, server_speed_ms: 0, gradient: 0, yaw_rad: 0, ftp_w: null, zone: null },
    ]);
  });
});

describe("path and lean", () => {
  it("leans into a 20 m curve at 10 m/s no further than 25°", () => {
    const loop = circleWorld(2 * Math.PI * 20);
    const path = new RiddenPath(loop);
    expect(Math.abs(path.curvature(30, 3))).toBeCloseTo(1 / 20, 2);
    let lean = 0;
    for (let i = 0; i < 600; i++) lean = stepLean(path, 30, 10, lean, 1 / 60, 1000);
    expect(Math.abs(lean)).toBeCloseTo((25 * Math.PI) / 180, 6);
    // The roll rate limits each step.
    expect(Math.abs(stepLean(path, 30, 10, 0, 1 / 60, 30))).toBeCloseTo((30 * Math.PI) / 180 / 60, 9);
  });

  it("colours trails by zone, else by pacer slot", () => {
    expect(trailColour("tempo", 0)).toBe(0xb8ff2a);
    expect(trailColour("sprint", 0)).toBe(0xffa31a);
    expect(trailColour(null, 1)).toBe(0xff2bd6);
    expect(trailColour(null, 3)).toBe(0xffa31a);
  });
});

describe("usable half width", () => {
  const world = widthRoadWorld();

  it.each([
    ["on the mapped way", 50, 0, 8],
    ["where the invented road starts", 100, 0, 6],
    ["halfway along the widening", 150, 0, 8],
    ["at the far end of the widening", 199.9, 0, 10],
    ["averaged over ±20 m on the mapped way", 40, 20, 8],
  ])("%s", (_what, d, w, road) => {
    expect(usableHalfWidth(world, d, w)).toBeCloseTo((road / 2) * 0.82, 2);
  });
  it("averages across a change of width", () => {
    const h = usableHalfWidth(world, 100, 20);
    expect(h).toBeGreaterThan(((6 / 2) * 0.82));
    expect(h).toBeLessThan((8 / 2) * 0.82);
  });
  it("finds the road's span the same as the world's own walk, before, along and past a road of many spans", () => {
    const pieces = Array.from({ length: 9 }, (_, k) => ({ from_m: k * 30, to_m: (k + 1) * 30, attrs: k % 3 === 1 ? { width_m: 4 + k, width_end_m: 6 + k } : { width_m: 4 + k } }));
    const many = routeWorld([[0, 270]], {
      route: { legs: [], stretches: [{ from_m: 0, to_m: 270, from_arc_m: 0, to_arc_m: 270, reversed: false, source: "invented", invented_road: pieces }] },
    });
    for (let d = -12; d <= 290; d += 2.5) {
      const at = wrapRouteDistance(many, d), span = roadSpanAt(many, at)!;
      const road = spanWidthAt({ from_m: span.from_m, to_m: span.to_m, attrs: { width_m: span.width_m, width_end_m: span.width_end_m } }, at) ?? 5;
      expect(usableHalfWidth(many, d, 0)).toBeCloseTo((road / 2) * 0.82, 9);
    }
  });
  it("takes 5 m on a route without stretches", () => {
    expect(usableHalfWidth(routeWorld([[0, 200]]), 50, 0)).toBeCloseTo(2.05, 6);
  });
});

describe("a road that rides its world's route backwards", () => {
  // A 1000 m loop ridden the other way: the road's distance d lies at 1000 − d.
  const world = circleWorld(1000);
  const forward = new RiddenPath(world), backward = new RiddenPath(world, true);
  it.each([
    ["the start", 0, 0],
    ["a quarter along", 250, 750],
    ["past halfway", 610, 390],
    ["just before the end", 995, 5],
    ["beyond a lap", 1100, 900],
  ])("%s of the road lies on the route where the road says", (_what, d, onRoute) => {
    expect(worldDistance(world, d, true)).toBeCloseTo(onRoute, 6);
    expect(worldDistance(world, d, false)).toBe(d);
    const b = backward.at(d)!, f = forward.at(onRoute)!;
    expect([b.x, b.z]).toEqual([expect.closeTo(f.x, 6), expect.closeTo(f.z, 6)]);
    // Facing the way it is ridden, its left is the route's right.
    expect([b.hx, b.hz]).toEqual([expect.closeTo(-f.hx, 6), expect.closeTo(-f.hz, 6)]);
    expect([b.leewayLeft, b.leewayRight]).toEqual([f.leewayRight, f.leewayLeft]);
  });
  it("writes a point into the one it is handed, the same as a point made fresh, both ways and with the leeway limit", () => {
    const out = { x: NaN, y: NaN, z: NaN, hx: NaN, hz: NaN, leewayLeft: NaN, leewayRight: NaN };
    for (const [path, d, lateral, limit] of [[forward, 250, 1, false], [backward, 610, -2, true], [forward, 1100, 40, true], [backward, -30, 0.5, false]] as const) {
      const fresh = path.offset(d, lateral, limit)!;
      expect(path.offset(d, lateral, limit, out)).toBe(out);
      expect(out).toEqual(fresh);
      expect(path.at(d, out)).toBe(out);
      expect(out).toEqual(path.at(d));
    }
  });
  it("finds the same point whatever was asked before it: along, back, by jumps, on nodes, on a node given twice and past the ends", () => {
    const base = circleWorld(1000), rp = base.ridden_path;
    // Node 5 given twice: a span of no length the search must step over the same way.
    const twice = <T extends ArrayLike<number>>(a: T) => Float64Array.from([...Array.from(a).slice(0, 6), a[5], ...Array.from(a).slice(6)]);
    const world = { ...base, ridden_path: { ...rp, distance_m: twice(rp.distance_m), x: twice(rp.x), y: twice(rp.y), z: twice(rp.z), leeway_left_m: twice(rp.leeway_left_m), leeway_right_m: twice(rp.leeway_right_m) } } as typeof base;
    const node = (i: number) => world.ridden_path.distance_m[i];
    const asks = [
      ...Array.from({ length: 40 }, (_, i) => i * 2.7), ...Array.from({ length: 40 }, (_, i) => 120 - i * 3.1),
      node(4), node(5), node(6), node(7), 500, 3, 997, 999.99, 1000, 1003, -4, 250, 251, 249, node(5) - 1e-9, node(5) + 1e-9, NaN, 12,
    ];
    for (const reversed of [false, true]) {
      const asked = new RiddenPath(world, reversed);
      for (const d of asks) expect(asked.at(d), `${d}${reversed ? " reversed" : ""}`).toEqual(new RiddenPath(world, reversed).at(d));
    }
  });
  it("bends the other way and keeps the rider on its own side", () => {
    expect(backward.curvature(250, 3)).toBeCloseTo(-forward.curvature(750, 3), 6);
    const b = backward.offset(250, 1, false)!, f = forward.offset(750, -1, false)!;
    expect([b.x, b.z]).toEqual([expect.closeTo(f.x, 6), expect.closeTo(f.z, 6)]);
  });
});
