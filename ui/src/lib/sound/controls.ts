// Control sounds: a soft tap when the pointer comes over a button, link or
// option, a thock (or the control's own press sound) when it is pressed.
// Disabled controls and every control on the ride screen are silent.
import type { SoundEngine } from "./engine";
import { VOICES, type VoiceName } from "./voices";

const HOVER_GAP_S = 0.035;
// The press sounds a control may name in its `data-sound` attribute.
const PRESS_ALTERNATIVES: Record<string, VoiceName> = { chime: "Chime" };

// The control an event's target belongs to, or null.
export function control_of(target: EventTarget | null): Element | null {
  let el = target instanceof Element ? target : null;
  for (; el; el = el.parentElement) {
    const tag = el.tagName;
    const role = el.getAttribute("role");
    if (tag === "BUTTON" || (tag === "A" && el.hasAttribute("href")) || role === "button" || role === "option") return el;
  }
  return null;
}

function silent(control: Element): boolean {
  return (control as HTMLButtonElement).disabled === true || control.getAttribute("aria-disabled") === "true";
}

export interface ControlSoundDeps {
  engine: SoundEngine;
  screen: () => string;
  now_s: () => number;
  random?: () => number;
}

// Listens on a document (or any node) and answers the stop operation.
export function listen_control_sounds(root: Node, deps: ControlSoundDeps): () => void {
  const random = deps.random ?? Math.random;
  let last_hover = -Infinity;
  const over = (e: Event) => {
    const pe = e as PointerEvent;
    if (pe.pointerType === "touch" || deps.screen() === "ride") return;
    const control = control_of(pe.target);
    if (!control || silent(control)) return;
    const from = pe.relatedTarget;
    if (from instanceof Node && control.contains(from)) return;
    const now = deps.now_s();
    if (now - last_hover < HOVER_GAP_S) return;
    last_hover = now;
    const jitter = VOICES["Soft tap"].pitch_jitter ?? 0;
    deps.engine.play("Soft tap", { pitch: 1 + (random() * 2 - 1) * jitter });
  };
  const down = (e: Event) => {
    if (deps.screen() === "ride") return;
    const control = control_of(e.target);
    if (!control || silent(control)) return;
    const named = control.getAttribute("data-sound");
    deps.engine.play((named && PRESS_ALTERNATIVES[named]) || "Thock", { pitch: 1 });
  };
  root.addEventListener("pointerover", over);
  root.addEventListener("pointerdown", down);
  return () => {
    root.removeEventListener("pointerover", over);
    root.removeEventListener("pointerdown", down);
  };
}
