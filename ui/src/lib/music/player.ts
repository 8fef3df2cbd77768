// The music player: plays the tunes' rendered loops on the engine's music
// bus, their stems entering with the mix, and full songs while riding; changes
// tune on phrase boundaries through a riser; stops with a fade when no tune is
// on. Every sound time is set ahead on the audio clock; a 250 ms tick of the
// page decides what comes next.
import type { MusicHandle } from "../sound/engine";
import { bar_s, loop_buffer, make_echo, route_stem, type LoopRender, type StemRoute } from "./render";
import { FIRST_DROP, MUSIC, mix_of, type Mix, type SectionKind } from "./song";
import type { Tune } from "./tunes";
import { riser_voice } from "./voices";

export interface PlayerDeps {
  tunes: Tune[];
  onTune: (name: string | null) => void;
  renderLoop: (tune: Tune, rate: number) => Promise<LoopRender>;
  renderSection: (tune: Tune, loop: LoopRender, index: number) => Promise<Float32Array>;
  random?: () => number;
  every?: (fn: () => void, ms: number) => () => void;
}

export const TICK_MS = 250;
const OPEN_HZ = 20000;
const START_AFTER_S = 0.1;
const MIX_AHEAD_S = 0.05;
const REQUEST_AHEAD_S = 0.4;
const ARM_WITHIN_S = 4;
const RELEASE_AFTER_S = 3;
const FADE_TAU_S = 0.01;
const LEVEL_TAU_S = MUSIC.level_fade_s / 3;
const STEM_TAU_S = MUSIC.stem_fade_s / 3;
const FILTER_TAU_S = MUSIC.filter_fade_s / 3;
const SONG_AHEAD_S = 0.45;

interface LoopPlayback {
  kind: "loop";
  tune: Tune;
  start: number;
  out: GainNode;
  src: AudioBufferSourceNode;
  routes: StemRoute[];
  gates: { stem: number; gate: GainNode }[];
  sounding: boolean[];
}
interface SongPlayback {
  kind: "song";
  tune: Tune;
  out: GainNode;
  // The song's clock: where its bars are counted from.
  origin: number;
  next: number;
  queued: { index: number; start: number; end: number; src: AudioBufferSourceNode }[];
}
type Playback = LoopPlayback | SongPlayback;
interface Armed {
  tune: Tune;
  from: number;
  at: number;
  riser: GainNode;
  playback: Playback;
  old: Playback | null;
}

// When a loop that started at `start` gives way to the next tune: the first
// 8-bar phrase boundary at least 180 s after its start and at least one riser
// (and 0.05 s) ahead of now; and the riser's length.
export function rotation(tune: Tune, start: number, now: number): { at: number; riser: number } {
  const riser = (tune.riser_bars ?? 1) * bar_s(tune.bpm);
  const phrase = MUSIC.phrase_bars * bar_s(tune.bpm);
  const earliest = Math.max(start + MUSIC.rotation_s, now + MIX_AHEAD_S + riser);
  return { at: start + Math.ceil((earliest - start) / phrase - 1e-9) * phrase, riser };
}

export class MusicPlayer {
  private readonly byName = new Map<string, Tune>();
  private readonly random: () => number;
  private on: string[] = [];
  private mix: Mix = mix_of(0, false, true);
  private h: MusicHandle | null = null;
  private out: GainNode | null = null;
  private lp: BiquadFilterNode | null = null;
  private echo: { input: GainNode; delay: DelayNode } | null = null;
  private playing: Playback | null = null;
  private armed: Armed | null = null;
  private requested: string | null = null;
  private next: string | null = null;
  private first: string;
  private generation = 0;
  private starting = false;
  private stopTick: (() => void) | null = null;
  private releases: { at: number; run: () => void }[] = [];
  private readonly loops = new Map<string, LoopRender | "pending">();
  private readonly buffers = new WeakMap<LoopRender, AudioBuffer>();
  private readonly sections = new Map<string, Float32Array | "pending">();

  constructor(private readonly deps: PlayerDeps) {
    for (const t of deps.tunes) this.byName.set(t.name, t);
    this.random = deps.random ?? Math.random;
    this.first = deps.tunes[Math.floor(this.random() * deps.tunes.length)]?.name ?? "";
    this.ensureLoop(this.first);
  }

  get current(): string | null {
    return this.playing?.tune.name ?? null;
  }
  get section(): SectionKind | null {
    const p = this.playing;
    if (!p || p.kind !== "song" || !this.h) return null;
    const now = this.h.context.currentTime;
    const started = p.queued.filter((q) => q.start <= now);
    const last = started.at(-1);
    return last ? p.tune.song[last.index].kind : null;
  }

