// The guided tour of the ride screen: its steps, the world named on its
// title card, and the state machine that plays it on one timer. Pure apart
// from the timers and the seen store it is given, so tests drive it with a
// fake clock.

export const TOUR_TIMING = { settle_ms: 4000, title_ms: 3800, titleOut_ms: 800, dwell_ms: 5600, last_ms: 10000 } as const;

export type TourTarget = "power" | "pace" | "road" | "route" | "company" | "menu";
export type TourSide = "below" | "above" | "left" | "center";
export interface TourStep {
  kicker: string;
  title: string;
  body: string;
  target: TourTarget | null;
  side: TourSide;
}

// Catalogue keys of each step's kicker, title and body.
export const TOUR_STEPS: readonly TourStep[] = [
  { kicker: "shell.deviceCluster.power", title: "tour.game.your_watts", body: "tour.game.how_hard_you_pedal_push", target: "power", side: "below" },
  { kicker: "shell.hub.pace", title: "tour.game.speed_distance_time", body: "tour.game.how_fast_how_far_how", target: "pace", side: "below" },
  { kicker: "shell.leaderboards.road", title: "tour.game.the_gradient", body: "tour.game.the_slope_ahead_uphill_your", target: "road", side: "left" },
  { kicker: "tour.game.route", title: "tour.game.where_you_are", body: "tour.game.your_road_drawn_as_its", target: "route", side: "left" },
  { kicker: "tour.game.company", title: "tour.game.ride_together", body: "tour.game.everyone_near_you_tuck_into", target: "company", side: "left" },
  { kicker: "common.menu", title: "tour.game.devices_picture_sound", body: "tour.game.devices_graphics_and_sound_without", target: "menu", side: "left" },
  { kicker: "tour.game.your_turn", title: "tour.game.enjoy_the_ride", body: "tour.game.that_is_the_whole_screen", target: null, side: "center" },
];

// Where each target is found in the ride screen.
export const TARGET_SELECTORS: Record<TourTarget, string> = {
  power: '[data-tour="power"]',
  pace: '[data-tour="pace"]',
  road: '[data-tour="road"]',
  route: '[data-testid="hud-route-strip"], [data-testid="route-timeline"]',
  company: '[data-testid="hud-riders"]',
  menu: '[data-testid="ride-menu-button"]',
};

export const step_ms = (i: number) => (i === TOUR_STEPS.length - 1 ? TOUR_TIMING.last_ms : TOUR_TIMING.dwell_ms);

export interface TourRoad {
  id: string;
  name: string;
}
const WORLD_NAMES: Record<string, string> = {
  "berlin-landmarks": "tour.game.berlin",
  "paris-seine": "tour.game.paris",
  "munich-landmarks": "tour.game.munich",
  stallwies: "tour.game.stallwies",
  arena: "tour.game.neon_arena",
  "havel-loop": "tour.game.havel",
  loisach: "tour.game.loisach",
};
// The title card's world: a catalogue key for the known worlds and for a
// road without a name, else the road's own name (shown as text).
export function world_name(road: TourRoad): { key: string } | { text: string } {
  const key = WORLD_NAMES[road.id];
  if (key) return { key };
  const name = road.name.trim();
  return name ? { text: name } : { key: "tour.game.the_ride" };
}

export type TourPhase = "idle" | "waiting" | "title" | "steps" | "closed";
export interface TourTimers {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  now(): number;
}
export interface SeenStore {
  seen(): boolean;
  markSeen(): void;
}

export class TourMachine {
  phase: TourPhase;
  step = -1;
  road: TourRoad = { id: "", name: "" };
  // The title card is fading out.
  titleFading = false;
  // The pointer rests on the caption; the step's bar is paused.
  hovering = false;
  paused = false;
  // The time left of a paused step, and a running step's deadline.
  remainingMs = 0;
  deadline = 0;
  done = false;
  #lifted = false;
  #timer: unknown = null;
  #listeners = new Set<() => void>();

  constructor(
    private readonly store: SeenStore,
    private readonly timers: TourTimers,
  ) {
    this.phase = store.seen() ? "closed" : "idle";
  }

