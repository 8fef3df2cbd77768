// The item reveal without the DOM: each rarity's timeline of cues, and the
// player that queues requests, runs one at a time on a clock the caller
// steps (the frame clock), fires each cue's sound, haptic and effect, dresses
// the host, and resolves each request once it has been shown or skipped.
import type { PlayOptions } from "../sound/engine";
import { STINGS, type VoiceName } from "../sound/voices";

export type RevealRarity = "club" | "pro" | "grand_tour" | "legend";
export type Kind = "fade" | "card" | "podium";
export type Step = "enter" | "tick" | "show" | "dissolve" | "sweep" | "on-rider" | "flourish" | "wait" | "end";
export type RevealState = "idle" | "dropping" | "building" | "shown" | "on-rider" | "done";
export interface Cue { at: number; step: Step; sound?: VoiceName; haptic?: string; tick?: number }
export interface Timeline { kind: Kind; waits: boolean; ticks: number; cues: Cue[] }

export const TICKS: Record<RevealRarity, number> = { club: 6, pro: 9, grand_tour: 12, legend: 15 };
const CARD = { from: 700, gap: 260, step: 22, min: 55, dissolve: 250, on: 800, end: 1100 };
const PODIUM = { from: 1200, gap: 320, step: 20, min: 90, sweep: 380, lit: 600, flourish: 300, offer: 600 };
export const FADE_END_MS = 1200;

// The tick times, and the time of the step after the last (the flip or the show).
function ticks(count: number, c: { from: number; gap: number; step: number; min: number }): { at: number[]; after: number } {
  const at: number[] = [];
  let t = c.from;
  for (let i = 0; i < count; i++) {
    at.push(t);
    t += Math.max(c.min, c.gap - c.step * i);
  }
  return { at, after: t };
}

export function timeline(rarity: RevealRarity, reduced: boolean): Timeline {
  const sting = STINGS[rarity];
  const count = TICKS[rarity];
  if (reduced) {
    return {
      kind: "fade", waits: false, ticks: 0,
      cues: [{ at: 0, step: "on-rider", sound: sting, haptic: rarity === "legend" ? "success" : "impact-soft" }, { at: FADE_END_MS, step: "end" }],
    };
  }
  const podium = rarity === "grand_tour" || rarity === "legend";
  const t = ticks(count, podium ? PODIUM : CARD);
  const cues: Cue[] = [{ at: 0, step: "enter" }, ...t.at.map((at, i): Cue => ({ at, step: "tick", sound: "Freehub click", haptic: "selection", tick: i }))];
  if (!podium) {
    const T = t.after;
    cues.push(
      { at: T, step: "show", sound: "Card flip", haptic: "impact-medium" },
      { at: T + CARD.dissolve, step: "dissolve" },
      { at: T + CARD.on, step: "on-rider", sound: "Suit up", haptic: "impact-soft" },
      { at: T + CARD.end, step: "end" },
    );
    return { kind: "card", waits: false, ticks: count, cues };
  }
  const S = t.after;
  const L = S + PODIUM.lit;
  cues.push({ at: S, step: "show", sound: sting, haptic: "impact-heavy" }, { at: S + PODIUM.sweep, step: "sweep" }, { at: L, step: "on-rider", sound: "Suit up", haptic: "impact-soft" });
  if (rarity === "legend") cues.push({ at: L + PODIUM.flourish, step: "flourish", haptic: "success" });
  cues.push({ at: L + PODIUM.offer, step: "wait" });
  return { kind: "podium", waits: true, ticks: count, cues };
}

const STATE_OF: Record<Step, RevealState> = {
  enter: "dropping", tick: "building", show: "shown", dissolve: "shown", sweep: "shown",
  "on-rider": "on-rider", flourish: "on-rider", wait: "on-rider", end: "done",
};

export interface RevealItem { id: string; name: string; story?: string | null }
export interface RevealRequest<K = unknown> {
  item: RevealItem;
  rarity: RevealRarity;
  before: () => K;
  after: () => K;
  reached?: () => void;
}
export interface RevealHost<K = unknown> {
  stage(): { x: number; y: number; w: number; h: number } | null;
  setKit(kit: K): void;
  silhouette(colour: string | null): void;
  spin(turns: number, seconds: number): void;
}
export type Effect = "card-burst" | "dissolve" | "sweep";
export interface RevealDeps {
  play(voice: VoiceName, options?: PlayOptions): void;
  haptic(kind: string): void;
  effect(kind: Effect, strength: number): void;
  reduced(): boolean;
  colour(rarity: RevealRarity): string;
}

interface Running<K> { request: RevealRequest<K>; host: RevealHost<K>; resolve: () => void; }
interface Current<K> extends Running<K> { timeline: Timeline; clock: number; fired: number; reached: boolean; putOn: boolean }

