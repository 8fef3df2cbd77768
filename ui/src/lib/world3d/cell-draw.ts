// Meshes joined over the cells of the ground (`ChunkMesh.cells`: each
// cell's triangles together in the index, with the cell's bounding sphere)
// drawn cell by cell: each camera draws only the cells it meets.

import * as THREE from "three";

// A point on the ground and how far from it a mesh's cells are drawn (a
// near chunk's fine parts: past the reach a cornice is under a pixel).
export interface CellReach { x: number; z: number; m: number }

// How far a sphere lies from a point along the ground (0 within it).
export const groundGapM = (s: THREE.Sphere, x: number, z: number) => Math.max(0, Math.hypot(s.center.x - x, s.center.z - z) - s.radius);

// The index range of a mesh joined over cells (`ChunkMesh.cells`) that a
// frustum needs: from the first cell it meets to the last, one range (the
// cells lie in the order the route passes them, so one view's cells are
// together); a count of 0 where it meets none. With a reach, only the
// cells within it count (a cell past it between two within is drawn: one
// range per draw).
const cellSphere = new THREE.Sphere();
export function cellDrawRange(cells: Float32Array, frustum: THREE.Frustum, matrixWorld: THREE.Matrix4, reach?: CellReach): { start: number; count: number } {
  let first = -1, last = -1;
  for (let c = 0; c < cells.length; c += 6) {
    cellSphere.center.set(cells[c + 2], cells[c + 3], cells[c + 4]);
    cellSphere.radius = cells[c + 5];
    cellSphere.applyMatrix4(matrixWorld);
    if (reach && groundGapM(cellSphere, reach.x, reach.z) >= reach.m) continue;
    if (!frustum.intersectsSphere(cellSphere)) continue;
    if (first < 0) first = c;
    last = c;
  }
  return first < 0 ? { start: 0, count: 0 } : { start: cells[first], count: cells[last] + cells[last + 1] - cells[first] };
}

// How many of a joined mesh's cells lie within the reach, of how many.
export function cellsWithin(cells: Float32Array, matrixWorld: THREE.Matrix4, reach: CellReach): { within: number; of: number } {
  let within = 0;
  for (let c = 0; c < cells.length; c += 6) {
    cellSphere.center.set(cells[c + 2], cells[c + 3], cells[c + 4]);
    cellSphere.radius = cells[c + 5];
    if (groundGapM(cellSphere.applyMatrix4(matrixWorld), reach.x, reach.z) < reach.m) within++;
  }
  return { within, of: cells.length / 6 };
}

// A joined mesh drawn by cell: the renderer's culling asks whether any of
// its cells is in view (none: no draw at all), and each draw, of the view,
// a reflection, a map or the sun's shadow, gets the range of the cells its
// own camera meets. `reachOf`, where given, is asked at each draw for the
// reach its cells are drawn within (none: every cell).
const viewFrustum = new THREE.Frustum();
const viewMatrix = new THREE.Matrix4();
export function drawByCell(mesh: THREE.Mesh, cells: Float32Array, reachOf?: () => CellReach | undefined): void {
  const g = mesh.geometry;
  mesh.userData.cells = cells;
  let judged = { start: 0, count: Infinity };
  mesh.intersectsFrustum = (frustum) => {
    judged = frustum instanceof THREE.Frustum ? cellDrawRange(cells, frustum, mesh.matrixWorld, reachOf?.()) : { start: 0, count: Infinity };
    return judged.count > 0;
  };
  mesh.onBeforeRender = (_r, _s, camera) => {
    viewMatrix.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
    viewFrustum.setFromProjectionMatrix(viewMatrix, camera.coordinateSystem, camera.reversedDepth);
    const r = cellDrawRange(cells, viewFrustum, mesh.matrixWorld, reachOf?.());
    g.setDrawRange(r.start, r.count);
  };
  // The sun's pass draws straight after judging the object by its own frustum.
  mesh.onBeforeShadow = () => g.setDrawRange(judged.start, judged.count);
}
