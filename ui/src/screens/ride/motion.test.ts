import { describe, expect, it } from "vitest";
import { lifts_in, spring, toast_in, toast_out, TOAST_IN_MS, TOAST_OUT_MS } from "./motion";

const node = {} as Element;

describe("the HUD's motion", () => {
  it("a toast springs in over 380 ms from 40 px below and leaves in 260 ms, fading and sliding 40 px", () => {
    const enter = toast_in(node, { reduced: false });
    expect(enter.duration).toBe(TOAST_IN_MS);
    expect(enter.css!(0, 1)).toContain("translateY(40.00px)");
    expect(enter.css!(1, 0)).toContain("translateY(0.00px)");
    const leave = toast_out(node, { reduced: false });
    expect(leave.duration).toBe(TOAST_OUT_MS);
    expect(leave.css!(0, 1)).toBe("opacity: 0; transform: translateX(40.00px)");
  });

  it("with reduced motion a toast appears at once and leaves by fading only", () => {
    expect(toast_in(node, { reduced: true }).duration).toBe(0);
    expect(toast_out(node, { reduced: true }).css!(0.5, 0.5)).toBe("opacity: 0.5");
  });

  it("the spring starts at rest, overshoots and settles on 1", () => {
    const samples = Array.from({ length: 101 }, (_, i) => spring(i / 100));
    expect(samples[0]).toBe(0);
    expect(Math.max(...samples)).toBeGreaterThan(1);
    expect(samples[100]).toBe(1);
  });

  it.each([
    [true, true, true, true],
    [true, true, false, false], // no model yet: nothing to lift
    [false, true, true, false], // already lifted
    [true, false, true, false],
  ])("lift-in when loading %s, done %s, model %s: %s", (was, done, model, want) => {
    expect(lifts_in(was, done, model)).toBe(want);
  });
});
