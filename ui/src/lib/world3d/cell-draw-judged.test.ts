import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { cellDrawRange, drawByCell, type CellReach } from "./cell-draw";

// Ten cells of 30 indices along x, 100 m apart, each 20 m round.
const plain = new Float32Array(Array.from({ length: 10 }, (_, i) => [30 * i, 30, 100 * i, 0, 0, 20]).flat());
const cameraAt = (x: number, tx: number, tz = 0) => {
  const c = new THREE.PerspectiveCamera(60, 1.6, 0.5, 2000);
  c.position.set(x, 2, 0);
  c.lookAt(tx, 2, tz);
  c.updateMatrixWorld(true);
  return c;
};
// As the renderer makes it: from the camera's projection and inverse world matrix.
const frustumOf = (c: THREE.Camera) => new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(c.projectionMatrix, c.matrixWorldInverse), c.coordinateSystem, c.reversedDepth);

// The cells read through a count of the reads.
function counted(cells: Float32Array) {
  const reads = { n: 0 };
  const proxy = new Proxy(cells, { get: (t, k) => { if (typeof k === "string" && /^\d+$/.test(k)) reads.n++; const v = Reflect.get(t, k, t); return typeof v === "function" ? v.bind(t) : v; } });
  return { cells: proxy as unknown as Float32Array, reads };
}

describe("a mesh drawn by cell at its draw", () => {
  it.each([
    { name: "with no reach", reach: undefined as CellReach | undefined },
    { name: "within a reach of 250 m", reach: { x: 300, z: 0, m: 250 } },
  ])("takes, $name, the range judged of the frustum the renderer judged it by, the sun's judged between, without walking its cells again", ({ reach }) => {
    const { cells, reads } = counted(plain);
    const mesh = new THREE.Mesh(new THREE.BufferGeometry(), new THREE.MeshBasicMaterial());
    drawByCell(mesh, cells, () => (reach ? { ...reach } : undefined));
    mesh.updateMatrixWorld(true);
    const renderer = {} as THREE.WebGLRenderer, scene = new THREE.Scene();
    const sun = new THREE.OrthographicCamera(-100, 100, 100, -100, 1, 1000);
    sun.position.set(120, 500, 0);
    sun.lookAt(120, 0, 0);
    sun.updateMatrixWorld(true);
    for (const [x, tx, tz] of [[250, 1000, 0], [400, 0, 0], [-50, 1000, 300], [500, 500, 1000]]) {
      const camera = cameraAt(x, tx, tz);
      mesh.intersectsFrustum(frustumOf(camera));
      mesh.intersectsFrustum(frustumOf(sun));
      const before = reads.n;
      mesh.onBeforeRender(renderer, scene, camera, mesh.geometry, mesh.material, null as unknown as THREE.Group);
      expect(reads.n).toBe(before);
      const want = cellDrawRange(plain, frustumOf(camera), mesh.matrixWorld, reach);
      expect([mesh.geometry.drawRange.start, mesh.geometry.drawRange.count]).toEqual([want.start, want.count]);
    }
    // A camera it was not judged by (a mirror's) has its cells walked.
    const mirror = cameraAt(700, 0, 0);
    const before = reads.n;
    mesh.onBeforeRender(renderer, scene, mirror, mesh.geometry, mesh.material, null as unknown as THREE.Group);
    expect(reads.n).toBeGreaterThan(before);
    const want = cellDrawRange(plain, frustumOf(mirror), mesh.matrixWorld, reach);
    expect([mesh.geometry.drawRange.start, mesh.geometry.drawRange.count]).toEqual([want.start, want.count]);
  });
});