  // ---- the root's operations

  // The engine's graph exists: build the player's graph and start.
  attach(h: MusicHandle): void {
    if (this.h) return;
    this.h = h;
    const ctx = h.context;
    this.out = ctx.createGain();
    this.out.gain.value = 0;
    this.out.connect(h.music);
    this.lp = ctx.createBiquadFilter();
    this.lp.type = "lowpass";
    this.lp.frequency.value = OPEN_HZ;
    this.lp.connect(this.out);
    this.echo = make_echo(ctx, 120, this.lp);
    const every = this.deps.every ?? ((fn, ms) => {
      const id = setInterval(fn, ms);
      return () => clearInterval(id);
    });
    this.stopTick = every(() => this.tick(), TICK_MS);
    this.startMusic();
  }

  detach(): void {
    this.stopTick?.();
    this.stopTick = null;
  }

  setMix(mix: Mix): void {
    const was = this.mix;
    this.mix = mix;
    const p = this.playing;
    if (!this.h || !p) return;
    const now = this.h.context.currentTime;
    if (p.kind === "loop") {
      const b = this.nextBar(p, now + MIX_AHEAD_S);
      this.out!.gain.setTargetAtTime(mix.level, b, LEVEL_TAU_S);
      this.applyMix(p, b);
      if (this.armed?.playback.kind === "loop") this.applyMix(this.armed.playback, Math.max(b, this.armed.at));
      if (mix.song && !was.song) this.tick();
    } else {
      this.out!.gain.setTargetAtTime(mix.level, this.nextBar(p, now + MIX_AHEAD_S), LEVEL_TAU_S);
      this.tick();
    }
  }

  setTunesOn(names: readonly string[]): void {
    const was = this.on.length;
    this.on = [...new Set(names)].filter((n) => this.byName.has(n));
    if (this.on.length === 0) {
      if (was > 0 || this.playing) this.stopMusic();
      return;
    }
    if (!this.h) return;
    if (!this.playing && !this.armed) {
      this.startMusic();
      return;
    }
    const off = (n: string | undefined) => n !== undefined && !this.on.includes(n);
    if (off(this.playing?.tune.name) || off(this.armed?.tune.name)) this.nextTune();
  }

  nextTune(): void {
    const n = this.ensureNext() ?? this.randomOn(this.current);
    if (n) this.request(n);
  }

  playTune(name: string): void {
    if (!this.byName.has(name)) return;
    if (!this.on.includes(name)) this.on = [...this.on, name];
    if (!this.playing && !this.armed) {
      this.first = name;
      this.startMusic();
    } else this.request(name);
  }

  // ---- starting and stopping

  private startMusic(): void {
    if (!this.h || this.on.length === 0 || this.playing || this.starting) return;
    const gen = ++this.generation;
    const name = this.on.includes(this.first) ? this.first : this.randomOn(null);
    if (!name) return;
    this.starting = true;
    void this.loopOf(name).then((render) => {
      if (gen !== this.generation) return;
      this.starting = false;
      if (!render || this.playing || !this.on.includes(name) || !this.h) return;
      const t = this.h.context.currentTime + START_AFTER_S;
      this.lp!.frequency.setValueAtTime(OPEN_HZ, t);
      this.out!.gain.setTargetAtTime(this.mix.level, t, LEVEL_TAU_S);
      this.playing = this.startLoop(this.byName.get(name)!, render, t);
      this.report();
      this.ensureNext();
    });
  }

  private stopMusic(): void {
    this.generation++;
    this.starting = false;
    this.requested = null;
    if (!this.h) return;
    const now = this.h.context.currentTime;
    if (this.armed) this.cancelArmed(now);
    const g = this.out!.gain;
    g.cancelScheduledValues(now);
    g.setValueAtTime(g.value, now);
    g.linearRampToValueAtTime(0, now + MUSIC.stop_fade_s);
    if (this.playing) this.fadeOut(this.playing, now + MUSIC.stop_fade_s);
    this.playing = null;
    this.report();
  }

  // ---- the tick

