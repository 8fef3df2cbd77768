// The world scene: what is drawn and what is streamed around the rider.
// Terrain, ground cover and building chunks come from the build worker (or
// are built here within a per-frame budget); ways and water are built here
// when the scene is made. Each streamed kind of piece keeps its own state in
// its own module; this class holds them, the looks and the map capture.

import * as THREE from "three";
import type { World } from "../world/read";
import { clearRoadSpans, routeLength, routeWindows } from "../world/queries";
import type { FrameBudget } from "./budgets";
import { CELL_M, ChunkPlan } from "./chunk";
import { type CoverLevel } from "./cover";
import { afterDarkLook, glowAt, BEHIND_M, fitLook, lookByName, LOOKS, VIEW_WINDOWS, windowHourOf, windowHourPin, type Look, type Weather } from "./looks";
import { WorldContext } from "./protocol";
import { groundHeights, placeTrees, TreeField } from "./trees";
import { setSwayClock } from "./tree-sway";
import { waterEditBox, type WaterEdit } from "./water";
import { PropField, placeProps } from "./props";
import { buildTreePits, pitGround } from "./tree-pits";
import { propGround } from "./prop-ground";
import { ParkLife, type ParkLifeRecord } from "./park-life";
import { ArenaDistrict } from "./arena";
import { RiddenPath, worldDistance, type DrawnRider } from "./riders";
import { PlainRiderModels, VIEW_ONLY_LAYER, type RiderModels } from "./riders-scene";
import type { BuildService, Delivered } from "./service";
import { hazeUniforms, skyUniforms } from "./shaders";
import { applyChunkLook, type TurningParts } from "./city/materials";
import { waterUniforms } from "./water-surface";
import { UPLOAD_BYTES_PER_FRAME, type ChunkUploads } from "./uploads";
import { BUDGET_MS, ChunkStream } from "./chunk-stream";
import { CoverStream, DEFAULT_GROUND_DETAIL } from "./cover-stream";
import { ForestStream } from "./forest-stream";
import { PavementStream } from "./pavement-stream";
import { TerrainStream } from "./terrain-stream";
import { WaysAndWater } from "./ways-water-scene";
import { SkyLight, SUN_HALF } from "./sky-light";
import { RiderDrawing, type DrawnModel, type MinimapScenePose } from "./rider-drawing";
import { photographFromAbove } from "./map-capture";
import type { StreamHost } from "./stream-host";
import { addStill } from "./scene-meshes";
import { PavementKeeper } from "./world-reread";
import { riderViewMismatch } from "./unseen";
import { setGroundDetailReach } from "./ground-detail";
import { styleOf, type LightGroup } from "./city/styles";
import { checkWindowLook, GROUPS, WINDOW_LOOK, type WindowLook } from "./city/window-look";
import { JoinedShadowCasters, SHADOW_ONLY_LAYER } from "./shadow-casters";
import { KeptParts, unreflectedParts } from "./water-reflection";

export { instancedFrom, meshBytes } from "./scene-meshes";

// A failed job of a piece that is then built here from the world's pavements.
const failedPiece = (d: Delivered) => ["terrain", "chunk", "cover", "pavement"].includes(d.job.type) && (!("delivery" in d) || !d.delivery);

// The programs of a scene whose pieces already have theirs: one compile for
// each material no program draws yet, through one object that wears it.
// A compile of the whole scene looks every object's program up again (its
// parameters and key made anew), which, with a city's hundreds of meshes,
// held the frame that did it long after every program existed.
export function compileUnbuilt(renderer: { properties: ProgramsOf["properties"]; compile(o: THREE.Object3D, camera: THREE.Camera, scene: THREE.Scene): unknown }, scene: THREE.Scene, camera: THREE.Camera): number {
  const wearers = new Map<THREE.Material, THREE.Object3D>();
  scene.traverse((o) => {
    const drawn = o as THREE.Mesh & { isPoints?: boolean; isLine?: boolean; isSprite?: boolean };
    if (!(drawn.isMesh || drawn.isPoints || drawn.isLine || drawn.isSprite)) return;
    const material = drawn.material;
    for (const m of Array.isArray(material) ? material : material ? [material] : []) {
      if (!wearers.has(m) && !renderer.properties.get(m).currentProgram) wearers.set(m, o);
    }
  });
  const objects = new Set(wearers.values());
  for (const o of objects) renderer.compile(o, camera, scene);
  return objects.size;
}

export type ViewDistance = keyof typeof VIEW_WINDOWS;
export interface SceneOptions {
  viewDistance?: ViewDistance;
  buildingDetail?: string;
  groundDetail?: CoverLevel;
  treeDetail?: string;
  waterQuality?: "basic" | "low" | "medium" | "high";
  weather?: Weather;
  log?: (line: string) => void;
  routeId?: string;
  // The road rides the world's route backwards (its distances run from the
  // route's end): riders and the camera follow it that way.
  reversed?: boolean;
  // How riders are drawn: the rider figures once their models have loaded, else the plain stand-in.
  riderModels?: RiderModels;
  // A window look to show in place of the built-in one (checked first: one that fails is logged and the built-in kept).
  windowLook?: unknown;
  // The city style the interface names; one that does not exist gives way to the world's default, then the first style.
  vernacular?: string;
  // The hour the window glass lights its panes by, whatever the look's (null or no hour: the look's own).
  windowHour?: number | null;
}

