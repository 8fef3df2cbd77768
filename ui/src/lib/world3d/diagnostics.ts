// The diagnostics the rider can switch on: a readout every 500 ms and a frame
// graph of the newest frames as stacked work buckets against the display's
// refresh interval.

import { missedFrames, refreshInterval, summarise, type TracedFrame } from "./stats";

export const GRAPH_WIDTH = 300, GRAPH_HEIGHT = 80, GRAPH_FULL_MS = 50;
export const BUCKET_COLOURS = { drive: "#4fc3f7", build: "#ffb74d", compile: "#ba68c8", draw: "#81c784" } as const;
const REST = "rgba(255, 255, 255, 0.25)", MISSED = "#ef5350";
const BUCKETS = ["drive", "build", "compile", "draw"] as const;

export function readoutLine(r: { fps: number; worst: number; build: number; draw: number; other: number; mounts: number }): string {
  const ms = (v: number) => v.toFixed(1);
  return `${Math.round(r.fps)} fps   worst ${ms(r.worst)} ms   build ${ms(r.build)} ms   draw ${ms(r.draw)} ms   other ${ms(r.other)} ms   mounts ${r.mounts}`;
}

// The readout over the newest frames: worst interval, the mean build and draw,
// and "other": the view's worst residual (what of an interval our own work does
// not explain), as the frame log's line gives it.
export function readoutOf(frames: TracedFrame[], mounts: number, worstResidual: number): string {
  const s = summarise(frames, refreshInterval(frames));
  const mean = (f: (t: TracedFrame) => number) => (frames.length ? frames.reduce((a, t) => a + f(t), 0) / frames.length : 0);
  return readoutLine({
    fps: s.fps, worst: s.worst, build: mean((t) => t.build), draw: mean((t) => t.draw),
    other: worstResidual, mounts,
  });
}

export interface GraphBar { x: number; y: number; h: number; colour: string }

// One column a frame, newest at the right; heights in pixels of GRAPH_FULL_MS.
export function graphBars(frames: TracedFrame[], refresh: number): GraphBar[] {
  const px = (ms: number) => (Math.min(ms, GRAPH_FULL_MS) / GRAPH_FULL_MS) * GRAPH_HEIGHT;
  const out: GraphBar[] = [];
  const shown = frames.slice(-GRAPH_WIDTH);
  shown.forEach((f, i) => {
    const x = GRAPH_WIDTH - shown.length + i;
    let used = 0;
    for (const b of BUCKETS) {
      const h = px(used + f[b]) - px(used);
      if (h > 0) out.push({ x, y: GRAPH_HEIGHT - px(used + f[b]), h, colour: BUCKET_COLOURS[b] });
      used += f[b];
    }
    const rest = px(f.interval) - px(used);
    if (rest > 0) out.push({ x, y: GRAPH_HEIGHT - px(f.interval), h: rest, colour: missedFrames(f.interval, refresh) > 0 ? MISSED : REST });
  });
  return out;
}

export function graphCaption(frames: TracedFrame[], refresh: number): string {
  const s = summarise(frames, refresh);
  const seconds = frames.reduce((a, f) => a + f.interval, 0) / 1000;
  return `${Math.round(s.fps)} fps · ${s.missed} missed / ${seconds.toFixed(0)} s · worst ${s.worst.toFixed(0)} ms`;
}

export function drawFrameGraph(g: CanvasRenderingContext2D, frames: TracedFrame[]): void {
  const refresh = refreshInterval(frames);
  g.clearRect(0, 0, GRAPH_WIDTH, GRAPH_HEIGHT);
  g.fillStyle = "rgba(0, 0, 0, 0.45)";
  g.fillRect(0, 0, GRAPH_WIDTH, GRAPH_HEIGHT);
  for (const bar of graphBars(frames, refresh)) {
    g.fillStyle = bar.colour;
    g.fillRect(bar.x, bar.y, 1, bar.h);
  }
  g.strokeStyle = "rgba(255, 255, 255, 0.6)";
  for (const k of [1, 2]) {
    const y = Math.round(GRAPH_HEIGHT - (Math.min(k * refresh, GRAPH_FULL_MS) / GRAPH_FULL_MS) * GRAPH_HEIGHT) + 0.5;
    g.beginPath(); g.moveTo(0, y); g.lineTo(GRAPH_WIDTH, y); g.stroke();
  }
  g.fillStyle = "#ffffff";
  g.font = "11px sans-serif";
  g.fillText(graphCaption(frames, refresh), 4, 12);
}

// A short summary of the world at the rider.
export function worldSummary(w: { distance?: number; roadHeight?: number; tiles: number; look: string; style?: string }): string {
  const km = w.distance === undefined ? "–" : (w.distance / 1000).toFixed(2);
  const h = w.roadHeight === undefined ? "–" : w.roadHeight.toFixed(1);
  return `km ${km}   road height ${h} m   tiles ${w.tiles}   look ${w.look}   style ${w.style ?? "–"}`;
}

// What the scene's shaders and meshes come to: the programs the GPU holds for
// the ground (terrain tiles), for everything the aerial haze reaches (the
// ground among them) and for laid masonry; the far tiles the distant forest
// covers and the trees it draws.
export interface SceneReadouts { groundPrograms: number; hazePrograms: number; laidPrograms: number; treeCoverage: number; treesDrawn: number }

// Program keys carry each material's own key (its patches joined by "+").
export function programCounts(keys: Iterable<string>): Pick<SceneReadouts, "groundPrograms" | "hazePrograms" | "laidPrograms"> {
  let groundPrograms = 0, hazePrograms = 0, laidPrograms = 0;
  for (const k of keys) {
    const ground = k.includes("terrain");
    if (ground) groundPrograms++;
    if (ground || k.includes("haze")) hazePrograms++;
    if (k.includes("masonry")) laidPrograms++;
  }
  return { groundPrograms, hazePrograms, laidPrograms };
}

export function readoutsLine(r: SceneReadouts): string {
  return `programs: ground ${r.groundPrograms}   haze ${r.hazePrograms}   laid ${r.laidPrograms}   trees: coverage ${r.treeCoverage} tiles   drawn ${r.treesDrawn}`;
}
