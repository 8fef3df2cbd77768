// The sun's shadow map drawn from joined casters: a building chunk's
// casting meshes (one per material, each a draw of the shadow pass) are
// taken together as one positions-only mesh that only the sun's shadow
// camera sees, so each chunk in the shadow box costs that pass one draw.
// The depth a caster leaves in the map is its triangles' alone (the chunks'
// materials test no alpha), so the shadows are the same. A chunk's fine
// parts are joined apart from the rest: they come and go with the detail
// and cast only while every cell of them is drawn (`partlyFar`: a fine
// mesh joined over cells some of which lie past the fine parts' reach).
// So that the fine parts cost the pass no draw of their own, a chunk with
// both keeps two copies over the same corners: its casters without the fine
// parts, and with them (laid together by cell), the one drawn while the
// fine parts cast, the other while they do not.
// A joined copy shows while its meshes are drawn (a held chunk is not, a
// replaced one is until its successor shows) and goes with them.

import * as THREE from "three";
import { drawByCell } from "./cell-draw";

// Seen by the sun's shadow camera and by no view camera (the view, the
// water's mirror and the contact-shadow mask draw layer 0 only).
export const SHADOW_ONLY_LAYER = 30;

// `fine`: the part holds fine parts (casting only while all of them are drawn); `plain` their other
// casters, when the part is a chunk's casters with the fine parts and `without` the copy without them.
interface Part { sources: THREE.Mesh[]; mesh: THREE.Mesh; fine: boolean; plain?: THREE.Mesh[]; without?: THREE.Mesh }
interface Joined { parts: Part[] }

// A mesh's corners and triangles where they are kept on this side: its
// geometry's own arrays, or (for geometry uploaded straight to the GPU) the
// delivered arrays it was made from; none when neither is kept.
export interface ShadowSource { positions: ArrayLike<number>; indices?: ArrayLike<number> }
export function shadowSourceOf(m: THREE.Mesh): ShadowSource | undefined {
  const kept = m.userData.shadowSource as ShadowSource | undefined;
  if (kept) return kept;
  const p = m.geometry.getAttribute("position") as THREE.BufferAttribute | undefined;
  const i = m.geometry.index;
  if (!p?.isBufferAttribute || p.itemSize !== 3 || (i && !i.isBufferAttribute)) return undefined;
  return { positions: p.array, indices: i?.array };
}

// One geometry of the parts' positions, each moved by its matrix, their triangles in turn.
export interface PlacedSource extends ShadowSource { matrix: THREE.Matrix4 }
export function placedPositions(parts: readonly PlacedSource[]): THREE.BufferGeometry {
  let vertices = 0, indices = 0;
  for (const s of parts) {
    vertices += s.positions.length / 3;
    indices += s.indices?.length ?? s.positions.length / 3;
  }
  const positions = new Float32Array(3 * vertices);
  const index = vertices > 65535 ? new Uint32Array(indices) : new Uint16Array(indices);
  const v = new THREE.Vector3();
  let at = 0, ia = 0;
  for (const s of parts) {
    const count = s.positions.length / 3;
    const still = s.matrix.equals(IDENTITY);
    for (let i = 0; i < count; i++) {
      const o = 3 * (at + i);
      v.set(s.positions[3 * i], s.positions[3 * i + 1], s.positions[3 * i + 2]);
      if (!still) v.applyMatrix4(s.matrix);
      positions[o] = v.x; positions[o + 1] = v.y; positions[o + 2] = v.z;
    }
    const src = s.indices;
    if (src) for (let i = 0; i < src.length; i++) index[ia + i] = at + src[i];
    else for (let i = 0; i < count; i++) index[ia + i] = at + i;
    ia += src?.length ?? count;
    at += count;
  }
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(positions, 3));
  g.setIndex(new THREE.BufferAttribute(index, 1));
  return g;
}

// One geometry of the meshes' positions in world space, their triangles in turn.
export function joinedPositions(meshes: readonly THREE.Mesh[], sources: readonly ShadowSource[]): THREE.BufferGeometry {
  const sphere = worldSphere(meshes);
  const g = placedPositions(sources.map((s, k) => ({ ...s, matrix: meshes[k].matrixWorld })));
  g.boundingSphere = sphere;
  return g;
}

