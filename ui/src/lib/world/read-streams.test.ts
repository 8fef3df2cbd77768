// @vitest-environment node
import { describe, expect, it } from "vitest";
import { readWorldFile } from "./read";
import { writeWorldFile } from "./write";

// A one-tile world carrying the given streams and weirs in its header.
function file(streams: unknown, weirs: unknown): Uint8Array {
  return writeWorldFile({
    header: { streams, weirs },
    terrain: [{ cells: 1, kind: "near", tile_x: 0, tile_z: 0, spacing_m: 10, heights: [0, 0, 0, 0] }],
    centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 5, x: 5, y: 0, z: 0 }],
    ridden_path: [0, 5].map((d) => ({ distance_m: d, x: d, y: 0, z: 0, leeway_left_m: 1, leeway_right_m: 1 })),
  });
}
const read = (streams: unknown, weirs: unknown = []): string => {
  try { readWorldFile(file(streams, weirs)); } catch (e) { return (e as Error).message; }
  return "read";
};
const pts = [[0, 0], [10, 0], [20, 1]];
const good = { points: pts, width_m: 3.5, bank_m: 1.2, level_m: [1, 0.9, 0.5] };

describe("the reader's checks of streams and weirs", () => {
  it.each([
    ["a stream with one width, levels, bank and a weir", [good], [{ stream: 0, at: 1, drop_m: 0.4 }], "read"],
    ["a width per point, no levels, no bank, a weir with its default drop", [{ points: pts, width_m: [2, 3, 4] }], [{ stream: 0, at: 2 }], "read"],
    ["a bank of 0", [{ ...good, bank_m: 0 }], [], "read"],
    ["one point", [{ ...good, points: [[0, 0]], level_m: [1] }], [], "stream 0 has fewer than 2 points"],
    ["no points", [{ width_m: 3 }], [], "stream 0 has fewer than 2 points"],
    ["a point of three numbers", [good, { ...good, points: [[0, 0], [1, 2, 3], [4, 5]] }], [], "stream 1 point 1 is not an [x, z] pair of numbers"],
    ["a point of text", [{ ...good, points: [[0, 0], ["1", 2], [4, 5]] }], [], "stream 0 point 1 is not an [x, z] pair of numbers"],
    ["no width", [{ points: pts }], [], "stream 0 width_m is not a positive number: nothing"],
    ["a width of 0", [{ ...good, width_m: 0 }], [], "stream 0 width_m is not a positive number: 0"],
    ["widths not one per point", [{ ...good, width_m: [2, 3] }], [], "stream 0 gives 2 widths for 3 points"],
    ["a negative width in the list", [{ ...good, width_m: [2, -3, 4] }], [], "stream 0 width 1 is not a positive number: -3"],
    ["levels not one per point", [{ ...good, level_m: [1, 0.9] }], [], "stream 0 level_m is not a list of 3 levels"],
    ["a level that is no number", [{ ...good, level_m: [1, null, 0.5] }], [], "stream 0 level 1 is not a number: null"],
    ["a negative bank", [{ ...good, bank_m: -1 }], [], "stream 0 bank_m is not a number from 0: -1"],
    ["a weir on a stream the world lacks", [good], [{ stream: 1, at: 0 }], "weir 0 names stream 1 of 1"],
    ["a weir naming no stream", [good], [{ at: 0 }], "weir 0 names stream nothing of 1"],
    ["a weir between points", [good], [{ stream: 0, at: 1.5 }], "weir 0 stands at point 1.5 of stream 0's 3"],
    ["a weir past the last point", [good], [{ stream: 0, at: 3 }], "weir 0 stands at point 3 of stream 0's 3"],
    ["a weir dropping nothing", [good], [{ stream: 0, at: 1, drop_m: 0 }], "weir 0 drop_m is not a positive number: 0"],
  ])("%s", (_, streams, weirs, want) => {
    expect(read(streams, weirs)).toBe(want);
  });
});