  private tick(): void {
    if (!this.h) return;
    const now = this.h.context.currentTime;
    this.releases = this.releases.filter((r) => (r.at <= now ? (r.run(), false) : true));
    if (this.armed) {
      if (now < this.armed.at) {
        if (!this.requested) return;
        if (now + MIX_AHEAD_S >= this.armed.from) return;
        this.cancelArmed(now);
      } else {
        const a = this.armed;
        this.armed = null;
        this.playing = a.playback;
        this.report();
        this.ensureNext();
      }
    }
    if (this.on.length === 0) return;
    if (!this.playing) {
      this.startMusic();
      return;
    }
    if (this.playing.kind === "loop") this.loopTick(this.playing, now);
    else this.songTick(this.playing, now);
    this.prune();
  }

  private loopTick(p: LoopPlayback, now: number): void {
    if (this.mix.song) {
      const drop = this.sectionOf(p.tune, FIRST_DROP);
      if (!drop) return;
      const b = this.nextBar(p, now + MIX_AHEAD_S);
      this.fadeOut(p, b);
      this.out!.gain.setTargetAtTime(this.mix.level, b, LEVEL_TAU_S);
      this.playing = this.startSong(p.tune, FIRST_DROP, b);
      return;
    }
    // Ahead of a ride: the first drop and the section after it.
    this.sectionOf(p.tune, FIRST_DROP);
    this.sectionOf(p.tune, FIRST_DROP + 1);
    if (this.requested) {
      const tune = this.byName.get(this.requested)!;
      const render = this.loopReady(tune.name);
      if (!render) return;
      this.requested = null;
      const at = this.nextBar(p, now + REQUEST_AHEAD_S);
      this.arm(tune, this.startLoop(tune, render, at), now + MIX_AHEAD_S, at);
      return;
    }
    const { at, riser } = rotation(p.tune, p.start, now);
    if (at - riser - now > ARM_WITHIN_S) return;
    const next = this.ensureNext();
    if (!next || next === p.tune.name) return;
    const render = this.loopReady(next);
    if (!render) return;
    const tune = this.byName.get(next)!;
    this.arm(tune, this.startLoop(tune, render, at), at - riser, at);
  }

  private songTick(p: SongPlayback, now: number): void {
    if (!this.mix.song) {
      const render = this.loopReady(p.tune.name);
      if (!render) return;
      const b = this.nextBar(p, now + MIX_AHEAD_S);
      this.fadeOut(p, b);
      this.out!.gain.setTargetAtTime(this.mix.level, b, LEVEL_TAU_S);
      this.playing = this.startLoop(p.tune, render, b);
      return;
    }
    if (this.requested) {
      const tune = this.byName.get(this.requested)!;
      if (!this.loopReady(tune.name) || !this.sectionOf(tune, FIRST_DROP)) return;
      this.requested = null;
      const at = this.nextBar(p, now + REQUEST_AHEAD_S);
      this.arm(tune, this.startSong(tune, FIRST_DROP, at), now + MIX_AHEAD_S, at);
      return;
    }
    this.queueSections(p, now);
    if (p.next < p.tune.song.length) return;
    const end = p.queued.at(-1)?.end ?? now;
    const riser = (p.tune.riser_bars ?? 1) * bar_s(p.tune.bpm);
    if (end - riser - now > ARM_WITHIN_S) return;
    const nextName = this.ensureNext() ?? p.tune.name;
    const tune = this.byName.get(nextName)!;
    if (!this.loopReady(nextName)) return;
    if (!this.sectionOf(tune, 0)) return;
    this.sectionOf(tune, FIRST_DROP);
    const at = Math.max(end, now + SONG_AHEAD_S);
    this.arm(tune, this.startSong(tune, 0, at), Math.max(at - riser, now + MIX_AHEAD_S), at);
  }

  // ---- loops

  private startLoop(tune: Tune, render: LoopRender, at: number): LoopPlayback {
    const ctx = this.h!.context;
    let buf = this.buffers.get(render);
    if (!buf) {
      buf = loop_buffer(ctx, render);
      this.buffers.set(render, buf);
    }
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.loop = true;
    const splitter = ctx.createChannelSplitter(render.data.length);
    src.connect(splitter);
    const out = ctx.createGain();
    out.gain.value = 1;
    out.connect(this.lp!);
    const pump = ctx.createGain();
    pump.gain.value = 1;
    pump.connect(out);
    const sounding = tune.stems.map((s) => this.mix.enters.includes(s.enters));
    const routes = tune.stems.map((s, i) => route_stem(ctx, s, splitter, i, sounding[i] ? s.gain : 0, this.mix.cutoff_hz, pump, out, this.echo!.input));
    const gates: LoopPlayback["gates"] = [];
    for (const [stem, ch] of Object.entries(render.pump_of)) {
      const gate = ctx.createGain();
      gate.gain.value = sounding[Number(stem)] ? 1 : 0;
      splitter.connect(gate, ch);
      gate.connect(pump.gain);
      gates.push({ stem: Number(stem), gate });
    }
    this.echo!.delay.delayTime.setValueAtTime((60 / tune.bpm) * MUSIC.echo.beats, at);
    src.start(at);
    return { kind: "loop", tune, start: at, out, src, routes, gates, sounding };
  }