// The sphere around the meshes where they stand in the world.
function worldSphere(meshes: readonly THREE.Mesh[]): THREE.Sphere {
  const sphere = new THREE.Sphere(), part = new THREE.Sphere();
  for (const [k, m] of meshes.entries()) {
    m.updateMatrixWorld();
    if (!m.geometry.boundingSphere) m.geometry.computeBoundingSphere();
    part.copy(m.geometry.boundingSphere!).applyMatrix4(m.matrixWorld);
    if (k === 0) sphere.copy(part);
    else sphere.union(part);
  }
  return sphere;
}

// The first meshes' share of a joined geometry (those `sources` give its leading triangles): the same
// corners, shared, with only their triangles.
export function leadingPart(g: THREE.BufferGeometry, meshes: readonly THREE.Mesh[], sources: readonly ShadowSource[]): THREE.BufferGeometry {
  let count = 0;
  for (const s of sources) count += s.indices?.length ?? s.positions.length / 3;
  const part = new THREE.BufferGeometry();
  part.setAttribute("position", g.getAttribute("position"));
  part.setIndex(new THREE.BufferAttribute(g.index!.array.slice(0, count), 1));
  part.boundingSphere = worldSphere(meshes);
  return part;
}
const IDENTITY = new THREE.Matrix4();

// The joined geometry's triangles laid again ground cell by ground cell
// (`cellM` squares, by where each piece's sphere is centred), for the sun's
// pass to draw only the cells its box meets: a source drawn by cell gives
// its cells as pieces, any other source itself as one. The squares go in
// the order the sources' cells first name them (the order the route passes
// them), any others after by square. None where the sources hold one square.
export function laidByCell(g: THREE.BufferGeometry, meshes: readonly THREE.Mesh[], sources: readonly ShadowSource[], cellM: number): Float32Array | undefined {
  const index = g.index!.array, sphere = new THREE.Sphere();
  const pieces: { from: number; count: number; sphere: THREE.Sphere; square: string }[] = [];
  const rank = new Map<string, number>();
  let at = 0;
  for (const [k, m] of meshes.entries()) {
    const count = sources[k].indices?.length ?? sources[k].positions.length / 3;
    const cells = m.userData.cells as Float32Array | undefined;
    const own: [number, number, THREE.Sphere][] = cells
      ? Array.from({ length: cells.length / 6 }, (_, c) => [cells[6 * c], cells[6 * c + 1], new THREE.Sphere(new THREE.Vector3(cells[6 * c + 2], cells[6 * c + 3], cells[6 * c + 4]), cells[6 * c + 5])])
      : [[0, count, m.geometry.boundingSphere!.clone()]];
    for (const [from, n, s] of own) {
      s.applyMatrix4(m.matrixWorld);
      const square = `${Math.floor(s.center.x / cellM)}:${Math.floor(s.center.z / cellM)}`;
      if (cells && !rank.has(square)) rank.set(square, rank.size);
      pieces.push({ from: at + from, count: n, sphere: s, square });
    }
    at += count;
  }
  const squares = [...new Set(pieces.map((p) => p.square))];
  if (squares.length < 2) return undefined;
  const order = squares.sort((a, b) => (rank.get(a) ?? Infinity) - (rank.get(b) ?? Infinity) || (a < b ? -1 : a > b ? 1 : 0));
  const laid = new (index.constructor as Uint16ArrayConstructor | Uint32ArrayConstructor)(index.length);
  const cells: number[] = [];
  let to = 0;
  for (const square of order) {
    const start = to;
    let first = true;
    for (const p of pieces) {
      if (p.square !== square) continue;
      laid.set(index.subarray(p.from, p.from + p.count), to);
      to += p.count;
      if (first) sphere.copy(p.sphere); else sphere.union(p.sphere);
      first = false;
    }
    cells.push(start, to - start, sphere.center.x, sphere.center.y, sphere.center.z, sphere.radius);
  }
  g.setIndex(new THREE.BufferAttribute(laid, 1));
  return Float32Array.from(cells);
}