// How long a newly built shader program is given to link before its first
// draw, where the GPU cannot be asked whether a link is done.
export const LINK_WAIT_MS = 1500, LINK_WAIT_FRAMES = 3;
// Where it can be asked, how long a piece waits for its programs at most:
// a link that never reports done must not keep the piece (and the copy it
// replaces) out of sight for good.
export const LINK_GIVE_UP_MS = 10000;

// Whether a held piece's programs are ready to draw without stalling: true,
// false while they still link, or why one failed.
export type LinkCheck = () => boolean | string;

// The part of the renderer `programsLinked` reads (a fake one in tests).
export interface ProgramsOf {
  properties: { get(material: THREE.Material): { currentProgram?: { isReady(): boolean; program: unknown; name?: string } } };
}
export interface LinkStatusGl {
  readonly LINK_STATUS: number;
  getProgramParameter(program: WebGLProgram, name: number): unknown;
  getProgramInfoLog(program: WebGLProgram): string | null;
}

// A check over the programs a compile made or found for `materials`, asked
// without blocking (the GPU's parallel compile): each is ready once the GPU
// reports its link done, and then its link status is read (cheap, the link
// being over) so that a failed link is told rather than drawn as nothing.
export function programsLinked(renderer: ProgramsOf, gl: LinkStatusGl, materials: Iterable<THREE.Material>): LinkCheck {
  const linking = new Set(materials);
  return () => {
    for (const m of linking) {
      const program = renderer.properties.get(m).currentProgram;
      if (program && !program.isReady()) continue;
      linking.delete(m);
      if (program && gl.getProgramParameter(program.program as WebGLProgram, gl.LINK_STATUS) === false) {
        const why = (gl.getProgramInfoLog(program.program as WebGLProgram) ?? "").trim().split("\n")[0];
        return `the shader program of ${m.name || m.type} did not link${why ? ` (${why})` : ""}`;
      }
    }
    return linking.size === 0;
  };
}

const rgb = (c: number[]) => new THREE.Color(c[0], c[1], c[2]);

export class WorldScene implements StreamHost {
  readonly scene = new THREE.Scene();
  readonly camera = new THREE.PerspectiveCamera(58, 1, 0.5, 20000);
  readonly ctx: WorldContext;
  readonly path: RiddenPath;
  // The path the riders ride, in the road's own distances.
  readonly ridePath: RiddenPath;
  // The world file's trees near the route, full near and faceted far.
  readonly treeField: TreeField;
  // The world file's other props and its railings.
  readonly propField: PropField;
  // The pits at the street trees' feet.
  readonly treePits: THREE.Group;
  // Boats and basking turtles on a real world's water.
  readonly parkLife: ParkLife;
  // The set pieces and movers of an arena world.
  readonly arena?: ArenaDistrict;
  readonly sun: THREE.DirectionalLight;
  readonly hemi: THREE.HemisphereLight;
  service?: BuildService;
  readonly log: (line: string) => void;
  private plan: ChunkPlan;

  viewDistance: ViewDistance;
  buildingDetail: string;
  groundDetail: CoverLevel;
  waterQuality: string;
  weather: Weather;
  drawUnseen = false;
  explicitWindow?: { behindM: number; aheadM: number; fogFarM: number };
  treeDetail: string;

  // What a frame may cost, set by the view before the first pass.
  budget?: FrameBudget;
  pending = true;
  waiting = false;
  private lastPass?: number;
  // Set by the view: streamed pieces come in hidden, so that the view can
  // build their shader programs before the first frame that draws them
  // (a program linked at its first draw stalls that frame).
  holdNewPieces = false;
  private held: { o: THREE.Object3D; since?: number; check?: LinkCheck; shown?: () => void }[] = [];
  private linkUntil = -Infinity;
  private linkFaults = new Set<string>();
  private linkFrames = 0;
  streamedOnce = false;
  wanted = { tiles: 0, chunks: 0, cover: 0, pavements: 0 };

  // The streamed pieces, the pieces built once and the lights.
  readonly light: SkyLight;
  readonly terrain: TerrainStream;
  readonly chunkStream: ChunkStream;
  readonly pavementStream: PavementStream;
  readonly forestStream: ForestStream;
  readonly coverStream: CoverStream;
  // The chunks' casters joined for the sun's shadow pass, at the budgets that ask it.
  private shadowCasters?: JoinedShadowCasters;
  // Ground cover stands a metre at most, and a building's fine parts (railings,
  // trim, signs) are a pixel or less in the mirror's small texture: left out.
  // So are the street props (lamps, railings, furniture: posts and bars a
  // fraction of the texture's pixel, dozens of drawings, the quay railings
  // alone as many triangles as a chunk's walls) and the park life (a boat's
  // hull on the water mirrors as its own few pixels, smeared by the ripples).
  private unreflected = new KeptParts<THREE.Object3D | readonly THREE.Mesh[]>(unreflectedParts);
  readonly waysAndWater: WaysAndWater;
  readonly riders: RiderDrawing;
  models: RiderModels;
  // The lamp level of the look shown, for models attached after it.
  private lamps?: number;

