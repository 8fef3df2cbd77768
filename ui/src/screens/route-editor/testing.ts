// For the route editor's component tests: one component mounted at a time and
// taken down after each case, and a wait for the promise chains it starts.
import { flushSync, mount, unmount } from "svelte";
import { afterEach } from "vitest";

let target: HTMLElement | null = null;
let shown: Record<string, unknown> | null = null;

export function mounting() {
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
    target = null;
  });
  return {
    place<P extends Record<string, unknown>>(component: unknown, props: P) {
      target = document.createElement("div");
      document.body.append(target);
      shown = mount(component as never, { target, props }) as Record<string, unknown>;
      flushSync();
      return { shown, target };
    },
    q: (id: string) => target?.querySelector(`[data-testid=${id}]`) as HTMLElement | null,
    root: () => target!,
  };
}

export async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
  flushSync();
}
