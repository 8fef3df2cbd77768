import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { unreflectedParts } from "./water-reflection";

describe("what the mirror leaves out of a chunk", () => {
  const slotted = (slot: string, fine = false) => {
    const m = new THREE.Mesh(new THREE.BufferGeometry(), Object.assign(new THREE.MeshStandardMaterial(), { userData: { slot } }));
    m.name = slot + (fine ? " fine" : "");
    if (fine) m.userData.fine = true;
    return m;
  };
  it.each([
    ["walls, glass and roofs: drawn", ["wall", "glass", "zinc", "landmark wall"], []],
    ["a fine part: left out", ["door fine"], ["door fine"]],
    ["a fountain's water: left out, as the water is of its own mirror", ["jet", "landmark glass"], ["jet"]],
  ] as const)("%s", (_, names, out) => {
    const meshes = names.map((n) => (n.endsWith(" fine") ? slotted(n.replace(" fine", ""), true) : slotted(n)));
    expect(unreflectedParts(meshes).map((o) => o.name)).toEqual(out);
  });
  it("leaves any other piece out whole", () => {
    const g = new THREE.Group();
    expect(unreflectedParts(g)).toEqual([g]);
  });
});
