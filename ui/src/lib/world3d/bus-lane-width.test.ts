import { describe, expect, it } from "vitest";
import { buildWays, BUS_LANE_COLOUR } from "./ways";
import { routeWorld } from "./fixtures.test-helpers";

describe("bus lanes on a way whose spans change its width", () => {
  it("lay each lane along the kerb at the span's width, not the way's own", () => {
    // A 10 m way widened to 14 m by a span over its second half.
    const way = {
      id: 1, piece: 0, class: "primary", width_m: 10, polyline: [[0, 0], [25, 0], [50, 0]], height_m: [0, 0, 0], bus_lanes: "right",
      attr_spans: [{ from_m: 25, to_m: 50, attrs: { width_m: 14 } }],
    };
    const [lane] = buildWays(routeWorld([[50, 0]], { ways: [way], route: { legs: [], stretches: [] } })).filter((p) => p.colour === BUS_LANE_COLOUR);
    const P = lane.ribbon.positions, n = P.length / 3;
    // The lane's outer edge at the way's first and last points stands at its half width there
    // (the lane turns a little as the way widens, so its first corner sits a hair inside).
    const outer = (v: number) => Math.max(Math.abs(P[3 * v + 2]), Math.abs(P[3 * v + 5]));
    expect(outer(0)).toBeCloseTo(5, 1);
    expect(outer(n - 2)).toBeCloseTo(7, 6);
  });
});
