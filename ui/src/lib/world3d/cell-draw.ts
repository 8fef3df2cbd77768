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

// The last two judgements of a mesh (the view's and, between it and the
// view's draw, the sun's): the frustum's planes and the reach they were made
// with, and the range they found. The view's draw asks again of the same
// frustum the renderer judged by, and takes the judgement made of it.
class Judgements {
  private planes = new Float64Array(48);
  private reach = new Float64Array(6);
  private ranges = new Float64Array(4);
  private filled = [false, false];
  private next = 0;

  keep(frustum: THREE.Frustum, reach: CellReach | undefined, start: number, count: number): void {
    const k = this.next;
    this.next = 1 - k;
    writePlanes(frustum, this.planes, 24 * k);
    this.reach[3 * k] = reach ? reach.x : NaN; this.reach[3 * k + 1] = reach ? reach.z : NaN; this.reach[3 * k + 2] = reach ? reach.m : NaN;
    this.ranges[2 * k] = start; this.ranges[2 * k + 1] = count;
    this.filled[k] = true;
  }

  // Whether a range was judged of the same planes and reach: then `found` holds it.
  readonly found = { start: 0, count: 0 };
  find(frustum: THREE.Frustum, reach: CellReach | undefined): boolean {
    for (let k = 0; k < 2; k++) {
      if (!this.filled[k] || !samePlanes(frustum, this.planes, 24 * k)) continue;
      const rx = this.reach[3 * k], rz = this.reach[3 * k + 1], rm = this.reach[3 * k + 2];
      if (!(reach ? rx === reach.x && rz === reach.z && rm === reach.m : Number.isNaN(rm))) continue;
      this.found.start = this.ranges[2 * k]; this.found.count = this.ranges[2 * k + 1];
      return true;
    }
    return false;
  }
}
function writePlanes(f: THREE.Frustum, out: Float64Array, at: number): void {
  for (let i = 0; i < 6; i++) { const p = f.planes[i]; out[at + 4 * i] = p.normal.x; out[at + 4 * i + 1] = p.normal.y; out[at + 4 * i + 2] = p.normal.z; out[at + 4 * i + 3] = p.constant; }
}
function samePlanes(f: THREE.Frustum, kept: Float64Array, at: number): boolean {
  for (let i = 0; i < 6; i++) {
    const p = f.planes[i];
    if (kept[at + 4 * i] !== p.normal.x || kept[at + 4 * i + 1] !== p.normal.y || kept[at + 4 * i + 2] !== p.normal.z || kept[at + 4 * i + 3] !== p.constant) return false;
  }
  return true;
}

export function drawByCell(mesh: THREE.Mesh, cells: Float32Array, reachOf?: () => CellReach | undefined): void {
  const g = mesh.geometry;
  mesh.userData.cells = cells;
  let judged = { start: 0, count: Infinity };
  const kept = new Judgements();
  mesh.intersectsFrustum = (frustum) => {
    if (frustum instanceof THREE.Frustum) {
      const reach = reachOf?.();
      judged = cellDrawRange(cells, frustum, mesh.matrixWorld, reach);
      kept.keep(frustum, reach, judged.start, judged.count);
    } else judged = { start: 0, count: Infinity };
    return judged.count > 0;
  };
  mesh.onBeforeRender = (_r, _s, camera) => {
    viewMatrix.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
    viewFrustum.setFromProjectionMatrix(viewMatrix, camera.coordinateSystem, camera.reversedDepth);
    const reach = reachOf?.();
    const r = kept.find(viewFrustum, reach) ? kept.found : cellDrawRange(cells, viewFrustum, mesh.matrixWorld, reach);
    g.setDrawRange(r.start, r.count);
  };
  // The sun's pass draws straight after judging the object by its own frustum.
  mesh.onBeforeShadow = () => g.setDrawRange(judged.start, judged.count);
}
