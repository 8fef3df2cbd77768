// The world view's test page: the demo world with a scripted snapshot feed,
// a pinned clock and look. Everything the checks read is on window.__world3d.
import { mount, unmount } from "svelte";
import * as THREE from "three";
import WorldView from "../../src/lib/world3d/WorldView.svelte";
import { LOOKS, type LookName } from "../../src/lib/world3d/looks";
import { startModuleWorker, type WorkerLike } from "../../src/lib/world3d/service";
import type { SnapshotView } from "../../src/lib/world3d/riders";
import type { WorldViewHandle } from "../../src/lib/world3d/view";
import Minimap from "../../src/lib/mappictures/Minimap.svelte";
import { MinimapRelay } from "../../src/lib/mappictures/relay";
import { CAPTURE_VERSION, routePoints, routeTiles } from "../../src/lib/mappictures/tiles";
import { encodeJpeg } from "../../src/lib/mappictures/camera";
import { picture_store } from "../../src/lib/stores/map-pictures";
import { readWorldFile } from "../../src/lib/world/read";
import { windowUniforms } from "../../src/lib/world3d/city/materials";
import { PRESETS, type PresetName } from "../../src/lib/stores/settings";

const params = new URLSearchParams(location.search);
const riders = Number(params.get("riders") ?? 3);
// With riders=0 the scene is the same as with riders, only without them: the
// feed still carries rider 1, whom the camera and the streaming follow, but the
// view draws no rider (the frame benchmark's empty scene, seen from the same place).
const anchorOnly = riders === 0;
const look = (params.get("look") ?? "midday") as LookName;
const useWorker = params.get("worker") !== "0";
let startAt = Number(params.get("at") ?? 200);
// With preset=NAME the view takes that quality preset's detail (the frame
// benchmark measures each in turn); resolution=50|75|100 its drawing size.
const preset = PRESETS[params.get("preset") as PresetName] as (typeof PRESETS)[PresetName] | undefined;

interface HarnessState {
  ready?: boolean;
  view?: WorldViewHandle;
  errors: string[];
  stats: string[];
  // The frame log (a line a long frame, one a second), its newest 100 lines:
  // kept whole it would grow the page's heap every frame the benchmark counts.
  frameLog: string[];
  progress: [number, number][];
  bytesAtMs?: number;
  firstFrameAtMs?: number;
  sliceTimes: number[];
  worker?: WorkerLike & { raw?: Worker };
  THREE: typeof THREE;
  LOOKS: typeof LOOKS;
  pictures?: { store: ReturnType<typeof picture_store>; tiles: [number, number][]; photograph: [number, number][] };
  minimapStyle?: (style: "3d" | "flat") => void;
  jobWorld?: () => Promise<typeof import("../../src/lib/mappictures/picture-job-world")>;
  inputs?: { speed: number; gradient: number; power: number; cadence: number };
  moveTo?: (d: number) => void;
  windowUniforms: typeof windowUniforms;
}
const state: HarnessState = { errors: [], stats: [], frameLog: [], progress: [], sliceTimes: [], THREE, LOOKS, windowUniforms };
(window as unknown as { __world3d: HarnessState }).__world3d = state;
window.addEventListener("error", (e) => state.errors.push(String(e.message)));

// What the riders report, changeable while the page runs (the figures' run
// poses them through it); with kits=1 each rider wears one of four kits.
const inputs = {
  speed: Number(params.get("speed") ?? 9), gradient: Number(params.get("gradient") ?? 0.01), power: Number(params.get("power") ?? 220), cadence: Number(params.get("cadence") ?? 88),
};
const KITS = [
  { jersey: 1, bike: 92 }, { jersey: 9, helmet: 53, frame: 98, bike: 93 }, { jersey: 76, shorts: 47, frame: 79, bike: 94 }, { jersey: 30, frame: 69, glasses: 58, bike: 95 },
];
const kitted = params.get("kits") === "1";

// Snapshots at 20 per second: rider 1 at 9 m/s, the others spread behind and across.
function feed() {
  const listeners = new Set<(s: SnapshotView) => void>();
  // The riders wait at their start until the view is ready, then ride.
  let tick = 0, travelled = 0;
  // The riders can be moved along the route, to start riding again there.
  state.moveTo = (d) => { startAt = d; travelled = 0; };
  setInterval(() => {
    tick++;
    if (state.ready) travelled += inputs.speed * 0.05;
    const snapshot: SnapshotView = {
      tick, self_id: 1, draft_cut: 0,
      riders: Array.from({ length: Math.max(riders, anchorOnly ? 1 : 0) }, (_, i) => ({
        id: i + 1, distance_m: startAt + travelled - i * 6, speed_ms: inputs.speed, gradient: inputs.gradient, power_w: inputs.power, cadence_rpm: inputs.cadence,
        offset: ((i % 5) - 2) * 0.35,
      })),
      zones: { "1": "tempo" },
      ...(kitted ? { kits: Object.fromEntries(Array.from({ length: riders }, (_, i) => [String(i + 1), KITS[i % KITS.length]])) } : {}),
    };
    for (const l of listeners) l(snapshot);
  }, 50);
  return { subscribe(cb: (s: SnapshotView) => void) { listeners.add(cb); return () => listeners.delete(cb); } };
}

