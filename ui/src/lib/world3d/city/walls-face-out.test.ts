import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../../world/read";
import { Bucket } from "../mesh";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { makeChunkMaterials } from "./materials";
import { SLOT, worldSlots } from "./slots";
import { CITY_STYLES, styleOf, type CityStyle } from "./styles";

// The city's walls are drawn front faces only: a wall triangle wound inward
// would show as a hole from the street.
type P2 = [number, number];
const world = { terrain: [], centreline: [] } as unknown as World;
const isWall = (k: number) => k === SLOT.wall || k >= 1000;
const inside = (ring: P2[], x: number, z: number) => {
  let c = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [xi, zi] = ring[i], [xj, zj] = ring[j];
    if ((zi > z) !== (zj > z) && x < ((xj - xi) * (z - zi)) / (zj - zi) + xi) c = !c;
  }
  return c;
};
const build = (b: BuildingRecord, style: CityStyle, detail: "plain" | "standard" | "rich", blankWalls = false) => {
  const m = new Map<number, Bucket>();
  appendCityBuilding(world, b, style, (k) => m.get(k) ?? m.set(k, new Bucket(k)).get(k)!, { detail, blankWalls });
  return m;
};
// Each upright triangle of the walls and roofs with its centroid, its horizontal unit normal and the height.
function* uprights(m: Map<number, Bucket>, keep: (k: number) => boolean) {
  for (const [k, bucket] of m) {
    if (!keep(k)) continue;
    const P = bucket.positions.view();
    for (let t = 0; t < bucket.vertexCount; t += 3) {
      const v = (i: number) => [P[3 * (t + i)], P[3 * (t + i) + 1], P[3 * (t + i) + 2]];
      const [a, b, c] = [v(0), v(1), v(2)], u = b.map((x, i) => x - a[i]), w = c.map((x, i) => x - a[i]);
      const n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const len = Math.hypot(n[0], n[1], n[2]), h = Math.hypot(n[0], n[2]);
      if (len < 1e-9 || h / len < 0.3) continue;
      yield { x: (a[0] + b[0] + c[0]) / 3, y: (a[1] + b[1] + c[1]) / 3, z: (a[2] + b[2] + c[2]) / 3, nx: n[0] / h, nz: n[2] / h };
    }
  }
}
// The triangles facing across their nearest footprint edge whose front looks into the
// footprint (a step along the normal lands inside, one against it outside), but for the
// parapet's inner face 0.3 m behind the wall, above the roof.
function inward(b: BuildingRecord, style: CityStyle, detail: "plain" | "standard" | "rich", blankWalls = false): string[] {
  const m = build(b, style, detail, blankWalls), keep = (k: number) => isWall(k) || k === SLOT.glass, ring = b.footprint as P2[], bad: string[] = [];
  const tops = [...uprights(m, isWall)].map((t) => t.y), top = Math.max(...tops);
  for (const t of uprights(m, keep)) {
    let best = Infinity, on: P2 = [0, 0];
    for (let i = 0; i < ring.length; i++) {
      const [px, pz] = ring[i], [qx, qz] = ring[(i + 1) % ring.length], ex = qx - px, ez = qz - pz, l = Math.hypot(ex, ez);
      const s = Math.max(0, Math.min(1, ((t.x - px) * ex + (t.z - pz) * ez) / (l * l))), d = Math.hypot(t.x - px - s * ex, t.z - pz - s * ez);
      if (d < best) { best = d; on = [ez / l, -ex / l]; }
    }
    if (Math.abs(t.nx * on[0] + t.nz * on[1]) < 0.9) continue;
    const fwd = inside(ring, t.x + 0.5 * t.nx, t.z + 0.5 * t.nz), back = inside(ring, t.x - 0.5 * t.nx, t.z - 0.5 * t.nz);
    const parapet = Math.abs(best - 0.3) < 0.02 && t.y > top - 2.1;
    if (fwd && !back && !parapet) bad.push(`(${t.x.toFixed(2)}, ${t.y.toFixed(2)}, ${t.z.toFixed(2)})`);
  }
  return bad;
}

const rect: P2[] = [[0, 0], [24, 0], [24, 14], [0, 14]];
const ell: P2[] = [[0, 0], [20, 0], [20, 8], [10, 8], [10, 18], [0, 18]];
const odd: P2[] = [[0, 0], [16, -3], [22, 9], [5, 13]];