  look: Look = LOOKS.midday;
  glowGain = 1;
  // The world's bloom at the current look, when it defines one.
  glow?: { strength: number; threshold: number; radius: number };
  appliedLook: Look = LOOKS.midday;

  constructor(readonly world: World, options: SceneOptions = {}) {
    // The scene itself never moves: left to update its matrix each frame, it
    // marks its world matrix changed and so makes every object below it,
    // the still ones too, work its world matrix out again every frame.
    this.scene.matrixAutoUpdate = false;
    // What only the rider's own view draws (the pacer's see-through copy), never the mirror's or a map's camera.
    this.camera.layers.enable(VIEW_ONLY_LAYER);
    this.ctx = new WorldContext(world);
    this.unseenMarksIgnored = riderViewMismatch(world, styleOf(options.vernacular, world.vernacular_default));
    this.log = options.log ?? ((line) => console.warn(line));
    this.pavementKeeper = new PavementKeeper(world, this.log, () => { this.pending = true; });
    this.path = new RiddenPath(world);
    this.ridePath = options.reversed ? new RiddenPath(world, true) : this.path;
    this.plan = this.ctx.chunkPlan;
    this.models = options.riderModels ?? new PlainRiderModels();
    this.viewDistance = options.viewDistance ?? "far";
    this.buildingDetail = options.buildingDetail ?? "standard";
    this.groundDetail = options.groundDetail ?? DEFAULT_GROUND_DETAIL;
    setGroundDetailReach(this.groundDetail);
    this.treeDetail = options.treeDetail ?? "standard";
    this.waterQuality = options.waterQuality ?? "medium";
    this.weather = options.weather ?? "some_clouds";

    this.light = new SkyLight(this.scene);
    this.sun = this.light.sun;
    this.hemi = this.light.hemi;
    this.terrain = new TerrainStream(this);
    this.chunkStream = new ChunkStream(this, this.plan, options.vernacular);
    this.coverStream = new CoverStream(this);
    this.forestStream = new ForestStream(this);
    this.waysAndWater = new WaysAndWater(world, this.scene, this.waterQuality, options.vernacular);
    this.waysAndWater.buildWater(this.ctx);
    this.pavementStream = new PavementStream(this);
    this.waysAndWater.buildWayMeshes();
    this.waysAndWater.buildEdgeFog(options.routeId);
    const heightAt = groundHeights(world);
    this.waysAndWater.buildStreams(heightAt);
    // What the props stand on (the pavement or way under them, else the ground), found once for trees, props and pits.
    const standing = propGround(world, heightAt);
    this.treeField = new TreeField(placeTrees(world, heightAt, standing));
    this.scene.add(this.treeField.group);
    // The quays' lamps in the style the quay walls and their parapets are built in.
    this.propField = new PropField(placeProps(world, heightAt, standing, styleOf(options.vernacular, world.vernacular_default)), (world.railings ?? []) as [], heightAt, (world.lamp_plates ?? []) as []);
    this.propField.setDetail(this.buildingDetail);
    this.showUnseen();
    addStill(this.scene, this.propField.group);
    addStill(this.scene, (this.treePits = buildTreePits(world.props ?? [], pitGround(standing), this.log)));
    this.propField.underReach(this.treePits.children as THREE.Mesh[]);
    const water = (world.water ?? []) as { level_m?: number }[];
    this.parkLife = new ParkLife(world.kind === "arena" ? undefined : (world.park_life as ParkLifeRecord | undefined), (i) => (i === undefined ? undefined : water[i]?.level_m));
    this.parkLife.setDetail(this.buildingDetail);
    this.scene.add(this.parkLife.group);
    if (world.kind === "arena") { this.arena = new ArenaDistrict(world.set_pieces, heightAt); this.arena.setDetail(this.buildingDetail); this.scene.add(this.arena.group); }
    this.riders = new RiderDrawing(this);
    if (options.windowLook !== undefined) this.setWindowLook(options.windowLook);
    this.windowHour = windowHourPin(options.windowHour);
    this.applyLook(lookByName(world.look_default) ?? LOOKS.midday);
    this.setWeather(this.weather);
  }

