// Drawn riders: the avatar bundle (bodies, bikes, measurements, hand shapes,
// posture data), the rider template with its fitted rig and baked frames,
// and the `RiderFigure` a ride scene keeps per rider, with its near and far
// levels, its kit, its bike, its pose chooser and its cranks.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";
import { DEFAULT_COLOURS, plainKit, type BikeModel, type KitColours } from "../kit/catalogue";
import { kits } from "../kit/shipped";
import type { Lod, RiderModel, RiderModels, Role } from "../world3d/riders-scene";
import { PACER_CYCLE } from "../world3d/riders";
import { avatarData, type AvatarData, type PoseName } from "./data";
import { AvatarRig, newFrame, type BikeFit, type FittedGrips, type Frame, type StopStance } from "./rig";
import { StopBaker, bake, play, playRows, playStop, playTransition, playbackTarget, stopTableFor, unwire, type Baked, type PlaybackTarget, type StopTable, type StopTableName, type WireBaked } from "./bake";
import type { BakeAnswer, BakeAsk } from "./bake.worker";
import { choosePoseInPlace, crankStart, curveAt, newChoice, PosturePath, turnCrank, type ChoiceState } from "./posture";
import { kitMaterial, robotLamps } from "./material";
import { checkGrips } from "./validate";
import { stepStopInPlace, type StopState, type StopStep } from "./stop";
import { BODY_BONES } from "./names";
import { foldWeight, lensMaterial, loadRichBike, pageIo, richLookFor, wearGarments, type RichBody } from "./rich";
import { clothMaterial, metresPerUnit, type Garment } from "./cloth";
import { FarCrowd, type CrowdRider } from "./crowd";

const files = import.meta.glob<string>("./models/*", { query: "?url", import: "default", eager: true });
const urlOf = (name: string): string => {
  const u = files[`./models/${name}`];
  if (!u) throw new Error(`could not load ${name}: 404`);
  return u;
};

export interface BikeMeasures { model: BikeModel; crank_m: number; wheel_radius_m: number; toptube_radius_m: number; front_contact_m: number; rear_contact_m: number; surfaces: Record<string, unknown> }
export interface LoadedBike { model: BikeModel; near: THREE.Object3D; far: THREE.Object3D; measures: BikeMeasures; rich?: THREE.Object3D }

async function fetchOk(path: string): Promise<ArrayBuffer> {
  const r = await fetch(path);
  if (!r.ok) throw new Error(`could not load ${path}: ${r.status}`);
  return r.arrayBuffer();
}
async function model(name: string): Promise<THREE.Object3D> {
  return parseModel(await fetchOk(urlOf(name)));
}
async function parseModel(bytes: ArrayBuffer): Promise<THREE.Object3D> {
  return (await new GLTFLoader().parseAsync(bytes, "")).scene;
}
const json = async <T>(name: string): Promise<T> => JSON.parse(new TextDecoder().decode(await fetchOk(urlOf(name)))) as T;

// Node positions of a bike in its own frame.
function bikeNodes(bike: THREE.Object3D): Record<string, THREE.Vector3> {
  bike.updateMatrixWorld(true);
  const out: Record<string, THREE.Vector3> = {};
  bike.traverse((o) => { out[o.name] = o.getWorldPosition(new THREE.Vector3()); });
  return out;
}

export interface Template {
  data: AvatarData;
  rig: AvatarRig;
  baked: Baked;
  body: { near: THREE.Object3D; far: THREE.Object3D };
  race: LoadedBike;
  hands: Record<string, Record<string, number[]>>;
  cull: THREE.Sphere;
  bakeMs: number;
  // The stop tables, baked a few rows a frame once a rider first stops (or all at once in the bake worker).
  stops: StopBaker;
  // Whether the frames were baked off the main thread.
  bakedOffThread: boolean;
}

// Frames baked by the bake worker, ready to play.
export interface Prebaked { baked: Baked; stops: Map<StopTableName, StopTable> }

export function makeTemplate(bodyNear: THREE.Object3D, bodyFar: THREE.Object3D, race: LoadedBike, hands: Record<string, Record<string, number[]>>, data: AvatarData = avatarData(), prebaked?: () => Prebaked): Template {
  const nodes = bikeNodes(race.near);
  const fault = checkGrips(data.avatar, (n) => n in nodes, race.measures.surfaces, hands);
  if (fault) throw new Error(fault);
  const fit: BikeFit = { crank_m: race.measures.crank_m, wheel_radius_m: race.measures.wheel_radius_m, toptube_radius_m: race.measures.toptube_radius_m, nodes, surfaces: race.measures.surfaces };
  const rigBody = SkeletonUtils.clone(bodyNear);
  const t0 = performance.now();
  const rig = new AvatarRig(rigBody, fit, data.avatar, hands, data.fits.grips);
  const ready = prebaked?.();
  const baked = ready?.baked ?? bake(rig, data);
  // The main thread's own time for the frames: the whole bake, or only taking the worker's.
  const bakeMs = performance.now() - t0;
  const [x, y, z] = data.avatar.cull_centre_m;
  const hip = baked.poses.hoods.frames[0].hip;
  // Centred from the baked hoods frame's body place: [across, up, forward].
  const cull = new THREE.Sphere(new THREE.Vector3(x, y, z + hip.z + 0.03 - (data.poses.hoods.hip[1] ?? 0)), data.avatar.cull_radius_m);
  const stops = new StopBaker(rig, data, baked.buckets);
  if (ready) stops.adopt(ready.stops);
  return { data, rig, baked, body: { near: bodyNear, far: bodyFar }, race, hands, cull, bakeMs, stops, bakedOffThread: !!ready };
}

