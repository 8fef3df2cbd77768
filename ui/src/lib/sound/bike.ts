// The bike sounds of a ride: a chain whir and pedal-stroke ticks while the
// own rider pedals, freewheel clicks while they coast, and a clunk when the
// pawls engage again. They follow the snapshot stream's speed and cadence and
// the crank angle the 3D view reports.
import type { SnapshotView } from "../api/snapshot-view";
import type { SoundEngine } from "./engine";

export interface BikeSwitches {
  chain: boolean;
  stroke: boolean;
  freewheel: boolean;
}

export interface BikeState {
  snapshots: number;
  target_speed: number;
  target_cadence: number;
  playing: BikeSwitches;
  clicks: number;
  strokes: number;
  clunks: number;
  crank: number;
  push: number;
}

export interface SnapshotSource {
  subscribe(callback: (s: SnapshotView) => void): () => void;
}

export interface BikeDeps {
  engine: SoundEngine;
  // The rider model's coast cadence; used only when a finite number from 0 to 60.
  coast_rpm: () => unknown;
  now_ms?: () => number;
  every?: (ms: number, f: () => void) => () => void;
  random?: () => number;
}

const TICK_MS = 25;
const STALE_MS = 500;
const CRANK_HOLD_MS = 250;
const SMOOTH_S = 0.05;
const MOVING_MS = 0.1;
const CLUNK_MS = 0.55;
const WHEEL_M = 2.105;
const ENGAGEMENTS = 24;
const CLICK_AHEAD_S = 0.1;
const MAX_CLICKS_PER_TICK = 200;
const CHAIN_GLIDE_S = 0.05;
const CHAIN_FIRST_GLIDE_S = 0.005;
const CHAIN_COAST_FADE_S = 0.5 / 3;
const PUSH_FLOOR = 0.12;
const PUSH_GLIDE_S = 0.012;
const TURN = 2 * Math.PI;
const DEG = Math.PI / 180;
const POWER_POINTS = [70 * DEG, 250 * DEG];
const PUSH_PEAK = 95 * DEG;

const NONE: BikeSwitches = { chain: false, stroke: false, freewheel: false };

// The coast cadence when it can be used, else null.
export function coast_cadence(v: unknown): number | null {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 && v <= 60 ? v : null;
}

// Which sounds play for a rider at a speed and cadence.
export function sounds_for(speed: number, cadence: number, coast: number | null, enabled: BikeSwitches): BikeSwitches {
  if (coast === null) return NONE;
  const moving = speed >= MOVING_MS;
  const coasting = !(cadence >= coast);
  return {
    chain: enabled.chain && moving && !coasting,
    stroke: enabled.stroke && moving && !coasting,
    freewheel: enabled.freewheel && moving && coasting,
  };
}

// The power points crossed by a forward step of the crank from one angle to
// the next; a step that is not finite, zero, backwards or of half a turn or
// more crosses none.
export function power_points_crossed(from: number, to: number): number {
  if (!Number.isFinite(from) || !Number.isFinite(to)) return 0;
  const step = (((to - from) % TURN) + TURN) % TURN;
  if (!(step > 0) || step >= Math.PI) return 0;
  let n = 0;
  for (const p of POWER_POINTS) n += Math.floor((from + step - p) / TURN) - Math.floor((from - p) / TURN);
  return n;
}

// The push gain at a crank angle while the crank moves forward.
export function push_level(angle: number): number {
  const lobe = (1 + Math.cos(2 * (angle - PUSH_PEAK))) / 2;
  return PUSH_FLOOR + (1 - PUSH_FLOOR) * lobe * lobe;
}

export const chain_hz = (cadence: number) => 1600 + 12 * cadence;
export const chain_pulse_hz = (cadence: number) => Math.max(1, (cadence / 60) * 50);
export const chain_gain = (cadence: number) => Math.min(0.018, (0.015 * cadence) / 90);
export const click_rate = (speed: number) => (speed / WHEEL_M) * ENGAGEMENTS;
export const click_gain = (speed: number) => Math.min(1, 0.55 + 0.05625 * speed);
export const stroke_gain = (cadence: number) => Math.min(1, cadence / 90);

interface Chain {
  context: AudioContext;
  source: AudioBufferSourceNode;
  pulse_osc: OscillatorNode;
  filter: BiquadFilterNode;
  push: GainNode;
  gain: GainNode;
  fresh: boolean;
}

const finite = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

