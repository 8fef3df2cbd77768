// What goes into the anonymous usage reports: page views of the screens and
// panels, attended time on each, clicks, settings changed, rides. The tracker
// never asks whether the rider shares usage: the native side drops reports
// it must not send.
import type { Settings } from "../stores/settings";

export interface FootfallReport {
  url: string;
  title: string;
  name?: string;
  data?: Record<string, unknown>;
}
export interface TrackerDeps {
  now: () => number;
  send: (report: FootfallReport) => void;
  riding: () => boolean;
  visibility: { hidden: () => boolean; onChange: (listener: () => void) => () => void };
  every?: (fn: () => void, ms: number) => () => void;
  after?: (fn: () => void, ms: number) => () => void;
  defer?: (fn: () => void) => void;
}
export interface SettingChange {
  setting: string;
  was: string;
  now: string;
  value?: string | number;
}
export interface RideDescription {
  road: string;
  kind: "workout" | "group" | "free";
  ftp_test?: "on";
  trainer: "simulated" | "real";
  gears: "on" | "off";
}

// A ride's threshold test as "ride-started" reports it: the workout's
// `ftp_test` names its protocol ("ramp"), or is null for any other workout.
export function ftp_test_of(workout: unknown): Pick<RideDescription, "ftp_test"> {
  const t = workout && typeof workout === "object" ? (workout as { ftp_test?: unknown }).ftp_test : null;
  return typeof t === "string" && t !== "" ? { ftp_test: "on" } : {};
}

const STEP_MS = 15_000;
const LONGEST_STEP_MS = 30_000;
const BEAT_MS = 60_000;
const IDLE_MS = 300_000;
const SETTLE_MS = 1_000;
const BUCKET = 20;
const REFILL_PER_S = 10;
const OPEN_FOR_MARKS = [1, 5, 15, 30, 60, 90, 120, 180, 240];
const PRODUCT = "Zembrane";

interface Entry {
  id: number;
  place: string | null;
  panel: boolean;
}

export class UsageTracker {
  private root: Entry = { id: 0, place: null, panel: false };
  private panels: Entry[] = [];
  private nextId = 1;
  private flushQueued = false;
  private shownKey: string | null = null;
  private shownPath: string | null = null;
  private lastInput: number;
  private lastStep: number;
  private counting = false;
  private pageMs = 0;
  private beatMs = 0;
  private totalMs = 0;
  private openFor = 0;
  private pending = new Map<string, { was: string; last: SettingChange; cancel: () => void }>();
  private ride: { road: string; kind: string; since: number } | null = null;
  private tokens = BUCKET;
  private refilled: number;
  private stops: (() => void)[] = [];
  private every: (fn: () => void, ms: number) => () => void;
  private after: (fn: () => void, ms: number) => () => void;
  private defer: (fn: () => void) => void;

  constructor(private deps: TrackerDeps) {
    this.every = deps.every ?? ((fn, ms) => { const t = setInterval(fn, ms); return () => clearInterval(t); });
    this.after = deps.after ?? ((fn, ms) => { const t = setTimeout(fn, ms); return () => clearTimeout(t); });
    this.defer = deps.defer ?? ((fn) => queueMicrotask(fn));
    this.lastInput = this.lastStep = this.refilled = deps.now();
  }

  start(): void {
    this.lastInput = this.lastStep = this.deps.now();
    this.stops.push(this.every(() => this.step(), STEP_MS));
    this.stops.push(this.deps.visibility.onChange(() => this.visibilityChanged()));
  }
  stop(): void {
    for (const s of this.stops.splice(0)) s();
    for (const p of this.pending.values()) p.cancel();
    this.pending.clear();
  }
  listenToInput(target: EventTarget): void {
    const listener = () => this.input();
    const options = { capture: true, passive: true };
    for (const type of ["pointerdown", "keydown", "touchstart"]) {
      target.addEventListener(type, listener, options);
      this.stops.push(() => target.removeEventListener(type, listener, options));
    }
  }
  listenToClicks(target: EventTarget): void {
    const listener = (e: Event) => {
      const name = e.target instanceof Element ? controlName(e.target) : null;
      if (name) this.click(name);
    };
    const options = { capture: true, passive: true };
    target.addEventListener("click", listener, options);
    this.stops.push(() => target.removeEventListener("click", listener, options));
  }

