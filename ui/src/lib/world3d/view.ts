// The world view: renderer over a canvas, the frame loop that streams the
// world around the rider and places riders and camera, the GPU memory
// account, and the frame statistics.

import { styleOf } from "./city/styles";
import { budgetFor, type FrameBudget } from "./budgets";
import * as THREE from "three";
import type { World } from "../world/read";
import { EffectComposer } from "three/examples/jsm/postprocessing/EffectComposer.js";
import { RenderPass } from "three/examples/jsm/postprocessing/RenderPass.js";
import { UnrealBloomPass } from "three/examples/jsm/postprocessing/UnrealBloomPass.js";
import { OutputPass } from "three/examples/jsm/postprocessing/OutputPass.js";
import { GpuMemory } from "./gpu-memory";
import { programCounts, type SceneReadouts } from "./diagnostics";
import { applyBudget, applyViewDetail, type ViewDetailSettings } from "./view-detail";
import { EdgeFilter, edgeForm } from "./edge-smoothing";
import { page_renderer } from "../machine";
import { blendLooks, LookSchedule, lookByName, LOOKS, type Look, type ScheduleHost, type Weather } from "./looks";
import { FeedRecords, SnapshotClock, riderFeed, demonstrationSnapshot, type ViewFrame } from "./riders";
import { compileUnbuilt, programsLinked, WorldScene, type ProgramsOf, type SceneOptions } from "./scene";
import { ChunkUploads } from "./uploads";
import { castIntoViews } from "./cell-draw";
import { coverLevelOf, DEFAULT_GROUND_DETAIL } from "./cover-stream";
import { BuildService, startModuleWorker, type WorkerLike } from "./service";
import { FreeCameraRig } from "./observer";
import { tileSpan, type Tile } from "./terrain";
import { groundHeightAt } from "./ways";
import { FrameNotes, FrameTrace, LONG_FRAME_MS, frameLogLine, stallLine, STALL_MS, WorkWindow, pixelRatio, refreshInterval, summarise, verticalFov, type FrameSeries } from "./stats";

export type RiderFeed = (seconds: number, dtMs: number) => ViewFrame;
export type CameraOverride = (seconds: number, dt: number) => { eye: THREE.Vector3; target: THREE.Vector3 } | undefined;

export interface WorldViewParams extends SceneOptions {
  canvas: HTMLCanvasElement;
  world: World;
  feed?: RiderFeed;
  camera?: CameraOverride;
  glowEffects?: boolean;
  antialiasing?: boolean;
  resolution?: string;
  worldFile?: Uint8Array;
  giveWorldFile?: boolean;
  // Fetches the world file's bytes again (for pieces built here after the scene let go of its pavements).
  rereadWorld?: () => Promise<Uint8Array>;
  startWorker?: () => WorkerLike;
  useWorker?: boolean;
  sendStats?: (line: string) => void;
  follow?: (id: number | undefined) => void;
  oncrank?: (angle: number) => void;
  jitterMs?: () => number | undefined;
  now?: () => number;
}

export interface WorldViewHandle {
  scene: WorldScene;
  gpuMemory: GpuMemory;
  renderer: THREE.WebGLRenderer;
  // What a frame may cost at the view's detail (shadow choice and figures' far level applied).
  readonly budget: FrameBudget;
  // The rider changed view distance or detail during the ride: the scene takes each change, and the budget is chosen again.
  setDetail(detail: ViewDetailSettings): void;
  service?: BuildService;
  stop(): void;
  hold: boolean;
  setResolution(percent: string): void;
  setOverlay(overlay: ((renderer: THREE.WebGLRenderer) => void) | undefined): void;
  frameWindow(): { frames: number; largestGapMs: number };
  bufferSizes(): { canvas: [number, number]; edges?: [number, number]; glow?: [number, number] };
  setGlowEffects(on: boolean): void;
  glowState(): { active: boolean; strength: number; threshold: number };
  applyLook(look: Look): void;
  // Pins the hour the window glass lights its panes by (null: the look's own).
  setWindowHour(hour: number | null): void;
  setWeather(weather: Weather): void;
  // A map picture of at most 512 px a side (no larger than the drawing buffer).
  photographMapPicture(camera: THREE.OrthographicCamera, background: THREE.Texture, side: number): { side: number; pixels: Uint8Array };
  // Diagnostics of the scene's shaders and meshes.
  readouts(): SceneReadouts;
  observe: { follow(id: number | undefined): void; fly(on: boolean): void; readonly flying: boolean };
  // `work` and `buckets`: each frame's work in all and by bucket, the newest 2,000 frames held.
  // `notes`: the smoothed rate, the worst interval and the worst residual (interval less work).
  stats: { frames: number; work: FrameSeries<number>; buckets: FrameSeries<number[]>; trace: FrameTrace; notes: FrameNotes; contextLost: boolean; restored: number };
}

