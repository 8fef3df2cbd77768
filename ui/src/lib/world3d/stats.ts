// Frame statistics: the trace of the newest frames, the display's refresh
// interval, missed frames, and the lines sent to the frame log.

export const STALL_MS = 1000;
export const LONG_FRAME_MS = 40;
const RATES = [240, 165, 144, 120, 100, 90, 75, 60, 50, 30];

export interface TracedFrame { interval: number; drive: number; build: number; compile: number; draw: number }

export class FrameTrace {
  readonly frames: TracedFrame[] = [];
  total = 0;
  constructor(readonly size = 300) {}
  push(f: TracedFrame): void {
    this.frames.push(f);
    if (this.frames.length > this.size) this.frames.shift();
    this.total++;
  }
  newest(k: number): TracedFrame[] {
    return this.frames.slice(-k);
  }
}

// The newest frames' work by bucket (drive, build, compile, draw) in storage
// fixed when the view starts, so a ride of any length keeps the same memory.
// Frames are counted from the view's first: a reader notes `length` and later
// asks for the frames since (those the window still holds).
export interface FrameSeries<T> { readonly length: number; slice(from?: number): T[] }

export class WorkWindow {
  private readonly values: Float64Array;
  private pushed = 0;
  readonly work: FrameSeries<number>;
  readonly buckets: FrameSeries<number[]>;
  constructor(readonly size = 2000, readonly width = 4) {
    this.values = new Float64Array(size * width);
    const self = this;
    this.work = { get length() { return self.pushed; }, slice: (from) => self.frames(from).map((i) => self.bucketsAt(i).reduce((a, b) => a + b, 0)) };
    this.buckets = { get length() { return self.pushed; }, slice: (from) => self.frames(from).map((i) => self.bucketsAt(i)) };
  }
  push(parts: readonly number[]): void {
    const at = (this.pushed % this.size) * this.width;
    for (let i = 0; i < this.width; i++) this.values[at + i] = parts[i] ?? 0;
    this.pushed++;
  }
  // The frame numbers from `from` (or the oldest held) to the newest.
  private frames(from = 0): number[] {
    const first = Math.max(from < 0 ? this.pushed + from : from, this.pushed - this.size, 0);
    return Array.from({ length: Math.max(0, this.pushed - first) }, (_, k) => first + k);
  }
  private bucketsAt(frame: number): number[] {
    const at = (frame % this.size) * this.width;
    return Array.from(this.values.subarray(at, at + this.width));
  }
}

export function refreshInterval(trace: TracedFrame[]): number {
  if (!trace.length) return 1000 / 60;
  const sorted = trace.map((f) => f.interval).sort((a, b) => a - b);
  const q = sorted[Math.floor((sorted.length - 1) / 4)];
  let best = 1000 / RATES[0];
  for (const f of RATES) if (Math.abs(1000 / f - q) < Math.abs(best - q)) best = 1000 / f;
  return best;
}

export function missedFrames(interval: number, refresh: number): number {
  if (interval <= 1.5 * refresh) return 0;
  return Math.max(1, Math.round(interval / refresh) - 1);
}

export function summarise(frames: TracedFrame[], refresh: number) {
  const missed = frames.map((f) => missedFrames(f.interval, refresh));
  const total = frames.reduce((a, f) => a + f.interval, 0);
  return {
    frames: frames.length,
    fps: total > 0 ? (1000 * frames.length) / total : 0,
    refresh,
    long: missed.filter((m) => m > 0).length,
    missed: missed.reduce((a, b) => a + b, 0),
    worst: frames.reduce((a, f) => Math.max(a, f.interval), 0),
  };
}

// Vertical field of view: 58° unless the horizontal field would pass 105°.
export function verticalFov(width: number, height: number): number {
  const aspect = height === 0 ? 1 : width / height;
  const v = (58 * Math.PI) / 180;
  const hMax = (105 * Math.PI) / 180;
  const h = 2 * Math.atan(Math.tan(v / 2) * aspect);
  if (h <= hMax) return 58;
  return (2 * Math.atan(Math.tan(hMax / 2) / aspect) * 180) / Math.PI;
}

