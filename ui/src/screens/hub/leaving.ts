// Today's card giving way to another: the old card stays a moment as a
// picture of itself that fades out over the new one. The picture is a copy
// no one can reach (no ids or test ids, inert, hidden from assistive
// technology) and holds no control: its buttons and links become plain
// text, with no label or title left, so that nothing finds the old card's
// controls beside the live card's while it fades.
import { ghost_of } from "../rides/slide";

export const CARD_OUT_MS = 120;
export const CARD_IN_MS = 320;

const CONTROLS = "button, a, input, select, textarea";
const NAMES = ["aria-label", "aria-labelledby", "aria-describedby", "aria-pressed", "title", "name", "href", "role", "tabindex", "for"];

// A copy of the card's body as it stands, with every control and name taken out.
export function leaving_copy(body: HTMLElement): HTMLElement {
  const copy = ghost_of(body);
  copy.classList.remove("panel-ghost");
  for (const control of [...copy.querySelectorAll<HTMLElement>(CONTROLS)]) {
    const text = document.createElement("span");
    text.className = control.className;
    text.append(...control.childNodes);
    control.replaceWith(text);
  }
  for (const e of [copy, ...copy.querySelectorAll<Element>("*")]) for (const name of NAMES) e.removeAttribute(name);
  // An image's name would still be read from its title element.
  for (const title of [...copy.querySelectorAll("title")]) title.remove();
  return copy;
}

// Lays the copy of `body` over the place it held in `card` (a positioned
// element) and removes it once it has faded; with `ms` 0 nothing is left.
export function leave_behind(card: HTMLElement, body: HTMLElement, ms: number = CARD_OUT_MS): HTMLElement | null {
  if (ms <= 0 || !body.isConnected) return null;
  const copy = leaving_copy(body);
  Object.assign(copy.style, {
    position: "absolute",
    top: `${body.offsetTop}px`,
    left: `${body.offsetLeft}px`,
    width: `${body.offsetWidth}px`,
    margin: "0",
    pointerEvents: "none",
  });
  copy.dataset.leaving = "";
  card.append(copy);
  copy.animate?.([{ opacity: 1 }, { opacity: 0 }], { duration: ms, easing: "ease-in", fill: "forwards" });
  setTimeout(() => copy.remove(), ms);
  return copy;
}
