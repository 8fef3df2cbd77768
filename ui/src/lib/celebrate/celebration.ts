// The celebration's effects on one set of particles: the full show (three
// rockets, then a spray of parts), the small burst and the ride-on's sparks.
// Time runs only as frames are stepped, so delayed launches wait on the same
// clock as the particles and a test can play a whole show without a timer.
import type { SoundEngine } from "../sound/engine";
import { burst, move, PALETTES, parts, rocket, sparks, type Particle, type Random, type Spawned, type View } from "./particles";

// The three operations the root hands to every screen, with points in window pixels.
export interface Celebrate {
  full(x: number, y: number): void;
  small(x: number, y: number): void;
  rideOn(x: number, y: number): void;
}

export interface CelebrationDeps {
  random: Random;
  sound: Pick<SoundEngine, "play">;
  view: () => View;
  // The system asks for reduced motion: nothing plays, not even a sound.
  reduced: () => boolean;
}

// The full show: the first rocket goes straight up, at least as far as this
// share of the window from its top; two smaller ones follow to either side.
export const FULL_TOP = 0.16;
const FULL_RISE = 0.38;
export const FULL_LAUNCHES_MS = { amber: 260, green: 520, parts: 700 };
const SMALL_BURST_SCALE = 0.45;
const SMALL_PARTS_SCALE = 0.5;
const SIDE_ROCKET_SCALE = 0.8;

export class Celebration implements Celebrate {
  particles: Particle[] = [];
  #pending: { at_s: number; run: () => void }[] = [];
  #clock_s = 0;
  readonly #deps: CelebrationDeps;

  constructor(deps: CelebrationDeps) {
    this.#deps = deps;
  }

  // Whether anything is left to draw or still to launch.
  get alive(): boolean {
    return this.particles.length > 0 || this.#pending.length > 0;
  }
  get pending(): number {
    return this.#pending.length;
  }

  full(x: number, y: number): void {
    if (this.#deps.reduced()) return;
    const { w, h } = this.#deps.view();
    this.#add(rocket({ w, h }, x, y, { x, y: Math.max(FULL_TOP * h, y - FULL_RISE * h) }, PALETTES.accent, 1));
    this.#later(FULL_LAUNCHES_MS.amber, () => {
      const v = this.#deps.view();
      this.#add(rocket(v, x - 0.02 * v.w, y, { x: x - 0.2 * v.w, y: 0.2 * v.h }, PALETTES.amber, SIDE_ROCKET_SCALE));
    });
    this.#later(FULL_LAUNCHES_MS.green, () => {
      const v = this.#deps.view();
      this.#add(rocket(v, x + 0.02 * v.w, y, { x: x + 0.21 * v.w, y: 0.24 * v.h }, PALETTES.green, SIDE_ROCKET_SCALE));
    });
    this.#later(FULL_LAUNCHES_MS.parts, () => this.#add(parts(this.#deps.view(), this.#deps.random, x, y, 1)));
  }

  small(x: number, y: number): void {
    if (this.#deps.reduced()) return;
    const v = this.#deps.view();
    this.#add(burst(v, this.#deps.random, x, y, PALETTES.accent, SMALL_BURST_SCALE));
    this.#add(parts(v, this.#deps.random, x, y, SMALL_PARTS_SCALE));
  }

  rideOn(x: number, y: number): void {
    if (this.#deps.reduced()) return;
    this.#add(sparks(this.#deps.view(), this.#deps.random, x, y, 1));
  }

  // One frame: launches that are due, then every particle's motion; rockets
  // that peak burst where they peak, and spent particles go.
  step(dt: number): void {
    this.#clock_s += dt;
    const due = this.#pending.filter((p) => p.at_s <= this.#clock_s);
    this.#pending = this.#pending.filter((p) => p.at_s > this.#clock_s);
    for (const p of due) p.run();
    const v = this.#deps.view();
    const thrown: Particle[] = [];
    const kept: Particle[] = [];
    for (const p of this.particles) {
      if (move(p, v, this.#deps.random, dt, thrown)) {
        const b = burst(v, this.#deps.random, p.x, p.y, p.palette ?? PALETTES.accent, p.scale ?? 1);
        thrown.push(...b.particles);
        this.#play(b);
      } else if (p.age <= p.life) kept.push(p);
    }
    this.particles = [...kept, ...thrown];
  }

  #later(ms: number, run: () => void) {
    this.#pending.push({ at_s: this.#clock_s + ms / 1000, run });
  }
  #add(s: Spawned) {
    this.particles.push(...s.particles);
    this.#play(s);
  }
  #play(s: Spawned) {
    for (const c of s.cues) this.#deps.sound.play(c.voice, c.options);
  }
}
