// The trees near the route: the world file's conifer and broadleaf props,
// each standing on the ground with its own spread and lean, drawn full
// within the near reach in the camera's view and as a faceted copy beyond.
// One instanced drawing per (kind, variant) and per level keeps the field
// to a few draw calls; moving a tree between levels copies its matrix into
// preallocated buffers, so a frame allocates nothing.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import type { World } from "../world/read";
import { terrainHeightAt, type TerrainTile } from "../world/queries";
import { withHaze } from "./shaders";
import { propGround } from "./prop-ground";
import { swayingDepthMaterial, swayPhase, withSway } from "./tree-sway";

export type TreeKind = "conifer" | "broadleaf";

export interface FieldTree {
  kind: TreeKind; variant: number;
  x: number; y: number; z: number; rotation: number; scale: number;
  spread: number; lean: number; leanDirection: number;
  reach: number;          // the crown's reach from the trunk, for the near test
  unseen: boolean;
}

// Base size per kind, in the same terms as the other props' sizes: height
// and crown radius (a tree is never lifted: it stands on its trunk's foot).
// They give a tree's reach for the near test; the drawn silhouette reaches
// TREE_TOP_M.
const SHAPE: Record<TreeKind, { height: number; radius: number; colour: number }> = {
  conifer: { height: 9.5, radius: 2.3, colour: 0x2f7d32 },
  broadleaf: { height: 6, radius: 3, colour: 0x4a9e46 },
};
export const TREE_SHAPES: Readonly<typeof SHAPE> = SHAPE;
// How high every variant's silhouette reaches at scale 1: the variants differ
// in shape, not in height, so a row of mixed trees keeps one skyline.
export const TREE_TOP_M: Readonly<Record<TreeKind, number>> = { conifer: 9.5, broadleaf: 9 };
const CONIFER_VARIANTS = ["spruce", "fir", "pine", "clipped-cone"] as const;
const BROADLEAF_VARIANTS = ["lime", "oak", "poplar", "birch", "maple", "plane", "chestnut", "robinia"] as const;
export const TREE_VARIANTS: Record<TreeKind, readonly string[]> = { conifer: CONIFER_VARIANTS, broadleaf: BROADLEAF_VARIANTS };

// The near reach by tree detail.
export const NEAR_REACH_M: Record<string, number> = { low: 70, standard: 250, high: 500 };

// A position hash in [0, 1): the same place always gives the same tree.
export function treeHash(x: number, z: number, k: number): number {
  let a = Math.imul(Math.round(16 * x) ^ 2654435769, 2246822507);
  a = Math.imul(a ^ Math.round(16 * z) ^ 3266489909, 668265263);
  a = Math.imul(a ^ k, 374761393);
  a ^= a >>> 15;
  return ((a >>> 0) % 100000) / 100000;
}

const LEAN_MAX = (3.5 * Math.PI) / 180;

// The ground under a point: the finest terrain tile that holds it.
export function groundHeights(world: World): (x: number, z: number) => number | undefined {
  const order = (k: string) => (k === "near" ? 0 : k === "mid" ? 1 : 2);
  const tiles = [...((world.terrain ?? []) as (TerrainTile & { kind: string })[])].sort((a, b) => order(a.kind) - order(b.kind));
  return (x, z) => {
    for (const t of tiles) {
      const h = terrainHeightAt(t, x, z);
      if (h !== undefined) return h;
    }
    return undefined;
  };
}

interface Prop { kind: string; x: number; z: number; rotation: number; scale: number; variant: number; unseen?: boolean }

