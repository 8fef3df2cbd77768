import { describe, expect, it, vi } from "vitest";
import { AudioEngine, play_voice, SILENT_ENGINE, volume_gain, type Graph, type Tap } from "./engine";
import { as_context, FakeAudioContext, FakeNode, FakeParam } from "./fake-audio";
import { VOICES, type Layer } from "./voices";

function engine_with(ctx: FakeAudioContext | null, tap?: Tap, random?: () => number) {
  const make_context = vi.fn(() => (ctx ? as_context(ctx) : null));
  const engine = new AudioEngine({ make_context, tap: tap ? () => tap : undefined, random });
  return { engine, make_context };
}
const VOLUMES = { masterVolume: 0.5, musicVolume: 0.7, effectsVolume: 1 };
const gains = (ctx: FakeAudioContext) => ctx.of("gain").slice(0, 3) as (FakeNode & { gain: FakeParam })[];

describe("volume_gain", () => {
  it.each([
    [0, 0], [0.5, 0.25], [1, 1], [0.8, 0.64],
    [1.5, 1], [-0.2, 0], [Infinity, 1], [NaN, 0], ["0.5", 0], [undefined, 0], [null, 0],
  ])("%s gives %s", (v, g) => expect(volume_gain(v)).toBeCloseTo(g, 10));
});

describe("the audio engine's graph", () => {
  it("is built at the first wake only, with the given volumes applied at once", () => {
    const ctx = new FakeAudioContext();
    const { engine, make_context } = engine_with(ctx);
    engine.setVolumes(VOLUMES);
    engine.play("Chime");
    expect(make_context).not.toHaveBeenCalled();
    expect(engine.effects()).toBeNull();

    engine.wake();
    engine.wake();
    expect(make_context).toHaveBeenCalledTimes(1);
    const [comp] = ctx.of("compressor");
    expect(["threshold", "knee", "ratio", "attack", "release"].map((k) => (comp[k] as FakeParam).value)).toEqual([-6, 6, 8, 0.003, 0.2]);
    expect(comp.outputs).toEqual([ctx.destination]);
    const [master, music, effects] = gains(ctx);
    expect(master.outputs).toEqual([comp]);
    expect(music.outputs).toEqual([master]);
    expect(effects.outputs).toEqual([master]);
    // Set at once at the first wake: no glide.
    expect([master, music, effects].map((g) => g.gain.events)).toEqual([[["value", 0.25, -1]], [["value", expect.closeTo(0.49, 10), -1]], [["value", 1, -1]]]);
    expect(ctx.resumes).toBeGreaterThanOrEqual(1);

    const fx = engine.effects()!;
    expect(fx.effects).toBe(effects);
    expect(fx.noise.numberOfChannels).toBe(1);
    expect(fx.noise.length).toBe(2 * ctx.sampleRate);
    const data = fx.noise.getChannelData(0);
    expect(data.every((x) => x >= -1 && x < 1)).toBe(true);
    expect(Math.min(...data)).toBeLessThan(-0.5);
    expect(Math.max(...data)).toBeGreaterThan(0.5);
  });

  it("glides later volume changes to their squares with a 0.03 s time constant", () => {
    const ctx = new FakeAudioContext();
    const { engine } = engine_with(ctx);
    engine.wake();
    ctx.currentTime = 3;
    engine.setVolumes({ masterVolume: NaN, musicVolume: 2, effectsVolume: 0.3 });
    expect(gains(ctx).map((g) => g.gain.events.at(-1))).toEqual([
      ["target", 0, 3, 0.03],
      ["target", 1, 3, 0.03],
      ["target", expect.closeTo(0.09, 10), 3, 0.03],
    ]);
  });

  it("starts voices at now, at `at` when later, or after `after_s`", () => {
    const ctx = new FakeAudioContext();
    const { engine } = engine_with(ctx);
    engine.wake();
    ctx.currentTime = 10;
    const start_of_voice = (opts: object) => {
      const before = ctx.nodes.length;
      engine.play("Ruler tick", opts);
      const osc = ctx.nodes.slice(before).find((n) => n.kind === "oscillator")!;
      return osc.started[0][0];
    };
    expect(start_of_voice({})).toBe(10);
    expect(start_of_voice({ at: 4 })).toBe(10);
    expect(start_of_voice({ at: 12 })).toBe(12);
    expect(start_of_voice({ after_s: 0.5 })).toBe(10.5);
  });

  it("hands the music handle to start listeners, at once when the graph stands", () => {
    const ctx = new FakeAudioContext();
    const { engine } = engine_with(ctx);
    const early = vi.fn();
    engine.onStart(early);
    expect(early).not.toHaveBeenCalled();
    engine.wake();
    expect(early).toHaveBeenCalledTimes(1);
    const handle = early.mock.calls[0][0];
    expect(handle.music).toBe(gains(ctx)[1]);
    const late = vi.fn();
    engine.onStart(late);
    expect(late).toHaveBeenCalledTimes(1);
  });

  it("without an audio context stays silent and never starts", () => {
    const { engine } = engine_with(null);
    const listener = vi.fn();
    engine.onStart(listener);
    engine.setVolumes(VOLUMES);
    engine.wake();
    engine.play("Thock");
    engine.pageHidden(true, false);
    expect(engine.effects()).toBeNull();
    expect(listener).not.toHaveBeenCalled();
  });

  it("a context that cannot be made is the same as none", () => {
    const engine = new AudioEngine({ make_context: () => { throw new Error("no audio device"); } });
    expect(() => engine.wake()).not.toThrow();
    expect(engine.effects()).toBeNull();
  });
});

