// The world scene: what is drawn and what is streamed around the rider.
// Terrain, ground cover and building chunks come from the build worker (or
// are built here within a per-frame budget); ways and water are built here
// when the scene is made.

import * as THREE from "three";
import type { World } from "../world/read";
import { routeWindows } from "../world/queries";
import { buildSkyline, ChunkBuilder, ChunkPlan, towersOwed, type ChunkDelivery, type InFlightChunk, type SkylineDelivery, type SkylineSpan } from "./chunk";
import { type CoverLevel } from "./cover";
import { withCoverAtlas } from "./cover-atlas";
import { cloudNoiseTexture } from "./determinism";
import { centrelineAt, chunkGap, chunkJobKey, pavementKey, pavingTexturesKey, chunkWanted, CHUNK_M, coverKey, homeOfKey, terrainKey, wantedChunkRanges } from "./keys";
import { afterDarkLook, glowAt, BEHIND_M, CLOUD_COVER, fitLook, lookByName, LOOKS, VIEW_WINDOWS, weatherUniforms, type Look, type Weather } from "./looks";
import type { ChunkMesh, Sphere } from "./mesh";
import { WorldContext } from "./protocol";
import { placeTrees, TreeField } from "./trees";
import { RiddenPath, easeYaw, stepLean, usableHalfWidth, worldDistance, type DrawnRider } from "./riders";
import { PacerCopy, PlainRiderModels, type RiderModel, type RiderModels } from "./riders-scene";
import type { BuildService, Delivered } from "./service";
import { addShaderPatch, hazeUniforms, skyUniforms, SKY_FRAGMENT, SKY_VERTEX, withHaze } from "./shaders";
import { followLateral, type LateralFollow } from "./stats";
import { finerTilesOf, tileSpan, type TerrainDelivery, type Tile } from "./terrain";
import { BAND_COLOURS, buildJunctions, buildWays, drawOrder, groundSamplerIn, type Ribbon, type WayPiece } from "./ways";
import { buildPavementChunk, wantedPavements, type PavementDelivery } from "./pavement";
import { distantKey, distantListOf, midsOf, packDistantTrees, unpackYawScale, type DistantTreesDelivery } from "./distant-trees";
import { EDGE_FOG_CELL_M, edgeFogGrid, takesEdgeFog } from "./edge-fog";
import { buildPavingTextures, defaultPavingOf, pavingLayers, pavingTextureSize, type PavingTextures } from "./paving";
import { pavingLookOf } from "./city-styles";
import type { WaterBody } from "./water";
import { addCityAttributes, applyChunkLook, makeChunkMaterials, TurningParts, warmChunkMaterials } from "./city/materials";
import type { TurningPart } from "./chunk";
import { COVER_CLASSES } from "../world/format";
import { LightTrails, type TrailRider } from "./trails";
import { WaterReflection, type WaterBox } from "./water-reflection";
import { setWaterGround, setWaterPalette, WATER_QUALITY, waterBodyArrays, waterGroundMap, waterUniforms, withWaterSurface } from "./water-surface";
import { ContactShadow, isCaster, maskCentre, withContactShadow, type Caster } from "./contact-shadow";
import { UPLOAD_BYTES_PER_FRAME, type ChunkUploads, type UploadTicket } from "./uploads";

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
}

const BUDGET_MS = 4;
const MAX_COVER_SPACING = 12;

const rgb = (c: number[]) => new THREE.Color(c[0], c[1], c[2]);
const SUN_MAP = 2048, SUN_HALF = 260;
const AXIS_X = new THREE.Vector3(1, 0, 0), AXIS_Y = new THREE.Vector3(0, 1, 0), AXIS_Z = new THREE.Vector3(0, 0, 1);

interface Upload { key: string; chunk: number; meshes: ChunkMesh[]; spheres: Sphere[]; bytes: number; ticket?: UploadTicket; turning?: TurningPart[] }

export function meshBytes(m: ChunkMesh): number {
  return m.positions.byteLength + m.colors.byteLength + m.uvs.byteLength + m.normals.byteLength + m.indices.byteLength;
}

// Pavements take their paving's texture layer (vertex green) where the
// vertex flags say so (red), repeated every paving period.
function withPaving<T extends THREE.Material>(material: T, uniforms: Record<string, THREE.IUniform>): T {
  return addShaderPatch(material, "paving", (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nattribute vec2 pavingUv;\nvarying vec2 vPavingUv;")
      .replace("#include <begin_vertex>", "#include <begin_vertex>\nvPavingUv = pavingUv;");
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        precision highp sampler2DArray;
        uniform sampler2DArray pavingMap;
        uniform float pavingOn;
        uniform float pavingPeriods[64];
        uniform vec3 pavingKerbstones[64];
        uniform vec3 pavingAverages[64];
        varying vec2 vPavingUv;`)
      // Kerbstones (blue 0) take their style's kerbstone colour; tops take
      // the texture, or the paving's average colour until it has come.
      .replace("#include <color_fragment>", `
        #ifdef USE_COLOR
          float pavingLayer = floor(vColor.g * 255.0 + 0.5);
          if (vColor.r > 0.5 && pavingLayer < 254.5) {
            int pavingIndex = int(pavingLayer / 2.0);
            if (vColor.b < 0.5) diffuseColor.rgb = pavingKerbstones[pavingIndex];
            else if (pavingOn > 0.5) diffuseColor.rgb = texture(pavingMap, vec3(vPavingUv / pavingPeriods[pavingIndex], pavingLayer)).rgb;
            else diffuseColor.rgb = pavingAverages[pavingIndex];
          }
        #endif`);
  });
}

export class WorldScene {
  readonly scene = new THREE.Scene();
  readonly camera = new THREE.PerspectiveCamera(58, 1, 0.5, 20000);
  readonly ctx: WorldContext;
  readonly path: RiddenPath;
  // The path the riders ride, in the road's own distances.
  readonly ridePath: RiddenPath;
  // The world file's trees near the route, full near and faceted far.
  readonly treeField: TreeField;
  readonly sun = new THREE.DirectionalLight(0xffffff, 2);
  readonly hemi = new THREE.HemisphereLight(0xffffff, 0x777777, 1.6);
  private sky: THREE.Mesh;
  private service?: BuildService;
  private gpuUploads?: ChunkUploads;
  private plan: ChunkPlan;
  private builder: ChunkBuilder;
  private log: (line: string) => void;

  viewDistance: ViewDistance;
  buildingDetail: string;
  groundDetail: CoverLevel;
  waterQuality: string;
  weather: Weather;
  drawUnseen = false;
  explicitWindow?: { behindM: number; aheadM: number; fogFarM: number };

  // Streamed pieces.
  readonly tiles = new Map<string, THREE.Mesh>();
  private tileKeyOf = new Map<string, string>();    // tile id → installed key
  private askedTiles = new Set<string>();
  private failedTiles = new Set<string>();
  readonly cover = new Map<string, THREE.Object3D>();
  private askedCover = new Set<string>();
  readonly chunks = new Map<number, { key: string; objects: THREE.Mesh[] }>();
  private askedChunks = new Map<number, string>();
  private failedChunks = new Set<number>();
  private uploads: Upload[] = [];
  private localChunk?: { chunk: number; key: string; flight: InFlightChunk };
  pending = true;
  private lastPass?: number;
  streamedOnce = false;
  wanted = { tiles: 0, chunks: 0, cover: 0, pavements: 0 };
  treeDetail: string;
  private skyline?: { group: THREE.Group; towers: { span: SkylineSpan; meshes: THREE.Mesh[] }[] };
  private skylineAsked = false;
  private lastWantedTiles: Tile[] = [];
  private forest = new Map<string, { key: string; meshes: THREE.InstancedMesh[] }>();   // far tile → its packing
  private askedForest = new Map<string, string>();
  private failedForest = new Set<string>();
  private pavements = new Map<string, THREE.Mesh[]>();
  private askedPavements = new Set<string>();
  private failedPavements = new Set<string>();
  private pavingUniforms = {
    pavingMap: { value: null as THREE.DataArrayTexture | null }, pavingOn: { value: 0 }, pavingPeriods: { value: new Array<number>(64).fill(1) },
    pavingKerbstones: { value: Array.from({ length: 64 }, () => new THREE.Color()) }, pavingAverages: { value: Array.from({ length: 64 }, () => new THREE.Color()) },
  };
  private pavingTextures?: { size: number; texture: THREE.DataArrayTexture };
  private askedPavingSize?: number;
  private pavingFailed = false;
  private pavingLayerPairs?: [string, number][];
  private pavementMaterial = withPaving(withContactShadow(withHaze(new THREE.MeshStandardMaterial({ color: BAND_COLOURS.foot, vertexColors: true, roughness: 0.95, polygonOffset: true, polygonOffsetFactor: -1, polygonOffsetUnits: -2 }))), this.pavingUniforms);
  private apronMaterial = withContactShadow(withHaze(new THREE.MeshStandardMaterial({ color: BAND_COLOURS.carriage, roughness: 0.95, depthWrite: false, polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -4 })));
  chunksDelivered = 0;
  chunksFromWorker = 0;