  // ---- the page stack

  show(place: string | null): void {
    if (place === this.root.place) return;
    this.root = { ...this.root, place };
    this.changed();
  }
  push(place: string | null): number {
    const id = this.nextId++;
    this.panels.push({ id, place, panel: true });
    this.changed();
    return id;
  }
  replace(id: number, place: string | null): void {
    const entry = this.panels.find((p) => p.id === id);
    if (!entry || entry.place === place) return;
    entry.place = place;
    this.changed();
  }
  pop(id: number): void {
    const i = this.panels.findIndex((p) => p.id === id);
    if (i < 0) return;
    this.panels.splice(i, 1);
    this.changed();
  }
  private changed(): void {
    if (this.flushQueued) return;
    this.flushQueued = true;
    this.defer(() => {
      this.flushQueued = false;
      this.reconcile();
    });
  }
  private top(): { key: string; path: string } | null {
    let path: string | null = null;
    let key: string | null = null;
    for (const entry of [this.root, ...this.panels]) {
      if (entry.place === null) continue;
      path = panelPath(entry.place, path);
      key = `${entry.id}:${path}`;
    }
    return path === null || key === null ? null : { key, path };
  }
  private reconcile(): void {
    const top = this.top();
    if ((top?.key ?? null) === this.shownKey) return;
    this.settle(false);
    this.leave();
    this.shownKey = top?.key ?? null;
    this.shownPath = top?.path ?? null;
    this.beatMs = 0;
    this.counting = false;
    this.resume();
  }

  // ---- attention and time

  private attended(): boolean {
    return !this.deps.visibility.hidden() && (this.deps.riding() || this.deps.now() - this.lastInput < IDLE_MS);
  }
  private input(): void {
    this.lastInput = this.deps.now();
    this.resume();
  }
  private resume(): void {
    if (this.counting || !this.attended()) return;
    this.counting = true;
    this.lastStep = this.deps.now();
    this.beatMs = 0;
    this.pageview();
  }
  private visibilityChanged(): void {
    if (this.deps.visibility.hidden()) this.leaving();
    else this.resume();
  }
  private leaving(): void {
    this.settle(false);
    this.sendScreenTime();
    this.counting = false;
  }
  private elapsed(): number {
    const now = this.deps.now();
    const ms = Math.min(LONGEST_STEP_MS, Math.max(0, now - this.lastStep));
    this.lastStep = now;
    return ms;
  }
  private step(): void {
    const ms = this.elapsed();
    if (!this.attended()) {
      this.counting = false;
      return;
    }
    if (!this.counting) {
      this.resume();
      return;
    }
    this.add(ms, true);
  }
  private settle(heartbeat: boolean): void {
    if (!this.counting) return;
    const ms = this.elapsed();
    if (this.attended()) this.add(ms, heartbeat);
  }
  private add(ms: number, heartbeat: boolean): void {
    this.pageMs += ms;
    this.totalMs += ms;
    this.beatMs += ms;
    while (this.openFor < OPEN_FOR_MARKS.length && this.totalMs >= OPEN_FOR_MARKS[this.openFor] * 60_000) {
      this.event("open-for", { minutes: OPEN_FOR_MARKS[this.openFor] });
      this.openFor++;
    }
    if (this.beatMs >= BEAT_MS) {
      this.beatMs = 0;
      if (heartbeat) this.pageview();
    }
  }
  private leave(): void {
    this.sendScreenTime();
    this.pageMs = 0;
  }
  private sendScreenTime(): void {
    if (this.shownPath === null) return;
    const seconds = Math.round(this.pageMs / 5000) * 5;
    if (seconds <= 0) return;
    this.event("screen-time", { screen: this.shownPath, seconds });
    this.pageMs = Math.max(0, this.pageMs - seconds * 1000);
  }

  // ---- reports