// Bakes in a worker when the page can start one; answers nothing where it cannot (the template then bakes here).
function bakeInWorker(ask: BakeAsk): Promise<WireBaked | undefined> {
  if (typeof Worker === "undefined") return Promise.resolve(undefined);
  return new Promise((resolve) => {
    let worker: Worker;
    try {
      worker = new Worker(new URL("./bake.worker.ts", import.meta.url), { type: "module" });
    } catch {
      resolve(undefined);
      return;
    }
    const done = (w: WireBaked | undefined) => { worker.terminate(); resolve(w); };
    worker.onmessage = (e: MessageEvent<BakeAnswer>) => done("baked" in e.data ? e.data.baked : undefined);
    worker.onerror = () => done(undefined);
    worker.postMessage(ask, [ask.body, ask.bike]);
  });
}

export interface AvatarBundle { template: Template; robots?: { near: THREE.Object3D; far: THREE.Object3D } }

let bundle: Promise<AvatarBundle> | undefined;
// The bundle, loaded once per process; a failed load is forgotten so the next asks again.
export function loadAvatarBundle(): Promise<AvatarBundle> {
  bundle ??= (async () => {
    const [nearBytes, far, raceBytes, raceFar, measures, hands] = await Promise.all([
      fetchOk(urlOf("body-near.glb")), model("body-far.glb"), fetchOk(urlOf("bike-race.glb")), model("bike-race-far.glb"),
      json<BikeMeasures>("bike-race.json"), json<Record<string, Record<string, number[]>>>("hands.json"),
    ]);
    // The worker takes copies of the bytes; the frames come back while the models are read here.
    const wired = bakeInWorker({ body: nearBytes.slice(0), bike: raceBytes.slice(0), measures, hands });
    const [near, raceNear, wire] = await Promise.all([parseModel(nearBytes), parseModel(raceBytes), wired]);
    return { template: makeTemplate(near, far, { model: "race", near: raceNear, far: raceFar, measures }, hands, avatarData(), wire ? () => unwire(wire) : undefined) };
  })().catch((e) => { bundle = undefined; throw e; });
  return bundle;
}

const bikes = new Map<string, Promise<LoadedBike>>();
// Another bike, both levels with its measurements; cached per model, a failure forgotten.
export function loadBike(m: BikeModel): Promise<LoadedBike> {
  let p = bikes.get(m);
  if (!p) {
    // A failure says which level did not load.
    const level = <T>(l: string, q: Promise<T>) => q.catch((e: unknown) => Promise.reject(Object.assign(e instanceof Error ? e : new Error(String(e)), { level: l })));
    p = Promise.all([level("near", model(`bike-${m}.glb`)), level("far", model(`bike-${m}-far.glb`)), level("near", json<BikeMeasures>(`bike-${m}.json`))])
      .then(([near, far, measures]) => ({ model: m, near, far, measures }));
    p.catch(() => bikes.delete(m));
    bikes.set(m, p);
  }
  return p;
}

let robots: Promise<{ near: THREE.Object3D; far: THREE.Object3D }> | undefined;
export function loadRobot(): Promise<{ near: THREE.Object3D; far: THREE.Object3D }> {
  robots ??= Promise.all([model("robot-near.glb"), model("robot-far.glb")]).then(([near, far]) => ({ near, far }));
  robots.catch(() => { robots = undefined; });
  return robots;
}

// The robot palette of a pacer's light colour.
export function robotPalette(light: number, shade: "dark" | "light" = "dark"): KitColours {
  const c = `#${(light & 0xffffff).toString(16).padStart(6, "0")}`;
  const dark = shade === "dark";
  return {
    ...DEFAULT_COLOURS, jersey: dark ? "#3a3f46" : "#e2e5e8", sleeve: dark ? "#24282d" : "#a9afb7", shorts: "#1c1f23", skin: dark ? "#6b727c" : "#4d545d",
    sock: "#141619", shoe: "#2a2e33", frame: "#2b2f36", component: "#22252a", tyre: "#141414", metal: "#c9d0d8", tape: "#22252a",
    helmet: dark ? "#3a3f46" : "#e2e5e8", liner: "#08090b", glasses: c, trim: c, lights: c, finish: "robot", design: null, frameDesign: null,
  };
}

