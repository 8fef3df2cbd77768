import { describe, expect, it } from "vitest";
import type { SnapshotView } from "../fakes/scripted-ride";
import {
  BikeSounds, chain_gain, click_gain, click_rate, coast_cadence, power_points_crossed, push_level, sounds_for, type BikeSwitches,
} from "./bike";
import { SILENT_ENGINE, type PlayOptions, type SoundEngine } from "./engine";
import { as_context, FakeAudioContext, FakeParam } from "./fake-audio";

const deg = (d: number) => (d * Math.PI) / 180;
const ALL: BikeSwitches = { chain: true, stroke: true, freewheel: true };

describe("which bike sounds play", () => {
  it.each([
    { speed: 8, cadence: 90, coast: 20, on: ALL, want: { chain: true, stroke: true, freewheel: false } },
    { speed: 10, cadence: 10, coast: 20, on: ALL, want: { chain: false, stroke: false, freewheel: true } },
    // Exactly the coast cadence pedals; just under it coasts.
    { speed: 5, cadence: 20, coast: 20, on: ALL, want: { chain: true, stroke: true, freewheel: false } },
    { speed: 5, cadence: 19.9, coast: 20, on: ALL, want: { chain: false, stroke: false, freewheel: true } },
    { speed: 0.09, cadence: 90, coast: 20, on: ALL, want: { chain: false, stroke: false, freewheel: false } },
    { speed: 8, cadence: NaN, coast: 20, on: ALL, want: { chain: false, stroke: false, freewheel: true } },
    { speed: 8, cadence: 90, coast: null, on: ALL, want: { chain: false, stroke: false, freewheel: false } },
    { speed: 8, cadence: 90, coast: 20, on: { chain: false, stroke: true, freewheel: true }, want: { chain: false, stroke: true, freewheel: false } },
  ])("$speed m/s at $cadence rpm (coast $coast)", ({ speed, cadence, coast, on, want }) => {
    expect(sounds_for(speed, cadence, coast, on)).toEqual(want);
  });

  it.each([
    [20, 20], [0, 0], [60, 60], [60.5, null], [-1, null], [NaN, null], [Infinity, null], ["20", null], [undefined, null],
  ])("coast cadence %s reads as %s", (v, want) => expect(coast_cadence(v)).toBe(want));
});

describe("the crank's power points (70° and 250°)", () => {
  it.each([
    { from: 0, to: deg(80), n: 1 },
    { from: deg(69), to: deg(71), n: 1 },
    { from: deg(70), to: deg(80), n: 0 },
    { from: deg(240), to: deg(260), n: 1 },
    { from: deg(60), to: deg(260), n: 0 }, // more than half a turn
    { from: deg(60), to: deg(240), n: 0 }, // exactly half a turn
    { from: deg(60), to: deg(239), n: 1 },
    { from: deg(80), to: deg(60), n: 0 }, // backwards
    { from: deg(80), to: deg(80), n: 0 },
    { from: deg(355), to: deg(75), n: 1 }, // through a wrapped angle
    { from: 6 * Math.PI + deg(60), to: 6 * Math.PI + deg(80), n: 1 },
    { from: NaN, to: 1, n: 0 },
    { from: 0, to: Infinity, n: 0 },
  ])("$from → $to crosses $n", ({ from, to, n }) => expect(power_points_crossed(from, to)).toBe(n));
});

describe("the bike sounds' figures", () => {
  it.each([
    ["clicks a second at 10 m/s", click_rate(10), 10 / 2.105 * 24],
    ["click gain at 4 m/s", click_gain(4), 0.775],
    ["click gain at 20 m/s", click_gain(20), 1],
    ["chain gain at 45 rpm", chain_gain(45), 0.0075],
    ["chain gain at 200 rpm", chain_gain(200), 0.018],
    ["push at 95°", push_level(deg(95)), 1],
    ["push at 5°", push_level(deg(5)), 0.12],
  ])("%s", (_, got, want) => expect(got).toBeCloseTo(want, 10));
});

