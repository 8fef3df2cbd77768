// Rider figures in the scene. The real rider and bike models come from the
// rider kit; until then a plain figure stands in behind the same interface.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";

// Handed to a quaternion's change hook where nothing reads the object's Euler
// angles: three would otherwise solve them again at every turn.
export const keepEuler = (): void => {};

export type Lod = "near" | "far";
export type Role = "rider" | "pacer";
// Stencil values the riders leave where they are seen: the pacer's copy shows only over other riders.
export const STENCIL = { rider: 1, pacer: 2 } as const;
export const PACER_TINT = 0x4fb3ff;

export interface RiderModel {
  readonly object: THREE.Object3D;
  readonly crankAngle: number;
  readonly frontContactM: number;
  readonly rearContactM: number;
  stepStopStart(speed: number, dt: number): void;
  pickPose(speed: number, gradient: number, power: number, cadence: number, draftShare: number | null, ftp: number | null, dt?: number): void;
  pose(cadence: number, distance: number, dt: number): void;
  // Whether the camera's last view holds the model where it now stands (a model that cannot tell is always stepped).
  inView?(): boolean;
  // Whether the camera's last view may hold the model where it now stands however it is turned:
  // asked before the model is turned, so a rider well out of view is not turned at all. A model
  // found well out of view draws nothing until it is next stepped.
  nearView?(): boolean;
  showDrawing(lod: Lod): void;
  setRole(role: Role): void;
  update(kit: unknown): void;
  dispose(): void;
}

export interface RiderModels {
  readonly lodFarM: number;
  readonly lodBandM: number;
  // What the figures draw together (once in the scene), when they do.
  readonly shared?: THREE.Object3D;
  // Whether near riders join the shared drawing too (where it is drawn); set before the frame's riders are placed.
  drawNearTogether?: boolean;
  create(id: number, kit: unknown): RiderModel;
  advance(dt: number): void;
  // The rider the camera follows, told before the frame's riders are placed.
  follow?(id: number): void;
  // Called once the frame's riders are placed.
  placed?(): void;
  // The ride's pacers, in roster order (a pacer's slot is its place in it).
  setRoster?(ids: readonly number[]): void;
  // The lamp level (0 to 1) every robot's lights share, from the look shown.
  setLamps?(level: number): void;
  // Releases what the models made (geometries, materials, shared drawings) once no view draws with them.
  dispose(): void;
}

// The layer a figure's own mesh moves to while its drawing is shared: no
// camera or shadow map draws it there, yet it still stands for the rider's
// contact shadow.
export const SHARED_LAYER = 1;

// The layer the pacer's see-through copy is drawn on: the world view's camera
// sees it, no other does. The water's mirror has no stencil to keep the copy on
// the riders, so there it would show through everything before the pacer.
export const VIEW_ONLY_LAYER = 29;

// The plain figure is one mesh: body and head in the jersey's colour, frame
// and wheels in the bike's, merged into one geometry per jersey colour and
// drawn with one material per role, so a hundred riders cost a hundred draws
// (and shadow draws), not five hundred, and no uniforms change between them.
const BIKE_COLOUR = 0x222222;
function figureGeometry(jersey: number): THREE.BufferGeometry {
  const part = (g: THREE.BufferGeometry, colour: number, at: [number, number, number], rx = 0, ry = 0) => {
    g.rotateX(rx);
    g.rotateY(ry);
    g.translate(...at);
    const c = new THREE.Color(colour);
    const n = g.getAttribute("position").count;
    g.setAttribute("color", new THREE.BufferAttribute(Float32Array.from({ length: 3 * n }, (_, i) => [c.r, c.g, c.b][i % 3]), 3));
    return g;
  };
  const parts = [
    part(new THREE.BoxGeometry(0.38, 0.75, 0.55), jersey, [0, 1.15, -0.05], 0.6),
    part(new THREE.SphereGeometry(0.13, 10, 8), jersey, [0, 1.6, 0.25]),
    // Wheels: round tori, whose spin would not show.
    ...[0.5, -0.5].map((z) => part(new THREE.TorusGeometry(0.34, 0.03, 6, 20), BIKE_COLOUR, [0, 0.34, z], 0, Math.PI / 2)),
    part(new THREE.BoxGeometry(0.05, 0.05, 1.0), BIKE_COLOUR, [0, 0.6, 0]),
  ];
  const merged = mergeGeometries(parts)!;
  for (const g of parts) g.dispose();
  merged.computeBoundingSphere();
  return merged;
}

