import { describe, expect, it } from "vitest";
import { FakeAudioContext, FakeNode, type FakeParam } from "../sound/fake-audio";
import { CATALOGUE } from "./catalogue";
import { rotation } from "./player";
import { bar_s, midi_hz, note_end_s, play_synth, render_loop } from "./render";
import { FIRST_DROP, mix_of, roll } from "./song";
import { ONBOARDING_TUNE, STEPS_PER_BAR, TUNES, tune_named, type Note, type Tune } from "./tunes";
import { SYNTHS } from "./voices";
import { music_mix, music_tunes, scene_music, type MusicInputs } from "./wiring";

// The fake context with what the music's voices need besides the engine's.
class MusicContext extends FakeAudioContext {
  createOscillator() {
    const n = super.createOscillator();
    (n as FakeNode).detune = { value: 0 };
    return n;
  }
}
const params = (n: FakeNode, p: string) => (n[p] as FakeParam).events;

describe("a synth note", () => {
  // A one-step note at 120 BPM (a step of 0.125 s) at t = 1, middle A.
  const STEP = 0.125;
  const note: Note = { at: 0, midi: 69, len: 4, vel: 0.5 };
  it.each(Object.keys(SYNTHS))("%s: envelope, oscillators and filter as its voice says", (key) => {
    const v = SYNTHS[key];
    const ctx = new MusicContext();
    const end = play_synth(ctx as never, v, new FakeNode("out") as never, 1, note, STEP);
    const hold = Math.max(1 + v.attack_s, 1 + 4 * STEP * v.hold_of_note);
    expect(end).toBeCloseTo(hold + v.release_s, 9);
    const env = ctx.of("gain")[0];
    expect(params(env, "gain")).toEqual([
      ["set", 0, 1],
      ["linear", v.gain * 0.5, 1 + v.attack_s],
      ["set", v.gain * 0.5, hold],
      v.release === "linear" ? ["linear", 0, end] : ["exp", 0.0001, end],
    ]);
    const oscs = ctx.of("oscillator");
    // The carriers feed the filter or the envelope; an FM modulator feeds its depth gain.
    const depths = ctx.of("gain").slice(1);
    const carriers = oscs.filter((o) => !depths.includes(o.outputs[0] as FakeNode));
    expect(oscs.length).toBe(v.oscillators.length * (v.fm ? 2 : 1));
    v.oscillators.forEach((o, i) => {
      const osc = carriers[i];
      expect(osc.type).toBe(o.wave);
      expect((osc.detune as { value: number }).value).toBe(o.detune_cents);
      expect(params(osc, "frequency")[0]).toEqual(["set", midi_hz(69 + o.semitones), 1]);
      expect(osc.stopped).toEqual([end + 0.02]);
    });
    const filters = ctx.of("biquad");
    if (!v.filter) expect(filters).toEqual([]);
    else {
      expect(filters[0].type).toBe(v.filter.type);
      const sweep = params(filters[0], "frequency");
      expect(sweep[0]).toEqual(["set", v.filter.hz, 1]);
      if (v.filter.to_hz !== v.filter.hz) expect(sweep[1]).toEqual(["exp", v.filter.to_hz, 1 + v.filter.sweep_s]);
    }
    if (v.glide) expect(params(carriers[0], "frequency")[1]).toEqual(["exp", midi_hz(69) * Math.pow(2, v.glide.semitones / 12), 1 + v.glide.over_s]);
    if (v.fm) {
      const depth = ctx.of("gain")[1];
      expect(params(depth, "gain")).toEqual([["set", v.fm.index * 440, 1], ["exp", 1, 1 + v.fm.decay_s]]);
    }
  });
});

