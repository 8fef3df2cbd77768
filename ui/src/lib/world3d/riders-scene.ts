// Rider figures in the scene. The real rider and bike models come from the
// rider kit; until then a plain figure stands in behind the same interface.

import * as THREE from "three";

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
  pickPose(speed: number, gradient: number, power: number, cadence: number, draftShare: number | null, ftp: number | null): void;
  pose(cadence: number, distance: number, dt: number): void;
  showDrawing(lod: Lod): void;
  setRole(role: Role): void;
  update(kit: unknown): void;
  dispose(): void;
}

export interface RiderModels {
  readonly lodFarM: number;
  readonly lodBandM: number;
  create(id: number, kit: unknown): RiderModel;
  advance(dt: number): void;
}

const bodyGeometry = new THREE.BoxGeometry(0.38, 0.75, 0.55);
const headGeometry = new THREE.SphereGeometry(0.13, 10, 8);
const wheelGeometry = new THREE.TorusGeometry(0.34, 0.03, 6, 20);
const frameGeometry = new THREE.BoxGeometry(0.05, 0.05, 1.0);

class PlainRider implements RiderModel {
  readonly object = new THREE.Group();
  crankAngle = 0;
  readonly frontContactM = 0.591;
  readonly rearContactM = 0.404;
  private wheels: THREE.Mesh[] = [];
  private jersey: THREE.MeshStandardMaterial;
  private bike: THREE.MeshStandardMaterial;
  constructor(colour: number, bike: THREE.MeshStandardMaterial) {
    this.jersey = new THREE.MeshStandardMaterial({ color: colour, roughness: 0.6 });
    this.bike = bike.clone();
    this.setRole("rider");
    const shared = this.bike;
    const body = new THREE.Mesh(bodyGeometry, this.jersey);
    body.position.set(0, 1.15, -0.05);
    body.rotation.x = 0.6;
    const head = new THREE.Mesh(headGeometry, this.jersey);
    head.position.set(0, 1.6, 0.25);
    for (const z of [0.5, -0.5]) {
      const wheel = new THREE.Mesh(wheelGeometry, shared);
      wheel.rotation.y = Math.PI / 2;
      wheel.position.set(0, 0.34, z);
      this.wheels.push(wheel);
      this.object.add(wheel);
    }
    const frame = new THREE.Mesh(frameGeometry, shared);
    frame.position.set(0, 0.6, 0);
    this.object.add(body, head, frame);
    this.object.traverse((o) => { o.castShadow = true; });
  }
  stepStopStart(): void {}
  pickPose(): void {}
  pose(cadence: number, distance: number): void {
    this.crankAngle = (distance / 2.1) * 2 * Math.PI + cadence * 0;
    for (const w of this.wheels) w.rotation.x = -distance / 0.34;
  }
  showDrawing(): void {}
  setRole(role: Role): void {
    this.jersey.emissive.setHex(role === "pacer" ? 0x1a4a7a : 0x000000);
    for (const m of [this.jersey, this.bike]) markStencil(m, STENCIL[role]);
  }
  update(): void {}
  dispose(): void {
    this.jersey.dispose();
    this.bike.dispose();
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
// they copy, so they follow every pose.
export class PacerCopy {
  readonly material = new THREE.MeshBasicMaterial({
    color: PACER_TINT, transparent: true, opacity: 0.55, depthTest: false, depthWrite: false,
    stencilWrite: true, stencilRef: STENCIL.rider, stencilFunc: THREE.EqualStencilFunc, stencilWriteMask: 0,
    stencilFail: THREE.KeepStencilOp, stencilZFail: THREE.KeepStencilOp, stencilZPass: THREE.KeepStencilOp,
  });
  private copies: THREE.Mesh[] = [];
  private of?: THREE.Object3D;

  follow(object: THREE.Object3D | undefined): void {
    if (object === this.of) return;
    this.clear();
    this.of = object;
    if (!object) return;
    const meshes: THREE.Mesh[] = [];
    object.traverse((o) => { if (o instanceof THREE.Mesh && !this.copies.includes(o)) meshes.push(o); });
    for (const m of meshes) {
      const copy = new THREE.Mesh(m.geometry, this.material);
      copy.renderOrder = 10;
      copy.frustumCulled = false;
      m.add(copy);
      this.copies.push(copy);
    }
  }

  get count(): number { return this.copies.length; }

  private clear(): void {
    for (const c of this.copies) c.removeFromParent();
    this.copies = [];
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
  private shared = new THREE.MeshStandardMaterial({ color: 0x222222, roughness: 0.5 });
  create(id: number): RiderModel {
    return new PlainRider(JERSEYS[Math.abs(id) % JERSEYS.length], this.shared);
  }
  advance(): void {}
}
