// The HUD's motion: toasts spring in and slide out, the panels lift in
// when the loading ends. Reduced motion keeps the fades and drops the moves.
import type { TransitionConfig } from "svelte/transition";

export const TOAST_IN_MS = 380;
export const TOAST_OUT_MS = 260;
export const TOAST_SLIDE_PX = 40;
// The panels' lift-in: from this far above, the gradient and road-ahead
// panels this much later than the rest.
export const LIFT_PX = 14;
export const LIFT_MS = 520;
export const LIFT_LATER_MS = 80;

// A damped spring from 0 to 1 that overshoots a little before it settles.
export const spring = (t: number): number => (t >= 1 ? 1 : 1 - Math.exp(-6 * t) * Math.cos(9 * t));

export function toast_in(_node: Element, { reduced }: { reduced: boolean }): TransitionConfig {
  if (reduced) return { duration: 0 };
  return { duration: TOAST_IN_MS, easing: spring, css: (t) => `transform: translateY(${((1 - t) * TOAST_SLIDE_PX).toFixed(2)}px); opacity: ${Math.min(1, t * 2)}` };
}
export function toast_out(_node: Element, { reduced }: { reduced: boolean }): TransitionConfig {
  return { duration: TOAST_OUT_MS, css: (t, u) => (reduced ? `opacity: ${t}` : `opacity: ${t}; transform: translateX(${(u * TOAST_SLIDE_PX).toFixed(2)}px)`) };
}

// Whether the panels lift in: once, when the loading ends while the HUD
// already has a model to show.
export const lifts_in = (was_loading: boolean, done: boolean, has_model: boolean): boolean => was_loading && done && has_model;
