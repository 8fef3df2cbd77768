// The riders as figures in Chromium with software WebGL 2, on the world
// view's test page: the own rider in each pose, near and far; each bike in
// its kit; a robot pacer; the jersey drawn in its kit's colour; a group of
// 100 riders. Screenshots are kept as artefacts.
//
//   node e2e/figures.mjs ARTEFACT_DIR
import { mkdirSync, readdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { checks } from "./harness.mjs";
import { open_world3d_harness } from "./world3d/page.mjs";
// Safety nets only: a software renderer on a loaded machine draws a frame in seconds.
const WAIT_MS = 240000;

const [artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: node e2e/figures.mjs ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { browser, server, base } = await open_world3d_harness();
const { check, finish } = checks();

async function open(query) {
  const page = await browser.newPage({ viewport: { width: 480, height: 320 } });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.goto(`${base}?${query}`);
  await page.waitForFunction(() => window.__world3d?.ready !== undefined, null, { timeout: WAIT_MS });
  const ready = await page.evaluate(() => window.__world3d.ready);
  if (ready !== true) throw new Error(`not ready: ${errors.join("; ")}`);
  return { page, errors };
}
const frames = (page, n) => page.evaluate((n) => new Promise((resolve) => {
  const v = window.__world3d.view, from = v.stats.frames;
  const wait = () => (v.stats.frames >= from + n ? resolve() : setTimeout(wait, 50));
  wait();
}), n);

// Holds the frame loop and photographs one rider from its side (or `back` from behind) at `metres`,
// posed once more at its level; answers what the page knows of it.
const photograph = (page, id, { metres = 2.8, lod, back = false } = {}) => page.evaluate(({ id, metres, lod, back }) => {
  const { view, THREE } = window.__world3d;
  const scene = view.scene;
  view.hold = true;
  const figure = scene.riderModels.get(id).model;
  if (lod) figure.show(lod);
  const o = figure.object;
  const side = (back ? new THREE.Vector3(0.6, 1.6, -metres) : new THREE.Vector3(metres, 1.1, 0.25)).applyQuaternion(o.quaternion).add(o.position);
  scene.camera.position.copy(side);
  scene.camera.lookAt(o.position.clone().add(new THREE.Vector3(0, 0.85, 0)));
  scene.camera.updateMatrixWorld();
  // The figures take this camera's view, then the rider is posed in it.
  scene.models.advance(0);
  figure.pose(0, figure.distance ?? 0, 0);
  o.updateMatrixWorld(true);
  view.renderer.render(scene.scene, scene.camera);
  // Where the jersey is: the middle of the back, on screen; and higher up, where a chest band prints.
  const gl = view.renderer.getContext();
  const boneAt = (bone) => { let at; o.traverse((b) => { if (b.isBone && b.name === bone && !at) at = b.getWorldPosition(new THREE.Vector3()); }); return at; };
  const pixelOf = (at) => {
    const p = at.clone().project(scene.camera);
    const x = Math.round(((p.x + 1) / 2) * gl.drawingBufferWidth), y = Math.round(((p.y + 1) / 2) * gl.drawingBufferHeight);
    const px = new Uint8Array(4);
    gl.readPixels(x, y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, px);
    return [...px].slice(0, 3);
  };
  const pixelAt = (bone, up) => pixelOf(boneAt(bone).add(new THREE.Vector3(0, up, 0)));
  // The pixels up the back, from the lowest spine bone to the neck.
  const spine = (n) => Array.from({ length: n }, (_, k) => pixelOf(boneAt("spine_01").lerp(boneAt("neck_01"), k / (n - 1))));
  return { pose: figure.poseName, lod: figure.lod, bike: figure.drawn.bikeModel, robot: figure.drawn.robot, jersey: figure.colours.jersey, design: figure.colours.design, pixel: pixelAt("spine_02", 0.02), back: spine(24) };
}, { id, metres, lod, back });
const release = (page) => page.evaluate(() => { window.__world3d.view.hold = false; });
const shot = (page, name) => page.locator("canvas").first().screenshot({ path: join(artefacts, `figures-${name}.png`), timeout: WAIT_MS });

// What the riders report for each pose (the own rider rides unsheltered).
const POSES = {
  hoods: { speed: 7, gradient: 0, power: 180, cadence: 88 },
  drops: { speed: 10, gradient: 0, power: 220, cadence: 92 },
  climb: { speed: 4, gradient: 5, power: 250, cadence: 88 },
  stand: { speed: 3, gradient: 5, power: 300, cadence: 60 },
  sprint: { speed: 12.5, gradient: 0, power: 700, cadence: 110 },
  tuck: { speed: 17, gradient: -4, power: 5, cadence: 0 },
};

try {
  let ride;
  await check("the own rider takes a pose from what it reports, and is drawn in each pose near and far", async () => {
    // The chooser at the page's own pace: riding downhill fast without pedalling tucks.
    ride = await open("look=midday&riders=4&kits=1&weather=clear&speed=17&gradient=-4&power=5&cadence=0");
    await ride.page.waitForFunction(() => window.__world3d.view.scene.riderModels.get(1)?.model.poseName === "tuck", null, { timeout: WAIT_MS });
    await ride.page.evaluate((i) => Object.assign(window.__world3d.inputs, i), POSES.hoods);
    // Then each pose held while it is photographed (the chooser's rules are the unit tests').
    for (const pose of Object.keys(POSES)) {
      await ride.page.evaluate((pose) => {
        const { view } = window.__world3d;
        view.hold = true;
        const f = view.scene.riderModels.get(1).model;
        Object.assign(f.path, { from: pose, to: pose, t: 1, queued: undefined });
      }, pose);
      const near = await photograph(ride.page, 1, { lod: "near" });
      await shot(ride.page, `${pose}-near`);
      const far = await photograph(ride.page, 1, { lod: "far", metres: 4 });
      await shot(ride.page, `${pose}-far`);
      await photograph(ride.page, 1, { lod: "near" });
      if (near.pose !== pose || far.pose !== pose || near.lod !== "near" || far.lod !== "far") throw new Error(`${pose}: ${JSON.stringify({ near, far })}`);
    }
    await release(ride.page);
  });

  await check("each rider rides the bike and wears the kit its snapshot names; the jersey is drawn in its colour", async () => {
    await ride.page.waitForFunction(() => [1, 3, 4].every((id) => window.__world3d.view.scene.riderModels.get(id)?.model.drawn?.bikeModel === ["race", "aero", "classic", "gravel"][id - 1]), null, { timeout: WAIT_MS });
    await frames(ride.page, 2);
    const seen = {};
    for (const id of [1, 3, 4]) {
      seen[id] = await photograph(ride.page, id, { back: true, metres: 2.6 });
      await shot(ride.page, `bike-${seen[id].bike}`);
    }
    await release(ride.page);
    const [red, white, blue] = [seen[1].pixel, seen[3].pixel, seen[4].pixel];
    if (seen[1].jersey !== "#d7263d" || !(red[0] > red[1] + 50 && red[0] > red[2] + 50)) throw new Error(`rider 1's jersey is not drawn red: ${JSON.stringify(seen[1])}`);
    if (!(Math.min(...white) > 150)) throw new Error(`rider 3's jersey is not drawn white: ${JSON.stringify(seen[3])}`);
    if (!(blue[2] > blue[0] + 40)) throw new Error(`rider 4's jersey is not drawn blue: ${JSON.stringify(seen[4])}`);
    // Rider 1's design prints a white band across the upper back over the red.
    const printed = seen[1].back.filter((c) => Math.min(...c) > 150).length, plain = seen[1].back.filter((c) => c[0] > c[1] + 50 && c[0] > c[2] + 50).length;
    if (seen[1].design !== "zembrane-red" || !printed || plain < printed) throw new Error(`rider 1's jersey shows no print: ${JSON.stringify(seen[1])}`);
  });

  await check("every kept design atlas decodes in the browser at the size its name gives", async () => {
    const kit = join(dirname(fileURLToPath(import.meta.url)), "../src/lib/figures/kit");
    const files = readdirSync(kit, { recursive: true }).filter((f) => String(f).endsWith(".webp")).map(String);
    const bad = [];
    for (let k = 0; k < files.length; k += 16) {
      const batch = files.slice(k, k + 16).map((name) => ({ name, b64: readFileSync(join(kit, name)).toString("base64") }));
      bad.push(...await ride.page.evaluate(async (batch) => {
        const out = [];
        for (const { name, b64 } of batch) {
          const size = Number(/-(\d+)\.webp$/.exec(name)[1]);
          try {
            const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
            const image = await createImageBitmap(new Blob([bytes], { type: "image/webp" }), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
            if (image.width !== size || image.height !== size) out.push(`${name}: ${image.width}×${image.height}`);
          } catch (e) { out.push(`${name}: ${e}`); }
        }
        return out;
      }, batch));
    }
    if (files.length < 100 || bad.length) throw new Error(`${files.length} atlases; ${bad.join("; ")}`);
  });

  await check("the rich body's textures decode at their sizes; the skin's mean colour is the one the material divides by", async () => {
    const models = join(dirname(fileURLToPath(import.meta.url)), "../src/lib/figures/models");
    const files = readdirSync(models).filter((f) => /\.(png|jpg)$/.test(f));
    const sizes = { "skin.jpg": 512, "skin-mask.png": 256, "hair.png": 256, "hair-normal.png": 256, "brows.png": 64, "lashes.png": 64, "eye.png": 64 };
    const got = await ride.page.evaluate(async (list) => {
      const out = {};
      for (const { name, b64 } of list) {
        const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
        const image = await createImageBitmap(new Blob([bytes]), { premultiplyAlpha: "none", colorSpaceConversion: "none" });
        const c = new OffscreenCanvas(image.width, image.height).getContext("2d");
        c.drawImage(image, 0, 0);
        const d = c.getImageData(0, 0, image.width, image.height).data;
        // The mean in linear light.
        const lin = (v) => { const x = v / 255; return x <= 0.04045 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4; };
        const mean = [0, 0, 0];
        for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) mean[k] += lin(d[i + k]);
        out[name] = { w: image.width, h: image.height, mean: mean.map((m) => m / (d.length / 4)) };
      }
      return out;
    }, files.map((name) => ({ name, b64: readFileSync(join(models, name)).toString("base64") })));
    for (const [name, size] of Object.entries(sizes)) if (got[name]?.w !== size || got[name]?.h !== size) throw new Error(`${name}: ${JSON.stringify(got[name])}`);
    for (const name of ["jersey-folds-seated.png", "jersey-folds-standing.png", "shorts-folds-seated.png", "shorts-folds-standing.png"]) if (got[name]?.w !== 256) throw new Error(`${name}: ${JSON.stringify(got[name])}`);
    const want = [0.744394, 0.400191, 0.253648];
    if (got["skin.jpg"].mean.some((m, k) => Math.abs(m - want[k]) > 0.02)) throw new Error(`the skin's mean: ${got["skin.jpg"].mean}`);
  });

  await check("the pacer rides as a robot once the robot models have loaded", async () => {
    await ride.page.waitForFunction(() => window.__world3d.view.scene.riderModels.get(2)?.model.drawn?.robot === true, null, { timeout: WAIT_MS });
    await frames(ride.page, 2);
    const robot = await photograph(ride.page, 2, { metres: 2.8 });
    await shot(ride.page, "robot");
    await release(ride.page);
    if (!robot.robot || robot.jersey !== "#3a3f46") throw new Error(JSON.stringify(robot));
    if (ride.errors.length) throw new Error(ride.errors.join("; "));
    await ride.page.close();
  });

  await check("a rider who stops unclips, perches with a foot down, then stands astride; a baked rider too", async () => {
    // Its own small page with three riders, rolling at 2 m/s without pedalling: they park the
    // cranks and unclip, and once under 0.3 m/s put the foot down.
    const stop = await open("look=midday&riders=3&kits=1&weather=clear&speed=2&gradient=0&power=0&cadence=0");
    const ride = stop;
    await ride.page.waitForFunction(() => window.__world3d.view.scene.riderModels.get(1)?.model.stop?.ch.twist >= 1, null, { timeout: WAIT_MS });
    await ride.page.evaluate(() => Object.assign(window.__world3d.inputs, { speed: 0.2 }));
    // How high each foot's ball stands above the road, the lean of the bike, the phase.
    const stance = (id) => ride.page.evaluate((id) => {
      const { view, THREE } = window.__world3d;
      const f = view.scene.riderModels.get(id).model;
      f.object.updateMatrixWorld(true);
      const up = (name) => { let y; f.object.traverse((b) => { if (b.isBone && b.name === name && y === undefined) y = b.getWorldPosition(new THREE.Vector3()).y; }); return y - f.object.position.y; };
      return { phase: f.stopPhase, left: up("ball_l"), right: up("ball_r"), lean: f.drawn.target.rock.rotation.z };
    }, id);
    const phase = (id, want) => ride.page.waitForFunction(({ id, want }) => window.__world3d.view.scene.riderModels.get(id)?.model.stopPhase === want, { id, want }, { timeout: WAIT_MS });
    await phase(1, "perched");
    await frames(ride.page, 2);
    const perched = await stance(1);
    await photograph(ride.page, 1, { metres: 3 });
    await shot(ride.page, "stop-perched");
    await release(ride.page);
    if (!(perched.left < 0.06 && perched.right > 0.15 && perched.lean < -0.05)) throw new Error(`perched: ${JSON.stringify(perched)}`);
    // A rider found standing still somewhere new (a jump of the distance) is drawn astride at once.
    await ride.page.evaluate(() => window.__world3d.moveTo(window.__world3d.view.scene.riderModels.get(1).model.distance + 400));
    await ride.page.waitForFunction(() => window.__world3d.view.scene.riderModels.get(1).model.stop?.ch.astride >= 1, null, { timeout: WAIT_MS });
    await frames(ride.page, 2);
    const astride = await stance(1);
    await photograph(ride.page, 1, { metres: 3 });
    await shot(ride.page, "stop-astride");
    await release(ride.page);
    if (!(astride.left < 0.06 && astride.right < 0.06 && astride.lean < -0.1)) throw new Error(`astride: ${JSON.stringify(astride)}`);
    // A baked rider plays the stop tables once they are baked (in the bake worker, or a few rows a frame).
    await ride.page.waitForFunction(() => {
      const s = window.__world3d.view.scene, f = s.riderModels.get(3)?.model;
      return f?.stop?.ch.astride >= 1 && s.models.bundle.template.stops.table("stop:foot") !== undefined;
    }, null, { timeout: WAIT_MS });
    await photograph(ride.page, 3, { metres: 3 });
    const baked = await stance(3);
    await shot(ride.page, "stop-astride-baked");
    await release(ride.page);
    if (!(baked.left < 0.08 && baked.right < 0.08 && baked.lean < -0.1)) throw new Error(`baked astride: ${JSON.stringify(baked)}`);
    if (stop.errors.length) throw new Error(stop.errors.join("; "));
    await stop.page.close();
  });

  await check("a group of 100 riders on the demo road", async () => {
    const group = await open("look=midday&riders=100&kits=1&weather=clear");
    await frames(group.page, 3);
    // Far riders are drawn together only once settled in a pose (not between two), which on a quiet
    // machine three frames after the start they may not be yet.
    await group.page.waitForFunction(() => [...window.__world3d.view.scene.riderModels.values()].some((e) => e.model.inCrowd && e.model.id !== 1), null, { timeout: WAIT_MS });
    const state = await group.page.evaluate(() => {
      const { view, THREE } = window.__world3d;
      const s = view.scene;
      const figures = [...s.riderModels.values()].map((e) => e.model);
      // Looking up the road over the group from above its tail.
      view.hold = true;
      const head = s.riderModels.get(1).model.object.position, tail = s.riderModels.get(40).model.object.position;
      s.camera.position.copy(tail).add(new THREE.Vector3(0, 14, 0)).addScaledVector(tail.clone().sub(head).normalize(), 12);
      s.camera.lookAt(head.clone().lerp(tail, 0.6));
      s.camera.updateMatrixWorld();
      view.renderer.render(s.scene, s.camera);
      return { riders: s.riderCount, near: figures.filter((f) => f.lod === "near").length, far: figures.filter((f) => f.lod === "far").length, offThread: s.models.bundle?.template.bakedOffThread };
    });
    await shot(group.page, "group-100");
    // A rider drawn with the others in one draw looks as its own level drawn on its own, far and near:
    // the same pose, crank, kit and place, pixel for pixel within the blend of two crank steps.
    for (const lod of ["far", "near"]) {
      const same = await group.page.evaluate(async (lod) => {
        const { view, THREE } = window.__world3d;
        const s = view.scene, models = s.models;
        const figure = [...s.riderModels.values()].map((e) => e.model).find((f) => f.inCrowd && f.id !== 1);
        if (!figure) return { error: "no rider drawn with the far riders" };
        figure.show(lod);
        const o = figure.object;
        s.camera.position.copy(new THREE.Vector3(4, 1.1, 0.25).applyQuaternion(o.quaternion).add(o.position));
        s.camera.lookAt(o.position.clone().add(new THREE.Vector3(0, 0.85, 0)));
        s.camera.updateMatrixWorld();
        const gl = view.renderer.getContext(), w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
        const draw = (together) => {
          models.drawFarTogether = together;
          models.drawNearTogether = together && lod === "near";
          models.advance(0);
          figure.pose(0, figure.distance ?? 0, 0);
          models.placed();
          o.updateMatrixWorld(true);
          view.renderer.render(s.scene, s.camera);
          const px = new Uint8Array(4 * w * h);
          gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, px);
          return { px, crowd: figure.inCrowd };
        };
        // The jersey and frame designs of the drawings together load once: their atlases are waited for.
        draw(true);
        await Promise.all(models.crowd.drawings.map((m) => m.material.userData.kitLoaded));
        const own = draw(false), together = draw(true);
        let differ = 0;
        for (let i = 0; i < w * h; i++) if (Math.max(...[0, 1, 2].map((c) => Math.abs(own.px[4 * i + c] - together.px[4 * i + c]))) > 48) differ++;
        // Where the rider is at all: what differs from the frame drawn again without it.
        draw(false);
        models.drawFarTogether = true;
        figure.object.visible = false;
        view.renderer.render(s.scene, s.camera);
        const empty = new Uint8Array(4 * w * h);
        gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, empty);
        figure.object.visible = true;
        let covered = 0;
        for (let i = 0; i < w * h; i++) if ([0, 1, 2].some((c) => Math.abs(own.px[4 * i + c] - empty[4 * i + c]) > 8)) covered++;
        return { own: own.crowd, together: together.crowd, differ, covered };
      }, lod);
      if (same.error || same.own !== false || same.together !== true || same.covered < 2000 || same.differ > 0.05 * same.covered) throw new Error(`the ${lod} rider drawn together: ${JSON.stringify(same)}`);
      console.log(`# the ${lod} rider drawn together: ${JSON.stringify(same)}`);
    }
    // The frames were baked in the bake worker, not on the page's main thread.
    if (state.riders !== 100 || state.far === 0 || state.near === 0 || state.offThread !== true) throw new Error(JSON.stringify(state));
    if (group.errors.length) throw new Error(group.errors.join("; "));
    await group.page.close();
  });
} finally {
  await browser.close();
  await server.close();
}
finish();
