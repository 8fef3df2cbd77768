// The measurement tap: with `__zembraneAudioTap` set before the first
// gesture, each bus passes through an analyser and a worklet that reports its
// loudness, and `__zembraneAudio` lets a test read what played and how loud.
import type { Graph, Tap } from "./engine";

export type Bus = "music" | "effects";
const BUSES: Bus[] = ["music", "effects"];
const WINDOW = 2048;
const BLOCK_S = 0.05;
const POLL_MS = 10;

// The worklet: RMS over the last 2,048 samples at every 128-frame quantum,
// and the RMS of each 50 ms block with the block's start time.
export const TAP_WORKLET = `
class ZembraneTap extends AudioWorkletProcessor {
  constructor() {
    super();
    this.ring = new Float32Array(${WINDOW});
    this.at = 0;
    this.sum = 0;
    this.block = Math.max(1, Math.round(sampleRate * ${BLOCK_S}));
    this.blockSum = 0;
    this.blockN = 0;
    this.blockStart = -1;
  }
  process(inputs) {
    const input = inputs[0];
    const frames = input && input[0] ? input[0].length : 128;
    let peak = 0;
    for (let i = 0; i < frames; i++) {
      let x = 0;
      for (const ch of input || []) x += ch[i] || 0;
      if (input && input.length > 1) x /= input.length;
      const sq = x * x;
      this.sum += sq - this.ring[this.at];
      this.ring[this.at] = sq;
      this.at = (this.at + 1) % ${WINDOW};
      if (this.blockStart < 0) this.blockStart = currentTime + i / sampleRate;
      this.blockSum += sq;
      if (++this.blockN === this.block) {
        this.port.postMessage({ block: [this.blockStart, Math.sqrt(this.blockSum / this.blockN)] });
        this.blockSum = 0;
        this.blockN = 0;
        this.blockStart = -1;
      }
    }
    peak = Math.sqrt(Math.max(0, this.sum) / ${WINDOW});
    this.port.postMessage({ rms: peak, to: currentTime + frames / sampleRate });
    return true;
  }
}
registerProcessor("zembrane-tap", ZembraneTap);
`;

export interface AudioTapApi {
  rms(bus: Bus): number;
  peak(bus: Bus): number;
  resetPeaks(): void;
  state(): string;
  now(): number;
  played(): string[];
  levels(bus: Bus, from: number, to: number): number[];
  peakBetween(bus: Bus, from: number, to: number): number;
  heardTo(): number;
}

declare global {
  interface Window {
    __zembraneAudioTap?: boolean;
    __zembraneAudio?: AudioTapApi;
    __zembraneBike?: { state: unknown };
  }
}

function rms_of(data: Float32Array): number {
  let s = 0;
  for (const x of data) s += x * x;
  return data.length ? Math.sqrt(s / data.length) : 0;
}

export function make_tap(): Tap {
  const played: string[] = [];
  const peaks: Record<Bus, number> = { music: 0, effects: 0 };
  const blocks: Record<Bus, [number, number][]> = { music: [], effects: [] };
  let heard_to = 0;
  return {
    played: (name) => void played.push(name),
    connect(graph: Graph, release: () => void) {
      const ctx = graph.context;
      const analysers = {} as Record<Bus, AnalyserNode>;
      const buffer = new Float32Array(WINDOW);
      for (const bus of BUSES) {
        const a = ctx.createAnalyser();
        a.fftSize = WINDOW;
        graph[bus].connect(a);
        a.connect(graph.master);
        analysers[bus] = a;
      }
      const rms = (bus: Bus) => {
        analysers[bus].getFloatTimeDomainData(buffer);
        return rms_of(buffer);
      };
      setInterval(() => {
        for (const bus of BUSES) peaks[bus] = Math.max(peaks[bus], rms(bus));
      }, POLL_MS);
      const in_range = (bus: Bus, from: number, to: number) => blocks[bus].filter(([t]) => t >= from && t < to).map(([, v]) => v);
      window.__zembraneAudio = {
        rms,
        peak: (bus) => peaks[bus],
        resetPeaks: () => {
          peaks.music = 0;
          peaks.effects = 0;
          played.length = 0;
        },
        state: () => ctx.state,
        now: () => ctx.currentTime,
        played: () => [...played],
        levels: in_range,
        peakBetween: (bus, from, to) => Math.max(0, ...in_range(bus, from, to)),
        heardTo: () => heard_to,
      };
      const url = URL.createObjectURL(new Blob([TAP_WORKLET], { type: "text/javascript" }));
      ctx.audioWorklet
        .addModule(url)
        .then(() => {
          for (const bus of BUSES) {
            const node = new AudioWorkletNode(ctx, "zembrane-tap", { numberOfInputs: 1, numberOfOutputs: 1 });
            node.port.onmessage = (e: MessageEvent<{ rms?: number; to?: number; block?: [number, number] }>) => {
              const m = e.data;
              if (typeof m.rms === "number") peaks[bus] = Math.max(peaks[bus], m.rms);
              if (typeof m.to === "number") heard_to = Math.max(heard_to, m.to);
              if (m.block) blocks[bus].push(m.block);
            };
            graph[bus].connect(node);
            // Silent output: the connection keeps the worklet pulled.
            node.connect(ctx.destination);
          }
        })
        .catch(() => {})
        .finally(() => {
          URL.revokeObjectURL(url);
          release();
        });
    },
  };
}

export const tap_wanted = () => typeof window !== "undefined" && window.__zembraneAudioTap === true;
