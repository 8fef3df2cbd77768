// Which posture a rider takes and where its cranks stand: the pose chooser
// over speed, gradient, power, cadence and shelter with its dwell, the
// posture values of a pose and of a move between two, and the crank's turn
// with the cadence, easing to level pedals when coasting.
import type { AvatarData, AvatarSettings, Conditions, EdgeSpec, PoseName, PoseRules, PoseSpec, Rule, Transitions } from "./data";
import type { HandPlace, Posture } from "./rig";

export interface PoseInputs { speed: number; gradient: number; power: number; cadence: number; ftp: number | null; draftCut: number | null }
export interface ChoiceState {
  current?: PoseName; pending?: PoseName; held: number;
  speed: number; gradient: number; power: number; cadence: number; recent: number;
}
export const newChoice = (): ChoiceState => ({ held: 0, speed: NaN, gradient: NaN, power: NaN, cadence: NaN, recent: NaN });

const follow = (x: number, next: number, dt: number, tau: number) => {
  if (!Number.isFinite(next)) return x;
  if (!Number.isFinite(x) || tau <= 0) return next;
  return x + (next - x) * (1 - Math.exp(-dt / tau));
};

// A condition set read once into bounds, so choosing a pose every frame for every rider
// walks arrays instead of parsing key names. Each bound reads its input by its slot in the
// derived inputs (a name the chooser does not derive never holds).
const INPUTS = ["speed_kmh", "gradient", "power_w", "cadence_rpm", "power_ftp", "power_recent"] as const;
interface Bound { key: string; slot: number; min: boolean; bound: number }
interface Compiled { bounds: Bound[]; sheltered?: boolean; any?: { name: string; set: Compiled }[]; anyName?: string }
const compiled = new WeakMap<Conditions, Compiled>();
function compile(set: Conditions): Compiled {
  let c = compiled.get(set);
  if (!c) {
    const bounds: Bound[] = [];
    let sheltered: boolean | undefined;
    for (const [key, bound] of Object.entries(set)) {
      if (key === "any") continue;
      if (key === "sheltered") { sheltered = bound as boolean; continue; }
      const input = key.replace(/_(min|max)$/, "");
      bounds.push({ key, slot: (INPUTS as readonly string[]).indexOf(input), min: key.endsWith("_min"), bound: bound as number });
    }
    const any = set.any?.map((a) => ({ name: a.name, set: compile(a.when) }));
    c = { bounds, sheltered, any, anyName: any && `any (${any.map((a) => a.name).join(", ")})` };
    compiled.set(set, c);
  }
  return c;
}

// A rule list read once: each rule's entry and stay conditions compiled, found by one lookup a choice.
interface CompiledRule { rule: Rule; enter: Compiled; stay: Compiled }
const compiledRules = new WeakMap<PoseRules, CompiledRule[]>();
function rulesOf(rules: PoseRules): CompiledRule[] {
  let c = compiledRules.get(rules);
  if (!c) { c = rules.rules.map((rule) => ({ rule, enter: compile(rule.enter), stay: compile(rule.stay) })); compiledRules.set(rules, c); }
  return c;
}

// One condition set against the derived inputs; the first failing condition's name, or undefined when it holds.
function failingOf(c: Compiled, values: Float64Array, sheltered: boolean): string | undefined {
  if (c.sheltered !== undefined && sheltered !== c.sheltered) return "sheltered";
  for (const b of c.bounds) {
    const v = b.slot < 0 ? NaN : values[b.slot];
    if (!Number.isFinite(v)) return b.key;
    if (b.min ? !(v >= b.bound) : !(v <= b.bound)) return b.key;
  }
  if (!c.any) return undefined;
  for (const alt of c.any) if (failingOf(alt.set, values, sheltered) === undefined) return undefined;
  return c.anyName;
}

// `explain` off skips writing the reason, for riders drawn every frame.
export function choosePose(inputs: PoseInputs, state: ChoiceState, rules: PoseRules, coastRpm: number, dt: number, stopping = false, explain = true): { pose: PoseName; state: ChoiceState; why: string } {
  const s: ChoiceState = { ...state };
  const reasons: string[] | undefined = explain ? [] : undefined;
  const pose = choosePoseInPlace(inputs, s, rules, coastRpm, dt, stopping, reasons);
  return { pose, state: s, why: reasons?.join("; ") ?? "" };
}

