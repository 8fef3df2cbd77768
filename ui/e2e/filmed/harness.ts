// The filmed-road view's test page: a playlist given in the address, a
// camera track of a camera at 5 m/s and a scripted rider whose speed the
// checks set; with `layers` the generated test road's camera track and that
// depth-layer video, and with `riders` other riders kept at a distance
// ahead of the scripted one ("id:ahead:offset:jersey", comma separated);
// `track` fetches another camera track for the layers, `max` draws that many
// others at most.
// Everything the checks read is on window.__filmed.
import { mount } from "svelte";
import FilmedRoadView, { type FilmedRouteInput, type FilmedSnapshot } from "../../src/lib/filmed/FilmedRoadView.svelte";
import { kits } from "../../src/lib/kit/shipped";
import { drawCounts, recentDrawMs, recentLayerLag, timing } from "../../src/lib/filmed/figures-layer";
import made from "./road/camera.json";
import "../../src/lib/design/tokens.css";

const params = new URLSearchParams(location.search);
const url = params.get("url") ?? "";
const seconds = Number(params.get("seconds") ?? 20);
const quality = params.get("quality") === null || params.get("quality") === "auto" ? "auto" : Number(params.get("quality"));
const FILMED_MS = 5;

const layers = params.get("layers") ?? "";
timing.waitForDrawing = params.get("wait") === "1";
const others = (params.get("riders") ?? "").split(",").filter(Boolean).map((r) => {
  const [id, ahead, offset, jersey] = r.split(":").map(Number);
  return { id, ahead, offset, jersey };
});
const kitOf = (jersey: number) => ({ jersey, shorts: 0, sock: 0, shoe: 0, helmet: 0, glasses: 0, skin: 0, frame: 0, bike: 0 });

interface HarnessState {
  speed: number;
  // The other riders, which a check may move across the road.
  others: typeof others;
  jerseys: Record<number, string>;
  self_jersey: string;
  layerMs: () => number[];
  layerLag: () => number[];
  drawCounts: () => typeof drawCounts;
  sent: number;
  distance: number;
  ready: boolean;
  failed: string | null;
}
const state: HarnessState = { speed: 0, others, jerseys: {}, self_jersey: kits().coloursOfNumbers({}).jersey, layerMs: () => recentDrawMs.slice(), layerLag: () => recentLayerLag.slice(), drawCounts: () => ({ ...drawCounts }), sent: 0, distance: Number(params.get("at") ?? 0), ready: false, failed: null };
for (const o of others) state.jerseys[o.id] = kits().coloursOfNumbers(kitOf(o.jersey)).jersey;
(window as unknown as { __filmed: HarnessState }).__filmed = state;

const frames = Array.from({ length: seconds * 2 + 1 }, (_, i) => ({
  t_s: i / 2,
  distance_m: (i / 2) * FILMED_MS,
  position_m: [(i / 2) * FILMED_MS, 0, 0],
  rotation: [0, 0, 0, 1],
  road_height_m: 0,
  road_centre_offset_m: 0,
  road_width_m: 6,
}));

// Ten snapshots a second of rider 1 at the speed the checks set.
const listeners = new Set<(s: FilmedSnapshot) => void>();
setInterval(() => {
  state.distance += state.speed / 10;
  const s: FilmedSnapshot = {
    self_id: 1,
    riders: [
      { id: 1, distance_m: state.distance, speed_ms: state.speed, gradient: 0, power_w: 180, offset: 0, cadence_rpm: 85 },
      ...state.others.map((o) => ({ id: o.id, distance_m: state.distance + o.ahead, speed_ms: state.speed, gradient: 0, power_w: 180, offset: o.offset, cadence_rpm: 85 })),
    ],
    kits: Object.fromEntries(others.map((o) => [String(o.id), kitOf(o.jersey)])),
  };
  for (const f of listeners) f(s);
  state.sent += 1;
}, 100);

// A route the run hands in (what the program's load_filmed_route answered),
// else the one above.
const given = (window as unknown as { __filmed_route?: FilmedRouteInput }).__filmed_route;
const track = params.get("track") ? await (await fetch(params.get("track")!)).json() : made;
const max = params.get("max");
// `sun`: azimuth, elevation and shadow strength of one lighting key.
const sun = params.get("sun")?.split(",").map(Number);
mount(FilmedRoadView, {
  target: document.getElementById("app")!,
  props: {
    route: given ?? (layers ? { route_id: "e2e", camera_track: track, video_url: url, layers_url: layers } : { route_id: "e2e", camera_track: { frames }, video_url: url, layers_url: "" }),
    snapshots: {
      subscribe(f: (s: FilmedSnapshot) => void) {
        listeners.add(f);
        return () => listeners.delete(f);
      },
    },
    quality,
    selfKit: kitOf(0),
    drawRange: max ? [{ at_s: 0, ahead_m: 60, max_riders: Number(max) }] : undefined,
    lighting: sun ? [{ at_s: 0, azimuth_deg: sun[0], elevation_deg: sun[1], intensity: 2.6, shadow_strength: sun[2], temperature_k: 6500, ambient: 1.4 }] : undefined,
    fit: (params.get("fit") ?? "fill") as "fill" | "whole",
    onReady: () => (state.ready = true),
    onFailed: (detail: string) => (state.failed = detail),
  },
});
