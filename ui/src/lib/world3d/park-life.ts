// Park life on a real world's water: rowing boats drifting round their
// loops and moored at their moorings, and turtles basking on rocks, all
// animated from the scene's clock (which may be held) and following
// building detail: rowers above "plain", oars at "rich"; turtles' massing
// at "standard", in its place at "rich" their shells, skins and ears.

import * as THREE from "three";
import { mergeGeometries } from "three/examples/jsm/utils/BufferGeometryUtils.js";
import { mulberry32 } from "./determinism";
import { coloured } from "./trees";
import { addShaderPatch, withHaze } from "./shaders";
import { isPoint } from "./streams";

export interface DriftingBoat { water?: number; line?: [number, number][]; phase_m?: number; speed_mps?: number }
export interface Mooring { water?: number; x?: number; z?: number; heading_rad?: number }
// A basking rock (ours: the record names the rock's place and how many turtles lie on it).
export interface Basking { water?: number; x?: number; z?: number; turtles?: number }
export interface ParkLifeRecord { boats?: DriftingBoat[]; moorings?: Mooring[]; basking?: Basking[] }

export const BOB_PERIOD_S = 3.4, BOB_LIFT_M = 0.035, BOB_ROLL = 0.025, STROKE_S = 3, OAR_SWEEP = 0.55, OAR_LIFT = 0.12;
export const HULL_COLOURS = [0x2e6b8f, 0xb8412e, 0x3d7a3a, 0xe2dccb] as const;

// A stable number in [0, 1) for a boat's index and a salt.
const hashed = (index: number, salt: number) => mulberry32((Math.imul(index + 1, 2654435761) ^ salt) >>> 0)();
export const hullColourOf = (index: number) => HULL_COLOURS[Math.floor(hashed(index, 11) * 4)];

export interface BoatPose { x: number; y: number; z: number; heading: number; roll: number; sweep: number; lift: number }

// A drifting boat's loop worked out once: its sides' lengths, the whole
// length round and the phases of its bob and its stroke.
export interface DriftLoop { line: [number, number][]; lengths: Float64Array; total: number; start: number; speed: number; bob: number; stroke: number }

export function driftLoop(boat: DriftingBoat, index: number): DriftLoop | undefined {
  const line = boat.line;
  if (!Array.isArray(line) || line.length < 2 || !line.every(isPoint)) return undefined;
  const n = line.length, lengths = new Float64Array(n);
  let total = 0;
  for (let i = 0; i < n; i++) { const a = line[i], b = line[(i + 1) % n]; const l = Math.hypot(b[0] - a[0], b[1] - a[1]); lengths[i] = l; total += l; }
  if (!(total > 0)) return undefined;
  return { line, lengths, total, start: boat.phase_m ?? 0, speed: boat.speed_mps ?? 0, bob: 2 * Math.PI * hashed(index, 3), stroke: 2 * Math.PI * hashed(index, 7) };
}

// Where the boat of a loop is at time t, written into `out`: on its closed
// loop at arc (phase + speed × t) modulo the loop's length, facing along it,
// bobbing on the water level.
export function poseOnLoop(loop: DriftLoop, t: number, level: number, out: BoatPose): BoatPose {
  const { line, lengths, total } = loop, n = line.length;
  let s = (((loop.start + loop.speed * t) % total) + total) % total, i = 0;
  while (i < n - 1 && s > lengths[i]) { s -= lengths[i]; i++; }
  const a = line[i], b = line[(i + 1) % n], f = lengths[i] > 0 ? s / lengths[i] : 0;
  const phi = (2 * Math.PI * t) / BOB_PERIOD_S + loop.bob;
  const stroke = (2 * Math.PI * t) / STROKE_S + loop.stroke;
  out.x = a[0] + (b[0] - a[0]) * f; out.z = a[1] + (b[1] - a[1]) * f; out.y = level + 0.05 + BOB_LIFT_M * Math.sin(phi);
  out.heading = Math.atan2(b[0] - a[0], b[1] - a[1]); out.roll = BOB_ROLL * Math.sin(phi + 1.3);
  out.sweep = OAR_SWEEP * Math.sin(stroke); out.lift = OAR_LIFT * Math.max(0, Math.cos(stroke));
  return out;
}