interface Level { lod: Lod; group: THREE.Group; body: THREE.Object3D; bike: THREE.Object3D; target: PlaybackTarget; wheels: THREE.Object3D[]; meshes: THREE.Mesh[]; skeletons: THREE.Skeleton[]; bikeModel: BikeModel; robot: boolean; rich: boolean; richBike: boolean }

// The rich level a figure may draw near: the rich body, its jersey atlas size (2048 on a desktop, 1024 on a phone or tablet)
// and whether the bike is rich too.
export interface RichLook { body: RichBody; jerseyAtlas: 1024 | 2048; bike: boolean }

export interface FigureContext {
  template: Template;
  // What the camera saw last frame; riders outside it are not posed or drawn.
  frustum?: THREE.Frustum;
  // Counts the frusta set: a rider's answer for the same view, place and turn is kept (asked up to three times a frame).
  views?: number;
  robots?: { near: THREE.Object3D; far: THREE.Object3D };
  bikeFor(model: BikeModel): LoadedBike;
  // The rich level, for the figures that draw it.
  rich?: RichLook;
  // Where far riders riding a pose (not moving between poses, not stopping) are drawn together.
  crowd?: FarCrowd;
  // Whether near riders riding a pose are drawn there too (the own rider and the pacer never are).
  nearTogether?: boolean;
}

const sphere = new THREE.Sphere();

// The fists the rich body's own rig fitted, per template and rich body.
const richFists = new WeakMap<Template, WeakMap<THREE.Object3D, FittedGrips>>();

export class RiderFigure implements RiderModel {
  readonly object = new THREE.Group();
  private rockGroup = new THREE.Group();
  private levels: Partial<Record<Lod, Level>> = {};
  lod: Lod = "near";
  role: Role = "rider";
  colours: KitColours;
  bikeModel: BikeModel = "race";
  crankAngle: number;
  private choice: ChoiceState = newChoice();
  private path: PosturePath;
  private wanted: PoseName = "hoods";
  private distance?: number;
  private liveRig?: AvatarRig;
  private liveFrame?: Frame;
  // The live frame as the one row played each frame (kept, so a frame makes no list).
  private liveRows: Frame[] = [];
  // The stopping stance the live rig is handed each frame, filled again in place.
  private liveStance: StopStance = { seat: 0, twist: 0, down: 0, perch: 0, astride: 0 };
  private liveBody?: THREE.Object3D;
  robot = false;
  // Whether the near level draws the rich body (when the context has one).
  richOn = false;
  private stop?: StopState;
  // The stop step's answer and what it is asked and plays, kept for the rider's whole ride.
  private stopStep: StopStep = { state: undefined as unknown as StopState, channels: { seat: 0, park: 0, twist: 0, down: 0, perch: 0, astride: 0 }, snap: false };
  private stopAsk = { speed: 0, cadence: 0, power: 0, crank: 0, park: 0, distance: 0 };
  private stopPlay = { seat: 0, twist: 0, down: 0, astride: 0, way: 0 };
  private crowdEntry?: CrowdRider;
  private last = { speed: 0, power: 0 };
  // What the pose chooser is handed, one record for the rider's whole ride.
  private inputs = { speed: 0, gradient: 0, power: 0, cadence: 0, ftp: null as number | null, draftCut: null as number | null };
  // The wheels' turn, kept by the rider whichever level (or the crowd) draws it.
  wheelAngle = 0;
  // Whether the crowd drew the rider this frame.
  inCrowd = false;
  // The last view answer: the view it was for, where the rider stood and how it was turned.
  private seen = { views: undefined as number | undefined, f: undefined as THREE.Frustum | undefined, px: 0, py: 0, pz: 0, qx: 0, qy: 0, qz: 0, qw: 0, in: true };

  // The template the rider is built from: its bodies, rig, culling sphere and baked frames.
  private template: Template;

  constructor(readonly id: number, private ctx: FigureContext, colours: KitColours, readonly live = false) {
    this.template = ctx.template;
    this.colours = colours;
    this.crankAngle = crankStart(id);
    // The own avatar, solved every frame, turns from the values of the moment; baked riders play tables between two poses.
    this.path = new PosturePath("hoods", live ? "live" : "table");
    this.object.add(this.rockGroup);
    this.object.name = `rider ${id}`;
    this.show("near");
  }