export class JoinedShadowCasters {
  readonly group = new THREE.Group();
  // Keyed by a chunk's array of meshes: a new install brings a new array.
  private joined = new Map<readonly THREE.Mesh[], Joined>();
  // Never drawn by a view camera; the shadow pass takes its own depth material.
  private material = new THREE.MeshBasicMaterial({ colorWrite: false, depthWrite: false });

  // `cellM`: the ground cells a chunk's joined meshes are laid by; its casters are laid by them too, for the sun's box to cull by cell.
  constructor(shadowCamera: THREE.Camera, private readonly cellM?: number) {
    this.group.name = "joined shadow casters";
    // With a layer beyond 0 the shadow pass tests its own camera's layers, not the view's.
    shadowCamera.layers.enable(SHADOW_ONLY_LAYER);
  }

  /** Each frame before drawing, with the chunks' meshes as installed now. */
  update(chunks: Iterable<readonly THREE.Mesh[]>): void {
    const live = new Set<readonly THREE.Mesh[]>();
    for (const objects of chunks) {
      live.add(objects);
      if (!this.joined.has(objects)) this.join(objects);
    }
    for (const [objects, j] of this.joined) {
      if (!live.has(objects) && !objects.some((o) => o.parent)) { this.drop(objects, j); continue; }
      for (const p of j.parts) {
        const drawn = (p.plain ?? p.sources).some((o) => o.parent && o.visible);
        const fine = !p.fine || p.sources.every((o) => !o.userData.fine || (o.layers.isEnabled(0) && !o.userData.partlyFar));
        p.mesh.visible = drawn && fine;
        if (p.without) p.without.visible = drawn && !fine;
      }
    }
  }

  /** How many chunks are joined now (for the harness and tests). */
  get size(): number { return this.joined.size; }

  private join(objects: readonly THREE.Mesh[]): void {
    const j: Joined = { parts: [] };
    this.joined.set(objects, j);
    const casting = objects.filter((o) => o.castShadow);
    const kept = new Map(casting.map((o) => [o, shadowSourceOf(o)]));
    for (const o of objects) delete o.userData.shadowSource;
    // What keeps no arrays here casts by itself.
    const plain = casting.filter((o) => !o.userData.fine && kept.get(o)), fine = casting.filter((o) => o.userData.fine && kept.get(o));
    if (plain.length && fine.length) {
      // The fine parts after the rest, so the copy without them is the joined geometry's leading triangles.
      const sources = [...plain, ...fine], arrays = sources.map((o) => kept.get(o)!);
      const whole = joinedPositions(sources, arrays);
      const plainArrays = arrays.slice(0, plain.length);
      const without = this.copy(leadingPart(whole, plain, plainArrays), plain, plainArrays);
      j.parts.push({ sources, mesh: this.copy(whole, sources, arrays), fine: true, plain, without });
      return;
    }
    for (const sources of [plain, fine]) {
      if (sources.length < 2) continue;   // one mesh is one draw already
      const arrays = sources.map((o) => kept.get(o)!);
      j.parts.push({ sources, mesh: this.copy(joinedPositions(sources, arrays), sources, arrays), fine: sources === fine });
    }
  }

  // A joined geometry of the sources as a copy only the sun's pass draws, laid by cell; the sources cast no more.
  private copy(g: THREE.BufferGeometry, sources: THREE.Mesh[], arrays: ShadowSource[]): THREE.Mesh {
    const mesh = new THREE.Mesh(g, this.material);
    const cells = this.cellM ? laidByCell(mesh.geometry, sources, arrays, this.cellM) : undefined;
    if (cells) drawByCell(mesh, cells);
    mesh.castShadow = true;
    mesh.layers.set(SHADOW_ONLY_LAYER);
    mesh.matrixAutoUpdate = false;
    mesh.visible = false;
    for (const o of sources) o.castShadow = false;
    this.group.add(mesh);
    return mesh;
  }

  private drop(objects: readonly THREE.Mesh[], j: Joined): void {
    this.joined.delete(objects);
    for (const p of j.parts) for (const m of [p.mesh, p.without]) {
      m?.removeFromParent();
      m?.geometry.dispose();
    }
  }

  dispose(): void {
    for (const [objects, j] of this.joined) this.drop(objects, j);
    this.material.dispose();
  }
}
