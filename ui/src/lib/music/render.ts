// Offline rendering of the music: a tune's loop into one channel per stem
// (plus a pump channel per kick stem), and a song section into one mono
// buffer. The graph of notes is built in chunks, handing the page's thread
// back between them, so no rendering holds it for long; the rendering itself
// runs on the audio thread.
import { play_voice } from "../sound/engine";
import { MUSIC, type Section } from "./song";
import { KICK, KIT, SYNTHS, riser_voice, type SynthVoice } from "./voices";
import { STEPS_PER_BAR, type Note, type Stem, type Tune } from "./tunes";

export type MakeOffline = (channels: number, frames: number, rate: number) => OfflineAudioContext;
export type Yield = () => Promise<void>;
export const DEFAULT_RATE = 48000;
const FLOOR = 0.0001;
const OSC_TAIL_S = 0.02;
const TAIL_S = 2;
const SECTION_TAIL_S = 3;
// Notes scheduled between two hand-backs of the page's thread.
const CHUNK = 48;

export const midi_hz = (m: number) => 440 * Math.pow(2, (m - 69) / 12);
export const step_s = (bpm: number) => 60 / bpm / 4;
export const bar_s = (bpm: number) => (60 / bpm) * 4;

// When a synth note's release ends, from its start.
export function note_end_s(v: SynthVoice, len_steps: number, step: number): number {
  return Math.max(v.attack_s, len_steps * step * v.hold_of_note) + v.release_s;
}

// Plays one synth note into a node; answers when its sound ends.
export function play_synth(ctx: BaseAudioContext, v: SynthVoice, into: AudioNode, t: number, n: Note, step: number): number {
  const peak = v.gain * (n.vel ?? 1);
  const hold = Math.max(t + v.attack_s, t + n.len * step * v.hold_of_note);
  const end = hold + v.release_s;
  const env = ctx.createGain();
  env.gain.setValueAtTime(0, t);
  env.gain.linearRampToValueAtTime(peak, t + v.attack_s);
  env.gain.setValueAtTime(peak, hold);
  if (v.release === "linear") env.gain.linearRampToValueAtTime(0, end);
  else env.gain.exponentialRampToValueAtTime(FLOOR, end);
  env.connect(into);
  let head: AudioNode = env;
  if (v.filter) {
    const f = ctx.createBiquadFilter();
    f.type = v.filter.type;
    f.Q.value = v.filter.q;
    f.frequency.setValueAtTime(v.filter.hz, t);
    if (v.filter.sweep_s > 0 && v.filter.to_hz !== v.filter.hz) f.frequency.exponentialRampToValueAtTime(v.filter.to_hz, t + v.filter.sweep_s);
    f.connect(env);
    head = f;
  }
  for (const o of v.oscillators) {
    const hz = midi_hz(n.midi + o.semitones);
    const osc = ctx.createOscillator();
    osc.type = o.wave;
    osc.frequency.setValueAtTime(hz, t);
    osc.detune.value = o.detune_cents;
    if (v.glide) osc.frequency.exponentialRampToValueAtTime(hz * Math.pow(2, v.glide.semitones / 12), t + v.glide.over_s);
    if (v.fm) {
      const mod = ctx.createOscillator();
      mod.type = "sine";
      mod.frequency.setValueAtTime(v.fm.ratio * hz, t);
      const depth = ctx.createGain();
      depth.gain.setValueAtTime(v.fm.index * hz, t);
      depth.gain.exponentialRampToValueAtTime(1, t + v.fm.decay_s);
      mod.connect(depth);
      depth.connect(osc.frequency);
      mod.start(t);
      mod.stop(end + OSC_TAIL_S);
    }
    osc.connect(head);
    osc.start(t);
    osc.stop(end + OSC_TAIL_S);
  }
  return end;
}

// A noise buffer of the rendering's own, the same on every run.
export function seeded_noise(ctx: BaseAudioContext, seconds = 2): AudioBuffer {
  const frames = Math.round(seconds * ctx.sampleRate);
  const buf = ctx.createBuffer(1, frames, ctx.sampleRate);
  const data = buf.getChannelData(0);
  let x = 0x2545f491;
  for (let i = 0; i < frames; i++) {
    x ^= x << 13;
    x ^= x >>> 17;
    x ^= x << 5;
    data[i] = ((x >>> 0) / 0xffffffff) * 2 - 1;
  }
  return buf;
}
// A fixed sequence of numbers in [0, 1) for the kit's noise offsets.
function seeded_random(seed = 7): () => number {
  let s = seed;
  return () => {
    s = (s * 1664525 + 1013904223) % 4294967296;
    return s / 4294967296;
  };
}

