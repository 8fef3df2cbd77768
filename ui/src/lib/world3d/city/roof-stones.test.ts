import { readFileSync } from "node:fs";
import { join } from "node:path";
import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { readWorldFile, type World } from "../../world/read";
import { ChunkBuilder } from "../chunk";
import { WorldContext } from "../protocol";
import { roofStoneMeshes } from "../chunk-stream";
import { Bucket } from "../mesh";
import { osmId32 } from "./choice";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { roofStones, RoofStoneSink, STONE_LARGE_M, unitStone } from "./shingles";
import { SLOT } from "./slots";
import { styleOf } from "./styles";

const world = { terrain: [], centreline: [] } as unknown as World;
const vinschgau = styleOf("vinschgau");
const house = (id: string) => ({ osm_id: id, use_class: "house", footprint: [[0, 0], [12, 0], [12, 9], [0, 9]], parts: [], height_m: 7, roof_shape: "gabled" } as BuildingRecord);
const roofOf = (b: BuildingRecord, sink?: RoofStoneSink) => {
  const m = new Map<number, Bucket>();
  appendCityBuilding(world, b, vinschgau, (k) => m.get(k) ?? m.set(k, new Bucket(k)).get(k)!, { detail: "standard", roofStones: sink });
  return m.get(SLOT.roof)!;
};
const key = (v: ArrayLike<number>, i: number) => [0, 1, 2].map((k) => v[i + k].toFixed(3)).join(",");

describe("roof stones as instances", () => {
  it("winds every face of the unit stone outward", () => {
    const { positions: P, normals: N } = unitStone();
    const c = new THREE.Vector3(0, 0.5, 0);
    for (let t = 0; t < P.length; t += 9) {
      const [a, b, d] = [0, 3, 6].map((k) => new THREE.Vector3(P[t + k], P[t + k + 1], P[t + k + 2]));
      const n = new THREE.Vector3().crossVectors(b.clone().sub(a), d.clone().sub(a));
      expect(n.dot(new THREE.Vector3(N[t], N[t + 1], N[t + 2])), `triangle ${t / 9}`).toBeGreaterThan(0);
      expect(n.dot(a.clone().add(b).add(d).divideScalar(3).sub(c)), `triangle ${t / 9}`).toBeGreaterThan(0);
    }
  });

  it("places each instance where the roof drew its stone: the same corners, the roof without them", () => {
    const id = Array.from({ length: 50 }, (_, i) => String(800 + i)).find((i) => roofStones(osmId32(i), 0, 10, 5).length > 0)!;
    const written = roofOf(house(id)), sink = new RoofStoneSink(), bare = roofOf(house(id), sink);
    const perStone = unitStone().positions.length / 3;
    expect(sink.count).toBeGreaterThan(0);
    expect(written.vertexCount - bare.vertexCount).toBe(sink.count * perStone);
    // The written roof's vertices less the bare roof's are the stones' corners; the instances' corners are the same places.
    const count = (list: string[]) => list.reduce((m, k) => m.set(k, (m.get(k) ?? 0) + 1), new Map<string, number>());
    const all = count(Array.from({ length: written.vertexCount }, (_, v) => key(written.positions.data, 3 * v)));
    for (const [k, n] of count(Array.from({ length: bare.vertexCount }, (_, v) => key(bare.positions.data, 3 * v)))) all.set(k, all.get(k)! - n);
    const unit = unitStone().positions, m = new THREE.Matrix4(), p = new THREE.Vector3();
    const placed = new Set<string>();
    const sizes: number[] = [];
    for (const s of sink.delivery()) {
      expect(s.matrices.length).toBe(16 * s.count);
      expect(s.colors.length).toBe(3 * s.count);
      for (let i = 0; i < s.count; i++) {
        m.fromArray(s.matrices, 16 * i);
        expect(m.determinant()).toBeGreaterThan(0);       // faces stay wound outward
        sizes.push(new THREE.Vector3().setFromMatrixColumn(m, 0).length());
        expect(s.variant).toBe(sizes[sizes.length - 1] >= STONE_LARGE_M - 1e-6 ? 1 : 0);
        for (let v = 0; v < unit.length; v += 3) placed.add(key(p.set(unit[v], unit[v + 1], unit[v + 2]).applyMatrix4(m).toArray(), 0));
      }
    }
    // Matched within a millimetre (the two ways round the same sums differently).
    const left = [...all].filter(([, n]) => n > 0).map(([k]) => k.split(",").map(Number));
    const near = (a: number[], list: number[][]) => list.some((b) => Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]) < 2e-3);
    const got = [...placed].map((k) => k.split(",").map(Number));
    expect(got.filter((q) => !near(q, left))).toEqual([]);
    expect(left.filter((q) => !near(q, got))).toEqual([]);
  });

  it("come with the city's chunks that hold farmhouses, drawn as one instanced drawing in the roof's material", () => {
    const w = readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../../worlds/city.qmw"))), { pregrade: false });
    const plan = new WorldContext(w).chunkPlan, builder = new ChunkBuilder(plan);
    const buildings = (w.buildings ?? []) as BuildingRecord[];
    const farm = [...plan.byKey].find(([, items]) => items.some((it) => it.kind === "building" && buildings[it.index].vernacular === "vinschgau" && buildings[it.index].use_class === "house"));
    expect(farm).toBeDefined();
    const standard = builder.build(farm![0], { detail: "standard" }), plain = builder.build(farm![0], { detail: "plain" });
    expect(plain.roofStones).toEqual([]);                 // shingles and stones from standard
    expect(standard.roofStones.length).toBeGreaterThan(0);
    const material = new THREE.MeshStandardMaterial();
    const meshes = roofStoneMeshes(standard.roofStones, material);
    // One drawing for all variants, their instances in turn.
    expect(meshes.length).toBe(1);
    const [mesh] = meshes;
    expect(mesh.count).toBe(standard.roofStones.reduce((a, s) => a + s.count, 0));
    expect([mesh.material === material, mesh.instanceColor?.count, mesh.castShadow]).toEqual([true, mesh.count, false]);
    const last = standard.roofStones[standard.roofStones.length - 1];
    expect(Array.from(mesh.instanceMatrix.array.slice(16 * (mesh.count - 1)))).toEqual(Array.from(last.matrices.slice(16 * (last.count - 1))));
    expect(Array.from(mesh.instanceColor!.array.slice(3 * (mesh.count - 1)))).toEqual(Array.from(last.colors.slice(3 * (last.count - 1))));
    expect(roofStoneMeshes([], material)).toEqual([]);
    // The same again: every run draws the same stones.
    expect(builder.build(farm![0], { detail: "standard" }).roofStones).toEqual(standard.roofStones);
  });
});