  private applyMix(p: LoopPlayback, at: number): void {
    p.tune.stems.forEach((s, i) => {
      const sounds = this.mix.enters.includes(s.enters);
      const r = p.routes[i];
      if (sounds !== p.sounding[i]) {
        r.gain.gain.setTargetAtTime(sounds ? s.gain : 0, at, STEM_TAU_S);
        for (const g of p.gates) if (g.stem === i) g.gate.gain.setValueAtTime(sounds ? 1 : 0, at);
        p.sounding[i] = sounds;
      }
      if (r.filter && s.filter) r.filter.frequency.setTargetAtTime(this.mix.cutoff_hz[s.filter], at, FILTER_TAU_S);
    });
  }

  // ---- songs

  private startSong(tune: Tune, index: number, at: number): SongPlayback {
    const out = this.h!.context.createGain();
    out.gain.value = 1;
    out.connect(this.lp!);
    const p: SongPlayback = { kind: "song", tune, out, origin: at, next: index, queued: [] };
    this.queueSections(p, this.h!.context.currentTime, at);
    return p;
  }

  private queueSections(p: SongPlayback, now: number, first_at?: number): void {
    if (p.queued.some((q) => q.start > now) || p.next >= p.tune.song.length) {
      this.sectionOf(p.tune, p.next);
      this.sectionOf(p.tune, p.next + 1);
      return;
    }
    const data = this.sectionOf(p.tune, p.next);
    this.sectionOf(p.tune, p.next + 1);
    if (!data) return;
    const ctx = this.h!.context;
    const prev = p.queued.at(-1)?.end;
    let start = first_at ?? prev ?? now + MIX_AHEAD_S;
    if (start < now) {
      start = now + MIX_AHEAD_S;
      p.origin = start;
    }
    const rate = this.loopReady(p.tune.name)?.rate ?? ctx.sampleRate;
    const buf = ctx.createBuffer(1, data.length, rate);
    buf.copyToChannel(data, 0);
    const src = ctx.createBufferSource();
    src.buffer = buf;
    src.connect(p.out);
    src.start(start);
    const end = start + p.tune.song[p.next].bars * bar_s(p.tune.bpm);
    p.queued.push({ index: p.next, start, end, src });
    if (p.queued.length > 3) p.queued.shift();
    p.next++;
  }

  // ---- changes between tunes

  private arm(tune: Tune, playback: Playback, from: number, at: number): void {
    const ctx = this.h!.context;
    const f = this.lp!.frequency;
    f.cancelScheduledValues(from);
    f.setValueAtTime(OPEN_HZ, from);
    f.exponentialRampToValueAtTime(MUSIC.sweep_to_hz, at);
    f.setValueAtTime(OPEN_HZ, at + 0.001);
    const riser = ctx.createGain();
    riser.gain.value = 1;
    riser.connect(this.out!);
    this.h!.playVoice(riser_voice(Math.max(0.05, at - from)), riser, from);
    const old = this.playing;
    if (old) this.fadeOut(old, at);
    if (playback.kind === "loop") this.applyMix(playback, at);
    this.armed = { tune, from, at, riser, playback, old };
  }

  private cancelArmed(now: number): void {
    const a = this.armed!;
    this.armed = null;
    a.riser.gain.cancelScheduledValues(now);
    a.riser.gain.setValueAtTime(0, now);
    this.silence(a.playback);
    if (a.old) {
      a.old.out.gain.cancelScheduledValues(now);
      a.old.out.gain.setValueAtTime(1, now);
      this.kept.add(a.old);
    }
    this.lp!.frequency.cancelScheduledValues(now);
    this.lp!.frequency.setValueAtTime(OPEN_HZ, now);
  }

  // A playback whose fade was called off is not released.
  private readonly kept = new WeakSet<Playback>();

  private fadeOut(p: Playback, at: number): void {
    this.kept.delete(p);
    p.out.gain.setTargetAtTime(0, at, FADE_TAU_S);
    this.releases.push({
      at: at + RELEASE_AFTER_S,
      run: () => {
        if (this.kept.has(p)) return;
        this.silence(p);
      },
    });
  }

