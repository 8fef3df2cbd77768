// The filmed-road player in Debian's Chromium: a tiny HLS road made here with
// ffmpeg (two variants of a test picture, H.264 in fMP4), served by the video
// host stand-in over HTTPS on loopback, played by hls.js on the view's test
// page with a scripted rider. Checks that the stream reaches "playing", that
// the picture follows a riding rider and stops with one standing still, the
// chosen quality, the picture box at both window sizes, that a slow host
// makes the stream buffer with its notice and then play on, and that a
// missing playlist fails with its detail. The program itself, given a catalogue with
// that road beside a copy of it, answers load_filmed_route with the road on
// the video host, and what it answered plays; a ride on that road through
// the program and the main road's stand-ins fails its load with the sentence
// while the playlist is away, and plays under the HUD once it is back.
// On the generated test road with its depth layers and two other riders, the
// figures stand in the picture in their kits' colours, one hidden behind the
// parked van and shown again once it moves out; a layer video of the wrong
// size is reported unusable and the road plays on with every figure shown.
// Through a wide lens with barrel distortion a figure lands where the
// lens's own terms put it.
// The picture is grey, so the screenshots' colours are the figures'.
//
//   node e2e/filmed.mjs TOOLS_DIR PROGRAM ARTEFACT_DIR
import https from "node:https";
import { createHash } from "node:crypto";
import { copyFileSync, cpSync, mkdirSync, mkdtempSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { LOOPBACK_ENV } from "./loopback.mjs";
import { checks, expect_equal, launch_browser, past_health_notice, stand_in, start_server_at_home, stop_servers_at_home } from "./harness.mjs";
import { to_filmed_road } from "./filmed_ride.mjs";
import { host_key_pin, make_hls_road } from "./filmed_footage.mjs";

// Safety nets only: a loaded machine decodes and serves slowly.
const WAIT_MS = Number(process.env.FILMED_WAIT_MS ?? 90000);
const SECONDS = 20;

const [tools, program, artefacts] = process.argv.slice(2);
if (!tools || !program || !artefacts) {
  console.error("usage: node e2e/filmed.mjs TOOLS_DIR PROGRAM ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, finish } = checks();

// The road's files: /hls/e2e/master.m3u8 with variants of 180 and 90 lines.
const home = mkdtempSync(join(tmpdir(), "zembrane-filmed-"));
const files = join(home, "files");
const road_files = join(files, "hls", "e2e");
const made = make_hls_road(road_files, SECONDS);
if (made !== null) {
  console.log(`not ok - ffmpeg could not make the road: ${made}`);
  process.exit(1);
}
// The depth layers of the generated test road (tools/depth-layers).
const generated = fileURLToPath(new URL("./filmed/road/", import.meta.url));
for (const name of ["layers.mp4", "layers-distorted.mp4", "layers-wrong-size.mp4"]) copyFileSync(join(generated, name), join(road_files, name));

const stand_in_host = await stand_in(join(tools, "video-host-stand-in/quillmost-video-host"), ["--port", "0", "--dir", join(home, "host"), "--files", files]);
const host = { child: stand_in_host.child, base: stand_in_host.said["video-host"].replace(/\/$/, "") };

const server = await createServer({ configFile: fileURLToPath(new URL("./filmed/vite.config.ts", import.meta.url)) });
await server.listen();
const page_base = server.resolvedUrls.local[0];
const pin = await host_key_pin(host.base, stand_in_host.said.authority);
const browser = await launch_browser(["--autoplay-policy=no-user-gesture-required", `--ignore-certificate-errors-spki-list=${pin}`]);
const context = await browser.newContext({ viewport: { width: 800, height: 500 } });

async function open(query, route = null) {
  const page = await context.newPage();
  if (route) await page.addInitScript((r) => (window.__filmed_route = r), route);
  page.setDefaultTimeout(WAIT_MS);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(`${page_base}?${query}`);
  await page.locator("[data-testid=video-view]").waitFor();
  return { page, errors };
}
const attr = (page, name) => page.locator("[data-testid=video-view]").getAttribute(name);
const stream = (page) => attr(page, "data-stream");
const media_time = async (page) => Number(await attr(page, "data-media-time"));
// Waits for this many more snapshots of the scripted rider.
const snapshots = (page, n) => page.evaluate((n) => {
  const until = window.__filmed.sent + n;
  return new Promise((r) => { const t = setInterval(() => { if (window.__filmed.sent >= until) { clearInterval(t); r(); } }, 20); });
}, n);

// A copy of the program with a catalogue beside it: the shipped one and a
// filmed road on the demo loop's ride profile, whose picture is the road
// above. Answers the copy.
function program_with_filmed_road() {
  const worlds = resolve(dirname(fileURLToPath(import.meta.url)), "../../worlds");
  const place = join(home, "program");
  mkdirSync(place);
  copyFileSync(program, join(place, "quillmost"));
  cpSync(worlds, join(place, "worlds"), { recursive: true });
  // The generated test road's camera track, whose layer video the host serves beside the picture.
  const track = readFileSync(join(generated, "camera.json"), "utf8");
  writeFileSync(join(place, "worlds", "e2e-filmed.camera.json"), track);
  writeFileSync(join(place, "worlds", "e2e-filmed.jpg"), "");
  const manifest_path = join(place, "worlds", "manifest.json");
  const manifest = JSON.parse(readFileSync(manifest_path, "utf8"));
  const demo = manifest.worlds.find((r) => r.route_id === "demo-loop");
  // The session server names its road after its ride file.
  copyFileSync(join(place, "worlds", demo.ride), join(place, "worlds", "e2e-filmed.ride.json"));
  manifest.worlds.push({
    route_id: "e2e-filmed", name: "Filmed test road", ride: "e2e-filmed.ride.json", ...(demo.ride_sha256 ? { ride_sha256: demo.ride_sha256 } : {}),
    distance_m: SECONDS * 5, elevation_gain_m: 0, scenery: "footage",
    camera_track: "e2e-filmed.camera.json", camera_track_sha256: createHash("sha256").update(track).digest("hex"),
    still: "e2e-filmed.jpg", video: "hls/e2e/master.m3u8", layers: "hls/e2e/layers.mp4", levels: [180, 90],
  });
  writeFileSync(manifest_path, JSON.stringify(manifest, null, 2));
  return join(place, "quillmost");
}

const master = `${host.base}/hls/e2e/master.m3u8`;
// The host's answers as a client that trusts its authority reads them.
function host_get(url) {
  return new Promise((resolve_, reject) => {
    https
      .get(url, { ca: readFileSync(stand_in_host.said.authority) }, (r) => {
        let body = "";
        r.setEncoding("utf8");
        r.on("data", (c) => (body += c));
        r.on("end", () => resolve_({ status: r.statusCode, body }));
      })
      .on("error", reject);
  });
}
const fetch_json = async (url) => JSON.parse((await host_get(url)).body);
const page_status = async (url) => (await host_get(url)).status;
const filmed_program = program_with_filmed_road();

// The RGBA pixels of a screenshot inside a rectangle (cut to the picture),
// read in a page of its own from the PNG the browser took.
async function pixels_in(png, rect) {
  const page = await context.newPage();
  try {
    return await page.evaluate(async ([data, rect]) => {
      const img = new Image();
      img.src = `data:image/png;base64,${data}`;
      await img.decode();
      const c = document.createElement("canvas");
      c.width = img.width;
      c.height = img.height;
      const g = c.getContext("2d");
      g.drawImage(img, 0, 0);
      const x0 = Math.max(0, Math.floor(rect[0])), y0 = Math.max(0, Math.floor(rect[1]));
      const w = Math.max(1, Math.min(img.width - x0, Math.ceil(rect[2]))), h = Math.max(1, Math.min(img.height - y0, Math.ceil(rect[3])));
      return { x0, y0, w, h, px: Array.from(g.getImageData(x0, y0, w, h).data) };
    }, [png.toString("base64"), rect]);
  } finally {
    await page.close();
  }
}

// Saturated pixels of a screenshot by hue, inside a rectangle: how many of
// each hue and where they lie on average.
async function hue_stats(png, rect, hues) {
  const { x0, y0, w, px } = await pixels_in(png, rect);
  const stats = hues.map(() => ({ count: 0, x: 0, y: 0 }));
  for (let i = 0; i < px.length; i += 4) {
    const [r, gr, b] = [px[i] / 255, px[i + 1] / 255, px[i + 2] / 255];
    const max = Math.max(r, gr, b), min = Math.min(r, gr, b);
    if (max - min < 0.15 || max < 0.12) continue;
    let hue = max === r ? ((gr - b) / (max - min)) % 6 : max === gr ? (b - r) / (max - min) + 2 : (r - gr) / (max - min) + 4;
    hue = (hue * 60 + 360) % 360;
    hues.forEach((want, k) => {
      const d = Math.abs(((hue - want + 540) % 360) - 180);
      if (d < 14) {
        stats[k].count += 1;
        stats[k].x += x0 + ((i / 4) % w) + 0.5;
        stats[k].y += y0 + Math.floor(i / 4 / w) + 0.5;
      }
    });
  }
  return stats.map((s) => ({ count: s.count, x: s.count ? s.x / s.count : NaN, y: s.count ? s.y / s.count : NaN }));
}
const hue_counts = async (png, rect, hues) => (await hue_stats(png, rect, hues)).map((s) => s.count);
// Pixels inside a rectangle that are darker in the second screenshot than in
// the first by more than `by` (of 255, by luminance).
async function darker_pixels(first, second, rect, by) {
  const [a, b] = [(await pixels_in(first, rect)).px, (await pixels_in(second, rect)).px];
  const lum = (p, i) => 0.2126 * p[i] + 0.7152 * p[i + 1] + 0.0722 * p[i + 2];
  let n = 0;
  for (let i = 0; i < a.length; i += 4) if (lum(b, i) < lum(a, i) - by) n += 1;
  return n;
}
const hue_of = (hex) => {
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16) / 255);
  const max = Math.max(r, g, b), min = Math.min(r, g, b);
  const h = max === r ? ((g - b) / (max - min)) % 6 : max === g ? (b - r) / (max - min) + 2 : (r - g) / (max - min) + 4;
  return (h * 60 + 360) % 360;
};
const riders_of = async (page) => JSON.parse((await attr(page, "data-riders")) || "[]");
const wait_rider = (page, id, visible) => page.waitForFunction(([id, visible]) => {
  const list = JSON.parse(document.querySelector("[data-testid=video-view]").getAttribute("data-riders") || "[]");
  return list.some((r) => r.id === id && r.visible === visible);
}, [id, visible]);
// Around a figure's feet and up its height.
const figure_rect = (r) => [r.x - r.height * 0.6, r.y - r.height * 1.05, r.height * 1.2, r.height * 1.1];

try {
  await check("riders stand in the film in their kits, hidden behind the parked van and shown again", async () => {
    // The rider stands 30 m along: the camera is at 25 m, the van 11 to 14 m
    // ahead on the right; rider 2 rides 9 m ahead of the camera in front of
    // it, rider 3 18 m ahead behind it, and rider 4 12 m ahead on the left
    // behind the oncoming car, a road user, which covers it pixel by pixel
    // but never hides it whole.
    const layers = `${host.base}/hls/e2e/layers.mp4`;
    const { page, errors } = await open(`url=${encodeURIComponent(master)}&quality=180&seconds=${SECONDS}&layers=${encodeURIComponent(layers)}&at=30&riders=2:4:0.4:6,3:13:0.8:20,4:7:-0.8:24`);
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-layers") === "decoding");
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-layer-frame") === "10");
    expect_equal(await attr(page, "data-layer-error"), "0.0000", "the layer frame's offset");
    await wait_rider(page, 3, false);
    await page.waitForFunction(() => JSON.parse(document.querySelector("[data-testid=video-view]").getAttribute("data-riders") || "[]").length === 4);
    const riders = await riders_of(page);
    expect_equal(riders.map((r) => [r.id, r.self, r.aheadM, r.visible]), [[1, true, 5, true], [2, false, 9, true], [4, false, 12, true], [3, false, 18, false]], "the drawn figures");
    expect_equal(await attr(page, "data-avatars"), "4", "dressed figures");
    expect_equal(await attr(page, "data-lit"), "2.60,0.50", "the light");
    const jerseys = await page.evaluate(() => window.__filmed.jerseys);
    const self_jersey = await page.evaluate(() => window.__filmed.self_jersey);
    const hues = [hue_of(self_jersey), hue_of(jerseys[2]), hue_of(jerseys[3]), hue_of(jerseys[4])];
    const shot = await page.screenshot({ path: join(artefacts, "filmed-figures-hidden.png") });
    const [own] = await hue_counts(shot, figure_rect(riders[0]), hues);
    const [, second] = await hue_counts(shot, figure_rect(riders[1]), hues);
    const [, , hidden] = await hue_counts(shot, [0, 0, 800, 500], hues);
    if (!(own > 20)) throw new Error(`the own figure shows ${own} pixels of its jersey's colour`);
    if (!(second > 10)) throw new Error(`rider 2 shows ${second} pixels of its jersey's colour`);
    expect_equal(hidden, 0, "pixels of the hidden rider's jersey colour");
    const [, , , behind_car] = await hue_counts(shot, figure_rect(riders[2]), hues);
    expect_equal(behind_car, 0, "pixels of the jersey behind the car");

    // Rider 3 wears a green jersey banded in black: a print in another hue
    // (as the yellow-trimmed greens have) would blend with the green into a
    // third hue at this distance, and no pixel would be the jersey's own.
    // Rider 3 moves to the left of the road, out from behind the van.
    await page.evaluate(() => (window.__filmed.others.find((o) => o.id === 3).offset = -0.5));
    await wait_rider(page, 3, true);
    const moved = (await riders_of(page)).find((r) => r.id === 3);
    const back = await page.screenshot({ path: join(artefacts, "filmed-figures-shown.png") });
    const [, , seen] = await hue_counts(back, figure_rect(moved), hues);
    if (!(seen > 5)) throw new Error(`rider 3 out from behind the van shows ${seen} pixels of its jersey's colour`);
    expect_equal(errors, [], "page errors");
    await page.close();
  });

  await check("through a distorted lens a figure lands where the lens puts it", async () => {
    // Rider 2 rides 4.1 m ahead of the camera at the right edge of the road,
    // far out in a wide barrel lens. The same figure drawn through the same
    // lens without its distortion (and without layers, so nothing hides it)
    // gives the pinhole place of its jersey; the lens's Brown–Conrady terms
    // take that place to where the distorted picture must show it.
    const distorted = JSON.parse(readFileSync(join(generated, "camera-distorted.json"), "utf8"));
    const pinhole = { ...distorted, lens: { ...distorted.lens, k1: 0, k2: 0, p1: 0, p2: 0 } };
    const riders = "riders=2:-0.9:1:6";
    const jersey = async (page, name) => {
      await page.waitForFunction(() => JSON.parse(document.querySelector("[data-testid=video-view]").getAttribute("data-riders") || "[]").some((r) => r.id === 2 && r.visible));
      await snapshots(page, 5);
      const hue = hue_of(await page.evaluate(() => window.__filmed.jerseys[2]));
      // The torso only, above the bike, whose frame may share the jersey's
      // hue: a small patch, which the lens moves as a whole.
      const r = (await riders_of(page)).find((x) => x.id === 2);
      const torso = [r.x - r.height * 0.6, r.y - r.height, r.height * 1.2, r.height * 0.45];
      const [stats] = await hue_stats(await page.screenshot({ path: join(artefacts, name) }), torso, [hue]);
      if (!(stats.count > 20)) throw new Error(`rider 2 shows ${stats.count} pixels of its jersey's colour in ${name}`);
      return { ...stats, box: (await attr(page, "data-box")).split(",").map(Number) };
    };
    const layers = `${host.base}/hls/e2e/layers-distorted.mp4`;
    const bent = await open(`url=${encodeURIComponent(master)}&quality=180&seconds=${SECONDS}&layers=${encodeURIComponent(layers)}&track=/road/camera-distorted.json&at=30&${riders}`);
    await bent.page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-layers") === "decoding");
    const seen = await jersey(bent.page, "filmed-distorted-lens.png");
    expect_equal(bent.errors, [], "page errors");
    await bent.page.close();
    const wrong = `${host.base}/hls/e2e/layers-wrong-size.mp4`;
    const straight = await open(`url=${encodeURIComponent(master)}&quality=180&seconds=${SECONDS}&layers=${encodeURIComponent(wrong)}&track=${encodeURIComponent(`data:application/json,${JSON.stringify(pinhole)}`)}&at=30&${riders}`);
    const flat = await jersey(straight.page, "filmed-pinhole-lens.png");
    await straight.page.close();

    const l = distorted.lens;
    const [left, top, width, height] = seen.box;
    const [sx, sy] = [width / l.width_px, height / l.height_px];
    const x = ((flat.x - left) / sx - l.cx) / l.fx, y = ((flat.y - top) / sy - l.cy) / l.fy;
    const r2 = x * x + y * y, radial = 1 + l.k1 * r2 + l.k2 * r2 * r2;
    const xd = x * radial + 2 * l.p1 * x * y + l.p2 * (r2 + 2 * x * x);
    const yd = y * radial + l.p1 * (r2 + 2 * y * y) + 2 * l.p2 * x * y;
    const want = [left + (l.fx * xd + l.cx) * sx, top + (l.fy * yd + l.cy) * sy];
    const moved = Math.hypot(want[0] - flat.x, want[1] - flat.y);
    const off = Math.hypot(want[0] - seen.x, want[1] - seen.y);
    console.log(`# jersey: pinhole (${flat.x.toFixed(1)}, ${flat.y.toFixed(1)}), lens (${want[0].toFixed(1)}, ${want[1].toFixed(1)}), drawn (${seen.x.toFixed(1)}, ${seen.y.toFixed(1)})`);
    if (!(moved > 20)) throw new Error(`the lens moves the jersey only ${moved.toFixed(1)} px: no test of the distortion`);
    if (!(off < 6)) throw new Error(`the jersey is drawn ${off.toFixed(1)} px from where the lens puts it (the distortion moves it ${moved.toFixed(1)} px)`);
  });

  await check("a layer video of the wrong size is unusable: the road plays on, every figure shown", async () => {
    const layers = `${host.base}/hls/e2e/layers-wrong-size.mp4`;
    const { page, errors } = await open(`url=${encodeURIComponent(master)}&quality=180&seconds=${SECONDS}&layers=${encodeURIComponent(layers)}&at=30&riders=3:13:0.8:9`);
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-layer-error")?.startsWith("the layer video is"));
    expect_equal([await attr(page, "data-layers"), await attr(page, "data-layer-error")], ["unavailable", "the layer video is 64 × 36, not 128 × 36"], "the layers");
    await page.evaluate(() => (window.__filmed.speed = 5));
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
    const first = await media_time(page);
    await page.waitForFunction((t) => Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time")) > t + 0.5, first);
    // The figures come once their models are read, which a loaded machine may take a while over.
    await page.waitForFunction(() => JSON.parse(document.querySelector("[data-testid=video-view]").getAttribute("data-riders") || "[]").length === 2);
    const riders = await riders_of(page);
    expect_equal(riders.map((r) => [r.id, r.visible]), [[1, true], [3, true]], "figures without layers");
    await page.screenshot({ path: join(artefacts, "filmed-figures-no-layers.png") });
    expect_equal(errors, [], "page errors");
    await page.close();
  });

  await check("a figure's shadow falls on the road away from the sun, as dark as the light key says", async () => {
    // The same paused frame with the sun low on the right (+x), its shadow
    // strength 0 and then 1: only the shadow tells the two pictures apart,
    // and it lies on the road left of the own figure's feet.
    const shot_with = async (strength) => {
      const layers = `${host.base}/hls/e2e/layers.mp4`;
      const { page, errors } = await open(`url=${encodeURIComponent(master)}&quality=180&seconds=${SECONDS}&layers=${encodeURIComponent(layers)}&at=30&sun=90,30,${strength}`);
      await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-layer-frame") === "10");
      await page.waitForFunction((s) => document.querySelector("[data-testid=video-view]")?.getAttribute("data-lit") === `2.60,${s.toFixed(2)}`, strength);
      await page.waitForFunction(() => JSON.parse(document.querySelector("[data-testid=video-view]").getAttribute("data-riders") || "[]").length === 1);
      const [own] = await riders_of(page);
      const png = await page.screenshot({ path: join(artefacts, `filmed-shadow-${strength}.png`) });
      expect_equal(errors, [], "page errors");
      await page.close();
      return { own, png };
    };
    const none = await shot_with(0);
    const full = await shot_with(1);
    const { x, y } = full.own;
    const left = await darker_pixels(none.png, full.png, [x - 300, y - 30, 240, 40], 40);
    const right = await darker_pixels(none.png, full.png, [x + 60, y - 30, 240, 40], 40);
    console.log(`# shadow: ${left} pixels darkened left of the feet, ${right} right of them`);
    if (!(left > 300)) throw new Error(`the shadow darkens only ${left} pixels on the road left of the own figure`);
    if (!(right < 30)) throw new Error(`${right} pixels darken on the sunny side of the own figure`);
  });

  await check("the road plays and follows the rider", async () => {
    const { page, errors } = await open(`url=${encodeURIComponent(master)}&quality=90&seconds=${SECONDS}`);
    expect_equal(await attr(page, "data-layers"), "unavailable", "layers");
    await page.evaluate(() => (window.__filmed.speed = 5));
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
    expect_equal(await page.evaluate(() => window.__filmed.ready), true, "ready told");
    const first = await media_time(page);
    await page.waitForFunction((t) => Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time")) > t + 0.5, first);
    // The quality asked for 90 lines: the lower variant.
    expect_equal(await page.evaluate(() => document.querySelector("video").videoHeight), 90, "picture height");
    // Playing near the rider's place: 5 m behind a rider at d is the video time (d - 5) / 5.
    const near = await page.evaluate(() => {
      const t = Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time"));
      return Math.abs(t - Math.max(0, (window.__filmed.distance - 5) / 5));
    });
    if (!(near < 1.5)) throw new Error(`the picture is ${near} s away from the rider`);
    await page.screenshot({ path: join(artefacts, "filmed-800x500.png") });

    // Standing still: the video pauses and the picture stays.
    await page.evaluate(() => (window.__filmed.speed = 0));
    await page.waitForFunction(() => document.querySelector("video").paused);
    await snapshots(page, 3);
    const held = await media_time(page);
    await snapshots(page, 10);
    expect_equal(await media_time(page), held, "media time while standing still");

    // Riding again plays on.
    await page.evaluate(() => (window.__filmed.speed = 5));
    await page.waitForFunction((t) => Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time")) > t + 0.3, held);
    expect_equal(errors, [], "page errors");
    await page.close();
  });

  await check("a route on the server plays from its signed address", async () => {
    // The same road under /routes/, which the host serves only at addresses
    // it signed; the signature travels in the query, and the playlist names
    // its variants and segments relatively.
    cpSync(road_files, join(files, "routes", "e2e-signed", "hls"), { recursive: true });
    const signing = await fetch_json(`${host.base}/stand-in/sign?path=${encodeURIComponent("/routes/e2e-signed/hls/master.m3u8")}&ttl=600`);
    if (!signing.url.includes("?expires=")) throw new Error(`the host signed ${signing.url}`);
    const unsigned = await page_status(`${host.base}/routes/e2e-signed/hls/v1/index.m3u8`);
    expect_equal(unsigned, 403, "an unsigned variant's status");
    const { page, errors } = await open(`url=${encodeURIComponent(signing.url)}&quality=90&seconds=${SECONDS}`);
    await page.evaluate(() => (window.__filmed.speed = 5));
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
    const first = await media_time(page);
    await page.waitForFunction((t) => Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time")) > t + 0.5, first);
    expect_equal(await page.evaluate(() => window.__filmed.failed), null, "failure");
    expect_equal(errors, [], "page errors");
    await page.close();
  });

  await check("the picture box follows the fit and the window", async () => {
    const { page } = await open(`url=${encodeURIComponent(master)}&quality=1080&fit=whole&seconds=${SECONDS}`);
    await page.evaluate(() => (window.__filmed.speed = 5));
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
    expect_equal(await page.evaluate(() => document.querySelector("video").videoHeight), 180, "picture height for 1080");
    // 16:9 letterboxed in 800 × 500.
    expect_equal(await attr(page, "data-box"), "0,25,800,450", "box at 800 × 500");
    await page.setViewportSize({ width: 1920, height: 1080 });
    await page.waitForFunction(() => document.querySelector("[data-testid=video-view]").getAttribute("data-box") === "0,0,1920,1080");
    await page.screenshot({ path: join(artefacts, "filmed-1920x1080.png") });
    await page.close();
  });

  await check("a slow host: the stream buffers with its notice, then plays on", async () => {
    const fault = (page, what) => page.evaluate(([base, what]) => fetch(`${base}/stand-in/fault`, { method: "POST", body: what, mode: "no-cors" }), [host.base, what]);
    const { page, errors } = await open(`url=${encodeURIComponent(master)}&quality=90&seconds=${SECONDS}`);
    try {
      // Each answer takes 3 s: the rider waits for the start, then riding
      // at the filming speed outruns the segments of a second each.
      await fault(page, "slow");
      await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
      await page.evaluate(() => (window.__filmed.speed = 5));
      // The phase read in the same moment the notice first shows: read after it, a segment
      // arriving in between may already have the stream playing again.
      const withNotice = await page.waitForFunction(() => {
        const notice = document.querySelector("[data-testid=video-buffering]");
        return notice?.textContent?.includes("Buffering…") ? document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") ?? "none" : false;
      }, null, { timeout: WAIT_MS, polling: "raf" });
      expect_equal(await withNotice.jsonValue(), "buffering", "phase with the notice");
      await page.screenshot({ path: join(artefacts, "filmed-buffering.png") });
      await fault(page, "none");
      await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
      expect_equal(await page.locator("[data-testid=video-buffering]").count(), 0, "notices once playing");
      expect_equal(errors, [], "page errors");
    } finally {
      await fault(page, "none");
      await page.close();
    }
  });

  await check("a missing playlist fails with its detail", async () => {
    const { page } = await open(`url=${encodeURIComponent(`${host.base}/hls/nowhere/master.m3u8`)}`);
    await page.waitForFunction(() => window.__filmed.failed !== null);
    expect_equal(await page.evaluate(() => window.__filmed.failed), "networkError: manifestLoadError (HTTP 404)", "detail");
    expect_equal(await stream(page), "failed", "phase");
    expect_equal(await page.evaluate(() => window.__filmed.ready), false, "never ready");
    await page.close();
  });
  await check("the program's catalogue road plays: load_filmed_route answers it on the video host", async () => {
    const started = [await start_server_at_home(filmed_program, { ...LOOPBACK_ENV, QUILLMOST_VIDEO_HOST: host.base })];
    try {
      const bridge_page = await context.newPage();
      await bridge_page.goto(started[0].server.url);
      await bridge_page.waitForSelector("[data-testid=first-screen]");
      const answer = await bridge_page.evaluate(() => window.__ZEMBRANE__.core.invoke("load_filmed_route", { route_id: "e2e-filmed" }));
      expect_equal([answer.route_id, answer.video_url, answer.camera_track.frames.length], ["e2e-filmed", master, 2 * SECONDS + 1], "the answer");
      await bridge_page.close();
      const { page, errors } = await open("", answer);
      await page.evaluate(() => (window.__filmed.speed = 5));
      await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
      const first = await media_time(page);
      await page.waitForFunction((t) => Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time")) > t + 0.5, first);
      expect_equal(errors, [], "page errors");
      await page.close();
    } finally {
      await stop_servers_at_home(started);
    }
  });
  await check("a ride on the filmed road: without its playlist the load fails with the sentence; with it the stage is the video view, playing while the virtual trainer rides", async () => {
    const demo = JSON.parse(readFileSync(join(dirname(filmed_program), "worlds", "manifest.json"), "utf8")).worlds.find((r) => r.route_id === "demo-loop");
    const road = { road_id: "e2e-filmed", road_name: "Filmed test road", ride_file: join(dirname(filmed_program), "worlds", "e2e-filmed.ride.json"), ride_sha256: demo.ride_sha256 };
    const { page, context, errors, stop } = await to_filmed_road({ browser, program: filmed_program, tools, home, host_base: host.base, road, wait_ms: WAIT_MS });
    try {
      // Without its playlist the ride's load fails with the sentence and
      // the player's detail, and the rider is back where the ride began.
      renameSync(join(road_files, "master.m3u8"), join(road_files, "master.away"));
      await page.locator("[data-testid=ride-this-road]").click();
      await page.locator("[data-testid=health-notice]").waitFor();
      await page.locator("[data-testid=health-notice-accept]").click();
      const popup = page.locator("[data-testid=ride-error]");
      await popup.waitFor();
      const said = (await popup.innerText()).replace(/\s+/g, " ");
      for (const part of ["This road's video can't be loaded.", "networkError: manifestLoadError (HTTP 404)"]) {
        if (!said.includes(part)) throw new Error(`the popup lacks "${part}": ${said}`);
      }
      await page.screenshot({ path: join(artefacts, "filmed-ride-failed.png") });
      await page.locator("[data-testid=ride-error-ok]").click();
      await page.locator("[data-testid=roads]").waitFor();
      renameSync(join(road_files, "master.away"), join(road_files, "master.m3u8"));

      await page.locator("[data-testid=road-card]", { hasText: road.road_name }).first().click();
      await page.locator("[data-testid=ride-this-road]").click();
      await past_health_notice(page);
      const riding = await page.locator("[data-testid=ride]").waitFor().then(() => true, () => false);
      if (!riding) {
        await page.screenshot({ path: join(artefacts, "filmed-ride-not-started.png") });
        const popup = await page.locator("[data-testid=ride-error]").innerText({ timeout: 1000 }).catch(() => "no popup");
        throw new Error(`the ride did not start: ${popup.replace(/\s+/g, " ")}`);
      }
      const view = page.locator("[data-testid=ride] [data-testid=video-view]");
      await view.waitFor();
      await page.waitForFunction(() => document.querySelector("[data-testid=video-view]")?.getAttribute("data-stream") === "playing");
      await page.waitForFunction(() => Number(document.querySelector("[data-testid=hud-speed]")?.textContent) > 0);
      const first = Number(await view.getAttribute("data-media-time"));
      await page.waitForFunction((t) => Number(document.querySelector("[data-testid=video-view]").getAttribute("data-media-time")) > t + 0.5, first);
      // The road's depth layers are read and the rider's own figure rides ahead in the picture.
      await page.waitForFunction(() => document.querySelector("[data-testid=video-view]").getAttribute("data-layers") === "decoding");
      await page.waitForFunction(() => JSON.parse(document.querySelector("[data-testid=video-view]").getAttribute("data-riders") || "[]").some((r) => r.self && r.visible && r.aheadM === 5));
      for (const [width, height] of [[800, 500], [1920, 1080]]) {
        await page.setViewportSize({ width, height });
        await page.waitForFunction((w) => document.querySelector("[data-testid=video-view]").getAttribute("data-box")?.split(",")[2] >= w, width);
        await page.screenshot({ path: join(artefacts, `filmed-ride-${width}x${height}.png`) });
      }
      expect_equal(errors, [], "page errors");
    } finally {
      await context.close();
      await stop();
    }
  });
} finally {
  await browser.close();
  await server.close();
  host.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
finish();