export class BikeSounds {
  private enabled: BikeSwitches = { chain: true, stroke: true, freewheel: true };
  private s: BikeState = BikeSounds.fresh_state();
  private chain: Chain | null = null;
  private last_snapshot_ms = -Infinity;
  private last_tick_ms = 0;
  private last_crank_ms = -Infinity;
  private coast: number | null = null;
  private coasting = false;
  private had_snapshot = false;
  private speed = 0;
  private cadence = 0;
  private next_click = -Infinity;
  private last_step_forward = false;
  private readonly now_ms: () => number;
  private readonly every: (ms: number, f: () => void) => () => void;
  private readonly random: () => number;

  constructor(private readonly deps: BikeDeps) {
    this.now_ms = deps.now_ms ?? (() => performance.now());
    this.every = deps.every ?? ((ms, f) => {
      const id = setInterval(f, ms);
      return () => clearInterval(id);
    });
    this.random = deps.random ?? Math.random;
  }

  private static fresh_state(): BikeState {
    return { snapshots: 0, target_speed: 0, target_cadence: 0, playing: { ...NONE }, clicks: 0, strokes: 0, clunks: 0, crank: 0, push: PUSH_FLOOR };
  }

  get state(): BikeState {
    return { ...this.s, playing: { ...this.s.playing } };
  }

  setSounds(on: BikeSwitches): void {
    this.enabled = { chain: on.chain === true, stroke: on.stroke === true, freewheel: on.freewheel === true };
    if (this.had_snapshot) this.decide(false);
  }

  follow(snapshots: SnapshotSource): () => void {
    this.last_tick_ms = this.now_ms();
    const unsubscribe = snapshots.subscribe((s) => this.snapshot(s));
    const stop_tick = this.every(TICK_MS, () => this.tick());
    let stopped = false;
    return () => {
      if (stopped) return;
      stopped = true;
      unsubscribe();
      stop_tick();
      this.drop_chain();
      this.reset();
    };
  }

  crank(angle: number): void {
    if (!Number.isFinite(angle)) return;
    this.last_crank_ms = this.now_ms();
    this.move_crank(angle);
  }

  private reset() {
    this.s = BikeSounds.fresh_state();
    this.last_snapshot_ms = -Infinity;
    this.last_crank_ms = -Infinity;
    this.coast = null;
    this.coasting = false;
    this.had_snapshot = false;
    this.speed = 0;
    this.cadence = 0;
    this.next_click = -Infinity;
    this.last_step_forward = false;
  }

  private snapshot(snap: SnapshotView) {
    this.s.snapshots++;
    const self = snap.riders?.find((r) => r.id === snap.self_id);
    if (!self) return;
    this.last_snapshot_ms = this.now_ms();
    const speed = finite(self.speed_ms);
    const cadence = finite(self.cadence_rpm);
    this.s.target_speed = speed;
    this.s.target_cadence = cadence;
    const coast = coast_cadence(this.deps.coast_rpm());
    const coasting = coast !== null && !(cadence >= coast);
    if (
      coast !== null && this.had_snapshot && this.coast !== null && this.coasting && !coasting && speed >= CLUNK_MS && this.enabled.freewheel
    ) {
      this.deps.engine.play("Engagement clunk");
      this.s.clunks++;
    }
    this.coast = coast;
    this.coasting = coasting;
    this.had_snapshot = true;
    this.decide(false);
  }

  // Which sounds play now, and the chain's settings from the last snapshot.
  private decide(stale: boolean) {
    const before = this.s.playing;
    const now = stale ? NONE : sounds_for(this.s.target_speed, this.s.target_cadence, this.coast, this.enabled);
    this.s.playing = { ...now };
    if (!now.freewheel) this.next_click = -Infinity;
    const cadence = this.s.target_cadence;
    if (now.chain && !this.chain) this.build_chain();
    const c = this.chain;
    if (!c) return;
    const t = c.context.currentTime;
    const glide = c.fresh ? CHAIN_FIRST_GLIDE_S : CHAIN_GLIDE_S;
    c.fresh = false;
    if (!this.coasting) {
      c.filter.frequency.setTargetAtTime(chain_hz(cadence), t, glide);
      c.pulse_osc.frequency.setTargetAtTime(chain_pulse_hz(cadence), t, glide);
    }
    const coasting_at_speed = before.chain && !now.chain && this.coasting && this.s.target_speed >= MOVING_MS && !stale;
    c.gain.gain.setTargetAtTime(now.chain ? chain_gain(cadence) : 0, t, coasting_at_speed ? CHAIN_COAST_FADE_S : glide);
  }