// The tree field's trees from the world's props, on the pavement, way or
// ground under them; trees over no terrain or within a bridge are dropped.
export function placeTrees(world: World, heightAt = groundHeights(world), ground = propGround(world, heightAt)): FieldTree[] {
  const out: FieldTree[] = [];
  for (const p of (world.props ?? []) as Prop[]) {
    if (p.kind !== "conifer" && p.kind !== "broadleaf") continue;
    const y = ground.at(p.x, p.z)?.y;
    if (y === undefined || ground.insideBridge(p.x, p.z)) continue;
    const kind: TreeKind = p.kind;
    const spread = 1 + (2 * treeHash(p.x, p.z, 1) - 1) * 0.26;
    const lean = (2 * treeHash(p.x, p.z, 2) - 1) * LEAN_MAX;
    const leanDirection = treeHash(p.x, p.z, 3) * 2 * Math.PI;
    const s = SHAPE[kind];
    const reach = (s.radius * Math.max(1, spread) + s.height * Math.sin(Math.abs(lean))) * p.scale;
    const variant = Math.max(0, Math.min(TREE_VARIANTS[kind].length - 1, p.variant | 0));
    out.push({ kind, variant, x: p.x, y, z: p.z, rotation: p.rotation, scale: p.scale, spread, lean, leanDirection, reach, unseen: p.unseen === true });
  }
  return out;
}

// What the camera sees: its place, the azimuth it looks along and half its
// view angle; `all` when it looks steeply up or down.
export interface ViewWedge { x: number; z: number; azimuth: number; half: number; all: boolean }

const WEDGE_MARGIN = 0.15;   // radians beyond the view, so turning a little keeps the field

export function wedgeOf(camera: THREE.PerspectiveCamera, forward = new THREE.Vector3()): ViewWedge {
  camera.getWorldDirection(forward);
  const flat = Math.hypot(forward.x, forward.z);
  const vHalf = THREE.MathUtils.degToRad(camera.fov / 2);
  const hHalf = Math.atan(Math.tan(vHalf) * camera.aspect);
  return { x: camera.position.x, z: camera.position.z, azimuth: Math.atan2(forward.x, forward.z), half: hHalf, all: flat < Math.sin(Math.PI / 6) };
}

// Whether a tree is drawn full: within the near reach, and in the view
// (widened by the margin and the tree's own size) or so close that its crown
// reaches the camera.
export function isNearTree(t: FieldTree, w: ViewWedge, reach: number): boolean {
  const dx = t.x - w.x, dz = t.z - w.z, d = Math.hypot(dx, dz);
  if (d <= t.reach) return true;
  if (d - t.reach > reach) return false;
  if (w.all) return true;
  let off = Math.atan2(dx, dz) - w.azimuth;
  while (off > Math.PI) off -= 2 * Math.PI;
  while (off < -Math.PI) off += 2 * Math.PI;
  return Math.abs(off) <= w.half + WEDGE_MARGIN + Math.asin(Math.min(1, t.reach / d));
}

// ---- drawing -------------------------------------------------------------

const TRUNK = { height: 3.4, foot: 0.5, top: 0.34, lift: 1.6 };
// Each broadleaf stands on a trunk of its own girth (ours): the oak's, plane's
// and chestnut's stout, the birch's and robinia's slender, the lime the
// common trunk. Conifers keep the common one.
const BROADLEAF_TRUNKS: Record<(typeof BROADLEAF_VARIANTS)[number], { top: number; foot: number }> = {
  lime: { top: 0.34, foot: 0.5 }, oak: { top: 0.42, foot: 0.62 }, poplar: { top: 0.26, foot: 0.4 }, birch: { top: 0.18, foot: 0.28 },
  maple: { top: 0.3, foot: 0.46 }, plane: { top: 0.38, foot: 0.58 }, chestnut: { top: 0.4, foot: 0.6 }, robinia: { top: 0.22, foot: 0.36 },
};
// The trunk a tree of this kind and variant stands on: its top and foot radius, height and lift.
export function trunkOf(kind: TreeKind, variant: number): { height: number; foot: number; top: number; lift: number } {
  const name = TREE_VARIANTS[kind][variant] ?? TREE_VARIANTS[kind][0];
  return kind === "broadleaf" ? { ...TRUNK, ...BROADLEAF_TRUNKS[name as (typeof BROADLEAF_VARIANTS)[number]] } : TRUNK;
}

