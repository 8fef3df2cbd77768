// The city district in Chromium with software WebGL 2: the town of three
// city styles with its riders standing, at midday, golden hour and night,
// and at each of its landmarks. Checks that buildings of different palettes
// draw in different colours, that lit windows show only at night, and that
// the great wheel turns by the scene's clock and stops when it is pinned;
// the mural wall's pictures, the screens that change with the clock, the
// dormers of the hamlet's hand-set inn;
// the railway viaduct over the canal; a way passing under a house through
// an opening in it; the canal bridge's end, the back lane's unseen end and a
// back garden's shed skipped and drawn; and the neon arena at night, its
// scoreboard showing the rider's lap and its movers held with the clock.
// Keeps every screenshot.
//
//   node e2e/city3d.mjs ARTEFACT_DIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { checks } from "./harness.mjs";
import { open_world3d_harness } from "./world3d/page.mjs";

const WAIT_MS = 240000;
const [artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: node e2e/city3d.mjs ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { browser, server, base } = await open_world3d_harness();
const { check, finish } = checks();

const page = await browser.newPage({ viewport: { width: 480, height: 270 } });
const errors = [];
page.on("pageerror", (e) => errors.push(String(e)));
page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });

const waitFrames = async (n) => {
  const from = await page.evaluate(() => window.__world3d.view.stats.frames);
  await page.waitForFunction(([from, n]) => window.__world3d.view.stats.frames >= from + n, [from, n], { timeout: WAIT_MS });
};
// Everything wanted around the riders is built and installed.
const settled = () => page.waitForFunction(() => {
  const s = window.__world3d.view?.scene;
  return !!s && s.chunks.size >= s.wanted.chunks && s.wanted.chunks > 0 && (s.service?.outstanding ?? 0) === 0 && !s.chunkStream.uploading && s.heldPieces === 0 && s.tiles.size >= s.wanted.tiles;
}, null, { timeout: WAIT_MS });
const shot = (name) => page.locator("canvas").screenshot({ path: join(artefacts, `city3d-${name}.png`), timeout: WAIT_MS });
// A screenshot looking down at a point from `out` metres off in x and z and `up` above, frames held and one drawn by hand;
// with `n`, also the mean colour of the middle `n` × `n` pixels, read in the task that draws them (a frame of the
// rider's own view drawn in between would be read otherwise).
const shotFrom = async ([x, y, z], out, up, name, n = 0) => {
  const centre = await page.evaluate(([x, y, z, out, up, n]) => {
    const { view } = window.__world3d, s = view.scene, gl = view.renderer.getContext();
    view.hold = true;
    s.camera.position.set(x + out, y + up, z + out);
    s.camera.lookAt(x, y, z);
    s.camera.updateMatrixWorld();
    s.centreSky();
    view.renderer.render(s.scene, s.camera);
    if (!n) return null;
    const w = gl.drawingBufferWidth, h = gl.drawingBufferHeight, px = new Uint8Array(4 * n * n);
    gl.readPixels(Math.floor(w / 2) - n / 2, Math.floor(h / 2) - n / 2, n, n, gl.RGBA, gl.UNSIGNED_BYTE, px);
    let r = 0, g = 0, b = 0;
    for (let i = 0; i < px.length; i += 4) { r += px[i]; g += px[i + 1]; b += px[i + 2]; }
    return [r, g, b].map((v) => v / (n * n));
  }, [x, y, z, out, up, n]);
  await shot(name);
  await page.evaluate(() => { window.__world3d.view.hold = false; });
  return centre;
};
const look = async (name) => { await page.evaluate((n) => window.__world3d.view.applyLook(window.__world3d.LOOKS[n]), name); await waitFrames(2); };
// Moved along the route: the view first draws the rider at its new place (the riders' feed ticks on its own
// clock), then streams there until settled.
const moveTo = async (d) => {
  await page.evaluate((d) => window.__world3d.moveTo(d), d);
  await page.waitForFunction((d) => Math.abs((window.__world3d.view.scene.followedDistance ?? -1e9) - d) < 10, d, { timeout: WAIT_MS });
  await waitFrames(1); await settled(); await waitFrames(2);
};
// Pixels that grow brighter in red by 40 or more when the windows' glow is on.
const litPixels = () => page.evaluate(() => {
  const { view, windowUniforms } = window.__world3d;
  const gl = view.renderer.getContext(), w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
  const read = () => { view.renderer.render(view.scene.scene, view.scene.camera); const out = new Uint8Array(w * h * 4); gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, out); return out; };
  const on = read(), saved = windowUniforms.winEmissive.value;
  windowUniforms.winEmissive.value = 0;
  const off = read();
  windowUniforms.winEmissive.value = saved;
  let n = 0;
  for (let i = 0; i < on.length; i += 4) if (on[i] - off[i] >= 40) n++;
  return n;
});