// Schedules a stem's notes into a node, in chunks; answers the last sound's end.
async function schedule_stem(ctx: BaseAudioContext, noise: AudioBuffer, stem: { voice?: string; notes: Note[] }, into: AudioNode, step: number, loop_steps: number | null, at0: number, pause: Yield, random: () => number): Promise<number> {
  let last = 0;
  const synth = stem.voice && stem.voice !== "drums" ? SYNTHS[stem.voice] : null;
  if (stem.voice && stem.voice !== "drums" && !synth) throw new Error(`the music has no voice ${stem.voice}`);
  for (let i = 0; i < stem.notes.length; i++) {
    const n = stem.notes[i];
    const t = at0 + (loop_steps === null ? n.at : n.at % loop_steps) * step;
    if (synth) {
      last = Math.max(last, play_synth(ctx, synth, into, t, n, step));
    } else {
      const piece = KIT[n.midi];
      if (!piece) throw new Error(`the kit has no piece ${n.midi}`);
      play_voice(ctx, noise, piece, into, t, { gain: n.vel ?? 1 }, random);
    }
    if ((i + 1) % CHUNK === 0) await pause();
  }
  return last;
}

export interface LoopRender {
  rate: number;
  frames: number;
  // One channel per stem, in the tune's order, then one pump channel per kick stem.
  data: Float32Array[];
  pump_of: Record<number, number>;
}

export const has_kick = (s: Stem) => s.voice === "drums" && s.notes.some((n) => n.midi === KICK);

export async function render_loop(tune: Tune, rate: number, make: MakeOffline, pause: Yield): Promise<LoopRender> {
  const step = step_s(tune.bpm);
  const loop_steps = tune.bars * STEPS_PER_BAR;
  const loop_s = loop_steps * step;
  const frames = Math.round(loop_s * rate);
  const pump_of: Record<number, number> = {};
  let channels = tune.stems.length;
  tune.stems.forEach((s, i) => {
    if (has_kick(s)) pump_of[i] = channels++;
  });
  // The tail: 2 s past the later of the loop's end and the last synth release, at most a loop.
  let last = loop_s;
  for (const s of tune.stems) {
    const v = SYNTHS[s.voice];
    if (!v) continue;
    for (const n of s.notes) last = Math.max(last, (n.at % loop_steps) * step + note_end_s(v, n.len, step));
  }
  const tail = Math.min(frames, Math.round((last + TAIL_S - loop_s) * rate));
  const ctx = make(channels, frames + tail, rate);
  ctx.destination.channelCountMode = "explicit";
  ctx.destination.channelInterpretation = "discrete";
  const merger = ctx.createChannelMerger(channels);
  merger.connect(ctx.destination);
  const noise = seeded_noise(ctx);
  const random = seeded_random();
  for (let i = 0; i < tune.stems.length; i++) {
    const bus = ctx.createGain();
    bus.channelCount = 1;
    bus.channelCountMode = "explicit";
    bus.connect(merger, 0, i);
    await schedule_stem(ctx, noise, tune.stems[i], bus, step, loop_steps, 0, pause, random);
    await pause();
  }
  for (const [i, ch] of Object.entries(pump_of)) {
    const pump = ctx.createConstantSource();
    pump.offset.setValueAtTime(0, 0);
    for (const n of tune.stems[Number(i)].notes) {
      if (n.midi !== KICK) continue;
      const t = (n.at % loop_steps) * step;
      pump.offset.setValueAtTime(MUSIC.pump.depth - 1, t);
      pump.offset.setTargetAtTime(0, t + MUSIC.pump.after_s, MUSIC.pump.tau_s);
    }
    pump.connect(merger, 0, ch);
    pump.start(0);
  }
  const rendered = await ctx.startRendering();
  const data: Float32Array[] = [];
  for (let c = 0; c < channels; c++) {
    const src = rendered.getChannelData(c);
    const out = new Float32Array(frames);
    out.set(src.subarray(0, frames));
    // The tail folds onto the start, so the loop repeats without a seam.
    for (let i = 0; i < tail && frames + i < src.length; i++) out[i] += src[frames + i];
    data.push(out);
    await pause();
  }
  return { rate, frames, data, pump_of };
}

// The buffer of a rendered loop in a context.
export function loop_buffer(ctx: BaseAudioContext, loop: LoopRender): AudioBuffer {
  const buf = ctx.createBuffer(loop.data.length, loop.frames, loop.rate);
  loop.data.forEach((d, c) => buf.copyToChannel(d, c));
  return buf;
}