// The demonstration feed used when the view is given none: two riders
// circling the route at 11 m/s, 12 m apart, in lanes ±0.35.
export function demonstrationFeed(world: World): RiderFeed {
  const drawn = new Map<number, number>();
  return (seconds) => {
    const d = seconds * 11;
    const cur = { self_id: 1, riders: [
      { id: 1, distance_m: d, speed_ms: 11, gradient: 0, power_w: 0, cadence_rpm: 85, offset: 0.35 },
      { id: 2, distance_m: d - 12, speed_ms: 11, gradient: 0, power_w: 0, cadence_rpm: 85, offset: -0.35 },
    ] };
    return riderFeed(world, { cur, elapsed: 0 }, 0, drawn);
  };
}

// A feed from a snapshot clock, standing in with the demonstration
// snapshots until the first real one arrives.
export function snapshotFeed(world: World, now: () => number = () => performance.now(), reversed = false) {
  const clock = new SnapshotClock();
  const drawn = new Map<number, number>(), records = new FeedRecords();
  let real = false, demoTick = 0;
  const demo = setInterval(() => { if (!real) clock.push(demonstrationSnapshot(++demoTick), now()); }, 100);
  const self = {
    clock,
    push(snapshot: Parameters<SnapshotClock["push"]>[0]) {
      if (!real) { real = true; clearInterval(demo); clock.startOver(); drawn.clear(); }
      clock.push(snapshot, now());
    },
    follow: undefined as number | undefined,
    // The rider's worn kit as the snapshot writes kits (the nine item numbers): the own figure wears it
    // from the first frame, until a snapshot carries a kit for the rider.
    ownKit: undefined as unknown,
    feed: ((_: number, dtMs: number) => riderFeed(world, clock.frame(now()), dtMs, drawn, self.follow, reversed, records, self.ownKit)) as RiderFeed,
    stop: () => clearInterval(demo),
  };
  return self;
}

// The page's renderer, asked once before the first view's context is made (its
// multisampling must be chosen before it exists).
let probedRenderer: string | null | undefined;
const rendererName = () => (probedRenderer === undefined ? (probedRenderer = page_renderer()) : probedRenderer);

// How many world views this page has mounted, for the diagnostics readout.
let mounts = 0;
export const mountCount = () => mounts;

// What the build worker readies before the first jobs: the way-edge index
// only where ground cover will grow (the cover rasters are all that read it),
// and the chunk builder of the style and detail the scene starts with.
export function workerWarmUp(p: Pick<WorldViewParams, "world" | "groundDetail" | "buildingDetail" | "vernacular">): { wayEdges: boolean; vernacular?: string; detail: string } {
  return { wayEdges: coverLevelOf(p.world.kind, p.groundDetail ?? DEFAULT_GROUND_DETAIL) !== "off", vernacular: styleOf(p.vernacular, p.world.vernacular_default).key, detail: p.buildingDetail ?? "standard" };
}

