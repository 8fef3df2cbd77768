import { describe, expect, it } from "vitest";
import { arcsOf, breakAtSpans, SPAN_TAPER_M, type WayRun } from "./ways";

// A way of three points along x: 0, 50, 100.
const pts = [[0, 0], [50, 0], [100, 0]];
const run = (): WayRun => ({ points: pts.map((p) => [...p]), at: [0, 1, 2] });
const xs = (r: WayRun) => r.points.map((p) => +p[0].toFixed(3));

describe("a way's run broken at its spans' ends", () => {
  it.each([
    ["no spans: the run as it was", undefined, [0, 50, 100]],
    ["a span over the second half: its start and the step before it", [{ from_m: 60, to_m: 100, attrs: { width_m: 10 } }], [0, 50, 60 - SPAN_TAPER_M, 60, 100]],
    ["a span between two points: both ends and both steps", [{ from_m: 20, to_m: 30, attrs: { width_m: 10 } }], [0, 20 - SPAN_TAPER_M, 20, 30, 30 + SPAN_TAPER_M, 50, 100]],
    ["a span that changes no width: nothing", [{ from_m: 20, to_m: 30, attrs: { surface: "sett" } }], [0, 50, 100]],
    ["an end on a point adds no second one there", [{ from_m: 50, to_m: 100, attrs: { width_m: 8 } }], [0, 50 - SPAN_TAPER_M, 50, 100]],
  ])("%s", (_, spans, want) => {
    const r = breakAtSpans(run(), arcsOf(pts), spans as never);
    expect(xs(r)).toEqual(want);
    // Fractional indices follow the points.
    r.points.forEach((p, i) => expect(r.at[i]).toBeCloseTo(p[0] / 50, 9));
  });

  it("keeps a run laid backwards along its way in its own order", () => {
    const back: WayRun = { points: [...pts].reverse().map((p) => [...p]), at: [2, 1, 0] };
    const r = breakAtSpans(back, arcsOf(pts), [{ from_m: 20, to_m: 30, attrs: { width_m: 10 } }]);
    expect(xs(r)).toEqual([100, 50, 30 + SPAN_TAPER_M, 30, 20, 20 - SPAN_TAPER_M, 0]);
  });
});
