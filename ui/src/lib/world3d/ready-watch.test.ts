import { describe, expect, it } from "vitest";
import { ReadyWatch } from "./ready-watch";

// A run of frames: each the scene's state on that frame; the frame number counts up from 1.
type Frame = { streamed?: boolean; pending?: boolean };
function run(w: ReadyWatch, frames: Frame[], start = 1): { answers: (string | undefined)[]; next: number } {
  const answers = frames.map((f, i) => w.step({ streamedOnce: f.streamed ?? true, workPending: f.pending ?? false }, start + i));
  return { answers, next: start + frames.length };
}

describe("when the ride view reports ready", () => {
  it.each([
    { name: "two frames after the scene first settles", frames: [{ streamed: false }, { pending: true }, {}, {}, {}], at: 4 },
    { name: "on the first quiet frame after those two, when work came back", frames: [{}, { pending: true }, { pending: true }, { pending: true }, {}], at: 4 },
    { name: "never before the scene has streamed", frames: [{ streamed: false }, { streamed: false }, { streamed: false }], at: -1 },
  ])("without map pictures: $name", ({ frames, at }) => {
    const { answers } = run(new ReadyWatch(false), frames);
    expect(answers.indexOf("ready")).toBe(at);
    expect(answers.filter((a) => a === "prepare")).toEqual([]);
  });

  it("prepares map pictures on the first settled frame, and is ready only two frames after they are made, on a quiet one", () => {
    const w = new ReadyWatch(true);
    const first = run(w, [{ pending: true }, {}, {}, {}]);
    expect(first.answers).toEqual([undefined, "prepare", undefined, undefined]);
    // The capture restores the rider's window: the scene streams it again.
    w.prepared(first.next);
    const after = run(w, [{ pending: true }, { pending: true }, { pending: true }, {}, {}], first.next + 1);
    expect(after.answers).toEqual([undefined, undefined, undefined, "ready", undefined]);
    expect(w.phase).toBe("ready");
  });

  it("reports ready once", () => {
    const w = new ReadyWatch(false);
    const { answers } = run(w, Array.from({ length: 10 }, () => ({})));
    expect(answers.filter((a) => a === "ready")).toHaveLength(1);
  });
});
