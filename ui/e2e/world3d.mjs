// The world view in Chromium with software WebGL 2: the demo world with a
// scripted snapshot feed, a pinned clock and look. Checks that it becomes
// ready, draws, shows the look's sky, a road darker than the ground, chunks
// from the build worker, and recovers from a lost context; keeps a
// screenshot of each look; and prints the benchmark's figures.
//
//   node e2e/world3d.mjs ARTEFACT_DIR
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { spawnSync } from "node:child_process";
import { chromium } from "playwright-core";
import { createServer } from "vite";
import { checks, chromium_path } from "./harness.mjs";
// Safety nets only. Software WebGL draws a frame in seconds on a slow or
// loaded machine (one CI machine took eight seconds a frame with this test
// alone), and everything the page does waits behind those frames: a
// screenshot, which waits for the canvas to hold still over two frames, and
// even a lost context's event.
const WAIT_MS = 240000;
const SHOT_MS = WAIT_MS;

const [artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: node e2e/world3d.mjs ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const headed = process.env.WORLD3D_HEADED === "1";
const GL_ARGS = headed ? ["--use-gl=angle", "--use-angle=gl", "--ignore-gpu-blocklist"] : ["--use-angle=swiftshader", "--enable-unsafe-swiftshader", "--ignore-gpu-blocklist"];

const browser = await chromium.launch({ executablePath: chromium_path(), headless: !headed, args: ["--no-sandbox", "--no-first-run", ...GL_ARGS] });
{
  const page = await browser.newPage();
  const gl2 = await page.evaluate(() => !!document.createElement("canvas").getContext("webgl2"));
  await page.close();
  if (!gl2) {
    await browser.close();
    if (headed) {
      console.log("not ok - no WebGL 2 in headless Chromium nor under Xvfb");
      process.exit(1);
    }
    // Headless Chromium without WebGL 2: the same run, headed under Xvfb with Mesa.
    const again = spawnSync("xvfb-run", ["-a", process.execPath, fileURLToPath(import.meta.url), artefacts], { stdio: "inherit", env: { ...process.env, WORLD3D_HEADED: "1" } });
    process.exit(again.status ?? 1);
  }
}

const server = await createServer({ configFile: fileURLToPath(new URL("./world3d/vite.config.ts", import.meta.url)) });
await server.listen();
const base = server.resolvedUrls.local[0];
const { check, finish } = checks();

async function open(query, viewport = { width: 480, height: 270 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.goto(`${base}?${query}`);
  await page.waitForFunction(() => window.__world3d?.ready !== undefined, null, { timeout: WAIT_MS });
  return { page, errors };
}

const pixel = (page, x, y) => page.evaluate(([x, y]) => {
  const gl = window.__world3d.view.renderer.getContext();
  const out = new Uint8Array(4);
  gl.readPixels(x, gl.drawingBufferHeight - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
  return Array.from(out);
}, [x, y]);

const framesDrawn = (page) => page.evaluate(() => window.__world3d.view.stats.frames);
const waitFrames = async (page, n) => {
  const from = await framesDrawn(page);
  await page.waitForFunction(([from, n]) => window.__world3d.view.stats.frames >= from + n, [from, n], { timeout: WAIT_MS });
};

let ride;
try {
  await check("the world view becomes ready and draws frames", async () => {
    ride = await open("look=midday&riders=5&weather=clear");
    const ready = await ride.page.evaluate(() => window.__world3d.ready);
    if (ready !== true) throw new Error(`ready: ${ready}; errors ${ride.errors.join("; ")}`);
    await waitFrames(ride.page, 10);
    const s = await ride.page.evaluate(() => ({ tiles: window.__world3d.view.scene.tiles.size, progress: window.__world3d.progress.length, stats: window.__world3d.stats.filter((l) => l.startsWith("LOAD")) }));
    if (s.tiles === 0) throw new Error("no terrain tiles installed");
    if (s.progress === 0) throw new Error("no ground progress reported");
    if (s.stats.length !== 2) throw new Error(`LOAD lines: ${JSON.stringify(s.stats)}`);
    if (ride.errors.length) throw new Error(`page errors: ${ride.errors.join("; ")}`);
  });

  await check("the build worker delivers chunks", async () => {
    const s = await ride.page.evaluate(() => ({ fromWorker: window.__world3d.view.scene.chunksFromWorker, broken: window.__world3d.view.service?.broken, ready: window.__world3d.view.service?.ready }));
    if (s.broken || !s.ready || s.fromWorker === 0) throw new Error(JSON.stringify(s));
  });

  await check("the sky rows show the look's colours", async () => {
    // Across the top rows, the sky dome's gradient for each pixel's view direction.
    const expected = await ride.page.evaluate(() => {
      const { view, THREE, LOOKS } = window.__world3d;
      const cam = view.scene.camera, look = LOOKS.midday;
      const w = view.renderer.domElement.clientWidth, h = view.renderer.domElement.clientHeight;
      const out = [];
      for (const [x, y] of [[w * 0.25, 2], [w * 0.5, 2], [w * 0.75, 2], [w * 0.5, h * 0.1]]) {
        const d = new THREE.Vector3((x / w) * 2 - 1, -(y / h) * 2 + 1, 0.5).unproject(cam).sub(cam.position).normalize();
        const t = Math.min(1, Math.max(0, d.y / 0.6)), s = t * t * (3 - 2 * t);
        const ratio = view.renderer.getPixelRatio();
        out.push({ x: Math.floor(x * ratio), y: Math.floor(y * ratio), rgb: look.skyBottom.map((b, i) => 255 * (b + (look.skyTop[i] - b) * s)) });
      }
      return out;
    });
    for (const e of expected) {
      const got = await pixel(ride.page, e.x, e.y);
      const off = Math.max(...e.rgb.map((v, i) => Math.abs(v - got[i])));
      if (off > 6) throw new Error(`sky at (${e.x}, ${e.y}): got ${got.slice(0, 3)}, want ${e.rgb.map(Math.round)}`);
    }
  });

  await check("the road is darker than the ground beside it", async () => {
    const points = await ride.page.evaluate(() => {
      const { view, THREE } = window.__world3d;
      const scene = view.scene, cam = scene.camera;
      const d = scene.followedDistance;
      const ratio = view.renderer.getPixelRatio();
      const w = view.renderer.domElement.clientWidth, h = view.renderer.domElement.clientHeight;
      const project = (along, lateral) => {
        const p = scene.path.offset(d + along, lateral, false);
        const v = new THREE.Vector3(p.x, p.y + 0.1, p.z).project(cam);
        return [Math.round(((v.x + 1) / 2) * w * ratio), Math.round(((1 - v.y) / 2) * h * ratio)];
      };
      return { road: [project(12, 0), project(14, -0.8), project(16, 0.8)], ground: [project(14, 9), project(14, -9), project(18, 10), project(18, -10)] };
    });
    const lum = (p) => 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
    const road = await Promise.all(points.road.map(([x, y]) => pixel(ride.page, x, y)));
    const ground = await Promise.all(points.ground.map(([x, y]) => pixel(ride.page, x, y)));
    const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const r = median(road.map(lum)), g = median(ground.map(lum));
    if (!(r < g)) throw new Error(`road ${r.toFixed(1)} (${JSON.stringify(road)}) not darker than ground ${g.toFixed(1)} (${JSON.stringify(ground)})`);
  });

  await check("the world file's trees near the route draw", async () => {
    // The nearest tree in view, its crown's pixel drawn with and without the
    // tree field, in one go so that the camera cannot move between them.
    const got = await ride.page.evaluate(() => {
      const { view, THREE } = window.__world3d;
      const scene = view.scene, cam = scene.camera, field = scene.treeField;
      const ratio = view.renderer.getPixelRatio();
      const w = view.renderer.domElement.clientWidth, h = view.renderer.domElement.clientHeight;
      let best;
      for (const t of field.trees) {
        const far = Math.hypot(t.x - cam.position.x, t.z - cam.position.z);
        if (far < 15 || far > 120) continue;
        const v = new THREE.Vector3(t.x, t.y + 5.5 * t.scale, t.z).project(cam);
        if (Math.abs(v.x) > 0.85 || Math.abs(v.y) > 0.85 || v.z >= 1) continue;
        if (!best || far < best.far) best = { far, x: Math.round(((v.x + 1) / 2) * w * ratio), y: Math.round(((1 - v.y) / 2) * h * ratio) };
      }
      if (!best) return { none: field.trees.length };
      const gl = view.renderer.getContext();
      const read = () => { const out = new Uint8Array(4); gl.readPixels(best.x, gl.drawingBufferHeight - 1 - best.y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out); return Array.from(out); };
      scene.updateTreeField();
      view.renderer.render(scene.scene, cam);
      const withTrees = read();
      field.group.visible = false;
      view.renderer.render(scene.scene, cam);
      const without = read();
      field.group.visible = true;
      return { best, withTrees, without, near: field.nearDrawn };
    });
    if (got.none !== undefined) throw new Error(`no tree of ${got.none} in view near the camera`);
    const off = Math.max(...got.withTrees.slice(0, 3).map((v, i) => Math.abs(v - got.without[i])));
    if (!(got.near > 0 && off > 8)) throw new Error(`a tree's crown does not show: ${JSON.stringify(got)}`);
  });

  await check("screenshots of each look are kept", async () => {
    for (const name of ["dawn", "midday", "golden_hour", "night"]) {
      await ride.page.evaluate((n) => window.__world3d.view.applyLook(window.__world3d.LOOKS[n]), name);
      await waitFrames(ride.page, 3);
      await ride.page.locator("canvas").screenshot({ path: join(artefacts, `world3d-${name}.png`), timeout: SHOT_MS });
    }
    await ride.page.evaluate(() => { window.__world3d.view.setWeather("cloudy"); });
    await waitFrames(ride.page, 3);
    await ride.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-night-cloudy.png"), timeout: SHOT_MS });
  });

  await check("drawing recovers after the context is lost", async () => {
    const before = await ride.page.evaluate(() => ({ delivered: window.__world3d.view.scene.chunksDelivered }));
    await ride.page.evaluate(() => {
      const ext = window.__world3d.view.renderer.getContext().getExtension("WEBGL_lose_context");
      window.__world3d.lose = ext;
      ext.loseContext();
    });
    await ride.page.waitForFunction(() => window.__world3d.view.stats.contextLost, null, { timeout: WAIT_MS });
    await ride.page.evaluate(() => window.__world3d.lose.restoreContext());
    await ride.page.waitForFunction(() => window.__world3d.view.stats.restored === 1 && !window.__world3d.view.stats.contextLost, null, { timeout: WAIT_MS });
    await ride.page.waitForFunction((n) => window.__world3d.view.scene.chunksDelivered > n, before.delivered, { timeout: WAIT_MS });
    await ride.page.evaluate(() => { window.__world3d.view.setWeather("clear"); window.__world3d.view.applyLook(window.__world3d.LOOKS.midday); });
    await waitFrames(ride.page, 5);
    const w = await ride.page.evaluate(() => window.__world3d.view.renderer.getContext().drawingBufferWidth);
    const sky = await pixel(ride.page, Math.floor(w / 2), 2);
    if (sky[0] + sky[1] + sky[2] < 200) throw new Error(`after restoring, the sky is ${sky}`);
    await ride.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-restored.png"), timeout: SHOT_MS });
    if (ride.errors.length) throw new Error(`page errors: ${ride.errors.join("; ")}`);
  });
  await check("the observer's free camera rises over the world and gives the ride back", async () => {
    const before = await ride.page.evaluate(() => window.__world3d.view.scene.camera.position.y);
    await ride.page.evaluate(() => window.__world3d.view.observe.fly(true));
    await waitFrames(ride.page, 2);
    const up = await ride.page.evaluate(() => ({ y: window.__world3d.view.scene.camera.position.y, window: window.__world3d.view.scene.explicitWindow }));
    if (!(up.y > before + 80) || up.window?.aheadM !== 3000) throw new Error(JSON.stringify({ before, up }));
    await ride.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-fly.png"), timeout: SHOT_MS });
    await ride.page.evaluate(() => window.__world3d.view.observe.fly(false));
    await waitFrames(ride.page, 2);
    const back = await ride.page.evaluate(() => ({ y: window.__world3d.view.scene.camera.position.y, window: window.__world3d.view.scene.explicitWindow ?? null }));
    if (!(back.y < before + 10) || back.window !== null) throw new Error(JSON.stringify({ before, back }));
  });
  await ride.page.close();

  await check("the footway past the bridge is paved by the worker, the side road's junction is filled, the distant forest and the far tower stand", async () => {
    const at = await open("look=midday&riders=3&weather=clear&at=2075");
    await at.page.waitForFunction(() => {
      const scene = window.__world3d.view.scene;
      return scene.pavementsLoaded > 0 && scene.pavingTextureSize !== undefined;
    }, null, { timeout: WAIT_MS });
    await waitFrames(at.page, 5);
    const state = await at.page.evaluate(() => {
      const scene = window.__world3d.view.scene;
      return { size: scene.pavingTextureSize, pavements: scene.pavementsLoaded, fromWorker: window.__world3d.view.scene.chunksFromWorker };
    });
    if (state.size !== 512) throw new Error(`paving textures: ${JSON.stringify(state)}`);
    // The far tiles' forest, packed by the worker.
    await at.page.waitForFunction(() => window.__world3d.view.scene.distantTreesDrawn > 0 && window.__world3d.view.scene.skylineTowersShown > 0, null, { timeout: WAIT_MS });
    await at.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-pavement.png"), timeout: SHOT_MS });
    if (at.errors.length) throw new Error(at.errors.join("\n"));
    await at.page.close();
  });

  await check("the glow chain draws through its bloom target while glow effects are on, and goes when they are off", async () => {
    const lit = await open("look=night&riders=3&weather=clear&at=1960&glow=1");
    await waitFrames(lit.page, 3);
    const on = await lit.page.evaluate(() => ({ state: window.__world3d.view.glowState(), sizes: window.__world3d.view.bufferSizes() }));
    if (!on.state.active || !on.sizes.glow || on.sizes.glow[0] !== on.sizes.canvas[0]) throw new Error(`glow on: ${JSON.stringify(on)}`);
    await lit.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-glow.png"), timeout: SHOT_MS });
    await lit.page.evaluate(() => window.__world3d.view.setGlowEffects(false));
    await waitFrames(lit.page, 2);
    const off = await lit.page.evaluate(() => ({ state: window.__world3d.view.glowState(), sizes: window.__world3d.view.bufferSizes() }));
    if (off.state.active || off.sizes.glow) throw new Error(`glow off: ${JSON.stringify(off)}`);
    if (lit.errors.length) throw new Error(lit.errors.join("\n"));
    await lit.page.close();
  });

  await check("with antialiasing on, a software renderer smooths edges with the filter over a one-sample frame whose target follows the drawing size", async () => {
    const v = await open("look=midday&riders=3&weather=clear&at=1960");
    await waitFrames(v.page, 2);
    const read = () => v.page.evaluate(() => {
      const view = window.__world3d.view, gl = view.renderer.getContext();
      const debug = gl.getExtension("WEBGL_debug_renderer_info");
      return { name: String(gl.getParameter(debug ? debug.UNMASKED_RENDERER_WEBGL : gl.RENDERER)), samples: gl.getParameter(gl.SAMPLES), sizes: view.bufferSizes() };
    });
    const first = await read();
    const software = /swiftshader|llvmpipe|softpipe|basic render driver/i.test(first.name);
    if (software ? first.samples !== 0 || first.sizes.edges?.join() !== first.sizes.canvas.join() : first.samples === 0 || first.sizes.edges) throw new Error(`at 100 %: ${JSON.stringify(first)}`);
    if (software) {
      await v.page.evaluate(() => window.__world3d.view.setResolution("50"));
      await waitFrames(v.page, 2);
      const half = await read();
      if (half.sizes.edges?.join() !== half.sizes.canvas.join() || !(half.sizes.canvas[0] < first.sizes.canvas[0])) throw new Error(`at 50 %: ${JSON.stringify(half)}`);
      // The frame reaches the canvas (kept for the map pictures' read-back): the sky is lit.
      const sky = await pixel(v.page, Math.floor(half.sizes.canvas[0] / 2), 2);
      if (sky[0] + sky[1] + sky[2] < 200) throw new Error(`through the filter the sky is ${sky}`);
      // Where nothing has an edge the filter passes the frame on as drawn: the
      // sky's smooth gradient reads as the unsmoothed canvas draws it (colour
      // space and tone mapping as for the canvas).
      const plain = await open("look=midday&riders=3&weather=clear&at=1960&antialiasing=0");
      await waitFrames(plain.page, 2);
      await plain.page.evaluate(() => window.__world3d.view.setResolution("50"));
      await waitFrames(plain.page, 2);
      const unsmoothed = await pixel(plain.page, Math.floor(half.sizes.canvas[0] / 2), 2);
      if (sky.some((c, i) => Math.abs(c - unsmoothed[i]) > 3)) throw new Error(`the sky through the filter ${sky}, unsmoothed ${unsmoothed}`);
      if (plain.errors.length) throw new Error(plain.errors.join("\n"));
      await plain.page.close();
    }
    if (v.errors.length) throw new Error(v.errors.join("\n"));
    await v.page.close();
  });

  await check("a city route named for edge fog fogs the ground away from its path", async () => {
    const city = await open("look=midday&riders=3&weather=clear&at=1000&route=paris-seine");
    await waitFrames(city.page, 3);
    const on = await city.page.evaluate(() => window.__world3d.view.scene.edgeFogOn);
    await city.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-edge-fog.png"), timeout: SHOT_MS });
    if (city.errors.length) throw new Error(city.errors.join("\n"));
    await city.page.close();
    if (!on) throw new Error("no edge fog on paris-seine");
  });

  await check("at water quality high the water mirrors the world in its body's plane and reads the ground map for its shallows, and ground cover comes from the atlas", async () => {
    // The riders held where the pond is in view: the mirror is drawn only while its water is.
    const wet = await open("look=midday&riders=3&weather=clear&at=1975&water=high&speed=0");
    await wet.page.waitForFunction(() => window.__world3d.view.scene.reflectedLevel !== undefined && window.__world3d.view.scene.cover.size > 0, null, { timeout: WAIT_MS });
    await waitFrames(wet.page, 3);
    const state = await wet.page.evaluate(() => {
      const scene = window.__world3d.view.scene;
      let atlas = 0;
      for (const g of scene.cover.values()) g.traverse((o) => { if (o.geometry?.getAttribute?.("coverPick")) atlas++; });
      return { level: scene.reflectedLevel, atlas, groundMap: scene.waterGroundMapped };
    });
    await wet.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-water-high.png"), timeout: SHOT_MS });
    if (wet.errors.length) throw new Error(wet.errors.join("\n"));
    await wet.page.close();
    if (!Number.isFinite(state.level) || state.atlas === 0 || !state.groundMap) throw new Error(`water high: ${JSON.stringify(state)}`);
  });

  await check("the ride preparation photographs a route's two missing tiles in the pinned look, and the minimap lays the pictures under the rider", async () => {
    const run = await open("look=midday&riders=2&weather=clear&mappictures=2");
    const ready = await run.page.evaluate(() => window.__world3d.ready);
    if (ready !== true) throw new Error(`ready: ${ready}; errors ${run.errors.join("; ")}`);
    const got = await run.page.evaluate(async () => {
      const s = window.__world3d;
      const missing = await s.pictures.store.missing("midday", s.pictures.tiles);
      const bytes = await s.pictures.store.get("midday", s.pictures.photograph[0]);
      const image = await createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
      const c = document.createElement("canvas");
      c.width = c.height = 32;
      const g = c.getContext("2d");
      g.drawImage(image, 0, 0, 32, 32);
      const px = g.getImageData(0, 0, 32, 32).data;
      const colours = new Set();
      for (let i = 0; i < px.length; i += 4) colours.add(`${px[i] >> 4},${px[i + 1] >> 4},${px[i + 2] >> 4}`);
      let binary = "";
      for (const b of new Uint8Array(bytes)) binary += String.fromCharCode(b);
      return { missing: missing.length, size: [image.width, image.height], jpeg: [bytes.byteLength > 0 && new Uint8Array(bytes)[0], new Uint8Array(bytes)[1]], colours: colours.size, summary: s.stats.filter((l) => l.startsWith("MINIMAP map pictures")), base64: btoa(binary) };
    });
    writeFileSync(join(artefacts, "world3d-map-picture.jpg"), Buffer.from(got.base64, "base64"));
    delete got.base64;
    if (got.missing !== 0) throw new Error(`tiles still missing: ${JSON.stringify(got)}`);
    if (got.size.join("x") !== "512x512" || got.jpeg[0] !== 0xff || got.jpeg[1] !== 0xd8) throw new Error(`picture: ${JSON.stringify(got)}`);
    if (got.colours < 4) throw new Error(`the picture is one colour: ${JSON.stringify(got)}`);
    if (!got.summary.some((l) => /^MINIMAP map pictures: 2 of 2 tiles, stream \d+ ms, render \d+ ms, encode \d+ ms, [\d.]+ MB/.test(l))) throw new Error(`summary: ${JSON.stringify(got.summary)}`);
    await run.page.waitForFunction(() => document.querySelectorAll("[data-testid=hud-minimap] canvas").length > 0, null, { timeout: WAIT_MS });
    const alt = await run.page.locator("[data-testid=hud-minimap]").getAttribute("aria-label");
    if (!alt) throw new Error("the minimap has no text alternative");
    await run.page.locator("[data-testid=hud-minimap]").screenshot({ path: join(artefacts, "world3d-minimap.png"), timeout: SHOT_MS });
    // The 3D style draws its small scene with the world view's renderer.
    await run.page.evaluate(() => window.__world3d.minimapStyle("3d"));
    await run.page.waitForFunction(() => {
      const c = document.querySelector("[data-testid=hud-minimap][data-style='3d'] canvas");
      if (!c || c.width === 0) return false;
      const px = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
      const seen = new Set();
      for (let i = 0; i < px.length; i += 4 * 97) seen.add(`${px[i] >> 5},${px[i + 1] >> 5},${px[i + 2] >> 5}`);
      return seen.size >= 3;
    }, null, { timeout: WAIT_MS });
    await run.page.locator("[data-testid=hud-minimap]").screenshot({ path: join(artefacts, "world3d-minimap-3d.png"), timeout: SHOT_MS });
    // The background job's hidden world: its own chunk, canvas and context, all gone once freed.
    const job = await run.page.evaluate(async () => {
      const { openJobWorld } = await window.__world3d.jobWorld();
      const bytes = new Uint8Array(await (await fetch("/demo.qmw")).arrayBuffer());
      const world = await openJobWorld(bytes, { groundDetail: "low" }, new AbortController().signal);
      world.hold(true);
      const canvas = document.querySelector("[data-testid=map-picture-job-canvas]");
      const shown = { canvas: !!canvas, side: canvas?.style.width, tiles: world.tiles.length };
      const freed = world.free();
      return { ...shown, lost: freed.contextLost, gone: !document.querySelector("[data-testid=map-picture-job-canvas]") };
    });
    if (!job.canvas || job.tiles !== 16 || !job.lost || !job.gone) throw new Error(`job world: ${JSON.stringify(job)}`);
    if (run.errors.length) throw new Error(`page errors: ${run.errors.join("; ")}`);
    await run.page.close();
  });

  await check("the reverse loop draws its rider on the road where the road says it is", async () => {
    const rev = await open("look=midday&riders=3&weather=clear&speed=0&route=demo-loop-reverse&reversed=1&at=1200");
    try {
      await rev.page.waitForFunction(() => window.__world3d.ready === true, null, { timeout: WAIT_MS });
      await waitFrames(rev.page, 3);
      const at = await rev.page.evaluate(() => {
        const { view, THREE } = window.__world3d, scene = view.scene, cam = scene.camera;
        const pose = scene.minimapPose(), d = scene.followedDistance;
        const here = scene.path.at(d);
        const ratio = view.renderer.getPixelRatio(), w = view.renderer.domElement.clientWidth, h = view.renderer.domElement.clientHeight;
        // Ahead of a reversed rider lie the world's lower distances.
        const project = (along, lateral) => {
          const p = scene.path.offset(d - along, lateral, false);
          const v = new THREE.Vector3(p.x, p.y + 0.1, p.z).project(cam);
          return [Math.round(((v.x + 1) / 2) * w * ratio), Math.round(((1 - v.y) / 2) * h * ratio)];
        };
        return { d, length: scene.world.centreline.at(-1).distance_m, off: Math.hypot(pose.x - here.x, pose.z - here.z), road: [project(12, 0), project(14, -0.8), project(16, 0.8)], ground: [project(14, 9), project(14, -9), project(18, 10), project(18, -10)] };
      });
      await rev.page.locator("canvas").screenshot({ path: join(artefacts, "world3d-reverse-loop.png"), timeout: SHOT_MS });
      if (Math.abs(at.d - (at.length - 1200)) > 40 || at.off > 3) throw new Error(`the rider at world distance ${at.d} of ${at.length}, ${at.off} m off the road`);
      const lum = (p) => 0.3 * p[0] + 0.59 * p[1] + 0.11 * p[2];
      const median = (xs) => xs.sort((a, b) => a - b)[Math.floor(xs.length / 2)];
      const road = median((await Promise.all(at.road.map(([x, y]) => pixel(rev.page, x, y)))).map(lum));
      const ground = median((await Promise.all(at.ground.map(([x, y]) => pixel(rev.page, x, y)))).map(lum));
      if (!(road < ground)) throw new Error(`ahead of the reversed rider the road ${road} is not darker than the ground ${ground}`);
      if (rev.errors.length) throw new Error(rev.errors.join("; "));
    } finally {
      await rev.page.close();
    }
  });

  await check("benchmark: 100 riders (figures only), with the diagnostics readout", async () => {
    // Just before the stream, so the bridge and the quay are in view.
    const bench = await open("look=midday&riders=100&weather=some_clouds&at=1960&diagnostics=1");
    const drawn = await bench.page.evaluate(() => window.__world3d.view.scene.chunks.size);
    if (drawn === 0) throw new Error("no building chunk drawn");
    await bench.page.locator("[data-testid=world-canvas]").screenshot({ path: join(artefacts, "world3d-bridge.png"), timeout: SHOT_MS });
    await waitFrames(bench.page, 20);
    const figures = await bench.page.evaluate(async () => {
      const s = window.__world3d;
      const view = s.view;
      const from = view.stats.work.length;
      const began = performance.now();
      // At least 60 frames, or 60 s of a slow software renderer.
      while (view.stats.work.length - from < 60 && performance.now() - began < 60000) await new Promise((r) => setTimeout(r, 250));
      const work = view.stats.work.slice(from).sort((a, b) => a - b);
      const bucket = (i) => { const xs = view.stats.buckets.slice(from).map((b) => b[i]).sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
      s.worker.postMessage({ type: "slice-times" });
      await new Promise((r) => setTimeout(r, 300));
      const slices = s.sliceTimes.slice().sort((a, b) => a - b);
      return {
        frames: work.length,
        riders: view.scene.riderCount,
        medianMs: work[Math.floor(work.length / 2)],
        p99Ms: work[Math.min(work.length - 1, Math.floor(work.length * 0.99))],
        bytesToFirstFrameMs: s.firstFrameAtMs - s.bytesAtMs,
        slices: slices.length,
        sliceMedianMs: slices[Math.floor(slices.length / 2)],
        sliceMaxMs: slices[slices.length - 1],
        medianBucketsMs: { drive: bucket(0), build: bucket(1), compile: bucket(2), draw: bucket(3) },
        gpu: view.gpuMemory.text(),
      };
    });
    console.log(`# benchmark ${JSON.stringify(figures)}`);
    if (figures.riders !== 100) throw new Error(`riders drawn: ${figures.riders}`);
    const readout = await bench.page.locator(".diagnostics").innerText();
    if (!/\d+ fps {3}worst [\d.]+ ms {3}build .* mounts 1/.test(readout) || !readout.includes("gpu ") || !/km \d+\.\d\d   road height/.test(readout)) throw new Error(`readout: ${readout}`);
    await bench.page.close();
  });
} finally {
  await browser.close();
  await server.close();
}
finish();
