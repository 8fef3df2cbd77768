// Riders drawn together: the pedal cycle of every pose played once at the
// crank buckets into a texture of bone matrices (body and bike of a detail
// level, the rock included), and one instanced draw per level's mesh and design,
// each instance a rider's placement, its two neighbouring bucket rows and the
// share between them, its wheels' turn and its kit's row in a kits texture.
// Such a rider costs no pose playback, no bone upload and no draw of its own.
// Far riders are drawn so wherever the view asks; near ones only where the view
// also asks for them (their contact shadow needs their own meshes).
import * as THREE from "three";
import type { KitColours, BikeModel } from "../kit/catalogue";
import { POSES, type PoseName } from "./data";
import { buckets, play, playbackTarget, type Baked } from "./bake";
import { crowdTintMaterial, kitMaterial, REGIONS, type KitPart } from "./material";
import type { LoadedBike, Template } from "./figure";
import { PacerCopy, VIEW_ONLY_LAYER, type Lod, type Role } from "../world3d/riders-scene";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";

// The baked cycle of one detail level (its body on one bike): a row per pose and
// crank bucket, four texels per bone, the body's bones first, then the bike's.
export interface CrowdCycle {
  bike: BikeModel;
  lod: Lod;
  // Whether the body is a robot's (a pacer's stand-in).
  robot: boolean;
  texture: THREE.DataTexture;
  buckets: number;
  bones: { body: number; bike: number };
  meshes: { part: KitPart; geometry: THREE.BufferGeometry; base: number; wheels: { bone: number; centre: THREE.Vector3; axis: THREE.Vector3 }[] }[];
}

export const rowOf = (pose: PoseName, bucket: number, n: number): number => POSES.indexOf(pose) * n + bucket;

const WHEELS = ["wheel_front", "wheel_rear"];
const m4 = new THREE.Matrix4(), m5 = new THREE.Matrix4();

function skinnedOf(o: THREE.Object3D): THREE.SkinnedMesh {
  let found: THREE.SkinnedMesh | undefined;
  o.traverse((c) => { if ((c as THREE.SkinnedMesh).isSkinnedMesh && !found) found = c as THREE.SkinnedMesh; });
  if (!found) throw new Error(`the model ${o.name} has no skinned mesh for the crowd`);
  return found;
}

// Plays every pose at every bucket on copies of a level's body and bike, as a figure
// stands (object, rock, level), and keeps each bone's matrix from its rest to the
// figure's own frame.
export function bakeCycle(baked: Baked, bodyOfLevel: THREE.Object3D, bike: LoadedBike, lod: Lod = "far", robot = false): CrowdCycle {
  const root = new THREE.Group(), rock = new THREE.Group(), level = new THREE.Group();
  const body = SkeletonUtils.clone(bodyOfLevel), frame = SkeletonUtils.clone(lod === "near" ? bike.near : bike.far);
  root.add(rock);
  rock.add(level);
  level.add(frame, body);
  const target = playbackTarget(body, rock, frame, baked);
  const skins = [skinnedOf(body), skinnedOf(frame)];
  const counts = skins.map((s) => s.skeleton.bones.length);
  const width = 4 * (counts[0] + counts[1]), n = baked.buckets, height = POSES.length * n;
  const data = new Float32Array(width * height * 4);
  for (const pose of POSES) {
    for (let k = 0; k < n; k++) {
      play(target, baked, pose, (2 * Math.PI * k) / n);
      root.updateMatrixWorld(true);
      const row = rowOf(pose, k, n);
      let at = row * width * 4;
      for (const s of skins) {
        const bones = s.skeleton.bones, inverses = s.skeleton.boneInverses;
        // What three's skinning does: the mesh's world, the inverse bind, the bone's offset, the bind.
        for (let i = 0; i < bones.length; i++) {
          m4.multiplyMatrices(s.matrixWorld, s.bindMatrixInverse).multiply(m5.multiplyMatrices(bones[i].matrixWorld, inverses[i])).multiply(s.bindMatrix);
          data.set(m4.elements, at);
          at += 16;
        }
      }
    }
  }
  const texture = new THREE.DataTexture(data, width, height, THREE.RGBAFormat, THREE.FloatType);
  texture.needsUpdate = true;
  const meshes = skins.map((s, i) => {
    const wheels = s.skeleton.bones.flatMap((b, bone) => {
      if (!WHEELS.includes(b.name)) return [];
      // The wheel's axle in the mesh's own positions: the bone's origin and its x axis.
      const toRaw = m4.multiplyMatrices(s.skeleton.boneInverses[bone], s.bindMatrix).invert();
      return [{ bone, centre: new THREE.Vector3().setFromMatrixPosition(toRaw), axis: new THREE.Vector3(1, 0, 0).transformDirection(toRaw) }];
    });
    return { part: (i === 0 ? "body" : "bike") as KitPart, geometry: s.geometry, base: i === 0 ? 0 : counts[0], wheels };
  });
  return { bike: bike.model, lod, robot, texture, buckets: n, bones: { body: counts[0], bike: counts[1] }, meshes };
}

