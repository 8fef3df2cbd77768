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

// Draws only the instances [first, end) of an instanced mesh sorted by route
// distance (view-based skipping without uploading anything): its per-instance
// attributes are read from `first` on through views of the buffers already on
// the GPU, made anew only when `first` moves (three rebinds a new view). A run
// from 0 puts the mesh's own attributes back (before it is disposed).
const INSTANCE_RUN = "instanceRun";
type RunBase = { first: number; matrix: THREE.InstancedBufferAttribute; color: THREE.InstancedBufferAttribute | null; own: [string, THREE.InstancedBufferAttribute][] };
export function showInstanceRun(mesh: THREE.InstancedMesh, first: number, end: number): void {
  let base = mesh.userData[INSTANCE_RUN] as RunBase | undefined;
  if (!base) {
    const own = Object.entries(mesh.geometry.attributes).filter(([, a]) => (a as THREE.InstancedBufferAttribute).isInstancedBufferAttribute) as [string, THREE.InstancedBufferAttribute][];
    base = mesh.userData[INSTANCE_RUN] = { first: 0, matrix: mesh.instanceMatrix, color: mesh.instanceColor, own };
  }
  mesh.count = Math.max(0, end - first);
  mesh.visible = end > first;
  if (first === base.first) return;
  base.first = first;
  const view = (a: THREE.InstancedBufferAttribute) => (first === 0 ? a : new THREE.InterleavedBufferAttribute(a as unknown as THREE.InterleavedBuffer, a.itemSize, a.itemSize * first));
  mesh.instanceMatrix = view(base.matrix) as unknown as THREE.InstancedBufferAttribute;
  if (base.color) mesh.instanceColor = view(base.color) as unknown as THREE.InstancedBufferAttribute;
  for (const [name, a] of base.own) mesh.geometry.setAttribute(name, view(a));
}

// Many small copies of one geometry baked into a single plain mesh: a
// software renderer pays for every instance of an instanced draw as if it
// were a draw of its own, so at the lighter presets a tile's thousands of
// cover sprites go to the screen as one draw instead. Each instance's
// attribute (`perInstance`, itemSize values each) is repeated on its
// vertices; normals are turned with the instance and packed to bytes.
export function mergedInstances(geometry: THREE.BufferGeometry, matrices: Float32Array, count: number, perInstance?: { name: string; array: Float32Array; itemSize: number; normalized?: boolean }): THREE.BufferGeometry {
  const pos = geometry.getAttribute("position"), nrm = geometry.getAttribute("normal"), idx = geometry.getIndex();
  const n = pos.count, tri = idx ? idx.count : n;
  const positions = new Float32Array(3 * n * count);
  const normals = new Int8Array(3 * n * count);
  const out = new THREE.BufferGeometry();
  const vertexCount = n * count;
  const indices = vertexCount > 65535 ? new Uint32Array(tri * count) : new Uint16Array(tri * count);
  const extras: { name: string; src: THREE.BufferAttribute | THREE.InterleavedBufferAttribute; dst: Float32Array }[] = [];
  for (const name of Object.keys(geometry.attributes)) {
    if (name === "position" || name === "normal") continue;
    const src = geometry.getAttribute(name);
    extras.push({ name, src, dst: new Float32Array(src.itemSize * vertexCount) });
  }
  const per = perInstance ? new Float32Array(perInstance.itemSize * vertexCount) : undefined;
  const m = new THREE.Matrix4(), nm = new THREE.Matrix3(), v = new THREE.Vector3();
  for (let i = 0; i < count; i++) {
    m.fromArray(matrices, 16 * i);
    nm.getNormalMatrix(m);
    const base = i * n;
    for (let k = 0; k < n; k++) {
      const o = 3 * (base + k);
      v.fromBufferAttribute(pos, k).applyMatrix4(m);
      positions[o] = v.x; positions[o + 1] = v.y; positions[o + 2] = v.z;
      if (nrm) {
        v.fromBufferAttribute(nrm, k).applyMatrix3(nm).normalize();
        normals[o] = Math.round(v.x * 127); normals[o + 1] = Math.round(v.y * 127); normals[o + 2] = Math.round(v.z * 127);
      }
      for (const e of extras) for (let c = 0; c < e.src.itemSize; c++) e.dst[e.src.itemSize * (base + k) + c] = e.src.getComponent(k, c);
      if (per && perInstance) for (let c = 0; c < perInstance.itemSize; c++) per[perInstance.itemSize * (base + k) + c] = perInstance.array[perInstance.itemSize * i + c];
    }
    for (let t = 0; t < tri; t++) indices[i * tri + t] = base + (idx ? idx.getX(t) : t);
  }
  out.setAttribute("position", new THREE.BufferAttribute(positions, 3));
  if (nrm) out.setAttribute("normal", new THREE.BufferAttribute(normals, 3, true));
  for (const e of extras) out.setAttribute(e.name, new THREE.BufferAttribute(e.dst, e.src.itemSize));
  if (per && perInstance) out.setAttribute(perInstance.name, new THREE.BufferAttribute(per, perInstance.itemSize, perInstance.normalized ?? false));
  out.setIndex(new THREE.BufferAttribute(indices, 1));
  out.computeBoundingSphere();
  return out;
}


// The run [first, end) of instances, sorted by route distance, that lie in
// any of the windows: the whole hull when two windows (a loop's seam) both
// reach into them, nothing when none does.
export function runWithin(sorted: ArrayLike<number>, windows: [number, number][]): [number, number] {
  const lowerBound = (x: number) => { let lo = 0, hi = sorted.length; while (lo < hi) { const mid = (lo + hi) >> 1; if (sorted[mid] < x) lo = mid + 1; else hi = mid; } return lo; };
  const upperBound = (x: number) => { let lo = 0, hi = sorted.length; while (lo < hi) { const mid = (lo + hi) >> 1; if (sorted[mid] <= x) lo = mid + 1; else hi = mid; } return lo; };
  let first = Infinity, end = -Infinity;
  for (const [a, b] of windows) {
    const f = lowerBound(a), e = upperBound(b);
    if (e > f) { first = Math.min(first, f); end = Math.max(end, e); }
  }
  return end > first ? [first, end] : [0, 0];
}
