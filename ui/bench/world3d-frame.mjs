// The world view's frame time with 100 riders in software
// WebGL 2 (the same page and place as the benchmark of e2e/world3d.mjs),
// with a CPU profile of the main thread taken through the DevTools
// protocol while the frames are counted. Prints the figures and the
// functions that took the most time by themselves, and keeps the profile.
// Each world of WORLD3D_BENCH_WORLDS (default "demo,city": Lakeside Hills,
// then the city district; "arena" names the neon arena) is measured in turn in the same run, with the
// longest task of the main thread while it streamed and the worker's slices.
//
// With RIDERS (a list such as 100,1) each count is measured on its own page
// in the same run, and the figures' bake time and avatar bundle are printed.
// Each run is also made for every quality preset (WORLD3D_BENCH_PRESETS, as
// "preset:resolution" pairs) at every drawing size (WORLD3D_BENCH_SIZES, as
// "WIDTHxHEIGHT"): the interval between presented frames, the triangles and
// draw calls of whole frames (every pass) and the sun's shadow map, each set
// beside the budget the view keeps for its preset, with the load average.
//
//   node bench/world3d-frame.mjs OUT_DIR [FRAMES] [RIDERS]
import { mkdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { loadavg } from "node:os";
import { open_world3d_harness } from "../e2e/world3d/page.mjs";
import { gpu_process_cpu_ms, presented_intervals } from "./presented.mjs";

const [out, framesArg, ridersArg] = process.argv.slice(2);
if (!out) {
  console.error("usage: node bench/world3d-frame.mjs OUT_DIR [FRAMES]");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const FRAMES = Number(framesArg ?? 120);
const RIDERS = (ridersArg ?? "100").split(",").map(Number);
// The avatar bundle the interface loads for the riders: the near and far body, the race bike and its files.
const models = new URL("../src/lib/figures/models/", import.meta.url);
const bundleBytes = ["body-near.glb", "body-far.glb", "bike-race.glb", "bike-race-far.glb", "bike-race.json", "hands.json"].reduce((a, f) => a + statSync(new URL(f, models)).size, 0);
console.log(`# avatar bundle ${(bundleBytes / 1048576).toFixed(2)} MB`);

// The main thread's long tasks (50 ms or more) once the view is ready: the
// longest and how many, from a 'longtask' observer started with the page.
async function watchLongTasks(page) {
  await page.addInitScript(() => {
    window.__longTasks = [];
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longTasks.push([e.startTime, e.duration]); }).observe({ type: "longtask", buffered: true });
  });
}
const markReady = (page) => page.evaluate(() => { window.__readyAtMs = performance.now(); });
const longTasksAfterReady = (page) => page.evaluate(() => {
  const after = window.__longTasks.filter(([start]) => start >= window.__readyAtMs).map(([, ms]) => ms);
  return { longestMs: Math.round(Math.max(0, ...after)), count: after.length, overMs: Math.round(performance.now() - window.__readyAtMs) };
});