// A rider as the crowd draws it.
// A pacer takes draws of its own: its stencil value, drawn after the riders, with a see-through twin.
// A robot brings the body of its level (the crowd bakes a cycle for it as for the riders' body).
export interface CrowdRider { matrix: THREE.Matrix4; colours: KitColours; bike: LoadedBike; lod: Lod; pose: PoseName; crank: number; wheel: number; role: Role; robot?: THREE.Object3D }

// The kits texture: a row per kit (the fourteen regions, then the trim with whether it shows).
export const KIT_TEXELS = 16;
export class CrowdKits {
  // Rows by the kit's colours, so the same kit made again takes its old row.
  private rows = new Map<string, number>();
  private keys = new WeakMap<KitColours, string>();
  texture: THREE.DataTexture;
  readonly uniform: THREE.IUniform<THREE.DataTexture>;
  constructor(private room = 16) {
    this.texture = this.make(room);
    this.uniform = { value: this.texture };
  }
  private make(room: number): THREE.DataTexture {
    const t = new THREE.DataTexture(new Float32Array(KIT_TEXELS * room * 4), KIT_TEXELS, room, THREE.RGBAFormat, THREE.FloatType);
    t.needsUpdate = true;
    return t;
  }
  rowOf(c: KitColours): number {
    let key = this.keys.get(c);
    if (key === undefined) { key = [...REGIONS.map((r) => c[r]), c.trim].join(","); this.keys.set(c, key); }
    let row = this.rows.get(key);
    if (row !== undefined) return row;
    row = this.rows.size;
    if (row >= this.room) {
      // Room runs out: the known kits start again in a texture twice the size.
      const old = this.texture;
      this.room *= 2;
      this.texture = this.make(this.room);
      (this.texture.image.data as Float32Array).set(old.image.data as Float32Array);
      old.dispose();
      this.uniform.value = this.texture;
    }
    this.rows.set(key, row);
    const d = this.texture.image.data as Float32Array, colour = new THREE.Color();
    REGIONS.forEach((r, i) => { colour.set(c[r]); d.set([colour.r, colour.g, colour.b, 1], 4 * (row * KIT_TEXELS + i)); });
    colour.set(c.trim);
    d.set([colour.r, colour.g, colour.b, c.trim.toLowerCase() !== c.jersey.toLowerCase() ? 1 : 0], 4 * (row * KIT_TEXELS + 14));
    this.texture.needsUpdate = true;
    return row;
  }
  get size(): number { return this.rows.size; }
  dispose(): void { this.texture.dispose(); }
}

