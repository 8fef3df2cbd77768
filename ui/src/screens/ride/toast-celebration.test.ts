import { describe, expect, it } from "vitest";
import { celebrate_toast, LEVEL_BURST_AFTER_MS } from "./toast-celebration";

// A toast standing at (100, 40), 200 × 30 pixels.
function toast(): Element {
  const e = document.createElement("p");
  e.getBoundingClientRect = () => ({ left: 100, top: 40, width: 200, height: 30, right: 300, bottom: 70, x: 100, y: 40, toJSON: () => ({}) });
  return e;
}

describe("the ride's toasts celebrate", () => {
  it.each([
    { kind: "cheer" as const, calls: [["rideOn", 100, 55]], delays: [] },
    { kind: "level" as const, calls: [["small", 200, 55]], delays: [LEVEL_BURST_AFTER_MS] },
  ])("a $kind toast", ({ kind, calls, delays }) => {
    const got: unknown[] = [];
    const waited: number[] = [];
    const element = toast();
    const celebrate = { full: () => got.push(["full"]), small: (x: number, y: number) => got.push(["small", x, y]), rideOn: (x: number, y: number) => got.push(["rideOn", x, y]) };
    celebrate_toast(kind, () => element, celebrate, (f, ms) => (waited.push(ms), f()));
    expect(got).toEqual(calls);
    expect(waited).toEqual(delays);
  });

  it("a toast gone before its turn celebrates nothing", () => {
    const got: unknown[] = [];
    const celebrate = { full: () => got.push("full"), small: () => got.push("small"), rideOn: () => got.push("rideOn") };
    celebrate_toast("cheer", () => null, celebrate, (f) => f());
    let there: Element | null = toast();
    celebrate_toast("level", () => there, celebrate, (f) => ((there = null), f()));
    expect(got).toEqual([]);
  });
});