describe("the tunes", () => {
  const summit = tune_named("Summit")!;
  const stem = (t: Tune, name: string) => t.stems.find((s) => s.name === name)!;
  const at = (bar: number, step: number) => bar * STEPS_PER_BAR + step;

  it("are the 32 of the list, in its order, each an 8-bar loop of the seven stems", () => {
    expect(TUNES.map((t) => t.name)).toEqual(CATALOGUE.map((t) => t.name));
    for (const t of TUNES) {
      expect(t.bars).toBe(8);
      expect(t.stems.map((s) => [s.name, s.enters, s.voice === "drums" ? "drums" : "synth", !!s.filter, !!s.pumped])).toEqual([
        ["pad", 0, "synth", true, true], ["arp", 0, "synth", true, true], ["bass", 1, "synth", false, true],
        ["hats", 2, "drums", false, false], ["claps", 2, "drums", false, false], ["kick", 3, "drums", false, false], ["lead", "ride", "synth", false, false],
      ]);
      for (const s of t.stems) {
        expect(s.notes.length, `${t.name} ${s.name}`).toBeGreaterThan(0);
        expect(s.notes.every((n) => n.at >= 0 && n.at < 128 && n.len > 0), `${t.name} ${s.name}`).toBe(true);
        if (s.voice !== "drums") expect(SYNTHS[s.voice], s.voice).toBeDefined();
      }
    }
  });

  it("Summit's loop is note for note the worked tune", () => {
    const chords = [[62, 66, 69], [61, 64, 69], [62, 66, 71], [62, 67, 71]];
    const roots = [38, 33, 35, 43];
    const order = [0, 1, 2, 3, 2, 1, 0, 1, 2, 3, 2, 1, 0, 2, 1, 3];
    const on = (p: string) => [...p].flatMap((c, i) => (c === "x" || c === "o" ? [i] : []));
    const want = { pad: [] as Note[], arp: [] as Note[], bass: [] as Note[], hats: [] as Note[], claps: [] as Note[], kick: [] as Note[] };
    for (let bar = 0; bar < 8; bar++) {
      const c = chords[bar % 4];
      for (const s of on("x.xxx.xxx.xxx.xx")) for (const m of c) want.pad.push({ at: at(bar, s), midi: m, len: 1 });
      for (let s = 0; s < 16; s++) want.arp.push({ at: at(bar, s), midi: (order[s] < c.length ? c[order[s]] : c[0] + 12) + 12, len: 1 });
      for (const s of on("..x...x...x...x.")) want.bass.push({ at: at(bar, s), midi: roots[bar % 4] + (s === 14 ? 12 : 0), len: 2 });
      for (const s of on(".ox..ox..ox..ox.")) want.hats.push({ at: at(bar, s), midi: [2, 6, 10, 14].includes(s) ? 46 : 42, len: 1, ...([2, 6, 10, 14].includes(s) ? {} : { vel: 0.55 }) });
      const claps = ["....x.......x...", "....x.......x...", "....x.......x...", "....x...o.o.xxxx"][bar % 4];
      for (const s of on(claps)) want.claps.push({ at: at(bar, s), midi: 39, len: 1, ...(claps[s] === "o" ? { vel: 0.55 } : {}) });
      for (const s of on("x...x...x...x...")) want.kick.push({ at: at(bar, s), midi: 36, len: 1 });
    }
    for (const [name, notes] of Object.entries(want)) expect(stem(summit, name).notes, name).toEqual(notes);
    const phrase = [[0, 81, 4], [4, 78, 4], [8, 81, 4], [12, 83, 4], [16, 81, 8], [24, 78, 8], [32, 79, 4], [36, 81, 4], [40, 83, 4], [44, 85, 4], [48, 86, 8], [56, 85, 8]];
    expect(stem(summit, "lead").notes).toEqual([0, 64].flatMap((o) => phrase.map(([s, midi, len]) => ({ at: o + s, midi, len }))));
    expect([summit.bpm, summit.riser_bars, stem(summit, "pad").voice, stem(summit, "lead").voice, stem(summit, "lead").gain]).toEqual([138, 2, "gate_pad", "supersaw", 1.2]);
  });

  it("Warehouse's bass plays its sixteen pitches every bar; Lift's lead plays only the first bar of every second repeat", () => {
    const pitches = [33, 33, 45, 33, 36, 33, 45, 43, 33, 33, 40, 33, 45, 33, 43, 36];
    expect(stem(tune_named("Warehouse")!, "bass").notes.map((n) => n.midi)).toEqual(Array.from({ length: 8 }, () => pitches).flat());
    const lift = stem(tune_named("Lift")!, "lead").notes;
    const bars = new Set(lift.map((n) => Math.floor(n.at / 16)));
    expect([...bars].sort()).toEqual([0, 1, 2, 4, 5, 6]);
  });

  it("the first launch's tune: four stems over its four chords, 4 bars at 88 BPM", () => {
    const t = ONBOARDING_TUNE;
    expect([t.bpm, t.bars, t.song]).toEqual([88, 4, []]);
    expect(t.stems.map((s) => [s.name, s.voice, s.enters, s.notes.length])).toEqual([
      ["pad", "swell_pad", 0, 16], ["bells", "glass_bell", 1, 32], ["pulse", "thump", 2, 16], ["lift", "air", 3, 12],
    ]);
    expect(t.stems[1].notes.slice(0, 8).map((n) => [n.at, n.midi])).toEqual([0, 2, 1, 3, 2, 3, 1, 2].map((k, i) => [2 * i, [48, 55, 59, 64][k] + 24]));
    expect(t.stems[2].notes.slice(4, 8).map((n) => n.midi)).toEqual([33, 33, 33, 33]);
  });
});