// Where a drifting boat is at time t (undefined for a line of fewer than two points or of no length).
export function boatPose(boat: DriftingBoat, index: number, t: number, level: number): BoatPose | undefined {
  const loop = driftLoop(boat, index);
  return loop && poseOnLoop(loop, t, level, { x: 0, y: 0, z: 0, heading: 0, roll: 0, sweep: 0, lift: 0 });
}

const TURTLE_SKIN = 0x6b7a48, TURTLE_EARS = 0xb8362c;

// A rowing boat 3.6 m long along z, 1.3 m wide: its painted hull (outer
// and inner sides and the rim, one shell) and, inside it, the boards and two
// thwarts in bare wood. The inside is its own part of the one instanced
// drawing: each of its vertices is marked, and the hull material keeps those
// vertices' own colour where the boat's colour tints the rest, so the inside
// costs no draw call of its own.
export const BOAT_WOOD = 0x9a7650;
const BOAT_OUTLINE: [number, number][] = [[0, 1.8], [0.65, 0.6], [0.6, -1.6], [-0.6, -1.6], [-0.65, 0.6]];
const BOAT_INNER: [number, number][] = [[0, 1.62], [0.57, 0.58], [0.53, -1.52], [-0.53, -1.52], [-0.57, 0.58]];
const upright = (g: THREE.BufferGeometry, foot: number) => g.rotateX(Math.PI / 2).translate(0, foot, 0);
export function boatGeometry(): THREE.BufferGeometry {
  const v = (pts: [number, number][]) => pts.map(([x, z]) => new THREE.Vector2(x, z));
  const outline = new THREE.Shape(v(BOAT_OUTLINE));
  outline.holes.push(new THREE.Path(v(BOAT_INNER).reverse()));
  // Extruded shapes stand up from `foot − depth` to `foot` once turned upright.
  const shell = coloured(upright(new THREE.ExtrudeGeometry(outline, { depth: 0.4, bevelEnabled: false }), 0.35), 0xffffff);
  const boards = coloured(upright(new THREE.ExtrudeGeometry(new THREE.Shape(v(BOAT_INNER)), { depth: 0.19, bevelEnabled: false }), 0.14), BOAT_WOOD);
  const thwarts = [0.35, -0.75].map((z) => coloured(new THREE.BoxGeometry(1.1, 0.04, 0.22).translate(0, 0.3, z), BOAT_WOOD));
  const inside = [boards, ...thwarts];
  const g = merged([shell, ...inside]);
  const mark = new Float32Array(g.getAttribute("position").count);
  mark.fill(1, shell.index ? shell.index.count : shell.getAttribute("position").count);
  g.setAttribute("boatInside", new THREE.BufferAttribute(mark, 1));
  return g;
}

// The hull material: the boat's colour tints its hull only, the inside keeps its wood.
function hullMaterial(): THREE.MeshStandardMaterial {
  return addShaderPatch(withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.8 })), "boat-inside", (shader) => {
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nattribute float boatInside;")
      .replace("#include <color_vertex>", "#include <color_vertex>\n#if defined( USE_INSTANCING_COLOR ) && defined( USE_COLOR )\n  vColor.xyz = mix(vColor.xyz, color.xyz, boatInside);\n#endif");
  });
}
const merged = (parts: THREE.BufferGeometry[]) => { const g = mergeGeometries(parts.map((p) => (p.index ? p.toNonIndexed() : p)))!; g.computeVertexNormals(); return g; };

const parkMaterial = () => withHaze(new THREE.MeshStandardMaterial({ vertexColors: true, roughness: 0.8 }));

export class ParkLife {
  readonly group = new THREE.Group();
  private hulls: THREE.InstancedMesh;
  private rowers: THREE.InstancedMesh;
  private oars: THREE.InstancedMesh;
  // The basking rocks with their turtles laid on them, one drawing at every
  // detail (the turtles never move): the rocks alone at "plain", with the
  // turtles' massing at "standard", with their shells, skins and ears at "rich".
  private rocks?: THREE.Mesh;
  private rocksAt?: { plain: THREE.BufferGeometry; standard: THREE.BufferGeometry; rich: THREE.BufferGeometry };
  // One look in three materials, one for each kind of drawing that wears it
  // (a plain mesh, instances, and the hulls' instances with a colour each, in a material of their own): a material
  // drawn by more than one kind has its program looked up again (its key
  // made anew) at every draw that follows a draw of the other kind.
  private material = parkMaterial();
  private instancedMaterial = parkMaterial();
  private hullMaterial = hullMaterial();
  private drifting: { loop: DriftLoop; level: number }[] = [];
  private pose: BoatPose = { x: 0, y: 0, z: 0, heading: 0, roll: 0, sweep: 0, lift: 0 };
  private m = new THREE.Matrix4();
  private q = new THREE.Quaternion();
  private e = new THREE.Euler();
  private p = new THREE.Vector3();
  private s = new THREE.Vector3(1, 1, 1);
  private oar = new THREE.Matrix4();