  get poseName(): PoseName { return this.path.current; }
  get stopPhase(): string { return this.stop?.phase ?? "riding"; }
  // The bike the figure was last shown on: its wheels, contacts and crowd drawing, read every frame without a lookup.
  private shownBike!: LoadedBike;
  get frontContactM(): number { return this.shownBike.measures.front_contact_m; }
  get rearContactM(): number { return this.shownBike.measures.rear_contact_m; }
  get drawn(): Level | undefined { return this.levels[this.lod]; }

  // The bike drawn: a rider on rich bikes rides the race bike until its own bike's rich model
  // has arrived as well as the near and far ones.
  private bikeNow(): LoadedBike {
    const b = this.ctx.bikeFor(this.bikeModel);
    return b.model !== "race" && !b.rich && this.richOn && this.ctx.rich?.bike && !(this.robot && this.ctx.robots) ? this.ctx.bikeFor("race") : b;
  }

  private richLook(lod: Lod): RichLook | undefined {
    return lod === "near" && this.richOn && !(this.robot && this.ctx.robots) ? this.ctx.rich : undefined;
  }

  private assemble(lod: Lod): Level {
    const bike = this.bikeNow();
    const robot = this.robot && !!this.ctx.robots;
    const rich = this.richLook(lod);
    const richBike = !!rich?.bike && !!bike.rich;
    const group = new THREE.Group();
    // The rich body wears copies of the cloth garments when they loaded.
    const body = rich
      ? (rich.body.garments ? wearGarments(rich.body.body, rich.body.garments.model).body : SkeletonUtils.clone(rich.body.body))
      : SkeletonUtils.clone(robot ? this.ctx.robots![lod] : this.template.body[lod]);
    const bikeCopy = SkeletonUtils.clone(richBike ? bike.rich! : lod === "near" ? bike.near : bike.far);
    group.add(bikeCopy, body);
    const meshes: THREE.Mesh[] = [], skeletons: THREE.Skeleton[] = [];
    group.traverse((o) => {
      if (!(o instanceof THREE.Mesh)) return;
      o.castShadow = false;
      o.receiveShadow = false;
      // Garments are never frustum culled; every other mesh keeps culling with the template's sphere.
      if (!o.name.startsWith("garment_")) o.frustumCulled = true;
      // What each mesh was made as, before it is painted.
      o.userData.made ??= (o.material as THREE.Material).name;
      if (o instanceof THREE.SkinnedMesh) { o.boundingSphere = this.template.cull.clone(); if (!skeletons.includes(o.skeleton)) { skeletons.push(o.skeleton); this.updateOncePerView(o.skeleton); } }
      meshes.push(o);
    });
    const target = playbackTarget(body, this.rockGroup, bikeCopy, this.template.baked);
    const wheels = ["wheel_front", "wheel_rear"].map((n) => bikeCopy.getObjectByName(n)!).filter(Boolean);
    const level: Level = { lod, group, body, bike: bikeCopy, target, wheels, meshes, skeletons, bikeModel: bike.model, robot, rich: !!rich, richBike };
    this.paint(level);
    return level;
  }

  // The renderer updates a skeleton (its bone matrices, and their texture sent to the GPU again)
  // at every render that draws it: the contact mask, the water's mirror and the view each render
  // once a frame. The figure is posed once between two views of the scene's camera, so its bones
  // are worked out and sent at the first of them, and the others draw what was sent. Where
  // nothing counts the views (a preview, the flipbook), every render updates them.
  private updateOncePerView(skeleton: THREE.Skeleton): void {
    const update = skeleton.update;
    let at: number | undefined;
    skeleton.update = () => {
      const views = this.ctx.views;
      if (views !== undefined && views === at) return;
      at = views;
      update.call(skeleton);
    };
  }

  private paint(level: Level): void {
    const rich = level.rich ? this.ctx.rich : undefined;
    for (const m of level.meshes) {
      const made = m.userData.made as string | undefined;
      if (rich && m.name.startsWith("garment_") && rich.body.garments) {
        const kind = m.name.slice("garment_".length) as Garment;
        m.userData.perUnit ??= metresPerUnit(m.geometry) / 0.004;
        m.material = clothMaterial(kind, this.colours, rich.body.garments.folds[kind], m.userData.perUnit as number);
        continue;
      }
      if (rich && made?.startsWith("rich_")) {
        const face = rich.body.face;
        m.material = made === "rich_lens" ? lensMaterial(this.colours.glasses) : made === "rich_hair" ? face.hair : made === "rich_brows" ? face.brows : made === "rich_lashes" ? face.lashes : face.eyes;
        // The lenses draw after the opaque meshes.
        m.renderOrder = made === "rich_lens" ? 2 : 0;
        continue;
      }
      if (!m.geometry.getAttribute("_kit_region")) continue;
      // A bike mesh takes the frame design, a body the jersey print, each at its level's atlas size.
      const part = m.geometry.getAttribute("_bike_height") ? "bike" : "body";
      const atlas = rich ? (part === "body" ? rich.jerseyAtlas : 1024) : level.lod === "near" ? 1024 : 512;
      m.material = kitMaterial(this.colours, this.role, { part, atlas, ...(rich && part === "body" ? { skin: rich.body.skin, garments: !!rich.body.garments } : {}) });
      m.renderOrder = this.role === "pacer" ? 1 : 0;
    }
  }

