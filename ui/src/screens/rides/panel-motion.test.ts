import { describe, expect, it } from "vitest";
import { is_control, row_step, ROW_STAGGER_STEPS } from "./panel-motion";

describe("Your rides' motion", () => {
  it.each([
    [0, 0],
    [5, 5],
    [13, 13],
    [14, ROW_STAGGER_STEPS],
    [200, ROW_STAGGER_STEPS],
  ])("the row at place %d waits %d steps", (position, want) => {
    expect(row_step(position)).toBe(want);
  });

  it("a tap on a control is the control's; anywhere else it finishes the motion", () => {
    document.body.innerHTML = `<section><p id="text">Ride</p><button><span id="inside">Export TCX</span></button><a id="link" href="#">x</a></section>`;
    expect(is_control(document.getElementById("text"))).toBe(false);
    expect(is_control(document.getElementById("inside"))).toBe(true);
    expect(is_control(document.getElementById("link"))).toBe(true);
    expect(is_control(null)).toBe(false);
  });
});
