// The celebration's particles without the DOM: their kinds, how each effect
// spawns them, how they move each frame and when they are gone. Sizes and
// gravities are shares of the window height, so an effect looks the same in
// a small window and a large one. Randomness comes in as a function so that
// tests can replay an effect exactly.
import type { PlayOptions } from "../sound/engine";
import type { VoiceName } from "../sound/voices";

export type Random = () => number;

export type ParticleKind = "rocket" | "flash" | "spark" | "part";
export type PartShape = "cog" | "wheel" | "link" | "nut";

export interface Particle {
  kind: ParticleKind;
  // window pixels, and pixels a second
  x: number;
  y: number;
  vx: number;
  vy: number;
  // gravity in window heights per s², drag per s
  gh: number;
  drag: number;
  age: number;
  life: number;
  color: string;
  // a share of the window height (a flash's radius likewise)
  size: number;
  // parts: the turn in the picture's plane and the flip about the upright axis
  rot: number;
  vr: number;
  flip: number;
  vf: number;
  shape?: PartShape;
  // sparks: throws its little white sparks once past this share of its life
  crackle?: boolean;
  crackled?: boolean;
  // a point the particle is pulled to
  home?: { x: number; y: number };
  // rockets: what their burst looks like
  palette?: Palette;
  scale?: number;
}

export type Palette = readonly [string, string, string];
export const PALETTES = {
  accent: ["#4fb3ff", "#c4e6ff", "#ffffff"],
  amber: ["#f0b429", "#ff8a2b", "#fff2c8"],
  green: ["#3ddc84", "#b6f5d2", "#ffffff"],
} as const satisfies Record<string, Palette>;
export const PART_COLOURS = ["#4fb3ff", "#f0b429", "#c9d0dc", "#ffffff", "#ff8a2b"] as const;
// Drawn with equal chance per entry: cogs and links come up twice as often.
export const PART_SHAPES: readonly PartShape[] = ["cog", "cog", "wheel", "link", "link", "nut"];
const ROCKET_TRAIL_COLOUR = "#ffd08a";
const ROCKET_COLOUR = "#fff6dc";
const WHITE = "#fff";

export function particle(p: Partial<Particle> & Pick<Particle, "kind" | "x" | "y">): Particle {
  return { vx: 0, vy: 0, gh: 0, drag: 0, age: 0, life: 1, color: WHITE, size: 0.002, rot: 0, vr: 0, flip: 0, vf: 0, ...p };
}

// The window the particles fly in, in pixels.
export interface View {
  w: number;
  h: number;
}
// A pixel of a 900-pixel-high window: the unit of the small sizes and speeds.
const unit = (v: View) => v.h / 900;
const between = (random: Random, a: number, b: number) => a + (b - a) * random();
const pick = <T>(random: Random, of: readonly T[]): T => of[Math.min(of.length - 1, Math.floor(random() * of.length))];
// A velocity of `speed` pixels a second in the direction `angle` (0 to the right, down positive).
const heading = (angle: number, speed: number) => ({ vx: Math.cos(angle) * speed, vy: Math.sin(angle) * speed });

// A sound an effect asks for, with its delay and gain.
export interface Cue {
  voice: VoiceName;
  options: PlayOptions;
}

export interface Spawned {
  particles: Particle[];
  cues: Cue[];
}

// A rocket climbs under its own gravity so that its flight peaks at the
// target; it bursts there. A target at or below the start still gets a
// short hop, so every rocket flies.
export const ROCKET_GRAVITY = 1.1;
const ROCKET_MIN_RISE = 0.011;
const ROCKET_LINGER_S = 0.05;
const ROCKET_SIZE_U = 2.6;
export function rocket(v: View, x: number, y: number, to: { x: number; y: number }, palette: Palette, scale: number): Spawned {
  const g = ROCKET_GRAVITY * v.h;
  const vy = -Math.sqrt(2 * g * Math.max(ROCKET_MIN_RISE * v.h, y - to.y));
  const flight = -vy / g;
  const r = particle({
    kind: "rocket",
    x,
    y,
    vx: (to.x - x) / flight,
    vy,
    gh: ROCKET_GRAVITY,
    life: flight + ROCKET_LINGER_S,
    color: ROCKET_COLOUR,
    size: (ROCKET_SIZE_U * unit(v)) / v.h,
    palette,
    scale,
  });
  return { particles: [r], cues: [{ voice: "Rocket", options: { gain: scale } }] };
}