  // Draws the near level rich (or not), rebuilding it when that changes.
  setRich(on: boolean): void {
    if (on === this.richOn) return;
    this.richOn = on;
    this.show(this.lod);
  }

  // The cloth garments' fold maps cross from seated to standing with the pose's rock.
  private folds(level: Level): void {
    if (!level.rich) return;
    const d = this.template.data;
    const rock = d.poses[this.path.from].rock + (d.poses[this.path.to].rock - d.poses[this.path.from].rock) * Math.min(1, this.path.t);
    const w = foldWeight(d.poses, rock);
    for (const m of level.meshes) {
      const cloth = (m.material as THREE.Material).userData?.cloth as { clothFold: { value: number } } | undefined;
      if (cloth) cloth.clothFold.value = w;
    }
  }

  // Shows a detail level, assembling it the first time.
  show(lod: Lod): void {
    const bike = this.bikeNow();
    this.shownBike = bike;
    const want = bike.model;
    const robot = this.robot && !!this.ctx.robots;
    const rich = this.richLook(lod);
    let level = this.levels[lod];
    if (level && (level.bikeModel !== want || level.robot !== robot || level.rich !== !!rich || level.richBike !== (!!rich?.bike && !!bike.rich))) { this.release(level); level = undefined; delete this.levels[lod]; }
    if (!level) { level = this.assemble(lod); this.levels[lod] = level; }
    for (const l of Object.values(this.levels)) if (l && l !== level) l.group.removeFromParent();
    if (level.group.parent !== this.rockGroup) this.rockGroup.add(level.group);
    this.lod = lod;
    // The live rig poses the drawn body: built again when a rebuilt level brings another body.
    if (this.live && (!this.liveRig || this.liveBody !== level.body)) {
      this.liveBody = level.body;
      const fit: BikeFit = { ...this.template.rig.bike };
      // The rich body holds the grips with fists fitted on itself, fitted once per template and body.
      const source = level.rich ? this.ctx.rich?.body.body : undefined;
      const fists = source ? richFists.get(this.template)?.get(source) : this.template.rig.fists;
      this.liveRig = new AvatarRig(level.body, fit, this.template.data.avatar, this.template.hands, fists);
      if (source && !fists) {
        let byBody = richFists.get(this.template);
        if (!byBody) richFists.set(this.template, (byBody = new WeakMap()));
        byBody.set(source, this.liveRig.fists);
      }
      this.liveFrame = newFrame();
    }
  }
  showDrawing(lod: Lod): void { if (!this.live) this.show(lod); }

  setKit(colours: KitColours): void {
    if (colours === this.colours) return;
    this.colours = colours;
    for (const l of Object.values(this.levels)) if (l) this.paint(l);
  }

  setBike(m: BikeModel): void {
    if (m === this.bikeModel) return;
    this.bikeModel = m;
    this.show(this.lod);
  }

  setRobot(on: boolean): void {
    if (on === this.robot) return;
    this.robot = on;
    this.show(this.lod);
  }

  // Builds the rider from another template: every level is assembled again from it when next shown.
  setTemplate(template: Template): void {
    if (template === this.template) return;
    for (const l of Object.values(this.levels)) if (l) this.release(l);
    this.levels = {};
    this.template = template;
    this.liveRig = undefined;
    this.liveBody = undefined;
    this.show(this.lod);
  }

  setRole(role: Role): void {
    if (role === this.role) return;
    this.role = role;
    for (const l of Object.values(this.levels)) if (l) this.paint(l);
  }

  dressing?: (kit: unknown) => void;
  update(kit: unknown): void { this.dressing?.(kit); }

  stepStopStart(): void {}

  pickPose(speed: number, gradient: number, power: number, cadence: number, draftShare: number | null, ftp: number | null, dt = 1 / 60): void {
    const d = this.template.data;
    this.last.speed = speed;
    this.last.power = power;
    const stopping = this.stop !== undefined && this.stop.phase !== "riding";
    const x = this.inputs;
    x.speed = speed; x.gradient = gradient; x.power = power; x.cadence = cadence; x.ftp = ftp; x.draftCut = this.live ? draftShare : null;
    this.wanted = choosePoseInPlace(x, this.choice, d.rules, d.avatar.coast_rpm, dt, stopping);
  }