// Where a stem goes in a graph of the loop's channels: its gain, the
// low-pass of a "pad" or "arp" stem, then the pump or the output, and a send
// into the echo.
export interface StemRoute {
  gain: GainNode;
  filter: BiquadFilterNode | null;
  send: GainNode | null;
}
export function route_stem(ctx: BaseAudioContext, stem: Stem, from: AudioNode, channel: number, gain: number, cutoff: { pad: number; arp: number }, pump: AudioNode, out: AudioNode, echo: AudioNode): StemRoute {
  const g = ctx.createGain();
  g.gain.value = gain;
  from.connect(g, channel);
  let head: AudioNode = g;
  let filter: BiquadFilterNode | null = null;
  if (stem.filter) {
    filter = ctx.createBiquadFilter();
    filter.type = "lowpass";
    filter.frequency.value = cutoff[stem.filter];
    filter.Q.value = MUSIC.q[stem.filter];
    g.connect(filter);
    head = filter;
  }
  head.connect(stem.pumped ? pump : out);
  let send: GainNode | null = null;
  if (stem.delay) {
    send = ctx.createGain();
    send.gain.value = stem.delay;
    head.connect(send);
    send.connect(echo);
  }
  return { gain: g, filter, send };
}

// The echo: a delay of 0.75 beat fed back through a low-pass, and its wet level.
export function make_echo(ctx: BaseAudioContext, bpm: number, out: AudioNode): { input: GainNode; delay: DelayNode } {
  const input = ctx.createGain();
  const delay = ctx.createDelay(4);
  delay.delayTime.value = (60 / bpm) * MUSIC.echo.beats;
  const feedback = ctx.createGain();
  feedback.gain.value = MUSIC.echo.feedback;
  const lp = ctx.createBiquadFilter();
  lp.type = "lowpass";
  lp.frequency.value = MUSIC.echo.lowpass_hz;
  const wet = ctx.createGain();
  wet.gain.value = MUSIC.echo.wet;
  input.connect(delay);
  delay.connect(lp);
  lp.connect(feedback);
  feedback.connect(delay);
  delay.connect(wet);
  wet.connect(out);
  return { input, delay };
}

export const section_bars_before = (tune: Tune, index: number) => tune.song.slice(0, index).reduce((n, s) => n + s.bars, 0);

// One song section, mono: the loop's stems that the section plays, its fills,
// its sweep and its riser, with 3 s of tail.
export async function render_section(tune: Tune, loop: LoopRender, index: number, make: MakeOffline, pause: Yield): Promise<Float32Array> {
  const section: Section = tune.song[index];
  const rate = loop.rate;
  const bar = bar_s(tune.bpm);
  const length_s = section.bars * bar;
  const ctx = make(1, Math.round((length_s + SECTION_TAIL_S) * rate), rate);
  const out = ctx.createBiquadFilter();
  out.type = "lowpass";
  out.frequency.value = 20000;
  if (section.sweep) {
    out.frequency.setValueAtTime(section.sweep.from_hz, 0);
    out.frequency.exponentialRampToValueAtTime(section.sweep.to_hz, length_s);
  }
  out.connect(ctx.destination);
  const src = ctx.createBufferSource();
  src.buffer = loop_buffer(ctx, loop);
  src.loop = true;
  const splitter = ctx.createChannelSplitter(loop.data.length);
  src.connect(splitter);
  const pump = ctx.createGain();
  pump.gain.value = 1;
  pump.connect(out);
  const echo = make_echo(ctx, tune.bpm, out);
  const cutoff = { pad: MUSIC.cutoff_pad[3], arp: MUSIC.cutoff_arp[3] };
  for (const name of section.plays) {
    const i = tune.stems.findIndex((s) => s.name === name);
    if (i < 0) throw new Error(`${tune.name}: a section plays ${name}, which the tune lacks`);
    const stem = tune.stems[i];
    route_stem(ctx, stem, splitter, i, stem.gain, cutoff, pump, out, echo.input);
    if (loop.pump_of[i] !== undefined) splitter.connect(pump.gain, loop.pump_of[i]);
  }
  const noise = seeded_noise(ctx);
  const random = seeded_random(index + 1);
  for (const fill of section.stems) {
    const g = ctx.createGain();
    g.gain.value = fill.gain;
    g.connect(out);
    await schedule_stem(ctx, noise, { voice: "drums", notes: fill.notes }, g, step_s(tune.bpm), null, 0, pause, random);
  }
  if (section.riser_bars) {
    const d = Math.min(section.bars, section.riser_bars) * bar;
    play_voice(ctx, noise, riser_voice(d), ctx.destination, length_s - d, {}, random);
  }
  const offset = ((section_bars_before(tune, index) % tune.bars) * bar) % (loop.frames / rate);
  src.start(0, offset);
  src.stop(length_s);
  await pause();
  const rendered = await ctx.startRendering();
  return rendered.getChannelData(0);
}

// The page's offline context, or none where the browser view has none.
export function browser_offline(): MakeOffline | null {
  const Ctor = (globalThis as { OfflineAudioContext?: typeof OfflineAudioContext }).OfflineAudioContext;
  return Ctor ? (channels, frames, rate) => new Ctor(channels, frames, rate) : null;
}
export const next_task: Yield = () => new Promise((r) => setTimeout(r, 0));
