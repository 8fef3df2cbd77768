// Mesh helpers the scene's streamed pieces share: geometry over delivered
// arrays, instanced meshes over delivered matrices, and still objects.

import * as THREE from "three";
import { addCityAttributes } from "./city/materials";
import type { ChunkMesh, Sphere } from "./mesh";

export function meshBytes(m: ChunkMesh): number {
  return m.positions.byteLength + m.colors.byteLength + m.uvs.byteLength + m.normals.byteLength + m.indices.byteLength;
}

// The world's meshes stand still: their matrices are made once, not
// again every frame.
export function addStill(scene: THREE.Scene, o: THREE.Object3D): void {
  o.traverse((c) => { c.matrixAutoUpdate = false; c.updateMatrix(); });
  scene.add(o);
}

export function chunkGeometry(m: ChunkMesh, s: Sphere): THREE.BufferGeometry {
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(m.positions, 3));
  g.setAttribute("color", new THREE.BufferAttribute(m.colors, 3, true));
  g.setAttribute("uv", new THREE.BufferAttribute(m.uvs, 2));
  g.setAttribute("normal", new THREE.BufferAttribute(m.normals, 3, true));
  g.setIndex(new THREE.BufferAttribute(m.indices, 1));
  addCityAttributes(g, m);
  g.boundingSphere = new THREE.Sphere(new THREE.Vector3(s[0], s[1], s[2]), s[3]);
  return g;
}

// An instanced mesh over delivered matrices (16 floats each), taken as they
// are rather than set one by one over identities, with a bounding sphere
// from the instances' places and largest scale instead of one sphere per
// instance merged in turn.
export function instancedFrom(geometry: THREE.BufferGeometry, material: THREE.Material, matrices: Float32Array, count: number): THREE.InstancedMesh {
  const mesh = new THREE.InstancedMesh(geometry, material, 0);
  mesh.instanceMatrix = new THREE.InstancedBufferAttribute(matrices.subarray(0, 16 * count), 16);
  mesh.count = count;
  if (!geometry.boundingSphere) geometry.computeBoundingSphere();
  const g = geometry.boundingSphere!;
  let x0 = Infinity, y0 = Infinity, z0 = Infinity, x1 = -Infinity, y1 = -Infinity, z1 = -Infinity, scale = 0;
  for (let i = 0; i < count; i++) {
    const e = 16 * i;
    x0 = Math.min(x0, matrices[e + 12]); x1 = Math.max(x1, matrices[e + 12]);
    y0 = Math.min(y0, matrices[e + 13]); y1 = Math.max(y1, matrices[e + 13]);
    z0 = Math.min(z0, matrices[e + 14]); z1 = Math.max(z1, matrices[e + 14]);
    for (let c = 0; c < 3; c++) scale = Math.max(scale, Math.hypot(matrices[e + 4 * c], matrices[e + 4 * c + 1], matrices[e + 4 * c + 2]));
  }
  const centre = new THREE.Vector3((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
  const reach = Math.hypot(x1 - x0, y1 - y0, z1 - z0) / 2;
  mesh.boundingSphere = count ? new THREE.Sphere(centre, reach + scale * (g.radius + g.center.length())) : new THREE.Sphere(new THREE.Vector3(), 0);
  return mesh;
}