class PlainRider implements RiderModel {
  readonly object = new THREE.Group();
  crankAngle = 0;
  readonly frontContactM = 0.591;
  readonly rearContactM = 0.404;
  readonly mesh: THREE.Mesh;
  role: Role = "rider";
  constructor(readonly colour: number, geometry: THREE.BufferGeometry, private models: PlainRiderModels) {
    this.mesh = new THREE.Mesh(geometry, models.materials.rider);
    this.mesh.castShadow = true;
    this.mesh.layers.set(SHARED_LAYER);
    this.object.add(this.mesh);
  }
  stepStopStart(): void {}
  pickPose(): void {}
  pose(cadence: number, distance: number): void {
    this.crankAngle = (distance / 2.1) * 2 * Math.PI + cadence * 0;
  }
  showDrawing(): void {}
  // Riders are drawn together; the pacer on its own, so its copy and its
  // stencil follow it.
  setRole(role: Role): void {
    this.role = role;
    this.mesh.material = this.models.materials[role];
    this.mesh.layers.set(role === "pacer" ? 0 : SHARED_LAYER);
  }
  update(): void {}
  dispose(): void {
    this.models.forget(this);
    this.object.removeFromParent();
  }
}

// Writes `value` into the stencil wherever the material's surface passes the depth test.
export function markStencil(m: THREE.Material, value: number): void {
  m.stencilWrite = true;
  m.stencilRef = value;
  m.stencilFunc = THREE.AlwaysStencilFunc;
  m.stencilZPass = THREE.ReplaceStencilOp;
  m.stencilFail = THREE.KeepStencilOp;
  m.stencilZFail = THREE.KeepStencilOp;
}

// The pacer seen through the riders in front of it: a tinted copy of each of
// its meshes, drawn after everything without depth test, only where the
// stencil says a rider was drawn. The copies ride as children of the meshes
// they copy, so they follow every pose: a skinned mesh's copy is skinned on
// the same skeleton (an unskinned copy would draw the body in its rest pose),
// and the copies are made again when the pacer's meshes change (another
// detail level, bike or body).
export class PacerCopy {
  readonly material = new THREE.MeshBasicMaterial({
    color: PACER_TINT, transparent: true, opacity: 0.55, depthTest: false, depthWrite: false,
    stencilWrite: true, stencilRef: STENCIL.rider, stencilFunc: THREE.EqualStencilFunc, stencilWriteMask: 0,
    stencilFail: THREE.KeepStencilOp, stencilZFail: THREE.KeepStencilOp, stencilZPass: THREE.KeepStencilOp,
  });
  private copies: THREE.Mesh[] = [];
  private sources: THREE.Mesh[] = [];
  private found: THREE.Mesh[] = [];
  private of?: THREE.Object3D;
  // The pacer's own meshes, gathered each frame by one kept function.
  private readonly collect = (o: THREE.Object3D): void => { if (o instanceof THREE.Mesh && !this.copies.includes(o)) this.found.push(o); };

  follow(object: THREE.Object3D | undefined): void {
    const found = this.found;
    found.length = 0;
    object?.traverse(this.collect);
    if (object === this.of && found.length === this.sources.length && found.every((m, i) => m === this.sources[i])) return;
    this.clear();
    this.of = object;
    if (!object) return;
    this.sources = [...found];
    for (const m of this.sources) {
      let copy: THREE.Mesh;
      if (m instanceof THREE.SkinnedMesh) {
        const skinned = new THREE.SkinnedMesh(m.geometry, this.material);
        skinned.bindMode = m.bindMode;
        skinned.bind(m.skeleton, m.bindMatrix);
        copy = skinned;
      } else copy = new THREE.Mesh(m.geometry, this.material);
      copy.renderOrder = 10;
      copy.layers.set(VIEW_ONLY_LAYER);
      copy.frustumCulled = false;
      m.add(copy);
      this.copies.push(copy);
    }
  }

