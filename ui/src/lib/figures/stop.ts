// Stopping and starting: a rider slowing without pedalling parks the cranks,
// unclips a foot, puts it down, perches on the saddle and then stands astride
// the top tube; pedalling again lands the foot and clips back in. Six
// channels (0 to 1) say how far each of these has come.
import type { StopRules } from "./data";

export type StopPhase = "riding" | "stopping" | "perched" | "astride" | "starting";
export interface Channels { seat: number; park: number; twist: number; down: number; perch: number; astride: number }
export interface StopState {
  phase: StopPhase;
  ch: Channels;
  distance: number;
  hovering: number;
  perchedFor: number;
  // While starting: the channels held at its start, the crank turns and the time since.
  from?: Channels;
  turns: number;
  since: number;
  lastCrank: number;
  afterHover: boolean;
}
export interface StopInputs { speed: number; cadence: number; power: number; crank: number; park: number; distance: number }

const zero = (): Channels => ({ seat: 0, park: 0, twist: 0, down: 0, perch: 0, astride: 0 });
const ones = (): Channels => ({ seat: 1, park: 1, twist: 1, down: 1, perch: 1, astride: 1 });
const clamp = (x: number) => Math.min(1, Math.max(0, x));
const smooth = (x: number) => { const t = clamp(x); return t * t * (3 - 2 * t); };
const TWO_PI = 2 * Math.PI;
const angleGap = (a: number, b: number) => Math.abs(((((a - b) % TWO_PI) + 3 * Math.PI) % TWO_PI) - Math.PI);

export interface StopStep { state: StopState; channels: Channels; snap: boolean }

export function stepStop(state: StopState | undefined, x: StopInputs, rules: StopRules, coastRpm: number, dt: number): StopStep {
  const own = state && { ...state, ch: { ...state.ch } };
  return stepStopInPlace(own, x, rules, coastRpm, dt, { state: own as StopState, channels: zero(), snap: false });
}

const rise = (c: Channels, k: keyof Channels, dt: number, seconds: number) => { c[k] = clamp(c[k] + dt / seconds); };
const fall = (c: Channels, k: keyof Channels, dt: number, seconds: number) => { c[k] = clamp(c[k] - dt / seconds); };

// The step changing `state` itself and writing the drawn channels into `out`: riders stepped every
// frame make no objects (only a reset or the start of a start makes one).
export function stepStopInPlace(state: StopState | undefined, x: StopInputs, rules: StopRules, coastRpm: number, dt: number, out: StopStep): StopStep {
  const pedalling = x.cadence >= coastRpm || x.power >= rules.pedal_power_w;
  const slow = x.speed < rules.stop_below_ms, still = x.speed < rules.ground_below_ms;
  const o = out.channels;
  out.snap = false;
  if (!state || Math.abs(x.distance - state.distance) > rules.reset_m) {
    const astride = still && !pedalling;
    const s: StopState = { phase: astride ? "astride" : "riding", ch: astride ? ones() : zero(), distance: x.distance, hovering: 0, perchedFor: 0, turns: 0, since: 0, lastCrank: x.crank, afterHover: false };
    Object.assign(o, s.ch);
    out.state = s;
    out.snap = true;
    return out;
  }
  const s = state;
  out.state = s;
  s.distance = x.distance;
  const turned = Math.abs(x.crank - s.lastCrank) / TWO_PI;
  s.lastCrank = x.crank;
  const c = s.ch;
  // Phase changes.
  let starts = false;
  if (s.phase === "riding") {
    if (slow && !pedalling && (!s.afterHover || still)) s.phase = "stopping";
    if (!slow) s.afterHover = false;
  } else if (s.phase === "stopping" || s.phase === "perched" || s.phase === "astride") {
    if (pedalling) starts = true;
    else if (!slow) s.phase = "riding";
  } else if (s.phase === "starting" && !pedalling) {
    s.phase = slow ? "stopping" : "riding";
  }
  if (starts) { s.phase = "starting"; s.from = { ...c }; s.turns = 0; s.since = 0; }
  switch (s.phase) {
    case "riding":
      c.park = 0;
      fall(c, "seat", dt, rules.seat_s); fall(c, "down", dt, rules.down_s); fall(c, "astride", dt, rules.rise_s);
      c.perch = Math.min(c.perch, c.down);
      if (c.down === 0) fall(c, "twist", dt, rules.twist_s);
      break;
    case "stopping": {
      c.park = 1;
      rise(c, "seat", dt, rules.seat_s);
      const near = angleGap(x.crank, x.park) <= (rules.twist_lead_deg * Math.PI) / 180;
      if (near || c.twist > 0) rise(c, "twist", dt, rules.twist_s);
      if ((near && c.twist >= 1 && c.seat >= 1 && still) || c.down > 0) rise(c, "down", dt, rules.down_s);
      c.perch = c.down;
      if (c.twist >= 1 && c.down === 0 && !still) {
        s.hovering += dt;
        if (s.hovering >= rules.hover_s) { s.phase = "riding"; s.hovering = 0; s.afterHover = true; }
      } else s.hovering = 0;
      if (c.down >= 1) { s.phase = c.astride >= 1 ? "astride" : "perched"; s.perchedFor = 0; }
      break;
    }
    case "perched":
      s.perchedFor += dt;
      if (s.perchedFor >= rules.perched_s) s.phase = "astride";
      break;
    case "astride":
      rise(c, "astride", dt, rules.slide_s);
      break;
    case "starting": {
      s.turns += turned;
      s.since += dt;
      const from = s.from ?? zero();
      const { land_turns: land, from_turns: start, done_turns: done } = rules.clip;
      const wasDown = from.down > 0;
      const landing = clamp(1 - s.turns / land);
      c.down = from.down * landing;
      c.perch = Math.min(from.perch, c.down);
      const clip = wasDown ? clamp((s.turns - start) / (done - start)) : clamp(s.turns / done);
      c.twist = from.twist * (1 - clip);
      const byTime = clamp(1 - s.since / rules.rise_s), byTurns = clamp(1 - s.turns / land);
      c.astride = from.astride * Math.max(smooth(byTime), smooth(byTurns));
      c.seat = from.seat * (1 - clip);
      c.park = 0;
      if (c.twist === 0 && c.down === 0 && c.astride === 0) { s.phase = "riding"; s.from = undefined; }
      Object.assign(o, c);
      return out;
    }
  }
  o.seat = smooth(c.seat); o.park = clamp(c.park); o.twist = smooth(c.twist); o.down = smooth(c.down); o.perch = smooth(c.perch); o.astride = smooth(c.astride);
  return out;
}