// One instanced draw: a level's mesh in one design (the jersey print or the frame design).
// A pacer's draw has a twin on the same instances in the see-through material, which shows
// the pacer through the riders in front of it as its own drawing's copy does.
class CrowdDraw {
  mesh: THREE.InstancedMesh;
  twin?: THREE.InstancedMesh;
  // Per instance: its first cycle row, the share toward the next, its kit's row, its wheels' turn.
  slots!: THREE.InstancedBufferAttribute;
  count = 0;
  constructor(private cycle: CrowdCycle, private at: CrowdCycle["meshes"][number], private material: THREE.Material, room: number, private design: string, private tint?: THREE.Material) {
    this.mesh = this.build(room);
  }
  private build(room: number): THREE.InstancedMesh {
    const g = new THREE.BufferGeometry();
    for (const [name, a] of Object.entries(this.at.geometry.attributes)) g.setAttribute(name, a);
    g.setIndex(this.at.geometry.index);
    this.slots = new THREE.InstancedBufferAttribute(new Float32Array(4 * room), 4).setUsage(THREE.DynamicDrawUsage);
    g.setAttribute("crowdAt", this.slots);
    // A robot body's lamp spill rides where a bike's height would (see the kit material).
    const spill = this.cycle.robot && this.at.part === "body" ? this.at.geometry.getAttribute("_robot_spill") : undefined;
    if (spill) g.setAttribute("_bike_height", spill);
    const mesh = new THREE.InstancedMesh(g, this.material, room);
    mesh.instanceMatrix.setUsage(THREE.DynamicDrawUsage);
    // The crowd stands all along the road: never culled as one (each rider was tested on its own).
    mesh.frustumCulled = false;
    mesh.castShadow = mesh.receiveShadow = false;
    mesh.name = `crowd ${this.cycle.bike}${this.cycle.lod === "near" ? " near" : ""}${this.cycle.robot ? " robot" : ""} ${this.at.part}${this.design ? ` ${this.design}` : ""}${this.tint ? " pacer" : ""}`;
    mesh.count = 0;
    if (this.tint) {
      // The pacer draws after the others.
      mesh.renderOrder = 1;
      const twin = new THREE.InstancedMesh(g, this.tint, room);
      twin.instanceMatrix = mesh.instanceMatrix;
      twin.frustumCulled = false;
      twin.castShadow = twin.receiveShadow = false;
      twin.renderOrder = 10;
      twin.layers.set(VIEW_ONLY_LAYER);
      twin.name = `${mesh.name} see-through`;
      twin.count = 0;
      this.twin = twin;
    }
    return mesh;
  }
  add(r: CrowdRider, kitRow: number, row: number, f: number): void {
    if (this.count >= this.mesh.instanceMatrix.count) {
      // Room runs out: the instances placed this frame move over into a drawing twice the size.
      const old = this.mesh, oldTwin = this.twin, before = [old.instanceMatrix, this.slots];
      const grown = this.build(2 * old.instanceMatrix.count);
      [grown.instanceMatrix, this.slots].forEach((a, j) => (a.array as Float32Array).set(before[j].array as Float32Array));
      old.parent?.add(grown);
      if (this.twin) old.parent?.add(this.twin);
      old.removeFromParent();
      oldTwin?.removeFromParent();
      old.geometry.dispose();
      this.mesh = grown;
    }
    const i = this.count++;
    this.mesh.setMatrixAt(i, r.matrix);
    this.slots.setXYZW(i, row, f, kitRow, r.wheel);
  }
  // The rows in use as the one range each attribute sends up, kept so that no frame makes one.
  private ranges = [{ start: 0, count: 0 }, { start: 0, count: 0 }];
  end(): void {
    const m = this.mesh;
    m.count = this.count;
    m.visible = this.count > 0;
    if (this.twin) { this.twin.count = this.count; this.twin.visible = m.visible; }
    // A draw with no riders sends nothing: the next frame that fills it sends its rows.
    if (this.count === 0) return;
    this.send(m.instanceMatrix, this.ranges[0]);
    this.send(this.slots, this.ranges[1]);
  }
  private send(a: THREE.BufferAttribute, range: { start: number; count: number }): void {
    a.needsUpdate = true;
    range.count = this.count * a.itemSize;
    a.updateRanges.length = 0;
    a.updateRanges.push(range);
  }
  dispose(): void { this.mesh.removeFromParent(); this.twin?.removeFromParent(); this.mesh.geometry.dispose(); }
}

let crowdIds = 0;
const bk: [number, number, number] = [0, 0, 0];

export class FarCrowd {
  readonly object = new THREE.Group();
  // The cycles by bike (and for robots by the robot's body), far and near apart.
  private cycles = { far: new Map<BikeModel, CrowdCycle>(), near: new Map<BikeModel, CrowdCycle>() };
  private robotCycles = new Map<THREE.Object3D, Map<BikeModel, CrowdCycle>>();
  // Every draw made, walked twice a frame (found by `byMesh`, never by key).
  private list: CrowdDraw[] = [];
  // The same draws by the cycle's mesh and the design: found every frame for every rider without making a key.
  private byMesh = new Map<CrowdCycle["meshes"][number], Map<string, CrowdDraw>>();
  readonly kits = new CrowdKits();
  private readonly id = `crowd${++crowdIds}`;
  // How many riders this frame's drawing holds.
  count = 0;
  // Where the see-through twins take their colour, opacity and stencil test: the figures' own copies'.
  private seeThrough = new PacerCopy();

  constructor(private template: Template) {
    this.object.name = "far riders";
  }