  get count(): number { return this.copies.length; }

  private clear(): void {
    for (const c of this.copies) c.removeFromParent();
    this.copies = [];
    this.sources = [];
    this.of = undefined;
  }

  dispose(): void {
    this.clear();
    this.material.dispose();
  }
}

const JERSEYS = [0xe53935, 0x1e88e5, 0xfdd835, 0x43a047, 0x8e24aa, 0xfb8c00];

export class PlainRiderModels implements RiderModels {
  readonly lodFarM = 60;
  readonly lodBandM = 10;
  readonly shared = new THREE.Group();
  readonly materials: Record<Role, THREE.MeshStandardMaterial>;
  private geometries = new Map<number, THREE.BufferGeometry>();
  private riders = new Set<PlainRider>();
  // One instanced drawing per jersey colour: six draws for any number of riders.
  private drawings = new Map<number, THREE.InstancedMesh>();
  constructor() {
    const rider = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.55 });
    const pacer = new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.55, emissive: 0x1a4a7a });
    markStencil(rider, STENCIL.rider);
    markStencil(pacer, STENCIL.pacer);
    this.materials = { rider, pacer };
    this.shared.name = "riders";
  }
  create(id: number): RiderModel {
    const colour = JERSEYS[Math.abs(id) % JERSEYS.length];
    let g = this.geometries.get(colour);
    if (!g) { g = figureGeometry(colour); this.geometries.set(colour, g); }
    const r = new PlainRider(colour, g, this);
    this.riders.add(r);
    return r;
  }
  forget(r: PlainRider): void {
    this.riders.delete(r);
  }
  advance(): void {}

  // Each drawn rider's placement into its colour's instances.
  placed(): void {
    const counts = new Map<number, number>();
    for (const r of this.riders) {
      if (r.role !== "rider" || !r.object.visible || !r.object.parent) continue;
      const n = counts.get(r.colour) ?? 0;
      const drawing = this.drawing(r.colour, n + 1);
      r.object.updateMatrixWorld();
      drawing.setMatrixAt(n, r.mesh.matrixWorld);
      counts.set(r.colour, n + 1);
    }
    for (const [colour, d] of this.drawings) {
      d.count = counts.get(colour) ?? 0;
      d.visible = d.count > 0;
      d.instanceMatrix.needsUpdate = true;
    }
  }

  // Once the figures take over (or the view goes): the stand-ins' geometries, drawings and materials go.
  dispose(): void {
    for (const r of [...this.riders]) r.dispose();
    for (const d of this.drawings.values()) { d.removeFromParent(); d.dispose(); }
    this.drawings.clear();
    for (const g of this.geometries.values()) g.dispose();
    this.geometries.clear();
    this.materials.rider.dispose();
    this.materials.pacer.dispose();
    this.shared.removeFromParent();
  }

  // The instanced drawing of a colour, with room for at least `n` riders.
  private drawing(colour: number, n: number): THREE.InstancedMesh {
    let d = this.drawings.get(colour);
    if (d && d.instanceMatrix.count >= n) return d;
    const room = Math.max(16, 2 ** Math.ceil(Math.log2(n)));
    const grown = new THREE.InstancedMesh(this.geometries.get(colour)!, this.materials.rider, room);
    // Placements made earlier in this pass move over.
    if (d) { grown.instanceMatrix.array.set(d.instanceMatrix.array); d.removeFromParent(); d.dispose(); }
    d = grown;
    d.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    d.castShadow = true;
    // Riders stand close round the camera: the drawing is never culled as one.
    d.frustumCulled = false;
    d.count = 0;
    this.drawings.set(colour, d);
    this.shared.add(d);
    return d;
  }
}