// The chooser's derived inputs (in the order of INPUTS), one record for every rider and frame.
const derived = new Float64Array(INPUTS.length);

// The chooser stepping `s` itself, the reasons pushed only when asked for: riders
// chosen for every frame make no objects.
export function choosePoseInPlace(inputs: PoseInputs, s: ChoiceState, rules: PoseRules, coastRpm: number, dt: number, stopping = false, reasons?: string[]): PoseName {
  const pedalling = inputs.cadence >= coastRpm;
  s.speed = Number.isFinite(inputs.speed) ? inputs.speed : s.speed;
  s.gradient = Number.isFinite(inputs.gradient) ? inputs.gradient : s.gradient;
  s.power = follow(s.power, inputs.power, dt, rules.smoothing_s);
  s.recent = follow(s.recent, inputs.power, dt, rules.recent_s);
  s.cadence = pedalling ? follow(s.cadence, inputs.cadence, dt, rules.smoothing_s) : s.cadence;
  const ftp = inputs.ftp && inputs.ftp > 0 ? inputs.ftp : rules.defaults.ftp_w;
  const values = derived;
  values[0] = s.speed * 3.6; values[1] = s.gradient; values[2] = s.power; values[3] = pedalling ? s.cadence : NaN;
  values[4] = s.power / ftp; values[5] = s.power / Math.max(s.recent, rules.recent_floor_ftp * ftp);
  let chosen: Rule | undefined;
  const known = inputs.draftCut !== null && Number.isFinite(inputs.draftCut);
  const list = rulesOf(rules);
  for (let n = 0; n < list.length; n++) {
    const { rule, enter, stay } = list[n];
    if (rule.needs_pedalling && !pedalling) { reasons?.push(`rule ${n + 1} (${rule.pose}) needs pedalling`); continue; }
    const set = rule.pose === s.current ? stay : enter;
    const sheltered = known ? (inputs.draftCut as number) >= rules.sheltered_cut : (rule.unknown_draft ?? rules.defaults.unknown_draft) === "sheltered";
    const fail = failingOf(set, values, sheltered);
    if (fail === undefined) { chosen = rule; reasons?.push(`rule ${n + 1} (${rule.pose}) holds`); break; }
    reasons?.push(`rule ${n + 1} (${rule.pose}) fails ${fail}`);
  }
  const pose = (chosen ?? rules.rules[rules.rules.length - 1]).pose;
  if (!stopping) {
    if (s.current === undefined) { s.current = pose; s.pending = undefined; s.held = 0; }
    else if (pose === s.current) { s.pending = undefined; s.held = 0; }
    else if (pose === s.pending) { s.held += dt; if (s.held >= rules.dwell_s) { s.current = pose; s.pending = undefined; s.held = 0; } }
    else { s.pending = pose; s.held = 0; if (rules.dwell_s <= 0) { s.current = pose; s.pending = undefined; } }
  }
  return s.current ?? pose;
}

// A pose's posture values with the defaults filled in.
export function postureOf(data: AvatarData, pose: PoseName): Posture {
  const p: PoseSpec = data.poses[pose], d = data.avatar.posture_defaults;
  return {
    hip: [...p.hip], armReach: p.armReach ?? d.armReach, neck: p.neck ?? d.neck, gazeDownDeg: p.gazeDownDeg ?? d.gazeDownDeg,
    rock: p.rock, pedal: p.pedal ? 1 : 0, hands: { l: { from: p.grip, to: p.grip, t: 0 }, r: { from: p.grip, to: p.grip, t: 0 } },
    bob: data.fits.bob[pose] ?? { depth: 0, at: 0 },
  };
}

export function edgeOf(t: Transitions, from: PoseName, to: PoseName): EdgeSpec {
  const e = t.edges[`${from}>${to}`] ?? {};
  return { ...t.default, ...e, curves: { ...t.default.curves, ...(e.curves ?? {}) } };
}

