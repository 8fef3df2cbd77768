// The riders as drawn: each one placed on the ridden path with its lean,
// yaw and pitch, the follow camera behind the followed rider, the pacer's
// chevron, the arena's light trails and the riders' contact shadows.

import * as THREE from "three";
import type { World } from "../world/read";
import { RiddenPath, easeYaw, maxRollRateOf, stepLean, usableHalfWidth, type DrawnRider, type PathPoint } from "./riders";
import { keepEuler, PacerCopy, type RiderModel, type RiderModels } from "./riders-scene";
import { followLateral, type LateralFollow } from "./stats";
import { LightTrails, type TrailRider } from "./trails";
import { figuresFarLevel, type FrameBudget } from "./budgets";
import { ContactShadow, isCaster, maskCentre, type Caster } from "./contact-shadow";

// The figure's turn: the heading about the world's up, then pitch, yaw and lean about the
// figure's own axes (x, y, z), as one quaternion written into `out` ([x, y, z, w]). The four
// turns' product multiplied out: a hundred riders a frame make no quaternions and no calls.
export function riderTurn(heading: number, pitch: number, yaw: number, lean: number, out: THREE.Quaternion): THREE.Quaternion {
  const sh = Math.sin(heading / 2), ch = Math.cos(heading / 2);
  const sp = Math.sin(-pitch / 2), cp = Math.cos(-pitch / 2);
  const sy = Math.sin(-yaw / 2), cy = Math.cos(-yaw / 2);
  const sl = Math.sin(-lean / 2), cl = Math.cos(-lean / 2);
  // Heading then pitch.
  const ax = ch * sp, ay = sh * cp, az = -sh * sp, aw = ch * cp;
  // Then yaw.
  const bx = ax * cy - az * sy, by = ay * cy + aw * sy, bz = az * cy + ax * sy, bw = aw * cy - ay * sy;
  // Then lean.
  return out.set(bx * cl + by * sl, by * cl - bx * sl, bz * cl + bw * sl, bw * cl - bz * sl);
}

export interface RiderHost {
  readonly world: World;
  readonly scene: THREE.Scene;
  readonly camera: THREE.PerspectiveCamera;
  readonly ridePath: RiddenPath;
  readonly models: RiderModels;
  aimSun(target: THREE.Vector3): void;
  worldDistance(d: number): number;
}

// A drawn rider's placement state: its lean, yaw and pitch as last stepped,
// and the time not yet stepped while it stood out of the camera's view.
// The minimap's pose as the scene fills it: the same object every frame.
export interface MinimapScenePose { x: number; z: number; distance: number; heading: number; others: { id: number; x: number; z: number }[]; look: string }
export type DrawnModel = { model: RiderModel; lean: number; yaw: number; pitch: number; lod: "near" | "far"; unstepped: number; seenFrame: number };

// A rider out of the camera's view is stepped (lean, posture, stop, cranks) on
// one frame in this many, with the time of the frames between; it is still
// placed every frame, so it is stepped at once on the frame it comes into view.
export const UNSEEN_STEP_EVERY = 4;

export class RiderDrawing {
  readonly riderModels = new Map<number, DrawnModel>();
  private follow: LateralFollow = { lateral: 0, rate: 0 };
  private followedId?: number;
  followedDistance?: number;
  private pacer?: number;
  get pacerId(): number | undefined { return this.pacer; }
  set pacerId(id: number | undefined) { this.pacer = id; this.handRoster(); }
  // Each pacer's index in the pacer roster: a trail without a zone takes its colour by it.
  private pacerSlots = new Map<number, number>();
  setPacerRoster(ids: readonly number[]): void {
    this.pacerSlots.clear();
    ids.forEach((id, i) => { if (!this.pacerSlots.has(id)) this.pacerSlots.set(id, i); });
    this.handRoster();
  }
  // The models draw every pacer of the roster as a pacer (the followed pacer too, should the roster lack it).
  private handRoster(): void {
    const models = this.host.models;
    if (!models.setRoster) return;
    const ids = [...this.pacerSlots.keys()];
    if (this.pacer !== undefined && !this.pacerSlots.has(this.pacer)) ids.push(this.pacer);
    models.setRoster(ids);
  }
  // The frame budget the view keeps: where the figures take their far level.
  budget?: FrameBudget;
  private aura?: THREE.Sprite;
  private pacerCopy = new PacerCopy();
  private trails?: { trails: LightTrails; mesh: THREE.Mesh; riders: TrailRider[]; pool: TrailRider[] };
  private contact?: { shadow: ContactShadow; casters: Caster[]; sun: THREE.Vector3 };
  private auraClock = 0;
  // Scratch the frame's placing writes into: a hundred riders a frame make no objects.
  private point: PathPoint = { x: 0, y: 0, z: 0, hx: 0, hz: 0, leewayLeft: 0, leewayRight: 0 };
  private ahead: PathPoint = { ...this.point };
  private sunAt = new THREE.Vector3();
  private level = { budget: undefined as FrameBudget | undefined, farM: 0, bandM: 0, lodFarM: NaN, lodBandM: NaN };
  private frameCount = 0;
  unseenStepEvery = UNSEEN_STEP_EVERY;