describe("a hidden page", () => {
  it.each([
    { riding: false, suspended: true },
    { riding: true, suspended: false },
  ])("riding $riding: suspended $suspended", ({ riding, suspended }) => {
    const ctx = new FakeAudioContext();
    const { engine } = engine_with(ctx);
    engine.wake();
    engine.pageHidden(true, riding);
    expect(ctx.suspends).toBe(suspended ? 1 : 0);
    const before = ctx.nodes.length;
    engine.play("Chime");
    // Effects while suspended for a hidden page are dropped, not queued.
    expect(ctx.nodes.length > before).toBe(!suspended);
    expect(engine.effects() === null).toBe(suspended);
    // A wake while hidden does not resume.
    const resumes = ctx.resumes;
    engine.wake();
    expect(ctx.resumes).toBe(resumes);
    engine.pageHidden(false, riding);
    expect(ctx.resumes).toBe(resumes + (suspended ? 1 : 0));
    expect(engine.effects()).not.toBeNull();
  });
});

describe("the measurement tap", () => {
  it("holds the context suspended until it is ready, and hears every voice played", async () => {
    const ctx = new FakeAudioContext();
    let release = () => {};
    let graph: Graph | null = null;
    const played: string[] = [];
    const tap: Tap = { connect: (g, r) => ((graph = g), (release = r)), played: (n) => played.push(n) };
    const { engine } = engine_with(ctx, tap);
    engine.wake();
    expect(graph).not.toBeNull();
    expect(ctx.state).toBe("suspended");
    // The buses reach the master only through the tap.
    expect(gains(ctx)[2].outputs).toEqual([]);
    engine.wake();
    expect(ctx.resumes).toBe(0);
    engine.play("Chime");
    engine.play("Thock");
    expect(played).toEqual(["Chime", "Thock"]);
    release();
    expect(ctx.state).toBe("running");
  });
});

describe("the stand-by engine", () => {
  it("does nothing at all", () => {
    const listener = vi.fn();
    SILENT_ENGINE.wake();
    SILENT_ENGINE.setVolumes(VOLUMES);
    SILENT_ENGINE.play("Chime", { gain: 2 });
    SILENT_ENGINE.pageHidden(true, false);
    SILENT_ENGINE.onStart(listener);
    expect(SILENT_ENGINE.effects()).toBeNull();
    expect(listener).not.toHaveBeenCalled();
  });
});

