import { describe, expect, it } from "vitest";
import { WorkWindow } from "./stats";

// Frame k's buckets are [k, 2k, 0, 1]: its work in all 3k + 1.
const fill = (w: WorkWindow, frames: number) => { for (let k = 0; k < frames; k++) w.push([k, 2 * k, 0, 1]); };

describe("the frames' work window", () => {
  it.each([
    // frames pushed, a reader's `from`, the frames it is given
    { pushed: 3, from: 0, frames: [0, 1, 2] },
    { pushed: 3, from: 2, frames: [2] },
    { pushed: 3, from: 3, frames: [] },
    { pushed: 3, from: -2, frames: [1, 2] },
    // past the window's size only the newest five are held, however early the reader began
    { pushed: 12, from: 0, frames: [7, 8, 9, 10, 11] },
    { pushed: 12, from: 9, frames: [9, 10, 11] },
    { pushed: 12, from: -2, frames: [10, 11] },
  ])("after $pushed frames, from $from", ({ pushed, from, frames }) => {
    const w = new WorkWindow(5);
    fill(w, pushed);
    expect(w.work.length).toBe(pushed);
    expect(w.work.slice(from)).toEqual(frames.map((k) => 3 * k + 1));
    expect(w.buckets.slice(from)).toEqual(frames.map((k) => [k, 2 * k, 0, 1]));
  });

  it("a reader counting frames from a noted length sees every frame it waits for as the window wraps", () => {
    // The reader notes the length just before the window wraps, and waits for 60 frames more.
    const w = new WorkWindow(2000);
    fill(w, 1990);
    const from = w.work.length;
    for (let k = 1990; w.work.length - from < 60; k++) w.push([k, 2 * k, 0, 1]);
    expect(w.work.length).toBe(2050);
    expect(w.work.slice(from)).toEqual(Array.from({ length: 60 }, (_, i) => 3 * (1990 + i) + 1));
  });

  it("a bucket pushed short reads as 0, and what the pusher changes later leaves the window alone", () => {
    const w = new WorkWindow(4);
    const parts = [1, 2];
    w.push(parts);
    parts[0] = 9;
    expect(w.buckets.slice(0)).toEqual([[1, 2, 0, 0]]);
  });
});