describe("the songs", () => {
  const kinds = (t: Tune) => t.song.map((s) => `${s.kind}:${s.bars}`);
  it.each([
    ["Lift", ["intro:16", "build:8", "drop:16", "breakdown:16", "build:8", "drop:16", "outro:8"], ["pad", "arp", "hats", "kick"], ["pad", "lead", "arp"], 4],
    ["Drive", ["intro:16", "build:8", "drop:16", "breakdown:16", "build:8", "drop:16", "outro:8"], ["pad", "bass", "hats", "kick"], ["pad", "lead", "arp"], 4],
    ["Summit", ["intro:16", "build:16", "drop:16", "breakdown:16", "build:16", "drop:16", "outro:8"], ["pad", "arp", "hats", "kick"], ["pad", "lead", "arp"], 4],
    ["Dawn", ["intro:16", "build:8", "drop:16", "breakdown:8", "build:8", "drop:16", "outro:8"], ["pad", "arp", "hats"], ["pad", "lead", "arp"], 4],
    ["Voltage", ["intro:16", "build:16", "drop:16", "breakdown:16", "build:16", "drop:16", "outro:8"], ["hats", "claps", "kick", "bass"], ["pad", "arp", "bass"], 4],
  ])("%s", (name, sections, intro, breakdown, riser) => {
    const t = tune_named(name)!;
    expect(kinds(t)).toEqual(sections);
    expect(t.song[0].plays).toEqual(intro);
    expect(t.song[3].plays).toEqual(breakdown);
    expect([t.song[1].riser_bars, t.song[4].riser_bars]).toEqual([riser, riser]);
    expect(t.song[FIRST_DROP].plays).toHaveLength(7);
    expect(t.song.map((s) => s.stems.map((f) => f.name).join("+"))).toEqual(["", "roll", "crash", "", "roll", "crash+offbeats", ""]);
    expect(t.song.map((s) => (s.sweep ? `${s.sweep.from_hz}-${s.sweep.to_hz}` : "-"))).toEqual(["450-3200", "900-18000", "-", "1600-6000", "900-18000", "-", "18000-500"]);
  });

  it("every play list names stems the tune has", () => {
    for (const t of TUNES) for (const s of t.song) for (const p of s.plays) expect(t.stems.map((x) => x.name), `${t.name} ${s.kind}`).toContain(p);
  });

  it("the roll gathers speed and weight: every 4 steps, then 2, then each", () => {
    const r = roll(8);
    const gaps = r.slice(1).map((n, i) => n.at - r[i].at);
    expect(r[0]).toEqual({ at: 0, midi: 38, len: 1, vel: 0.35 });
    expect(gaps.slice(0, 16).every((g) => g === 4)).toBe(true);
    expect(r.filter((n) => n.at >= 64 && n.at < 96).map((n) => n.at)).toEqual([64, 66, 68, 70, 72, 74, 76, 78, 80, 82, 84, 86, 88, 90, 92, 94]);
    expect(r.at(-1)).toEqual({ at: 127, midi: 38, len: 1, vel: Math.round(100 * (0.35 + (0.65 * 127) / 128)) / 100 });
  });
});

