import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { Bucket } from "./mesh";
import { BRIDGE_PASS_BODIES, bridgeKit, MATERIAL } from "./structures";
import { appendViaductPiece, viaductPieces, type ViaductRecord } from "./viaducts";
import { viaductLookOf } from "./city/styles";
import { routeWorld } from "./fixtures.test-helpers";

// The walls of viaducts and the bridges' laid stone share the wall slot, which is to be drawn
// front faces only: a face of a closed body wound inward would show as a hole.
type V = [number, number, number];
interface Tri { a: V; b: V; c: V; n: V; m: V }
const sub = (p: V, q: V): V => [p[0] - q[0], p[1] - q[1], p[2] - q[2]];
const cross = (u: V, w: V): V => [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
const dot = (u: V, w: V) => u[0] * w[0] + u[1] * w[1] + u[2] * w[2];

function triangles(bucket: Bucket | undefined, keep: (colour: V) => boolean = () => true): Tri[] {
  const out: Tri[] = [];
  if (!bucket) return out;
  const P = bucket.positions.view(), C = bucket.colors.view();
  for (let t = 0; t < bucket.vertexCount; t += 3) {
    const v = (i: number): V => [P[3 * (t + i)], P[3 * (t + i) + 1], P[3 * (t + i) + 2]];
    const [a, b, c] = [v(0), v(1), v(2)], n = cross(sub(b, a), sub(c, a)), l = Math.hypot(...n);
    if (l < 1e-9 || !keep([C[3 * t], C[3 * t + 1], C[3 * t + 2]])) continue;
    out.push({ a, b, c, n: [n[0] / l, n[1] / l, n[2] / l], m: [(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3] });
  }
  return out;
}

// Whether a point lies inside the bodies the triangles bound: the crossings of a ray in an odd direction.
const RAY: V = (() => { const r: V = [0.6, -0.013, 0.8]; const l = Math.hypot(...r); return [r[0] / l, r[1] / l, r[2] / l]; })();
function insideOf(tris: Tri[], p: V): boolean {
  let hits = 0;
  for (const { a, b, c } of tris) {
    const e1 = sub(b, a), e2 = sub(c, a), h = cross(RAY, e2), det = dot(e1, h);
    if (Math.abs(det) < 1e-12) continue;
    const s = sub(p, a), u = dot(s, h) / det;
    if (u < 0 || u > 1) continue;
    const q = cross(s, e1), w = dot(RAY, q) / det;
    if (w < 0 || u + w > 1) continue;
    if (dot(e2, q) / det > 1e-7) hits++;
  }
  return hits % 2 === 1;
}

// The faces whose front, a step out along the normal, lies inside a body.
function inward(tris: Tri[]): string[] {
  return tris.filter((t) => insideOf(tris, [t.m[0] + 2e-3 * t.n[0], t.m[1] + 2e-3 * t.n[1], t.m[2] + 2e-3 * t.n[2]]))
    .map((t) => `(${t.m.map((x) => x.toFixed(2)).join(", ")}) n (${t.n.map((x) => x.toFixed(2)).join(", ")})`);
}

const hex = (s: string): V => [parseInt(s.slice(1, 3), 16) / 255, parseInt(s.slice(3, 5), 16) / 255, parseInt(s.slice(5, 7), 16) / 255];
const same = (p: V, q: V) => Math.abs(p[0] - q[0]) + Math.abs(p[1] - q[1]) + Math.abs(p[2] - q[2]) < 1e-6;

// Every piece of a viaduct into one set of buckets, so the whole body is closed.
function viaduct(polyline: number[][], style: string, detail: string, girders: { from_m: number; to_m: number }[] = []) {
  const v: ViaductRecord = { lines: ["S5"], polyline, deck_m: 9, width_m: 10, vernacular: style, girder_spans: girders };
  const world = { viaducts: [v], vernacular_default: style } as unknown as World;
  const buckets = new Map<number, Bucket>();
  const bucketOf = (m: number) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!);
  const pieces = viaductPieces(v, 0, viaductLookOf(style));
  for (const p of pieces) appendViaductPiece(world, p, { detail, style, groundAt: () => 0, bucketOf });
  // The brick body alone: the infills are single sheets set back within the arches.
  return triangles(buckets.get(MATERIAL.wall), (c) => same(c, hex(viaductLookOf(style).brick)));
}

describe("a viaduct's brick body faces out", () => {
  it.each([
    ["along x", [[0, 0], [95, 0]]],
    ["back along x", [[95, 0], [0, 0]]],
    // (A bend folds the body's faces over one another at its inner side, so the lines are straight.)
    ["along a diagonal", [[0, 0], [60, 70]]],
    ["back along the diagonal", [[60, 70], [0, 0]]],
  ])("winds every face outward %s, both run ends and every pier's sides included", (_name, line) => {
    for (const style of ["berlin", "london"]) for (const detail of ["plain", "rich"]) {
      const tris = viaduct(line, style, detail);
      expect(tris.length).toBeGreaterThan(0);
      expect(inward(tris), `${style} ${detail}`).toEqual([]);
    }
  });

  it("winds the run ends beside a girder span outward", () => {
    expect(inward(viaduct([[0, 0], [150, 0]], "berlin", "standard", [{ from_m: 62, to_m: 80 }]))).toEqual([]);
  });

  it("closes a pier between the foot and the springing on both its arch sides", () => {
    // Seen along the line, low under an arch, a pier shows a face toward each arch beside it.
    const look = viaductLookOf("berlin"), tris = viaduct([[0, 0], [95, 0]], "berlin", "plain");
    const s = look.pierM / 2 + look.bayM + look.pierM, low = (t: Tri) => t.m[1] < 1 && Math.abs(t.n[0]) > 0.99;
    const facing = (x: number, sign: number) => tris.filter((t) => low(t) && Math.abs(t.m[0] - x) < 1e-6 && Math.sign(t.n[0]) === sign).length;
    expect(facing(s - look.pierM / 2, -1)).toBeGreaterThan(0);
    expect(facing(s + look.pierM / 2, 1)).toBeGreaterThan(0);
  });
});

// A 60 m deck over water, laid out along a line of any heading.
function bridge(dir: [number, number], ends?: unknown[]) {
  const [dx, dz] = dir, line = Array.from({ length: 13 }, (_, i) => [i * 5 * dx, 6, i * 5 * dz]);
  const ways = [{ id: 9, piece: 0, class: "tertiary", width_m: 10, polyline: line, height_m: line.map(() => 6) }];
  const world = routeWorld([[60 * dx, 60 * dz]], { ways, water: [{ level_m: 0, polygon: [[-80, -80], [80, -80], [80, 80], [-80, 80]] }], vernacular_default: "berlin" });
  const kit = bridgeKit(world, { runs: [{ way: { id: 9, piece: 0 }, from_m: 0, to_m: 60 }], beneath: { water: { body: 0 } }, kind: "stone_arch", piers: [{ arc_m: 30, bearing_deg: 0 }], ...(ends ? { ends } : {}) })!;
  const run = (passes: (keyof typeof BRIDGE_PASS_BODIES)[]) => {
    const buckets = new Map<number, Bucket>();
    for (const p of passes) BRIDGE_PASS_BODIES[p](kit, (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
    return triangles(buckets.get(MATERIAL.wall));
  };
  return { wings: run(["wallsLaid"]), aprons: [run(["apron0Laid"]), run(["apron1Laid"])] };
}

describe("a bridge's laid stone faces out", () => {
  it.each([
    ["east", [1, 0]], ["west", [-1, 0]], ["north-east", [Math.SQRT1_2, -Math.SQRT1_2]], ["south-west", [-0.6, 0.8]],
  ] as const)("winds the wing walls at both ends outward and lays the setts facing up, heading %s", (_name, dir) => {
    for (const ends of [undefined, [{ bank: "quay", face: "skew", bearing_deg: 30 }, { bank: "quay", face: "skew", bearing_deg: 160 }]]) {
      const { wings, aprons } = bridge(dir as [number, number], ends);
      expect(wings.length).toBe(4 * 5 * 2);
      expect(inward(wings)).toEqual([]);
      for (const apron of aprons) {
        expect(apron.length).toBe(2);
        for (const t of apron) expect(t.n[1]).toBeCloseTo(1, 6);
      }
    }
  });
});
