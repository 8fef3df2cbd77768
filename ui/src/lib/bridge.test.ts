import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  call_command,
  haptic,
  held_trainer,
  listen_event,
  load_world,
  normalise_ride_error,
  machine_signals,
  set_goal,
  start_ride,
} from "./bridge";
import { scripted_period_ms, scripted_snapshot, simulated_snapshots, type SnapshotView } from "./fakes/scripted-ride";
import { snapshot_stream, warm_snapshot_stream } from "./stores/ride-stream";
import { map_picture_get, map_picture_put } from "./stores/map-pictures";
import * as commands from "./commands";

type Handler = (event: { event: string; payload: unknown }) => void;

// A stand-in for the shell's global object: records calls and lets a test
// answer listen requests and send events when it wants.
function fake_shell() {
  const calls: { name: string; args: unknown; options?: unknown }[] = [];
  const handlers = new Map<string, Set<Handler>>();
  const pending_listens: (() => void)[] = [];
  let hold_listens = false;
  const shell = {
    core: {
      invoke: vi.fn((name: string, args: unknown, options?: unknown) => {
        calls.push({ name, args, options });
        if (name === "load_world") return Promise.resolve(new ArrayBuffer(0));
        return Promise.resolve(null);
      }),
    },
    event: {
      listen: (event: string, handler: Handler) => {
        const set = handlers.get(event) ?? new Set();
        handlers.set(event, set);
        set.add(handler);
        const unlisten = () => set.delete(handler);
        if (!hold_listens) return Promise.resolve(unlisten);
        return new Promise<() => void>((resolve) => pending_listens.push(() => resolve(unlisten)));
      },
    },
    window: { getCurrentWindow: () => ({}) },
    app: { onBackButtonPress: () => Promise.resolve() },
  };
  return {
    shell,
    calls,
    send(event: string, payload: unknown) {
      for (const h of handlers.get(event) ?? []) h({ event, payload });
    },
    listeners: (event: string) => handlers.get(event)?.size ?? 0,
    hold() {
      hold_listens = true;
    },
    answer_listens() {
      for (const p of pending_listens.splice(0)) p();
    },
  };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete window.__ZEMBRANE__;
  delete window.__ZEMBRANE_INTERNALS__;
  vi.useRealTimers();
  history.replaceState(null, "", "/");
});

describe("without a bridge", () => {
  it("fails calls with the no-bridge error naming the command, and quiet wrappers stay quiet", async () => {
    await expect(call_command("list_routes")).rejects.toThrow(/No native bridge.*"list_routes".*plain browser/);
    expect(haptic("tick")).toBeUndefined();
    expect(await machine_signals()).toBeNull();
    const calls: unknown[] = [];
    const stop = held_trainer.subscribe((v) => calls.push(v));
    await flush();
    stop();
    expect(calls).toEqual([]);
  });

  it("keeps map pictures for the page as copies", async () => {
    const picture = new Uint8Array([1, 2, 3]);
    await map_picture_put("r1", 2, "day", [4, -1], picture);
    picture[0] = 9;
    const got = await map_picture_get("r1", 2, "day", [4, -1]);
    expect([...new Uint8Array(got!)]).toEqual([1, 2, 3]);
    expect(await map_picture_get("r1", 2, "day", [4, 0])).toBeNull();
  });

  it("plays the scripted ride: first snapshot 100 ms after the first subscription", () => {
    vi.useFakeTimers();
    const got: SnapshotView[] = [];
    const stop = snapshot_stream.subscribe((s) => got.push(s));
    vi.advanceTimersByTime(99);
    expect(got).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(got).toHaveLength(1);
    expect(got[0].riders.map((r) => r.id)).toEqual([1, 2]);
    stop();
    vi.advanceTimersByTime(1000);
    expect(got).toHaveLength(1);
  });
});

describe("scripted ride", () => {
  it.each([
    ["0", 100],
    ["-2", 100],
    ["abc", 100],
    ["4", 25],
  ])("time_scale %s gives a period of %d ms", (scale, period) => {
    history.replaceState(null, "", `/?time_scale=${scale}`);
    expect(scripted_period_ms()).toBe(period);
  });

  it("stops, stands and pulls away in the stop script", () => {
    const at = (t: number) => scripted_snapshot("stop", t * 10).riders[0];
    expect(at(7)).toMatchObject({ speed_ms: 6, distance_m: 61.5, power_w: 0, cadence_rpm: 0 });
    expect(at(10)).toMatchObject({ speed_ms: 0, distance_m: 67.5 });
    expect(at(20).speed_ms).toBeCloseTo(4.5);
    expect(at(20).distance_m).toBeCloseTo(74.25);
  });

  it("ends at the road's end while the speed stays", () => {
    const s = scripted_snapshot("ride", 1800);
    expect(s.distance_ridden_m).toBe(1600);
    expect(s.riders[0].speed_ms).toBe(9);
    // On the climb from 300 m to 900 m (10 %): 200 + 12 * 10 W.
    expect(scripted_snapshot("ride", 500).riders[0].power_w).toBeCloseTo(320);
  });
});

