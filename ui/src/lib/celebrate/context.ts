// The celebration the root hands to every component: its three operations
// go to the overlay the root mounts, and do nothing while none is mounted
// (or outside the root).
import { getContext, setContext } from "svelte";
import type { Celebrate } from "./celebration";

const CELEBRATE = Symbol("celebrate");

export class CelebrationPlayer implements Celebrate {
  #target: Celebrate | null = null;
  // The overlay attaches itself when mounted; the answer detaches it.
  attach(target: Celebrate): () => void {
    this.#target = target;
    return () => {
      if (this.#target === target) this.#target = null;
    };
  }
  full(x: number, y: number): void {
    this.#target?.full(x, y);
  }
  small(x: number, y: number): void {
    this.#target?.small(x, y);
  }
  rideOn(x: number, y: number): void {
    this.#target?.rideOn(x, y);
  }
}

const NOBODY = new CelebrationPlayer();

export function provide_celebration(player: CelebrationPlayer): void {
  setContext(CELEBRATE, player);
}
// Call during a component's set-up.
export function use_celebration(): Celebrate {
  return getContext<Celebrate | undefined>(CELEBRATE) ?? NOBODY;
}

// The middle of an element and the middle of its left edge, in window
// pixels, kept inside the window: an element scrolled out of view still
// celebrates where the rider can see it.
const inside = (x: number, y: number) => ({
  x: Math.min(window.innerWidth, Math.max(0, x)),
  y: Math.min(window.innerHeight, Math.max(0, y)),
});
export function centre_of(element: Element): { x: number; y: number } {
  const r = element.getBoundingClientRect();
  return inside(r.left + r.width / 2, r.top + r.height / 2);
}
export function left_edge_of(element: Element): { x: number; y: number } {
  const r = element.getBoundingClientRect();
  return inside(r.left, r.top + r.height / 2);
}