const { browser, server, base } = await open_world3d_harness();
const PLACES = { demo: "at=1960", city: "world=city&route=city-district&at=300", arena: "world=arena&route=neon-arena&at=20" };
// Each quality preset at the resolution the machine pick or the correction's
// ladder pairs it with ("preset:resolution"), at each drawing size.
const RUNS = (process.env.WORLD3D_BENCH_PRESETS ?? "lightest:50,light:75,balanced:100,best:100").split(",").map((r) => { const [preset, resolution = "100"] = r.split(":"); return { preset, resolution }; });
const SIZES = (process.env.WORLD3D_BENCH_SIZES ?? "640x360,1280x720").split(",").map((s) => s.split("x").map(Number));
// With WORLD3D_BENCH_PROFILE=0 only the figures against the budgets are printed.
const PROFILE = process.env.WORLD3D_BENCH_PROFILE !== "0";
// WORLD3D_BENCH_ROUNDS=N measures the whole set N times over, one round after
// another, so that runs compared side by side share the machine's load swings.
const ROUNDS = Math.max(1, Number(process.env.WORLD3D_BENCH_ROUNDS ?? 1) || 1);
// WORLD3D_BENCH_HEAP_FRAMES=N (say 600) also holds the riders still after
// each run and reads the heap the page keeps after a collection, before and
// after N frames: with nothing streaming, what grows is what the frames
// themselves allocate and keep (props, movers, riders in place). The first
// read waits until the view's one window that fills as it runs, the frame
// trace (its newest 300 frames), is full: the frames' work is held in storage
// fixed from the start, and the harness page keeps only the frame log's
// newest 100 lines.
const HEAP_FRAMES = Math.max(0, Number(process.env.WORLD3D_BENCH_HEAP_FRAMES ?? 0) || 0);
const heaps = [];
// The heap's bytes other than compiled code and V8's own tables, from a heap
// snapshot: the functions the frames run are compiled and optimised as they
// warm up (and let go again) on the machine's own schedule, which under load
// falls inside the measured frames; what the page's objects keep is the rest.
async function objectBytes(cdp) {
  const chunks = [];
  const take = (e) => chunks.push(e.chunk);
  cdp.on("HeapProfiler.addHeapSnapshotChunk", take);
  await cdp.send("HeapProfiler.takeHeapSnapshot", { reportProgress: false });
  cdp.off("HeapProfiler.addHeapSnapshotChunk", take);
  const { snapshot: { meta }, nodes, strings } = JSON.parse(chunks.join(""));
  const fields = meta.node_fields.length, type = meta.node_fields.indexOf("type"), name = meta.node_fields.indexOf("name"), self = meta.node_fields.indexOf("self_size");
  const code = meta.node_types[0].indexOf("code"), native = meta.node_types[0].indexOf("native");
  let bytes = 0;
  for (let i = 0; i < nodes.length; i += fields) {
    if (nodes[i + type] === code || (nodes[i + type] === native && strings[nodes[i + name]].startsWith("system / "))) continue;
    bytes += nodes[i + self];
  }
  return bytes;
}
async function heapOverFrames(world, preset, resolution, width, height) {
  const page = await browser.newPage({ viewport: { width, height } });
  try {
    await page.goto(`${base}?look=midday&riders=100&speed=0&weather=some_clouds&${PLACES[world]}&preset=${preset}&resolution=${resolution}`);
    await page.waitForFunction(() => window.__world3d?.ready === true && window.__world3d.view?.stats.frames > 20 && !window.__world3d.view.scene.workPending, null, { timeout: 300000, polling: 500 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.enable");
    const kept = async () => { await cdp.send("HeapProfiler.collectGarbage"); return (await cdp.send("Runtime.getHeapUsage")).usedSize; };
    // Read at the start, half way and at the end: the first half also holds
    // what warms up once (the functions the frames run compiled and optimised),
    // so a steady growth shows as the second half's.
    const frames = () => page.evaluate(() => window.__world3d.view.stats.frames);
    await page.waitForFunction(() => { const t = window.__world3d.view.stats.trace; return t.frames.length >= t.size; }, null, { timeout: 1800000, polling: 1000 });
    const objects = [];
    const read = async () => { const used = await kept(); objects.push(await objectBytes(cdp)); return used; };
    const after = async (n) => { await page.waitForFunction((k) => window.__world3d.view.stats.frames >= k, n, { timeout: 1800000, polling: 1000 }); return read(); };
    const from = await frames();
    const before = await read();
    const half = await after(from + HEAP_FRAMES / 2);
    const end = await after(from + HEAP_FRAMES);
    const mb = (x) => +(x / 1048576).toFixed(2);
    const row = { world, preset, resolution, size: `${width}x${height}`, frames: HEAP_FRAMES, beforeMB: mb(before), halfMB: mb(half), afterMB: mb(end), growthKB: Math.round((end - before) / 1024), secondHalfKB: Math.round((end - half) / 1024), objectsMB: objects.map(mb), objectsSecondHalfKB: Math.round((objects[2] - objects[1]) / 1024), load: loadavg()[0].toFixed(1) };
    heaps.push(row);
    console.log(`# heap ${JSON.stringify(row)}`);
  } finally {
    await page.close();
  }
}
const summary = [];
try {
 for (let round = 1; round <= ROUNDS; round++) {
 for (const world of (process.env.WORLD3D_BENCH_WORLDS ?? "demo,city").split(",")) {
 for (const riders of RIDERS) {
 for (const { preset, resolution } of RUNS) {
 for (const [width, height] of SIZES) {
  console.log(`## round ${round} · world ${world} · riders ${riders} · preset ${preset} at ${resolution} % · ${width} × ${height}`);
  const page = await browser.newPage({ viewport: { width, height } });
  await watchLongTasks(page);
  await page.addInitScript(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration); }).observe({ type: "longtask", buffered: true });
  });
  await page.goto(`${base}?look=midday&riders=${riders}&weather=some_clouds&${PLACES[world]}&preset=${preset}&resolution=${resolution}`);
  await page.waitForFunction(() => window.__world3d?.ready === true && window.__world3d.view?.stats.frames > 20, null, { timeout: 300000 });
  await markReady(page);
  // The longest task from here on: the riders ride on and the world streams round them.
  await page.evaluate(() => { window.__longestAtReady = window.__longest; window.__longest = 0; window.__programsAtReady = window.__world3d.view.renderer.info.programs.length;
    // What was being drawn whenever a program was built after ready.
    const r = window.__world3d.view.renderer, original = r.renderBufferDirect;
    window.__lateDraws = [];
    // And what a program built by a compile is for.
    const compile = r.compile;
    r.compile = function (scene, camera, target) {
      const before = r.info.programs.length;
      const out = compile.call(this, scene, camera, target);
      for (const p of r.info.programs.slice(before)) {
        scene.traverse((o) => {
          if (!o.material || r.properties.get(o.material).currentProgram !== p) return;
          const chain = [];
          for (let q = o; q; q = q.parent) chain.push(q.name || q.type);
          window.__lateDraws.push({ pass: "compile", visible: o.visible, object: chain.slice(0, 4).join(" < "), material: `${o.material.type} ${o.material.name}` });
        });
      }
      return out;
    };
    r.renderBufferDirect = function (camera, scene, geometry, material, object, group) {
      const before = r.info.programs.length;
      const out = original.call(this, camera, scene, geometry, material, object, group);
      if (r.info.programs.length > before) {
        const chain = [];
        for (let o = object; o; o = o.parent) chain.push(o.name || o.type);
        window.__lateDraws.push({ pass: camera.isOrthographicCamera ? "shadow" : "main", object: chain.slice(0, 4).join(" < "), material: `${material.type} ${material.name}`, attributes: Object.keys(geometry.attributes).join(",") });
      }
      return out;
    };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  const figures = await page.evaluate(async (n) => {
    const view = window.__world3d.view;
    const from = view.stats.work.length;
    const began = performance.now();
    while (view.stats.work.length - from < n && performance.now() - began < 120000) await new Promise((r) => setTimeout(r, 250));
    const work = view.stats.work.slice(from).sort((a, b) => a - b);
    const at = (q) => work[Math.min(work.length - 1, Math.floor(work.length * q))];
    const bucket = (i) => { const xs = view.stats.buckets.slice(from).map((b) => b[i]).sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
    const info = view.renderer.info.render;
    // What the scene holds: drawable objects the camera draws, and those
    // casting into the sun's shadow map (a rider's own mesh may stand aside
    // for a drawing the figures share).
    let drawables = 0, casters = 0, riderMeshes = 0;
    const kinds = {};
    const riders = new Set([...view.scene.riderModels.values()].map((e) => e.model.object));
    view.scene.scene.traverseVisible((o) => {
      if ((!o.isMesh && !o.isPoints && !o.isLine) || !o.layers.test(view.scene.camera.layers)) return;
      drawables++;
      if (o.castShadow) casters++;
      const kind = `${o.type}${o.castShadow ? "+shadow" : ""} ${o.material?.type ?? ""}`;
      kinds[kind] = (kinds[kind] ?? 0) + 1;
      for (let p = o; p; p = p.parent) if (riders.has(p)) { riderMeshes++; break; }
    });
    return {
      frames: work.length, riders: view.scene.riderCount, medianMs: at(0.5), p99Ms: at(0.99),
      medianBucketsMs: { drive: bucket(0), build: bucket(1), compile: bucket(2), draw: bucket(3) },
      calls: info.calls, triangles: info.triangles, drawables, casters, riderMeshes, kinds,
      bakeMs: view.scene.models.bundle?.template.bakeMs,
    };
  }, FRAMES);
  const { profile } = await cdp.send("Profiler.stop");
  // What the rider sees: the time between frames the page actually got to
  // draw, beside the script's own time per frame above.
  const gpuBefore = gpu_process_cpu_ms();
  const shown = await presented_intervals(page, Math.min(FRAMES, 60));
  const gpuMs = gpu_process_cpu_ms();
  // The GPU process's processor time per presented frame: the drawing's own cost, less swayed by the machine's load.
  shown.gpuCpuMsPerFrame = gpuBefore === null || gpuMs === null ? null : Math.round((gpuMs - gpuBefore) / shown.frames);
  console.log(`# presented ${JSON.stringify(shown)}`);
  // The draws of one frame by what they draw (render target: main, shadow map or other).
  const draws = await page.evaluate(async () => {
    const view = window.__world3d.view, scene = view.scene, r = view.renderer;
    const groups = [
      ["terrain", [...scene.terrain.materials.values()]], ["cover", [scene.coverStream.coverMaterial, scene.coverStream.coverAtlasMaterial, scene.coverStream.stoneMaterial]],
      ["chunks", Object.values(scene.chunkStream.materials)], ["ways", [...scene.waysAndWater.wayMaterials.values()]], ["pavements", [scene.pavementStream.pavementMaterial, scene.pavementStream.apronMaterial]],
      ["forest", Object.values(scene.forestStream.materials)], ["riders", Object.values(scene.models.materials ?? {})],
    ];
    // Draws of materials no stream names are told by the group they hang in (props, tree pits, the tree field, park life).
    const holders = [["props", scene.propField.group], ["tree pits", scene.treePits], ["trees", scene.treeField.group], ["park life", scene.parkLife.group]];
    const heldIn = (o) => { for (let p = o; p; p = p.parent) { const h = holders.find(([, g]) => g === p); if (h) return h[0]; } return undefined; };
    const kindOf = (m, o) => groups.find(([, ms]) => ms.includes(m))?.[0] ?? heldIn(o) ?? m.type;
    const counts = {};
    const original = r.renderBufferDirect;
    r.renderBufferDirect = function (camera, sceneArg, geometry, material, object, group) {
      const pass = camera.isOrthographicCamera && camera !== scene.camera ? "shadow or mask" : "main";
      const key = `${pass} ${kindOf(material, object)}`;
      counts[key] = (counts[key] ?? 0) + 1;
      return original.call(this, camera, sceneArg, geometry, material, object, group);
    };
    const from = view.stats.frames;
    while (view.stats.frames < from + 2) await new Promise((res) => setTimeout(res, 50));
    for (const k of Object.keys(counts)) delete counts[k];
    while (view.stats.frames < from + 3) await new Promise((res) => setTimeout(res, 50));
    r.renderBufferDirect = original;
    return counts;
  });
  console.log(`# draws in one frame ${JSON.stringify(draws)}`);
  // Triangles and draw calls of whole frames, every pass counted (the sun's
  // shadow map, the contact-shadow mask, a reflection and the main view),
  // beside the budget the view keeps for its preset.
  const load = await page.evaluate(async () => {
    const view = window.__world3d.view, info = view.renderer.info;
    const next = async (k) => { const from = view.stats.frames; while (view.stats.frames < from + k) await new Promise((res) => setTimeout(res, 10)); };
    await next(1);
    info.autoReset = false;
    info.reset();
    const from = view.stats.frames;
    await next(3);
    const frames = view.stats.frames - from;
    const figures = { triangles: Math.round(info.render.triangles / frames), calls: Math.round(info.render.calls / frames) };
    info.autoReset = true;
    return { ...figures, budget: view.budget ?? null, shadowMap: view.scene.sun?.shadow.mapSize.x ?? null, sunShadow: view.scene.sun?.castShadow ?? null };
  });
  const shadowDraws = Object.entries(draws).filter(([k]) => k.startsWith("shadow")).reduce((a, [, n]) => a + n, 0);
  const longTasks = await longTasksAfterReady(page);
  const row = { round, world, preset, resolution, size: `${width}x${height}`, longTasks, medianMs: shown.medianMs, p90Ms: shown.p90Ms, gpuCpuMsPerFrame: shown.gpuCpuMsPerFrame, triangles: load.triangles, calls: load.calls, shadowDraws, shadowMap: load.sunShadow ? load.shadowMap : 0, budget: load.budget, load: loadavg()[0].toFixed(1) };
  summary.push(row);
  console.log(`# against the budget ${JSON.stringify(row)}`);
  writeFileSync(join(out, `world3d-frame-${world}${riders === 100 ? "" : `-${riders}`}-${preset}-${resolution}-${width}x${height}${ROUNDS > 1 ? `-${round}` : ""}.cpuprofile`), JSON.stringify(profile));
  const streaming = await page.evaluate(async () => {
    const w = window.__world3d.worker;
    w?.postMessage({ type: "slice-times" });
    await new Promise((r) => setTimeout(r, 500));
    const slices = window.__world3d.sliceTimes;
    // The slowest traced frame by its parts, and the shader programs built after ready (each a stall when built late).
    const trace = window.__world3d.view.stats.trace.frames;
    const worst = trace.reduce((a, f) => (f.drive + f.build + f.compile + f.draw > a.drive + a.build + a.compile + a.draw ? f : a), trace[0]);
    const programs = window.__world3d.view.renderer.info.programs;
    return { slowestFrame: worst && Object.fromEntries(Object.entries(worst).map(([k, v]) => [k, Math.round(v)])), programsAtReady: window.__programsAtReady, programsNow: programs.length, lateDraws: window.__lateDraws, programsAfterReady: programs.slice(window.__programsAtReady).map((p) => `${p.cacheKey.slice(0, 20)}…${p.cacheKey.slice(-160)}`).slice(0, 12), longestMainTaskMs: window.__longest, longestTaskBeforeReadyMs: window.__longestAtReady, workerSlices: slices.length, workerBusyMs: Math.round(slices.reduce((a, b) => a + b, 0)), longestSliceMs: Math.round(Math.max(0, ...slices)), chunks: window.__world3d.view.scene.chunksFromWorker };
  });
  console.log(`# streaming ${JSON.stringify(streaming)}`);
  console.log(`# frame ${JSON.stringify(figures)}`);

  if (PROFILE) {
  // Self time per function over the profile's samples.
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  const dts = profile.timeDeltas;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").slice(-2).join("/").replace(/\?.*$/, "")}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dts[i + 1] ?? 0) / 1000);
  });
  // The longest run of busy samples (the longest task the profile saw), by inclusive time per function.
  const parentOf = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parentOf.set(c, n.id);
  const idle = (id) => byId.get(id).callFrame.functionName === "(idle)";
  let best = { ms: 0, from: 0, to: 0 }, runFrom = -1, runMs = 0;
  profile.samples.forEach((id, i) => {
    if (idle(id)) { if (runMs > best.ms) best = { ms: runMs, from: runFrom, to: i }; runFrom = -1; runMs = 0; return; }
    if (runFrom < 0) runFrom = i;
    runMs += (dts[i + 1] ?? 0) / 1000;
  });
  const inclusive = new Map();
  for (let i = best.from; i < best.to; i++) {
    const seenHere = new Set();
    for (let id = profile.samples[i]; id !== undefined; id = parentOf.get(id)) {
      const f = byId.get(id).callFrame;
      const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").slice(-2).join("/").replace(/\?.*$/, "")}:${f.lineNumber + 1}`;
      if (seenHere.has(key)) continue;
      seenHere.add(key);
      inclusive.set(key, (inclusive.get(key) ?? 0) + (dts[i + 1] ?? 0) / 1000);
    }
  }
  console.log(`# longest busy run in the profile ${best.ms.toFixed(0)} ms`);
  for (const [k, ms] of [...inclusive].sort((a, b) => b[1] - a[1]).slice(0, 30)) console.log(`${ms.toFixed(1).padStart(8)} ms  ${k}`);
  const total = [...self.values()].reduce((a, b) => a + b, 0);
  console.log(`# profile ${total.toFixed(0)} ms sampled`);
  for (const [k, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 40)) console.log(`${ms.toFixed(1).padStart(8)} ms ${((100 * ms) / total).toFixed(1).padStart(5)} %  ${k}`);
  }
  await page.close();
  if (HEAP_FRAMES > 0 && riders === 100) await heapOverFrames(world, preset, resolution, width, height);
 }
 }
 }
 }
 }
  // One line per run: the presented interval against the preset's budget.
  console.log("# world preset res size | presented median p90 ms | GPU process CPU ms per frame | triangles / budget | calls / budget | shadow map | longest main-thread task after ready ms (tasks ≥ 50 ms) | load");
  for (const r of summary) {
    const b = r.budget ?? {};
    console.log(`# ${ROUNDS > 1 ? `round ${r.round} ` : ""}${r.world} ${r.preset} ${r.resolution} ${r.size} | ${r.medianMs?.toFixed(1)} ${r.p90Ms?.toFixed(1)} | ${r.gpuCpuMsPerFrame ?? "-"} | ${r.triangles} / ${b.triangles ?? "-"} | ${r.calls} / ${b.drawCalls ?? "-"} | ${r.shadowMap} | ${r.longTasks.longestMs} (${r.longTasks.count} in ${(r.longTasks.overMs / 1000).toFixed(0)} s) | ${r.load}`);
  }
  if (heaps.length > 0) {
    console.log(`# world preset res size | heap kept after a collection, MB, at the start, half way and after ${HEAP_FRAMES} frames with the riders held | growth KB, in all and in the second half | load`);
    for (const h of heaps) console.log(`# ${h.world} ${h.preset} ${h.resolution} ${h.size} | ${h.beforeMB} ${h.halfMB} ${h.afterMB} | ${h.growthKB} ${h.secondHalfKB} | ${h.load}`);
    console.log("# world preset res size | of which neither compiled code nor V8's own tables, MB, at the start, half way and at the end | KB in the second half");
    for (const h of heaps) console.log(`# ${h.world} ${h.preset} ${h.resolution} ${h.size} | ${h.objectsMB.join(" ")} | ${h.objectsSecondHalfKB}`);
  }
} finally {
  await browser.close();
  await server.close();
}
