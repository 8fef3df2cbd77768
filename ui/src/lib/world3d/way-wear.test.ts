import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../world/read";
import { buildWays, SURFACE_CODES, surfaceCode } from "./ways";
import { WaysAndWater } from "./ways-water-scene";

const flat = { terrain: [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }], route: { stretches: [] } };
const world = (way: Record<string, unknown>, extra: Record<string, unknown> = {}) =>
  ({ ...flat, ways: [{ id: 1, piece: 0, class: "residential", width_m: 6, surface: "asphalt", polyline: [[0, 0], [100, 0]], height_m: [0, 0], ...way }], ...extra }) as unknown as World;

describe("the ways' wear attribute", () => {
  it.each([
    ["asphalt", {}, SURFACE_CODES.asphalt],
    ["asphalt", { kerbed: true }, SURFACE_CODES.kerbed],
    ["sett", {}, SURFACE_CODES.cobbles],
    ["fine_gravel", {}, SURFACE_CODES.gravel],
    ["grass", {}, SURFACE_CODES.none],
    ["asphalt", { tunnel: true }, SURFACE_CODES.tunnel],
  ])("a %s surface %j reads its code", (surface, o, code) => {
    expect(surfaceCode(surface, o)).toBe(code);
  });

  it("carries along, across, half width and the surface at each vertex's arc", () => {
    const band = buildWays(world({ kerbed: true, attr_spans: [{ from_m: 0, to_m: 50, attrs: { surface: "asphalt", width_m: 6 } }, { from_m: 50, to_m: 100, attrs: { surface: "cobbles", width_m: 8 } }] })).find((p) => p.kind === "band")!;
    const w = band.wear!;
    expect(w.length).toBe(4 * (band.ribbon.positions.length / 3));
    const byVertex = Array.from({ length: w.length / 4 }, (_, v) => w.slice(4 * v, 4 * v + 4));
    const start = byVertex.find(([along, across]) => along === 0 && across > 0)!;
    expect(start).toEqual([0, 3, 3, SURFACE_CODES.kerbed]);
    const end = byVertex.find(([along, across]) => along === 100 && across < 0)!;
    expect(end).toEqual([100, -4, 4, SURFACE_CODES.cobbles]);
    // Kerbs and centre lines are not worn.
    for (const p of buildWays(world({})).filter((p) => p.kind === "kerb" || p.kind === "markings")) expect(p.wear).toBeUndefined();
  });

  it("reaches the drawn meshes, and is off in arena worlds", () => {
    for (const [kind, on] of [["place", 1], ["arena", 0]] as const) {
      const scene = new THREE.Scene();
      const ww = new WaysAndWater(world({}, { kind }), scene, "medium");
      ww.buildWayMeshes();
      expect(ww.wearOn.value).toBe(on);
      const meshes: THREE.Mesh[] = [];
      scene.traverse((o) => { if (o instanceof THREE.Mesh) meshes.push(o); });
      expect(meshes.length).toBeGreaterThan(0);
      for (const m of meshes) expect(m.geometry.getAttribute("wear").itemSize).toBe(4);
      const codes = new Set(meshes.flatMap((m) => { const a = m.geometry.getAttribute("wear"); return Array.from({ length: a.count }, (_, i) => a.getW(i)); }));
      expect(codes).toEqual(new Set([0, SURFACE_CODES.asphalt]));
    }
  });
});