describe("playing a voice", () => {
  function played(name: keyof typeof VOICES, pitch: number, gain: number, at = 2) {
    const ctx = new FakeAudioContext();
    const out = new FakeNode("out");
    const noise = ctx.createBuffer(1, 16, 8000) as unknown as AudioBuffer;
    play_voice(as_context(ctx), noise, VOICES[name], out as unknown as AudioNode, at, { pitch, gain }, () => 0.75);
    return { ctx, out };
  }

  it("gives each layer its envelope: silence at its start, a rise over its attack, a fall to 0.0001 at its end", () => {
    const { ctx, out } = played("Chime", 1, 0.5);
    const envelopes = ctx.of("gain").filter((g) => g.outputs[0] === out);
    expect(envelopes.map((g) => (g.gain as FakeParam).events)).toEqual([
      [["set", 0, 2], ["linear", 0.05, 2.004], ["exp", 0.0001, 2.3]],
      [["set", 0, 2.08], ["linear", 0.045, expect.closeTo(2.084, 10)], ["exp", 0.0001, expect.closeTo(2.58, 10)]],
      [["set", 0, 2], ["linear", 0.025, 2.001], ["exp", 0.0001, 2.01]],
    ]);
    // Sources stop 0.02 s after their layer's end.
    expect(ctx.of("buffer")[0].stopped).toEqual([expect.closeTo(2.03, 10)]);
  });

  it("shifts the pitch of tones and bells but leaves noise filters where they are", () => {
    const { ctx } = played("Chime", 2, 1);
    const freqs = ctx.of("oscillator").map((o) => (o.frequency as FakeParam).events[0][1]);
    // Two bells: a carrier and its modulator at 3.5 times each.
    expect(freqs).toEqual([2093, 2093 * 3.5, 3136, 3136 * 3.5]);
    // The noise layer of "Chime" has no jitter.
    expect((ctx.of("biquad")[0].frequency as FakeParam).events).toEqual([["set", 5000, 2]]);
  });

  it("bells fall in modulation depth from 1.2 times the carrier to 1", () => {
    const { ctx } = played("Clink", 1, 1);
    const depth = ctx.of("gain").find((g) => g.outputs[0] instanceof FakeParam)!;
    expect((depth.gain as FakeParam).events).toEqual([["set", 1.2 * 3600, 2], ["exp", 1, 2.22]]);
  });

  it.each([
    // A tone glides to its end pitch at 80 % of its length.
    { name: "Thock" as const, kind: "oscillator", events: [["set", 190 * 1.5, 2], ["exp", 85 * 1.5, expect.closeTo(2 + 0.8 * 0.12, 10)]] },
    // A noise glides at its end; jitter moves its start: r = 0.75 gives +0.5 of the jitter.
    { name: "Warp" as const, kind: "biquad", events: [["set", 300, 2], ["exp", 7000, 2.55]] },
    { name: "Freehub click" as const, kind: "biquad", events: [["set", 4300 * 1.02, 2]] },
  ])("$name: the first $kind's frequency", ({ name, kind, events }) => {
    const { ctx } = played(name, 1.5, 1);
    expect((ctx.of(kind)[0].frequency as FakeParam).events).toEqual(events);
  });

  it("loops the shared noise from a random offset up to 1.5 s", () => {
    const { ctx } = played("Crackle", 1, 1);
    const [src] = ctx.of("buffer");
    expect(src.loop).toBe(true);
    expect(src.started).toEqual([[2, 0.75 * 1.5]]);
  });
});

describe("the voices", () => {
  const all = Object.values(VOICES);
  it.each(all.map((v) => [v.name, v.layers] as [string, Layer[]]))("%s has layers that can sound", (_, layers) => {
    expect(layers.length).toBeGreaterThan(0);
    for (const l of layers) {
      expect(l.at_s).toBeGreaterThanOrEqual(0);
      expect(l.dur_s).toBeGreaterThan(0);
      expect(l.gain).toBeGreaterThan(0);
      if (l.kind !== "bell") expect(l.attack_s).toBeLessThan(l.dur_s);
    }
  });
  it("the legend sting ends with the bike bell 0.6 s in, and the once-bell is its first strike", () => {
    const legend = VOICES["Legend sting"].layers;
    const bell = VOICES["Bike bell"].layers;
    expect(legend.slice(-bell.length)).toEqual(bell.map((l) => ({ ...l, at_s: l.at_s + 0.6 })));
    expect(VOICES["Bike bell, once"].layers).toEqual(bell.slice(0, 3));
    expect(bell.map((l) => l.at_s)).toEqual([0, 0, 0, 0.17, 0.17, 0.17]);
  });
});
