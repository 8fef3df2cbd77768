import { describe, expect, it } from "vitest";
import type { PlayOptions } from "../sound/engine";
import { Celebration, FULL_LAUNCHES_MS } from "./celebration";
import { CelebrationPlayer } from "./context";
import { mulberry32 as seeded } from "../world3d/determinism";
import { burst, home_axis, integrate, move, PALETTES, particle, parts, rocket, sparks, stream, type Particle, type View } from "./particles";

const VIEW: View = { w: 1600, h: 900 };
const FRAME_S = 1 / 60;

function show(over: { reduced?: boolean; view?: View } = {}) {
  const played: { voice: string; options: PlayOptions }[] = [];
  const c = new Celebration({
    random: seeded(7),
    sound: { play: (voice, options = {}) => void played.push({ voice: String(voice), options }) },
    view: () => over.view ?? VIEW,
    reduced: () => over.reduced ?? false,
  });
  return { c, played };
}
// Steps the show frame by frame; answers the first flash of each burst with its time.
function run(c: Celebration, seconds: number, each?: (t: number) => void) {
  const flashes: { t: number; x: number; y: number }[] = [];
  const seen = new Set<Particle>();
  for (let t = 0; t < seconds; t += FRAME_S) {
    c.step(FRAME_S);
    for (const p of c.particles)
      if (p.kind === "flash" && !seen.has(p)) {
        seen.add(p);
        flashes.push({ t: t + FRAME_S, x: p.x, y: p.y });
      }
    each?.(t + FRAME_S);
  }
  return flashes;
}

describe("motion", () => {
  // Against the closed forms of a body under gravity g with drag d:
  // v(t) = g/d + (v0 − g/d) e^(−dt), and its integral for the position.
  it.each([
    { drag: 2.1, gh: 0.32, vx: 300, vy: -400, t: 0.8 },
    { drag: 4, gh: 0.1, vx: -120, vy: 50, t: 0.5 },
    { drag: 0, gh: 1.1, vx: 80, vy: -900, t: 0.6 },
    { drag: 0, gh: 0, vx: 10, vy: 0, t: 2 },
  ])("drag $drag, gravity $gh: the frames add up to the closed form", ({ drag, gh, vx, vy, t }) => {
    const g = gh * VIEW.h;
    const p = particle({ kind: "spark", x: 0, y: 0, vx, vy, gh, drag });
    const frames = 48;
    for (let i = 0; i < frames; i++) integrate(p, g, t / frames);
    let want: { x: number; y: number; vx: number; vy: number };
    if (drag > 0) {
      const q = Math.exp(-drag * t);
      want = { x: (vx * (1 - q)) / drag, y: (g / drag) * t + ((vy - g / drag) * (1 - q)) / drag, vx: vx * q, vy: g / drag + (vy - g / drag) * q };
    } else want = { x: vx * t, y: vy * t + (g * t * t) / 2, vx, vy: vy + g * t };
    for (const k of ["x", "y", "vx", "vy"] as const) expect(p[k]).toBeCloseTo(want[k], 6);
  });

  it("the homing spring follows (c + (v + 9c) t) e^(−9t) and never overshoots its home", () => {
    let [x, v] = [500, -40];
    const home = 100;
    const c0 = x - home;
    for (let i = 1; i <= 120; i++) {
      [x, v] = home_axis(x, v, home, FRAME_S);
      const t = i * FRAME_S;
      expect(x - home).toBeCloseTo((c0 + (-40 + 9 * c0) * t) * Math.exp(-9 * t), 6);
      expect(x).toBeGreaterThanOrEqual(home);
    }
    expect(x - home).toBeLessThan(0.5);
  });

  it("a part turns by its rates and drifts sideways by sin(flip / 2) × 30 u a second", () => {
    const p = particle({ kind: "part", x: 0, y: 0, rot: 1, vr: 2, flip: Math.PI, vf: 0, size: 0.01 });
    move(p, VIEW, seeded(1), 0.5, []);
    expect(p.rot).toBeCloseTo(2, 9);
    expect(p.x).toBeCloseTo(Math.sin(Math.PI / 2) * 30 * (VIEW.h / 900) * 0.5, 9);
  });

  it("a crackling spark throws four white sparks once, past 62 % of its life", () => {
    const p = particle({ kind: "spark", x: 10, y: 10, life: 1, crackle: true });
    const thrown: Particle[] = [];
    for (let i = 0; i < 6; i++) move(p, VIEW, seeded(2), 0.1, thrown);
    expect(thrown).toHaveLength(0);
    move(p, VIEW, seeded(2), 0.1, thrown);
    for (let i = 0; i < 3; i++) move(p, VIEW, seeded(2), 0.1, thrown);
    expect(thrown.map((s) => s.color)).toEqual(["#fff", "#fff", "#fff", "#fff"]);
  });
});