export function coloured(g: THREE.BufferGeometry, colour: number): THREE.BufferGeometry {
  const geo = g.index ? g.toNonIndexed() : g;
  geo.deleteAttribute("uv");
  const c = new THREE.Color(colour), n = geo.getAttribute("position").count;
  const col = new Float32Array(3 * n);
  for (let i = 0; i < n; i++) { col[3 * i] = c.r; col[3 * i + 1] = c.g; col[3 * i + 2] = c.b; }
  geo.setAttribute("color", new THREE.BufferAttribute(col, 3));
  return geo;
}

// A tree's drawing at scale 1, standing on y = 0: the full one, or the
// faceted far copy with a fraction of its triangles.
export function treeGeometry(kind: TreeKind, variant: number, faceted: boolean): THREE.BufferGeometry {
  const seg = faceted ? 5 : 10, detail = faceted ? 0 : 1;
  const name = TREE_VARIANTS[kind][variant] ?? TREE_VARIANTS[kind][0];
  const crown = SHAPE[kind].colour;
  const bark = name === "birch" ? 0xd9d4c7 : 0x5d4632;
  const parts: THREE.BufferGeometry[] = [];
  const trunkSeg = faceted ? 4 : 7;
  const t = trunkOf(kind, variant);
  const trunk = coloured(new THREE.CylinderGeometry(t.top, t.foot, t.height, trunkSeg).translate(0, t.lift, 0), bark);
  // The crowns are laid out about the kind's silhouette height, then fitted to it below.
  const H = TREE_TOP_M[kind], R = SHAPE[kind].radius;
  if (kind === "conifer") {
    if (name === "spruce") for (let i = 0; i < 3; i++) parts.push(coloured(new THREE.ConeGeometry(R * (1 - 0.25 * i), H * 0.45, seg).translate(0, 2.2 + i * 2 + H * 0.225, 0), crown));
    else if (name === "fir") parts.push(coloured(new THREE.ConeGeometry(R, H - 1.5, seg).translate(0, 1.5 + (H - 1.5) / 2, 0), crown));
    else if (name === "pine") for (let i = 0; i < 3; i++) parts.push(coloured(new THREE.IcosahedronGeometry(R * 0.7, detail).scale(1, 0.45, 1).translate((i - 1) * 0.8, H - 1.2 - i * 1.6, (i % 2) * 0.6), crown));
    else parts.push(coloured(new THREE.CylinderGeometry(R * 0.25, R, H - 1.5, seg).translate(0, 1.5 + (H - 1.5) / 2, 0), crown));
  } else {
    // Three to five lobes, placed by the variant so each kind has its own crown.
    const lobes = 3 + (variant % 3);
    const tall = name === "poplar" ? 1.6 : 1;
    for (let i = 0; i < lobes; i++) {
      const a = (2 * Math.PI * i) / lobes + variant;
      const r = R * (0.55 + 0.1 * ((variant + i) % 3));
      const off = i === 0 ? 0 : R * 0.45;
      const lobe = name === "chestnut" ? new THREE.DodecahedronGeometry(r, 0) : new THREE.IcosahedronGeometry(r, detail);
      const top = i === 0 ? H - r * tall : H - r * tall - 1.2;
      parts.push(coloured(lobe.scale(1, 0.85 * tall, 1).translate(Math.cos(a) * off, top, Math.sin(a) * off), crown));
    }
  }
  // Each crown (its own detail's top: a coarser lobe reaches less high) is
  // stretched or squashed upward from its own foot until its top is the
  // silhouette height; its radius and the trunk keep their sizes.
  let foot = Infinity, top = -Infinity;
  for (const p of parts) {
    p.computeBoundingBox();
    foot = Math.min(foot, p.boundingBox!.min.y); top = Math.max(top, p.boundingBox!.max.y);
  }
  const fit = (TREE_TOP_M[kind] - foot) / (top - foot);
  for (const p of parts) p.translate(0, -foot, 0).scale(1, fit, 1).translate(0, foot, 0);
  parts.unshift(trunk);
  const merged = mergeGeometries(parts)!;
  for (const p of parts) p.dispose();
  merged.computeVertexNormals();
  merged.computeBoundingSphere();
  return merged;
}