// The burst's sound: the burst itself and eight crackles 0.3 to 1.3 s after it.
export function burst_sound(play: RevealDeps["play"]): void {
  play("Burst", { gain: 0.5 });
  for (let i = 0; i < 8; i++) play("Crackle", { after_s: 0.3 + (i / 7) * 1.0, gain: 0.7 });
}

export class RevealPlayer<K = unknown> {
  #queue: Running<K>[] = [];
  #current: Current<K> | null = null;
  state: RevealState = "idle";
  charge = 0;
  offered = false;
  // Told whenever what the overlay shows changes.
  onChange: () => void = () => {};

  constructor(private deps: RevealDeps) {}

  get showing(): RevealRequest<K> | null { return this.#current?.request ?? null; }
  get kind(): Kind | null { return this.#current?.timeline.kind ?? null; }
  get busy(): boolean { return this.#current !== null; }

  play(requests: RevealRequest<K>[], host: RevealHost<K>): Promise<void> {
    const all = requests.map((request) => new Promise<void>((resolve) => this.#queue.push({ request, host, resolve })));
    if (!this.#current) this.#next();
    return Promise.all(all).then(() => {});
  }

  #next(): void {
    const r = this.#queue.shift();
    if (!r) { this.#current = null; this.state = "idle"; this.onChange(); return; }
    const tl = timeline(r.request.rarity, this.deps.reduced());
    this.#current = { ...r, timeline: tl, clock: 0, fired: 0, reached: false, putOn: false };
    this.charge = 0;
    this.offered = false;
    this.state = "dropping";
    r.host.setKit(tl.kind === "fade" ? r.request.after() : r.request.before());
    if (tl.kind === "podium") r.host.silhouette(this.deps.colour(r.request.rarity));
    this.step(0);
  }

  // One frame: the clock moves on and every cue it passed fires in order.
  step(ms: number): void {
    const c = this.#current;
    if (!c) return;
    c.clock += ms;
    const cues = c.timeline.cues;
    while (c.fired < cues.length && cues[c.fired].at <= c.clock) this.#fire(c, cues[c.fired++]);
    if (this.state === "done" || (c.timeline.waits && c.putOn && this.state === "on-rider")) this.#finish();
    else this.onChange();
  }

  #fire(c: Current<K>, cue: Cue): void {
    this.state = STATE_OF[cue.step];
    const share = cue.tick !== undefined ? (cue.tick + 1) / c.timeline.ticks : 0;
    if (cue.sound) this.deps.play(cue.sound, cue.step === "tick" ? { gain: 1.4 + 1.2 * share, pitch: 0.9 + 0.5 * share } : undefined);
    if (cue.haptic) this.deps.haptic(cue.haptic);
    const r = c.request;
    switch (cue.step) {
      case "tick": this.charge = share; break;
      case "show":
        if (c.timeline.kind === "card") { this.deps.play(STINGS[r.rarity]); burst_sound(this.deps.play); this.deps.effect("card-burst", 0.35); }
        break;
      case "dissolve": this.deps.effect("dissolve", 1); break;
      case "sweep": burst_sound(this.deps.play); this.deps.effect("sweep", 0.6); break;
      case "on-rider": this.#onRider(c); break;
      case "wait": this.offered = true; break;
    }
  }

  #onRider(c: Current<K>): void {
    c.host.silhouette(null);
    c.host.setKit(c.request.after());
    if (c.timeline.kind === "card") c.host.spin(1, 1.6);
    else if (c.timeline.kind === "podium") c.host.spin(1, 2.6);
    this.#reach(c);
  }
  #reach(c: Current<K>): void {
    if (c.reached) return;
    c.reached = true;
    c.request.reached?.();
  }

  #finish(): void {
    const c = this.#current!;
    c.host.silhouette(null);
    c.host.setKit(c.request.after());
    this.#reach(c);
    this.state = "done";
    c.resolve();
    this.#next();
  }

  // "Put it on": a waiting reveal ends once the item is on the rider.
  putOn(): void {
    const c = this.#current;
    if (!c || !this.offered) return;
    c.putOn = true;
    this.step(0);
  }

  // Everything queued and playing ends at once, each item on the rider.
  skip(): void {
    const all = this.#current ? [this.#current, ...this.#queue] : [...this.#queue];
    this.#queue = [];
    this.#current = null;
    for (const r of all) {
      r.host.silhouette(null);
      r.host.setKit(r.request.after());
      if (!("reached" in r) || !(r as { reached: boolean }).reached) r.request.reached?.();
      r.resolve();
    }
    this.state = "idle";
    this.onChange();
  }
}