describe("the city's walls face out", () => {
  it.each(CITY_STYLES.map((s) => [s.key, s] as const))("winds every wall and window face of %s's buildings outward", (_key, style) => {
    const found: string[] = [];
    for (const detail of ["plain", "standard", "rich"] as const)
      for (const [fi, footprint] of [rect, ell, odd].entries()) for (const roof_shape of ["flat", "gabled", "hipped", "pyramidal"])
        for (const use_class of ["residential", "commercial", "house", "retail"]) for (let id = 0; id < 3; id++) {
          const b = { osm_id: String(4300007919 + 13 * id + fi), use_class, footprint, parts: [], height_m: 7 + 9 * id, roof_shape } as BuildingRecord;
          // A far copy's walls are drawn blank, once for each building.
          for (const blank of id === 0 ? [false, true] : [false]) {
            const bad = inward(b, style, detail, blank);
            if (bad.length) found.push(`${detail}${blank ? " blank" : ""} ${fi} ${roof_shape} ${use_class} ${id}: ${bad.length} ${bad.slice(0, 2).join(" ")}`);
          }
        }
    expect(found).toEqual([]);
  }, 120000);

  it("winds the walls of a raised part, a setback tower and a tall mansard block outward", () => {
    const nyc = styleOf("nyc"), paris = styleOf("paris");
    const cases: [BuildingRecord, CityStyle][] = [
      [{ osm_id: "88", use_class: "office", footprint: rect, parts: [{ footprint: rect, height_m: 20, min_height_m: 6 }], height_m: 20 } as unknown as BuildingRecord, styleOf("berlin")],
      [{ osm_id: "89", use_class: "office", footprint: [[0, 0], [40, 0], [40, 30], [0, 30]], parts: [], height_m: 120, surveyed_height: true } as BuildingRecord, nyc],
      [{ osm_id: "90", use_class: "apartments", footprint: ell, parts: [], height_m: 21, surveyed_height: true, roof_shape: "mansard" } as BuildingRecord, paris],
    ];
    for (const [b, style] of cases) for (const detail of ["plain", "standard", "rich"] as const) expect(inward(b, style, detail)).toEqual([]);
  });

  it("gives a gable's verge boards a face to either side, for they are seen from both", () => {
    const vinschgau = styleOf("vinschgau");
    const m = build({ osm_id: "5200209458", use_class: "house", footprint: [[0, 0], [12, 0], [12, 9], [0, 9]], parts: [], height_m: 7, roof_shape: "gabled" } as BuildingRecord, vinschgau, "standard");
    // Beyond the gable ends (x < 0 or x > 12) stand only the boards; each end's must face both ways.
    const ends = new Map<string, number>();
    for (const t of uprights(m, isWall)) if (t.x < -0.3 || t.x > 12.3) {
      const key = `${t.x < 0 ? "west" : "east"} ${Math.sign(Math.round(t.nx))}`;
      ends.set(key, (ends.get(key) ?? 0) + 1);
    }
    expect(ends.get("west 1")).toBeGreaterThan(0);
    expect(ends.get("west 1")).toBe(ends.get("west -1"));
    expect(ends.get("east 1")).toBe(ends.get("east -1"));
  });

  it("draws the surfaced walls and the windows front faces only while the sun still sees both; the smooth wall, shared with the bridges' stone, and the rest both sides", () => {
    const slots = worldSlots(styleOf("berlin"), { bridges: [{}], landmarks: [{}] }), mats = makeChunkMaterials(slots);
    const surfaced = mats.filter((_, i) => slots[i].kind === "glass" || (slots[i].kind === "wall" && slots[i].surface !== "smooth")), others = mats.filter((m) => !surfaced.includes(m));
    expect(surfaced.length).toBeGreaterThan(1);
    expect(slots.some((s) => s.kind === "wall" && s.surface === "smooth")).toBe(true);
    expect(new Set(surfaced.map((m) => `${m.side} ${m.shadowSide}`))).toEqual(new Set([`${THREE.FrontSide} ${THREE.DoubleSide}`]));
    expect(new Set(others.map((m) => m.side))).toEqual(new Set([THREE.DoubleSide]));
  });
});