interface Group { trees: number[]; near: THREE.InstancedMesh; far: THREE.InstancedMesh }
const phasesOf = (m: THREE.InstancedMesh) => (m.geometry.getAttribute("swayPhase") as THREE.InstancedBufferAttribute);

export class TreeField {
  readonly group = new THREE.Group();
  private matrices: Float32Array;
  private groups: Group[] = [];
  private nearMaterial = withSway(withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.95 })));
  private farMaterial = withSway(withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 1, flatShading: true })));
  // The near trees' shadows sway with them.
  private depthMaterial = swayingDepthMaterial();
  // Each tree's sway phase, by its place.
  private phases: Float32Array;
  private last?: ViewWedge & { reach: number; drawUnseen: boolean; everyFar: boolean };
  private forward = new THREE.Vector3();
  nearDrawn = 0;
  farDrawn = 0;
  // A near reach set apart from the tree detail (undefined: the detail's own).
  nearReachM?: number;

  constructor(readonly trees: FieldTree[]) {
    this.group.name = "tree field";
    this.matrices = new Float32Array(16 * trees.length);
    this.phases = Float32Array.from(trees, (t) => swayPhase(treeHash(t.x, t.z, 4)));
    const m = new THREE.Matrix4(), q = new THREE.Quaternion(), tilt = new THREE.Quaternion(), axis = new THREE.Vector3();
    const pos = new THREE.Vector3(), size = new THREE.Vector3(), up = new THREE.Vector3(0, 1, 0);
    const byKey = new Map<string, number[]>();
    trees.forEach((t, i) => {
      axis.set(Math.cos(t.leanDirection), 0, Math.sin(t.leanDirection));
      q.setFromAxisAngle(axis, t.lean).multiply(tilt.setFromAxisAngle(up, t.rotation));
      m.compose(pos.set(t.x, t.y, t.z), q, size.set(t.scale * t.spread, t.scale, t.scale * t.spread));
      m.toArray(this.matrices, 16 * i);
      const key = `${t.kind}:${t.variant}`;
      const members = byKey.get(key);
      if (members) members.push(i);
      else byKey.set(key, [i]);
    });
    for (const [key, members] of [...byKey].sort(([a], [b]) => a.localeCompare(b))) {
      const [kind, variant] = key.split(":") as [TreeKind, string];
      const mesh = (faceted: boolean) => {
        const im = new THREE.InstancedMesh(treeGeometry(kind, Number(variant), faceted), faceted ? this.farMaterial : this.nearMaterial, members.length);
        im.count = 0;
        im.geometry.setAttribute("swayPhase", new THREE.InstancedBufferAttribute(new Float32Array(members.length), 1));
        im.castShadow = !faceted;
        if (!faceted) im.customDepthMaterial = this.depthMaterial;
        // Culled by the sphere round the instances drawn (made at each sorting), so a
        // group wholly outside a pass's view (the sun's box, the mirror's crop) is not drawn.
        im.boundingSphere = new THREE.Sphere();
        im.name = `${faceted ? "far" : "near"} ${kind} ${variant}`;
        this.group.add(im);
        return im;
      };
      this.groups.push({ trees: members, near: mesh(false), far: mesh(true) });
    }
  }

  // Sorts the trees into near and far for this camera; only when it has moved
  // or turned enough to leave the wedge of the last sorting.
  // `everyFar` draws every tree not near as a far one, in view or not (a map picture's camera is not this one).
  update(camera: THREE.PerspectiveCamera, detail: string, drawUnseen = false, everyFar = false): void {
    const w = wedgeOf(camera, this.forward);
    const reach = this.nearReachM ?? NEAR_REACH_M[detail] ?? NEAR_REACH_M.standard;
    const l = this.last;
    if (l && l.reach === reach && l.drawUnseen === drawUnseen && l.everyFar === everyFar && l.all === w.all && Math.hypot(w.x - l.x, w.z - l.z) < 10 &&
      Math.abs(Math.atan2(Math.sin(w.azimuth - l.azimuth), Math.cos(w.azimuth - l.azimuth))) < WEDGE_MARGIN / 2) return;
    this.last = { ...w, reach, drawUnseen, everyFar };
    this.sort(w, reach, drawUnseen, everyFar);
  }

  sort(w: ViewWedge, reach: number, drawUnseen: boolean, everyFar = false): void {
    this.nearDrawn = this.farDrawn = 0;
    this.sorted++;
    for (const g of this.groups) {
      const near = g.near.instanceMatrix.array as Float32Array, far = g.far.instanceMatrix.array as Float32Array;
      const nearPhase = phasesOf(g.near), farPhase = phasesOf(g.far);
      const np = nearPhase.array as Float32Array, fp = farPhase.array as Float32Array;
      let n = 0, f = 0;
      for (const i of g.trees) {
        const t = this.trees[i];
        if (t.unseen && !drawUnseen) continue;
        const src = this.matrices.subarray(16 * i, 16 * i + 16);
        if (isNearTree(t, w, reach)) { np[n] = this.phases[i]; near.set(src, 16 * n++); }
        // A far tree outside the view (and its margin) is not drawn: behind the camera it is clipped whole anyway.
        else if (everyFar || isNearTree(t, w, Infinity)) { fp[f] = this.phases[i]; far.set(src, 16 * f++); }
      }
      g.near.count = n; g.far.count = f;
      g.near.instanceMatrix.needsUpdate = true; g.far.instanceMatrix.needsUpdate = true;
      nearPhase.needsUpdate = true; farPhase.needsUpdate = true;
      g.near.computeBoundingSphere(); g.far.computeBoundingSphere();
      this.nearDrawn += n; this.farDrawn += f;
    }
  }

  // The water's mirror (a small texture) draws every tree as its far copy:
  // each group's near trees are laid after its far ones in the far drawing,
  // and the near drawing is hidden, until `restore`. Laid once per sorting
  // (the far drawing draws no further than its own trees between).
  private coarseSince = -1;
  private sorted = 0;
  private coarseFrom: { g: Group; far: number; sphere: THREE.Sphere; nearShown: boolean }[] = [];
  toCoarse(): void {
    const laid = this.coarseSince === this.sorted;
    this.coarseSince = this.sorted;
    for (const g of this.groups) {
      const n = g.near.count, f = g.far.count;
      if (n === 0) continue;
      const sphere = g.far.boundingSphere!.clone();
      this.coarseFrom.push({ g, far: f, sphere, nearShown: g.near.visible });
      if (!laid) {
        const far = g.far.instanceMatrix;
        (far.array as Float32Array).set((g.near.instanceMatrix.array as Float32Array).subarray(0, 16 * n), 16 * f);
        const farPhase = phasesOf(g.far);
        (farPhase.array as Float32Array).set((phasesOf(g.near).array as Float32Array).subarray(0, n), f);
        // Uploaded whole with the sorting's own upload when the mirror draws first after it.
        far.needsUpdate = true; farPhase.needsUpdate = true;
      }
      g.far.count = f + n;
      if (f === 0) g.far.boundingSphere!.copy(g.near.boundingSphere!); else g.far.boundingSphere!.union(g.near.boundingSphere!);
      g.near.visible = false;
    }
  }

  restore(): void {
    for (const { g, far, sphere, nearShown } of this.coarseFrom) {
      g.far.count = far;
      g.far.boundingSphere!.copy(sphere);
      g.near.visible = nearShown;
    }
    this.coarseFrom.length = 0;
  }

  // The look's tint over the crowns and trunks (their colours are in the vertices).
  tint(tint: readonly number[]): void {
    this.nearMaterial.color.setRGB(tint[0], tint[1], tint[2]);
    this.farMaterial.color.setRGB(tint[0], tint[1], tint[2]);
  }

  dispose(): void {
    for (const g of this.groups) for (const m of [g.near, g.far]) { m.removeFromParent(); m.geometry.dispose(); m.dispose(); }
    this.groups = [];
    this.nearMaterial.dispose(); this.farMaterial.dispose(); this.depthMaterial.dispose();
  }
}
