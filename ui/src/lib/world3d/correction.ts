// The graphics correction: once per ride, after the world has settled, the
// world view counts its frames over a window and, when the machine cannot
// keep up, the graphics step down one rung. The ladder itself is the host's.

export interface CorrectionHost<Step> {
  // The next lighter step from the current graphics, or null.
  lighter(): Step | null;
  // The rider chose the graphics: leave them alone.
  chosen(): boolean;
  apply(step: Step): void;
  ended(): boolean;
  // The step was applied (the HUD says so).
  onApplied?(): void;
}
export interface CorrectionClock {
  set(fn: () => void, ms: number): unknown;
  clear(handle: unknown): void;
  now(): number;
}
export interface CorrectionOptions {
  allowed: boolean;
  delayMs: number;
  windowMs: number;
  clock: CorrectionClock;
  // Whether the page is hidden, and a way to hear when that changes.
  hidden(): boolean;
  watchHidden(fn: () => void): () => void;
  log(line: string): void;
}
export const CORRECTION_DELAY_MS = 10000;
export const CORRECTION_WINDOW_MS = 20000;
const MIN_FPS = 25;
const MAX_GAP_MS = 1000;

// Under automation the correction is off unless the page configuration
// switches it on; the configuration may also set its delays.
export interface CorrectionConfig {
  on?: unknown;
  delayMs?: unknown;
  windowMs?: unknown;
}
export function correction_settings(automated: boolean, config: CorrectionConfig | undefined): { allowed: boolean; delayMs: number; windowMs: number } {
  const ms = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : fallback);
  const on = typeof config?.on === "boolean" ? config.on : !automated;
  return {
    allowed: on,
    delayMs: automated ? ms(config?.delayMs, CORRECTION_DELAY_MS) : CORRECTION_DELAY_MS,
    windowMs: automated ? ms(config?.windowMs, CORRECTION_WINDOW_MS) : CORRECTION_WINDOW_MS,
  };
}

// Whether a window's frames call for lighter graphics.
export function too_slow(frames: number, seconds: number, largestGapMs: number): boolean {
  if (![frames, seconds, largestGapMs].every(Number.isFinite) || seconds <= 0) return false;
  return largestGapMs <= MAX_GAP_MS && frames / seconds < MIN_FPS;
}

// Runs the single check; answers a stop that cancels what is still pending.
export function startGraphicsCorrection<Step>(
  host: CorrectionHost<Step>,
  frameWindow: () => { frames: number; largestGapMs: number },
  o: CorrectionOptions,
): () => void {
  if (!o.allowed) return () => {};
  let timer: unknown = null;
  let unwatch = () => {};
  let stopped = false;
  const stop = () => {
    stopped = true;
    if (timer !== null) o.clock.clear(timer);
    timer = null;
    unwatch();
  };
  const eligible = () => !host.chosen() && host.lighter() !== null;
  const guarded = (name: string, fn: () => void) => () => {
    timer = null;
    if (stopped) return;
    try {
      fn();
    } catch {
      o.log(`graphics correction: ${name} failed, nothing changed`);
      stop();
    }
  };
  timer = o.clock.set(
    guarded("opening the window", () => {
      if (!eligible()) return stop();
      frameWindow();
      let hidden = o.hidden();
      unwatch = o.watchHidden(() => {
        if (o.hidden()) hidden = true;
      });
      const opened = o.clock.now();
      timer = o.clock.set(
        guarded("closing the window", () => {
          const { frames, largestGapMs } = frameWindow();
          const seconds = (o.clock.now() - opened) / 1000;
          const step = eligible() ? host.lighter() : null;
          if (step !== null && !hidden && !host.ended() && too_slow(frames, seconds, largestGapMs)) {
            host.apply(step);
            host.onApplied?.();
          }
          stop();
        }),
        o.windowMs,
      );
    }),
    o.delayMs,
  );
  return stop;
}