// A burst: a flash and a ball of sparks, most on its rim, every third inside.
const FLASH_LIFE_S = 0.35;
const FLASH_RADIUS = 0.16;
const BURST_SPARKS = 130;
const BURST_REACH = 0.42;
const BURST_CRACKLE_SHARE = 1 / 8;
const BURST_CRACKLES = 12;
// Small bursts sound higher, so a level toast does not boom like a record.
const SMALL_BURST_BELOW = 0.7;
const SMALL_BURST_PITCH = 1.5;
export function burst(v: View, random: Random, x: number, y: number, palette: Palette, e: number): Spawned {
  const u = unit(v);
  const particles = [particle({ kind: "flash", x, y, life: FLASH_LIFE_S, size: FLASH_RADIUS * e, color: palette[0] })];
  const reach = BURST_REACH * v.h * e;
  const count = Math.round(BURST_SPARKS * e);
  for (let i = 0; i < count; i++) {
    const speed = i % 3 === 2 ? reach * Math.sqrt(random()) * 0.8 : reach * between(random, 0.86, 1);
    const angle = between(random, 0, 2 * Math.PI);
    particles.push(
      particle({
        kind: "spark",
        x,
        y,
        ...heading(angle, speed),
        gh: 0.32,
        drag: 2.1,
        life: between(random, 1.1, 1.8),
        color: pick(random, palette),
        size: (between(random, 1.4, 2.4) * Math.max(0.7, e) * u) / v.h,
        crackle: random() < BURST_CRACKLE_SHARE,
      }),
    );
  }
  const cues: Cue[] = [{ voice: "Burst", options: { gain: Math.min(1, 1.1 * e), ...(e < SMALL_BURST_BELOW ? { pitch: SMALL_BURST_PITCH } : {}) } }];
  const crackles = Math.round(BURST_CRACKLES * e);
  for (let i = 0; i < crackles; i++) cues.push({ voice: "Crackle", options: { after_s: between(random, 0.45, 1.4), gain: e } });
  return { particles, cues };
}

// A stream: sparks leave the point outward, then their spring pulls them to
// the target (the item reveal's card to rider).
const STREAM_SPARKS = 120;
const STREAM_SPREAD = 0.08;
export function stream(v: View, random: Random, x: number, y: number, to: { x: number; y: number }, palette: Palette, e: number): Spawned {
  const u = unit(v);
  const particles: Particle[] = [];
  const count = Math.round(STREAM_SPARKS * e);
  for (let i = 0; i < count; i++) {
    const angle = between(random, 0, 2 * Math.PI);
    const off = Math.sqrt(random()) * STREAM_SPREAD * v.h;
    const speed = between(random, 0.15, 0.4) * v.h;
    particles.push(
      particle({
        kind: "spark",
        x: x + Math.cos(angle) * off,
        y: y + Math.sin(angle) * off,
        ...heading(angle, speed),
        life: between(random, 0.9, 1.3),
        color: pick(random, palette),
        size: (between(random, 1.6, 2.8) * u) / v.h,
        home: { x: to.x, y: to.y },
      }),
    );
  }
  return { particles, cues: [] };
}

// Sparks thrown backwards, to the left of the point: a ride-on.
const RIDE_ON_SPARKS = 16;
const RIDE_ON_FAN = 1.2;
export function sparks(v: View, random: Random, x: number, y: number, e: number): Spawned {
  const u = unit(v);
  const particles: Particle[] = [];
  for (let i = 0; i < RIDE_ON_SPARKS; i++) {
    const angle = Math.PI + between(random, -RIDE_ON_FAN, RIDE_ON_FAN);
    const speed = between(random, 0.15, 0.3) * v.h * e;
    particles.push(
      particle({
        kind: "spark",
        x,
        y,
        ...heading(angle, speed),
        gh: 0.1,
        drag: 4,
        life: between(random, 0.4, 0.7),
        color: pick(random, PALETTES.accent),
        size: (2 * u) / v.h,
      }),
    );
  }
  return { particles, cues: [] };
}

