// The motion of Your rides: the rows entering one after another, and the
// picked ride's panel playing at once.

// The panel's numbers count up this long (ms), as the summary's do.
export const NUMBERS_COUNT_MS = 1100;
// Rows enter this far apart (ms), for at most this many steps.
export const ROW_STAGGER_MS = 40;
export const ROW_STAGGER_STEPS = 13;

// How many steps a row at `position` (0 the first) waits before it enters.
export const row_step = (position: number): number => Math.min(Math.max(0, Math.floor(position)), ROW_STAGGER_STEPS);

// A tap on a control does its own work; a tap anywhere else finishes the motion.
export const is_control = (target: EventTarget | null): boolean =>
  target instanceof Element && target.closest("button, a, input, select, textarea, summary, [role=button], [role=radio], [role=tab]") !== null;

// Runs `f` once the current frame is drawn; answers a way to call it off.
export function after_frame(f: () => void): () => void {
  if (typeof requestAnimationFrame !== "function") {
    f();
    return () => {};
  }
  const id = requestAnimationFrame(() => f());
  return () => cancelAnimationFrame(id);
}
