import { describe, expect, it } from "vitest";
import { dragged, ease_step, fling_step, step_at, sweep_at, tick_kind, wheel_turns_ruler } from "./ruler";
import { repeat_delay } from "./stepper";

describe("the ruler's motion", () => {
  it.each([
    [5, 5],
    [-1, -0.25],
    [-2, -0.5],
    [-9, -0.5], // never more than two steps past the start
    [11, 10.25],
    [30, 10.5],
  ])("a drag to %d steps is drawn at %d (scale of 10 steps)", (raw, shown) => {
    expect(dragged(raw, 10)).toBe(shown);
  });

  it("a fling slows by the decay a second and comes to rest inside the scale", () => {
    let f = { pos: 0, speed: 20, bumped: false };
    f = fling_step(f, 1, 100);
    expect(f.pos).toBe(20);
    expect(f.speed).toBeCloseTo(0.8);
    for (let i = 0; i < 50 && f.speed !== 0; i++) f = fling_step(f, 0.1, 100);
    expect(f.speed).toBe(0);
    expect(f.bumped).toBe(false);
    expect(f.pos).toBeLessThan(100);
  });

  it.each([
    [{ pos: 98, speed: 50, bumped: false }, 100],
    [{ pos: 1, speed: -50, bumped: false }, 0],
  ])("a fling stops at the end it reaches, with a bump (%o)", (f, end) => {
    expect(fling_step(f, 0.1, 100)).toEqual({ pos: end, speed: 0, bumped: true });
  });

  it("the easing closes on the nearest step and rests within 0.002 of it", () => {
    let pos: number | null = 4.4;
    let frames = 0;
    while (pos !== null && frames < 1000) {
      expect(Math.abs(pos - 4)).toBeLessThan(0.4 + 1e-9);
      pos = ease_step(pos, 1 / 60, 10);
      frames++;
    }
    expect(pos).toBeNull();
    expect(frames).toBeGreaterThan(1);
  });

  it("an overshoot eases back to the end step", () => {
    const next = ease_step(10.5, 0.1, 10)!;
    expect(next).toBeGreaterThan(10);
    expect(next).toBeLessThan(10.5);
    expect(step_at(-0.4, 10)).toBe(0);
  });

  it("a sweep is a quartic ease-out over 900 ms", () => {
    expect([0, 450, 900, 2000].map((ms) => sweep_at(10, 20, ms))).toEqual([10, 10 + 10 * (1 - 0.5 ** 4), 20, 20]);
  });

  it.each([
    [70, "label"],
    [75, "mid"],
    [71, "plain"],
    [0, "label"],
  ] as const)("a weight tick at %d kg is %s (mid every 5, labelled every 10)", (v, kind) => {
    expect(tick_kind(v, 5, 10)).toBe(kind);
  });
});

describe("the stepper's rhythm", () => {
  it("waits 380 ms, then 140 ms for four repeats, 70 ms up to the fifteenth, then 30 ms", () => {
    const delays = Array.from({ length: 18 }, (_, i) => repeat_delay(i + 1));
    expect(delays).toEqual([380, 140, 140, 140, 140, 70, 70, 70, 70, 70, 70, 70, 70, 70, 70, 30, 30, 30]);
  });
});

describe("a wheel over the ruler", () => {
  it.each([
    ["a sideways turn, not focused", { deltaX: 40, deltaY: 3, focused: false, since_page_wheel_ms: 10 }, true],
    ["an upright turn while the page scrolls past", { deltaX: 0, deltaY: 100, focused: false, since_page_wheel_ms: 20 }, false],
    ["an upright turn over an unfocused ruler", { deltaX: 0, deltaY: 100, focused: false, since_page_wheel_ms: Infinity }, false],
    ["an upright turn over the focused ruler mid-scroll", { deltaX: 0, deltaY: 100, focused: true, since_page_wheel_ms: 100 }, false],
    ["an upright turn over the focused ruler at rest", { deltaX: 0, deltaY: 100, focused: true, since_page_wheel_ms: 2000 }, true],
  ])("%s turns it: %s", (_what, w, turns) => expect(wheel_turns_ruler(w)).toBe(turns));
});