  // Whether the rider's culling sphere lies in the camera's view; a rider out of it
  // leaves the scene graph (no matrices, no draws) until it comes back.
  inView(): boolean {
    const f = this.ctx.frustum;
    if (!f || this.live) return true;
    const o = this.object, p = o.position, q = o.quaternion, k = this.seen, views = this.ctx.views;
    if (views !== undefined && k.views === views && k.f === f && k.px === p.x && k.py === p.y && k.pz === p.z && k.qx === q.x && k.qy === q.y && k.qz === q.z && k.qw === q.w) return k.in;
    const c = this.template.cull;
    sphere.center.copy(c.center).applyQuaternion(q).add(p);
    sphere.radius = c.radius;
    const seen = f.intersectsSphere(sphere);
    k.views = views; k.f = f; k.px = p.x; k.py = p.y; k.pz = p.z; k.qx = q.x; k.qy = q.y; k.qz = q.z; k.qw = q.w; k.in = seen;
    return seen;
  }

  // The culling sphere turned any way fits in one about the rider's own place, as wide as
  // the sphere's reach from there: no turn needs to be known to ask.
  nearView(): boolean {
    const f = this.ctx.frustum;
    if (!f || this.live) return true;
    const c = this.template.cull;
    sphere.center.copy(this.object.position);
    sphere.radius = c.radius + c.center.length();
    if (f.intersectsSphere(sphere)) return true;
    // Not drawn where it stood when it was last turned.
    this.leave();
    return false;
  }

  // Where the rider stands in the scene while it is seen. Out of the camera's view it leaves
  // the scene graph (no walk of the scene's matrices or of a pass's draws visits it) and is
  // back in it the first time it is posed in view. What its owner hangs on it (the filmed
  // layer's flat shadow, reaching metres past the culling sphere into the frame) keeps it in.
  private home?: THREE.Object3D;
  private leave(): void {
    this.rockGroup.removeFromParent();
    const p = this.object.parent;
    if (p && this.object.children.length === 0) { this.home = p; p.remove(this.object); }
  }

  pose(cadence: number, distance: number, dt: number): void {
    const d = this.template.data;
    this.path.advance(this.wanted, this.crankAngle, cadence, dt, d);
    const parkAt = (d.avatar.stop.park_deg * Math.PI) / 180;
    const ask = this.stopAsk;
    ask.speed = this.last.speed; ask.cadence = cadence; ask.power = this.last.power; ask.crank = this.crankAngle; ask.park = parkAt; ask.distance = distance;
    const stop = stepStopInPlace(this.stop, ask, d.stop, d.avatar.coast_rpm, dt, this.stopStep);
    this.stop = stop.state;
    this.crankAngle = turnCrank(this.crankAngle, cadence, dt, d.avatar, this.path.pedal(d), stop.channels.park, parkAt, d.stop.backpedal_rpm);
    const level = this.drawn;
    if (!level) return;
    this.folds(level);
    const bike = this.shownBike;
    const last = this.distance;
    this.distance = distance;
    if (last !== undefined) this.wheelAngle = (this.wheelAngle + (distance - last) / bike.measures.wheel_radius_m) % (2 * Math.PI);
    this.inCrowd = false;
    const seen = this.inView();
    if (!seen) { this.leave(); return; }
    if (this.home && !this.object.parent) this.home.add(this.object);
    const ch = stop.channels;
    // A stopping rider plays the stop table its channels name, once that table is baked.
    const name = stopTableFor(ch, this.path.to);
    const crowd = this.ctx.crowd;
    // The pacer rides there too, in draws of its own with their see-through twins.
    // So do robots, on the cycle of their own body.
    if (crowd && this.template === this.ctx.template && (level.lod === "far" || this.ctx.nearTogether) && !this.live && !level.rich && this.path.t >= 1 && this.stopPhase === "riding" && !name) {
      this.rockGroup.removeFromParent();
      this.object.updateMatrixWorld();
      const e = (this.crowdEntry ??= { matrix: this.object.matrixWorld, colours: this.colours, bike, lod: level.lod, pose: this.path.to, crank: 0, wheel: 0, role: this.role });
      e.colours = this.colours; e.bike = bike; e.lod = level.lod; e.pose = this.path.to; e.crank = this.crankAngle; e.wheel = this.wheelAngle; e.role = this.role;
      e.robot = level.robot ? this.ctx.robots?.[level.lod] : undefined;
      crowd.add(e);
      this.inCrowd = true;
      return;
    }
    if (this.rockGroup.parent !== this.object) this.object.add(this.rockGroup);
    for (const w of level.wheels) w.rotation.x = this.wheelAngle;
    if (this.liveRig && this.liveFrame) {
      const p = this.path.values(d);
      const stance = this.liveStance;
      stance.seat = ch.seat; stance.twist = ch.twist; stance.down = ch.down; stance.perch = ch.perch; stance.astride = ch.astride;
      p.stop = stance;
      this.liveRig.solve(p, this.crankAngle, this.liveFrame, dt);
      this.liveRows[0] = this.liveFrame;
      playRows(level.target, this.liveRows, undefined, 0, this.crankAngle);
      return;
    }
    const table = name && this.template.stops.table(name);
    if (table) {
      const at = this.stopPlay;
      at.seat = ch.seat; at.twist = ch.twist; at.down = ch.down; at.astride = ch.astride; at.way = stop.state.phase === "starting" ? 1 : 0;
      playStop(level.target, table, at, this.crankAngle);
    }
    else if (this.path.t < 1) {
      // Between two poses a baked rider plays the move's table (baked in the bake worker); where
      // there is none it blends the two poses' frames, as baking a table here takes too long for a frame.
      const baked = this.template.baked;
      const move = baked.transitions.get(`${this.path.from}>${this.path.to}`);
      if (move) playTransition(level.target, move, this.path.t, this.crankAngle);
      else playRows(level.target, baked.poses[this.path.from].frames, baked.poses[this.path.to].frames, curveAt(undefined, this.path.t), this.crankAngle);
    } else play(level.target, this.template.baked, this.path.to, this.crankAngle);
  }