export function createWorldView(p: WorldViewParams): WorldViewHandle {
  mounts++;
  const now = p.now ?? (() => performance.now());
  const gpuMemory = new GpuMemory();
  // Smoothed edges, when asked for: the context's multisampling on a GPU,
  // one sample a pixel and the edge filter on a software renderer.
  const smooth = p.antialiasing ?? true;
  const form = edgeForm(smooth, smooth ? rendererName() : null);
  const renderer = new THREE.WebGLRenderer({ canvas: p.canvas, antialias: form === "context", preserveDrawingBuffer: true, stencil: true });
  const gl = renderer.getContext() as WebGL2RenderingContext;
  gpuMemory.wrap(gl);
  renderer.shadowMap.enabled = true;
  renderer.shadowMap.type = THREE.PCFShadowMap;
  renderer.debug.checkShaderErrors = false;
  // Whether the GPU can be asked if a program's link is done without waiting for it.
  const parallelCompile = renderer.extensions.has("KHR_parallel_shader_compile");
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  let resolution = p.resolution ?? "100";
  const log = p.log ?? ((line: string) => console.warn(line));

  let service: BuildService | undefined;
  if (p.worldFile && p.useWorker !== false && (p.startWorker || typeof Worker !== "undefined")) {
    try {
      service = new BuildService(p.worldFile, workerWarmUp(p), p.giveWorldFile ? "give" : "copy", p.startWorker ?? startModuleWorker, log);
    } catch (e) {
      log(`build worker: could not start (${e instanceof Error ? e.message : String(e)}) — building on the main thread`);
    }
  }
  const scene = new WorldScene(p.world, p);
  // The sun's map draws the cells whose shadows can fall in the view or the water's mirror.
  castIntoViews(renderer, scene.sun, () => scene.mirrorViews);
  scene.holdNewPieces = true;
  scene.setWorldReader(p.rereadWorld);
  // The preset's frame budget: the sun's shadow choice and the figures' far level.
  let budget = budgetFor(p);
  applyBudget(scene, budget);
  if (service) scene.attachBuildService(service);
  if (typeof WebGL2RenderingContext !== "undefined" && gl instanceof WebGL2RenderingContext) scene.attachChunkUploads(new ChunkUploads(gl, () => renderer.resetState()));
  const feed = p.feed ?? demonstrationFeed(p.world);
  let overlay: ((r: THREE.WebGLRenderer) => void) | undefined;
  const workWindow = new WorkWindow();
  const stats = { frames: 0, work: workWindow.work, buckets: workWindow.buckets, trace: new FrameTrace(), notes: new FrameNotes(), contextLost: false, restored: 0 };

  let edges: EdgeFilter | undefined;
  const resize = () => {
    const w = p.canvas.clientWidth || p.canvas.width, h = p.canvas.clientHeight || p.canvas.height;
    renderer.setPixelRatio(pixelRatio(window.devicePixelRatio || 1, resolution));
    renderer.setSize(w, h, false);
    edges?.setSize(Math.max(1, gl.drawingBufferWidth), Math.max(1, gl.drawingBufferHeight));
    scene.camera.aspect = h === 0 ? 1 : w / h;
    scene.camera.fov = verticalFov(w, h);
    scene.camera.updateProjectionMatrix();
  };
  // The glow chain: render, bloom and output passes over a half-float
  // target with a stencil, only while the world defines a glow and glow
  // effects are on.
  let glowOn = p.glowEffects ?? true;
  let glow: { composer: EffectComposer; bloom: UnrealBloomPass; target: THREE.WebGLRenderTarget } | undefined;
  const glowSize = (): [number, number] => {
    const size = renderer.getDrawingBufferSize(new THREE.Vector2());
    return [Math.max(1, size.x), Math.max(1, size.y)];
  };
  const dropGlow = () => {
    if (!glow) return;
    glow.bloom.dispose();
    glow.composer.dispose();
    glow.target.dispose();
    glow = undefined;
  };
  const buildGlow = () => {
    dropGlow();
    if (!glowOn || !scene.glow) return;
    try {
      const [w, h] = glowSize();
      const target = new THREE.WebGLRenderTarget(w, h, { type: THREE.HalfFloatType, stencilBuffer: true });
      const composer = new EffectComposer(renderer, target);
      composer.setPixelRatio(1);
      composer.setSize(w, h);
      composer.addPass(new RenderPass(scene.scene, scene.camera));
      const g = scene.glow;
      const bloom = new UnrealBloomPass(new THREE.Vector2(w, h), g.strength, g.radius, g.threshold);
      composer.addPass(bloom);
      composer.addPass(new OutputPass());
      glow = { composer, bloom, target };
      // The glow chain draws the scene through its own target: the edge filter's would only hold memory.
      edges?.dispose();
      edges = undefined;
    } catch (e) {
      log(`world: the glow could not be made (${e instanceof Error ? e.message : String(e)}) — drawing without it`);
      glow = undefined;
      glowOn = false;
    }
  };
  const resizeGlow = () => {
    if (!glow) return;
    const [w, h] = glowSize();
    glow.composer.setSize(w, h);
  };

  resize();
  buildGlow();
  window.addEventListener("resize", resize);
  window.addEventListener("resize", resizeGlow);

  const onLost = (e: Event) => { e.preventDefault(); stats.contextLost = true; };
  const onRestored = () => { stats.contextLost = false; stats.restored++; scene.gpuWasReset(); };
  p.canvas.addEventListener("webglcontextlost", onLost);
  p.canvas.addEventListener("webglcontextrestored", onRestored);

  const started = now();
  let tilesSeen = -1, groundSeen = "";
  let previous = started, ticks = 0, ticksAtPrevious = 0, largestGap = 0, windowFrames = 0;
  let stalls = 0, stallMs = 0, lastLine = started, sinceLine: number[] = [];
  const worstWork = [0, 0, 0, 0];
  let lastWork = [0, 0, 0, 0];
  const ticker = setInterval(() => { ticks++; }, 250);

  // The observer's free camera.
  let rig: FreeCameraRig | undefined;
  const keys = new Set<string>();
  let dragging = -1, lastX = 0, lastY = 0;
  const onPointerDown = (e: PointerEvent) => { dragging = e.button; lastX = e.clientX; lastY = e.clientY; };
  const onPointerUp = () => { dragging = -1; };
  const onPointerMove = (e: PointerEvent) => {
    if (!rig || dragging < 0) return;
    const dx = e.clientX - lastX, dy = e.clientY - lastY;
    lastX = e.clientX; lastY = e.clientY;
    if (dragging === 2) rig.turn(dx, dy); else rig.pan(dx, dy);
  };
  const onWheel = (e: WheelEvent) => { if (rig) { e.preventDefault(); rig.zoom(e.deltaY); } };
  const typing = () => { const a = document.activeElement; return a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement || (a as HTMLElement | null)?.isContentEditable === true; };
  const onKey = (e: KeyboardEvent) => { if (!typing()) { if (e.type === "keydown") keys.add(e.key.toLowerCase()); else keys.delete(e.key.toLowerCase()); } };
  const onMenu = (e: Event) => { if (rig) e.preventDefault(); };
  const terrainBounds = () => {
    let minX = Infinity, maxX = -Infinity, minZ = Infinity, maxZ = -Infinity;
    for (const t of p.world.terrain as Tile[]) {
      const s = tileSpan(t);
      minX = Math.min(minX, t.tile_x * s); maxX = Math.max(maxX, (t.tile_x + 1) * s);
      minZ = Math.min(minZ, t.tile_z * s); maxZ = Math.max(maxZ, (t.tile_z + 1) * s);
    }
    return { minX, maxX, minZ, maxZ };
  };
  const fly = (on: boolean) => {
    if (on && !rig) {
      const dir = new THREE.Vector3();
      scene.camera.getWorldDirection(dir);
      rig = new FreeCameraRig({ x: scene.camera.position.x, z: scene.camera.position.z, dirX: dir.x, dirZ: dir.z }, terrainBounds());
      scene.setDrawUnseen(true);
      p.canvas.addEventListener("pointerdown", onPointerDown);
      window.addEventListener("pointerup", onPointerUp);
      window.addEventListener("pointermove", onPointerMove);
      p.canvas.addEventListener("wheel", onWheel, { passive: false });
      window.addEventListener("keydown", onKey);
      window.addEventListener("keyup", onKey);
      p.canvas.addEventListener("contextmenu", onMenu);
    } else if (!on && rig) {
      rig = undefined;
      keys.clear();
      scene.explicitWindow = undefined;
      scene.setDrawUnseen(false);
      scene.applyLook(scene.look);
      p.canvas.removeEventListener("pointerdown", onPointerDown);
      window.removeEventListener("pointerup", onPointerUp);
      window.removeEventListener("pointermove", onPointerMove);
      p.canvas.removeEventListener("wheel", onWheel);
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("keyup", onKey);
      p.canvas.removeEventListener("contextmenu", onMenu);
    }
  };
  const flyCamera = (dt: number) => {
    if (!rig) return undefined;
    const k = (key: string) => (keys.has(key) ? 1 : 0);
    rig.move(k("w") - k("s"), k("d") - k("a"), dt);
    const win = rig.window(scene.viewDistance);
    const changed = scene.explicitWindow?.fogFarM !== win.fogFarM;
    scene.explicitWindow = win;
    if (changed) scene.applyLook(scene.look);
    const { eye, target } = rig.eye((x, z) => groundHeightAt(p.world, x, z) ?? 0);
    return { eye: new THREE.Vector3(...eye), target: new THREE.Vector3(...target), streamAt: scene.routeDistanceAt(rig.x, rig.z) };
  };

  const drive = (seconds: number, dt: number): number[] => {
    const t0 = now();
    const flying = flyCamera(dt);
    const override = flying ?? p.camera?.(seconds, dt);
    const frame = feed(seconds, dt * 1000);
    if (flying) frame.streamAt = flying.streamAt;
    const followed = frame.riders.find((r) => r.id === frame.selfId);
    const t1 = now();
    scene.streamTo(scene.mapCaptureFocusM ?? frame.streamAt ?? (followed ? scene.worldDistance(followed.distance_m) : 0));
    scene.setRiders(frame.riders, frame.selfId, dt, frame.selfDraftCut, frame.followedTargetW ?? null, frame.followedTimeS ?? null, frame.followedRiddenM ?? null);
    const crank = scene.followedCrankAngle;
    if (crank !== undefined) p.oncrank?.(crank);
    scene.animate(seconds);
    if (override) {
      scene.camera.position.copy(override.eye);
      scene.camera.lookAt(override.target);
      scene.aimSun(override.target);
    }
    const t2 = now();
    // Streamed pieces come in hidden: their programs are built here and
    // linked by the GPU before they are first drawn (on the clock, never the
    // pinned one), asked of the GPU where it compiles in parallel.
    scene.stepHeld(performance.now(), (o) => {
      if (stats.contextLost) return false;
      const before = renderer.info.programs?.length ?? 0;
      const materials = scene.precompile(renderer, o);
      if (parallelCompile) return programsLinked(renderer as unknown as ProgramsOf, gl, materials);
      return (renderer.info.programs?.length ?? 0) > before;
    });
    // When the tiles or the ground detail changed, the scene's programs are
    // built (the held pieces' among them, already begun above): the whole
    // scene's at the first frame and when the ground detail changed, else
    // those of materials no program draws yet.
    if (scene.tiles.size !== tilesSeen || scene.groundDetail !== groundSeen) {
      const whole = tilesSeen < 0 || scene.groundDetail !== groundSeen;
      tilesSeen = scene.tiles.size; groundSeen = scene.groundDetail;
      if (!stats.contextLost) {
        if (whole) renderer.compile(scene.scene, scene.camera);
        else compileUnbuilt(renderer as unknown as Parameters<typeof compileUnbuilt>[0], scene.scene, scene.camera);
      }
    }
    const t3 = now();
    if (!stats.contextLost) {
      scene.centreSky();
      scene.updateTreeField();
      scene.joinShadowCasters();
      scene.drawContactShadows(renderer);
      scene.drawWaterReflection(renderer);
      // The sun's shadow map is drawn every `sunShadowEvery` frames (set here, after the passes above, so the main pass is the one that draws it; every other drawing keeps drawing it as before).
      renderer.shadowMap.autoUpdate = false;
      renderer.shadowMap.needsUpdate = stats.frames % budget.sunShadowEvery === 0;
      if (glow && scene.glow) {
        glow.bloom.strength = scene.glow.strength;
        glow.bloom.threshold = scene.glow.threshold;
        glow.bloom.radius = scene.glow.radius;
        try { glow.composer.render(dt); } catch { log("world: the glow failed, and is turned off"); dropGlow(); glowOn = false; renderer.render(scene.scene, scene.camera); }
      } else if (form === "filter") {
        edges ??= new EdgeFilter(Math.max(1, gl.drawingBufferWidth), Math.max(1, gl.drawingBufferHeight));
        edges.render(renderer, scene.scene, scene.camera);
      } else {
        renderer.render(scene.scene, scene.camera);
      }
      renderer.shadowMap.autoUpdate = true;
      if (overlay) {
        try { overlay(renderer); } catch { log("world: what draws over the world failed, and is dropped"); overlay = undefined; }
      }
    }
    const t4 = now();
    return [t1 - t0, t2 - t1, t3 - t2, t4 - t3];
  };

  let raf = 0, stopped = false;
  const handle: WorldViewHandle = {
    scene, gpuMemory, renderer, service, hold: false, stats,
    get budget() { return budget; },
    setDetail(detail) { budget = applyViewDetail(scene, detail); },
    observe: {
      follow: (id) => p.follow?.(id),
      fly,
      get flying() { return !!rig; },
    },
    stop() {
      stopped = true;
      fly(false);
      cancelAnimationFrame(raf);
      clearInterval(ticker);
      window.removeEventListener("resize", resize);
      window.removeEventListener("resize", resizeGlow);
      dropGlow();
      edges?.dispose();
      edges = undefined;
      p.canvas.removeEventListener("webglcontextlost", onLost);
      p.canvas.removeEventListener("webglcontextrestored", onRestored);
      service?.dispose();
      scene.dispose();
      renderer.dispose();
    },
    setResolution(percent) { resolution = percent; resize(); resizeGlow(); },
    setOverlay(o) { overlay = o; },
    frameWindow() {
      const out = { frames: windowFrames, largestGapMs: Math.max(largestGap, now() - previous) };
      windowFrames = 0; largestGap = 0;
      return out;
    },
    bufferSizes: () => ({ canvas: [gl.drawingBufferWidth, gl.drawingBufferHeight], ...(edges ? { edges: edges.size } : {}), ...(glow ? { glow: [glow.target.width, glow.target.height] as [number, number] } : {}) }),
    setGlowEffects(on) { glowOn = on; buildGlow(); },
    glowState: () => ({ active: !!glow, strength: scene.glow?.strength ?? 0.5, threshold: scene.glow?.threshold ?? 0.68 }),
    applyLook: (look) => scene.applyLook(look),
    setWindowHour: (hour) => scene.setWindowHour(hour),
    setWeather: (w) => scene.setWeather(w),
    readouts: () => ({
      ...programCounts((renderer.info.programs ?? []).map((program) => (program as { cacheKey?: string }).cacheKey ?? "")),
      treeCoverage: scene.treeCoverage, treesDrawn: scene.distantTreesDrawn,
    }),
    photographMapPicture(camera, background, want) {
      const side = Math.max(1, Math.min(want, gl.drawingBufferWidth, gl.drawingBufferHeight));
      return { side, pixels: scene.renderMapPicture(renderer, camera, background, side) };
    },
  };

  const frame = () => {
    if (stopped) return;
    raf = requestAnimationFrame(frame);
    const t = now();
    if (handle.hold) { previous = t; return; }
    const interval = t - previous;
    previous = t;
    const dt = Math.min(interval / 1000, 0.1);
    windowFrames++;
    largestGap = Math.max(largestGap, interval);
    const tickCount = ticks - ticksAtPrevious;
    ticksAtPrevious = ticks;
    stats.trace.push({ interval, drive: lastWork[0], build: lastWork[1], compile: lastWork[2], draw: lastWork[3] });
    lastWork = drive((t - started) / 1000, dt);
    workWindow.push(lastWork);
    stats.frames++;
    lastWork.forEach((w, i) => { worstWork[i] = Math.max(w, worstWork[i] * 0.985); });
    sinceLine.push(interval);
    const seconds = ((t - started) / 1000).toFixed(1);
    if (interval > STALL_MS) {
      stalls++; stallMs += interval;
      p.sendStats?.(stallLine(seconds, interval, document.visibilityState, tickCount));
    } else {
      stats.notes.note(interval, lastWork[0] + lastWork[1] + lastWork[2] + lastWork[3]);
      if (interval > LONG_FRAME_MS) p.sendStats?.(`LONG ${seconds}s ${interval.toFixed(0)}ms`);
    }
    if (t - lastLine >= 1000) {
      const s = summarise(stats.trace.newest(sinceLine.length), refreshInterval(stats.trace.frames));
      p.sendStats?.(frameLogLine({
        seconds, fps: s.fps, missed: s.missed, frames: s.frames, refreshMs: s.refresh, notes: stats.notes, work: worstWork, visibility: document.visibilityState,
        stalls, stallMs, tiles: scene.tiles.size, jitterMs: p.jitterMs?.() ?? 0, gpuBytes: gpuMemory.bufferBytes + gpuMemory.textureBytes, gpuPeakBytes: gpuMemory.peakBytes, atM: scene.followedDistance ?? 0,
      }));
      lastLine = t;
      sinceLine = [];
    }
  };
  // One frame at 1/60 s, then the loop.
  lastWork = drive(0, 1 / 60);
  stats.frames++;
  raf = requestAnimationFrame(frame);
  return handle;
}

// A ride view's looks: the schedule applies each look of the hour (or the
// pinned one) and hands it to the minimap at once, which would otherwise learn
// it only from the followed rider's pose (and show midday until that rider is
// seen). A schedule that cannot start leaves the world's own look, or else
// the blend halfway through the looks.
export function startLooks(
  v: { applyLook(look: Look): void; scene: { appliedLook: Look } }, world: World, host: Omit<ScheduleHost, "apply">,
  pin: string | null, minimap?: { setLook(look: string): void } | null,
): LookSchedule | undefined {
  const show = (look: Look) => { v.applyLook(look); minimap?.setLook(v.scene.appliedLook.key); };
  try {
    return new LookSchedule({ ...host, apply: show }, pin);
  } catch {
    show(lookByName(world.look_default) ?? blendLooks(LOOKS.midday, LOOKS.golden_hour, 0.5));
    return undefined;
  }
}
