// Component tests: a component mounted in the page's DOM for one test, with
// the root's context a screen needs, and the wait for answers in flight.
import { flushSync, mount, unmount, type Component } from "svelte";

// A screen's transitions go through `warp`; a test changes at once.
export const AT_ONCE_WARP = new Map<string, unknown>([["warp", (_to: string, change: () => void) => change()]]);

export interface Mounted {
  target: HTMLElement;
  q: (testid: string) => HTMLElement | null;
  // A button by its text, trimmed.
  button: (text: string) => HTMLButtonElement | null;
  gone: () => void;
}

export function mounted<P extends Record<string, unknown>>(component: Component<P>, props: P, context: Map<string, unknown> = AT_ONCE_WARP): Mounted {
  const target = document.createElement("div");
  document.body.append(target);
  const shown = mount(component, { target, props, context });
  flushSync();
  return {
    target,
    q: (testid) => target.querySelector<HTMLElement>(`[data-testid=${testid}]`),
    button: (text) => [...target.querySelectorAll("button")].find((b) => b.textContent?.trim() === text) ?? null,
    gone: () => {
      unmount(shown);
      target.remove();
    },
  };
}

// Lets the answers already given reach the page, then draws it.
export async function settle(turns = 5): Promise<void> {
  for (let i = 0; i < turns; i++) await Promise.resolve();
  flushSync();
}

// Rulers and other measured parts observe their size; jsdom lays nothing out.
export function without_layout(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
