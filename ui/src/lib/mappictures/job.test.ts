import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jobStep, startJobState, type JobAction, type JobEvent, type JobState } from "./job";
import { startPictureJob, type JobHost } from "./jobrun";
import { MEMO_KEY } from "./memo";
import type { PictureStore } from "../stores/map-pictures";
import type { JobWorld } from "./picture-job-world";
import type { RouteTile } from "./tiles";

const T: RouteTile[] = [{ ix: 1, iz: 0, anchor_m: 500 }, { ix: 0, iz: 0, anchor_m: 0 }];
const missing = (entries: Record<string, string[]>) => new Map(Object.entries(entries).map(([k, v]) => [k, new Set(v)]));

// Steps the machine through events, answering each action's name.
function run(state: JobState, events: JobEvent[]): [JobState, (string | undefined)[]] {
  const actions: (string | undefined)[] = [];
  for (const e of events) {
    const [next, action] = jobStep(state, e);
    state = next;
    actions.push(action && describe_(action));
  }
  return [state, actions];
}
const describe_ = (a: JobAction) => (a.do === "capture" ? `capture ${a.look} ${a.tile.ix},${a.tile.iz}` : a.do === "finish" ? "finish" : `${a.do} ${a.world}`);

describe("the job's state machine", () => {
  it("checks, loads, captures each missing picture by look then route order, frees, then finishes", () => {
    const [s, actions] = run(startJobState(["a"], ["midday", "night"]), [
      { kind: "idle" },
      { kind: "checked", world: "a", missing: undefined },
      { kind: "idle" },
      { kind: "loaded", world: "a", tiles: T, missing: missing({ midday: ["0,0"], night: ["0,0", "1,0"] }) },
      { kind: "idle" }, { kind: "captured", world: "a" },
      { kind: "idle" }, { kind: "captured", world: "a" },
      { kind: "idle" }, { kind: "captured", world: "a" },
      { kind: "freed", world: "a" },
      { kind: "idle" },
    ]);
    expect(actions).toEqual([
      "check a", undefined, "load a", undefined,
      "capture midday 0,0", undefined, "capture night 1,0", undefined, "capture night 0,0", "free a",
      undefined, "finish",
    ]);
    expect(s.phase).toBe("finished");
  });

  it.each([
    ["a world with nothing missing goes on to the next", [{ kind: "idle" }, { kind: "checked", world: "a", missing: missing({ midday: [] }) }], "waiting", ["check a", undefined]],
    ["a loaded world with nothing to do is freed", [{ kind: "idle" }, { kind: "checked", world: "a", missing: undefined }, { kind: "idle" }, { kind: "loaded", world: "a", tiles: T, missing: missing({ midday: [] }) }], "freeing", ["check a", undefined, "load a", "free a"]],
    ["an idle moment while an action runs does nothing", [{ kind: "idle" }, { kind: "idle" }], "checking", ["check a", undefined]],
    ["answers for another world, or not asked for, are ignored", [{ kind: "checked", world: "a", missing: undefined }, { kind: "idle" }, { kind: "checked", world: "b", missing: undefined }, { kind: "captured", world: "a" }], "checking", [undefined, "check a", undefined, undefined]],
    ["a failed check moves on without freeing", [{ kind: "idle" }, { kind: "failed", world: "a" }], "waiting", ["check a", undefined]],
    ["a failed photograph frees the held world", [{ kind: "idle" }, { kind: "checked", world: "a", missing: undefined }, { kind: "idle" }, { kind: "loaded", world: "a", tiles: T, missing: missing({ midday: ["0,0"] }) }, { kind: "idle" }, { kind: "failed", world: "a" }], "freeing", ["check a", undefined, "load a", undefined, "capture midday 0,0", "free a"]],
    ["leaving with a held world frees it and stops", [{ kind: "idle" }, { kind: "checked", world: "a", missing: undefined }, { kind: "idle" }, { kind: "loaded", world: "a", tiles: T, missing: missing({ midday: ["0,0"] }) }, { kind: "left" }, { kind: "idle" }], "stopped", ["check a", undefined, "load a", undefined, "free a", undefined]],
    ["leaving while freeing frees nothing more", [{ kind: "idle" }, { kind: "checked", world: "a", missing: undefined }, { kind: "idle" }, { kind: "loaded", world: "a", tiles: T, missing: missing({}) }, { kind: "left" }], "stopped", ["check a", undefined, "load a", "free a", undefined]],
  ] as [string, JobEvent[], string, (string | undefined)[]][])("%s", (_, events, phase, actions) => {
    const [s, got] = run(startJobState(["a", "b"], ["midday"]), events);
    expect(got).toEqual(actions);
    expect(s.phase).toBe(phase);
  });
});

