// The ruler picker's motion, in steps from the scale's start: a drag past
// either end shows a quarter of its overshoot (two steps at most), a fling
// slows by a constant factor a second and stops at the ends, and then the
// scale eases onto the nearest step.
export const OVERSHOOT_STEPS = 2;
export const OVERSHOOT_SHOWN = 0.25;
export const FLING_SHARE = 0.6;
export const FLING_DECAY_PER_S = 0.04;
export const EASE_DECAY_PER_S = 0.0005;
export const REST_WITHIN = 0.002;
// Below this speed (steps a second) a fling is over and the easing takes it.
export const FLING_STOP = 0.5;
export const SWEEP_MS = 900;

// Where a drag at `raw` is drawn, with `last` the scale's last step.
export function dragged(raw: number, last: number): number {
  if (raw < 0) return -Math.min(OVERSHOOT_STEPS, -raw) * OVERSHOOT_SHOWN;
  if (raw > last) return last + Math.min(OVERSHOOT_STEPS, raw - last) * OVERSHOOT_SHOWN;
  return raw;
}

export interface Fling {
  pos: number;
  speed: number;
  // The scale hit an end (the edge bump).
  bumped: boolean;
}
// One frame of a fling, `dt` seconds long.
export function fling_step(f: Fling, dt: number, last: number): Fling {
  let pos = f.pos + f.speed * dt;
  let speed = f.speed * Math.pow(FLING_DECAY_PER_S, dt);
  let bumped = false;
  if (pos < 0 || pos > last) {
    pos = Math.min(last, Math.max(0, pos));
    speed = 0;
    bumped = true;
  }
  if (Math.abs(speed) < FLING_STOP) speed = 0;
  return { pos, speed, bumped };
}

// One frame of the easing onto the nearest step; answers null once at rest.
export function ease_step(pos: number, dt: number, last: number): number | null {
  const target = Math.min(last, Math.max(0, Math.round(pos)));
  const next = target + (pos - target) * Math.pow(EASE_DECAY_PER_S, dt);
  return Math.abs(next - target) < REST_WITHIN ? null : next;
}

// The sweep a scene asks for: quartic ease-out over SWEEP_MS, or the
// sweep's own length.
export const sweep_at = (from: number, to: number, ms: number, total_ms = SWEEP_MS): number => {
  const t = total_ms <= 0 ? 1 : Math.min(1, Math.max(0, ms / total_ms));
  return from + (to - from) * (1 - Math.pow(1 - t, 4));
};

// The step index shown at a position, within the scale.
export const step_at = (pos: number, last: number): number => Math.min(last, Math.max(0, Math.round(pos)));

// The kind of tick at a step's value: labelled, mid or plain.
export function tick_kind(value: number, mid: number, labelled: number): "label" | "mid" | "plain" {
  const on = (every: number) => Math.abs(value / every - Math.round(value / every)) < 1e-6;
  return on(labelled) ? "label" : on(mid) ? "mid" : "plain";
}

// A page scroll that passes over the ruler must not turn it: a sideways wheel
// always turns it, an upright one only once the ruler has the focus and no
// scroll of the page is under way (its last wheel turn this recent, ms).
export const PAGE_SCROLL_MS = 500;
export function wheel_turns_ruler(w: { deltaX: number; deltaY: number; focused: boolean; since_page_wheel_ms: number }): boolean {
  if (Math.abs(w.deltaX) > Math.abs(w.deltaY)) return true;
  return w.focused && w.since_page_wheel_ms >= PAGE_SCROLL_MS;
}