  // Materials.
  private terrainMaterials = new Map<string, THREE.MeshStandardMaterial>();
  private coverPalette = COVER_CLASSES.map(() => new THREE.Color());
  private wayMaterials = new Map<string, THREE.MeshStandardMaterial>();
  private chunkMaterials: THREE.MeshStandardMaterial[];
  readonly turningParts: TurningParts;
  private warmChunks?: THREE.Group;
  private coverMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x6a9a3a, roughness: 1, side: THREE.DoubleSide }));
  // Ranked cover draws its sprites from the atlas; level "off" stays plain.
  private coverAtlasMaterial = withCoverAtlas(withHaze(new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 1, side: THREE.DoubleSide })));
  private stoneMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x8c8577, roughness: 0.9 }));
  private waterMaterial: THREE.MeshStandardMaterial;
  private waterSurface = withWaterSurface(withHaze(new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.08, metalness: 0.35 })));
  private waterMeshes: THREE.Mesh[] = [];
  private waterBoxes: WaterBox[] = [];
  private waterGround?: THREE.DataTexture;
  private reflection?: WaterReflection;
  private wayPieces: WayPiece[] = [];
  look: Look = LOOKS.midday;
  glowGain = 1;
  // The world's bloom at the current look, when it defines one.
  glow?: { strength: number; threshold: number; radius: number };
  appliedLook: Look = LOOKS.midday;

  // Riders.
  readonly models: RiderModels;
  private riderModels = new Map<number, { model: RiderModel; lean: number; yaw: number; lod: "near" | "far" }>();
  private follow: LateralFollow = { lateral: 0, rate: 0 };
  private followedId?: number;
  followedDistance?: number;
  pacerId?: number;
  private sunTarget = new THREE.Vector3();
  private aura?: THREE.Sprite;
  private pacerCopy = new PacerCopy();
  private trails?: { trails: LightTrails; mesh: THREE.Mesh; riders: TrailRider[] };
  private contact?: { shadow: ContactShadow; casters: Caster[]; sun: THREE.Vector3 };
  private auraClock = 0;

  constructor(readonly world: World, options: SceneOptions = {}) {
    this.ctx = new WorldContext(world);
    this.path = new RiddenPath(world);
    this.ridePath = options.reversed ? new RiddenPath(world, true) : this.path;
    this.plan = this.ctx.chunkPlan;
    this.builder = new ChunkBuilder(this.plan);
    this.log = options.log ?? ((line) => console.warn(line));
    this.models = options.riderModels ?? new PlainRiderModels();
    this.viewDistance = options.viewDistance ?? "far";
    this.buildingDetail = options.buildingDetail ?? "standard";
    this.groundDetail = options.groundDetail ?? "standard";
    this.treeDetail = options.treeDetail ?? "standard";
    this.waterQuality = options.waterQuality ?? "medium";
    this.weather = options.weather ?? "some_clouds";

    this.sun.castShadow = true;
    this.sun.shadow.mapSize.set(SUN_MAP, SUN_MAP);
    const cam = this.sun.shadow.camera;
    cam.left = -SUN_HALF; cam.right = SUN_HALF; cam.top = SUN_HALF; cam.bottom = -SUN_HALF; cam.near = 210; cam.far = 990;
    this.sun.shadow.bias = -0.00015;
    this.sun.shadow.normalBias = 0.06;
    this.scene.add(this.sun, this.sun.target, this.hemi);

    skyUniforms.noise.value = null;
    const sky = new THREE.ShaderMaterial({ uniforms: skyUniforms, vertexShader: SKY_VERTEX, fragmentShader: SKY_FRAGMENT, side: THREE.BackSide, depthWrite: false, fog: false });
    this.sky = new THREE.Mesh(new THREE.SphereGeometry(10000, 48, 24), sky);
    this.sky.renderOrder = -1;
    this.sky.frustumCulled = false;
    this.scene.add(this.sky);

    this.chunkMaterials = makeChunkMaterials();
    this.turningParts = new TurningParts(this.scene, this.chunkMaterials, (m) => this.chunkGeometry(m, [0, 0, 0, 1e4]));
    this.scene.add((this.warmChunks = warmChunkMaterials(this.chunkMaterials)));
    this.waterMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x3a6ea5, roughness: 0.15, metalness: 0.5 }));
    this.buildWater();
    this.applyPavingLooks();
    this.buildWayMeshes();
    this.buildEdgeFog(options.routeId);
    this.treeField = new TreeField(placeTrees(world));
    this.scene.add(this.treeField.group);
    this.applyLook(lookByName(world.look_default) ?? LOOKS.midday);
    this.setWeather(this.weather);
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
    this.gpuUploads = uploads;
  }

  private dropUploads(keep: (u: Upload) => boolean = () => false): void {
    for (const u of this.uploads) if (!keep(u) && u.ticket) this.gpuUploads?.cancel(u.ticket);
    this.uploads = this.uploads.filter(keep);
  }

  retireBuildService(): void {
    this.service = undefined;
    this.askedTiles.clear();
    this.askedCover.clear();
    this.askedChunks.clear();
    this.askedPavements.clear();
    this.askedForest.clear();
    this.failedForest.clear();
    this.skylineAsked = false;
    this.askedPavingSize = undefined;
    this.failedTiles.clear();
    this.failedChunks.clear();
    this.failedPavements.clear();
    this.dropUploads();
    this.pending = true;
  }

  // A restored context: uploads are dropped and chunks asked for again.
  gpuWasReset(): void {
    this.gpuUploads?.cancelAll();
    this.uploads = [];
    for (const chunk of [...this.chunks.keys()]) this.evictChunk(chunk);
    this.askedChunks.clear();
    this.pending = true;
  }

  get workPending(): boolean {
    return this.pending || this.uploads.length > 0 || (this.service?.outstanding ?? 0) > 0 || !!this.localChunk;
  }

  setViewDistance(v: ViewDistance): void { this.viewDistance = v; this.pending = true; this.applyLook(this.look); }
  setBuildingDetail(detail: string): void { this.buildingDetail = detail; this.pending = true; this.applyLook(this.look); }
  setGroundDetail(level: CoverLevel): void {
    this.groundDetail = level;
    for (const key of [...this.cover.keys()]) this.dropCover(key);
    this.pending = true;
  }
  setTreeDetail(detail: string): void { this.treeDetail = detail; this.pending = true; }
  setWaterQuality(q: "basic" | "low" | "medium" | "high"): void {
    this.waterQuality = q;
    const m = this.currentWaterMaterial();
    for (const mesh of this.waterMeshes) mesh.material = m;
    this.applyLook(this.look);
  }
  setDrawUnseen(on: boolean): void { this.drawUnseen = on; this.pending = true; }

  // The world's meshes stand still: their matrices are made once, not
  // again every frame.
  private addStill(o: THREE.Object3D): void {
    o.traverse((c) => { c.matrixAutoUpdate = false; c.updateMatrix(); });
    this.scene.add(o);
  }

  // ---- streaming --------------------------------------------------------
  streamTo(d: number, budgetMs = BUDGET_MS): void {
    const began = performance.now();
    // The service logged why it broke; everything missing is built here from now on.
    if (this.service?.broken) this.retireBuildService();
    if (!this.pending && this.lastPass !== undefined && Math.abs(d - this.lastPass) < 4 && !this.uploads.length) return;
    this.pending = false;
    this.lastPass = d;
    this.streamedOnce = true;
    const deliveries = this.service?.take() ?? [];
    const byType = (t: string) => deliveries.filter((x) => x.job.type === t);
    const overBudget = () => performance.now() - began >= budgetMs;

    const win = this.window;
    const windows = routeWindows(this.world, d, win.behindM, win.aheadM);
    this.streamSkyline(byType("skyline"));
    this.streamTerrain(windows, byType("terrain"), overBudget);
    this.streamChunks(d, windows, byType("chunk"), overBudget);
    this.streamPavements(d, [...byType("pavement"), ...byType("paving-textures")]);
    this.streamForest(byType("distant-trees"));
    this.showSkylineTowers();
    this.streamCover(d, byType("cover"), overBudget);
    this.applyHazeWindow();
  }

  private wantedTiles(windows: [number, number][]): Tile[] {
    let minX = Infinity, maxX = -Infinity, minZ = Infinity, maxZ = -Infinity;
    for (const [a, b] of windows) {
      for (let s = a; s <= b + 1e-6; s += 5) {
        const p = this.path.at(Math.min(s, b));
        if (!p) continue;
        minX = Math.min(minX, p.x); maxX = Math.max(maxX, p.x); minZ = Math.min(minZ, p.z); maxZ = Math.max(maxZ, p.z);
      }
    }
    return (this.world.terrain as Tile[]).filter((t) => {
      const s = tileSpan(t);
      const x0 = (t.tile_x - 1) * s, z0 = (t.tile_z - 1) * s, x1 = (t.tile_x + 2) * s, z1 = (t.tile_z + 2) * s;
      return x0 <= maxX && x1 >= minX && z0 <= maxZ && z1 >= minZ;
    });
  }

  private streamTerrain(windows: [number, number][], deliveries: Delivered[], overBudget: () => boolean): void {
    const wanted = this.wantedTiles(windows);
    this.lastWantedTiles = wanted;
    this.wanted.tiles = wanted.length;
    const wantedKeys = new Map<string, { tile: Tile; finer: Tile[] }>();
    for (const tile of wanted) {
      const finer = finerTilesOf(tile, wanted);
      wantedKeys.set(terrainKey(tile, finer), { tile, finer });
    }
    for (const d of deliveries) {
      if (!wantedKeys.has(d.key)) continue;
      const del = "delivery" in d ? (d.delivery as TerrainDelivery | undefined) : undefined;
      if (!del) {
        this.log(`build worker: terrain ${d.key} failed (${"error" in d ? d.error : "no tile"}) — building it here`);
        this.failedTiles.add(d.key);
        continue;
      }
      const w = wantedKeys.get(d.key)!;
      this.installTile(d.key, w.tile, del);
    }
    let builtHere = 0;
    for (const [key, { tile, finer }] of wantedKeys) {
      if (this.tiles.has(key)) continue;
      if (this.service && !this.failedTiles.has(key)) {
        if (!this.service.has(key) && !this.askedTiles.has(key)) {
          this.service.request(key, { type: "terrain", request: { kind: tile.kind, tile_x: tile.tile_x, tile_z: tile.tile_z, finer: finer.map((f) => ({ kind: f.kind, tile_x: f.tile_x, tile_z: f.tile_z })) } });
          this.askedTiles.add(key);
        }
        if (this.service.has(key)) this.pending = true;
        continue;
      }
      if (builtHere > 0 && overBudget()) { this.pending = true; continue; }
      const del = this.ctx.terrain({ kind: tile.kind, tile_x: tile.tile_x, tile_z: tile.tile_z, finer });
      builtHere++;
      if (del) this.installTile(key, tile, del);
    }
    for (const key of [...this.askedTiles]) {
      if (!wantedKeys.has(key)) { this.service?.cancel(key); this.askedTiles.delete(key); }
      else if (this.tiles.has(key)) this.askedTiles.delete(key);
    }
    for (const key of [...this.tiles.keys()]) if (!wantedKeys.has(key)) this.removeTile(key);
  }

  private installTile(key: string, tile: Tile, del: TerrainDelivery): void {
    const id = `${tile.kind}:${tile.tile_x}:${tile.tile_z}`;
    const old = this.tileKeyOf.get(id);
    if (old && old !== key) this.removeTile(old);
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.BufferAttribute(del.positions, 3));
    g.setAttribute("normal", new THREE.BufferAttribute(del.normals, 3));
    g.setAttribute("uv", new THREE.BufferAttribute(del.uvs, 2));
    g.setIndex(new THREE.BufferAttribute(del.indices, 1));
    g.boundingSphere = new THREE.Sphere(new THREE.Vector3(del.sphere[0], del.sphere[1], del.sphere[2]), del.sphere[3]);
    const mesh = new THREE.Mesh(g, this.terrainMaterialFor(tile));
    mesh.receiveShadow = true;
    mesh.userData.spacing = tile.spacing_m;
    this.addStill(mesh);
    this.tiles.set(key, mesh);
    this.tileKeyOf.set(id, key);
  }

  private removeTile(key: string): void {
    const mesh = this.tiles.get(key);
    if (!mesh) return;
    mesh.removeFromParent();
    mesh.geometry.dispose();
    this.tiles.delete(key);
    for (const [id, k] of this.tileKeyOf) if (k === key) this.tileKeyOf.delete(id);
  }

  private terrainMaterialFor(tile: Tile): THREE.MeshStandardMaterial {
    const span = tileSpan(tile);
    const coverTile = (this.world.cover ?? []).find((c: { tile_x: number; tile_z: number; cell_m: number }) => {
      const size = 40 * c.cell_m;
      return c.tile_x * size < (tile.tile_x + 1) * span && (c.tile_x + 1) * size > tile.tile_x * span && c.tile_z * size < (tile.tile_z + 1) * span && (c.tile_z + 1) * size > tile.tile_z * span;
    });
    const key = coverTile ? `${coverTile.tile_x}:${coverTile.tile_z}` : "plain";
    let m = this.terrainMaterials.get(key);
    if (m) return m;
    m = new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.95, flatShading: true });
    let classMap: THREE.DataTexture | null = null;
    const size = coverTile ? 40 * coverTile.cell_m : 0;
    if (coverTile) {
      classMap = new THREE.DataTexture(new Uint8Array(coverTile.classes), 40, 40, THREE.RedFormat, THREE.UnsignedByteType);
      classMap.magFilter = THREE.NearestFilter; classMap.minFilter = THREE.NearestFilter;
      classMap.needsUpdate = true;
    }
    const palette = this.coverPalette;
    const origin = new THREE.Vector2(coverTile ? coverTile.tile_x * size : 0, coverTile ? coverTile.tile_z * size : 0);
    const hazed = withHaze(m);
    const hazePatch = hazed.onBeforeCompile;
    m.onBeforeCompile = (shader, renderer) => {
      hazePatch(shader, renderer);
      shader.uniforms.classMap = { value: classMap };
      shader.uniforms.coverOrigin = { value: origin };
      shader.uniforms.coverSize = { value: size };
      shader.uniforms.coverPalette = { value: palette };
      shader.fragmentShader = shader.fragmentShader
        .replace("#include <common>", `#include <common>
          uniform sampler2D classMap; uniform vec2 coverOrigin; uniform float coverSize; uniform vec3 coverPalette[14];`)
        .replace("#include <color_fragment>", `#include <color_fragment>
          {
            vec3 wpos = vHazeRel + cameraPosition;
            int ci = 4;
            if (coverSize > 0.0) {
              vec2 cuv = (wpos.xz - coverOrigin) / coverSize;
              if (cuv.x >= 0.0 && cuv.y >= 0.0 && cuv.x < 1.0 && cuv.y < 1.0) ci = int(texture2D(classMap, cuv).r * 255.0 + 0.5);
            }
            vec3 pc = coverPalette[4];
            for (int i = 0; i < 14; i++) if (i == ci) pc = coverPalette[i];
            diffuseColor.rgb *= pc;
          }`);
    };
    m.customProgramCacheKey = () => "terrain";
    withContactShadow(m);
    this.terrainMaterials.set(key, m);
    return m;
  }

  private chunkPlaces(ranges: [number, number][]): number[] {
    return this.plan.keys().filter((key) => chunkWanted(this.plan.placeOfKey(key)!, ranges));
  }

  private streamChunks(d: number, windows: [number, number][], deliveries: Delivered[], overBudget: () => boolean): void {
    const ranges = wantedChunkRanges(windows);
    const wanted = this.chunkPlaces(ranges);
    this.wanted.chunks = wanted.length;
    const wantedSet = new Set(wanted);
    for (const chunk of [...this.chunks.keys()]) if (!wantedSet.has(chunk)) this.evictChunk(chunk);
    this.dropUploads((u) => wantedSet.has(u.chunk));
    const keyFor = (chunk: number) => chunkJobKey(chunk, this.buildingDetail, this.drawUnseen);
    for (const del of deliveries) {
      const chunk = Number((del.job.request as { chunk?: number }).chunk);
      this.askedChunks.delete(chunk);
      const delivery = "delivery" in del ? (del.delivery as ChunkDelivery | undefined) : undefined;
      if (!delivery) {
        this.log(`build worker: building chunk ${chunk} failed (${"error" in del ? del.error : "nothing delivered"}) — building it here`);
        this.failedChunks.add(chunk);
        continue;
      }
      if (del.key !== keyFor(chunk) || !wantedSet.has(chunk) || this.chunks.get(chunk)?.key === del.key) continue;
      this.chunksFromWorker++;
      const upload: Upload = { key: del.key, chunk, meshes: delivery.meshes, spheres: delivery.spheres, turning: delivery.turning, bytes: delivery.meshes.reduce((a, m) => a + meshBytes(m), 0) };
      if (this.gpuUploads) upload.ticket = this.gpuUploads.enqueue(upload.meshes, upload.spheres);
      this.uploads.push(upload);
    }
    this.stepUploads(UPLOAD_BYTES_PER_FRAME);
    const rider = Math.floor(d / CHUNK_M);
    const gap = (key: number) => {
      const place = this.plan.placeOfKey(key)!;
      return Math.min(...[place.home, ...place.passes].map((c) => chunkGap(c, rider, this.world)));
    };
    const ordered = [...wanted].sort((a, b) => gap(a) - gap(b) || homeOfKey(a) - homeOfKey(b) || a - b);
    for (const [chunk, key] of [...this.askedChunks]) {
      if (!wantedSet.has(chunk) || key !== keyFor(chunk)) { this.service?.cancel(key); this.askedChunks.delete(chunk); }
    }
    for (const chunk of ordered) {
      const key = keyFor(chunk);
      const loaded = this.chunks.get(chunk);
      if (loaded?.key === key || this.uploads.some((u) => u.chunk === chunk && u.key === key)) continue;
      if (this.service && !this.failedChunks.has(chunk)) {
        if (this.askedChunks.get(chunk) !== key) {
          this.service.request(key, { type: "chunk", request: { chunk, detail: this.buildingDetail, vernacular: this.world.vernacular_default, ...(this.drawUnseen ? { drawUnseen: true } : {}) } });
          this.askedChunks.set(chunk, key);
        }
        this.pending = true;
        continue;
      }
      // Here: one chunk at a time, in slices within the frame's budget.
      if (!this.localChunk || this.localChunk.key !== key) {
        if (this.localChunk) { this.pending = true; continue; }
        this.localChunk = { chunk, key, flight: this.builder.begin(chunk, { detail: this.buildingDetail }) };
      }
      const flight = this.localChunk.flight;
      if (!overBudget()) flight.slice(Math.max(0.1, BUDGET_MS / 2));
      if (flight.done) {
        const del = flight.finalise();
        this.installChunk(chunk, key, del.meshes, del.spheres, undefined, del.turning);
        this.localChunk = undefined;
      }
      this.pending = true;
    }
    if (this.localChunk && !wantedSet.has(this.localChunk.chunk)) this.localChunk = undefined;
  }

  // Installs queued chunk deliveries, at most `budget` bytes a frame (at least one chunk).
  stepUploads(budget: number): number {
    if (this.gpuUploads) {
      const spent = this.gpuUploads.step(budget);
      while (this.uploads[0]?.ticket?.done) {
        const u = this.uploads.shift()!;
        this.installChunk(u.chunk, u.key, u.meshes, u.spheres, u.ticket!.geometries, u.turning);
      }
      return spent;
    }
    let spent = 0;
    while (this.uploads.length && (spent === 0 || spent + this.uploads[0].bytes <= budget)) {
      const u = this.uploads.shift()!;
      this.installChunk(u.chunk, u.key, u.meshes, u.spheres, undefined, u.turning);
      spent += u.bytes;
    }
    return spent;
  }

  private installChunk(chunk: number, key: string, meshes: ChunkMesh[], spheres: Sphere[], uploaded?: THREE.BufferGeometry[], turning?: TurningPart[]): void {
    this.evictChunk(chunk);
    const objects = meshes.map((m, i) => {
      const g = uploaded?.[i] ?? this.chunkGeometry(m, spheres[i]);
      const material = this.chunkMaterials[m.material] ?? this.chunkMaterials[0];
      const mesh = new THREE.Mesh(g, material);
      mesh.castShadow = !material.userData.shadowless;
      mesh.receiveShadow = !material.userData.shadowless;
      this.addStill(mesh);
      return mesh;
    });
    this.chunks.set(chunk, { key, objects });
    this.turningParts.install(chunk, turning);
    if (this.warmChunks) { this.warmChunks.removeFromParent(); (this.warmChunks.children[0] as THREE.Mesh | undefined)?.geometry.dispose(); this.warmChunks = undefined; }
    this.chunksDelivered++;
  }

  private chunkGeometry(m: ChunkMesh, s: Sphere): THREE.BufferGeometry {
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.BufferAttribute(m.positions, 3));
    g.setAttribute("color", new THREE.BufferAttribute(m.colors, 3, true));
    g.setAttribute("uv", new THREE.BufferAttribute(m.uvs, 2));
    g.setAttribute("normal", new THREE.BufferAttribute(m.normals, 3, true));
    g.setIndex(new THREE.BufferAttribute(m.indices, 1));
    addCityAttributes(g, m);
    g.boundingSphere = new THREE.Sphere(new THREE.Vector3(s[0], s[1], s[2]), s[3]);
    return g;
  }

  private evictChunk(chunk: number): void {
    const c = this.chunks.get(chunk);
    if (!c) return;
    for (const o of c.objects) { o.removeFromParent(); this.gpuUploads?.release(o.geometry); o.geometry.dispose(); }
    this.turningParts.evict(chunk);
    this.chunks.delete(chunk);
  }

  // Pavement squares within reach of the rider: asked of the worker all at
  // once, nearest first; without one, one square is built here per pass.
  private streamPavements(d: number, deliveries: Delivered[]): void {
    if (this.world.kind === "arena" || !this.world.pavements?.length) return;
    const at = centrelineAt(this.world, d);
    if (!at) return;
    const wanted = wantedPavements(this.world, at.x, at.z);
    this.wanted.pavements = wanted.length;
    const keyOf = (p: { chunk_x: number; chunk_z: number; tile?: number }) => pavementKey(p.chunk_x, p.chunk_z, p.tile ?? 0);
    const wantedKeys = new Set(wanted.map(keyOf));
    for (const key of [...this.pavements.keys()]) if (!wantedKeys.has(key)) this.dropPavement(key);
    for (const key of [...this.askedPavements]) if (!wantedKeys.has(key)) { this.service?.cancel(key); this.askedPavements.delete(key); }
    for (const del of deliveries) {
      this.askedPavements.delete(del.key);
      const delivery = "delivery" in del ? (del.delivery as PavementDelivery | undefined) : undefined;
      if (!delivery) {
        this.log(`build worker: pavement ${del.key} failed (${"error" in del ? del.error : "nothing delivered"}) — building it here`);
        this.failedPavements.add(del.key);
        continue;
      }
      if (wantedKeys.has(del.key) && !this.pavements.has(del.key)) this.installPavement(del.key, delivery);
    }
    this.streamPavingTextures(deliveries.filter((x) => x.job.type === "paving-textures"));
    let builtHere = false;
    for (const p of wanted) {
      const key = keyOf(p);
      if (this.pavements.has(key)) continue;
      // Unseen pieces are drawn, like the chunks' unseen buildings: no rider view is matched yet.
      const layers = (this.pavingLayerPairs ??= Object.entries(pavingLayers(this.pavingIds, this.world.vernacular_default)));
      const request = { chunk_x: p.chunk_x, chunk_z: p.chunk_z, tile: p.tile ?? 0, layers };
      if (this.service && !this.failedPavements.has(key)) {
        if (!this.askedPavements.has(key)) { this.service.request(key, { type: "pavement", request }); this.askedPavements.add(key); }
        this.pending = true;
        continue;
      }
      if (builtHere) { this.pending = true; continue; }
      builtHere = true;
      this.installPavement(key, buildPavementChunk(this.world, request) ?? { kinds: [], meshes: [], spheres: [], ms: 0 });
    }
  }

  // One texture array of every paving the world's pavements lay, asked once
  // per size; a new size (ground detail "high" or back) drops the old one.
  private streamPavingTextures(deliveries: Delivered[]): void {
    const size = pavingTextureSize(this.groundDetail);
    for (const del of deliveries) {
      const delivery = "delivery" in del ? (del.delivery as PavingTextures | undefined) : undefined;
      if (delivery?.size === size) this.installPavingTextures(delivery);
      else if (!delivery) {
        this.log(`build worker: paving textures ${del.key} failed (${"error" in del ? del.error : "nothing delivered"}) — drawing them here`);
        this.pavingFailed = true;
        this.askedPavingSize = undefined;
      }
    }
    if (this.pavingTextures?.size === size || this.askedPavingSize === size) return;
    const request = { ids: this.pavingIds, vernacular: this.world.vernacular_default, size };
    this.askedPavingSize = size;
    if (this.service && !this.pavingFailed) this.service.request(pavingTexturesKey(size), { type: "paving-textures", request });
    else this.installPavingTextures(buildPavingTextures(request));
  }

  // The city style's looks of the pavings this world lays, known before
  // their textures come: kerbstone and average colours per layer, and the
  // roughness of the first paving laid (else the style's default).
  private applyPavingLooks(): void {
    const style = this.world.vernacular_default;
    for (const [id, layer] of Object.entries(pavingLayers(this.pavingIds, style))) {
      if (layer / 2 >= 64) continue;
      const look = pavingLookOf(style, id);
      this.pavingUniforms.pavingKerbstones.value[layer / 2].setRGB(...look.kerbstone, THREE.SRGBColorSpace);
      this.pavingUniforms.pavingAverages.value[layer / 2].setRGB(...look.average, THREE.SRGBColorSpace);
    }
    this.pavementMaterial.roughness = pavingLookOf(style, this.pavingIds[0] ?? defaultPavingOf(style)).roughness;
  }

  private get pavingIds(): string[] {
    return [...new Set((this.world.pavements ?? []).flatMap((p: { paving_table?: string[] }) => p.paving_table ?? []))] as string[];
  }

  private installPavingTextures(t: PavingTextures): void {
    this.pavingTextures?.texture.dispose();
    const texture = new THREE.DataArrayTexture(t.data, t.size, t.size, t.depth);
    texture.wrapS = texture.wrapT = THREE.RepeatWrapping;
    texture.magFilter = THREE.LinearFilter;
    texture.minFilter = THREE.LinearMipmapLinearFilter;
    texture.generateMipmaps = true;
    texture.colorSpace = THREE.SRGBColorSpace;
    texture.needsUpdate = true;
    this.pavingTextures = { size: t.size, texture };
    for (const [id, layer] of Object.entries(t.layerOf)) if (layer / 2 < 64) this.pavingUniforms.pavingPeriods.value[layer / 2] = t.periods[id];
    this.pavingUniforms.pavingMap.value = texture;
    this.pavingUniforms.pavingOn.value = 1;
  }

  // The skyline towers, asked for once; built here without a worker or when it fails.
  private streamSkyline(deliveries: Delivered[]): void {
    if (this.skyline || !towersOwed(this.world)) return;
    for (const del of deliveries) {
      const delivery = "delivery" in del ? (del.delivery as SkylineDelivery | undefined) : undefined;
      if (delivery) return this.installSkyline(delivery);
      this.log(`build worker: the skyline group failed (${"error" in del ? del.error : "nothing delivered"}) — building it here`);
      return this.installSkyline(buildSkyline(this.plan));
    }
    if (!this.service) return this.installSkyline(buildSkyline(this.plan));
    if (!this.skylineAsked) {
      this.service.request("skyline", { type: "skyline", request: { vernacular: this.world.vernacular_default } });
      this.skylineAsked = true;
    }
    this.pending = true;
  }

  private installSkyline(d: SkylineDelivery): void {
    const group = new THREE.Group();
    const towers = d.spans.map((span) => ({
      span,
      meshes: d.meshes.slice(span.from, span.from + span.count).map((m, k) => {
        const mesh = new THREE.Mesh(this.chunkGeometry(m, d.spheres[span.from + k]), this.chunkMaterials[m.material] ?? this.chunkMaterials[0]);
        mesh.castShadow = true;
        group.add(mesh);
        return mesh;
      }),
    }));
    this.addStill(group);
    this.skyline = { group, towers };
    this.showSkylineTowers();
  }

  // A tower shows while its own chunk is not loaded; "far" towers always.
  private showSkylineTowers(): void {
    for (const t of this.skyline?.towers ?? []) {
      const shown = t.span.chunkKey === null || !this.chunks.has(t.span.chunkKey);
      for (const m of t.meshes) m.visible = shown;
    }
  }

  get skylineTowersShown(): number {
    return (this.skyline?.towers ?? []).filter((t) => t.meshes.some((m) => m.visible)).length;
  }

  // The distant forest of each wanted far tile, packed again whenever the
  // finer tiles drawn inside it change; none at tree detail "low".
  private streamForest(deliveries: Delivered[]): void {
    const wanted = new Map<string, { tile: Tile; key: string; mids: ReturnType<typeof midsOf> }>();
    if (this.treeDetail !== "low") {
      for (const tile of this.lastWantedTiles) {
        if (tile.kind !== "far" || !distantListOf(this.world, tile.tile_x, tile.tile_z)) continue;
        const mids = midsOf(tile, this.lastWantedTiles);
        wanted.set(`${tile.tile_x}:${tile.tile_z}`, { tile, mids, key: distantKey(tile, mids) });
      }
    }
    // A tile still wanted keeps its old packing until the new one lands.
    for (const id of [...this.forest.keys()]) if (!wanted.has(id)) this.dropForest(id);
    for (const [id, key] of [...this.askedForest]) if (wanted.get(id)?.key !== key) { this.service?.cancel(key); this.askedForest.delete(id); }
    for (const del of deliveries) {
      const id = [...wanted].find(([, w]) => w.key === del.key)?.[0];
      if (id === undefined) continue;
      this.askedForest.delete(id);
      const delivery = "delivery" in del ? (del.delivery as DistantTreesDelivery | undefined) : undefined;
      if (!delivery) {
        this.log(`build worker: distant trees ${del.key} failed (${"error" in del ? del.error : "nothing delivered"}) — packing them here`);
        this.failedForest.add(del.key);
        continue;
      }
      this.installForest(id, del.key, delivery);
    }
    for (const [id, w] of wanted) {
      if (this.forest.get(id)?.key === w.key || this.askedForest.get(id) === w.key) continue;
      const request = { tile_x: w.tile.tile_x, tile_z: w.tile.tile_z, mids: w.mids };
      if (this.service && !this.failedForest.has(w.key)) {
        this.service.request(w.key, { type: "distant-trees", request });
        this.askedForest.set(id, w.key);
        this.pending = true;
        continue;
      }
      const packed = packDistantTrees(this.world, request);
      if (packed) this.installForest(id, w.key, packed);
    }
  }

  private static forestGeometry = {
    conifer: new THREE.ConeGeometry(2.4, 9.5, 6).translate(0, 4.75, 0),
    broadleaf: new THREE.IcosahedronGeometry(4.2, 0).scale(1, 0.9, 1).translate(0, 5, 0),
  };
  private forestMaterials = {
    conifer: withHaze(new THREE.MeshStandardMaterial({ color: 0x2f7d32, roughness: 1, flatShading: true })),
    broadleaf: withHaze(new THREE.MeshStandardMaterial({ color: 0x4a9e46, roughness: 1, flatShading: true })),
  };

  private installForest(id: string, key: string, delivery: DistantTreesDelivery): void {
    this.dropForest(id);
    const m = new THREE.Matrix4(), q = new THREE.Quaternion(), up = new THREE.Vector3(0, 1, 0), pos = new THREE.Vector3(), size = new THREE.Vector3();
    // One drawing per kind of tree for the whole tile, however many silhouettes it has.
    const kinds = [...new Set(delivery.silhouettes.filter((s) => s.count > 0).map((s) => s.kind))];
    const meshes = kinds.map((kind) => {
      const of = delivery.silhouettes.filter((s) => s.kind === kind && s.count > 0);
      const count = of.reduce((a, s) => a + s.count, 0);
      const matrices = new Float32Array(16 * count);
      let at = 0;
      for (const s of of) {
        for (let i = 0; i < s.count; i++, at++) {
          const { yaw, scale } = unpackYawScale(s.trees[4 * i + 3]);
          m.compose(pos.set(s.trees[4 * i], s.trees[4 * i + 1], s.trees[4 * i + 2]), q.setFromAxisAngle(up, yaw), size.setScalar(scale));
          m.toArray(matrices, 16 * at);
        }
      }
      const mesh = instancedFrom(WorldScene.forestGeometry[kind], this.forestMaterials[kind], matrices, count);
      this.addStill(mesh);
      return mesh;
    });
    this.forest.set(id, { key, meshes });
  }

  private dropForest(id: string): void {
    for (const mesh of this.forest.get(id)?.meshes ?? []) { mesh.removeFromParent(); mesh.dispose(); }
    this.forest.delete(id);
  }

  get distantTreesDrawn(): number {
    let n = 0;
    for (const f of this.forest.values()) for (const m of f.meshes) n += m.count;
    return n;
  }

  private installPavement(key: string, delivery: PavementDelivery): void {
    this.dropPavement(key);
    const meshes = delivery.meshes.map((m, i) => {
      const apron = delivery.kinds[i] === "apron";
      const g = this.chunkGeometry(m, delivery.spheres[i]);
      g.setAttribute("pavingUv", g.attributes.uv);
      const mesh = new THREE.Mesh(g, apron ? this.apronMaterial : this.pavementMaterial);
      mesh.castShadow = !apron;
      mesh.receiveShadow = true;
      if (apron) mesh.renderOrder = drawOrder(0, "kerb");
      this.addStill(mesh);
      return mesh;
    });
    this.pavements.set(key, meshes);
  }

  private dropPavement(key: string): void {
    for (const o of this.pavements.get(key) ?? []) { o.removeFromParent(); o.geometry.dispose(); }
    this.pavements.delete(key);
  }

  get pavementsLoaded(): number {
    return this.pavements.size;
  }

  get pavingTextureSize(): number | undefined {
    return this.pavingTextures?.size;
  }

  private streamCover(d: number, deliveries: Delivered[], overBudget: () => boolean): void {
    const here = this.path.at(d);
    if (!here) return;
    const level: CoverLevel = this.world.kind === "place" && this.groundDetail !== "off" ? this.groundDetail : "off";
    const raster = level !== "off";
    const behind = this.path.at(d - 90), ahead = this.path.at(d + Math.min(260, this.window.aheadM));
    const pts = [here, behind, ahead].filter(Boolean) as { x: number; z: number }[];
    for (let s = d - 90; s <= d + 260; s += 10) { const p = this.path.at(s); if (p) pts.push(p); }
    const minX = Math.min(...pts.map((p) => p.x)), maxX = Math.max(...pts.map((p) => p.x));
    const minZ = Math.min(...pts.map((p) => p.z)), maxZ = Math.max(...pts.map((p) => p.z));
    const tiles = (this.world.terrain as Tile[]).filter((t) => {
      if (t.spacing_m > MAX_COVER_SPACING) return false;
      const s = tileSpan(t);
      return t.tile_x * s <= maxX && (t.tile_x + 1) * s >= minX && t.tile_z * s <= maxZ && (t.tile_z + 1) * s >= minZ;
    });
    const centre = (t: Tile) => { const s = tileSpan(t); return Math.hypot((t.tile_x + 0.5) * s - here.x, (t.tile_z + 0.5) * s - here.z); };
    tiles.sort((a, b) => centre(a) - centre(b));
    const wanted = new Map(tiles.map((t) => [coverKey(t, level, raster), t]));
    this.wanted.cover = wanted.size;
    for (const del of deliveries) {
      this.askedCover.delete(del.key);
      if (!wanted.has(del.key)) continue;
      if ("error" in del || !del.delivery) { this.log(`build worker: ground cover for ${del.key} failed (${"error" in del ? del.error : "no tile"}) — building it here`); continue; }
      this.installCover(del.key, del.delivery as ReturnType<WorldContext["cover"]>);
    }
    let built = false;
    for (const [key, t] of wanted) {
      if (this.cover.has(key)) continue;
      if (this.service) {
        if (!this.askedCover.has(key)) {
          this.service.request(key, { type: "cover", request: { kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z, level, raster } });
          this.askedCover.add(key);
        }
        this.pending = true;
        continue;
      }
      // Here at most one tile per pass, only when nothing else is pending.
      if (built || this.pending || overBudget()) { this.pending = true; continue; }
      this.installCover(key, this.ctx.cover({ kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z, level, raster }));
      built = true;
    }
    for (const key of [...this.askedCover]) if (!wanted.has(key)) { this.service?.cancel(key); this.askedCover.delete(key); }
    for (const key of [...this.cover.keys()]) if (!wanted.has(key)) this.dropCover(key);
  }

  private static spriteGeometry = (() => {
    const a = new THREE.PlaneGeometry(0.186, 0.3);
    a.translate(0, 0.15, 0);
    const b = a.clone().rotateY(Math.PI / 2);
    const g = new THREE.BufferGeometry();
    const pos = new Float32Array([...a.attributes.position.array, ...b.attributes.position.array]);
    const nrm = new Float32Array(pos.length / 3 * 3).map((_, i) => (i % 3 === 1 ? 1 : 0));
    const uv = new Float32Array([...a.attributes.uv.array, ...b.attributes.uv.array]);
    g.setAttribute("position", new THREE.BufferAttribute(pos, 3));
    g.setAttribute("normal", new THREE.BufferAttribute(nrm, 3));
    g.setAttribute("spriteUv", new THREE.BufferAttribute(uv, 2));
    g.setIndex([0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5]);
    return g;
  })();
  private static stoneGeometry = new THREE.IcosahedronGeometry(1, 0);

  private installCover(key: string, del: Record<string, unknown> | undefined): void {
    const group = new THREE.Group();
    type Part = { count: number; matrices: Float32Array; colors?: Float32Array };
    const add = (part: Part | undefined, geometry: THREE.BufferGeometry, material: THREE.Material) => {
      if (!part || !part.count) return;
      const mesh = instancedFrom(geometry, material, part.matrices, part.count);
      if (part.colors && material === this.coverAtlasMaterial) {
        // The sprite's atlas column, lush and bright: on a per-mesh copy of
        // the shared geometry, so each tile carries its own instances.
        mesh.geometry = geometry.clone();
        mesh.geometry.setAttribute("coverPick", new THREE.InstancedBufferAttribute(part.colors, 3));
        mesh.userData.ownGeometry = true;
      } else if (part.colors) {
        mesh.instanceColor = new THREE.InstancedBufferAttribute(part.colors, 3);
      }
      group.add(mesh);
    };
    const sprites = del?.sprites as Part | undefined;
    add(sprites, WorldScene.spriteGeometry, sprites?.colors ? this.coverAtlasMaterial : this.coverMaterial);
    add(del?.stones as Part | undefined, WorldScene.stoneGeometry, this.stoneMaterial);
    this.addStill(group);
    this.cover.set(key, group);
  }

  private dropCover(key: string): void {
    const g = this.cover.get(key);
    if (!g) return;
    g.removeFromParent();
    g.traverse((o) => { if (o instanceof THREE.InstancedMesh) { if (o.userData.ownGeometry) o.geometry.dispose(); o.dispose(); } });
    this.cover.delete(key);
  }

  // ---- ways and water, built when the scene is made ------------------------
  private buildWayMeshes(): void {
    this.wayPieces = [...buildWays(this.world), ...buildJunctions(this.world)];
    // Pieces of one draw order and material in one square of the world are
    // drawn as one mesh: a street network is many short pieces.
    const merged = new Map<string, { piece: WayPiece; ribbon: Ribbon }>();
    for (const piece of this.wayPieces) {
      const r = piece.ribbon;
      if (!r.indices.length) continue;
      const key = `${piece.order}:${piece.kind}:${piece.colour}:${Math.floor(r.positions[0] / CHUNK_M)}:${Math.floor(r.positions[2] / CHUNK_M)}`;
      const into = merged.get(key);
      if (!into) { merged.set(key, { piece, ribbon: { positions: [...r.positions], colors: [...r.colors], indices: [...r.indices], along: [], across: [] } }); continue; }
      const base = into.ribbon.positions.length / 3;
      for (const v of r.positions) into.ribbon.positions.push(v);
      for (const v of r.colors) into.ribbon.colors.push(v);
      for (const i of r.indices) into.ribbon.indices.push(base + i);
    }
    for (const { piece, ribbon: r } of merged.values()) {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.Float32BufferAttribute(r.positions, 3));
      g.setAttribute("color", new THREE.Float32BufferAttribute(r.colors, 3));
      g.setIndex(r.indices);
      g.computeVertexNormals();
      const nrm = g.attributes.normal as THREE.BufferAttribute;
      for (let i = 0; i < nrm.count; i++) if (nrm.getY(i) < 0) nrm.setXYZ(i, -nrm.getX(i), -nrm.getY(i), -nrm.getZ(i));
      const key = `${piece.kind}:${piece.colour}`;
      let m = this.wayMaterials.get(key);
      if (!m) {
        m = withContactShadow(withHaze(new THREE.MeshStandardMaterial({ color: piece.colour, vertexColors: true, roughness: 0.95, depthWrite: false, side: THREE.DoubleSide, polygonOffset: true, polygonOffsetFactor: -2, polygonOffsetUnits: -4 })));
        m.userData.piece = piece;
        this.wayMaterials.set(key, m);
      }
      const mesh = new THREE.Mesh(g, m);
      mesh.renderOrder = piece.order;
      mesh.receiveShadow = true;
      this.addStill(mesh);
    }
  }

  private edgeFogTexture?: THREE.DataTexture;
  // A few city worlds fog out their ground away from the route (see edge-fog.ts).
  private buildEdgeFog(routeId: string | undefined): void {
    hazeUniforms.edgeFogOn.value = 0;
    hazeUniforms.edgeFogMap.value = null;
    if (!takesEdgeFog(routeId) || this.world.kind === "arena") return;
    const grid = edgeFogGrid(this.world);
    if (!grid) return;
    const t = new THREE.DataTexture(grid.data, grid.cols, grid.rows, THREE.RedFormat, THREE.UnsignedByteType);
    t.magFilter = t.minFilter = THREE.LinearFilter;
    t.needsUpdate = true;
    this.edgeFogTexture = t;
    hazeUniforms.edgeFogMap.value = t;
    hazeUniforms.edgeFogOrigin.value.set(grid.originX, grid.originZ);
    hazeUniforms.edgeFogSize.value.set(grid.cols * EDGE_FOG_CELL_M, grid.rows * EDGE_FOG_CELL_M);
    hazeUniforms.edgeFogOn.value = 1;
  }

  get edgeFogOn(): boolean {
    return hazeUniforms.edgeFogOn.value > 0.5 && hazeUniforms.edgeFogMap.value === this.edgeFogTexture;
  }

  private buildWater(): void {
    for (const body of (this.world.water ?? []) as WaterBody[]) {
      const a = waterBodyArrays(body);
      if (!a) continue;
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.BufferAttribute(a.positions, 3));
      g.setAttribute("level", new THREE.BufferAttribute(a.level, 1));
      g.setAttribute("edge", new THREE.BufferAttribute(a.edge, 1));
      g.setAttribute("flow", new THREE.BufferAttribute(a.flow, 2));
      g.setIndex(new THREE.BufferAttribute(a.indices, 1));
      g.computeVertexNormals();
      const mesh = new THREE.Mesh(g, this.currentWaterMaterial());
      mesh.receiveShadow = true;
      this.addStill(mesh);
      this.waterMeshes.push(mesh);
      this.waterBoxes.push(a.box);
    }
    // The drawn ground under the water, for the surface's shallows.
    const bodies = (this.world.water ?? []) as WaterBody[];
    if (this.waterBoxes.length) {
      const b = this.waterBoxes;
      const ground = groundSamplerIn(this.world, Math.min(...b.map((x) => x[0])), Math.min(...b.map((x) => x[2])), Math.max(...b.map((x) => x[3])), Math.max(...b.map((x) => x[5])));
      this.waterGround = setWaterGround(waterGroundMap(bodies, this.ctx.step, ground));
    }
  }

  // "basic" water is a plain material; every other quality the animated surface.
  private currentWaterMaterial(): THREE.MeshStandardMaterial {
    if (this.waterQuality === "basic") return this.waterMaterial;
    waterUniforms.waterQuality.value = WATER_QUALITY[this.waterQuality as keyof typeof WATER_QUALITY] ?? 1;
    return this.waterSurface;
  }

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
    skyUniforms.skyGlow.value = night.skyGlow;
    const fitted = fitLook(night.look, this.window.fogFarM, this.explicitWindow?.fogFarM);
    this.appliedLook = fitted;
    const tint = fitted.paletteTint.map((c) => c * fitted.exposure);
    this.scene.background = rgb(fitted.skyBottom).convertSRGBToLinear();
    skyUniforms.skyTop.value.setRGB(...fitted.skyTop);
    skyUniforms.skyBottom.value.setRGB(...fitted.skyBottom);
    skyUniforms.fogColour.value.setRGB(...fitted.fogColour);
    skyUniforms.sunColour.value.setRGB(...fitted.sunColour);
    skyUniforms.sunDir.value.set(...fitted.sunDirection).normalize();
    this.hemi.color.setRGB(...fitted.hemisphereSky);
    this.hemi.groundColor.setRGB(...fitted.hemisphereGround);
    this.hemi.intensity = fitted.hemisphereIntensity;
    this.sun.color.setRGB(...fitted.sunColour);
    this.sun.intensity = fitted.sunIntensity;
    hazeUniforms.hazeDensity.value = fitted.hazeDensity;
    hazeUniforms.hazeScale.value = fitted.hazeScaleHeight_m;
    hazeUniforms.hazeSkyTop.value.setRGB(...fitted.skyTop);
    hazeUniforms.hazeSkyBottom.value.setRGB(...fitted.skyBottom);
    hazeUniforms.hazeFogColour.value.setRGB(...fitted.fogColour);
    hazeUniforms.hazeTint.value.setRGB(...fitted.hazeTint);
    hazeUniforms.hazeOn.value = this.world.kind === "arena" ? 0 : 1;
    if (this.world.kind === "arena") {
      const colour = rgb(fitted.fogColour);
      this.scene.fog = fitted.fogDensity > 0.000001 ? new THREE.FogExp2(colour, fitted.fogDensity) : new THREE.Fog(colour, fitted.fogNear, fitted.fogFar);
    }
    this.applyHazeWindow();
    fitted.coverPalette.forEach((c, i) => this.coverPalette[i].setRGB(c[0], c[1], c[2]));
    if (this.waterQuality !== "basic") this.coverPalette[0].setRGB(...fitted.waterPalette.bed);
    for (const m of this.wayMaterials.values()) {
      const piece = m.userData.piece as WayPiece;
      const palette = fitted.wayPalette;
      const c = piece.kind === "road" ? palette.carriage : piece.kind === "kerb" ? palette.kerb : piece.kind === "markings" ? palette.markings : new THREE.Color(piece.colour).toArray().map((v, i) => v * tint[i]);
      m.color.setRGB(c[0], c[1], c[2]);
    }
    applyChunkLook(this.chunkMaterials, tint, look.hour, fitted.windowEmissive, this.buildingDetail);
    this.coverMaterial.color.setRGB(0.42 * tint[0], 0.6 * tint[1], 0.25 * tint[2]);
    this.coverAtlasMaterial.color.setRGB(tint[0], tint[1], tint[2]);
    this.stoneMaterial.color.setRGB(0.55 * tint[0], 0.52 * tint[1], 0.47 * tint[2]);
    if (this.waterQuality === "basic") this.waterMaterial.color.setHex(0x3a6ea5);
    else this.waterMaterial.color.setRGB(...fitted.waterPalette.shallow);
    setWaterPalette(fitted.waterPalette.shallow, fitted.waterPalette.deep);
    this.showWeather(this.weather);
    this.aimSun(this.sunTarget);
  }

  private applyHazeWindow(): void {
    const far = this.window.fogFarM;
    hazeUniforms.hazeNear.value = 0.8 * far;
    hazeUniforms.hazeFar.value = far;
  }

  setWeather(weather: Weather): void {
    if (this.capture) { this.capture.weather = weather; return; }
    this.showWeather(weather);
  }

  private showWeather(weather: Weather): void {
    this.weather = weather in CLOUD_COVER ? weather : "some_clouds";
    const w = weatherUniforms(this.appliedLook, this.weather);
    skyUniforms.cover.value = w.cover;
    skyUniforms.overcast.value = w.overcast;
    skyUniforms.starWeight.value = w.starWeight;
    skyUniforms.sun.value = w.sun;
    skyUniforms.litCloud.value.setRGB(...w.litCloud);
    skyUniforms.cloudAmbient.value.setRGB(...w.cloudAmbient);
    hazeUniforms.hazeOvercast.value = w.overcast;
    hazeUniforms.hazeSun.value = w.sun;
    if (w.cover > 0 && !skyUniforms.noise.value) {
      const tex = new THREE.DataTexture(cloudNoiseTexture(256), 256, 256, THREE.RGBAFormat);
      tex.wrapS = tex.wrapT = THREE.RepeatWrapping;
      tex.generateMipmaps = true;
      tex.minFilter = THREE.LinearMipmapLinearFilter;
      tex.magFilter = THREE.LinearFilter;
      tex.needsUpdate = true;
      skyUniforms.noise.value = tex;
    }
  }

  private sunScratch = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()];
  // Aims the sun at a point snapped to whole shadow-map texels across the sun's direction.
  aimSun(target: THREE.Vector3): void {
    this.sunTarget.copy(target);
    const [dir, up, right, top, snapped] = this.sunScratch;
    dir.set(...this.appliedLook.sunDirection).normalize();
    if (Math.abs(dir.y) > 0.99) up.set(1, 0, 0); else up.set(0, 1, 0);
    right.crossVectors(up, dir).normalize();
    top.crossVectors(dir, right).normalize();
    const texel = (2 * SUN_HALF) / SUN_MAP;
    const a = Math.round(target.dot(right) / texel) * texel, b = Math.round(target.dot(top) / texel) * texel, c = target.dot(dir);
    snapped.copy(right).multiplyScalar(a).addScaledVector(top, b).addScaledVector(dir, c);
    this.sun.target.position.copy(snapped);
    this.sun.position.copy(snapped).addScaledVector(dir, 600);
    this.sun.target.updateMatrixWorld();
  }

  animate(seconds: number): void {
    skyUniforms.time.value = seconds;
    waterUniforms.waterTime.value = seconds;
    this.turningParts.animate(seconds);
  }

  // ---- riders and the follow camera -------------------------------------
  private riderTurns = [new THREE.Quaternion(), new THREE.Quaternion()];
  setRiders(riders: DrawnRider[], followId: number, dt: number, draftShare: number | null): void {
    this.models.advance(dt);
    this.models.follow?.(followId);
    const present = new Set<number>();
    const maxRoll = Number(this.world.ridden_path_tuning?.max_roll_rate_deg_s ?? 60);
    if (followId !== this.followedId) { this.follow = { lateral: 0, rate: 0 }; this.followedId = followId; }
    for (const r of riders) {
      present.add(r.id);
      let entry = this.riderModels.get(r.id);
      if (!entry) {
        const model = this.models.create(r.id, r.kit);
        this.scene.add(model.object);
        entry = { model, lean: 0, yaw: 0, lod: "near" };
        this.riderModels.set(r.id, entry);
      } else if (r.kit !== undefined) entry.model.update(r.kit);
      const self = r.id === followId;
      const half = usable(this, r.distance_m, self ? 20 : 0);
      const lateral = Math.max(-1, Math.min(1, r.lane)) * half;
      const p = this.ridePath.offset(r.distance_m, lateral, !self);
      if (!p) continue;
      entry.lean = stepLean(this.ridePath, r.distance_m, r.speed_ms, entry.lean, dt, maxRoll);
      entry.yaw = easeYaw(entry.yaw, r.yaw_rad, dt);
      const pitch = this.ridePath.pitch(r.distance_m, entry.model.frontContactM, entry.model.rearContactM);
      const o = entry.model.object;
      o.position.set(p.x, p.y, p.z);
      // Heading, then pitch, yaw and lean about the figure's own axes.
      const [q, turn] = this.riderTurns;
      q.setFromAxisAngle(AXIS_Y, Math.atan2(p.hx, p.hz));
      q.multiply(turn.setFromAxisAngle(AXIS_X, -pitch));
      q.multiply(turn.setFromAxisAngle(AXIS_Y, -entry.yaw));
      q.multiply(turn.setFromAxisAngle(AXIS_Z, -entry.lean));
      o.quaternion.copy(q);
      o.visible = true;
      entry.model.stepStopStart(r.speed_ms, dt);
      entry.model.pickPose(r.speed_ms, r.gradient, r.power_w, r.cadence_rpm, draftShare, r.ftp_w);
      entry.model.pose(r.cadence_rpm, r.distance_m, dt);
      if (self) {
        this.followedDistance = this.worldDistance(r.distance_m);
        this.placeCamera(r.distance_m, r.lane, dt);
      } else {
        const dist = this.camera.position.distanceTo(o.position);
        const lod = entry.lod === "near" ? (dist > this.models.lodFarM ? "far" : "near") : dist < this.models.lodFarM - this.models.lodBandM ? "near" : "far";
        if (lod !== entry.lod) { entry.lod = lod; entry.model.showDrawing(lod); }
        entry.model.setRole(r.id === this.pacerId ? "pacer" : "rider");
      }
    }
    for (const [id, entry] of this.riderModels) if (!present.has(id)) { entry.model.dispose(); this.riderModels.delete(id); }
    if (this.models.shared && !this.models.shared.parent) this.scene.add(this.models.shared);
    this.models.placed?.();
    this.placeAura(dt);
    if (this.world.kind === "arena") this.drawTrails(riders, followId);
  }

  // Each frame before the world is drawn, at water quality "high" only: the
  // world mirrored in the nearest water body, for the water surface to show.
  drawWaterReflection(renderer: THREE.WebGLRenderer): void {
    if (this.waterQuality !== "high" || !this.waterBoxes.length) { this.reflection?.off(); return; }
    this.reflection ??= new WaterReflection();
    this.reflection.render(renderer, this.scene, this.camera, this.waterBoxes, this.waterMeshes);
  }

  // Whether the water surface reads the ground map under it (for the harness).
  get waterGroundMapped(): boolean {
    return this.waterGround !== undefined && waterUniforms.waterGround.value === this.waterGround && waterUniforms.waterGroundOn.value === 1;
  }

  // The water level mirrored in this frame, if any (for the harness).
  get reflectedLevel(): number | undefined {
    return this.waterQuality === "high" ? this.reflection?.level : undefined;
  }

  // Each frame before the world is drawn: the riders' contact shadows around the followed rider.
  drawContactShadows(renderer: THREE.WebGLRenderer): void {
    const followed = this.followedId === undefined ? undefined : this.riderModels.get(this.followedId)?.model.object;
    if (!followed?.visible) { this.contact?.shadow.off(); return; }
    this.contact ??= { shadow: new ContactShadow(), casters: [], sun: new THREE.Vector3() };
    const c = this.contact;
    c.casters.length = 0;
    const at = followed.position;
    for (const { model } of this.riderModels.values()) {
      const o = model.object;
      if (o.visible && (o === followed || isCaster({ x: at.x, z: at.z }, { x: o.position.x, z: o.position.z }))) c.casters.push({ object: o, groundY: o.position.y });
    }
    c.sun.copy(this.sun.position).sub(this.sun.target.position).normalize();
    c.shadow.render(renderer, maskCentre(at.x, at.z), at.y, c.sun, c.casters);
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
      this.scene.add(mesh);
      this.trails = { trails, mesh, riders: [] };
    }
    const t = this.trails;
    t.riders.length = 0;
    for (const r of riders) {
      const o = this.riderModels.get(r.id)?.model.object;
      if (o?.visible) t.riders.push({ id: r.id, x: o.position.x, y: o.position.y, z: o.position.z, zone: r.zone });
    }
    t.trails.update(t.riders, followId);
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
      this.scene.add(this.aura);
    }
    this.auraClock += dt;
    const p = pacer.model.object.position;
    this.aura.position.set(p.x, p.y + 2.35 + 0.06 * Math.sin(2.2 * this.auraClock), p.z);
  }

  // What the minimap shows of the followed rider, the others and the look.
  // The followed rider's crank angle, for whatever drives pedal-synchronous effects.
  get followedCrankAngle(): number | undefined {
    return this.followedId === undefined ? undefined : this.riderModels.get(this.followedId)?.model.crankAngle;
  }

  minimapPose(): { x: number; z: number; distance: number; heading: number; others: { id: number; x: number; z: number }[]; look: string } | undefined {
    const self = this.followedId === undefined ? undefined : this.riderModels.get(this.followedId);
    if (!self || !self.model.object.visible || this.followedDistance === undefined) return undefined;
    const forward = new THREE.Vector3();
    this.camera.getWorldDirection(forward);
    const others = [...this.riderModels].filter(([id]) => id !== this.followedId).map(([id, e]) => ({ id, x: e.model.object.position.x, z: e.model.object.position.z }));
    return { x: self.model.object.position.x, z: self.model.object.position.z, distance: this.followedDistance, heading: Math.atan2(forward.x, -forward.z), others, look: this.appliedLook.key };
  }

  // ---- map capture: the scene photographed from straight above

  private capture?: { look: Look; weather: Weather; window?: { behindM: number; aheadM: number; fogFarM: number }; edgeFog: number; drawUnseen: boolean; skyline: boolean };
  mapCaptureFocusM?: number;

  beginMapCapture(): { setLook(look: Look): void; focus(d: number): void; end(): void } {
    if (this.capture) throw new Error("a map capture is already under way");
    const capture = {
      look: this.look, weather: this.weather, window: this.explicitWindow, edgeFog: hazeUniforms.edgeFogOn.value,
      drawUnseen: this.drawUnseen, skyline: this.skyline?.group.visible ?? true,
    };
    this.capture = capture;
    hazeUniforms.edgeFogOn.value = 0;
    this.showWeather("clear");
    if (this.skyline) this.skyline.group.visible = false;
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
        if (this.skyline) this.skyline.group.visible = capture.skyline;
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
    return this.tiles.size >= this.wanted.tiles && this.chunks.size >= this.wanted.chunks && this.pavements.size >= this.wanted.pavements && this.cover.size >= this.wanted.cover;
  }

  // Renders the scene through an orthographic camera into the bottom-left
  // side × side drawing-buffer pixels and reads them back, top row first.
  renderMapPicture(renderer: THREE.WebGLRenderer, camera: THREE.OrthographicCamera, background: THREE.Texture, side: number): Uint8Array {
    const viewport = renderer.getViewport(new THREE.Vector4()), scissor = renderer.getScissor(new THREE.Vector4()), scissorTest = renderer.getScissorTest();
    const background0 = this.scene.background, sky = this.sky.visible;
    const riders = [...this.riderModels.values()].map((e) => [e.model.object, e.model.object.visible] as const);
    this.scene.background = background;
    this.sky.visible = false;
    for (const [o] of riders) o.visible = false;
    const box = this.sun.shadow.camera;
    const p = 1.15 * Math.max(camera.right - camera.left, camera.top - camera.bottom) / 2, m = 600 + 3 * p;
    box.left = -p; box.right = p; box.top = p; box.bottom = -p; box.near = m - 3 * p; box.far = m + 3 * p;
    box.updateProjectionMatrix();
    const dir = new THREE.Vector3(...this.appliedLook.sunDirection).normalize();
    this.sun.target.position.set(camera.position.x, camera.position.y - (box.near + box.far) / 2, camera.position.z);
    this.sun.position.copy(this.sun.target.position).addScaledVector(dir, m);
    this.sun.target.updateMatrixWorld();
    this.applyHazeWindow();
    const pixels = new Uint8Array(side * side * 4);
    try {
      const ratio = renderer.getPixelRatio();
      renderer.setRenderTarget(null);
      renderer.setViewport(0, 0, side / ratio, side / ratio);
      renderer.setScissor(0, 0, side / ratio, side / ratio);
      renderer.setScissorTest(true);
      renderer.render(this.scene, camera);
      const gl = renderer.getContext();
      gl.readPixels(0, 0, side, side, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
    } finally {
      renderer.setViewport(viewport);
      renderer.setScissor(scissor);
      renderer.setScissorTest(scissorTest);
      this.scene.background = background0;
      this.sky.visible = sky;
      for (const [o, v] of riders) o.visible = v;
      box.left = -SUN_HALF; box.right = SUN_HALF; box.top = SUN_HALF; box.bottom = -SUN_HALF; box.near = 210; box.far = 990;
      box.updateProjectionMatrix();
      this.aimSun(this.sunTarget);
    }
    const row = side * 4, flipped = new Uint8Array(pixels.length);
    for (let r = 0; r < side; r++) flipped.set(pixels.subarray((side - 1 - r) * row, (side - r) * row), r * row);
    return flipped;
  }

  get riderCount(): number {
    return this.riderModels.size;
  }

  private placeCamera(d: number, lane: number, dt: number): void {
    const target = Math.max(-1, Math.min(1, lane)) * usable(this, d, 20);
    this.follow = followLateral(this.follow, d, target, dt, this.ridePath.loops ? this.ridePath.length : undefined);
    // Heading averaged over ±20 m with raised-cosine weights, unwrapped step by step.
    let sum = 0, weight = 0, prev: number | undefined, unwrapped = 0;
    for (let x = -20; x <= 20; x++) {
      const p = this.ridePath.at(d + x);
      if (!p) continue;
      let a = Math.atan2(p.hx, p.hz);
      if (prev !== undefined) { while (a - prev > Math.PI) a -= 2 * Math.PI; while (a - prev < -Math.PI) a += 2 * Math.PI; }
      prev = a;
      unwrapped = a;
      const k = 0.5 - 0.5 * Math.cos((2 * Math.PI * (x + 20)) / 40);
      sum += k * unwrapped; weight += k;
    }
    const base = this.ridePath.offset(d, this.follow.lateral, false);
    const ahead = this.ridePath.at(d + 16);
    if (!base || !ahead || weight === 0) return;
    const heading = sum / weight;
    const hx = Math.sin(heading), hz = Math.cos(heading);
    this.camera.position.set(base.x - 8.2 * hx, base.y + 3.2, base.z - 8.2 * hz);
    this.camera.lookAt(base.x + 16 * hx, ahead.y + 1.3, base.z + 16 * hz);
    this.aimSun(new THREE.Vector3(base.x, base.y, base.z));
  }

  // A rider's road distance on the world's route.
  worldDistance(d: number): number {
    return worldDistance(this.world, d, this.ridePath.reversed);
  }

  centreSky(): void {
    this.sky.position.copy(this.camera.position);
  }

  // Sorts the tree field into full and faceted trees for this frame's camera.
  updateTreeField(): void {
    this.treeField.update(this.camera, this.treeDetail, this.drawUnseen);
  }

  dispose(): void {
    this.pacerId = undefined;
    this.placeAura(0);
    for (const key of [...this.tiles.keys()]) this.removeTile(key);
    for (const chunk of [...this.chunks.keys()]) this.evictChunk(chunk);
    for (const key of [...this.cover.keys()]) this.dropCover(key);
    for (const key of [...this.pavements.keys()]) this.dropPavement(key);
    for (const id of [...this.forest.keys()]) this.dropForest(id);
    if (this.skyline) { for (const t of this.skyline.towers) for (const m of t.meshes) m.geometry.dispose(); this.skyline.group.removeFromParent(); this.skyline = undefined; }
    this.pavingTextures?.texture.dispose();
    this.pavingTextures = undefined;
    if (this.edgeFogTexture && hazeUniforms.edgeFogMap.value === this.edgeFogTexture) { hazeUniforms.edgeFogOn.value = 0; hazeUniforms.edgeFogMap.value = null; }
    this.edgeFogTexture?.dispose();
    this.reflection?.dispose();
    this.reflection = undefined;
    if (this.waterGround && waterUniforms.waterGround.value === this.waterGround) setWaterGround(undefined);
    else this.waterGround?.dispose();
    this.waterGround = undefined;
    this.treeField.dispose();
    for (const { model } of this.riderModels.values()) model.dispose();
    this.riderModels.clear();
    this.contact?.shadow.dispose();
    this.pacerCopy.dispose();
    this.contact = undefined;
    if (this.trails) { this.trails.mesh.removeFromParent(); this.trails.mesh.geometry.dispose(); (this.trails.mesh.material as THREE.Material).dispose(); this.trails = undefined; }
    this.scene.traverse((o) => {
      if (o instanceof THREE.Mesh) { o.geometry.dispose(); }
    });
  }
}