  listen(fn: () => void): () => void {
    this.#listeners.add(fn);
    return () => this.#listeners.delete(fn);
  }
  #changed() {
    for (const f of this.#listeners) f();
  }
  #arm(fn: () => void, ms: number) {
    this.#cancel();
    this.#timer = this.timers.set(() => {
      this.#timer = null;
      fn();
    }, ms);
  }
  #cancel() {
    if (this.#timer !== null) this.timers.clear(this.#timer);
    this.#timer = null;
  }
  #markSeen() {
    if (!this.store.seen()) this.store.markSeen();
  }

  // The ride is on screen: the tour starts by itself once, if never seen.
  lifted(road: TourRoad): void {
    if (this.#lifted || this.store.seen()) return;
    this.#lifted = true;
    this.road = road;
    if (this.phase !== "idle") return;
    this.phase = "waiting";
    this.#arm(() => this.#title(), TOUR_TIMING.settle_ms);
    this.#changed();
  }

  // "Show tour": from the title card, whatever the phase.
  show(road: TourRoad): void {
    this.#cancel();
    this.road = road;
    this.#title();
  }

  #title() {
    this.phase = "title";
    this.done = false;
    this.step = -1;
    this.titleFading = false;
    this.paused = false;
    this.#arm(() => {
      this.titleFading = true;
      this.#changed();
      this.#arm(() => this.#show_step(0), TOUR_TIMING.titleOut_ms);
    }, TOUR_TIMING.title_ms);
    this.#changed();
  }

  #show_step(i: number) {
    this.phase = "steps";
    this.step = i;
    this.titleFading = false;
    const ms = step_ms(i);
    if (this.hovering) {
      // The full time starts once the pointer leaves.
      this.#cancel();
      this.paused = true;
      this.remainingMs = ms;
    } else {
      this.paused = false;
      this.deadline = this.timers.now() + ms;
      this.#arm(() => this.#advance(), ms);
    }
    this.#changed();
  }

  #advance() {
    if (this.step + 1 < TOUR_STEPS.length) this.#show_step(this.step + 1);
    else this.#finish();
  }

  #finish() {
    this.#cancel();
    if (!this.done) {
      this.done = true;
      this.#markSeen();
    }
    this.phase = "closed";
    this.#changed();
  }

  next(): boolean {
    if (this.phase !== "steps") return false;
    this.#advance();
    return true;
  }

  back(): boolean {
    if (this.phase !== "steps") return false;
    if (this.step > 0) this.#show_step(this.step - 1);
    return true;
  }

  close(): boolean {
    if (this.phase !== "title" && this.phase !== "steps") return false;
    this.#cancel();
    this.phase = "closed";
    this.#markSeen();
    this.#changed();
    return true;
  }

  // The pointer rests on the caption, or leaves it.
  hover(on: boolean): void {
    if (on === this.hovering) return;
    this.hovering = on;
    if (this.phase !== "steps" || this.done) return;
    if (on && !this.paused) {
      this.remainingMs = Math.max(0, this.deadline - this.timers.now());
      this.#cancel();
      this.paused = true;
    } else if (!on && this.paused) {
      this.paused = false;
      this.deadline = this.timers.now() + this.remainingMs;
      this.#arm(() => this.#advance(), this.remainingMs);
    }
    this.#changed();
  }

  // A key the tour uses in its phase: answers whether it was taken.
  key(key: string): boolean {
    if (key === "Escape") return this.close();
    if (key === "ArrowRight") return this.next();
    if (key === "ArrowLeft") return this.back();
    return false;
  }

  destroy(): void {
    this.#cancel();
    this.#listeners.clear();
  }
}

// A title drawn letter by letter, its letters grouped by word so that a line
// breaks only between words; each letter keeps its place in the whole text
// for its delay.
export function word_letters(text: string): { ch: string; at: number }[][] {
  const out: { ch: string; at: number }[][] = [];
  let at = 0;
  for (const word of text.split(/\s+/).filter((w) => w !== "")) {
    out.push([...word].map((ch) => ({ ch, at: at++ })));
    at++;
  }
  return out;
}