  constructor(record: ParkLifeRecord | undefined, levelOf: (water: number | undefined) => number | undefined) {
    this.group.name = "park life";
    const boats = (Array.isArray(record?.boats) ? record!.boats : []).filter((b) => b && typeof b === "object");
    const moorings = (Array.isArray(record?.moorings) ? record!.moorings : []).filter((b) => b && Number.isFinite(b.x) && Number.isFinite(b.z));
    const drifted: number[] = [];
    boats.forEach((boat, index) => { const level = levelOf(boat.water); const loop = level === undefined ? undefined : driftLoop(boat, index); if (loop) { this.drifting.push({ loop, level: level! }); drifted.push(index); } });
    const count = this.drifting.length + moorings.length;
    this.hulls = new THREE.InstancedMesh(boatGeometry(), this.hullMaterial, count);
    this.hulls.instanceColor = new THREE.InstancedBufferAttribute(new Float32Array(3 * count), 3);
    this.rowers = new THREE.InstancedMesh(merged([coloured(new THREE.CylinderGeometry(0.2, 0.24, 0.6, 6).translate(0, 0.75, 0), 0xd9b48f), coloured(new THREE.SphereGeometry(0.14, 6, 4).translate(0, 1.2, 0), 0xe0bfa0)]), this.instancedMaterial, this.drifting.length);
    this.oars = new THREE.InstancedMesh(coloured(new THREE.BoxGeometry(2.6, 0.04, 0.06).translate(0, 0.7, 0), 0x8a6a44), this.instancedMaterial, this.drifting.length);
    const color = new THREE.Color();
    const all = [...drifted, ...moorings.map((_, k) => boats.length + k)];
    all.forEach((index, k) => this.hulls.setColorAt(k, color.setHex(hullColourOf(index))));
    // Moored boats sit still on the water level (a drifting boat rides 0.05 m higher).
    moorings.forEach((mo, k) => {
      const level = levelOf(mo.water) ?? 0;
      this.m.compose(this.p.set(mo.x!, level, mo.z!), this.q.setFromAxisAngle(new THREE.Vector3(0, 1, 0), mo.heading_rad ?? 0), this.s.set(1, 1, 1));
      this.hulls.setMatrixAt(this.drifting.length + k, this.m);
    });
    // Basking rocks and their turtles.
    const basking = (Array.isArray(record?.basking) ? record!.basking : []).filter((b) => b && Number.isFinite(b.x) && Number.isFinite(b.z));
    const rocks: THREE.BufferGeometry[] = [], turtles: [number, number, number, number][] = [];
    for (const b of basking) {
      const level = levelOf(b.water) ?? 0;
      rocks.push(coloured(new THREE.DodecahedronGeometry(1.1, 0).scale(1.3, 0.45, 1).translate(b.x!, level + 0.15, b.z!), 0x7d776c));
      const n = Math.max(0, Math.min(8, Math.round(b.turtles ?? 2)));
      for (let k = 0; k < n; k++) { const a = (2 * Math.PI * k) / Math.max(1, n); turtles.push([b.x! + 0.6 * Math.cos(a), level + 0.62, b.z! + 0.45 * Math.sin(a), a + Math.PI / 2]); }
    }
    // At rich a turtle is its shell, its skin (head, legs and tail) and the red ears of a slider.
    const skin = (g: THREE.BufferGeometry) => coloured(g, TURTLE_SKIN);
    const massing = coloured(new THREE.SphereGeometry(0.2, 8, 5).scale(1, 0.4, 1.3), 0x4f5d3a);
    const shell = merged([
      coloured(new THREE.SphereGeometry(0.19, 8, 5, 0, 2 * Math.PI, 0, Math.PI / 2).scale(1, 0.55, 1.25).translate(0, 0.03, 0), 0x3a4a2a),
      skin(new THREE.SphereGeometry(0.06, 6, 4).translate(0, 0.01, 0.3)),
      ...[[-1, 1], [1, 1], [-1, -1], [1, -1]].map(([sx, sz]) => skin(new THREE.SphereGeometry(0.045, 5, 3).scale(1.3, 0.35, 0.8).translate(0.16 * sx, 0.02, 0.16 * sz))),
      skin(new THREE.ConeGeometry(0.025, 0.09, 5).rotateX(-Math.PI / 2).translate(0, 0.02, -0.28)),
      ...[-1, 1].map((sx) => coloured(new THREE.SphereGeometry(0.016, 5, 3).scale(0.5, 1, 1.4).translate(0.052 * sx, 0.02, 0.3), TURTLE_EARS)),
    ]);
    if (rocks.length) {
      const bare = merged(rocks);
      // Each turtle's model moved to its place, its normals turned with it, as its instance drew it.
      const laid = (model: THREE.BufferGeometry) => {
        const flat = model.index ? model.toNonIndexed() : model;
        const parts = turtles.map(([x, y, z, yaw]) => flat.clone().applyMatrix4(this.m.compose(this.p.set(x, y, z), this.q.setFromAxisAngle(new THREE.Vector3(0, 1, 0), yaw), this.s.set(1, 1, 1))));
        const g = mergeGeometries([bare, ...parts])!;
        for (const q of parts) q.dispose();
        if (flat !== model) flat.dispose();
        return g;
      };
      this.rocksAt = { plain: bare, standard: laid(massing), rich: laid(shell) };
      this.rocks = new THREE.Mesh(this.rocksAt.standard, this.material);
      this.rocks.name = "basking rocks";
      this.rocks.receiveShadow = true;
      this.group.add(this.rocks);
    }
    massing.dispose(); shell.dispose();
    for (const [mesh, name] of [[this.hulls, "boats"], [this.rowers, "rowers"], [this.oars, "oars"]] as const) {
      mesh.name = name;
      mesh.frustumCulled = false;
      mesh.castShadow = name === "boats";
      // A world without boats or turtles draws none: an empty instanced drawing is still a draw call.
      if (mesh.count > 0) this.group.add(mesh);
    }
    this.animate(0);
  }