// A curve's share at t: a monotone cubic through its points.
export function curveAt(points: [number, number][] | undefined, t: number): number {
  if (!points || points.length < 2) return Math.min(1, Math.max(0, t));
  const x = Math.min(1, Math.max(0, t));
  let k = 0;
  while (k < points.length - 2 && x > points[k + 1][0]) k++;
  const slope = (i: number) => (points[i + 1][1] - points[i][1]) / (points[i + 1][0] - points[i][0]);
  const tangent = (i: number): number => {
    if (i === 0 || i === points.length - 1) return 0;
    const m0 = slope(i - 1), m1 = slope(i);
    if (m0 * m1 <= 0) return 0;
    const h0 = points[i][0] - points[i - 1][0], h1 = points[i + 1][0] - points[i][0];
    return (3 * (h0 + h1)) / ((2 * h1 + h0) / m0 + (h1 + 2 * h0) / m1);
  };
  const [x0, y0] = points[k], [x1, y1] = points[k + 1];
  const h = x1 - x0, s = (x - x0) / h;
  const h00 = 2 * s ** 3 - 3 * s ** 2 + 1, h10 = s ** 3 - 2 * s ** 2 + s, h01 = -2 * s ** 3 + 3 * s ** 2, h11 = s ** 3 - s ** 2;
  return h00 * y0 + h10 * h * tangent(k) + h01 * y1 + h11 * h * tangent(k + 1);
}

// The values part way along an edge: each channel by its own curve; the hands move one after the other.
export function blendPosture(a: Posture, b: Posture, edge: EdgeSpec, t: number): Posture {
  const c = (ch: string) => curveAt(edge.curves[ch], t);
  const mix = (x: number, y: number, s: number) => x + (y - x) * s;
  const up = c("hipUp"), fw = c("hipForward");
  const gripShare = c("grip");
  const hands = { l: { ...a.hands.l }, r: { ...a.hands.r } };
  // Where each hand sets out from and how far along toward b's grip it already is: a hand
  // caught between two grips (a move begun from the values of a moment) goes on, or back, from
  // where it is; one between two other grips sets out from the grip it is nearer.
  const leg = (side: "l" | "r"): HandPlace | undefined => {
    const h = a.hands[side], want = b.hands[side].to;
    const travelling = h.from !== h.to && h.t > 0 && h.t < 1;
    if (!travelling) { const at = h.t >= 1 ? h.to : h.from === h.to ? h.to : h.from; return at === want ? undefined : { from: at, to: want, t: 0 }; }
    if (h.to === want) return { from: h.from, to: want, t: h.t };
    if (h.from === want) return { from: h.to, to: want, t: 1 - h.t };
    const near = h.t < 0.5 ? h.from : h.to;
    return near === want ? undefined : { from: near, to: want, t: 0 };
  };
  const legs = { l: leg("l"), r: leg("r") };
  const both = !!legs.l && !!legs.r;
  // Of two hands that change, the one further along goes first, the lead hand when they are level.
  const first = both ? (legs.l!.t > legs.r!.t ? "l" : legs.r!.t > legs.l!.t ? "r" : edge.lead_hand) : undefined;
  for (const side of ["l", "r"] as const) {
    const g = legs[side];
    if (!g) continue;
    const span = both ? (side === first ? [0, 0.5] : [0.5, 1]) : [0, 1];
    const local = Math.min(1, Math.max(0, (gripShare - span[0]) / (span[1] - span[0])));
    hands[side] = { from: g.from, to: g.to, t: g.t + (1 - g.t) * local };
  }
  const saddle = c("saddle");
  return {
    hip: [mix(a.hip[0], b.hip[0], up), mix(a.hip[1], b.hip[1], fw), mix(a.hip[2], b.hip[2], up)],
    armReach: mix(a.armReach, b.armReach, c("armReach")), neck: mix(a.neck, b.neck, c("neck")), gazeDownDeg: mix(a.gazeDownDeg, b.gazeDownDeg, c("gazeDownDeg")),
    rock: mix(a.rock, b.rock, c("rock")), pedal: mix(a.pedal, b.pedal, c("pedal")), hands,
    bob: { depth: mix(a.bob.depth, b.bob.depth, saddle), at: mix(a.bob.at, b.bob.at, saddle) },
  };
}

