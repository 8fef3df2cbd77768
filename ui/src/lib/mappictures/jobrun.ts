// Runs the background picture job in the hub's idle time: after 3 s
// without input, one step per idle moment, one hidden world at a time.
import type { PictureStore } from "../stores/map-pictures";
import type { JobWorld, JobWorldDetail } from "./picture-job-world";
import { jobStep, startJobState, type JobAction, type JobEvent, type JobState, type MissingByLook } from "./job";
import { readTileMemo, writeTileMemo } from "./memo";
import { tileKey, type RouteTile } from "./tiles";

export const STILL_MS = 3000;
export const RETRY_MS = 500;
export const LEAST_IDLE_MS = 8;

export interface JobHost {
  worlds: string[];
  looks: string[];
  store(routeId: string): PictureStore;
  storage: Pick<Storage, "getItem" | "setItem">;
  loadWorld(routeId: string): Promise<ArrayBuffer | null>;
  openWorld(bytes: Uint8Array, detail: JobWorldDetail, signal: AbortSignal): Promise<JobWorld>;
  detail: JobWorldDetail;
  loading(): boolean;
  log(line: string): void;
  // The browser's pieces, replaceable in tests.
  now?: () => number;
  idle?: (f: (timeRemaining: () => number) => void) => () => void;
  visible?: () => boolean;
  target?: Pick<EventTarget, "addEventListener" | "removeEventListener">;
  onphase?: (state: JobState) => void;
}

const INPUTS = ["pointerdown", "pointermove", "keydown", "wheel", "touchstart"] as const;

function browserIdle(f: (timeRemaining: () => number) => void): () => void {
  if (typeof requestIdleCallback === "function") {
    const h = requestIdleCallback((d) => f(() => d.timeRemaining()));
    return () => cancelIdleCallback(h);
  }
  let t: ReturnType<typeof setTimeout> | undefined;
  const r = requestAnimationFrame(() => { t = setTimeout(() => f(() => 16), 0); });
  return () => { cancelAnimationFrame(r); if (t !== undefined) clearTimeout(t); };
}

async function missingOf(store: PictureStore, looks: string[], tiles: RouteTile[]): Promise<MissingByLook> {
  const out: MissingByLook = new Map();
  for (const look of looks) out.set(look, new Set((await store.missing(look, tiles.map((t) => [t.ix, t.iz]))).map(([ix, iz]) => tileKey(ix, iz))));
  return out;
}

