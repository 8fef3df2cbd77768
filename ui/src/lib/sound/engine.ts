// The audio engine: one audio context and its graph (compressor, master gain,
// the music and effects buses, a shared noise buffer), built at the rider's
// first gesture, and the playing of effect voices into it. Every operation is
// safe before the graph exists; a page without Web Audio stays silent.
import { VOICES, type Voice, type VoiceName } from "./voices";

export interface Volumes {
  masterVolume: number;
  musicVolume: number;
  effectsVolume: number;
}

export interface PlayOptions {
  pitch?: number;
  at?: number;
  after_s?: number;
  gain?: number;
}

export interface EffectsHandle {
  context: AudioContext;
  effects: GainNode;
  noise: AudioBuffer;
}

// What the music player is given when the graph is built.
export interface MusicHandle {
  context: AudioContext;
  music: GainNode;
  noise: AudioBuffer;
  playVoice: (voice: Voice, into: AudioNode, at: number, options?: { pitch?: number; gain?: number }) => void;
}

export interface SoundEngine {
  wake(): void;
  setVolumes(v: Volumes): void;
  play(voice: VoiceName | Voice, options?: PlayOptions): void;
  effects(): EffectsHandle | null;
  pageHidden(hidden: boolean, riding: boolean): void;
  onStart(listener: (music: MusicHandle) => void): void;
}

// The engine of a component that finds none: every operation does nothing.
export const SILENT_ENGINE: SoundEngine = {
  wake() {},
  setVolumes() {},
  play() {},
  effects: () => null,
  pageHidden() {},
  onStart() {},
};

// A volume's gain: its square after clamping to [0, 1]; anything not a number is silence.
export function volume_gain(v: unknown): number {
  if (typeof v !== "number" || Number.isNaN(v)) return 0;
  const c = Math.min(1, Math.max(0, v));
  return c * c;
}

const GLIDE_S = 0.03;
const NOISE_S = 2;
const FLOOR = 0.0001;
const BELL_RATIO = 3.5;
const BELL_INDEX = 1.2;
const BELL_ATTACK_S = 0.004;

// Plays one voice into a node from time `at` of the context's clock.
export function play_voice(
  ctx: BaseAudioContext,
  noise: AudioBuffer,
  voice: Voice,
  into: AudioNode,
  at: number,
  options: { pitch?: number; gain?: number } = {},
  random: () => number = Math.random,
): void {
  const pitch = options.pitch ?? 1;
  const scale = options.gain ?? 1;
  for (const layer of voice.layers) {
    const start = at + layer.at_s;
    const end = start + layer.dur_s;
    const peak = layer.gain * scale;
    if (!(peak > 0) || !(layer.dur_s > 0)) continue;
    const attack = layer.kind === "bell" ? BELL_ATTACK_S : layer.attack_s;
    const envelope = ctx.createGain();
    envelope.gain.setValueAtTime(0, start);
    envelope.gain.linearRampToValueAtTime(peak, start + attack);
    envelope.gain.exponentialRampToValueAtTime(FLOOR, end);
    envelope.connect(into);
    const stop = end + 0.02;
    if (layer.kind === "tone") {
      const osc = ctx.createOscillator();
      osc.type = layer.wave;
      osc.frequency.setValueAtTime(layer.hz * pitch, start);
      if (layer.to_hz !== undefined) osc.frequency.exponentialRampToValueAtTime(layer.to_hz * pitch, start + 0.8 * layer.dur_s);
      osc.connect(envelope);
      osc.start(start);
      osc.stop(stop);
    } else if (layer.kind === "noise") {
      const src = ctx.createBufferSource();
      src.buffer = noise;
      src.loop = true;
      const filter = ctx.createBiquadFilter();
      filter.type = layer.filter;
      filter.Q.value = layer.q;
      const jitter = layer.hz_jitter ? (random() * 2 - 1) * layer.hz_jitter : 0;
      filter.frequency.setValueAtTime(layer.hz * (1 + jitter), start);
      if (layer.to_hz !== undefined) filter.frequency.exponentialRampToValueAtTime(layer.to_hz, end);
      src.connect(filter);
      filter.connect(envelope);
      src.start(start, random() * 1.5);
      src.stop(stop);
    } else {
      const hz = layer.hz * pitch;
      const carrier = ctx.createOscillator();
      carrier.type = "sine";
      carrier.frequency.setValueAtTime(hz, start);
      const modulator = ctx.createOscillator();
      modulator.type = "sine";
      modulator.frequency.setValueAtTime(hz * BELL_RATIO, start);
      const depth = ctx.createGain();
      depth.gain.setValueAtTime(BELL_INDEX * hz, start);
      depth.gain.exponentialRampToValueAtTime(1, end);
      modulator.connect(depth);
      depth.connect(carrier.frequency);
      carrier.connect(envelope);
      for (const o of [carrier, modulator]) {
        o.start(start);
        o.stop(stop);
      }
    }
  }
}

export interface Graph {
  context: AudioContext;
  compressor: DynamicsCompressorNode;
  master: GainNode;
  music: GainNode;
  effects: GainNode;
  noise: AudioBuffer;
}

// A measurement tap joins the graph as it is built: it may put nodes between
// the buses and the master and hold the context suspended until it is ready.
export interface Tap {
  connect(graph: Graph, release: () => void): void;
  played(name: string): void;
}

export interface EngineDeps {
  make_context: () => AudioContext | null;
  tap?: () => Tap | null;
  random?: () => number;
}