describe("with a bridge", () => {
  beforeEach(() => {
    vi.useRealTimers();
  });

  it("passes calls through, options only when given", async () => {
    const fake = fake_shell();
    window.__ZEMBRANE__ = fake.shell as never;
    await call_command("list_routes");
    await set_goal({ none: true });
    expect(fake.shell.core.invoke.mock.calls[0]).toEqual(["list_routes", {}]);
    expect(fake.calls[1]).toMatchObject({ name: "set_goal", args: { goal: null, none: true, availability: null } });
  });

  it("start_ride sends every key, a simulated trainer and null for what is not given", async () => {
    const fake = fake_shell();
    window.__ZEMBRANE__ = fake.shell as never;
    const settings = {
      difficulty: 0.5,
      rider_name: "Ada",
      rider_mass_kg: 70,
      bike_mass_kg: 9,
      cda: 0.3,
      ftp_w: 250,
      ftp_set_by_rider: true,
      kit: { jersey: "j1" },
      virtual_gears: true,
      gear_hint_shown: false,
    };
    await start_ride("loop", settings, null);
    await start_ride("loop", settings, "trainer-1", "pacer-2", "w-3", { id: 4 });
    expect(fake.calls[0].args).toEqual({
      route_id: "loop",
      difficulty: 0.5,
      trainer_id: "simulated",
      rider_name: "Ada",
      rider_mass_kg: 70,
      bike_mass_kg: 9,
      cda: 0.3,
      ftp_w: 250,
      ftp_set_by_rider: true,
      kit: { jersey: "j1" },
      gears: { on: true, hint_shown: false },
      pacer_id: null,
      workout_id: null,
      join_friend: null,
    });
    expect(fake.calls[1].args).toMatchObject({
      trainer_id: "trainer-1",
      pacer_id: "pacer-2",
      workout_id: "w-3",
      join_friend: { id: 4 },
    });
  });

  it("plain wrappers send their keys, optional ones as null", async () => {
    const fake = fake_shell();
    window.__ZEMBRANE__ = fake.shell as never;
    await commands.shift("harder");
    await commands.todays_ride();
    await commands.send_feedback("bug", "it broke", "hub");
    await commands.identity_status();
    expect(fake.calls.map((c) => [c.name, c.args])).toEqual([
      ["shift", { direction: "harder" }],
      ["todays_ride", { adjust: null }],
      ["send_feedback", { kind: "bug", text: "it broke", screen: "hub", road: null, trainer: null }],
      ["identity_status", {}],
    ]);
  });

  it("load_world answers null for empty bytes and still logs the LOAD line", async () => {
    const fake = fake_shell();
    window.__ZEMBRANE__ = fake.shell as never;
    expect(await load_world("watopia")).toBeNull();
    const log = fake.calls.find((c) => c.name === "log_frame_stats");
    expect((log?.args as { line: string }).line).toMatch(/^LOAD watopia 0\.0MB ipc=\d+ms$/);
  });

  it("an unsubscribe before the listen answers removes the listener, and the callback never runs", async () => {
    const fake = fake_shell();
    fake.hold();
    window.__ZEMBRANE__ = fake.shell as never;
    const got: unknown[] = [];
    const stop = listen_event("heart_rate", (p) => got.push(p));
    stop();
    fake.send("heart_rate", 1);
    fake.answer_listens();
    await flush();
    expect(fake.listeners("heart_rate")).toBe(0);
    expect(got).toEqual([]);
  });

  it("warm stream: scripted snapshots until the first native one, then only native ones", async () => {
    const fake = fake_shell();
    window.__ZEMBRANE__ = fake.shell as never;
    vi.useFakeTimers();
    const got: number[] = [];
    let switched = 0;
    const stop = warm_snapshot_stream.subscribe(
      (s) => got.push(s.self_id),
      () => switched++,
    );
    await vi.advanceTimersByTimeAsync(250);
    expect(got).toEqual([1, 1]);
    fake.send("snapshot", { self_id: 7 });
    await vi.advanceTimersByTimeAsync(500);
    expect(got).toEqual([1, 1, 7]);
    expect(switched).toBe(1);
    stop();
    fake.send("snapshot", { self_id: 8 });
    expect(got).toEqual([1, 1, 7]);
    expect(simulated_snapshots).toBeDefined();
  });
});

describe("ride errors", () => {
  it.each([
    [{ sentence: "Road closed", detail: "404" }, { sentence: "Road closed", detail: "404" }],
    ["plain text", { sentence: "plain text", detail: null }],
    [new Error("No native bridge"), { sentence: "No native bridge", detail: null }],
    [{ sentence: "half" }, { sentence: "[object Object]", detail: null }],
  ])("%o becomes %o", (input, want) => {
    expect(normalise_ride_error(input)).toEqual(want);
  });
});