  private pageview(): void {
    if (this.shownPath === null) return;
    this.report({ url: this.shownPath, title: pageTitle(this.shownPath) });
  }
  private event(name: string, data: Record<string, unknown>): void {
    const url = this.shownPath ?? "/";
    this.report({ url, title: pageTitle(url), name, data });
  }
  private admit(): boolean {
    const now = this.deps.now();
    this.tokens = Math.min(BUCKET, this.tokens + ((now - this.refilled) / 1000) * REFILL_PER_S);
    this.refilled = now;
    if (this.tokens < 1) return false;
    this.tokens -= 1;
    return true;
  }
  private report(r: FootfallReport): void {
    if (!this.admit()) return;
    try {
      this.deps.send(r);
    } catch {
      // Reports are fire and forget.
    }
  }

  click(control: string): void {
    this.event("click", { control });
  }
  action(action: string, by: "key" | "button"): void {
    this.event("action", { action, by });
  }

  settingsChanged(changes: SettingChange[]): void {
    for (const change of changes) {
      const waiting = this.pending.get(change.setting);
      waiting?.cancel();
      const was = waiting ? waiting.was : change.was;
      const cancel = this.after(() => this.settled(change.setting), SETTLE_MS);
      this.pending.set(change.setting, { was, last: change, cancel });
    }
  }
  private settled(setting: string): void {
    const p = this.pending.get(setting);
    if (!p) return;
    this.pending.delete(setting);
    if (p.last.now === p.was) return;
    this.event("setting-changed", p.last.value === undefined ? { setting } : { setting, value: p.last.value });
  }

  rideStarted(ride: RideDescription): void {
    this.ride = { road: ride.road, kind: ride.kind, since: this.deps.now() };
    this.event("ride-started", { ...ride });
  }
  rideEnded(how: "finished" | "failed" | "quit", minutes?: number): void {
    if (!this.ride) return;
    const { road, kind, since } = this.ride;
    this.ride = null;
    this.event("ride-ended", { road, kind, minutes: minutes ?? Math.round((this.deps.now() - since) / 60_000), how });
  }
  quitting(): void {
    this.leaving();
    for (const [setting, p] of [...this.pending]) {
      p.cancel();
      this.settled(setting);
    }
    this.rideEnded("quit");
  }
}

// ---------------------------------------------------------------------------
// Paths, titles, control names and setting changes

export const BUILT_IN_ROADS = [
  "paris-seine", "berlin-landmarks", "munich-landmarks", "london-landmarks", "nyc-central-park",
  "arena", "stallwies", "loisach", "havel-loop",
];
export function roadLabel(id: string | null | undefined, draft: boolean): string {
  return !draft && id && BUILT_IN_ROADS.includes(id) ? id : "draft";
}

export interface PageState {
  screen: string;
  loading: { kind: string; phase: string; roadId?: string | null };
  selectedRoadId: string | null;
  draft: boolean;
  summaryOpen: boolean;
}
export function pagePath(s: PageState): string | null {
  if (s.loading.kind === "ride" && s.loading.phase !== "done") return "/loading/" + roadLabel(s.loading.roadId ?? "", s.draft);
  if (s.summaryOpen) return "/summary";
  if (s.screen === "settings") return null;
  if (s.screen === "ride") return "/ride/" + roadLabel(s.selectedRoadId, s.draft);
  return "/" + s.screen;
}

export function panelPath(place: string, below: string | null): string {
  if (place.startsWith("/")) return place;
  const first = below?.split("/").filter(Boolean)[0];
  return first ? `/${first}/${place}` : `/${place}`;
}

const upper_first = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
export function pageTitle(path: string): string {
  const parts = path.split("/").filter(Boolean);
  if (parts.length === 0) return PRODUCT;
  const [first, ...rest] = parts;
  const head = first === "signin" ? "Sign in" : first === "ride-menu" ? "Ride Menu" : upper_first(first);
  const keep = first === "ride" || first === "loading";
  return [head, ...rest.map((p) => (keep ? p : upper_first(p))), PRODUCT].join(" · ");
}

