// Moving between screens: the warp of a ride start, and back by Escape, by a
// swipe from the left edge or by the system's back button.

// The screen changes that warp; every other change is immediate.
const WARPS = new Set([
  "hub>roads", "hub>workouts", "hub>groups", "hub>ride", "roads>ride", "workouts>ride", "groups>ride",
  "rider>workouts", "onboarding>hub",
]);

export interface WarpDeps {
  current: () => string;
  reduced_motion: () => boolean;
  play: (sound: "Warp") => void;
  app_element: () => HTMLElement | null;
}

export function make_warp(deps: WarpDeps) {
  let under_way = false;
  return function warp(to: string, change: () => void): void {
    const from = deps.current();
    if (!WARPS.has(`${from}>${to}`)) return change();
    if (under_way) return;
    deps.play("Warp");
    if (deps.reduced_motion()) return change();
    under_way = true;
    const el = deps.app_element();
    el?.classList.remove("warp-in");
    el?.classList.add("warp-out");
    const streaks = document.createElement("div");
    streaks.className = "warp-streaks";
    const flash = document.createElement("div");
    flash.className = "warp-flash";
    document.body.append(streaks, flash);
    setTimeout(() => {
      if (deps.current() === from) change();
      el?.classList.replace("warp-out", "warp-in");
    }, 480);
    setTimeout(() => {
      el?.classList.remove("warp-out", "warp-in");
      streaks.remove();
      flash.remove();
      under_way = false;
    }, 1050);
  };
}

const TEXT_INPUTS = new Set(["text", "search", "email", "url", "tel", "password", "number"]);
export function is_text_field(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLInputElement) return TEXT_INPUTS.has(el.type);
  return el instanceof HTMLTextAreaElement || (el instanceof HTMLElement && el.isContentEditable);
}
export const modal_open = () => document.querySelector('[aria-modal="true"]') !== null;

function visible(el: Element): boolean {
  const r = (el as HTMLElement).getBoundingClientRect?.();
  return !!r && (r.width > 0 || r.height > 0) && getComputedStyle(el).visibility !== "hidden";
}

// The room-back registry: a screen's close function takes back presses first.
export interface RoomBack {
  close: (() => boolean) | null;
}

// Runs the back action: a registered close first, else the first visible
// back control of the screen in page order.
export function back_action(registry: RoomBack, screen_root: Element | null): boolean {
  if (registry.close?.()) return true;
  if (!screen_root) return false;
  const controls = screen_root.querySelectorAll(":scope > .back, [data-room-back]");
  for (const c of controls) {
    if (visible(c)) {
      (c as HTMLElement).click();
      return true;
    }
  }
  return false;
}

// A swipe from the left edge: one finger, ending at most 24 px (or the room's
// left edge) from where it started, 80 px rightwards and twice as far as up or down.
export function edge_swipe(start: { x: number; y: number }, end: { x: number; y: number }, room_left: number): boolean {
  const edge = Math.max(24, room_left);
  const dx = end.x - start.x;
  const dy = Math.abs(end.y - start.y);
  return start.x <= edge && dx >= 80 && dx >= 2 * dy;
}