describe("spawning", () => {
  it.each([
    { what: "a burst at scale 1", spawn: () => burst(VIEW, seeded(3), 0, 0, PALETTES.accent, 1), sparks: 130, flashes: 1, cues: { Burst: 1, Crackle: 12 }, burst: { gain: 1 } },
    { what: "a small burst", spawn: () => burst(VIEW, seeded(3), 0, 0, PALETTES.accent, 0.45), sparks: 59, flashes: 1, cues: { Burst: 1, Crackle: 5 }, burst: { gain: 1.1 * 0.45, pitch: 1.5 } },
    { what: "parts at scale 1", spawn: () => parts(VIEW, seeded(3), 0, 0, 1), parts: 60, cues: { Clink: 10 } },
    { what: "parts at scale 0.5", spawn: () => parts(VIEW, seeded(3), 0, 0, 0.5), parts: 30, cues: { Clink: 5 } },
    { what: "a ride-on's sparks", spawn: () => sparks(VIEW, seeded(3), 0, 0, 1), sparks: 16, cues: {} },
    { what: "a stream at scale 1", spawn: () => stream(VIEW, seeded(3), 0, 0, { x: 500, y: 500 }, PALETTES.green, 1), sparks: 120, cues: {} },
  ])("$what: its counts and sounds", (c) => {
    const s = c.spawn();
    const count = (kind: string) => s.particles.filter((p) => p.kind === kind).length;
    expect(count("spark")).toBe(c.sparks ?? 0);
    expect(count("part")).toBe(c.parts ?? 0);
    expect(count("flash")).toBe(c.flashes ?? 0);
    const cues: Record<string, number> = {};
    for (const q of s.cues) cues[q.voice] = (cues[q.voice] ?? 0) + 1;
    expect(cues).toEqual(c.cues);
    if (c.burst) expect(s.cues.find((q) => q.voice === "Burst")?.options).toEqual(c.burst);
  });

  it("a burst's sparks: two in three on the rim, every third inside 0.8 of the reach; one in eight crackles", () => {
    const s = burst(VIEW, seeded(4), 0, 0, PALETTES.amber, 1);
    const reach = 0.42 * VIEW.h;
    const sparks_of = s.particles.filter((p) => p.kind === "spark");
    sparks_of.forEach((p, i) => {
      const speed = Math.hypot(p.vx, p.vy) / reach;
      if (i % 3 === 2) expect(speed).toBeLessThanOrEqual(0.8 + 1e-9);
      else expect(speed).toBeGreaterThanOrEqual(0.86 - 1e-9);
      expect(PALETTES.amber).toContain(p.color);
    });
    const crackling = sparks_of.filter((p) => p.crackle).length;
    expect(crackling).toBeGreaterThan(5);
    expect(crackling).toBeLessThan(30);
  });

  it("the delayed sounds fall in their windows", () => {
    for (const q of burst(VIEW, seeded(5), 0, 0, PALETTES.accent, 1).cues.filter((c) => c.voice === "Crackle")) {
      expect(q.options.after_s).toBeGreaterThanOrEqual(0.45);
      expect(q.options.after_s).toBeLessThanOrEqual(1.4);
    }
    for (const q of parts(VIEW, seeded(5), 0, 0, 1).cues) {
      expect(q.options.after_s).toBeGreaterThanOrEqual(0.35);
      expect(q.options.after_s).toBeLessThanOrEqual(1.8);
      expect(q.options.gain).toBeGreaterThanOrEqual(0.6);
      expect(q.options.gain).toBeLessThanOrEqual(1.2);
    }
  });

  it("ride-on sparks fly backwards, to the left", () => {
    for (const p of sparks(VIEW, seeded(6), 400, 300, 1).particles) expect(p.vx).toBeLessThan(0);
  });
});

describe("rockets", () => {
  it.each([
    { what: "far below the target", y: 800, target: 300 },
    { what: "just below it", y: 320, target: 300 },
    { what: "at or above it: a short hop", y: 200, target: 300, rise: 0.011 * 900 },
  ])("$what: it bursts where its flight peaks, at the time of its peak", ({ y, target, rise }) => {
    const g = 1.1 * VIEW.h;
    const climb = rise ?? y - target;
    const peak_s = Math.sqrt((2 * climb) / g);
    const r = rocket(VIEW, 100, y, { x: 400, y: target }, PALETTES.accent, 1).particles[0];
    expect(r.life).toBeCloseTo(peak_s + 0.05, 9);
    const { c } = show();
    c.particles.push(r);
    const [flash] = run(c, 2);
    expect(flash.y).toBeCloseTo(y - climb, 6);
    expect(flash.x).toBeCloseTo(rise ? 100 + 300 : 400, 6);
    expect(Math.abs(flash.t - peak_s)).toBeLessThanOrEqual(FRAME_S);
  });

  it("a rocket leaves one trail spark a frame", () => {
    const thrown: Particle[] = [];
    const r = rocket(VIEW, 100, 800, { x: 100, y: 100 }, PALETTES.accent, 1).particles[0];
    for (let i = 0; i < 5; i++) move(r, VIEW, seeded(8), FRAME_S, thrown);
    expect(thrown.map((p) => p.color)).toEqual(Array(5).fill("#ffd08a"));
  });
});