  private release(l: Level): void {
    l.group.removeFromParent();
    for (const s of l.skeletons) s.dispose();
  }

  dispose(): void {
    for (const l of Object.values(this.levels)) if (l) this.release(l);
    this.levels = {};
    this.home = undefined;
    this.object.removeFromParent();
  }
}

// Whether two kits a snapshot carries name the same items (each snapshot brings its own objects).
function sameKit(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (!a || !b || typeof a !== "object" || typeof b !== "object") return false;
  const x = a as Record<string, unknown>, y = b as Record<string, unknown>;
  let n = 0;
  for (const k in x) { if (x[k] !== y[k]) return false; n++; }
  for (const _ in y) n--;
  return n === 0;
}

export const RICH_RIDE_FAILED = "the rich rider did not load; the rider is drawn near";

// The ride scene's riders drawn as figures: the snapshot's kit, robots for pacers, the bike each kit names.
export class FigureRiderModels implements RiderModels {
  readonly lodFarM: number;
  readonly lodBandM: number;
  roster: number[] = [];
  followed?: number;
  private bikes = new Map<BikeModel, LoadedBike>();
  private wanted = new Set<BikeModel>();
  private figures = new Set<RiderFigure>();
  private robotsLoaded?: { near: THREE.Object3D; far: THREE.Object3D };
  private robotAsked = false;
  // The robot palette of each pacer slot, made once: the same colours every frame repaint nothing.
  private palettes = new Map<number, KitColours>();
  // The kit each figure was last dressed in, to dress pacers again once the robots arrive.
  private kitOf = new WeakMap<RiderFigure, unknown>();
  // The pacer list each figure was last dressed under: a frame bringing the same kit under the same list dresses nothing.
  private rosterOf = new WeakMap<RiderFigure, number[]>();
  private ctx: FigureContext;
  // The scene's camera, whose view decides which riders are posed.
  camera?: THREE.Camera;
  private frustum = new THREE.Frustum();
  private viewMatrix = new THREE.Matrix4();
  readonly crowd: FarCrowd;
  get shared(): THREE.Object3D { return this.crowd.object; }
  // Far riders drawn together, by a view that puts `shared` in its scene; off until that view asks,
  // so a view that does not draw the shared drawing never loses its far riders.
  get drawFarTogether(): boolean { return this.ctx.crowd === this.crowd; }
  set drawFarTogether(on: boolean) { this.ctx.crowd = on ? this.crowd : undefined; }
  // Near riders drawn together as well, where far ones are: off unless the view asks, as a near
  // rider drawn so has no meshes of its own for what draws the riders' own meshes (the contact shadow).
  get drawNearTogether(): boolean { return !!this.ctx.nearTogether; }
  set drawNearTogether(on: boolean) { this.ctx.nearTogether = on; }

  constructor(readonly bundle: AvatarBundle, private log: (line: string) => void = (l) => console.warn(l)) {
    this.lodFarM = bundle.template.data.avatar.lod_far_m;
    this.lodBandM = bundle.template.data.avatar.lod_band_m;
    this.bikes.set("race", bundle.template.race);
    const self = this;
    this.ctx = {
      template: bundle.template,
      get robots() { return self.robotsLoaded; },
      bikeFor: (m) => this.bikes.get(m) ?? bundle.template.race,
    };
    this.crowd = new FarCrowd(bundle.template);
  }

  // The colours of a rider from what its snapshot carries.
  coloursOf(id: number, kit: unknown): KitColours {
    const slot = this.roster.indexOf(id);
    if (slot >= 0 && this.robotsLoaded) {
      const at = slot % PACER_CYCLE.length;
      let p = this.palettes.get(at);
      if (!p) { p = robotPalette(PACER_CYCLE[at]); this.palettes.set(at, p); }
      return p;
    }
    if (kit && typeof kit === "object") return kits().coloursOfNumbers(kit as Record<string, unknown>);
    return plainKit(0x2f6fbf);
  }

