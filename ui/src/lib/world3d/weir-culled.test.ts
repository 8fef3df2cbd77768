import * as THREE from "three";
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { WaysAndWater } from "./ways-water-scene";

describe("the weir's drawing", () => {
  it("is drawn by the first frame wherever it is, and culled by the view like any part after its first drawing in a view (not the mirror's)", () => {
    const world = {
      vernacular_default: "berlin", kind: "place", water: [],
      streams: [{ points: [[0, 0], [10, 0], [20, 0]], width_m: 3, level_m: [1, 1, 1] }], weirs: [{ stream: 0, at: 1 }],
    } as unknown as World;
    const scene = new THREE.Scene();
    new WaysAndWater(world, scene, "high").buildStreams(() => 0);
    const weir = scene.getObjectByName("weir") as THREE.Mesh;
    const renderer = {} as THREE.WebGLRenderer, mirror = Object.assign(new THREE.PerspectiveCamera(), { userData: { mirror: true } });
    expect(weir.frustumCulled).toBe(false);
    weir.onAfterRender(renderer, scene, mirror, weir.geometry, weir.material as THREE.Material, new THREE.Group());
    expect(weir.frustumCulled).toBe(false);
    weir.onAfterRender(renderer, scene, new THREE.PerspectiveCamera(), weir.geometry, weir.material as THREE.Material, new THREE.Group());
    expect(weir.frustumCulled).toBe(true);
  });
});
