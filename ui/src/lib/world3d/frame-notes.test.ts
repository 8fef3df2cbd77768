import { describe, expect, it } from "vitest";
import { readoutOf } from "./diagnostics";
import { FrameNotes, frameLogLine, stallLine } from "./stats";

// Each case: frames as [interval, work] in ms, and what the notes hold after them.
const cases: { name: string; frames: [number, number][]; fps: number; worst: number; residual: number }[] = [
  { name: "the first frame seeds the rate", frames: [[20, 5]], fps: 50, worst: 20, residual: 15 },
  { name: "then the rate moves a tenth of the way", frames: [[20, 5], [10, 5]], fps: 0.9 * 50 + 0.1 * 100, worst: 20 * 0.985, residual: 15 * 0.985 },
  { name: "a frame whose work fills it leaves no residual of its own", frames: [[16, 16]], fps: 62.5, worst: 16, residual: 0 },
  { name: "a late frame with little work raises the residual past the worst work", frames: [[16, 12], [40, 4]], fps: 0.9 * 62.5 + 0.1 * 25, worst: 40, residual: 36 },
  { name: "work longer than the interval counts as none", frames: [[10, 30]], fps: 100, worst: 10, residual: 0 },
];

describe("the notes of each drawn frame", () => {
  it.each(cases)("$name", ({ frames, fps, worst, residual }) => {
    const n = new FrameNotes();
    for (const [interval, work] of frames) n.note(interval, work);
    expect(n.fps).toBeCloseTo(fps, 9);
    expect(n.worst).toBeCloseTo(worst, 9);
    expect(n.worstResidual).toBeCloseTo(residual, 9);
  });

  it("lets a residual decay by 0.985 a frame until a larger one comes", () => {
    const n = new FrameNotes();
    n.note(50, 0);
    for (let i = 0; i < 10; i++) n.note(16, 16);
    expect(n.worstResidual).toBeCloseTo(50 * 0.985 ** 10, 9);
    n.note(60, 0);
    expect(n.worstResidual).toBe(60);
  });
});

describe("the diagnostics readout's other", () => {
  it("is the worst residual, not the mean of the work outside build and draw", () => {
    const frames = [{ interval: 16, drive: 2, build: 1, compile: 3, draw: 4 }, { interval: 40, drive: 2, build: 1, compile: 3, draw: 4 }];
    const n = new FrameNotes();
    for (const f of frames) n.note(f.interval, f.drive + f.build + f.compile + f.draw);
    expect(readoutOf(frames, 1, n.worstResidual)).toContain("other 30.0 ms");
  });
});

describe("a stall's line", () => {
  it.each([
    { name: "a window hidden for 5 s: the ticker kept ticking", interval: 5000, vis: "hidden", ticks: 20, line: "STALL 12.0s 5.0s vis=hidden ticks=20/20 not-asked-to-draw" },
    { name: "a main thread held for 1.3 s", interval: 1300, vis: "visible", ticks: 0, line: "STALL 12.0s 1.3s vis=visible ticks=0/5 thread-held" },
    { name: "no tick counts", interval: 2000, vis: "visible", ticks: undefined, line: "STALL 12.0s 2.0s vis=visible ticks=?/8 unknown" },
  ])("$name", ({ interval, vis, ticks, line }) => {
    expect(stallLine("12.0", interval, vis, ticks)).toBe(line);
  });
});

describe("the ride view's line of each second", () => {
  it("gives the decaying worst interval, not the largest of the second's frames", () => {
    const n = new FrameNotes();
    n.note(100, 10);
    for (let i = 0; i < 20; i++) n.note(16, 8);
    const line = frameLogLine({ seconds: "3.0", fps: 60, missed: 0, frames: 20, refreshMs: 1000 / 60, notes: n, work: [1, 2, 0, 4.25], visibility: "visible",
      stalls: 1, stallMs: 1500, tiles: 12, jitterMs: 3, gpuBytes: 64 * 1048576, gpuPeakBytes: 80 * 1048576, atM: 1234.4 });
    expect(line).toBe(`3.0s fps=60 missed=0/20@60Hz worst=${(100 * 0.985 ** 20).toFixed(0)}ms drive=1.0ms build=2.0ms compile=0.0ms draw=4.3ms other=${(90 * 0.985 ** 20).toFixed(1)}ms vis=visible stalls=1/1.5s tiles=12 jitter=3ms gpu=64MB gpupeak=80MB at=1234m`);
  });
});