// The worker, with the benchmark's read-out of its slice times taken aside.
function startWorker(): WorkerLike {
  const w = startModuleWorker() as WorkerLike & { raw?: Worker };
  const raw = w as unknown as Worker;
  raw.addEventListener("message", (e: MessageEvent) => {
    if (e.data?.type === "slice-times") state.sliceTimes.push(...e.data.times);
  });
  state.worker = w;
  return w;
}

state.inputs = inputs;
const bytes = new Uint8Array(await (await fetch(`/${params.get("world") ?? "demo"}.qmw`)).arrayBuffer());
state.bytesAtMs = performance.now();
// With mappictures=N the page's picture store already holds plain pictures
// of every route tile in the pinned look but the first N, which the ride
// preparation photographs; a minimap beside the view shows them.
const photographCount = params.get("mappictures");
let relay: MinimapRelay | undefined;
let mapPictures: { store: ReturnType<typeof picture_store>; capture: boolean } | undefined;
if (photographCount !== null) {
  const routeId = params.get("route") ?? "demo-loop";
  const store = picture_store(routeId, CAPTURE_VERSION);
  const tiles = routeTiles(routePoints(readWorldFile(bytes.slice(), { pregrade: false }))).map((t) => [t.ix, t.iz] as [number, number]);
  const plain = document.createElement("canvas");
  plain.width = plain.height = 512;
  const g = plain.getContext("2d")!;
  g.fillStyle = "#6a8f4e";
  g.fillRect(0, 0, 512, 512);
  const jpeg = await encodeJpeg(plain);
  const photograph = tiles.slice(0, Number(photographCount));
  for (const t of tiles.slice(Number(photographCount))) await store.put(look, t, jpeg);
  state.pictures = { store, tiles, photograph };
  state.jobWorld = () => import("../../src/lib/mappictures/picture-job-world");
  relay = new MinimapRelay();
  mapPictures = { store, capture: true };
  const host = document.createElement("div");
  host.style.cssText = "position:fixed;right:8px;bottom:8px;width:210px";
  document.body.append(host);
  const link = relay;
  let shown = mount(Minimap, { target: host, props: { style: "flat", link } });
  state.minimapStyle = (style) => {
    void unmount(shown);
    shown = mount(Minimap, { target: host, props: { style, link } });
  };
}

mount(WorldView, {
  target: document.getElementById("app")!,
  props: {
    world: bytes,
    snapshots: feed(),
    settings: { pacerId: 2, lookPin: look, weather: (params.get("weather") ?? "clear") as "clear", viewDistance: (params.get("view") ?? "far") as "far", groundDetail: "standard", waterQuality: (params.get("water") ?? "medium") as "medium", ...preset, ...(params.get("resolution") ? { resolution: params.get("resolution")! } : {}), showDiagnostics: params.get("diagnostics") === "1", glowEffects: params.get("glow") === "1", ...(params.get("antialiasing") === "0" ? { antialiasing: false } : {}) },
    clock: () => new Date(2026, 5, 1, 13, 0, 0),
    sendStats: (line: string) => {
      if (!/^(LONG|STALL) |^\d+(\.\d+)?s fps=/.test(line)) state.stats.push(line);
      else if (state.frameLog.push(line) > 100) state.frameLog.shift();
    },
    onprogress: (built: number, wanted: number) => state.progress.push([built, wanted]),
    // The demo world defines no glow; this page can lend it the plain one.
    onworldloaded: (w: Record<string, unknown>) => { if (params.get("glow") === "1") w.glow = {}; },
    onready: (ready: boolean) => { state.ready = ready; },
    onview: (view: WorldViewHandle | undefined) => {
      if (view && state.firstFrameAtMs === undefined) state.firstFrameAtMs = performance.now();
      if (view && anchorOnly) {
        const drawing = view.scene.riders;
        drawing.setRiders = (list, followId, dt) => {
          const f = list.find((r) => r.id === followId);
          if (!f) return;
          drawing.followedDistance = view.scene.worldDistance(f.distance_m);
          drawing.placeCamera(f.distance_m, f.lane, dt);
        };
      }
      state.view = view;
    },
    useWorker,
    startWorker,
    routeId: params.get("route") ?? "demo-loop",
    // The reverse loop rides its forward world backwards.
    reversed: params.get("reversed") === "1",
    minimap: relay ?? null,
    mapPictures: mapPictures ?? null,
  },
});