  private silence(p: Playback): void {
    try {
      if (p.kind === "loop") p.src.stop();
      else for (const q of p.queued) q.src.stop();
    } catch {
      // a source not started yet or stopped already
    }
    p.out.disconnect();
  }

  private nextBar(p: Playback, t: number): number {
    const bar = bar_s(p.tune.bpm);
    const origin = p.kind === "loop" ? p.start : p.origin;
    if (t <= origin) return origin;
    return origin + Math.ceil((t - origin) / bar - 1e-9) * bar;
  }

  private request(name: string): void {
    this.requested = name;
    this.ensureLoop(name);
    if (this.playing?.kind === "song") this.sectionOf(this.byName.get(name)!, FIRST_DROP);
    this.tick();
  }

  private randomOn(except: string | null): string | null {
    const pool = this.on.length > 1 && except ? this.on.filter((n) => n !== except) : this.on;
    return pool.length ? pool[Math.floor(this.random() * pool.length)] : null;
  }

  private ensureNext(): string | null {
    const playing = this.playing?.tune.name ?? null;
    const arming = this.armed?.tune.name ?? null;
    const bad = (n: string | null) => !n || !this.on.includes(n) || n === playing || n === arming;
    if (bad(this.next)) {
      this.next = this.randomOn(playing);
      if (this.next === playing || this.next === arming) this.next = null;
    }
    if (this.next) this.ensureLoop(this.next);
    return this.next;
  }

  private report(): void {
    this.deps.onTune(this.current);
  }

  // ---- renderings

  private ensureLoop(name: string): void {
    void this.loopOf(name);
  }
  private loopReady(name: string): LoopRender | null {
    const r = this.loops.get(name);
    return r && r !== "pending" ? r : null;
  }
  private loopOf(name: string): Promise<LoopRender | null> {
    const have = this.loops.get(name);
    if (have && have !== "pending") return Promise.resolve(have);
    const tune = this.byName.get(name);
    if (!tune) return Promise.resolve(null);
    if (!have) {
      this.loops.set(name, "pending");
      this.pendingLoops.set(name, this.deps.renderLoop(tune, this.h?.context.sampleRate ?? 48000).then(
        (r) => {
          if (this.loops.get(name) === "pending") this.loops.set(name, r);
          return r;
        },
        () => null,
      ));
    }
    return this.pendingLoops.get(name)!;
  }
  private readonly pendingLoops = new Map<string, Promise<LoopRender | null>>();

  private sectionOf(tune: Tune, index: number): Float32Array | null {
    if (index < 0 || index >= tune.song.length) return null;
    const key = `${tune.name}#${index}`;
    const have = this.sections.get(key);
    if (have && have !== "pending") return have;
    if (have) return null;
    const loop = this.loopReady(tune.name);
    if (!loop) {
      this.ensureLoop(tune.name);
      return null;
    }
    this.sections.set(key, "pending");
    this.deps.renderSection(tune, loop, index).then(
      (data) => {
        if (this.sections.get(key) === "pending") this.sections.set(key, data);
      },
      () => this.sections.delete(key),
    );
    return null;
  }

  // Renderings are held only for the tunes and sections that may sound soon.
  private prune(): void {
    const tunes = new Set([this.current, this.armed?.tune.name, this.next, this.requested, this.starting ? this.first : null].filter((n): n is string => !!n));
    for (const name of [...this.loops.keys()]) {
      if (!tunes.has(name) && this.loops.get(name) !== "pending") {
        this.loops.delete(name);
        this.pendingLoops.delete(name);
      }
    }
    const keepSections = new Set<string>();
    const around = (p: Playback | undefined) => {
      if (!p) return;
      if (p.kind === "song") for (let i = p.next - 2; i <= p.next + 1; i++) keepSections.add(`${p.tune.name}#${i}`);
      else for (const i of [FIRST_DROP, FIRST_DROP + 1]) keepSections.add(`${p.tune.name}#${i}`);
    };
    around(this.playing ?? undefined);
    around(this.armed?.playback);
    for (const n of [this.next, this.requested]) {
      if (!n) continue;
      keepSections.add(`${n}#0`);
      keepSections.add(`${n}#${FIRST_DROP}`);
    }
    for (const key of [...this.sections.keys()]) if (!keepSections.has(key)) this.sections.delete(key);
  }
}
