// @vitest-environment node
import { describe, expect, it } from "vitest";
import { clearRoadSpans, inventedArcAt, roadAttributesAt, roadSpanAt, roadSpans, routeToWayArc, wayArcToRouteDistance, wayAttributesAt } from "./queries";
import { readWorldFile } from "./read";
import { writeWorldFile } from "./write";

// A 200 m route: a reversed leg of way 7 (arcs 20 to 120) then an invented leg.
function world() {
  const way = {
    id: 7, piece: 0, width_m: 6, surface: "asphalt", markings: true, structure: "road", lanes: 3,
    attr_spans: [
      { from_m: 20, to_m: 70, attrs: { width_m: 6, width_end_m: 8 } },
      { from_m: 70, to_m: 120, attrs: { structure: "bridge", surface: "cobbles", lanes: 1 } },
    ],
  };
  return readWorldFile(writeWorldFile({
    header: {
      ways: [way],
      route: { legs: [
        { way: { id: 7, piece: 0 }, from_arc_m: 120, to_arc_m: 20, source: "osm" },
        { source: "invented", from_arc_m: 0, to_arc_m: 100, invented_road: [{ from_m: 50, to_m: 100, attrs: { deleted: true, surface: "gravel" } }] },
      ] },
    },
    terrain: [],
    centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 200, x: 200, y: 0, z: 0 }],
    ridden_path: [0, 200].map((d) => ({ distance_m: d, x: d, y: 0, z: 0, leeway_left_m: 1, leeway_right_m: 1 })),
  }));
}

describe("road attributes", () => {
  it("maps route distance and way arcs both ways on a reversed stretch", () => {
    const w = world();
    const [onWay, invented] = w.route.stretches;
    expect([onWay.from_m, onWay.to_m, onWay.reversed]).toEqual([0, 100, true]);
    expect(routeToWayArc(onWay, 0)).toBe(120);
    expect(routeToWayArc(onWay, 100)).toBe(20);
    expect(wayArcToRouteDistance(onWay, 70)).toBe(50);
    expect(wayArcToRouteDistance(onWay, 500)).toBe(0);
    expect(routeToWayArc(invented, 150)).toBeUndefined();
    expect(inventedArcAt(invented, 150)).toBe(50);
  });

  it("merges spans over the way and the defaults", () => {
    const w = world();
    // Route 25 is arc 95: the bridge span, whose lanes come only from the span.
    expect(roadAttributesAt(w, 25)).toEqual({ width_m: 6, surface: "cobbles", markings: true, structure: "bridge", lanes: 1 });
    // Route 75 is arc 45: the widening span, 7 m there, no lanes (the way's own are not used).
    expect(roadAttributesAt(w, 75)).toEqual({ width_m: 7, surface: "asphalt", markings: true, structure: "road" });
    expect(roadAttributesAt(w, 175)).toEqual({ width_m: 5, surface: "gravel", markings: true, structure: "road", deleted: true });
    // Before the invented road's first span: the defaults, none of that span's values.
    expect(roadAttributesAt(w, 120)).toEqual({ width_m: 5, surface: "asphalt", markings: true, structure: "road" });
    // Past the way's last span: the way's own values.
    expect(wayAttributesAt(w.ways[0], 200).structure).toBe("road");
  });

  it.each([
    // [arc, width]: before the first span, a hair before it, inside, at a span's end and a hair past it
    // (the arc measured along the polyline rounds), in the gap, past the last, at its end.
    [5, 4], [19.995, 6], [20, 6], [30, 7], [40, 8], [40.005, 8], [40.02, 4], [50, 4], [60, 9], [70, 9], [70.004, 9], [100, 4],
  ])("takes the way's own width outside its spans (arc %s m)", (arc, width, tol = 1e-9) => {
    const way = {
      width_m: 4, surface: "asphalt", markings: true, structure: "road",
      attr_spans: [
        { from_m: 20, to_m: 40, attrs: { width_m: 6, width_end_m: 8 } },
        { from_m: 60, to_m: 70, attrs: { width_m: 9, surface: "cobbles" } },
      ],
    };
    expect(Math.abs(wayAttributesAt(way, arc).width_m - width)).toBeLessThanOrEqual(tol);
    expect(wayAttributesAt(way, arc).surface).toBe(arc >= 59.99 && arc <= 70.01 ? "cobbles" : "asphalt");
  });

  it("cuts the route into spans at every change and caches them", () => {
    const w = world();
    const spans = roadSpans(w);
    expect(spans.map((s) => [s.from_m, s.to_m])).toEqual([[0, 50], [50, 100], [100, 150], [150, 200]]);
    expect(spans[0]).toMatchObject({ bridge: true, surface: "cobbles", lanes: 1 });
    expect(spans[1]).toMatchObject({ width_m: 8, width_end_m: 6, bridge: false });
    expect(spans[3].deleted).toBe(true);
    expect(roadSpans(w)).toBe(spans);
    expect(Object.keys(w)).not.toContain("roadSpans");
    expect(roadSpanAt(w, 260)).toBe(spans[3]);
    clearRoadSpans(w);
    expect(roadSpans(w)).not.toBe(spans);
  });
});
