// Small worlds for the tests: routes made of straight legs, flat or sloping tiles.
import type { World } from "../world/read";

export function routeWorld(legs: [number, number][], extra: Record<string, unknown> = {}): World {
  const centreline: { distance_m: number; x: number; y: number; z: number }[] = [];
  let x = 0, z = 0, d = 0;
  centreline.push({ distance_m: 0, x, y: 0, z });
  for (const [dx, dz] of legs) {
    const len = Math.hypot(dx, dz), n = Math.round(len / 5);
    for (let i = 1; i <= n; i++) {
      d += len / n;
      centreline.push({ distance_m: d, x: x + (dx * i) / n, y: 0, z: z + (dz * i) / n });
    }
    x += dx; z += dz;
  }
  const n = centreline.length;
  const col = (f: (p: (typeof centreline)[number]) => number) => Float32Array.from(centreline, f);
  return {
    kind: "place", terrain: [], cover: [], ways: [], buildings: [], bridges: [], water_edges: [],
    route: { legs: [], stretches: [] }, centreline,
    ridden_path: { distance_m: col((p) => p.distance_m), x: col((p) => p.x), y: col((p) => p.y), z: col((p) => p.z), leeway_left_m: new Float32Array(n).fill(2.5), leeway_right_m: new Float32Array(n).fill(2.5) },
    ...extra,
  };
}

export function circleWorld(length: number): World {
  const r = length / (2 * Math.PI);
  const n = Math.round(length / 5);
  const centreline: { distance_m: number; x: number; y: number; z: number }[] = [];
  for (let i = 0; i <= n; i++) {
    const t = (2 * Math.PI * i) / n;
    centreline.push({ distance_m: (length * i) / n, x: r * Math.cos(t), y: 0, z: r * Math.sin(t) });
  }
  const col = (f: (p: (typeof centreline)[number]) => number) => Float32Array.from(centreline, f);
  return {
    kind: "place", terrain: [], route: { legs: [], stretches: [] }, centreline,
    ridden_path: { distance_m: col((p) => p.distance_m), x: col((p) => p.x), y: col((p) => p.y), z: col((p) => p.z), leeway_left_m: new Float32Array(n + 1).fill(3), leeway_right_m: new Float32Array(n + 1).fill(3) },
  };
}

export function tile(kind: string, tx: number, tz: number, cells: number, spacing: number, height: (x: number, z: number) => number = () => 0) {
  const heights = new Float32Array((cells + 1) ** 2);
  const span = cells * spacing;
  for (let r = 0; r <= cells; r++) for (let c = 0; c <= cells; c++) heights[r * (cells + 1) + c] = height(tx * span + c * spacing, tz * span + r * spacing);
  return { kind, tile_x: tx, tile_z: tz, cells, spacing_m: spacing, heights };
}

// A 200 m straight road: a mapped way of 8 m for its first half, then an
// invented stretch widening from 6 m to 10 m. The stretches carry no width
// of their own; the spans of the way and of the invented road do.
export function widthRoadWorld() {
  return routeWorld([[0, 200]], {
    ways: [{ id: "w1", piece: 0, width_m: 7, attr_spans: [{ from_m: 0, to_m: 100, attrs: { width_m: 8 } }] }],
    route: {
      legs: [],
      stretches: [
        { from_m: 0, to_m: 100, way: { id: "w1", piece: 0 }, from_arc_m: 0, to_arc_m: 100, reversed: false, source: "osm", invented_road: [] },
        { from_m: 100, to_m: 200, from_arc_m: 100, to_arc_m: 200, reversed: false, source: "invented",
          invented_road: [{ from_m: 100, to_m: 200, attrs: { width_m: 6, width_end_m: 10 } }] },
      ],
    },
  });
}