const usable = (scene: WorldScene, d: number, w: number): number => usableHalfWidth(scene.world, scene.worldDistance(d), w);

// An instanced mesh over delivered matrices (16 floats each), taken as they
// are rather than set one by one over identities, with a bounding sphere
// from the instances' places and largest scale instead of one sphere per
// instance merged in turn.
export function instancedFrom(geometry: THREE.BufferGeometry, material: THREE.Material, matrices: Float32Array, count: number): THREE.InstancedMesh {
  const mesh = new THREE.InstancedMesh(geometry, material, 0);
  mesh.instanceMatrix = new THREE.InstancedBufferAttribute(matrices.subarray(0, 16 * count), 16);
  mesh.count = count;
  if (!geometry.boundingSphere) geometry.computeBoundingSphere();
  const g = geometry.boundingSphere!;
  let x0 = Infinity, y0 = Infinity, z0 = Infinity, x1 = -Infinity, y1 = -Infinity, z1 = -Infinity, scale = 0;
  for (let i = 0; i < count; i++) {
    const e = 16 * i;
    x0 = Math.min(x0, matrices[e + 12]); x1 = Math.max(x1, matrices[e + 12]);
    y0 = Math.min(y0, matrices[e + 13]); y1 = Math.max(y1, matrices[e + 13]);
    z0 = Math.min(z0, matrices[e + 14]); z1 = Math.max(z1, matrices[e + 14]);
    for (let c = 0; c < 3; c++) scale = Math.max(scale, Math.hypot(matrices[e + 4 * c], matrices[e + 4 * c + 1], matrices[e + 4 * c + 2]));
  }
  const centre = new THREE.Vector3((x0 + x1) / 2, (y0 + y1) / 2, (z0 + z1) / 2);
  const reach = Math.hypot(x1 - x0, y1 - y0, z1 - z0) / 2;
  mesh.boundingSphere = count ? new THREE.Sphere(centre, reach + scale * (g.radius + g.center.length())) : new THREE.Sphere(new THREE.Vector3(), 0);
  return mesh;
}
