import * as THREE from "three";
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { DEFAULT_VIADUCT, styleOf } from "./city/styles";
import { WaysAndWater, WEIR_STONE, weirStoneOf } from "./ways-water-scene";

const srgb = (c: THREE.Color) => c.getHex(THREE.SRGBColorSpace);

describe("the weirs' stone", () => {
  it.each([
    ["a style whose viaducts name a stone takes it", { viaduct: { ...DEFAULT_VIADUCT, stone: [0.8, 0.2, 0.4] as [number, number, number] } }, 0xcc3366],
    ["a style naming no stone keeps the grey", { viaduct: DEFAULT_VIADUCT }, WEIR_STONE],
    ["a style without viaducts keeps the grey", {}, WEIR_STONE],
    ["no style keeps the grey", undefined, WEIR_STONE],
  ])("%s", (_, style, want) => {
    expect(srgb(weirStoneOf(style))).toBe(want);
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