describe("the shows", () => {
  it.each([
    { what: "low in the window", y: 700, first: 700 - 0.38 * 900 },
    { what: "near the top: the first rocket stops at 16 % of the height", y: 250, first: 0.16 * 900 },
  ])("full, $what: three rockets burst at their targets, then the parts fly", ({ y, first }) => {
    const { c, played } = show();
    c.full(800, y);
    expect(played.map((p) => p.voice)).toEqual(["Rocket"]);
    const flashes = run(c, 1.5);
    expect(flashes.map((f) => [Math.round(f.x), Math.round(f.y)])).toEqual([
      [800, Math.round(first)],
      [800 - 0.2 * 1600, 0.2 * 900],
      [800 + 0.21 * 1600, 0.24 * 900],
    ]);
    const voices = played.map((p) => p.voice);
    expect(voices.filter((v) => v === "Rocket")).toHaveLength(3);
    expect(played.filter((p) => p.voice === "Rocket").map((p) => p.options.gain)).toEqual([1, 0.8, 0.8]);
    expect(voices.filter((v) => v === "Burst")).toHaveLength(3);
    expect(voices.filter((v) => v === "Clink")).toHaveLength(10);
  });

  it("the parts of a full show fly 700 ms after it starts", () => {
    const { c } = show();
    c.full(800, 700);
    let first_part = -1;
    run(c, 1, (t) => first_part < 0 && c.particles.some((p) => p.kind === "part") && (first_part = t));
    expect(Math.abs(first_part - FULL_LAUNCHES_MS.parts / 1000)).toBeLessThanOrEqual(FRAME_S);
  });

  it("two full shows in a row share one life: it ends only after the last particle and launch", () => {
    // How long one show lives alone.
    const alone = show();
    alone.c.full(400, 700);
    let alone_end = 0;
    run(alone.c, 10, (t) => alone.c.alive || alone_end || (alone_end = t));
    expect(alone_end).toBeGreaterThan(FULL_LAUNCHES_MS.parts / 1000);

    // A second show while the first plays: alive without a break until the
    // second one's last particle is gone, about its start later than one alone.
    const { c } = show();
    const second_at = Math.round(0.3 / FRAME_S);
    const alive: boolean[] = [];
    for (let i = 0; i < 12 / FRAME_S; i++) {
      if (i === 0) c.full(400, 700);
      if (i === second_at) c.full(1200, 600);
      c.step(FRAME_S);
      alive.push(c.alive);
    }
    const end = alive.indexOf(false);
    expect(end).toBeGreaterThan(0);
    expect(alive.slice(end).every((a) => !a)).toBe(true);
    expect(c.pending).toBe(0);
    expect(end * FRAME_S).toBeGreaterThan(alone_end);
  });

  it("small bursts at once; a ride-on throws its sparks; both are over within a few seconds", () => {
    for (const op of ["small", "rideOn"] as const) {
      const { c, played } = show();
      c[op](300, 300);
      expect(c.alive).toBe(true);
      expect(played.map((p) => p.voice).includes("Burst")).toBe(op === "small");
      let end = 0;
      run(c, 6, (t) => c.alive || end || (end = t));
      expect(end).toBeGreaterThan(0);
    }
  });

  it("with reduced motion nothing plays: no particle, no launch, no sound", () => {
    const { c, played } = show({ reduced: true });
    c.full(400, 400);
    c.small(400, 400);
    c.rideOn(400, 400);
    expect(c.alive).toBe(false);
    expect(played).toEqual([]);
  });

  it("the player reaches the overlay only while one is attached", () => {
    const calls: string[] = [];
    const player = new CelebrationPlayer();
    player.full(1, 2);
    const detach = player.attach({ full: () => calls.push("full"), small: () => calls.push("small"), rideOn: () => calls.push("rideOn") });
    player.full(1, 2);
    player.small(1, 2);
    player.rideOn(1, 2);
    detach();
    player.full(1, 2);
    expect(calls).toEqual(["full", "small", "rideOn"]);
  });
});