  constructor(private readonly host: RiderHost) {}

  private leaveUnseen = (entry: DrawnModel, id: number): void => {
    if (entry.seenFrame !== this.frameCount) { entry.model.dispose(); this.riderModels.delete(id); }
  };

  private usable(d: number, w: number): number {
    return usableHalfWidth(this.host.world, this.host.worldDistance(d), w);
  }

  setRiders(riders: DrawnRider[], followId: number, dt: number, draftShare: number | null): void {
    const host = this.host, models = host.models;
    models.advance(dt);
    models.follow?.(followId);
    const frame = ++this.frameCount;
    let kept = 0;
    const maxRoll = maxRollRateOf(host.world);
    if (followId !== this.followedId) { this.follow = { lateral: 0, rate: 0 }; this.followedId = followId; }
    const { farM, bandM } = this.farLevel(models);
    // Near riders drawn together save each one's bone upload and draws, but leave it no meshes for the
    // contact shadow's mask: only where the budget draws no contact shadows.
    if (models.drawNearTogether !== undefined) models.drawNearTogether = this.budget?.contactShadows === false;
    for (let i = 0; i < riders.length; i++) {
      const r = riders[i];
      let entry = this.riderModels.get(r.id);
      // A rider new to the scene is stepped and posed on its first frame, wherever it stands.
      const fresh = !entry;
      if (!entry) {
        const model = models.create(r.id, r.kit);
        // The rider's own matrix is composed here once it is placed (see orient): the scene's walk
        // composes it no more, and a far rider drawn together takes it as it stands. Nothing reads
        // the rider's Euler angles, so its turn is not converted into them every frame.
        model.object.matrixAutoUpdate = false;
        model.object.quaternion._onChange(keepEuler);
        host.scene.add(model.object);
        entry = { model, lean: 0, yaw: 0, pitch: 0, lod: "near", unstepped: 0, seenFrame: frame };
        this.riderModels.set(r.id, entry);
      } else if (r.kit !== undefined) entry.model.update(r.kit);
      if (fresh || entry.seenFrame !== frame) kept++;
      entry.seenFrame = frame;
      const self = r.id === followId;
      const half = this.usable(r.distance_m, self ? 20 : 0);
      const lateral = Math.max(-1, Math.min(1, r.lane)) * half;
      const p = host.ridePath.offset(r.distance_m, lateral, !self, this.point);
      if (!p) continue;
      const o = entry.model.object;
      o.position.set(p.x, p.y, p.z);
      o.visible = true;
      const heading = Math.atan2(p.hx, p.hz);
      entry.unstepped += dt;
      // Out of view and not its frame: placed with the lean, yaw and pitch it had, no more.
      if (!self && !fresh && (this.frameCount + r.id) % this.unseenStepEvery !== 0) {
        // Well out of view: not even turned (its matrix is made again on the frame it is stepped).
        if (entry.model.nearView?.() === false) continue;
        this.orient(o, heading, entry);
        if (entry.model.inView?.() === false) continue;
      }
      const step = entry.unstepped;
      entry.unstepped = 0;
      entry.lean = stepLean(host.ridePath, r.distance_m, r.speed_ms, entry.lean, step, maxRoll);
      entry.yaw = easeYaw(entry.yaw, r.yaw_rad, step);
      entry.pitch = host.ridePath.pitch(r.distance_m, entry.model.frontContactM, entry.model.rearContactM);
      this.orient(o, heading, entry);
      // The level is chosen before the rider is posed, so a level shown for the first time is drawn posed;
      // a rider out of view keeps its level until it is seen (no level is built for a rider nobody sees).
      if (!self && entry.model.inView?.() !== false) {
        const dist = host.camera.position.distanceTo(o.position);
        const lod = entry.lod === "near" ? (dist > farM ? "far" : "near") : dist < farM - bandM ? "near" : "far";
        if (lod !== entry.lod) { entry.lod = lod; entry.model.showDrawing(lod); }
      }
      entry.model.stepStopStart(r.speed_ms, step);
      // The pose is chosen by the server's speed where the snapshot gave one, not the feed's estimate.
      entry.model.pickPose(Number.isFinite(r.server_speed_ms) ? r.server_speed_ms : r.speed_ms, r.gradient, r.power_w, r.cadence_rpm, draftShare, r.ftp_w, step);
      entry.model.pose(r.cadence_rpm, r.distance_m, step);
      if (self) {
        this.followedDistance = host.worldDistance(r.distance_m);
        this.placeCamera(r.distance_m, r.lane, dt);
      } else entry.model.setRole(r.id === this.pacerId ? "pacer" : "rider");
    }
    // Riders the frame did not bring leave (a map may lose its entries while it is walked).
    if (this.riderModels.size > kept) this.riderModels.forEach(this.leaveUnseen);
    if (models.shared && !models.shared.parent) host.scene.add(models.shared);
    models.placed?.();
    this.placeAura(dt);
    if (host.world.kind === "arena") this.drawTrails(riders, followId);
  }