  private wantBike(m: BikeModel): void {
    if (this.bikes.has(m) || this.wanted.has(m)) return;
    this.wanted.add(m);
    loadBike(m).then((b) => { this.bikes.set(m, b); for (const f of this.figures) if (f.bikeModel === m) f.show(f.lod); this.wantRichBike(b); },
      (e: unknown) => { this.wanted.delete(m); this.log(`the ${m} bike's ${(e as { level?: string }).level ?? "near"} model did not load; its riders ride the race bike`); });
  }

  // A bike's rich model, once the own rider rides rich bikes.
  private wantRichBike(b: LoadedBike): void {
    if (!this.ctx.rich?.bike || b.rich) return;
    loadRichBike(b.model).then((m) => { b.rich = m; for (const f of this.figures) if (f.live && f.bikeModel === b.model) f.show(f.lod); },
      () => this.log(`the ${b.model} bike's rich model did not load; its riders ride the race bike`));
  }

  // The own rider drawn rich where the building-detail setting and the device allow it;
  // a rich body that does not load leaves it near.
  async useRich(detail: string | undefined, mobile: boolean): Promise<void> {
    const look = await richLookFor({ detail, mobile, bike: this.bundle.template.race, failed: RICH_RIDE_FAILED, io: { ...pageIo, log: this.log } });
    if (!look) return;
    this.ctx.rich = look;
    for (const b of this.bikes.values()) this.wantRichBike(b);
    for (const f of this.figures) f.setRich(f.live);
  }

  private askRobots(): void {
    if (this.robotAsked || !this.roster.length) return;
    this.robotAsked = true;
    loadRobot().then((r) => {
      this.robotsLoaded = r;
      // Pacers drawn as people until now turn robots at once, whether or not a kit comes again.
      for (const f of this.figures) if (this.roster.includes(f.id)) this.dress(f, this.kitOf.get(f));
    }, () => { this.robotAsked = false; });
  }

  create(id: number, kit: unknown): RiderModel {
    const f = new RiderFigure(id, this.ctx, this.coloursOf(id, kit), id === this.followed);
    if (f.live && this.ctx.rich) f.setRich(true);
    f.dressing = (k) => { if (this.rosterOf.get(f) !== this.roster || !sameKit(this.kitOf.get(f), k)) this.dress(f, k); };
    this.figures.add(f);
    this.dress(f, kit);
    const dispose = f.dispose.bind(f);
    f.dispose = () => { this.figures.delete(f); dispose(); };
    return f;
  }

  // Colours, robot and bike again; nothing is rebuilt when they are unchanged.
  private dress(f: RiderFigure, kit: unknown): void {
    this.kitOf.set(f, kit);
    this.rosterOf.set(f, this.roster);
    this.askRobots();
    f.setTemplate(this.bundle.template);
    f.setRobot(this.roster.includes(f.id) && !!this.robotsLoaded);
    const colours = this.coloursOf(f.id, kit);
    f.setKit(colours);
    if (colours.bike !== "race") this.wantBike(colours.bike);
    f.setBike(colours.bike);
  }

  follow(id: number): void { this.followed = id; }

  // Every pacer of the roster is drawn as a robot in its slot's palette; a changed roster dresses every figure again.
  setRoster(ids: readonly number[]): void {
    if (ids.length === this.roster.length && ids.every((id, i) => id === this.roster[i])) return;
    this.roster = [...ids];
    for (const f of this.figures) this.dress(f, this.kitOf.get(f));
  }

  // The lamp level every robot's lights share (0 to 1).
  setLamps(level: number): void {
    robotLamps.value = Number.isFinite(level) ? Math.min(1, Math.max(0, level)) : 0;
  }

  advance(): void {
    this.crowd.begin();
    const c = this.camera;
    if (!c) return;
    // Stop tables a rider has asked for bake a few rows a frame.
    if (this.bundle.template.stops.pending) this.bundle.template.stops.work(3);
    c.updateMatrixWorld();
    this.frustum.setFromProjectionMatrix(this.viewMatrix.multiplyMatrices(c.projectionMatrix, c.matrixWorldInverse));
    this.ctx.frustum = this.frustum;
    this.ctx.views = (this.ctx.views ?? 0) + 1;
  }

  placed(): void { this.crowd.end(); }

  // The figures and what they draw together go once no view draws with these models.
  dispose(): void {
    for (const f of [...this.figures]) f.dispose();
    this.crowd.object.removeFromParent();
    this.crowd.dispose();
  }

  get count(): number { return this.figures.size; }
  get all(): RiderFigure[] { return [...this.figures]; }
  static bones = BODY_BONES;
}
