import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { correction_settings, startGraphicsCorrection, too_slow } from "./correction";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

// One ride's correction: `fps` frames a second drawn through the window, the
// largest gap `gap` ms; the page hidden at `hideAt` ms when given.
function ride({ fps = 24, gap = 60, chosen = false, lighter = "balanced/100" as string | null, ended = false, hideAt = -1, throwIn = "" } = {}) {
  const applied: string[] = [];
  const logged: string[] = [];
  let hidden = false;
  let listener = () => {};
  let opened = 0;
  const host = {
    lighter: () => lighter,
    chosen: () => chosen,
    apply: (s: string) => applied.push(s),
    ended: () => ended,
    onApplied: () => applied.push("told"),
  };
  const frameWindow = () => {
    const now = Date.now();
    if (throwIn === "closing" && opened) throw new Error("lost");
    if (throwIn === "opening") throw new Error("lost");
    const frames = opened ? Math.round(((now - opened) / 1000) * fps) : 0;
    opened = now;
    return { frames, largestGapMs: gap };
  };
  const stop = startGraphicsCorrection(host, frameWindow, {
    allowed: true,
    delayMs: 10000,
    windowMs: 20000,
    clock: { set: (f, ms) => setTimeout(f, ms), clear: (h) => clearTimeout(h as number), now: () => Date.now() },
    hidden: () => hidden,
    watchHidden: (f) => ((listener = f), () => (listener = () => {})),
    log: (l) => logged.push(l),
  });
  if (hideAt >= 0)
    setTimeout(() => {
      hidden = true;
      listener();
    }, hideAt);
  vi.advanceTimersByTime(60000);
  return { applied, logged, stop };
}

describe("the graphics correction", () => {
  it.each([
    ["24 fps for the whole window lowers one step, once", {}, ["balanced/100", "told"]],
    ["25 fps is fast enough", { fps: 25 }, []],
    ["a gap over a second is a stall, not a slow machine", { gap: 1001 }, []],
    ["graphics the rider chose are left alone", { chosen: true }, []],
    ["nothing lighter: nothing to do", { lighter: null }, []],
    ["a page hidden during the window is left alone", { hideAt: 15000 }, []],
    ["a ride that ended is left alone", { ended: true }, []],
  ] as [string, Parameters<typeof ride>[0], string[]][])("%s", (_n, over, want) => {
    expect(ride(over).applied).toEqual(want);
  });

  it.each([
    ["opening", "graphics correction: opening the window failed, nothing changed"],
    ["closing", "graphics correction: closing the window failed, nothing changed"],
  ])("a failure %s the window is logged and changes nothing", (where, line) => {
    const r = ride({ throwIn: where });
    expect([r.applied, r.logged]).toEqual([[], [line]]);
  });

  it("stopped before the window closes, it changes nothing", () => {
    const applied: unknown[] = [];
    const stop = startGraphicsCorrection(
      { lighter: () => 1, chosen: () => false, apply: (s) => applied.push(s), ended: () => false },
      () => ({ frames: 1, largestGapMs: 10 }),
      {
        allowed: true, delayMs: 10, windowMs: 1000, log: () => {}, hidden: () => false, watchHidden: () => () => {},
        clock: { set: (f, ms) => setTimeout(f, ms), clear: (h) => clearTimeout(h as number), now: () => Date.now() },
      },
    );
    vi.advanceTimersByTime(500);
    stop();
    vi.advanceTimersByTime(5000);
    expect(applied).toEqual([]);
  });

  it.each([
    [10, 1, 100, true],
    [10, 0, 100, false],
    [Number.NaN, 1, 100, false],
    [500, 20, 1000, false],
    [499, 20, 1000, true],
  ])("%d frames over %d s with a %d ms gap: too slow %s", (f, w, g, want) => expect(too_slow(f, w, g)).toBe(want));

  it.each([
    ["a rider's page", false, undefined, { allowed: true, delayMs: 10000, windowMs: 20000 }],
    ["automation, by default", true, undefined, { allowed: false, delayMs: 10000, windowMs: 20000 }],
    ["automation switching it on with short delays", true, { on: true, delayMs: 0, windowMs: 500 }, { allowed: true, delayMs: 0, windowMs: 500 }],
    ["a rider's page switched off", false, { on: false }, { allowed: false, delayMs: 10000, windowMs: 20000 }],
    ["delays only under automation", false, { delayMs: 1 }, { allowed: true, delayMs: 10000, windowMs: 20000 }],
  ] as const)("%s", (_n, automated, config, want) => expect(correction_settings(automated, config)).toEqual(want));
});
