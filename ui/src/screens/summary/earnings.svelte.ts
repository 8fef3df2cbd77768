// What the ride earned, followed for as long as the summary is open: the
// answers of ride_earned (asked again as soon as each arrives while the
// server counts; the native side paces the questions), the figures' count-up
// and the level meter or the level-up. It lives with the page, not with the
// card, so that a change of layout redraws the card without asking again.
import { bridge_present } from "../../lib/bridge";
import * as commands from "../../lib/commands";
import { scripted_ride_earned } from "../../lib/fakes/ride-earned";
import { play_level_up } from "../../lib/sound/cues";
import { SILENT_ENGINE, type SoundEngine } from "../../lib/sound/engine";
import { follow_earnings, level_xp, meter_shares, type EarnedView } from "./cards";

export const COUNT_MS = { xp: 1300, cols: 1300, cheers: 900 };
const LEVEL_BAR_WAIT_MS = 1500;
const LEVEL_UP_PAUSE_MS = 400;
const LEVEL_ROLL_MS = 900;

export interface Meter {
  level: number;
  from: number;
  to: number;
  toNext: number | null;
}

export class Earnings {
  view = $state<EarnedView | null>(null);
  // The count-up's elapsed share of the longest figure's time, 0 to 1.
  progress = $state(0);
  meter = $state<Meter | null>(null);
  meterFull = $state(false);
  levelled = $state(false);
  #played = false;
  #counting = false;
  #gone = false;
  #frame = 0;
  #timers: ReturnType<typeof setTimeout>[] = [];
  readonly #animate: () => boolean;
  readonly #ask: () => Promise<unknown>;
  readonly #sound: SoundEngine;
  readonly #levelled: () => void;

  // `levelled` is told when the level-up plays (the page celebrates it).
  constructor(animate: () => boolean, sound: SoundEngine = SILENT_ENGINE, levelled: () => void = () => {}) {
    this.#animate = animate;
    this.#sound = sound;
    this.#levelled = levelled;
    this.#ask = bridge_present() ? () => commands.ride_earned() : scripted_ride_earned();
  }

  async start() {
    const settled = await follow_earnings(this.#ask, (v) => (this.view = v), () => !this.#gone);
    if (!settled || settled.state === "none") return;
    this.#count();
    await this.#settle(settled);
  }
  stop() {
    this.#gone = true;
    cancelAnimationFrame(this.#frame);
    this.#timers.forEach(clearTimeout);
  }
  // The card's turn in the page's reveal has come.
  play() {
    this.#played = true;
    this.#count();
  }

  #later(ms: number, f: () => void) {
    this.#timers.push(setTimeout(() => !this.#gone && f(), ms));
  }
  #count() {
    const v = this.view;
    if (!this.#played || this.#counting || !v || v.state === "none" || v.state === "counting") return;
    this.#counting = true;
    if (!this.#animate()) return void (this.progress = 1);
    const start = performance.now();
    const tick = (now: number) => {
      this.progress = this.#animate() ? Math.min(1, (now - start) / COUNT_MS.xp) : 1;
      if (this.progress < 1 && !this.#gone) this.#frame = requestAnimationFrame(tick);
    };
    this.#frame = requestAnimationFrame(tick);
  }
  #show_meter(m: Meter) {
    this.meter = m;
    this.meterFull = !this.#animate();
    requestAnimationFrame(() => (this.meterFull = true));
  }
  // The level bar's answer within its wait, else nothing.
  #level_bar(): Promise<unknown> {
    if (!bridge_present()) return Promise.resolve(null);
    return Promise.race([commands.progress_status().catch(() => null), new Promise((r) => this.#timers.push(setTimeout(() => r(null), LEVEL_BAR_WAIT_MS)))]);
  }
  async #settle(v: Exclude<EarnedView, { state: "none" }>) {
    const reached = v.rider_level_reached;
    if (reached === null) {
      const shares = meter_shares(await this.#level_bar(), v.xp);
      if (!this.#gone && shares) this.#show_meter(shares);
      return;
    }
    // A new level: the badge pops, the meter fills the level before, then
    // rolls into the new one.
    const pause = this.#animate() ? LEVEL_UP_PAUSE_MS : 0;
    this.#later(pause, () => {
      this.levelled = true;
      play_level_up(this.#sound);
      this.#levelled();
      this.#show_meter({ level: v.rider_level_before ?? reached - 1, from: 0, to: 1, toNext: null });
    });
    const shares = meter_shares(await this.#level_bar(), 0);
    this.#later(this.#animate() ? pause + LEVEL_ROLL_MS : 0, () =>
      this.#show_meter({ ...(shares ?? { level: reached, to: 0, toNext: level_xp(reached + 1) - level_xp(reached) }), from: 0 }),
    );
  }
}