let length = 0;
try {
  await check("the city district becomes ready with its buildings from the build worker", async () => {
    await page.goto(`${base}?world=city&route=city-district&look=midday&riders=3&weather=clear&speed=0&at=300&view=near`);
    await page.waitForFunction(() => window.__world3d?.ready === true, null, { timeout: WAIT_MS });
    await settled();
    const s = await page.evaluate(() => ({ fromWorker: window.__world3d.view.scene.chunksFromWorker, length: window.__world3d.view.scene.world.centreline.at(-1).distance_m, style: window.__world3d.view.scene.world.vernacular_default }));
    if (!(s.fromWorker > 0) || s.style !== "berlin") throw new Error(JSON.stringify(s));
    length = s.length;
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("buildings of different palettes draw in different colours", async () => {
    // The front walls' middles of the buildings in view, read back on screen.
    const points = await page.evaluate(() => {
      const { view, THREE } = window.__world3d;
      const cam = view.scene.camera, ratio = view.renderer.getPixelRatio();
      const w = view.renderer.domElement.clientWidth, h = view.renderer.domElement.clientHeight;
      const out = [];
      for (const b of view.scene.world.buildings) {
        const fp = b.footprint;
        if (fp.length !== 4 || b.skyline_tower) continue;
        const x = (fp[0][0] + fp[1][0]) / 2, z = (fp[0][1] + fp[1][1]) / 2;
        const cx = fp.reduce((a, p) => a + p[0], 0) / 4, cz = fp.reduce((a, p) => a + p[1], 0) / 4;
        const v = new THREE.Vector3(x + (x - cx) * 0.02, view.scene.world.centreline[0].y + 2.2, z + (z - cz) * 0.02);
        if (v.distanceTo(cam.position) > 140) continue;
        const p = v.clone().project(cam);
        if (Math.abs(p.x) > 0.95 || Math.abs(p.y) > 0.95 || p.z > 1) continue;
        out.push([Math.round(((p.x + 1) / 2) * w * ratio), Math.round(((1 - p.y) / 2) * h * ratio)]);
      }
      return out;
    });
    const colours = await page.evaluate((points) => {
      const { view } = window.__world3d;
      const gl = view.renderer.getContext();
      view.renderer.render(view.scene.scene, view.scene.camera);
      return points.map(([x, y]) => { const out = new Uint8Array(4); gl.readPixels(x, gl.drawingBufferHeight - 1 - y, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out); return Array.from(out.slice(0, 3)); });
    }, points);
    const distinct = [];
    for (const c of colours) if (!distinct.some((d) => Math.max(...d.map((v, k) => Math.abs(v - c[k]))) < 14)) distinct.push(c);
    if (points.length < 4 || distinct.length < 3) throw new Error(`${points.length} walls in view drew ${distinct.length} colours: ${JSON.stringify(colours)}`);
  });

  await check("the district at midday, golden hour and night, its windows lit only at night", async () => {
    const lit = {};
    for (const name of ["midday", "golden_hour", "night"]) {
      await look(name);
      await shot(name);
      lit[name] = await litPixels();
    }
    if (lit.midday !== 0 || !(lit.night > 40)) throw new Error(`lit window pixels: ${JSON.stringify(lit)}`);
    await look("midday");
  });

  await check("each landmark stands where the world places it", async () => {
    const marks = [["fernsehturm", 0.14, 420], ["east-side-gallery", 0.22, 60], ["oberbaumbruecke", 0.31, 90], ["times-square", 0.42, 90], ["fontaine-des-mers", 0.52, 60], ["elizabeth-tower", 0.86, 150], ["london-eye", 0.7, 230]];
    for (const [key, at, before] of marks) {
      await moveTo(at * length - before);
      const drawn = await page.evaluate((key) => window.__world3d.view.scene.world.landmarks.some((l) => l.key === key), key);
      if (!drawn) throw new Error(`${key} is not in the world`);
      await shot(`landmark-${key}`);
    }
    await look("night");
    await shot("landmark-london-eye-night");
    await look("midday");
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("the mountain hamlet's roofs lay shingles of many tones and stones on them", async () => {
    await moveTo(0.6 * length);
    const hamlet = await page.evaluate(() => {
      const s = window.__world3d.view.scene, farms = s.world.buildings.filter((b) => b.vernacular === "vinschgau");
      const pts = farms.flatMap((b) => b.footprint);
      const x = pts.reduce((a, p) => a + p[0], 0) / pts.length, z = pts.reduce((a, p) => a + p[1], 0) / pts.length;
      return { count: farms.length, centre: [x, s.path.at(s.followedDistance ?? 0).y + 6, z] };
    });
    if (hamlet.count < 4) throw new Error(`${hamlet.count} farm buildings`);
    await settled();
    await shotFrom(hamlet.centre, 22, 16, "mountain-hamlet");
    // Pixels on the roofs: within each farm's box on screen, those whose surface (drawn once more in
    // world normals) slopes as a mountain roof does, 18° to 25° with some give.
    const tones = await page.evaluate(([cx, cy, cz]) => {
      const { view, THREE } = window.__world3d, s = view.scene, cam = s.camera, r = view.renderer, gl = r.getContext();
      view.hold = true;
      try {
      cam.position.set(cx + 22, cy + 16, cz + 22); cam.lookAt(cx, cy, cz); cam.updateMatrixWorld(); s.centreSky();
      const W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
      const read = () => { r.render(s.scene, cam); const out = new Uint8Array(W * H * 4); gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, out); return out; };
      const colour = read();
      s.scene.overrideMaterial = new THREE.ShaderMaterial({
        vertexShader: "varying vec3 vN; void main() { vN = normalize(mat3(modelMatrix) * normal); gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0); }",
        fragmentShader: "varying vec3 vN; void main() { gl_FragColor = vec4(normalize(vN) * 0.5 + 0.5, 1.0); }",
        side: THREE.DoubleSide,
      });
      const normals = read();
      s.scene.overrideMaterial = null;
      const seen = [];
      for (const b of s.world.buildings.filter((x) => x.vernacular === "vinschgau")) {
        const box = [Infinity, Infinity, -Infinity, -Infinity];
        for (const [x, z] of b.footprint) for (const y of [cy - 6, cy + 10]) {
          const p = new THREE.Vector3(x, y, z).project(cam), px = ((p.x + 1) / 2) * W, py = ((p.y + 1) / 2) * H;
          box[0] = Math.min(box[0], px); box[1] = Math.min(box[1], py); box[2] = Math.max(box[2], px); box[3] = Math.max(box[3], py);
        }
        for (let y = Math.max(0, Math.floor(box[1])); y < Math.min(H, box[3]); y += 2) for (let x = Math.max(0, Math.floor(box[0])); x < Math.min(W, box[2]); x += 2) {
          const i = 4 * (y * W + x), ny = normals[i + 1] / 127.5 - 1;
          if (ny > 0.85 && ny < 0.975) seen.push([colour[i], colour[i + 1], colour[i + 2]]);
        }
      }
      return seen;
      } finally { s.scene.overrideMaterial = null; view.hold = false; }
    }, hamlet.centre);
    const distinct = [];
    for (const c of tones) if (!distinct.some((d) => Math.max(...d.map((v, k) => Math.abs(v - c[k]))) < 6)) distinct.push(c);
    if (tones.length < 200 || distinct.length < 20) throw new Error(`${tones.length} roof pixels in ${distinct.length} tones`);
  });

  await check("the mural wall shows its pictures, the screens change with the clock and hold when it is pinned, the inn's dormers show their panes", async () => {
    // Pixels of a slot's meshes: those that change by 40 or more when its materials draw black.
    const slotPixels = (slots, box) => page.evaluate(([slots, box]) => {
      const { view } = window.__world3d, s = view.scene, gl = view.renderer.getContext(), W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
      const read = () => { view.renderer.render(s.scene, s.camera); const out = new Uint8Array(W * H * 4); gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, out); return out; };
      const mats = s.chunkStream.materials.filter((m) => slots.includes(m.userData.slot));
      const on = read(), saved = mats.map((m) => m.visible);
      mats.forEach((m) => { m.visible = false; });
      const off = read();
      mats.forEach((m, i) => { m.visible = saved[i]; });
      view.renderer.render(s.scene, s.camera);
      const [x0, y0, x1, y1] = box ?? [0, 0, W, H];
      let n = 0;
      for (let y = Math.max(0, y0); y < Math.min(H, y1); y++) for (let x = Math.max(0, x0); x < Math.min(W, x1); x++) { const i = 4 * (y * W + x); if (Math.abs(on[i] - off[i]) + Math.abs(on[i + 1] - off[i + 1]) + Math.abs(on[i + 2] - off[i + 2]) >= 40) n++; }
      return n;
    }, [slots, box]);
    // A slot's meshes are installed and shown (pieces come in hidden until their programs are built).
    const shown = (slot) => page.waitForFunction((slot) => {
      let seen = false;
      window.__world3d.view.scene.scene.traverseVisible((o) => { if (o.isMesh && (Array.isArray(o.material) ? o.material : [o.material]).some((m) => m?.userData?.slot === slot) && o.geometry.attributes.position.count > 3) seen = true; });
      return seen;
    }, slot, { timeout: WAIT_MS });
    const landmark = (key) => page.evaluate((key) => { const s = window.__world3d.view.scene, l = s.world.landmarks.find((x) => x.key === key); return { x: l.x, z: l.z, b: (l.bearing_deg * Math.PI) / 180, y: s.path.at(s.followedDistance ?? 0).y }; }, key);
    // The mural wall from the road: 14 m off, on its road side, looking at its middle.
    await moveTo(0.22 * length - 30);
    await shown("mural-0");
    const g = await landmark("east-side-gallery");
    const across = [Math.cos(g.b), Math.sin(g.b)];
    await page.evaluate(({ g, across }) => {
      const { view } = window.__world3d, s = view.scene;
      view.hold = true;
      s.camera.position.set(g.x - across[0] * 12, g.y + 2.5, g.z - across[1] * 12);
      s.camera.lookAt(g.x, g.y + 1.8, g.z); s.camera.updateMatrixWorld(); s.centreSky();
    }, { g, across });
    const mural = await slotPixels(["mural-0", "mural-1", "mural-2", "mural-3", "mural-4"]);
    await shot("mural-wall");
    if (!(mural > 2000)) throw new Error(`${mural} mural pixels`);
    await page.evaluate(() => { window.__world3d.view.hold = false; });
    // The square of screens, from the road through it, with the landmark clock pinned and moved.
    await moveTo(0.42 * length - 60);
    await shown("screen");
    const t = await landmark("times-square");
    const screenShot = (clock) => page.evaluate(([t, clock]) => {
      const { view } = window.__world3d, s = view.scene, gl = view.renderer.getContext(), W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
      view.hold = true;
      s.turningParts.pinned = clock; s.turningParts.animate(0);
      s.camera.position.set(t.x - Math.sin(t.b) * 55, t.y + 6, t.z + Math.cos(t.b) * 55);
      s.camera.lookAt(t.x, t.y + 18, t.z); s.camera.updateMatrixWorld(); s.centreSky();
      view.renderer.render(s.scene, s.camera);
      const out = new Uint8Array(W * H * 4); gl.readPixels(0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, out);
      return Array.from(out);
    }, [t, clock]);
    const a = await screenShot(10), a2 = await screenShot(10);
    const screens = await slotPixels(["screen"]);
    await shot("screens");
    const b = await screenShot(14.5);
    await shot("screens-later");
    const changed = (p, q) => { let n = 0; for (let i = 0; i < p.length; i += 4) if (Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]) >= 40) n++; return n; };
    await page.evaluate(() => { const { view } = window.__world3d; view.scene.turningParts.pinned = undefined; view.hold = false; });
    if (!(screens > 1500) || changed(a, a2) !== 0 || !(changed(a, b) > 300)) throw new Error(`${screens} screen pixels; pinned twice ${changed(a, a2)} changed, later ${changed(a, b)}`);
    // The hand-set inn of the hamlet, from in front of its first slope: its dormers' panes above the eave.
    await moveTo(0.6 * length);
    // Its chunk drawn: roofs of styles without a roof tile draw in the wall slot, so no "roof" slot need exist.
    await page.waitForFunction(() => {
      const s = window.__world3d.view.scene, index = s.world.buildings.findIndex((x) => x.osm_id === "5200209458");
      const item = s.ctx.chunkPlan.items.find((it) => it.kind === "building" && it.index === index);
      return !!item && !!s.chunkStream.chunks.get(item.place.key)?.objects.some((o) => o.visible && o.geometry.attributes.position.count > 3) && !s.chunkStream.uploading && s.heldPieces === 0;
    }, null, { timeout: WAIT_MS });
    await waitFrames(4);
    const box = await page.evaluate(() => {
      const { view, THREE } = window.__world3d, s = view.scene, cam = s.camera, gl = view.renderer.getContext();
      const fp = s.world.buildings.find((x) => x.osm_id === "5200209458").footprint;
      // The first slope is over the longer sides' first: edge 0 here (14 m against 10 m), facing the yard.
      const mid = [(fp[0][0] + fp[1][0]) / 2, (fp[0][1] + fp[1][1]) / 2], c = fp.reduce((a, p) => [a[0] + p[0] / 4, a[1] + p[1] / 4], [0, 0]);
      const out = [mid[0] - c[0], mid[1] - c[1]], l = Math.hypot(out[0], out[1]);
      // The hamlet stands at about the rider's height, as in the roofs' check above.
      const y = s.path.at(s.followedDistance ?? 0).y;
      view.hold = true;
      cam.position.set(mid[0] + (out[0] / l) * 7, y + 13, mid[1] + (out[1] / l) * 7);
      cam.lookAt(mid[0], y + 10, mid[1]); cam.updateMatrixWorld(); s.centreSky();
      const W = gl.drawingBufferWidth, H = gl.drawingBufferHeight, pts = [];
      for (const p of [fp[0], fp[1]]) for (const up of [8.8, 12.5]) { const v = new THREE.Vector3(p[0] - (out[0] / l) * 0.5, y + up, p[1] - (out[1] / l) * 0.5).project(cam); pts.push([((v.x + 1) / 2) * W, ((v.y + 1) / 2) * H]); }
      return [Math.floor(Math.min(...pts.map((p) => p[0]))), Math.floor(Math.min(...pts.map((p) => p[1]))), Math.ceil(Math.max(...pts.map((p) => p[0]))), Math.ceil(Math.max(...pts.map((p) => p[1])))];
    });
    const panes = await slotPixels(["glass"], box);
    await shot("hamlet-inn-dormers");
    await page.evaluate(() => { window.__world3d.view.hold = false; });
    if (!(panes > 30)) throw new Error(`${panes} pane pixels above the inn's eave in ${JSON.stringify(box)}`);
    if (errors.length) throw new Error(errors.join("; "));
  });

  await check("the great wheel turns by the scene's clock and stands still when the clock is pinned", async () => {
    const angle = () => page.evaluate(() => { const t = window.__world3d.view.scene.turningParts; const q = [...t.parts.values()].find((l) => l.length)?.[0]?.wheel.quaternion; return q ? [q.x, q.y, q.z, q.w] : null; });
    // The wheel's chunk streams in after the move to it; measure once it stands.
    await page.waitForFunction(() => window.__world3d.view.scene.turningParts.count > 0, null, { timeout: 30000 });
    const a = await angle();
    await page.waitForTimeout(3000);
    await waitFrames(2);
    const b = await angle();
    if (!a || !b || a.every((v, i) => Math.abs(v - b[i]) < 1e-6)) throw new Error(`the wheel did not turn: ${JSON.stringify([a, b])}`);
    await page.evaluate(() => { window.__world3d.view.scene.turningParts.pinned = 120; });
    await waitFrames(2);
    const c = await angle();
    await page.waitForTimeout(2000);
    await waitFrames(2);
    const d = await angle();
    if (c.some((v, i) => Math.abs(v - d[i]) > 1e-9)) throw new Error(`a pinned wheel moved: ${JSON.stringify([c, d])}`);
  });
  await check("the streets carry lamps, furniture and railings; the lanterns glow only after dark", async () => {
    const drawn = await page.evaluate(() => window.__world3d.view.scene.propField.drawn);
    if (!(drawn > 150)) throw new Error(`${drawn} props drawn`);
    // Pixels brighter in red by 30 or more with the lanterns' glow on than off.
    const glowing = () => page.evaluate(() => {
      const { view } = window.__world3d, props = view.scene.propField;
      const gl = view.renderer.getContext(), w = gl.drawingBufferWidth, h = gl.drawingBufferHeight;
      const read = () => { view.renderer.render(view.scene.scene, view.scene.camera); const out = new Uint8Array(w * h * 4); gl.readPixels(0, 0, w, h, gl.RGBA, gl.UNSIGNED_BYTE, out); return out; };
      const on = read(), saved = props.glassMaterial.emissiveIntensity;
      props.setGlow(0);
      const off = read();
      props.setGlow(saved);
      let n = 0;
      for (let i = 0; i < on.length; i += 4) if (on[i] - off[i] >= 30) n++;
      return n;
    });
    await moveTo(0.2 * length);
    await shot("street-furniture");
    const day = await glowing();
    await look("night");
    const night = await glowing();
    await shot("street-furniture-night");
    await look("midday");
    if (day !== 0 || !(night > 20)) throw new Error(`glowing lantern pixels: midday ${day}, night ${night}`);
    await moveTo(0.31 * length - 40);
    await shot("canal-railings");
  });

  await check("a zebra crossing's stripes draw white over the road, and the high street's bus lane red", async () => {
    const zebra = await page.evaluate(() => {
      const s = window.__world3d.view.scene, z = s.world.squares.flatMap((q) => q.zebras ?? [])[3];
      const mid = [(z.from[0] + z.to[0]) / 2, (z.from[1] + z.to[1]) / 2];
      return { z, d: s.routeDistanceAt(mid[0], mid[1]) };
    });
    await moveTo(zebra.d - 14);
    await shot("zebra-crossing");
    const [stripe, gap] = await page.evaluate(({ z }) => {
      const { view, THREE } = window.__world3d;
      const cam = view.scene.camera, ratio = view.renderer.getPixelRatio(), gl = view.renderer.getContext();
      const w = view.renderer.domElement.clientWidth, h = view.renderer.domElement.clientHeight;
      const len = Math.hypot(z.to[0] - z.from[0], z.to[1] - z.from[1]), ux = (z.to[0] - z.from[0]) / len, uz = (z.to[1] - z.from[1]) / len;
      const y = view.scene.path.at(view.scene.followedDistance ?? 0).y;
      view.renderer.render(view.scene.scene, cam);
      // The middle of the second stripe and of the gap after it (stripes 0.5 m, gaps 0.5 m, centred on the road).
      const n = Math.floor((len - 0.5) / 1), start = (len - (n - 0.5)) / 2;
      return [start + 1.25, start + 1.75].map((a) => {
        const p = new THREE.Vector3(z.from[0] + ux * a, y + 0.05, z.from[1] + uz * a).project(cam);
        const px = Math.round(((p.x + 1) / 2) * w * ratio), py = Math.round(((1 - p.y) / 2) * h * ratio);
        const out = new Uint8Array(4);
        gl.readPixels(px, gl.drawingBufferHeight - 1 - py, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out);
        return Array.from(out.slice(0, 3));
      });
    }, zebra);
    const lum = (c) => 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    if (!(lum(stripe) > lum(gap) + 35)) throw new Error(`stripe ${JSON.stringify(stripe)} against the road ${JSON.stringify(gap)}`);
    await moveTo(0.8 * length);
    await shot("bus-lane");
  });

  await check("a way passes under a London terrace house through an opening in it", async () => {
    const passage = await page.evaluate(() => {
      const w = window.__world3d.view.scene.world, way = w.ways.find((x) => x.structure === "building_passage");
      if (!way) return null;
      const [a, b] = [way.polyline[0], way.polyline.at(-1)];
      let d = 0, best = Infinity;
      for (const c of w.centreline) { const e = Math.hypot(c.x - a[0], c.z - a[2]); if (e < best) { best = e; d = c.distance_m; } }
      return { a, b, d };
    });
    if (!passage) throw new Error("the world has no building passage");
    await moveTo(passage.d - 20);
    // The chunk of the house the way passes under is drawn.
    await page.waitForFunction(({ a, b }) => {
      const s = window.__world3d.view.scene, plan = s.ctx.chunkPlan, mx = (a[0] + b[0]) / 2, mz = (a[2] + b[2]) / 2;
      const inside = (fp) => { let c = false; for (let i = 0, j = fp.length - 1; i < fp.length; j = i++) if ((fp[i][1] > mz) !== (fp[j][1] > mz) && mx < ((fp[j][0] - fp[i][0]) * (mz - fp[i][1])) / (fp[j][1] - fp[i][1]) + fp[i][0]) c = !c; return c; };
      const index = s.world.buildings.findIndex((x) => inside(x.footprint));
      const item = plan.items.find((it) => it.kind === "building" && it.index === index);
      return !!item && s.chunkStream.chunks.has(item.place.key) && !s.chunkStream.uploading && s.heldPieces === 0;
    }, passage, { timeout: WAIT_MS });
    // Looking down the passage from 12 m in front of its mouth at eye height: the distance to the
    // first surface through the mouth and beside it, drawn once more as distance from the camera.
    const seen = await page.evaluate(({ a, b }) => {
      const { view, THREE } = window.__world3d, s = view.scene, cam = s.camera, r = view.renderer, gl = r.getContext();
      const ux = b[0] - a[0], uz = b[2] - a[2], l = Math.hypot(ux, uz), dx = ux / l, dz = uz / l;
      // The mouth: where the way meets the front wall, 5 m from its start.
      const mouth = new THREE.Vector3(a[0] + dx * 5, a[1] + 1.4, a[2] + dz * 5);
      view.hold = true;
      try {
        cam.position.set(mouth.x - dx * 12, mouth.y + 0.3, mouth.z - dz * 12);
        cam.lookAt(mouth.x + dx * 30, mouth.y, mouth.z + dz * 30);
        cam.updateMatrixWorld(); s.centreSky();
        const W = gl.drawingBufferWidth, H = gl.drawingBufferHeight;
        r.render(s.scene, cam);
        s.scene.overrideMaterial = new THREE.ShaderMaterial({
          vertexShader: "varying vec3 vW; void main() { vec4 w = modelMatrix * vec4(position, 1.0); vW = w.xyz; gl_Position = projectionMatrix * viewMatrix * w; }",
          fragmentShader: "varying vec3 vW; void main() { gl_FragColor = vec4(vec3(min(1.0, distance(vW, cameraPosition) / 100.0)), 1.0); }",
          side: THREE.DoubleSide,
        });
        r.render(s.scene, cam);
        const at = (p) => { const q = p.clone().project(cam), px = Math.round(((q.x + 1) / 2) * W), py = Math.round(((q.y + 1) / 2) * H), out = new Uint8Array(4); gl.readPixels(px, py, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, out); return (out[0] / 255) * 100; };
        const side = (k) => new THREE.Vector3(mouth.x + dz * k, mouth.y, mouth.z - dx * k);
        return { through: at(mouth), beside: [at(side(4.5)), at(side(-4.5))] };
      } finally { s.scene.overrideMaterial = null; view.hold = false; }
    }, passage);
    await shotFrom([passage.a[0], passage.a[1] + 2, passage.a[2]], 10, 3, "building-passage");
    // Beside the mouth the wall stands about 12 m off; through it the first surface lies past the house.
    if (!seen.beside.every((m) => m > 9 && m < 15) || !(seen.through > 12 + 14)) throw new Error(`distances through the passage and beside it: ${JSON.stringify(seen)}`);
  });

  await check("a stream runs into the canal over its weir", async () => {
    const drawn = await page.evaluate(() => [window.__world3d.view.scene.waysAndWater.streamsDrawn, window.__world3d.view.scene.waysAndWater.weirsDrawn]);
    if (drawn[0] < 1 || drawn[1] < 1) throw new Error(`streams and weirs drawn: ${drawn}`);
    await moveTo(0.31 * length + 50);
    const weir = await page.evaluate(() => { const s = window.__world3d.view.scene, at = s.world.weirs[0].at, [x, z] = s.world.streams[0].points[at]; return [x, s.world.streams[0].level_m[at], z]; });
    await shotFrom(weir, 9, 7, "stream-and-weir");
  });

  await check("rowing boats drift on the canal by the scene's clock, and turtles bask", async () => {
    const boats = await page.evaluate(() => window.__world3d.view.scene.parkLife.boatCount);
    if (boats !== 4) throw new Error(`${boats} boats`);
    const at = () => page.evaluate(() => window.__world3d.view.scene.parkLife.boatAt(0).toArray());
    const moved = async () => { const a = await at(); await page.waitForTimeout(2000); await waitFrames(2); const b = await at(); return Math.hypot(b[0] - a[0], b[2] - a[2]); };
    // The wheel's check left the clock held: the boats hold with it, and drift once it runs again.
    await page.evaluate(() => { window.__world3d.view.scene.turningParts.pinned = 200; });
    await waitFrames(2);
    const held = await moved();
    await page.evaluate(() => { window.__world3d.view.scene.turningParts.pinned = undefined; });
    await waitFrames(2);
    const running = await moved();
    if (held > 1e-6 || running < 0.1) throw new Error(`the boat moved ${held} m with the clock held and ${running} m with it running`);
    await shotFrom(await at(), 14, 9, "park-life-boats");
  });

  await check("the railway viaduct stands on its arches and girders beside the canal", async () => {
    const pieces = await page.evaluate(() => window.__world3d.view.scene.ctx.chunkPlan.viaductPieces.length);
    if (!(pieces > 4)) throw new Error(`${pieces} viaduct pieces planned`);
    await moveTo(0.31 * length - 30);
    const at = await page.evaluate(() => { const s = window.__world3d.view.scene, v = s.world.viaducts[0], p = v.polyline[1]; return [p[0], s.world.centreline[0].y + 4, p[1]]; });
    await shotFrom(at, 40, 14, "viaduct");
    const girder = await page.evaluate(() => { const s = window.__world3d.view.scene, v = s.world.viaducts[0], p = v.polyline[2], q = v.polyline[1]; const f = (287 - 150) / 150; return [q[0] + (p[0] - q[0]) * f, s.world.centreline[0].y, q[1] + (p[1] - q[1]) * f]; });
    await shotFrom(girder, 30, 6, "viaduct-girder-over-canal");
  });

  await check("the canal bridge carries kerbstones, end posts and laid wing walls; the back lane's unseen end shows only while unseen items are drawn", async () => {
    await moveTo(0.31 * length - 30);
    const end = await page.evaluate(() => { const s = window.__world3d.view.scene, d = s.world.ways.find((w) => w.id === 100).polyline[0]; return [d[0], d[1], d[2]]; });
    await shotFrom(end, 12, 5, "bridge-end");
    const drawn = await page.evaluate(() => [...window.__world3d.view.scene.chunkStream.chunks.values()].length);
    if (!(drawn > 0)) throw new Error("no chunk holds the bridge");
    // The lane's far end from straight above, with unseen items skipped and then drawn.
    const lane = await page.evaluate(() => { const s = window.__world3d.view.scene, p = s.world.ways.find((w) => w.id === 300).polyline; const q = p[p.length - 1]; return { at: [q[0], q[1], q[2]], marks: s.unseenMarksIgnored ?? null, meshes: s.waysAndWater.unseenWayPieces }; });
    if (lane.marks !== null || !(lane.meshes > 0)) throw new Error(`the city's unseen marks: ${JSON.stringify(lane)}`);
    const centre = (name) => shotFrom(lane.at, 1, 30, name, 16);
    const skipped = await centre("lane-unseen-skipped");
    await page.evaluate(() => window.__world3d.view.scene.setDrawUnseen(true));
    const shown = await centre("lane-unseen-drawn");
    await page.evaluate(() => window.__world3d.view.scene.setDrawUnseen(false));
    const diff = Math.max(...skipped.map((v, i) => Math.abs(v - shown[i])));
    if (!(diff > 8)) throw new Error(`the lane's end looks the same skipped ${JSON.stringify(skipped)} and drawn ${JSON.stringify(shown)}`);
  });

  await check("a shed behind an outer terrace, marked unseen by the bake, draws only while unseen items are drawn", async () => {
    const shed = await page.evaluate(() => {
      const w = window.__world3d.view.scene.world, b = w.buildings.find((x) => x.use_class === "outbuilding" && x.parts?.[0]?.unseen === true);
      if (!b) return null;
      const fp = b.parts[0].footprint, x = fp.reduce((a, p) => a + p[0], 0) / fp.length, z = fp.reduce((a, p) => a + p[1], 0) / fp.length;
      let d = 0, best = Infinity, y = 0;
      for (const c of w.centreline) { const e = Math.hypot(c.x - x, c.z - z); if (e < best) { best = e; d = c.distance_m; y = c.y; } }
      const hidden = w.props.filter((p) => p.unseen).length;
      return { at: [x, y + 3, z], d, hidden, index: w.buildings.indexOf(b) };
    });
    if (!shed || !(shed.hidden > 0)) throw new Error(`the city's back gardens: ${JSON.stringify(shed)}`);
    await moveTo(shed.d);
    // The chunk the shed belongs to is drawn, built for the current switch.
    const shedChunk = () => page.waitForFunction((index) => {
      const s = window.__world3d.view.scene, item = s.ctx.chunkPlan.items.find((it) => it.kind === "building" && it.index === index);
      return !!item && s.chunkStream.chunks.has(item.place.key) && !s.chunkStream.uploading && s.heldPieces === 0 && (s.service?.outstanding ?? 0) === 0;
    }, shed.index, { timeout: WAIT_MS });
    // The middle of the picture from above the shed, read in the same task as it is drawn.
    const patch = async (name) => {
      await shedChunk();
      return shotFrom(shed.at, 1, 14, name, 8);
    };
    const skipped = await patch("shed-unseen-skipped");
    await page.evaluate(() => window.__world3d.view.scene.setDrawUnseen(true));
    await waitFrames(1); await settled(); await waitFrames(2);
    const shown = await patch("shed-unseen-drawn");
    await page.evaluate(() => window.__world3d.view.scene.setDrawUnseen(false));
    await waitFrames(1); await settled();
    const diff = Math.max(...skipped.map((v, i) => Math.abs(v - shown[i])));
    if (!(diff > 8)) throw new Error(`the shed's place looks the same skipped ${JSON.stringify(skipped)} and drawn ${JSON.stringify(shown)}`);
  });

  await check("the neon arena at night: set pieces, movers, and the scoreboard showing LAP 01", async () => {
    await page.goto(`${base}?world=arena&route=neon-arena&look=night&riders=3&weather=clear&speed=0&at=20&view=near`);
    await page.waitForFunction(() => window.__world3d?.ready === true, null, { timeout: WAIT_MS });
    await waitFrames(4);
    const a = await page.evaluate(() => { const ar = window.__world3d.view.scene.arena; return ar ? { built: ar.built, text: ar.scoreboardText } : null; });
    if (!a || a.text[1] !== "LAP 01" || !a.built.line || a.built.trains !== 1 || a.built.drones !== 60 || a.built.searchlights !== 4) throw new Error(JSON.stringify(a));
    const board = await page.evaluate(() => { const s = window.__world3d.view.scene, b = s.world.set_pieces.find((p) => p.kind === "scoreboard"); return [b.position[0], 30, b.position[1]]; });
    await page.evaluate(() => { window.__world3d.view.scene.turningParts.pinned = 30; });
    await waitFrames(2);
    await shotFrom(board, 70, 6, "arena-scoreboard-night");
    await shotFrom([0, 20, 0], 260, 120, "arena-night");
    // With the clock held the train holds; running, it moves.
    const train = () => page.evaluate(() => { let p = null; window.__world3d.view.scene.arena.group.traverse((o) => { if (!p && o.name === "train") p = o.position.toArray(); }); return p; });
    const t0 = await train(); await page.waitForTimeout(1500); await waitFrames(2); const t1 = await train();
    await page.evaluate(() => { window.__world3d.view.scene.turningParts.pinned = undefined; });
    await page.waitForTimeout(1500); await waitFrames(2);
    const t2 = await train();
    if (!t0 || Math.hypot(t1[0] - t0[0], t1[2] - t0[2]) > 1e-6 || Math.hypot(t2[0] - t1[0], t2[2] - t1[2]) < 0.5) throw new Error(`train at ${JSON.stringify([t0, t1, t2])}`);
    if (errors.length) throw new Error(errors.join("; "));
  });
} finally {
  await page.close();
  await browser.close();
  await server.close();
}
finish();