  // Where the figures take their far level, worked out again only when the budget or the bundle changes.
  private farLevel(models: RiderModels): { farM: number; bandM: number } {
    const l = this.level;
    if (l.budget !== this.budget || l.lodFarM !== models.lodFarM || l.lodBandM !== models.lodBandM) {
      const { farM, bandM } = this.budget ? figuresFarLevel(this.budget, models.lodFarM, models.lodBandM) : { farM: models.lodFarM, bandM: models.lodBandM };
      Object.assign(l, { budget: this.budget, farM, bandM, lodFarM: models.lodFarM, lodBandM: models.lodBandM });
    }
    return l;
  }

  // Heading, then pitch, yaw and lean about the figure's own axes; the matrix made from the place and
  // the turn, its world matrix left to the first walk that asks (the figure's own, or the scene's).
  private orient(o: THREE.Object3D, heading: number, entry: DrawnModel): void {
    riderTurn(heading, entry.pitch, entry.yaw, entry.lean, o.quaternion);
    o.matrix.compose(o.position, o.quaternion, o.scale);
    o.matrixWorldNeedsUpdate = true;
  }

  // The follow camera behind a rider at route distance d and lane (also what the
  // frame benchmark's empty scene follows, with no rider drawn).
  placeCamera(d: number, lane: number, dt: number): void {
    const path = this.host.ridePath;
    const target = Math.max(-1, Math.min(1, lane)) * this.usable(d, 20);
    this.follow = followLateral(this.follow, d, target, dt, path.loops ? path.length : undefined);
    // Heading averaged over ±20 m with raised-cosine weights, unwrapped step by step.
    let sum = 0, weight = 0, prev: number | undefined, unwrapped = 0;
    for (let x = -20; x <= 20; x++) {
      const p = path.at(d + x, this.point);
      if (!p) continue;
      let a = Math.atan2(p.hx, p.hz);
      if (prev !== undefined) { while (a - prev > Math.PI) a -= 2 * Math.PI; while (a - prev < -Math.PI) a += 2 * Math.PI; }
      prev = a;
      unwrapped = a;
      const k = 0.5 - 0.5 * Math.cos((2 * Math.PI * (x + 20)) / 40);
      sum += k * unwrapped; weight += k;
    }
    const base = path.offset(d, this.follow.lateral, false, this.point);
    const ahead = path.at(d + 16, this.ahead);
    if (!base || !ahead || weight === 0) return;
    const heading = sum / weight;
    const hx = Math.sin(heading), hz = Math.cos(heading);
    const camera = this.host.camera;
    camera.position.set(base.x - 8.2 * hx, base.y + 3.2, base.z - 8.2 * hz);
    camera.lookAt(base.x + 16 * hx, ahead.y + 1.3, base.z + 16 * hz);
    this.host.aimSun(this.sunAt.set(base.x, base.y, base.z));
  }