// Longest prefix first; null marks controls reported as actions instead.
const CONTROL_PREFIXES: [string, string | null][] = (
  [
    ["name-country-option-", "name-country-option"],
    ["workout-erg-toggle", null],
    ["workout-intensity-", null],
    ["workout-road-chip", "workout-road-chip"],
    ["hub-card-workout-", "hub-card-workout"],
    ["remove-workout-", "remove-workout"],
    ["search-result-", "search-result"],
    ["device-locked-", "device-locked"],
    ["device-pair-", "device-pair"],
    ["workout-skip", null],
    ["hub-friend-", "hub-friend"],
    ["device-row-", "device-row"],
    ["hud-rider-", "hud-rider"],
    ["end-effort", null],
    ["request-", "request"],
    ["workout-", "workout"],
    ["hud-gear", null],
    ["friend-", "friend"],
    ["group-", "group"],
  ] as [string, string | null][]
).sort((a, b) => b[0].length - a[0].length);

const INTERACTIVE = 'button, a, [role="button"], input[type="checkbox"], input[type="radio"], input[type="range"], select, summary';

export function controlName(target: Element): string | null {
  if (target.closest("canvas")) return null;
  const control = target.closest(INTERACTIVE);
  if (!control) return null;
  const id = control.closest("[data-testid]")?.getAttribute("data-testid");
  if (!id) return "button";
  for (const [prefix, name] of CONTROL_PREFIXES) if (id.startsWith(prefix)) return name;
  const parts = id.split("-");
  const digit = parts.findIndex((p) => /\d/.test(p));
  if (digit === 0) return "button";
  return (digit < 0 ? parts : parts.slice(0, digit)).join("-");
}

const VALUE_KEYS = [
  "viewDistance", "buildingDetail", "treeDetail", "groundDetail", "waterQuality", "resolution", "antialiasing",
  "weather", "lookPin", "interfaceSize", "glowEffects", "minimap", "fullscreen", "virtualGears", "musicBuildUp",
  "vibration", "bikeSounds", "showDiagnostics", "showDraft", "difficulty", "roadAheadKm", "videoQuality",
  "pictureFit", "masterVolume", "musicVolume", "effectsVolume",
];
const CHANGED_KEYS = ["riderMassKg", "bikeMassKg", "cda", "ftpW", "kitChoice", "tunesOff", "workoutRoadId"];

export function settingValue(key: string, value: unknown): string | number {
  if (key === "lookPin") return value === null ? "match-time" : String(value);
  if (typeof value === "boolean") return value ? "on" : "off";
  if (key === "difficulty") return Math.round((value as number) * 100);
  if (key === "masterVolume" || key === "musicVolume" || key === "effectsVolume") return Math.round((value as number) * 10) * 10;
  if (key === "bikeSounds" && value && typeof value === "object") {
    const entries = Object.entries(value as Record<string, boolean>);
    const on = entries.filter(([, v]) => v).map(([k]) => k);
    return on.length === 0 ? "off" : on.length === entries.length ? "on" : on.join("+");
  }
  return String(value);
}

export function settingChanges(before: Partial<Settings>, after: Partial<Settings>): SettingChange[] {
  const out: SettingChange[] = [];
  const b = before as Record<string, unknown>;
  const a = after as Record<string, unknown>;
  for (const key of [...VALUE_KEYS, ...CHANGED_KEYS]) {
    if (key === "ftpW" && !after.ftpSetByRider) continue;
    const was = JSON.stringify(b[key] ?? null);
    const now = JSON.stringify(a[key] ?? null);
    if (was === now) continue;
    const change: SettingChange = { setting: key, was, now };
    if (VALUE_KEYS.includes(key)) change.value = settingValue(key, a[key] ?? null);
    out.push(change);
  }
  return out;
}

// The window's one tracker.
let current: UsageTracker | null = null;
export const setUsageTracker = (t: UsageTracker | null) => {
  current = t;
};
export const usageTracker = () => current;

// An element action for panels: the panel is a page of its own while shown.
export function trackPanel(_node: Element, place: string | null) {
  const tracker = usageTracker();
  const id = tracker?.push(place);
  return {
    update(next: string | null) {
      if (tracker && id !== undefined) tracker.replace(id, next);
    },
    destroy() {
      if (tracker && id !== undefined) tracker.pop(id);
    },
  };
}
