// The details panel's change of ride: the old content slides out to the left
// as a picture of itself (a copy no one can reach: no ids, no test ids, inert
// and hidden from assistive technology), while the live panel already holds
// the new ride and slides in from the right once the old one is out.
export const SLIDE_OUT = { ms: 180, px: 14 };
export const SLIDE_IN = { ms: 550, px: 22 };
const SLIDE_IN_EASE = "cubic-bezier(0.22, 1, 0.36, 1)";

// A copy of the panel as it stands, for the slide out only.
export function ghost_of(panel: HTMLElement): HTMLElement {
  const ghost = panel.cloneNode(true) as HTMLElement;
  for (const e of [ghost, ...ghost.querySelectorAll<HTMLElement>("[id], [data-testid]")]) {
    e.removeAttribute("id");
    e.removeAttribute("data-testid");
  }
  ghost.setAttribute("aria-hidden", "true");
  ghost.inert = true;
  ghost.classList.add("panel-ghost");
  return ghost;
}

// Plays the change over `panel` inside its `stack` (positioned, so that the
// copy lies over the same place). Without animations (a test page) the copy
// goes at once.
export function slide_panels(stack: HTMLElement, panel: HTMLElement, ghost: HTMLElement): void {
  if (typeof panel.animate !== "function") return;
  Object.assign(ghost.style, { position: "absolute", top: "0", left: "0", right: "0", pointerEvents: "none" });
  stack.append(ghost);
  ghost
    .animate([{ transform: "none", opacity: 1 }, { transform: `translateX(-${SLIDE_OUT.px}px)`, opacity: 0 }], { duration: SLIDE_OUT.ms, easing: "ease-in", fill: "forwards" })
    .finished.then(
      () => ghost.remove(),
      () => ghost.remove(),
    );
  panel.animate([{ transform: `translateX(${SLIDE_IN.px}px)`, opacity: 0 }, { transform: "none", opacity: 1 }], {
    duration: SLIDE_IN.ms,
    delay: SLIDE_OUT.ms,
    easing: SLIDE_IN_EASE,
    fill: "backwards",
  });
}