  private build_chain() {
    const fx = this.deps.engine.effects();
    if (!fx) return;
    const ctx = fx.context;
    const source = ctx.createBufferSource();
    source.buffer = fx.noise;
    source.loop = true;
    const filter = ctx.createBiquadFilter();
    filter.type = "bandpass";
    filter.Q.value = 1.4;
    filter.frequency.value = chain_hz(this.s.target_cadence);
    const pulse = ctx.createGain();
    pulse.gain.value = 0.5;
    const pulse_osc = ctx.createOscillator();
    pulse_osc.type = "triangle";
    pulse_osc.frequency.value = chain_pulse_hz(this.s.target_cadence);
    const pulse_depth = ctx.createGain();
    pulse_depth.gain.value = 0.5;
    pulse_osc.connect(pulse_depth);
    pulse_depth.connect(pulse.gain);
    const push = ctx.createGain();
    push.gain.value = this.s.push;
    const gain = ctx.createGain();
    gain.gain.value = 0;
    source.connect(filter);
    filter.connect(pulse);
    pulse.connect(push);
    push.connect(gain);
    gain.connect(fx.effects);
    source.start(ctx.currentTime, 1.2);
    pulse_osc.start(ctx.currentTime);
    this.chain = { context: ctx, source, pulse_osc, filter, push, gain, fresh: true };
  }

  private drop_chain() {
    const c = this.chain;
    this.chain = null;
    if (!c) return;
    const t = c.context.currentTime;
    c.gain.gain.setTargetAtTime(0, t, CHAIN_GLIDE_S);
    for (const n of [c.source, c.pulse_osc]) {
      try {
        n.stop(t + 0.5);
      } catch {
        // already stopped
      }
    }
  }

  private move_crank(to: number) {
    const from = this.s.crank;
    const step = (((to - from) % TURN) + TURN) % TURN;
    this.last_step_forward = step > 0 && step < Math.PI;
    const crossed = power_points_crossed(from, to);
    this.s.crank = to;
    if (crossed > 0 && this.s.playing.stroke) {
      for (let i = 0; i < crossed; i++) this.deps.engine.play("Stroke tick", { gain: stroke_gain(this.cadence) });
      this.s.strokes += crossed;
    }
  }

  private tick() {
    const now = this.now_ms();
    const dt = Math.max(0, (now - this.last_tick_ms) / 1000);
    this.last_tick_ms = now;
    if (!this.had_snapshot) return;
    if (now - this.last_snapshot_ms > STALE_MS && (this.s.playing.chain || this.s.playing.stroke || this.s.playing.freewheel)) this.decide(true);
    const k = 1 - Math.exp(-dt / SMOOTH_S);
    this.speed += (this.s.target_speed - this.speed) * k;
    this.cadence += (this.s.target_cadence - this.cadence) * k;

    // Without angles from the 3D view the crank turns from the cadence, and
    // stands still while the rider coasts.
    const reported = now - this.last_crank_ms <= CRANK_HOLD_MS;
    let turning = reported && this.last_step_forward;
    if (!reported && !this.coasting) {
      const step = (Math.min(200, Math.max(0, this.cadence)) / 60) * dt * TURN;
      if (step > 0) {
        this.move_crank(this.s.crank + step);
        turning = true;
      }
    }
    this.s.push = turning ? push_level(this.s.crank) : PUSH_FLOOR;
    if (this.chain) this.chain.push.gain.setTargetAtTime(this.s.push, this.chain.context.currentTime, PUSH_GLIDE_S);

    if (this.s.playing.freewheel) this.schedule_clicks();
  }

  private schedule_clicks() {
    const fx = this.deps.engine.effects();
    if (!fx) return;
    const rate = click_rate(this.speed);
    if (!(rate > 0)) return;
    const now = fx.context.currentTime;
    if (this.next_click < now) this.next_click = now;
    const interval = 1 / rate;
    const gain = click_gain(this.speed);
    // A wild speed from a peer must not flood the context with clicks.
    for (let n = 0; n < MAX_CLICKS_PER_TICK && this.next_click <= now + CLICK_AHEAD_S; n++) {
      this.deps.engine.play("Freehub click", { at: this.next_click, gain });
      this.s.clicks++;
      this.next_click += interval * (1 + (this.random() * 2 - 1) * 0.03);
    }
  }
}

// The rider model's coast cadence (its default), until the avatar data
// reaches the interface and supplies its own.
export const RIDER_MODEL_COAST_RPM = 20;
