// What the rider figures cost the main thread each frame, apart from the GL
// drawing: the ride scene's rider placement (`RiderDrawing.setRiders` over
// `FigureRiderModels`), the scene's matrix update and the renderer's own walk
// over what it would draw (frustum test of each mesh, skeleton update of each
// skinned mesh seen, and how many bone sets are sent), for 100 riders against one, on the demo road as the
// world view's benchmark places them (6 m apart behind the followed rider)
// and as a bunch (riders two abreast, 2 m apart, around the followed rider),
// and with the riders ahead of the followed rider, most of them far and in view:
// there each run is made with the far riders drawn together and each on its own,
// in alternating rounds; and the bunch, most of its riders near, is run with the
// near riders each on its own (a preset drawing contact shadows) and drawn
// together (one that draws none), in alternating rounds.
// The whole frame with GL is measured by bench/world3d-frame.mjs; this one is
// steady under the machine's load, so it shows what a change to the figures
// saves.
// Each layout also gives the garbage a frame of 100 riders makes: what the
// sampling heap profiler saw allocated over the timed frames, collected or not.
// Run: vite-node bench/figures-frame.ts [FRAMES]
import { performance } from "node:perf_hooks";
import { Session } from "node:inspector/promises";
import { loadavg } from "node:os";
import * as THREE from "three";
import { demoWorldInput } from "../tools/demo-world/generate";
import { readWorldFile } from "../src/lib/world/read";
import { writeWorldFile } from "../src/lib/world/write";
import { RiddenPath, type DrawnRider } from "../src/lib/world3d/riders";
import { RiderDrawing, type RiderHost } from "../src/lib/world3d/rider-drawing";
import { FigureRiderModels } from "../src/lib/figures/figure";
import { FRAME_BUDGETS, type FrameBudget } from "../src/lib/world3d/budgets";
import { diskTemplate } from "../src/lib/figures/fixture.test-helpers";

const FRAMES = Number(process.argv[2] ?? 600);
const world = readWorldFile(writeWorldFile(demoWorldInput()), { pregrade: false });
const template = await diskTemplate();

type Layout = (i: number) => { back: number; lane: number };
const LAYOUTS: Record<string, Layout> = {
  line: (i) => ({ back: i * 6, lane: ((i % 5) - 2) * 0.35 }),
  bunch: (i) => ({ back: Math.floor(i / 2) * 2, lane: i % 2 ? 0.3 : -0.3 }),
  ahead: (i) => ({ back: -i * 6, lane: ((i % 5) - 2) * 0.35 }),
};

// The renderer's walk: what projectObject does for each visible mesh.
const frustum = new THREE.Frustum(), pv = new THREE.Matrix4();
// Answers the meshes drawn and the bone sets (skeletons) sent.
function walk(scene: THREE.Scene, camera: THREE.PerspectiveCamera): { drawn: number; skeletons: number } {
  pv.multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  frustum.setFromProjectionMatrix(pv);
  let drawn = 0, skeletons = 0;
  const visit = (o: THREE.Object3D): void => {
    if (!o.visible) return;
    if (o instanceof THREE.Mesh && (!o.frustumCulled || frustum.intersectsObject(o))) {
      if (o instanceof THREE.SkinnedMesh && o.skeleton.frame !== frameNo) { o.skeleton.update(); o.skeleton.frame = frameNo; skeletons++; }
      drawn++;
    }
    for (const c of o.children) visit(c);
  };
  visit(scene);
  return { drawn, skeletons };
}
let frameNo = 0;

const inspector = new Session();
inspector.connect();
await inspector.post("HeapProfiler.enable");
interface SampledNode { selfSize: number; children: SampledNode[] }
const allocated = (n: SampledNode): number => n.children.reduce((sum, c) => sum + allocated(c), n.selfSize);