describe("the mix", () => {
  it.each([
    [0, false, true, { stage: 0, enters: [0], level: 0.5, cutoff_hz: { pad: 700, arp: 1100 }, song: false }],
    [1, false, true, { stage: 1, enters: [0, 1], level: 0.62, cutoff_hz: { pad: 1000, arp: 1600 }, song: false }],
    [2, false, true, { stage: 2, enters: [0, 1, 2], level: 0.74, cutoff_hz: { pad: 1500, arp: 2400 }, song: false }],
    [3, false, true, { stage: 3, enters: [0, 1, 2, 3], level: 0.9, cutoff_hz: { pad: 2600, arp: 4200 }, song: false }],
    [0, true, true, { stage: "ride", enters: [0, 1, 2, 3, "ride"], level: 0.9, cutoff_hz: { pad: 2600, arp: 4200 }, song: true }],
    [1, false, false, { stage: "ride", enters: [0, 1, 2, 3, "ride"], level: 0.9, cutoff_hz: { pad: 2600, arp: 4200 }, song: false }],
  ] as const)("stage %s, song %s, build-up %s", (stage, song, build_up, mix) => {
    expect(mix_of(stage, song, build_up)).toEqual(mix);
  });

  const inputs = (over: Partial<MusicInputs>): MusicInputs => ({
    screen: "hub", onboardingMusic: null, trainerConnected: false, heartRatePaired: false, roadChosen: false, buildUp: true, tunesOff: [], ...over,
  });
  it.each([
    ["nothing connected on the hub", {}, 0, false],
    ["a trainer", { trainerConnected: true }, 1, false],
    ["a trainer and a strap", { trainerConnected: true, heartRatePaired: true }, 2, false],
    ["a trainer, a strap and a road", { screen: "roads", trainerConnected: true, heartRatePaired: true, roadChosen: true }, 3, false],
    ["the ride screen", { screen: "ride" }, "ride", true],
    ["the onboarding at its own stage", { screen: "onboarding", onboardingMusic: 2, trainerConnected: true }, 2, false],
    ["the onboarding without a stage", { screen: "onboarding", trainerConnected: true }, 1, false],
  ] as const)("%s", (_, over, stage, song) => {
    const m = music_mix(inputs(over));
    expect([m.stage, m.song]).toEqual([stage, song]);
  });

  it.each([
    ["the list less the tunes off", {}, 32],
    ["every tune off", { tunesOff: TUNES.map((t) => t.name) }, 0],
    ["the onboarding without a stage", { screen: "onboarding" }, 32],
    ["the onboarding's welcome", { screen: "onboarding", onboardingMusic: "silent" as const }, 0],
  ])("tunes on: %s", (_, over, count) => {
    expect(music_tunes(inputs(over))).toHaveLength(count);
  });
  it("the onboarding plays only its own tune, and nothing when every tune is off", () => {
    expect(music_tunes(inputs({ screen: "onboarding", onboardingMusic: 1 }))).toEqual(["Onboarding"]);
    expect(music_tunes(inputs({ screen: "onboarding", onboardingMusic: 1, tunesOff: TUNES.map((t) => t.name) }))).toEqual([]);
  });

  it.each([
    ["welcome", 5, false, false, "silent"],
    ["signin", 5, false, false, 0],
    ["signin", 5, true, false, 1],
    ["weight", 5, true, false, 2],
    ["hello", 5, true, false, 2],
    ["trainer", 5, true, false, 2],
    ["trainer", 5, true, true, 3],
    ["goal-week", 5, true, true, 2],
    ["goal-build", 5, true, true, 3],
    ["signin", 1, false, false, null],
  ] as const)("scene %s of %i (signed in %s, trainer %s): %s", (scene, count, signed, trainer, music) => {
    expect(scene_music(scene, count, signed, trainer)).toBe(music);
  });
});

