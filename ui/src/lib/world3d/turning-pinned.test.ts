import { describe, expect, it } from "vitest";
import * as THREE from "three";

describe("a great wheel under a pinned clock", () => {
  it("stops where the pinned clock puts it, its gondolas still upright, whatever time passes", async () => {
    const { TurningParts, makeChunkMaterials } = await import("./city/materials");
    const { chunkGeometry } = await import("./scene-meshes");
    const tri = (material: number, y: number) => ({ material, positions: Float32Array.from([0, y, 0, 1, y, 0, 0, y + 1, 0]), colors: new Uint8Array(9), uvs: new Float32Array(6), normals: new Int16Array(9), indices: Uint16Array.from([0, 1, 2]) });
    const parts = new TurningParts(new THREE.Group(), makeChunkMaterials(), (m) => chunkGeometry(m, [0, 0, 0, 1e4]));
    parts.install(1, [{ landmark: "wheel", axle: [0, 40, 0], about: [0, 0, 1], period_s: 60, wheel: [tri(0, 0)], gondolaCentres: Float32Array.from([0, -30, 0, 30, 0, 0]), gondola: [tri(0, -1)] }]);
    // A quarter turn: the lowest gondola has swung out to +x.
    parts.pinned = 15;
    const round = (v: THREE.Vector3) => [v.x, v.y, v.z].map((c) => Math.round(c * 1000) / 1000 + 0);
    for (const seconds of [0, 7, 40, 3600.5]) {
      parts.animate(seconds);
      expect(round(parts.gondolaOffset(1, 0)!), `at ${seconds} s`).toEqual([30, 0, 0]);
      expect(round(parts.gondolaOffset(1, 1)!), `at ${seconds} s`).toEqual([0, 30, 0]);
    }
    // Upright: each gondola's own triangle keeps its shape unturned about its centre.
    const group = (parts as unknown as { parts: Map<number, { gondolas: { meshes: THREE.Mesh[] } }[]> }).parts.get(1)![0];
    const out = group.gondolas.meshes[0].geometry.getAttribute("position").array as Float32Array;
    expect(Array.from(out.slice(9, 18)).map((c) => Math.round(c * 1000) / 1000 + 0)).toEqual([0, 29, 0, 1, 29, 0, 0, 30, 0]);
    // Unpinned, the wheel turns on with the clock again.
    parts.pinned = undefined;
    parts.animate(0);
    expect(round(parts.gondolaOffset(1, 0)!)).toEqual([0, -30, 0]);
  });
});