// A bike on a fake engine with a hand-driven clock and timer.
function rig(coast: unknown) {
  const ctx = new FakeAudioContext();
  const played: [string, PlayOptions | undefined][] = [];
  const handle = { context: as_context(ctx), effects: as_context(ctx).createGain(), noise: ctx.createBuffer(1, 8, 8000) as unknown as AudioBuffer };
  const engine: SoundEngine = { ...SILENT_ENGINE, play: (v, o) => void played.push([typeof v === "string" ? v : v.name, o]), effects: () => handle };
  let now = 1000;
  let tick: (() => void) | null = null;
  let listener: ((s: SnapshotView) => void) | null = null;
  const bike = new BikeSounds({
    engine, coast_rpm: () => coast, now_ms: () => now, random: () => 0.5,
    every: (_, f) => ((tick = f), () => (tick = null)),
  });
  const stream = { subscribe: (f: (s: SnapshotView) => void) => ((listener = f), () => (listener = null)) };
  const snap = (speed_ms: number, cadence_rpm: number) =>
    listener?.({ t: now / 1000, self_id: 7, distance_ridden_m: 0, average_power_w: null, draft_cut: null, draft_saved_w: null,
      riders: [{ id: 3, distance_m: 0, speed_ms: 1, gradient: 0, power_w: 0, cadence_rpm: 90, offset: 0 },
        { id: 7, distance_m: 0, speed_ms, gradient: 0, power_w: 0, cadence_rpm, offset: 0 }] } as SnapshotView);
  // Runs the 25 ms tick for a while, snapshots every 100 ms as the stream does.
  const ride = (seconds: number, speed: number, cadence: number) => {
    for (let i = 0; i < seconds * 40; i++) {
      if (i % 4 === 0) snap(speed, cadence);
      now += 25;
      ctx.currentTime += 0.025;
      tick?.();
    }
  };
  const count = (name: string) => played.filter(([n]) => n === name).length;
  return { ctx, bike, played, stream, snap, ride, count, handle, ticking: () => tick !== null, listening: () => listener !== null,
    wait: (ms: number) => { for (let t = 0; t < ms; t += 25) { now += 25; ctx.currentTime += 0.025; tick?.(); } } };
}

