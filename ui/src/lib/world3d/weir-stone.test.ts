import * as THREE from "three";
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { styleOf } from "./city/styles";
import { WaysAndWater, weirStoneOf } from "./ways-water-scene";

const srgb = (c: THREE.Color) => c.getHex(THREE.SRGBColorSpace);

describe("the weirs' stone", () => {
  it("takes the style's quay stone", () => {
    const stone: [number, number, number] = [0.8, 0.2, 0.4];
    expect(srgb(weirStoneOf({ quays: { ...styleOf("berlin").quays, stone } }))).toBe(0xcc3366);
  });

  it.each(["berlin", "london", "paris"])("a %s world lays its weir in its own style's stone", (key) => {
    const world = {
      vernacular_default: key, kind: "place", water: [],
      streams: [{ points: [[0, 0], [10, 0], [20, 0]], width_m: 3, level_m: [1, 1, 1] }], weirs: [{ stream: 0, at: 1 }],
    } as unknown as World;
    const scene = new THREE.Scene();
    new WaysAndWater(world, scene, "basic").buildStreams(() => 0);
    const weir = scene.getObjectByName("weir") as THREE.Mesh<THREE.BufferGeometry, THREE.MeshStandardMaterial>;
    expect(srgb(weir.material.color)).toBe(srgb(weirStoneOf(styleOf(key))));
  });
});