describe("rotation", () => {
  const summit = tune_named("Summit")!;
  const phrase = 8 * bar_s(138);
  const riser = 2 * bar_s(138);
  it.each([
    ["long before 180 s: the first phrase boundary after 180 s", 10, 0, Math.ceil(180 / phrase) * phrase + 10],
    ["just before that boundary less the riser: the one after", 10, Math.ceil(180 / phrase) * phrase + 10 - riser, (Math.ceil(180 / phrase) + 1) * phrase + 10],
    ["long after 180 s: the next boundary a riser ahead", 0, 1000, Math.ceil((1000 + 0.05 + riser) / phrase) * phrase],
  ])("%s", (_, start, now, at) => {
    const r = rotation(summit, start, now);
    expect(r.at).toBeCloseTo(at, 6);
    expect(r.riser).toBeCloseTo(riser, 9);
    expect(((r.at - start) / phrase) % 1).toBeCloseTo(0, 6);
  });
});

describe("rendering a loop", () => {
  class OfflineFake extends MusicContext {
    constructor(readonly channels: number, readonly length: number, sampleRate: number) {
      super();
      this.sampleRate = sampleRate;
      this.destination.channelCountMode = "";
    }
    createChannelMerger() {
      return this.make_node("merger");
    }
    createConstantSource() {
      const n = this.make_node("constant");
      n.offset = new (Object.getPrototypeOf(this.createGain().gain).constructor)();
      return n;
    }
    make_node(kind: string) {
      const n = new FakeNode(kind);
      this.nodes.push(n);
      return n;
    }
    startRendering() {
      const data = Array.from({ length: this.channels }, (_, c) => new Float32Array(this.length).map((_, i) => (i >= this.length - 10 ? 1 : c === 0 && i < 10 ? 2 : 0)));
      return Promise.resolve({ getChannelData: (c: number) => data[c] });
    }
  }
  it("one channel per stem and a pump channel for the kick; the tail folds onto the start", async () => {
    let made: OfflineFake | null = null;
    const tune = tune_named("Summit")!;
    const loop = await render_loop(tune, 1000, (ch, frames, rate) => (made = new OfflineFake(ch, frames, rate)) as never, async () => {});
    const loop_s = 8 * bar_s(138);
    expect(loop.frames).toBe(Math.round(loop_s * 1000));
    expect(made!.channels).toBe(8);
    expect(loop.pump_of).toEqual({ 5: 7 });
    // The tail: 2 s past the last synth release (the last pad hit's release lies inside the loop).
    const lastPad = Math.max(...tune.stems.filter((s) => SYNTHS[s.voice]).flatMap((s) => s.notes.map((n) => (n.at * 60) / 138 / 4 + note_end_s(SYNTHS[s.voice], n.len, 60 / 138 / 4))));
    expect(made!.length - loop.frames).toBe(Math.round((Math.max(loop_s, lastPad) + 2 - loop_s) * 1000));
    // The fake's last ten frames were ones: folded onto the start of the loop's last channel's tail position.
    const tail = made!.length - loop.frames;
    expect(loop.data[1][tail - 1]).toBe(1);
    expect(loop.data[0][0]).toBe(2);
    // The pump holds −0.65 at each kick and recovers from 0.02 s after it.
    const pump = made!.of("constant")[0];
    const ev = params(pump, "offset");
    expect(ev.slice(1, 3)).toEqual([["set", -0.65, 0], ["target", 0, 0.02, 0.07]]);
    expect(ev.filter((e) => e[0] === "set" && e[1] === -0.65)).toHaveLength(32);
  });
});
