import { describe, expect, it } from "vitest";
import { ELEMENTS, type CellContext } from "./elements";

const cell = (bayWidth: number, thin = false): CellContext => ({ bayWidth, width: 0.7, height: 1.4, s0: 2, s1: 2.7, y0: 1, y1: 2.4, surround: 0, params: { thin } });

describe("where a cell's element goes", () => {
  // The surround says where it goes before it draws: nowhere in a bay too
  // narrow for it, else round the opening at the width it takes.
  it.each([
    ["surround", 1, false, undefined],      // 0.3 m beside the window is less than 2 × 0.18 m
    ["surround", 1.4, false, 0.14],
    ["surround", 1.1, false, 0.08],
    ["surround", 1.4, true, 0.08],
    ["window-frame", 1, false, undefined],
    ["window-frame", 1.4, false, 0.14],
  ])("a %s in a %s m bay (thin %s) is placed with a %s m surround", (kind, bay, thin, width) => {
    const placed = ELEMENTS.atDetail(kind as string, "standard")!.place(cell(bay as number, thin as boolean)) as CellContext[];
    expect(placed.map((p) => p.surround)).toEqual(width === undefined ? [] : [width]);
    if (width !== undefined) expect({ ...placed[0], surround: 0 }).toEqual(cell(bay as number, thin as boolean));
  });

  it("draws a placed surround at its placement's width", () => {
    const boxes: number[][] = [];
    const w = { frame: { ox: 0, oz: 0, ax: 1, az: 0, nx: 0, nz: 1 }, box: (_b: string, _c: unknown, ...r: number[]) => void boxes.push(r), plate: () => undefined, colourOf: () => [0.5, 0.5, 0.5] as [number, number, number] };
    const el = ELEMENTS.atDetail("surround", "standard")!;
    for (const at of el.place(cell(1.4))) el.emit(at, w);
    expect(boxes.map((r) => Math.round((r[1] - r[0]) * 1e6) / 1e6).slice(0, 2)).toEqual([0.14, 0.14]);
  });
});