export function pixelRatio(devicePixelRatio: number, resolution: string): number {
  return (Math.min(devicePixelRatio, 1.75) * Number(resolution)) / 100;
}

// Follow camera's lateral spring: critically damped in distance travelled.
export interface LateralFollow { distance?: number; lateral: number; rate: number }
export function followLateral(state: LateralFollow, d: number, target: number, dt: number, loopLength?: number): LateralFollow {
  if (state.distance === undefined) return { distance: d, lateral: target, rate: 0 };
  let delta = d - state.distance;
  if (loopLength) delta -= Math.round(delta / loopLength) * loopLength;
  if (Math.abs(delta) > 50) return { distance: d, lateral: target, rate: 0 };
  const a = Math.max(Math.abs(delta), dt), c = 1 / 40;
  const x = state.lateral - target;
  const u = (state.rate + c * x) * a;
  const h = Math.exp(-c * a);
  return { distance: d, lateral: target + (x + u) * h, rate: (state.rate - c * u) * h };
}

// What each drawn frame leaves behind for the log: the smoothed rate, the
// worst interval and the worst residual (the part of an interval our own
// work does not explain: the browser, the compositor, the GPU's wait), each
// worst decaying by 0.985 a frame unless exceeded. Stalls are counted
// apart and leave these alone.
export class FrameNotes {
  fps = 0;
  worst = 0;
  worstResidual = 0;
  private noted = 0;
  note(interval: number, work: number): void {
    const rate = 1000 / Math.max(interval, 0.001);
    this.fps = this.noted++ === 0 ? rate : 0.9 * this.fps + 0.1 * rate;
    this.worst = Math.max(interval, 0.985 * this.worst);
    this.worstResidual = Math.max(interval - work, 0.985 * this.worstResidual);
  }
}

// A stall's line: the 250 ms ticker kept ticking through the gap when the
// browser did not ask for frames (a hidden window), and did not when the main
// thread was held; without tick counts, why is unknown.
export function stallLine(seconds: string, interval: number, visibility: string, ticks: number | undefined): string {
  const why = ticks === undefined ? "unknown" : ticks === 0 ? "thread-held" : "not-asked-to-draw";
  return `STALL ${seconds}s ${(interval / 1000).toFixed(1)}s vis=${visibility} ticks=${ticks ?? "?"}/${Math.floor(interval / 250)} ${why}`;
}

// The ride view's line of each second. Its worst values are the decaying
// worsts the frames noted (the interval's, each step's and the residual's),
// beside the missed frames and rate of the frames since the previous line.
export interface FrameLogLine {
  seconds: string; fps: number; missed: number; frames: number; refreshMs: number; notes: FrameNotes; work: number[];
  visibility: string; stalls: number; stallMs: number; tiles: number; jitterMs: number; gpuBytes: number; gpuPeakBytes: number; atM: number;
}
export function frameLogLine(l: FrameLogLine): string {
  const mb = (b: number) => (b / 1048576).toFixed(0), [drive, build, compile, draw] = l.work.map((w) => w.toFixed(1));
  return `${l.seconds}s fps=${l.fps.toFixed(0)} missed=${l.missed}/${l.frames}@${Math.round(1000 / l.refreshMs)}Hz worst=${l.notes.worst.toFixed(0)}ms drive=${drive}ms build=${build}ms compile=${compile}ms draw=${draw}ms other=${l.notes.worstResidual.toFixed(1)}ms vis=${l.visibility} stalls=${l.stalls}/${(l.stallMs / 1000).toFixed(1)}s tiles=${l.tiles} jitter=${l.jitterMs.toFixed(0)}ms gpu=${mb(l.gpuBytes)}MB gpupeak=${mb(l.gpuPeakBytes)}MB at=${l.atM.toFixed(0)}m`;
}