// A rider's move between poses. `table` (baked riders, whose moves are baked tables
// between two poses): a wish for the pose being left turns the move back; any other
// waits until the move has arrived. `live` (the own avatar, solved every frame): a new
// wish during a move starts a new move at once from the blended values of the moment.
export type PathMode = "live" | "table";
export class PosturePath {
  from: PoseName; to: PoseName; t = 1; queued?: PoseName; waiting = false;
  // Live mode: the blended values a move set out from when it began part way along another
  // (undefined when it set out from the pose `from` itself).
  start?: Posture;
  constructor(start: PoseName, readonly mode: PathMode = "table") { this.from = start; this.to = start; }
  get current(): PoseName { return this.t >= 1 ? this.to : this.from; }
  advance(wanted: PoseName, crank: number, cadence: number, dt: number, data: AvatarData): void {
    if (this.t >= 1) {
      const next = this.queued ?? wanted;
      this.queued = undefined;
      if (next !== this.to) { this.from = this.to; this.to = next; this.t = 0; this.start = undefined; this.waiting = edgeOf(data.transitions, this.from, this.to).start_phase_deg !== undefined; }
    } else if (wanted !== this.to && this.mode === "live") {
      // The move's edge is named from the pose it was heading to.
      const at = this.values(data);
      this.from = this.to; this.to = wanted; this.t = 0; this.start = at;
      this.waiting = edgeOf(data.transitions, this.from, this.to).start_phase_deg !== undefined;
    } else if (wanted === this.from && wanted !== this.to) {
      [this.from, this.to] = [this.to, this.from];
      this.t = 1 - this.t;
    } else if (wanted !== this.to) this.queued = wanted;
    if (this.t >= 1) return;
    const edge = edgeOf(data.transitions, this.from, this.to);
    if (this.waiting) {
      const phase = ((edge.start_phase_deg ?? 0) * Math.PI) / 180;
      const pedalsFully = this.start ? this.start.pedal >= 1 : data.poses[this.from].pedal;
      const at = ((crank - phase) % Math.PI + Math.PI) % Math.PI;
      if (!pedalsFully || cadence < data.avatar.coast_rpm || at < (cadence / 60) * dt * 2 * Math.PI + 1e-9) this.waiting = false;
      else return;
    }
    this.t = Math.min(1, this.t + dt / edge.duration_s);
    if (this.t >= 1) this.start = undefined;
  }
  // The blended posture of the moment.
  values(data: AvatarData): Posture {
    if (this.t >= 1) return postureOf(data, this.to);
    return blendPosture(this.start ?? postureOf(data, this.from), postureOf(data, this.to), edgeOf(data.transitions, this.from, this.to), this.t);
  }
  pedal(data: AvatarData): number {
    if (this.t >= 1) return data.poses[this.to].pedal ? 1 : 0;
    const a = this.start ? this.start.pedal : data.poses[this.from].pedal ? 1 : 0, b = data.poses[this.to].pedal ? 1 : 0;
    return a + (b - a) * curveAt(edgeOf(data.transitions, this.from, this.to).curves.pedal, this.t);
  }
}

const TWO_PI = 2 * Math.PI;
// The crank's next angle: the free turn at the cadence, eased toward level pedals by what is not pedalled.
export function turnCrank(angle: number, cadence: number, dt: number, settings: AvatarSettings, pedalShare: number, park = 0, parkAngle = 0, backpedalRpm = 28): number {
  if (!Number.isFinite(cadence)) return angle;
  const free = (Math.min(200, Math.max(0, cadence)) / 60) * dt * TWO_PI;
  const share = cadence >= settings.coast_rpm ? pedalShare : 0;
  let next = angle + free * share;
  if (share < 1) {
    const level = Math.PI / 2 + Math.round((angle - Math.PI / 2) / Math.PI) * Math.PI;
    next += (level - angle) * (1 - Math.exp(-settings.coast_ease_per_s * dt)) * (1 - share);
  }
  if (park > 0) {
    const ahead = (((parkAngle - angle) % TWO_PI) + TWO_PI) % TWO_PI;
    const toward = ahead < Math.PI / 6 ? ahead : ahead - TWO_PI;
    const ease = toward * (1 - Math.exp(-settings.coast_ease_per_s * dt));
    const cap = (backpedalRpm / 60) * dt * TWO_PI;
    next = next + (angle + Math.max(-cap, Math.min(cap, ease)) - next) * Math.min(1, park);
  }
  return next;
}

// A start angle from a rider's id, so riders do not pedal in step.
export function crankStart(id: number): number {
  let h = Math.imul(id ^ 0x9e3779b9, 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  h ^= h >>> 16;
  return ((h >>> 0) / 4294967296) * TWO_PI;
}