// Bike parts thrown up in a fan that narrows with the scale; they clink as they fall.
const PARTS = 60;
const PARTS_FAN = 0.85;
const CLINKS_MAX = 10;
const PARTS_PER_CLINK = 6;
const TURN = 6.3;
export function parts(v: View, random: Random, x: number, y: number, e: number): Spawned {
  const particles: Particle[] = [];
  const count = Math.round(PARTS * e);
  for (let i = 0; i < count; i++) {
    const angle = -Math.PI / 2 + between(random, -PARTS_FAN, PARTS_FAN) * e;
    const speed = between(random, 0.55, 1.2) * v.h;
    particles.push(
      particle({
        kind: "part",
        x,
        y,
        ...heading(angle, speed),
        gh: 0.95,
        drag: 2.2,
        life: between(random, 2.4, 3.6),
        color: pick(random, PART_COLOURS),
        size: between(random, 0.01, 0.019) * Math.max(0.7, e),
        rot: between(random, 0, TURN),
        vr: between(random, -7, 7),
        flip: between(random, 0, TURN),
        vf: between(random, 3, 9),
        shape: pick(random, PART_SHAPES),
      }),
    );
  }
  const cues: Cue[] = [];
  const clinks = Math.min(CLINKS_MAX, Math.round(count / PARTS_PER_CLINK));
  for (let i = 0; i < clinks; i++) cues.push({ voice: "Clink", options: { after_s: between(random, 0.35, 1.8), gain: between(random, 0.6, 1.2) } });
  return { particles, cues };
}

// ---- motion

// Drag and gravity integrated exactly over the frame (the velocity relaxes
// towards g / d), so the flight does not depend on the frame rate.
export function integrate(p: Particle, g: number, dt: number): void {
  const d = p.drag;
  if (d > 0) {
    const q = Math.exp(-d * dt);
    const k = (1 - q) / d;
    p.x += p.vx * k;
    p.y += (p.vy - g / d) * k + (g / d) * dt;
    p.vx *= q;
    p.vy = p.vy * q + g * k;
  } else {
    p.x += p.vx * dt;
    p.y += p.vy * dt + (g * dt * dt) / 2;
    p.vy += g * dt;
  }
}

// A spring of rate 9 damped just enough not to overshoot, solved exactly over
// the frame, one axis at a time.
export const HOME_RATE = 9;
export function home_axis(position: number, velocity: number, home: number, dt: number): [number, number] {
  const c = position - home;
  const v1 = velocity + HOME_RATE * c;
  const decay = Math.exp(-HOME_RATE * dt);
  return [home + (c + v1 * dt) * decay, (velocity - HOME_RATE * v1 * dt) * decay];
}

const TRAIL_SPREAD_U = 1;
const PART_DRIFT_U = 30;
const CRACKLE_AT = 0.62;
const CRACKLE_SPARKS = 4;

// One frame of one particle; new particles it throws (a rocket's trail, a
// crackle) go into `thrown`. Answers whether the rocket reached its peak (or
// the end of its life) in this frame and bursts.
export function move(p: Particle, v: View, random: Random, dt: number, thrown: Particle[]): boolean {
  const u = unit(v);
  const g = p.gh * v.h;
  let bursts = false;
  if (p.kind === "rocket") {
    thrown.push(
      particle({
        kind: "spark",
        x: p.x + between(random, -TRAIL_SPREAD_U, TRAIL_SPREAD_U) * u,
        y: p.y,
        vx: between(random, -20, 20) * u,
        vy: between(random, 10, 50) * u,
        gh: 0.2,
        drag: 3,
        life: between(random, 0.25, 0.5),
        color: ROCKET_TRAIL_COLOUR,
        size: (1.6 * u) / v.h,
      }),
    );
    // Rockets fly without drag: the peak is where the climb stops.
    const to_peak = g > 0 && p.vy < 0 ? -p.vy / g : Infinity;
    if (to_peak <= dt) {
      integrate(p, g, to_peak);
      p.age += to_peak;
      return true;
    }
  }
  if (p.home) {
    [p.x, p.vx] = home_axis(p.x, p.vx, p.home.x, dt);
    [p.y, p.vy] = home_axis(p.y, p.vy, p.home.y, dt);
  } else integrate(p, g, dt);
  if (p.kind === "part") {
    p.x += Math.sin(p.flip / 2) * PART_DRIFT_U * u * dt;
    p.rot += p.vr * dt;
    p.flip += p.vf * dt;
  }
  p.age += dt;
  if (p.kind === "rocket" && p.age >= p.life) bursts = true;
  if (p.crackle && !p.crackled && p.age > CRACKLE_AT * p.life) {
    p.crackled = true;
    for (let i = 0; i < CRACKLE_SPARKS; i++)
      thrown.push(
        particle({
          kind: "spark",
          x: p.x,
          y: p.y,
          vx: between(random, -60, 60) * u,
          vy: between(random, -60, 60) * u,
          gh: 0.2,
          drag: 4,
          life: between(random, 0.15, 0.35),
          color: WHITE,
          size: (1.2 * u) / v.h,
        }),
      );
  }
  return bursts;
}
