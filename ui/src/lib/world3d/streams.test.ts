import { describe, expect, it } from "vitest";
import { BANK_M, streamArrays, weirOutline, WEIR_DROP_M, WHITE_WATER_M, type StreamRecord } from "./streams";

const ground = () => 10;
const straight: StreamRecord = { points: [[0, 0], [10, 0], [20, 0]], width_m: 4, level_m: [10.5, 10.4, 10.3] };

describe("streams", () => {
  it("lays a ribbon of three vertices a point: banks at edge 0, mid-stream at 1, each at its point's level, flowing downstream", () => {
    const a = streamArrays(straight, ground)!;
    expect(Array.from(a.water.edge)).toEqual([0, 1, 0, 0, 1, 0, 0, 1, 0]);
    expect(Array.from(a.water.level)).toEqual([10.5, 10.5, 10.5, 10.4, 10.4, 10.4, 10.3, 10.3, 10.3].map((v) => Math.fround(v)));
    // Across the flow (along x) the banks lie ±2 m in z; the flow is +x.
    expect([a.water.positions[2], a.water.positions[5], a.water.positions[8]]).toEqual([-2, 0, 2]);
    for (let v = 0; v < 9; v++) expect([a.water.flow[2 * v], a.water.flow[2 * v + 1]]).toEqual([1, 0]);
    expect(a.water.indices).toHaveLength(2 * 2 * 6);
    // Every triangle of the water and the banks faces up.
    for (const { positions: p, indices: idx } of [a.water, a.bank]) {
      for (let t = 0; t < idx.length; t += 3) {
        const [i, j, k] = [idx[t], idx[t + 1], idx[t + 2]];
        const ux = p[3 * j] - p[3 * i], uz = p[3 * j + 2] - p[3 * i + 2], vx = p[3 * k] - p[3 * i], vz = p[3 * k + 2] - p[3 * i + 2];
        expect(uz * vx - ux * vz).toBeGreaterThan(0);
      }
    }
  });

  it("rises its banks from the water's edge to the ground beyond, and takes the ground as level where none is given", () => {
    const a = streamArrays({ points: [[0, 0], [10, 0]], width_m: [2, 6] }, ground)!;
    expect(a.water.level[0]).toBe(10);
    const b = a.bank.positions;
    // The first point's left bank: inner at the edge (1 m out), outer BANK_M beyond.
    expect([b[2], b[5]]).toEqual([-1, -(1 + BANK_M)].map((v) => Math.fround(v)));
    expect(b[4]).toBeCloseTo(10.03, 5);
    // The second point is 6 m wide.
    expect(a.water.positions[3 * 3 + 2]).toBe(-3);
  });

  it.each([
    ["a single point", { points: [[0, 0]] }],
    ["no points", {}],
    ["a point over no ground without a level", { points: [[0, 0], [2000, 0]] }],
  ])("draws nothing of %s", (_, s) => {
    expect(streamArrays(s as StreamRecord, (x) => (x < 1000 ? 0 : undefined))).toBeUndefined();
  });
});

describe("weirs", () => {
  it("stands a sill across its stream at its point and lets the white water fall drop_m downstream", () => {
    const o = weirOutline({ stream: 0, at: 1, drop_m: 0.3 }, [straight], ground)!;
    const zs = o.sill.map((c) => c[1]);
    expect(Math.max(...zs)).toBeCloseTo(2.3, 6);            // past the banks
    expect(o.top).toBeCloseTo(10.48, 6);
    expect(o.white[0][1]).toBeCloseTo(10.48, 6);
    expect(o.white[1][1]).toBeCloseTo(10.4 - 0.3 + 0.06, 6);
    expect(o.white[1][0] - o.white[0][0]).toBeCloseTo(WHITE_WATER_M, 6);
    expect(weirOutline({ stream: 0, at: 1 }, [straight], ground)!.white[1][1]).toBeCloseTo(10.4 - WEIR_DROP_M + 0.06, 6);
  });
  it.each([[{ stream: 1, at: 0 }], [{ stream: 0, at: 3 }], [{ at: 0 }]])("draws nothing for a weir on no stream or past its end: %j", (w) => {
    expect(weirOutline(w, [straight], ground)).toBeUndefined();
  });
});