  // Each frame before the world is drawn: the riders' contact shadows around the followed rider.
  drawContactShadows(renderer: THREE.WebGLRenderer, sun: THREE.DirectionalLight): void {
    const followed = this.followedId === undefined ? undefined : this.riderModels.get(this.followedId)?.model.object;
    // At the lighter presets the mask's passes are not drawn at all: the sun's shadow choice of the budget.
    if (!followed?.visible || this.budget?.contactShadows === false) { this.contact?.shadow.off(); return; }
    this.contact ??= { shadow: new ContactShadow(), casters: [], sun: new THREE.Vector3() };
    const c = this.contact;
    c.casters.length = 0;
    const at = followed.position;
    for (const { model } of this.riderModels.values()) {
      const o = model.object;
      if (o.visible && (o === followed || isCaster({ x: at.x, z: at.z }, { x: o.position.x, z: o.position.z }))) c.casters.push({ object: o, groundY: o.position.y });
    }
    c.sun.copy(sun.position).sub(sun.target.position).normalize();
    c.shadow.render(renderer, maskCentre(at.x, at.z), at.y, c.sun, c.casters, this.host.camera);
  }

  // Arena worlds: a light trail behind every rider, all in one additive mesh.
  private drawTrails(riders: DrawnRider[], followId: number): void {
    if (!this.trails) {
      const trails = new LightTrails();
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.BufferAttribute(trails.positions, 3).setUsage(THREE.DynamicDrawUsage));
      g.setAttribute("color", new THREE.BufferAttribute(trails.colors, 3).setUsage(THREE.DynamicDrawUsage));
      g.setIndex(new THREE.BufferAttribute(trails.indices, 1));
      const m = new THREE.MeshBasicMaterial({ vertexColors: true, blending: THREE.AdditiveBlending, transparent: true, depthWrite: false, side: THREE.DoubleSide, fog: false });
      const mesh = new THREE.Mesh(g, m);
      mesh.frustumCulled = false;
      mesh.renderOrder = 2;
      this.host.scene.add(mesh);
      this.trails = { trails, mesh, riders: [], pool: [] };
    }
    const t = this.trails;
    // The riders handed to the trails are kept records, filled again each frame.
    let n = 0;
    for (const r of riders) {
      const o = this.riderModels.get(r.id)?.model.object;
      if (!o?.visible) continue;
      const e = (t.pool[n] ??= { id: 0, x: 0, y: 0, z: 0, zone: null });
      e.id = r.id; e.x = o.position.x; e.y = o.position.y; e.z = o.position.z; e.zone = r.zone;
      t.riders[n++] = e;
    }
    t.riders.length = n;
    t.trails.update(t.riders, followId, this.pacerSlots);
    t.mesh.geometry.getAttribute("position").needsUpdate = true;
    t.mesh.geometry.getAttribute("color").needsUpdate = true;
  }

  // The pacer's chevron: floating 2.35 m above it, bobbing, drawn over everything at a fixed screen size.
  private placeAura(dt: number): void {
    const pacer = this.pacerId === undefined ? undefined : this.riderModels.get(this.pacerId);
    this.pacerCopy.follow(pacer?.model.object);
    if (!pacer) {
      if (this.aura) { this.aura.removeFromParent(); this.aura.material.map?.dispose(); this.aura.material.dispose(); this.aura = undefined; }
      return;
    }
    if (!this.aura) {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = 128;
      const g = canvas.getContext("2d");
      if (g) {
        g.lineJoin = "round";
        g.beginPath(); g.moveTo(24, 40); g.lineTo(64, 88); g.lineTo(104, 40); g.lineTo(104, 64); g.lineTo(64, 112); g.lineTo(24, 64); g.closePath();
        g.lineWidth = 10; g.strokeStyle = "#10202c"; g.stroke();
        g.fillStyle = "#ffffff"; g.fill();
      }
      const material = new THREE.SpriteMaterial({ map: new THREE.CanvasTexture(canvas), color: 0x4fb3ff, depthTest: false, depthWrite: false, sizeAttenuation: false });
      this.aura = new THREE.Sprite(material);
      this.aura.scale.setScalar(0.035);
      this.aura.renderOrder = 10000;
      this.host.scene.add(this.aura);
    }
    this.auraClock += dt;
    const p = pacer.model.object.position;
    this.aura.position.set(p.x, p.y + 2.35 + 0.06 * Math.sin(2.2 * this.auraClock), p.z);
  }

  // The followed rider's crank angle, for whatever drives pedal-synchronous effects.
  get followedCrankAngle(): number | undefined {
    return this.followedId === undefined ? undefined : this.riderModels.get(this.followedId)?.model.crankAngle;
  }

  // What the minimap shows of the followed rider and the others, filled into
  // one kept pose (and its kept entries) each frame: nothing new is made per
  // frame while the minimap listens, only an entry for a rider count not seen before.
  private readonly pose: MinimapScenePose = { x: 0, z: 0, distance: 0, heading: 0, others: [], look: "" };
  private readonly otherEntries: { id: number; x: number; z: number }[] = [];
  private readonly poseForward = new THREE.Vector3();
  private othersFilled = 0;
  private readonly addOther = (e: DrawnModel, id: number): void => {
    if (id === this.followedId) return;
    const list = this.otherEntries;
    const o = list[this.othersFilled] ?? (list[this.othersFilled] = { id: 0, x: 0, z: 0 });
    o.id = id; o.x = e.model.object.position.x; o.z = e.model.object.position.z;
    this.pose.others[this.othersFilled++] = o;
  };
  minimapPose(look: string): MinimapScenePose | undefined {
    const self = this.followedId === undefined ? undefined : this.riderModels.get(this.followedId);
    if (!self || !self.model.object.visible || this.followedDistance === undefined) return undefined;
    const pose = this.pose, forward = this.poseForward;
    this.host.camera.getWorldDirection(forward);
    this.othersFilled = 0;
    this.riderModels.forEach(this.addOther);
    pose.others.length = this.othersFilled;
    pose.x = self.model.object.position.x; pose.z = self.model.object.position.z;
    pose.distance = this.followedDistance; pose.heading = Math.atan2(forward.x, -forward.z); pose.look = look;
    return pose;
  }

  // Every rider's drawing, hidden while the map is photographed.
  get objects(): THREE.Object3D[] {
    return [...this.riderModels.values()].map((e) => e.model.object);
  }

  // The models change (the figures arrive after the view was made): the riders
  // drawn by the old ones go, and the next frame makes them again from the new.
  modelsChanged(old: RiderModels): void {
    for (const { model } of this.riderModels.values()) model.dispose();
    this.riderModels.clear();
    old.shared?.removeFromParent();
    // The old models draw for nobody now: their meshes and materials go with them.
    old.dispose();
    this.pacerCopy.follow(undefined);
    this.level.lodFarM = NaN;
    this.handRoster();
  }

  dispose(): void {
    // Not through the setter: the models go too, so no roster is handed to them.
    this.pacer = undefined;
    this.placeAura(0);
    for (const { model } of this.riderModels.values()) model.dispose();
    this.riderModels.clear();
    // What the figures drew together goes with them, and the models themselves: each view makes its own.
    this.host.models.shared?.removeFromParent();
    this.host.models.dispose();
    this.contact?.shadow.dispose();
    this.pacerCopy.dispose();
    this.contact = undefined;
    if (this.trails) { this.trails.mesh.removeFromParent(); this.trails.mesh.geometry.dispose(); (this.trails.mesh.material as THREE.Material).dispose(); this.trails = undefined; }
  }
}
