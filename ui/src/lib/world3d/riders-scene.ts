// Rider figures in the scene. The real rider and bike models come from the
// rider kit; until then a plain figure stands in behind the same interface.

import * as THREE from "three";

export type Lod = "near" | "far";
export type Role = "rider" | "pacer";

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
  constructor(colour: number, private readonly shared: THREE.Material) {
    this.jersey = new THREE.MeshStandardMaterial({ color: colour, roughness: 0.6 });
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
  }
  update(): void {}
  dispose(): void {
    this.jersey.dispose();
    this.object.removeFromParent();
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