  // ---- the window look ----------------------------------------------------
  windowLook: WindowLook = WINDOW_LOOK;
  // The pinned window hour, or null while the glass follows the look's hour.
  windowHour: number | null = null;
  // Pins the hour the window glass lights its panes by (null: the look's own
  // hour again). A value that is no hour counts as no pin.
  setWindowHour(hour: number | null | undefined): void {
    this.windowHour = windowHourPin(hour);
    this.applyLook(this.look);
  }
  flatWidths?: Record<LightGroup, number>;
  // Replaces the window look (undefined: the built-in one). A look is checked
  // whole before any of it is used; one that fails keeps the look shown, and
  // its "window look: …" error is logged and returned. Other flat widths
  // key the panes otherwise, so the chunks are built again.
  setWindowLook(v: unknown): string | undefined {
    let look: WindowLook;
    try { look = v === undefined ? WINDOW_LOOK : checkWindowLook(v); } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      this.log(message);
      return message;
    }
    this.windowLook = look;
    const differ = GROUPS.some((g) => look.groups[g].flatWidth !== WINDOW_LOOK.groups[g].flatWidth);
    const flats = differ ? Object.fromEntries(GROUPS.map((g) => [g, look.groups[g].flatWidth])) as Record<LightGroup, number> : undefined;
    if (JSON.stringify(flats) !== JSON.stringify(this.flatWidths)) { this.flatWidths = flats; this.pending = true; }
    this.applyLook(this.look);
    return undefined;
  }

  routeDistanceAt(x: number, z: number): number {
    return this.plan.index.routeDistanceAt(x, z);
  }

  // ---- the window -------------------------------------------------------
  get window() {
    if (this.explicitWindow) return this.explicitWindow;
    const v = VIEW_WINDOWS[this.viewDistance];
    return { behindM: BEHIND_M, aheadM: v.aheadM, fogFarM: v.fogFarM };
  }

  attachBuildService(service: BuildService): void {
    this.service = service;
    this.pending = true;
  }

  // With WebGL 2, delivered chunks reach the GPU in slices rather than whole.
  attachChunkUploads(uploads: ChunkUploads): void {
    this.chunkStream.attachUploads(uploads);
    this.forestStream.attachUploads(uploads);
  }

  retireBuildService(): void {
    this.service = undefined;
    this.carried = [];
    this.terrain.forget();
    this.coverStream.forget();
    this.chunkStream.forget();
    this.pavementStream.forget();
    this.forestStream.forget();
    this.pending = true;
  }

  // A water edit: the world record (the context's own) and the build
  // worker's copy take it; the water, streams, banks and weirs are built
  // again, and the ground and cover of the tiles it may change are dropped,
  // so the next pass builds them under the new water cap.
  editWater(edit: WaterEdit): void {
    const box = waterEditBox(this.world, edit);
    this.ctx.editWater(edit);
    this.service?.post({ type: "water", edit });
    this.waysAndWater.rebuildWater(this.ctx, groundHeights(this.world));
    if (box) { this.terrain.dropWhere(box); this.coverStream.dropWhere(box); }
    this.pending = true;
  }

  // A restored context: uploads are dropped and chunks asked for again.
  gpuWasReset(): void {
    this.chunkStream.gpuWasReset();
    this.forestStream.gpuWasReset();
    this.pending = true;
  }

  get workPending(): boolean {
    return this.pending || this.waiting || this.held.length > 0 || this.chunkStream.busy || (this.service?.outstanding ?? 0) > 0;
  }

  // `shown` is called once the piece is drawn (at once when pieces are not held).
  addStreamed(o: THREE.Object3D, still = true, shown?: () => void): void {
    if (still) addStill(this.scene, o);
    else this.scene.add(o);
    if (!this.holdNewPieces) { shown?.(); return; }
    o.visible = false;
    this.held.push({ o, shown });
  }

  // Each frame before drawing: the programs of pieces come in hidden are
  // built, and each piece shown once its programs are linked. `compile`
  // answers with a check to ask (the GPU's parallel compile), or, without
  // one, whether it made new programs: then every held piece waits until
  // the GPU has had time to link them, LINK_WAIT_MS and LINK_WAIT_FRAMES
  // frames (the GPU works in order: once it has drawn the frames after the
  // link, the link is done, however slow its frames). A failed link is
  // logged and its piece shown: it must not hold the rest for good.
  stepHeld(now: number, compile: (o: THREE.Object3D) => boolean | LinkCheck): void {
    let kept = 0;
    if (this.linkFrames > 0) this.linkFrames--;
    for (const h of this.held) {
      if (h.since === undefined) {
        h.since = now;
        h.o.visible = true;
        const made = h.o.parent ? compile(h.o) : false;
        if (typeof made === "function") h.check = made;
        else if (made) { this.linkUntil = now + LINK_WAIT_MS; this.linkFrames = LINK_WAIT_FRAMES; }
        h.o.visible = false;
      }
      if (this.linked(h, now)) { h.o.visible = true; h.shown?.(); }
      else this.held[kept++] = h;
    }
    this.held.length = kept;
  }

  private linked(h: { since?: number; check?: LinkCheck }, now: number): boolean {
    if (!h.check) return now >= this.linkUntil && this.linkFrames === 0;
    const state = h.check();
    if (state === true) return true;
    if (state === false && now - h.since! < LINK_GIVE_UP_MS) return false;
    const line = typeof state === "string" ? `world: ${state} — drawing without it` : `world: a shader program was still linking after ${LINK_GIVE_UP_MS / 1000} s — drawing without waiting`;
    // Pieces sharing a material fare alike: told once.
    if (!this.linkFaults.has(line)) { this.linkFaults.add(line); this.log(line); }
    return true;
  }

  // Compiles an object's shader programs for the scene's camera ahead of
  // use and uploads its colour and normal maps (a texture first uploaded by
  // a draw holds that frame too); answers the materials it compiled.
  precompile(renderer: Pick<THREE.WebGLRenderer, "compile" | "initTexture">, o: THREE.Object3D): Set<THREE.Material> {
    const materials = renderer.compile(o, this.camera, this.scene);
    for (const m of materials) {
      const { map, normalMap } = m as THREE.MeshStandardMaterial;
      for (const t of [map, normalMap]) if (t) renderer.initTexture(t);
    }
    return materials;
  }

  get heldPieces(): number {
    return this.held.length;
  }

  setViewDistance(v: ViewDistance): void { this.viewDistance = v; this.pending = true; this.applyLook(this.look); }
  setBuildingDetail(detail: string): void { this.buildingDetail = detail; this.pending = true; this.propField.setDetail(detail); this.parkLife.setDetail(detail); this.arena?.setDetail(detail); this.applyLook(this.look); }
  setGroundDetail(level: CoverLevel): void {
    this.groundDetail = level;
    setGroundDetailReach(level);
    this.coverStream.dropAll();
    this.pending = true;
  }
  // The world's ways were edited: the ways drawn, and the ridden road's spans read from them, built again.
  waysEdited(): void {
    clearRoadSpans(this.world);
    this.waysAndWater.rebuildWayMeshes();
    this.pending = true;
  }
  setTreeDetail(detail: string): void { this.treeDetail = detail; this.pending = true; }
  // A near reach for the trees set apart from their detail (undefined: the detail's own again).
  setTreeNearReach(m: number | undefined): void { this.treeField.nearReachM = m; this.pending = true; }
  setWaterQuality(q: "basic" | "low" | "medium" | "high"): void {
    this.waterQuality = q;
    this.waysAndWater.setWaterQuality(q);
    this.applyLook(this.look);
  }
  setDrawUnseen(on: boolean): void { this.drawUnseen = on; this.pending = true; this.showUnseen(); }

  // Why the world's unseen marks do not hold for this client's camera (then
  // everything is drawn), or undefined when they do.
  readonly unseenMarksIgnored: string | undefined;
  // Whether unseen items are drawn: asked for (a free camera, the map
  // pictures), or the marks were judged from another camera.
  get unseenDrawn(): boolean { return this.drawUnseen || this.unseenMarksIgnored !== undefined; }
  private showUnseen(): void {
    this.propField.showUnseen(this.unseenDrawn);
    this.waysAndWater.showUnseen(this.unseenDrawn);
  }

  // ---- letting go of the pavements ----------------------------------------
  private readonly pavementKeeper: PavementKeeper;
  get pavementsLetGo(): boolean { return this.pavementKeeper.letGo; }

  setWorldReader(reader: (() => Promise<Uint8Array>) | undefined): void {
    this.pavementKeeper.setReader(reader);
  }

  // Deliveries taken while the world was being read again.
  private carried: Delivered[] = [];

  // The pieces to build here although a service lives: their jobs failed.
  private get owedHere(): number {
    return this.terrain.failedCount + this.chunkStream.failedCount + this.coverStream.failedCount + this.pavementStream.failedCount;
  }

  // ---- streaming --------------------------------------------------------
  streamTo(d: number, budgetMs = BUDGET_MS): void {
    const began = performance.now();
    // The service logged why it broke; everything missing is built here from now on.
    if (this.service?.broken) this.retireBuildService();
    this.pavementKeeper.letGoIfHeld(this.service?.ready === true);
    if (this.pavementKeeper.mustWait(this.service !== undefined, this.owedHere)) { this.pending = true; return; }
    if (!this.pending && this.lastPass !== undefined && Math.abs(d - this.lastPass) < 4 && !this.passOwedByWorker()) {
      // Nothing owed here and the rider within 4 m of the last pass: the
      // uploads go on without a pass over every stream (and its garbage).
      if (this.chunkStream.uploading) { this.chunkStream.stepUploads(UPLOAD_BYTES_PER_FRAME); this.chunkStream.showSkylineTowers(); }
      return;
    }
    // A failed job is built here: with the pavements let go, the world is
    // read again first, its deliveries kept for the pass after the read.
    const deliveries = [...this.carried, ...(this.service?.take() ?? [])];
    this.carried = [];
    if (this.pavementKeeper.mustWait(this.service !== undefined, this.owedHere + deliveries.filter(failedPiece).length)) { this.carried = deliveries; this.pending = true; return; }
    this.pending = false;
    this.waiting = false;
    this.lastPass = d;
    this.streamedOnce = true;
    const byType = (t: string) => deliveries.filter((x) => x.job.type === t);
    const overBudget = () => performance.now() - began >= budgetMs;

    const win = this.window;
    const windows = routeWindows(this.world, d, win.behindM, win.aheadM);
    this.chunkStream.streamSkyline(byType("skyline"), overBudget);
    // The budget's reach for the finest terrain (none with a window of its own).
    const fineAhead = this.explicitWindow ? null : this.budget?.fineTerrainAheadM ?? null;
    const fineWindows = fineAhead === null ? undefined : routeWindows(this.world, d, win.behindM, Math.min(win.aheadM, fineAhead));
    this.terrain.stream(windows, byType("terrain"), overBudget, fineWindows, this.explicitWindow !== undefined);
    this.chunkStream.stream(d, windows, byType("chunk"), overBudget);
    this.pavementStream.stream(d, [...byType("pavement"), ...byType("paving-textures")]);
    this.forestStream.stream(this.terrain.lastWanted, byType("distant-trees"));
    this.chunkStream.showSkylineTowers();
    this.coverStream.stream(d, byType("cover"), overBudget);
    this.applyHazeWindow();
  }

  // Installs queued chunk deliveries, at most `budget` bytes a frame (at least one chunk).
  stepUploads(budget: number): number {
    return this.chunkStream.stepUploads(budget);
  }

  // While the worker owes what the last pass asked, a pass is owed once it
  // delivers (kept for that pass) or has nothing left to deliver.
  private passOwedByWorker(): boolean {
    if (!this.waiting || !this.service) return false;
    const got = this.service.take();
    if (got.length > 0) this.carried.push(...got);
    return this.carried.length > 0 || this.service.outstanding === 0;
  }

  // ---- what the harness and the tests read of the streamed pieces ----------
  get tiles(): Map<string, THREE.Mesh> { return this.terrain.tiles; }
  get chunks(): Map<number, { key: string; objects: THREE.Mesh[] }> { return this.chunkStream.chunks; }
  get cover(): Map<string, THREE.Object3D> { return this.coverStream.cover; }
  get turningParts(): TurningParts { return this.chunkStream.turningParts; }
  get chunksDelivered(): number { return this.chunkStream.delivered; }
  get chunksFromWorker(): number { return this.chunkStream.fromWorker; }
  get skylineTowersShown(): number { return this.chunkStream.skylineTowersShown; }
  get distantTreesDrawn(): number { return this.forestStream.treesDrawn; }
  // The far tiles whose trees the distant forest draws.
  get treeCoverage(): number { return this.forestStream.tilesDrawn; }
  get pavementsLoaded(): number { return this.pavementStream.loaded; }
  get pavingTextureSize(): number | undefined { return this.pavementStream.textureSize; }
  get edgeFogOn(): boolean { return this.waysAndWater.edgeFogOn; }
  // Whether the water surface reads the ground map under it (for the harness).
  get waterGroundMapped(): boolean { return this.waysAndWater.groundMapped; }
  // The water level mirrored in this frame, if any (for the harness).
  get reflectedLevel(): number | undefined { return this.waysAndWater.reflectedLevel; }

  // ---- looks ------------------------------------------------------------
  // Looks applied while a map capture runs are remembered for its end, not
  // shown (the current look re-applied by the scene itself still is).
  applyLook(look: Look): void {
    if (this.capture && look !== this.look) { this.capture.look = look; return; }
    this.showLook(look);
  }

  private showLook(look: Look): void {
    this.look = look;
    const night = afterDarkLook(look, this.world);
    this.glowGain = night.glowGain;
    this.glow = glowAt(this.world, look.hour, night.glowGain);
    const fitted = fitLook(night.look, this.window.fogFarM, this.explicitWindow?.fogFarM);
    this.appliedLook = fitted;
    const tint = fitted.paletteTint.map((c) => c * fitted.exposure);
    this.scene.background = rgb(fitted.skyBottom).convertSRGBToLinear();
    const arena = this.world.kind === "arena";
    this.light.light(fitted, night.skyGlow, arena);
    if (arena) {
      const colour = rgb(fitted.fogColour);
      this.scene.fog = fitted.fogDensity > 0.000001 ? new THREE.FogExp2(colour, fitted.fogDensity) : new THREE.Fog(colour, fitted.fogNear, fitted.fogFar);
    }
    this.applyHazeWindow();
    const palette = this.terrain.coverPalette;
    fitted.coverPalette.forEach((c, i) => palette[i].setRGB(c[0], c[1], c[2]));
    if (this.waterQuality !== "basic") palette[0].setRGB(...fitted.waterPalette.bed);
    // A map picture shows the windows of its own look's hour, never a pinned one.
    const glassHour = this.capture ? look.hour : windowHourOf(look, this.windowHour);
    applyChunkLook(this.chunkStream.materials, tint, glassHour, fitted.windowEmissive, this.buildingDetail, this.windowLook, fitted.hemisphereSky);
    applyChunkLook(this.chunkStream.skylineMaterials, tint, glassHour, fitted.windowEmissive, this.buildingDetail, this.windowLook, fitted.hemisphereSky);
    this.coverStream.tint(tint);
    // Street lamps light with the windows.
    this.propField.setGlow(fitted.windowEmissive);
    this.propField.tint(tint);
    this.treeField.tint(tint);
    this.forestStream.tint(tint);
    this.pavementStream.tint(tint);
    this.waysAndWater.applyLook(fitted, tint);
    // The robots' lamps light with the look's bike lights.
    this.lamps = fitted.bikeLight;
    this.models.setLamps?.(fitted.bikeLight);
    this.showWeather(this.weather);
    this.aimSun(this.light.sunTarget);
  }

  // The haze reaches at most min(ln 100 / density, the fog far): beyond that its thickness has all but hidden the world already.
  private applyHazeWindow(): void {
    const density = hazeUniforms.hazeDensity.value;
    const far = Math.min(this.window.fogFarM, density > 0 ? Math.log(100) / density : Infinity);
    hazeUniforms.hazeNear.value = 0.8 * far;
    hazeUniforms.hazeFar.value = far;
  }

  setWeather(weather: Weather): void {
    if (this.capture) { this.capture.weather = weather; return; }
    this.showWeather(weather);
  }

  private showWeather(weather: Weather): void {
    this.weather = this.light.clouds(this.appliedLook, weather);
  }

  // Aims the sun at a point snapped to whole shadow-map texels across the sun's direction.
  aimSun(target: THREE.Vector3): void {
    this.light.aim(target, this.appliedLook.sunDirection);
  }

  animate(seconds: number): void {
    skyUniforms.time.value = seconds;
    waterUniforms.waterTime.value = seconds;
    this.chunkStream.turningParts.animate(seconds);
    // The same clock, held when the turning parts' is.
    this.parkLife.animate(this.chunkStream.turningParts.pinned ?? seconds);
    this.arena?.animate(this.chunkStream.turningParts.pinned ?? seconds);
    // The trees sway by the same clock (held still while it is pinned).
    setSwayClock(this.chunkStream.turningParts.pinned ?? seconds);
  }

  // ---- riders and the follow camera -------------------------------------
  setRiders(riders: DrawnRider[], followId: number, dt: number, draftShare: number | null, targetW: number | null = null, rideTimeS: number | null = null, riddenM: number | null = null): void {
    this.riders.setRiders(riders, followId, dt, draftShare);
    this.arena?.follow(riders.find((r) => r.id === followId), routeLength(this.world), dt, performance.now(), targetW, rideTimeS, riddenM);
  }

  // The rider figures, attached once their bundle has loaded: the view is made
  // without waiting for them and draws the stand-ins until then.
  setRiderModels(models: RiderModels): void {
    if (models === this.models) return;
    const old = this.models;
    this.models = models;
    this.riders.modelsChanged(old);
    if (this.lamps !== undefined) models.setLamps?.(this.lamps);
  }

  get riderModels(): Map<number, DrawnModel> { return this.riders.riderModels; }
  get riderCount(): number { return this.riders.riderModels.size; }
  get followedDistance(): number | undefined { return this.riders.followedDistance; }
  get pacerId(): number | undefined { return this.riders.pacerId; }
  set pacerId(id: number | undefined) { this.riders.pacerId = id; }
  // The pacers of the ride in roster order (their trails' colours follow it).
  setPacerRoster(ids: readonly number[]): void { this.riders.setPacerRoster(ids); }
  // The followed rider's crank angle, for whatever drives pedal-synchronous effects.
  get followedCrankAngle(): number | undefined { return this.riders.followedCrankAngle; }

  // What the minimap shows of the followed rider, the others and the look:
  // one kept pose, filled again on each call (copy what must outlive the frame).
  minimapPose(): MinimapScenePose | undefined {
    return this.riders.minimapPose(this.appliedLook.key);
  }

  // Each frame before the world is drawn: the riders' contact shadows around the followed rider.
  drawContactShadows(renderer: THREE.WebGLRenderer): void {
    this.riders.drawContactShadows(renderer, this.sun);
  }

  // Each frame before the world is drawn, at water quality "high" only: the
  // world mirrored in the nearest water body, for the water surface to show.
  drawWaterReflection(renderer: THREE.WebGLRenderer): void {
    this.waysAndWater.drawReflection(renderer, this.camera, this.unreflected.list(this.mirrorPieces()), [this.treeField]);
  }

  // The cameras other than the view's that draw with the sun's map: the water's mirror while it is drawn.
  // One list kept and refilled: it is asked for at every drawing of the sun's map.
  get mirrorViews(): readonly THREE.Camera[] {
    const m = this.waysAndWater.mirrorCamera, l = this.mirrorViewList;
    l.length = 0;
    if (m) l.push(m);
    return l;
  }
  private readonly mirrorViewList: THREE.Camera[] = [];

  private *mirrorPieces(): Iterable<THREE.Object3D | readonly THREE.Mesh[]> {
    yield* this.coverStream.cover.values();
    for (const c of this.chunkStream.chunks.values()) yield c.objects;
    // The tree pits lie on the ground like the ways: the mirror would see them from underneath.
    yield this.treePits;
    yield this.propField.group;
    yield this.parkLife.group;
  }

  // Each frame before the sun's shadow map may be drawn: the chunks' casters joined as they come and go.
  joinShadowCasters(): void {
    if (!this.budget?.joinedShadowCasters || !this.sun.castShadow) return;
    if (!this.shadowCasters) { this.shadowCasters = new JoinedShadowCasters(this.sun.shadow.camera, CELL_M); this.scene.add(this.shadowCasters.group); }
    this.shadowCasters.update(this.chunkObjects());
  }

  private *chunkObjects(): Iterable<readonly THREE.Mesh[]> {
    for (const c of this.chunkStream.chunks.values()) yield c.objects;
  }

  // A rider's road distance on the world's route.
  worldDistance(d: number): number {
    return worldDistance(this.world, d, this.ridePath.reversed);
  }

  centreSky(): void {
    this.light.sky.position.copy(this.camera.position);
  }

  // Sorts the tree field into full and faceted trees for this frame's camera.
  updateTreeField(): void {
    this.treeField.update(this.camera, this.treeDetail, this.unseenDrawn, !!this.capture);
    // The props' reach, from the camera (all of them while a map is photographed).
    // At the budgets that join the sun's casters, the props' too, by the shadow map's texel (while a map is photographed each casts its own).
    const joinedCasters = !this.capture && !!this.budget?.joinedShadowCasters && this.sun.castShadow;
    if (joinedCasters) this.sun.shadow.camera.layers.enable(SHADOW_ONLY_LAYER);
    this.propField.setReach(this.camera.position.x, this.camera.position.z, this.capture ? null : this.budget?.propsReachM ?? null, !this.capture && !!this.budget?.joinedPropCells, joinedCasters ? (2 * SUN_HALF) / this.sun.shadow.mapSize.x : null);
  }

  // ---- map capture: the scene photographed from straight above

  private capture?: { look: Look; weather: Weather; window?: { behindM: number; aheadM: number; fogFarM: number }; edgeFog: number; drawUnseen: boolean; skyline: boolean };
  mapCaptureFocusM?: number;

  beginMapCapture(): { setLook(look: Look): void; focus(d: number): void; end(): void } {
    if (this.capture) throw new Error("a map capture is already under way");
    const skyline = this.chunkStream.skylineGroup;
    const capture = {
      look: this.look, weather: this.weather, window: this.explicitWindow, edgeFog: hazeUniforms.edgeFogOn.value,
      drawUnseen: this.drawUnseen, skyline: skyline?.visible ?? true,
    };
    this.capture = capture;
    hazeUniforms.edgeFogOn.value = 0;
    this.showWeather("clear");
    if (skyline) skyline.visible = false;
    this.explicitWindow = { behindM: 900, aheadM: 900, fogFarM: 6000 };
    this.setDrawUnseen(true);
    let ended = false;
    return {
      setLook: (look) => {
        if (ended) return;
        this.showLook({ ...look, fogDensity: 0, fogNear: 100000, fogFar: 200000, hazeDensity: 0 });
      },
      focus: (d) => { if (!ended) { this.mapCaptureFocusM = d; this.pending = true; } },
      end: () => {
        if (ended) return;
        ended = true;
        this.capture = undefined;
        this.mapCaptureFocusM = undefined;
        this.explicitWindow = capture.window;
        const group = this.chunkStream.skylineGroup;
        if (group) group.visible = capture.skyline;
        hazeUniforms.edgeFogOn.value = capture.edgeFog;
        this.setDrawUnseen(capture.drawUnseen);
        this.weather = capture.weather;
        this.showLook(capture.look);
      },
    };
  }

  // Whether the world around the capture's focus is in place to be photographed.
  get mapCaptureSettled(): boolean {
    const f = this.mapCaptureFocusM;
    if (f === undefined || this.lastPass === undefined || Math.abs(this.lastPass - f) > 4) return false;
    if (!this.workPending) return true;
    return this.tiles.size >= this.wanted.tiles && this.chunks.size >= this.wanted.chunks && this.pavementsLoaded >= this.wanted.pavements && this.cover.size >= this.wanted.cover;
  }

  // Renders the scene through an orthographic camera into the bottom-left
  // side × side drawing-buffer pixels and reads them back, top row first.
  renderMapPicture(renderer: THREE.WebGLRenderer, camera: THREE.OrthographicCamera, background: THREE.Texture, side: number): Uint8Array {
    // The picture shows every piece in place, held or not.
    const shown = this.held.splice(0);
    for (const h of shown) { h.o.visible = true; h.shown?.(); }
    this.applyHazeWindow();
    return photographFromAbove(renderer, this.scene, camera, background, side, this.light, this.appliedLook.sunDirection, this.riders.objects);
  }

  dispose(): void {
    this.terrain.dispose();
    this.chunkStream.dispose();
    this.shadowCasters?.dispose();
    this.coverStream.dispose();
    this.pavementStream.dispose();
    this.forestStream.dispose();
    this.waysAndWater.dispose();
    this.treeField.dispose();
    this.propField.dispose();
    this.parkLife.dispose();
    this.arena?.dispose();
    this.treePits.traverse((o) => { if (o instanceof THREE.Mesh) { (o.material as THREE.MeshStandardMaterial).map?.dispose(); (o.material as THREE.Material).dispose(); } });
    this.riders.dispose();
    this.scene.traverse((o) => {
      if (o instanceof THREE.Mesh) { o.geometry.dispose(); }
    });
  }
}
