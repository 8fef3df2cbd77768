import { describe, expect, it } from "vitest";
import {
  crop_key, crop_share_at, cropped_height, cut_of, magnifier_label, magnifier_place, magnifier_source, near_crop_line, distance_tick, footage_length, frame_step, part_at, ruler_step, shown_stops, snap_flag, stop_note, zoom_window,
} from "./trim";

describe("the trim rules", () => {
  it.each([
    ["the reading's duration", 120, [{ from_s: 0, to_s: 100 }], 120],
    ["a kept range past it", 90, [{ from_s: 0, to_s: 100 }], 100],
    ["no reading, nothing kept: a second", null, [], 1],
  ])("footage length: %s", (_, d, keep, want) => expect(footage_length(d, keep)).toBe(want));

  it.each([
    [10, 1], [12, 1], [13, 2], [60, 5], [3600, 300], [14400, 1200], [30000, 1800],
  ])("a window of %s s has a ruler step of %s s", (w, step) => expect(ruler_step(w)).toBe(step));

  const stops = [{ from_s: 40, to_s: 52 }];
  it.each([
    ["0.7 s from a stop's end lands on it", 52.7, 52],
    ["0.7 s before its start lands on it", 39.3, 40],
    ["further than a second stays", 53.5, 53.5],
    ["clamped to the start", -3, 0],
    ["clamped to the end", 500, 100],
  ])("a flag: %s", (_, t, want) => expect(snap_flag(t, 100, stops)).toBe(want));

  it.each([
    ["at 30 fps, forward", 1, 30, 1 as const, 31 / 30],
    ["off the grid, back", 1.01, 30, -1 as const, 29 / 30],
    ["no frame rate: 1/30 s", 2, 0, 1 as const, 2 + 1 / 30],
    ["at 60 fps", 0.5, 60, 1 as const, 31 / 60],
    ["not before 0", 0, 30, -1 as const, 0],
  ])("frame step %s", (_, t, fps, dir, want) => expect(frame_step(t, fps, dir)).toBeCloseTo(want, 9));

  it.each([
    ["zoom in around the middle", { from_s: 0, to_s: 100 }, 2, 50, 100, { from_s: 25, to_s: 75 }],
    ["zoom out past the whole length", { from_s: 25, to_s: 75 }, 0.5, 50, 80, { from_s: 0, to_s: 80 }],
    ["never below 2 s", { from_s: 10, to_s: 12 }, 4, 11, 100, { from_s: 10, to_s: 12 }],
    ["kept inside the footage", { from_s: 0, to_s: 100 }, 2, 0, 100, { from_s: 0, to_s: 50 }],
    ["the wheel's 1.25 keeps the time under the pointer", { from_s: 0, to_s: 100 }, 1.25, 20, 100, { from_s: 4, to_s: 84 }],
  ])("%s", (_, w, f, around, len, want) => {
    const got = zoom_window(w, f, around, len);
    expect(got.from_s).toBeCloseTo(want.from_s, 9);
    expect(got.to_s).toBeCloseTo(want.to_s, 9);
  });

  it.each([
    ["the pointer's place", 450, 100, 500, 0.3],
    ["clamped above", 100, 100, 500, 0.4],
    ["clamped below", 599, 100, 500, 0.02],
    ["rounded to 0.001", 487.66, 100, 500, 0.225],
  ])("crop share: %s", (_, y, top, h, want) => expect(crop_share_at(y, top, h)).toBe(want));
  it.each([
    [0.15, true, false, 0.151],
    [0.15, false, true, 0.14],
    [0.4, true, false, 0.4],
    [0.4, true, true, 0.4],
    [0.02, false, false, 0.02],
  ])("crop key from %s (up %s, shift %s) is %s", (share, up, shift, want) => expect(crop_key(share, up, shift)).toBe(want));
  it.each([
    [2160, 0.15, 1836],
    [1080, 0.123, 948],
  ])("%s lines cropped by %s leave %s", (h, s, want) => expect(cropped_height(h, s)).toBe(want));

  it.each([
    ["inside the first part", 30, { index: 0, offset: 30 }],
    ["at the second's start", 60, { index: 1, offset: 0 }],
    ["inside the second", 75.5, { index: 1, offset: 15.5 }],
    ["past the last: its end", 500, { index: 1, offset: 40 }],
  ])("a time %s", (_, t, want) => expect(part_at(t, [60, 40])).toEqual(want));

  it("a stop kept on purpose leaves the list, a long one stays", () => {
    const short = { from_s: 10, to_s: 14 };
    const long = { from_s: 30, to_s: 45 };
    expect(shown_stops([short, long], [long], [short, long])).toEqual([long]);
    expect(shown_stops([short, long], [long], [])).toEqual([short, long]);
  });
  it.each([
    ["a stop before the start", { from_s: 0, to_s: 8 }, "moves_start"],
    ["at the start", { from_s: 5, to_s: 8 }, "moves_start"],
    ["past the finish", { from_s: 90, to_s: 100 }, "moves_finish"],
    ["inside", { from_s: 30, to_s: 40 }, "inside"],
  ])("the stop pop-over: %s", (_, stop, want) => expect(stop_note(stop, [{ from_s: 5, to_s: 95 }])).toBe(want));
  it.each([
    ["released where it began sends nothing", 10, 10, null],
    ["backwards is the same stretch", 20, 10, { from_s: 10, to_s: 20 }],
  ])("a cut drag %s", (_, a, b, want) => expect(cut_of(a, b)).toEqual(want));
  it.each([
    [8000, 1000], [10000, 2000], [30000, 5000], [75, 10], [8, 1],
  ])("a route of %s m has ticks every %s m", (len, tick) => expect(distance_tick(len)).toBe(tick));
});

describe("the crop magnifier", () => {
  const picture = { width: 960, height: 540 };
  it.each([
    ["above the line at the pointer", 400, 480, { left: 330, top: 262 }],
    ["kept 8 px from the left edge", 400, 20, { left: 8, top: 262 }],
    ["kept 8 px from the right edge", 400, 950, { left: 652, top: 262 }],
    ["a line near the top: kept 8 px below the picture's top", 60, 480, { left: 330, top: 8 }],
  ])("%s", (_, line_y, x, want) => expect(magnifier_place(line_y, x, picture)).toEqual(want));

  it("shows a quarter of its size around the line, in the video's own pixels, inside the video", () => {
    const video = { width: 3840, height: 2160 };
    // 4 video pixels a shown pixel: 75 × 32.5 shown pixels are 300 × 130.
    expect(magnifier_source(400, 480, picture, video)).toEqual({ left: 1770, top: 1535, width: 300, height: 130 });
    expect(magnifier_source(539, 959, picture, video)).toEqual({ left: 3540, top: 2030, width: 300, height: 130 });
  });

  it.each([
    [0.15, "4× · 15.0%"],
    [0.123, "4× · 12.3%"],
  ])("labels a share of %s as %s", (share, want) => expect(magnifier_label(share)).toBe(want));

  it.each([
    [300, 300, true],
    [240, 300, true],
    [239, 300, false],
  ])("a pointer at %s px and a line at %s px: near it %s", (y, line, want) => expect(near_crop_line(y, line)).toBe(want));
});