describe("the bike sounds in a ride", () => {
  it("a coasting rider at 10 m/s hears about 114 clicks a second and no chain; pedalling again gives one clunk", () => {
    const r = rig(20);
    r.bike.follow(r.stream);
    r.ride(0.5, 10, 0); // the smoothed speed settles
    const before = r.count("Freehub click");
    r.ride(2, 10, 0);
    const per_s = (r.count("Freehub click") - before) / 2;
    expect(per_s).toBeGreaterThan(114 * 0.95);
    expect(per_s).toBeLessThan(114 * 1.05);
    expect([...r.played].reverse().find(([n]) => n === "Freehub click")?.[1]?.gain).toBeCloseTo(1, 10);
    // The chain was never needed, so never built.
    expect(r.ctx.of("buffer")).toEqual([]);
    expect(r.bike.state.playing).toEqual({ chain: false, stroke: false, freewheel: true });

    r.ride(0.1, 10, 90);
    expect(r.count("Engagement clunk")).toBe(1);
    r.ride(0.5, 10, 90);
    expect(r.count("Engagement clunk")).toBe(1);
    expect(r.bike.state).toMatchObject({ clunks: 1, playing: { chain: true, stroke: true, freewheel: false } });
  });

  it.each([
    { what: "below 0.55 m/s", speed: 0.5, freewheel: true, clunks: 0 },
    { what: "with the freewheel off", speed: 5, freewheel: false, clunks: 0 },
    { what: "at 0.55 m/s", speed: 0.55, freewheel: true, clunks: 1 },
  ])("resuming pedalling $what: $clunks clunks", ({ speed, freewheel, clunks }) => {
    const r = rig(20);
    r.bike.setSounds({ ...ALL, freewheel });
    r.bike.follow(r.stream);
    r.snap(speed, 0);
    r.snap(speed, 80);
    expect(r.count("Engagement clunk")).toBe(clunks);
  });

  it.each([undefined, 75, NaN])("without a usable coast cadence (%s) no bike sound plays", (coast) => {
    const r = rig(coast);
    r.bike.follow(r.stream);
    r.ride(1, 10, 0);
    r.ride(1, 10, 90);
    expect(r.played).toEqual([]);
    expect(r.ctx.nodes).toEqual([r.handle.effects]);
  });

  it("the chain follows the cadence, keeps its tone while coasting and fades slowly when the rider coasts at speed", () => {
    const r = rig(20);
    r.bike.follow(r.stream);
    r.ride(0.5, 8, 90);
    const [filter] = r.ctx.of("biquad");
    const [pulse] = r.ctx.of("oscillator");
    const gains = r.ctx.of("gain");
    const chain = gains.find((g) => g.outputs[0] === (r.handle.effects as unknown))!;
    expect(filter.type).toBe("bandpass");
    expect((filter.Q as FakeParam).value).toBe(1.4);
    expect((filter.frequency as FakeParam).last()).toBeCloseTo(1600 + 12 * 90, 10);
    expect((pulse.frequency as FakeParam).last()).toBeCloseTo(75, 10);
    expect((chain.gain as FakeParam).events.at(-1)).toEqual(["target", expect.closeTo(0.015, 10), expect.any(Number), 0.05]);
    // The first change after building glides fast.
    expect((chain.gain as FakeParam).events.find((e) => e[0] === "target")?.[3]).toBe(0.005);

    const filter_events = (filter.frequency as FakeParam).events.length;
    r.snap(8, 0);
    expect((chain.gain as FakeParam).events.at(-1)).toEqual(["target", 0, expect.any(Number), expect.closeTo(0.5 / 3, 10)]);
    expect((filter.frequency as FakeParam).events.length).toBe(filter_events);
    // Only one chain, however long the ride.
    r.ride(1, 8, 90);
    expect(r.ctx.of("biquad")).toHaveLength(1);
  });

  it("strokes tick at the power points from the cadence when the 3D view reports no crank", () => {
    const r = rig(20);
    r.bike.follow(r.stream);
    r.ride(1, 6, 60);
    const before = r.count("Stroke tick");
    r.ride(4, 6, 60); // one turn a second, two points a turn
    expect(r.count("Stroke tick") - before).toBeGreaterThanOrEqual(7);
    expect(r.count("Stroke tick") - before).toBeLessThanOrEqual(9);
    expect(r.played.find(([n]) => n === "Stroke tick")?.[1]?.gain).toBeLessThanOrEqual(60 / 90 + 1e-9);
  });

  it("reported crank angles drive the strokes and the push, and stand still when they stop while coasting", () => {
    const r = rig(20);
    r.bike.follow(r.stream);
    r.ride(0.5, 6, 60);
    const before = r.count("Stroke tick");
    r.bike.crank(deg(60));
    r.bike.crank(deg(95));
    expect(r.count("Stroke tick") - before).toBe(1);
    r.wait(25);
    expect(r.bike.state.push).toBeCloseTo(1, 10);
    expect(r.bike.state.crank).toBeCloseTo(deg(95), 10);
    r.snap(6, 0);
    r.wait(400);
    expect(r.bike.state.crank).toBeCloseTo(deg(95), 10);
    expect(r.bike.state.push).toBe(0.12);
  });

  it("falls silent when the snapshots stop for more than 0.5 s", () => {
    const r = rig(20);
    r.bike.follow(r.stream);
    r.ride(0.5, 10, 0);
    r.wait(400);
    expect(r.bike.state.playing.freewheel).toBe(true);
    r.wait(200);
    expect(r.bike.state.playing.freewheel).toBe(false);
    const clicks = r.count("Freehub click");
    r.wait(500);
    expect(r.count("Freehub click")).toBe(clicks);
  });

  it("stopping unsubscribes, stops the tick, fades the chain and forgets everything", () => {
    const r = rig(20);
    const stop = r.bike.follow(r.stream);
    r.ride(0.5, 8, 90);
    const chain = r.ctx.of("gain").find((g) => g.outputs[0] === (r.handle.effects as unknown))!;
    stop();
    expect(r.listening()).toBe(false);
    expect(r.ticking()).toBe(false);
    expect((chain.gain as FakeParam).last()).toBe(0);
    expect(r.ctx.of("buffer")[0].stopped).toHaveLength(1);
    expect(r.bike.state).toMatchObject({ snapshots: 0, clicks: 0, strokes: 0, playing: { chain: false, stroke: false, freewheel: false } });
    // Following again builds a fresh chain.
    r.bike.follow(r.stream);
    r.ride(0.3, 8, 90);
    expect(r.ctx.of("biquad")).toHaveLength(2);
  });

  it("a wild speed does not flood the context with clicks", () => {
    const r = rig(20);
    r.bike.follow(r.stream);
    r.ride(0.5, 1e9, 0);
    expect(r.count("Freehub click")).toBeLessThanOrEqual(20 * 200);
  });
});