// Resuming and suspending may fail, at once or later; either way it is ignored.
function quietly(f: () => unknown) {
  try {
    const p = f();
    if (p && typeof (p as Promise<unknown>).catch === "function") (p as Promise<unknown>).catch(() => {});
  } catch {
    // ignored
  }
}

export class AudioEngine implements SoundEngine {
  private graph: Graph | null = null;
  private tried = false;
  private volumes: Volumes = { masterVolume: 0, musicVolume: 0, effectsVolume: 0 };
  private listeners: ((m: MusicHandle) => void)[] = [];
  private hidden_suspended = false;
  private tap_holding = false;
  private tap: Tap | null = null;
  private readonly random: () => number;

  constructor(private readonly deps: EngineDeps) {
    this.random = deps.random ?? Math.random;
  }

  wake(): void {
    if (!this.tried) {
      this.tried = true;
      this.build();
    }
    const g = this.graph;
    if (!g || this.hidden_suspended || this.tap_holding || g.context.state === "running") return;
    quietly(() => g.context.resume());
  }

  private build() {
    let ctx: AudioContext | null = null;
    try {
      ctx = this.deps.make_context();
    } catch {
      ctx = null;
    }
    if (!ctx) return;
    try {
      const session = (navigator as { audioSession?: { type: string } }).audioSession;
      if (session) session.type = "ambient";
    } catch {
      // The session type is a hint only.
    }
    const compressor = ctx.createDynamicsCompressor();
    compressor.threshold.value = -6;
    compressor.knee.value = 6;
    compressor.ratio.value = 8;
    compressor.attack.value = 0.003;
    compressor.release.value = 0.2;
    compressor.connect(ctx.destination);
    const master = ctx.createGain();
    master.connect(compressor);
    const music = ctx.createGain();
    const effects = ctx.createGain();
    const frames = Math.round(NOISE_S * ctx.sampleRate);
    const noise = ctx.createBuffer(1, frames, ctx.sampleRate);
    const data = noise.getChannelData(0);
    for (let i = 0; i < frames; i++) data[i] = this.random() * 2 - 1;
    const graph: Graph = { context: ctx, compressor, master, music, effects, noise };
    this.graph = graph;
    this.set_gains(true);
    this.tap = this.deps.tap?.() ?? null;
    if (this.tap) {
      this.tap_holding = true;
      quietly(() => ctx.suspend());
      this.tap.connect(graph, () => {
        this.tap_holding = false;
        if (!this.hidden_suspended) quietly(() => ctx.resume());
      });
    } else {
      music.connect(master);
      effects.connect(master);
    }
    const handle = this.music_handle();
    for (const l of this.listeners.splice(0)) l(handle);
  }

  private music_handle(): MusicHandle {
    const g = this.graph!;
    return {
      context: g.context,
      music: g.music,
      noise: g.noise,
      playVoice: (voice, into, at, options) => play_voice(g.context, g.noise, voice, into, at, options, this.random),
    };
  }

  private set_gains(at_once: boolean) {
    const g = this.graph;
    if (!g) return;
    const pairs: [GainNode, number][] = [
      [g.master, this.volumes.masterVolume],
      [g.music, this.volumes.musicVolume],
      [g.effects, this.volumes.effectsVolume],
    ];
    for (const [node, v] of pairs) {
      const gain = volume_gain(v);
      if (at_once) node.gain.value = gain;
      else node.gain.setTargetAtTime(gain, g.context.currentTime, GLIDE_S);
    }
  }

  setVolumes(v: Volumes): void {
    this.volumes = { masterVolume: v.masterVolume, musicVolume: v.musicVolume, effectsVolume: v.effectsVolume };
    this.set_gains(false);
  }

  play(voice: VoiceName | Voice, options: PlayOptions = {}): void {
    const g = this.graph;
    if (!g || this.hidden_suspended) return;
    const v = typeof voice === "string" ? VOICES[voice] : voice;
    if (!v) return;
    const now = g.context.currentTime;
    const start = options.at !== undefined ? Math.max(now, options.at) : now + Math.max(0, options.after_s ?? 0);
    play_voice(g.context, g.noise, v, g.effects, start, options, this.random);
    this.tap?.played(v.name);
  }

  effects(): EffectsHandle | null {
    const g = this.graph;
    if (!g || this.hidden_suspended) return null;
    return { context: g.context, effects: g.effects, noise: g.noise };
  }

  pageHidden(hidden: boolean, riding: boolean): void {
    const g = this.graph;
    if (!g) return;
    if (hidden && !riding && !this.hidden_suspended) {
      this.hidden_suspended = true;
      quietly(() => g.context.suspend());
    } else if (!hidden && this.hidden_suspended) {
      this.hidden_suspended = false;
      if (!this.tap_holding) quietly(() => g.context.resume());
    }
  }

  onStart(listener: (music: MusicHandle) => void): void {
    if (this.graph) listener(this.music_handle());
    else this.listeners.push(listener);
  }
}

// The page's audio context, or none where the browser view has no Web Audio.
export function browser_context(): AudioContext | null {
  const Ctor = (globalThis as { AudioContext?: typeof AudioContext; webkitAudioContext?: typeof AudioContext }).AudioContext
    ?? (globalThis as { webkitAudioContext?: typeof AudioContext }).webkitAudioContext;
  return Ctor ? new Ctor() : null;
}
