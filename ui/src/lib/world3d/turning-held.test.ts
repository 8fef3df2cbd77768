import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { makeChunkMaterials, TurningParts } from "./city/materials";
import { chunkGeometry } from "./scene-meshes";

const tri = (material: number, y: number) => ({ material, positions: Float32Array.from([0, y, 0, 1, y, 0, 0, y + 1, 0]), colors: new Uint8Array(9), uvs: new Float32Array(6), normals: new Int16Array(9), indices: Uint16Array.from([0, 1, 2]) });

describe("a great wheel under a held clock", () => {
  it("sends its gondolas' vertices again only when the wheel has turned, and turns on from where it was held", () => {
    const into = new THREE.Group();
    const parts = new TurningParts(into, makeChunkMaterials(), (m) => chunkGeometry(m, [0, 0, 0, 1e4]));
    parts.install(3, [{ landmark: "wheel", axle: [100, 40, 0], about: [0, 0, 1], period_s: 60, wheel: [tri(0, 0)], gondolaCentres: Float32Array.from([0, -30, 0, 0, 30, 0]), gondola: [tri(0, -1)] }]);
    const gondolas = into.children[0].children[1] as THREE.Mesh;
    const version = () => (gondolas.geometry.getAttribute("position") as THREE.BufferAttribute).version;
    parts.animate(10);
    const sent = version();
    parts.pinned = 10;
    for (const s of [11, 12, 13]) parts.animate(s);
    expect(version()).toBe(sent);
    const held = parts.gondolaOffset(3, 0)!.clone();
    parts.pinned = undefined;
    parts.animate(25);
    expect(version()).toBeGreaterThan(sent);
    // A quarter turn on from 10 s: the lowest gondola from the held place turned 90° about +z.
    const at = parts.gondolaOffset(3, 0)!;
    const want = held.clone().applyAxisAngle(new THREE.Vector3(0, 0, 1), Math.PI / 2);
    expect(at.distanceTo(want)).toBeLessThan(1e-3);
    expect(parts.angleOf(3)!.angleTo(new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 0, 1), (2 * Math.PI * 25) / 60))).toBeLessThan(1e-6);
  });
});
