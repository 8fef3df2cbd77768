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
export function cellDrawRange(cells: Float32Array, frustum: THREE.Frustum, matrixWorld: THREE.Matrix4, reach?: CellReach, seen?: SunViews): { start: number; count: number } {
  let first = -1, last = -1;
  for (let c = 0; c < cells.length; c += 6) {
    cellSphere.center.set(cells[c + 2], cells[c + 3], cells[c + 4]);
    cellSphere.radius = cells[c + 5];
    cellSphere.applyMatrix4(matrixWorld);
    if (reach && groundGapM(cellSphere, reach.x, reach.z) >= reach.m) continue;
    if (!frustum.intersectsSphere(cellSphere)) continue;
    if (seen && !shadowFallsInView(cellSphere, seen)) continue;
    if (first < 0) first = c;
    last = c;
  }
  return first < 0 ? { start: 0, count: 0 } : { start: cells[first], count: cells[last] + cells[last + 1] - cells[first] };
}

// The views the sun's shadow map is drawn for, while it is drawn: the
// sunlight's direction, how far past a caster it still reaches a receiver
// (to the shadow box's far side), and the frusta of the cameras that draw
// with the map. A cell whose shadow falls in none of them darkens nothing
// drawn and is left out of the map. The frusta are widened by `marginM`
// round each caster, for a map drawn once for two frames (the second
// frame's camera a little on) and for the water's mirror of the next frame.
export interface SunViews { along: THREE.Vector3; from: THREE.Vector3; far: number; frusta: THREE.Frustum[]; count: number; marginM: number }
export const SUN_VIEW_MARGIN_M = 25;

// Whether a caster's sphere, swept along the sunlight to the shadow box's
// far side, meets any of the views' frusta (by their planes: a sweep
// outside one plane's side is outside; one near a corner may be kept).
export function shadowFallsInView(s: THREE.Sphere, v: SunViews): boolean {
  const reach = Math.max(0, v.far - v.along.dot(sweepFrom.subVectors(s.center, v.from)));
  const r = s.radius + v.marginM;
  views: for (let k = 0; k < v.count; k++) {
    for (const p of v.frusta[k].planes) {
      const d0 = p.distanceToPoint(s.center), d1 = d0 + reach * p.normal.dot(v.along);
      if (Math.max(d0, d1) < -r) continue views;
    }
    return true;
  }
  return false;
}
const sweepFrom = new THREE.Vector3();

// While the sun's map is drawn, the views it is drawn for (undefined at any other time).
let sunViews: SunViews | undefined;
const sunViewsKept: SunViews = { along: new THREE.Vector3(), from: new THREE.Vector3(), far: 0, frusta: [], count: 0, marginM: SUN_VIEW_MARGIN_M };
const sunViewMatrix = new THREE.Matrix4();

// Wraps the renderer's shadow map so that each time the sun's map is drawn,
// for the camera of the render that draws it and the further cameras
// `others` names (the water's mirror, while it is drawn), the meshes drawn
// by cell cast only the cells whose shadow can be seen, and every other
// caster of the scene only if its shadow can. Lights other than `sun`
// leave the casters as they are.
export function castIntoViews(renderer: THREE.WebGLRenderer, sun: THREE.DirectionalLight, others: () => readonly THREE.Camera[]): void {
  const map = renderer.shadowMap;
  const render = map.render.bind(map);
  map.render = (lights, scene, camera) => {
    if (!map.enabled || (!map.autoUpdate && !map.needsUpdate) || lights.length !== 1 || lights[0] !== sun) return render(lights, scene, camera);
    const v = sunViewsKept, more = others(), cams = 1 + more.length;
    v.count = 0;
    for (let k = 0; k < cams; k++) {
      const c = k === 0 ? camera : more[k - 1];
      if (!(c as THREE.PerspectiveCamera).isPerspectiveCamera) continue;
      c.updateMatrixWorld();
      const f = (v.frusta[v.count] ??= new THREE.Frustum());
      sunViewMatrix.multiplyMatrices(c.projectionMatrix, c.matrixWorldInverse);
      f.setFromProjectionMatrix(sunViewMatrix, c.coordinateSystem, c.reversedDepth);
      v.count++;
    }
    sun.updateMatrixWorld(); sun.target.updateMatrixWorld();
    v.from.setFromMatrixPosition(sun.matrixWorld);
    v.along.setFromMatrixPosition(sun.target.matrixWorld).sub(v.from).normalize();
    v.far = sun.shadow.camera.far;
    // A view the planes cannot be told for (none perspective): every cell casts.
    sunViews = v.count === cams ? v : undefined;
    // Casters not drawn by cell (trees, props, figures, park life) by their own spheres: those whose shadow none sees cast nothing this once.
    const off = unseenCasters;
    off.length = 0;
    if (sunViews) scene.traverseVisible((o) => {
      const m = o as THREE.Mesh;
      if (!m.isMesh || !m.castShadow || !m.frustumCulled || m.userData.cells) return;
      const s = sphereOfCaster(m);
      if (!shadowFallsInView(casterSphere.copy(s).applyMatrix4(m.matrixWorld), sunViews!)) { m.castShadow = false; off.push(m); }
    });
    try { render(lights, scene, camera); } finally {
      sunViews = undefined;
      for (const m of off) m.castShadow = true;
      off.length = 0;
    }
  };
}
const unseenCasters: THREE.Mesh[] = [];
// A caster's sphere as three's own culling takes it: an instanced or skinned mesh's own (over its instances or pose), else its geometry's.
function sphereOfCaster(m: THREE.Mesh): THREE.Sphere {
  const own = m as THREE.Mesh & { boundingSphere?: THREE.Sphere | null; computeBoundingSphere?: () => void };
  if (own.boundingSphere !== undefined) {
    if (own.boundingSphere === null) own.computeBoundingSphere!();
    return own.boundingSphere!;
  }
  if (!m.geometry.boundingSphere) m.geometry.computeBoundingSphere();
  return m.geometry.boundingSphere!;
}
const casterSphere = new THREE.Sphere();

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
    // Asked by the sun's pass while it draws the map (the views set): only the cells whose shadow can be seen.
    if (frustum instanceof THREE.Frustum) {
      const reach = reachOf?.();
      judged = cellDrawRange(cells, frustum, mesh.matrixWorld, reach, sunViews);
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
