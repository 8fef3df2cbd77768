import { describe, expect, it } from "vitest";
import { ghost_of, slide_panels } from "./slide";

describe("the panel's slide", () => {
  it("the old panel's copy can be seen but not reached: no ids, no test ids, inert, hidden from assistive technology", () => {
    const panel = document.createElement("div");
    panel.innerHTML = `<section data-testid="ride-panel" aria-labelledby="t"><h2 id="t" data-testid="ride-panel-title">Havel Loop</h2><button data-testid="rides-full-summary">Full summary</button></section>`;
    const ghost = ghost_of(panel);
    expect(ghost.textContent).toBe("Havel LoopFull summary");
    expect(ghost.querySelectorAll("[id], [data-testid]")).toHaveLength(0);
    expect(ghost.inert).toBe(true);
    expect(ghost.getAttribute("aria-hidden")).toBe("true");
    // The live panel keeps its names.
    expect(panel.querySelectorAll("[id], [data-testid]")).toHaveLength(3);
  });

  it("without animations the copy never enters the page", () => {
    const stack = document.createElement("div");
    const panel = document.createElement("div");
    stack.append(panel);
    (panel as { animate?: unknown }).animate = undefined;
    slide_panels(stack, panel, ghost_of(panel));
    expect(stack.children).toHaveLength(1);
  });
});