  get boatCount(): number { return this.hulls.count; }

  setDetail(detail: string): void {
    this.rowers.visible = detail !== "plain";
    this.oars.visible = detail === "rich";
    // The massing at standard; at rich the shell, skin and ears in its place; none at plain.
    if (this.rocks && this.rocksAt) this.rocks.geometry = detail === "rich" ? this.rocksAt.rich : detail === "standard" ? this.rocksAt.standard : this.rocksAt.plain;
  }

  // Each frame, by the scene's clock: the drifting boats, their rowers and oars. Allocates nothing.
  animate(t: number): void {
    if (!this.drifting.length) return;
    for (let k = 0; k < this.drifting.length; k++) {
      const d = this.drifting[k], pose = poseOnLoop(d.loop, t, d.level, this.pose);
      this.q.setFromEuler(this.e.set(0, pose.heading, pose.roll, "YXZ"));
      this.m.compose(this.p.set(pose.x, pose.y, pose.z), this.q, this.s.set(1, 1, 1));
      this.hulls.setMatrixAt(k, this.m);
      this.rowers.setMatrixAt(k, this.m);
      this.oar.makeRotationFromEuler(this.e.set(0, pose.sweep, pose.lift, "YXZ"));
      this.oars.setMatrixAt(k, this.oar.premultiply(this.m));
    }
    this.hulls.instanceMatrix.needsUpdate = this.rowers.instanceMatrix.needsUpdate = this.oars.instanceMatrix.needsUpdate = true;
  }

  // The drifting boat k's place (for the tests and the harness).
  boatAt(k: number, out = new THREE.Vector3()): THREE.Vector3 {
    this.hulls.getMatrixAt(k, this.m);
    return out.setFromMatrixPosition(this.m);
  }

  dispose(): void {
    this.group.traverse((o) => { if (o instanceof THREE.Mesh) o.geometry.dispose(); if (o instanceof THREE.InstancedMesh) o.dispose(); });
    if (this.rocksAt) for (const g of Object.values(this.rocksAt)) g.dispose();
    this.group.removeFromParent();
    for (const m of [this.material, this.instancedMaterial, this.hullMaterial]) m.dispose();
  }
}
