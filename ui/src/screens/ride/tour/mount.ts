// The guided tour's entry, loaded on demand as its own chunk: mounts the
// tour's layer over the page and wires its keys and the menu button.
import { mount, unmount } from "svelte";
import { is_text_field } from "../../../root/navigation";
import GameTour from "./GameTour.svelte";
import { TourMachine, type SeenStore, type TourRoad } from "./tour";

export interface GameTourHandle {
  lifted(road: TourRoad): void;
  show(road: TourRoad): void;
  destroy(): void;
}

// Keys aimed at a form field or an editable element are the field's.
export function field_key(target: EventTarget | null): boolean {
  const t = target instanceof Element ? target : null;
  return t instanceof HTMLInputElement || t instanceof HTMLSelectElement || is_text_field(t) === true;
}

export function mountGameTour(hud: HTMLElement, seen: SeenStore, mobile: boolean): GameTourHandle {
  const machine = new TourMachine(seen, {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    now: () => performance.now(),
  });
  const layer = document.createElement("div");
  layer.className = "tour";
  layer.dataset.testid = "tour";
  document.body.append(layer);
  const view = mount(GameTour, { target: layer, props: { machine, hud, mobile } });

  // Keys come to the tour before every other handler (the window's capture
  // phase; the ride screen listens on the document), unless something took
  // them or the focus is in a form field.
  const onkey = (e: KeyboardEvent) => {
    if (e.defaultPrevented || field_key(e.target)) return;
    if (machine.key(e.key)) {
      e.preventDefault();
      e.stopImmediatePropagation();
    }
  };
  // The menu button closes the tour (and still opens the menu).
  const onclick = (e: MouseEvent) => {
    const b = (e.target as Element | null)?.closest?.('[data-testid="ride-menu-button"]');
    if (b && hud.contains(b)) machine.close();
  };
  window.addEventListener("keydown", onkey, true);
  window.addEventListener("click", onclick, true);

  return {
    lifted: (road) => machine.lifted(road),
    show: (road) => machine.show(road),
    destroy() {
      window.removeEventListener("keydown", onkey, true);
      window.removeEventListener("click", onclick, true);
      machine.destroy();
      void unmount(view);
      layer.remove();
    },
  };
}
