import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../world/read";
import type { Look } from "./looks";
import { WaysAndWater } from "./ways-water-scene";

const flat = [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }];
const meshesOf = (scene: THREE.Scene) => {
  const out: THREE.Mesh[] = [];
  scene.traverse((o) => { if (o instanceof THREE.Mesh) out.push(o); });
  return out;
};
// How far the ways reach along z.
const reachOf = (scene: THREE.Scene) => Math.max(...meshesOf(scene).map((m) => { m.geometry.computeBoundingBox(); return m.geometry.boundingBox!.max.z; }));

describe("the ways built again after an edit", () => {
  it("drops the old meshes, draws the edited ways and keeps the look's colours", () => {
    const ways = [{ id: 1, piece: 0, class: "footway", width_m: 2, polyline: [[0, 0], [100, 0]], height_m: [0, 0] }];
    const world = { terrain: flat, ways, route: { stretches: [] } } as unknown as World;
    const scene = new THREE.Scene();
    const ww = new WaysAndWater(world, scene, "medium");
    ww.buildWayMeshes();
    const palette = { carriage: [0.1, 0.2, 0.3], resi: [0.1, 0.2, 0.3], service: [0.1, 0.2, 0.3], cycle: [0.5, 0.1, 0.1], foot: [0.4, 0.4, 0.3], kerb: [0.6, 0.6, 0.7], markings: [0.9, 0.9, 0.8] };
    ww.applyLook({ wayPalette: palette, waterPalette: { shallow: [0.2, 0.4, 0.5], deep: [0.1, 0.2, 0.3] } } as unknown as Look, [0.5, 0.5, 0.5]);
    const before = meshesOf(scene);
    expect(before).toHaveLength(1);
    expect(reachOf(scene)).toBeCloseTo(1, 3);
    const colour = [...(before[0].geometry.getAttribute("color").array as Float32Array).slice(0, 3)];

    // Widened to 6 m and a second way added.
    ways[0].width_m = 6;
    ways.push({ id: 2, piece: 0, class: "footway", width_m: 2, polyline: [[0, 40], [100, 40]], height_m: [0, 0] });
    ww.rebuildWayMeshes();
    const after = meshesOf(scene);
    expect(after).toHaveLength(1);
    expect(after[0]).not.toBe(before[0]);
    expect(before[0].parent).toBeNull();
    expect(reachOf(scene)).toBeCloseTo(41, 3);
    const positions = after[0].geometry.getAttribute("position").array as Float32Array;
    let widest = 0;
    for (let i = 2; i < positions.length; i += 3) if (positions[i] < 20) widest = Math.max(widest, positions[i]);
    expect(widest).toBeCloseTo(3, 3);
    expect([...(after[0].geometry.getAttribute("color").array as Float32Array).slice(0, 3)]).toEqual(colour);
    expect(ww.wayJoins).toHaveLength(1);
  });
});