describe("the job in idle time", () => {
  beforeEach(() => { vi.useFakeTimers(); localStorage.removeItem(MEMO_KEY); });
  afterEach(() => { vi.useRealTimers(); });

  function host(extra: Partial<JobHost> = {}) {
    let clock = 0;
    const puts: string[] = [], log: string[] = [];
    const freed: string[] = [];
    const target = new EventTarget();
    const store: PictureStore = { routeId: "a", missing: async (_, tiles) => tiles, put: async (look, [ix, iz]) => void puts.push(`${look} ${ix},${iz}`), get: async () => null };
    const world = (): JobWorld => ({
      tiles: T,
      camera: { stats: {} as never, goTo: async () => {}, photograph: async () => new Uint8Array([1]), end: () => {} },
      hold: () => {},
      free: () => { freed.push("a"); return { peakGpuBytes: 0, gpuBytesAfter: 0, contextLost: true }; },
    });
    const h: JobHost = {
      worlds: ["a"], looks: ["midday"], store: () => store, storage: localStorage,
      loadWorld: async () => new ArrayBuffer(4), openWorld: async () => world(), detail: {},
      loading: () => false, log: (l) => void log.push(l), now: () => clock,
      idle: (f) => { const t = setTimeout(() => f(() => 50), 0); return () => clearTimeout(t); },
      visible: () => true, target, ...extra,
    };
    return { h, puts, log, freed, target, advance: async (ms: number) => { clock += ms; await vi.advanceTimersByTimeAsync(ms); } };
  }

  it("waits for 3 s of stillness, pauses on input, then makes every picture and writes the memo", async () => {
    const t = host();
    const stop = startPictureJob(t.h);
    await t.advance(2900);
    expect(t.puts).toEqual([]);
    t.target.dispatchEvent(new Event("pointermove"));
    await t.advance(2900);
    expect(t.puts).toEqual([]);
    for (let i = 0; i < 40; i++) await t.advance(500);
    expect(t.puts).toEqual(["midday 1,0", "midday 0,0"]);
    expect(t.freed).toEqual(["a"]);
    expect(JSON.parse(localStorage.getItem(MEMO_KEY)!).a.v).toBe(4);
    expect(t.log.at(-1)).toBe("MINIMAP map picture job: nothing more to make (1 worlds worked on)");
    stop();
  });

  it("leaving the hub with a held world frees it and says so", async () => {
    let release: () => void = () => {};
    const t = host();
    t.h.store = () => ({ routeId: "a", missing: async (_, tiles) => tiles, put: () => new Promise<void>((r) => (release = r)), get: async () => null });
    const stop = startPictureJob(t.h);
    for (let i = 0; i < 20; i++) await t.advance(500);
    stop();
    release();
    await t.advance(500);
    expect(t.freed).toEqual(["a"]);
    expect(t.log.some((l) => l.endsWith(", stopped: the rider left the hub"))).toBe(true);
  });

  it("a world that cannot be loaded is warned about and the job moves on", async () => {
    const t = host({ loadWorld: async () => null });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const stop = startPictureJob(t.h);
    for (let i = 0; i < 20; i++) await t.advance(500);
    expect(t.log).toContain("MINIMAP map picture job a: could not load: no world for a");
    expect(warn).toHaveBeenCalledWith("minimap: the map picture job could not load a");
    expect(t.log.at(-1)).toMatch(/nothing more to make/);
    stop();
    warn.mockRestore();
  });
});

describe("the hub's worlds for the job", async () => {
  const { jobWorlds, startHubPictureJob } = await import("./hubjob");
  const routes = [{ id: "a", has_world: true }, { id: "filmed", has_world: false }, { id: "b", has_world: true }];
  it.each([
    ["the route behind the hub first", "b", ["b", "a"]],
    ["a filmed route behind the hub is not among them", "filmed", ["a", "b"]],
    ["nothing behind the hub", null, ["a", "b"]],
  ])("%s", (_, behind, worlds) => {
    expect(jobWorlds(routes, behind)).toEqual(worlds);
  });
  it.each([
    ["outside the desktop shell", false, "3d"],
    ["with the minimap off", true, "off"],
  ])("%s no job starts", (_, shell, minimap) => {
    vi.useFakeTimers();
    if (shell) window.__ZEMBRANE__ = { core: { invoke: () => Promise.resolve(null) } } as never;
    try {
      const stop = startHubPictureJob({ settings: { minimap }, stillRouteId: null, loading: { phase: "done" } } as never, routes);
      expect(vi.getTimerCount()).toBe(0);
      stop();
    } finally {
      delete window.__ZEMBRANE__;
      vi.useRealTimers();
    }
  });
  it("in the shell with a minimap the job asks for its first idle moment", () => {
    vi.useFakeTimers();
    window.__ZEMBRANE__ = { core: { invoke: () => Promise.resolve(null) } } as never;
    try {
      const stop = startHubPictureJob({ settings: { minimap: "flat" }, stillRouteId: null, loading: { phase: "done" } } as never, routes);
      expect(vi.getTimerCount()).toBe(1);
      stop();
      expect(vi.getTimerCount()).toBe(0);
    } finally {
      delete window.__ZEMBRANE__;
      vi.useRealTimers();
    }
  });
});