async function run(count: number, layout: Layout, together = true, garbage = false, budget?: FrameBudget): Promise<{ median: number; p95: number; drawn: number; skeletons: number; kbPerFrame?: number }> {
  const scene = new THREE.Scene();
  const camera = new THREE.PerspectiveCamera(55, 16 / 9, 0.1, 3000);
  const models = new FigureRiderModels({ template }, () => {});
  models.camera = camera;
  models.drawFarTogether = together;
  const host: RiderHost = { world, scene, camera, ridePath: new RiddenPath(world), models, aimSun: () => {}, worldDistance: (d) => d };
  const drawing = new RiderDrawing(host);
  // A budget decides whether near riders are drawn together: only where no contact shadows are drawn.
  drawing.budget = budget;
  const riders: DrawnRider[] = Array.from({ length: count }, (_, i) => ({
    id: i + 1, distance_m: 0, cadence_rpm: 88, power_w: 220, lane: layout(i).lane, speed_ms: 9, server_speed_ms: 9, gradient: 0.01, yaw_rad: 0, ftp_w: null, zone: null,
  }));
  const times: number[] = [];
  let seen = { drawn: 0, skeletons: 0 };
  const warm = Math.floor(FRAMES / 5);
  for (let f = 0; f < FRAMES; f++) {
    if (garbage && f === warm) await inspector.post("HeapProfiler.startSampling", { samplingInterval: 256, includeObjectsCollectedByMajorGC: true, includeObjectsCollectedByMinorGC: true });
    frameNo++;
    for (let i = 0; i < count; i++) riders[i].distance_m = 1960 + f * 0.15 - layout(i).back;
    const t0 = performance.now();
    drawing.setRiders(riders, 1, 1 / 60, 0);
    scene.updateMatrixWorld();
    seen = walk(scene, camera);
    if (f >= warm) times.push(performance.now() - t0);
  }
  let kbPerFrame: number | undefined;
  if (garbage) {
    const { profile } = (await inspector.post("HeapProfiler.stopSampling")) as { profile: { head: SampledNode } };
    kbPerFrame = allocated(profile.head) / (FRAMES - warm) / 1024;
  }
  drawing.dispose();
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], p95: times[Math.floor(times.length * 0.95)], ...seen, kbPerFrame };
}

const line = (r: Awaited<ReturnType<typeof run>>) => `${r.median.toFixed(3)} ms (p95 ${r.p95.toFixed(3)}, ${r.drawn} meshes, ${r.skeletons} bone sets)`;
for (const [name, layout] of Object.entries(LAYOUTS)) {
  await run(100, layout);
  const { kbPerFrame } = await run(100, layout, true, true);
  console.log(`figures frame, ${name}: 100 riders make ${kbPerFrame!.toFixed(1)} KB of garbage a frame`);
  if (name === "ahead") {
    for (let round = 1; round <= 3; round++) {
      const one = await run(1, layout), own = await run(100, layout, false), together = await run(100, layout, true);
      console.log(`figures frame, ${name}, round ${round}: 1 rider ${line(one)}, 100 riders each on its own ${line(own)}, 100 riders far ones together ${line(together)} · load ${loadavg()[0].toFixed(1)}`);
    }
    continue;
  }
  if (name === "bunch") {
    for (let round = 1; round <= 3; round++) {
      // The light preset's budget as it is, and with contact shadows: nothing else between them differs.
      const own = await run(100, layout, true, false, { ...FRAME_BUDGETS.light, contactShadows: true }), together = await run(100, layout, true, false, FRAME_BUDGETS.light);
      console.log(`figures frame, ${name}, round ${round}: 100 riders near ones each on its own ${line(own)}, near ones together ${line(together)} · load ${loadavg()[0].toFixed(1)}`);
    }
  }
  const one = await run(1, layout), hundred = await run(100, layout);
  console.log(`figures frame, ${name}: 1 rider ${one.median.toFixed(3)} ms (p95 ${one.p95.toFixed(3)}, ${one.drawn} meshes, ${one.skeletons} bone sets), 100 riders ${hundred.median.toFixed(3)} ms (p95 ${hundred.p95.toFixed(3)}, ${hundred.drawn} meshes, ${hundred.skeletons} bone sets), +${(hundred.median - one.median).toFixed(3)} ms · load ${loadavg()[0].toFixed(1)}`);
}