  cycleOf(bike: LoadedBike, lod: Lod = "far", robot?: THREE.Object3D): CrowdCycle {
    let cycles = this.cycles[lod];
    if (robot) {
      let mine = this.robotCycles.get(robot);
      if (!mine) { mine = new Map(); this.robotCycles.set(robot, mine); }
      cycles = mine;
    }
    let c = cycles.get(bike.model);
    if (!c) { c = bakeCycle(this.template.baked, robot ?? this.template.body[lod], bike, lod, !!robot); cycles.set(bike.model, c); }
    return c;
  }

  begin(): void {
    this.count = 0;
    const list = this.list;
    for (let i = 0; i < list.length; i++) list[i].count = 0;
  }

  add(r: CrowdRider): void {
    const cycle = this.cycleOf(r.bike, r.lod, r.robot);
    const n = cycle.buckets;
    buckets(r.crank, n, bk);
    const k0 = bk[0], f = bk[2];
    const row = this.kits.rowOf(r.colours);
    this.count++;
    for (const at of cycle.meshes) this.draw(cycle, at, r.colours, r.role).add(r, row, rowOf(r.pose, k0, n), f);
  }

  private draw(cycle: CrowdCycle, at: CrowdCycle["meshes"][number], colours: KitColours, role: Role): CrowdDraw {
    const design = (at.part === "body" ? colours.design : colours.frameDesign) ?? "";
    let mine = this.byMesh.get(at);
    if (!mine) { mine = new Map(); this.byMesh.set(at, mine); }
    const pacer = role === "pacer";
    // A pacer's draws are told from the riders' by a mark no design name carries.
    // A robot's lamps are its material's, by the colour of its slot.
    const lights = cycle.robot ? (colours.lights ?? "") : "";
    const inner = pacer || lights ? `${design}\u0000${pacer ? "pacer" : ""}\u0000${lights}` : design;
    let d = mine.get(inner);
    if (!d) {
      const key = `${cycle.bike}|${cycle.lod}|${cycle.robot ? "robot" : ""}|${at.part}|${design}${pacer ? "|pacer" : ""}|${lights}`;
      const wheel = (j: number) => at.wheels[j];
      const uniforms: Record<string, THREE.IUniform> = {
        crowdBones: { value: cycle.texture },
        crowdBoneBase: { value: at.base },
        crowdBuckets: { value: cycle.buckets },
        crowdKits: this.kits.uniform,
        crowdWheelBone: { value: new THREE.Vector2(wheel(0)?.bone ?? -1, wheel(1)?.bone ?? -1) },
        // Flat numbers: three sends an array of vectors by copying each into one every draw.
        crowdWheelC: { value: Float32Array.from([0, 1].flatMap((j) => (wheel(j)?.centre ?? new THREE.Vector3()).toArray())) },
        crowdWheelU: { value: Float32Array.from([0, 1].flatMap((j) => (wheel(j)?.axis ?? new THREE.Vector3(1, 0, 0)).toArray())) },
      };
      // The near level's prints at the atlas size the near figure's own drawing takes.
      const material = kitMaterial(colours, role, { part: at.part, atlas: cycle.lod === "near" ? 1024 : 512, crowd: { id: `${this.id}:${key}`, uniforms, spill: cycle.robot && at.part === "body" } });
      d = new CrowdDraw(cycle, at, material, pacer ? 1 : 16, design, pacer ? crowdTintMaterial(this.seeThrough.material, uniforms) : undefined);
      this.list.push(d);
      mine.set(inner, d);
    }
    if (d.mesh.parent !== this.object) this.object.add(d.mesh);
    if (d.twin && d.twin.parent !== this.object) this.object.add(d.twin);
    return d;
  }

  end(): void {
    const list = this.list;
    for (let i = 0; i < list.length; i++) list[i].end();
  }

  // The instanced draws (for the tests and the benchmark), and the pacers' see-through twins.
  get drawings(): THREE.InstancedMesh[] { return this.list.map((d) => d.mesh); }
  get twins(): THREE.InstancedMesh[] { return this.list.flatMap((d) => (d.twin ? [d.twin] : [])); }

  dispose(): void {
    for (const d of this.list) { d.dispose(); if (d.twin) (d.twin.material as THREE.Material).dispose(); }
    this.list.length = 0;
    this.seeThrough.dispose();
    this.byMesh.clear();
    for (const cycles of [...Object.values(this.cycles), ...this.robotCycles.values()]) { for (const c of cycles.values()) c.texture.dispose(); cycles.clear(); }
    this.robotCycles.clear();
    this.kits.dispose();
  }
}