// Starts the job; the answer stops it.
export function startPictureJob(host: JobHost): () => void {
  const now = host.now ?? (() => performance.now());
  const idle = host.idle ?? browserIdle;
  const visible = host.visible ?? (() => document.visibilityState === "visible");
  const target = host.target ?? window;
  let state = startJobState(host.worlds, host.looks);
  let lastInput = now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  let cancelIdle: (() => void) | undefined;
  let held: { routeId: string; world: JobWorld; began: number; loadS: number; pictures: number } | undefined;
  let loadAbort: AbortController | undefined;
  const jobAbort = new AbortController();

  const onInput = () => { lastInput = now(); };
  const onVisible = () => { if (visible()) lastInput = now(); };
  for (const name of INPUTS) target.addEventListener(name, onInput, { capture: true, passive: true } as AddEventListenerOptions);
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", onVisible);

  const ask = (delay: number) => {
    if (state.phase === "finished" || state.phase === "stopped" || timer !== undefined || cancelIdle) return;
    timer = setTimeout(() => {
      timer = undefined;
      cancelIdle = idle((remaining) => {
        cancelIdle = undefined;
        if (!visible() || host.loading() || now() - lastInput < STILL_MS || remaining() < LEAST_IDLE_MS) { ask(RETRY_MS); return; }
        const acted = step({ kind: "idle" });
        if (!acted) ask(RETRY_MS);
      });
    }, delay);
  };

  const step = (e: JobEvent): boolean => {
    const [next, action] = jobStep(state, e);
    const changed = next !== state;
    state = next;
    if (changed) host.onphase?.(state);
    if (action) void perform(action);
    return !!action || (changed && e.kind === "idle");
  };
  const answer = (e: JobEvent) => {
    step(e);
    if (!(state.stage && state.asked)) ask(0);
  };

  const warn = (verb: string, routeId: string, e: unknown) => {
    const message = e instanceof Error ? e.message : String(e);
    console.warn(`minimap: the map picture job could not ${verb} ${routeId}`);
    host.log(`MINIMAP map picture job ${routeId}: could not ${verb}: ${message}`);
  };

  const free = (routeId: string, stopped: boolean) => {
    loadAbort?.abort();
    const h = held;
    held = undefined;
    if (h) {
      try { h.world.camera.end(); } catch { console.warn("minimap: the map picture job's camera did not end cleanly"); }
      const f = h.world.free();
      const mb = (b: number) => (b / 1048576).toFixed(0);
      host.log(`MINIMAP map picture job ${routeId}: ${h.pictures} pictures in ${((now() - h.began) / 1000).toFixed(1)}s (load ${h.loadS.toFixed(1)}s), GPU peak ${mb(f.peakGpuBytes)}MB, after freeing ${mb(f.gpuBytesAfter)}MB, context ${f.contextLost ? "lost" : "kept"}${stopped ? ", stopped: the rider left the hub" : ""}`);
    }
  };

  async function perform(a: JobAction): Promise<void> {
    if (a.do === "finish") { host.log(`MINIMAP map picture job: nothing more to make (${state.worked} worlds worked on)`); return; }
    if (a.do === "free") { free(a.world, state.phase === "stopped"); if (state.phase !== "stopped") answer({ kind: "freed", world: a.world }); return; }
    const store = host.store(a.world);
    if (a.do === "check") {
      try {
        const tiles = readTileMemo(host.storage, a.world);
        answer({ kind: "checked", world: a.world, missing: tiles ? await missingOf(store, host.looks, tiles) : undefined });
      } catch (e) {
        warn("ask the store about", a.world, e);
        answer({ kind: "failed", world: a.world });
      }
      return;
    }
    if (a.do === "load") {
      const began = now();
      loadAbort = new AbortController();
      try {
        const bytes = await host.loadWorld(a.world);
        if (!bytes || bytes.byteLength === 0) throw new Error(`no world for ${a.world}`);
        if (loadAbort.signal.aborted || jobAbort.signal.aborted) throw new Error("the map picture job stopped");
        const world = await host.openWorld(new Uint8Array(bytes), host.detail, loadAbort.signal);
        world.hold(true);
        held = { routeId: a.world, world, began, loadS: (now() - began) / 1000, pictures: 0 };
        if (jobAbort.signal.aborted) { free(a.world, true); return; }
        writeTileMemo(host.storage, a.world, world.tiles);
        answer({ kind: "loaded", world: a.world, tiles: world.tiles, missing: await missingOf(store, host.looks, world.tiles) });
      } catch (e) {
        if (!jobAbort.signal.aborted) { warn("load", a.world, e); answer({ kind: "failed", world: a.world }); }
      }
      return;
    }
    const h = held;
    try {
      if (!h || h.routeId !== a.world) throw new Error(`no world of ${a.world} to photograph`);
      h.world.hold(false);
      try {
        await h.world.camera.goTo(a.tile);
        const shot = h.world.camera.photograph(a.tile, a.look);
        h.world.hold(true);
        const bytes = await shot;
        await store.put(a.look, [a.tile.ix, a.tile.iz], bytes);
        h.pictures++;
      } finally {
        h.world.hold(true);
      }
      answer({ kind: "captured", world: a.world });
    } catch (e) {
      if (!jobAbort.signal.aborted) { warn("photograph", a.world, e); answer({ kind: "failed", world: a.world }); }
    }
  }

  ask(0);
  return () => {
    jobAbort.abort();
    if (timer !== undefined) clearTimeout(timer);
    cancelIdle?.();
    for (const name of INPUTS) target.removeEventListener(name, onInput, { capture: true } as EventListenerOptions);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", onVisible);
    const [next, action] = jobStep(state, { kind: "left" });
    state = next;
    host.onphase?.(state);
    if (action?.do === "free") free(action.world, true);
    else if (held) free(held.routeId, true);
  };
}
