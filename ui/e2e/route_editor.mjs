// The route editor through the whole program: a rider with the route-maker
// right signed in (the directory stand-in grants it), the hub's "Route
// editor" door loading the editor's own chunk, the routes page, and the video
// step choosing a camera video through the file dialog's stand-in. The
// picture is made here by ffmpeg; without the camera's telemetry the step
// refuses it with its reasons, so Continue stays closed. Then the same file
// is filmed again with telemetry (tools/camera-clip: a stop from 6 to 10 s)
// and the road goes on: the upload of its pieces to the storage stand-in,
// the program killed while a piece hangs and started again, the upload going
// on from where it stood on the same server route; the trim with the stop
// cut out and the bottom cropped; the check and the route's name; processing
// on the directory stand-in's server, which fails once with a job code
// (shown with its sentence, retried) and then finishes; the finish page with
// the processed picture playing and the lane drawn over it, its sections
// edited (the lane also by its handle on the picture, a split and the
// thumbnail at the paused preview rider), a height fix, the update of the
// processed route on the server, its submission, a ride on it from the
// finish page (the session stand-in rides the filmed route from its newest
// package, as the instance host its admission names does), and its status
// read back on the routes page.
// Every page is photographed at 800 × 500 and 1920 × 1080, walked by
// keyboard, and its images checked for a text alternative.
// (bench/route-editor.mjs times the door and an edit.)
//
//   node e2e/route_editor.mjs TOOLS_DIR PROGRAM ARTEFACT_DIR
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, renameSync, rmSync } from "node:fs";
import { request } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";
import { checks, chromium_path, expect_equal, past_health_notice, stand_in, start_server } from "./harness.mjs";
import { to_hub } from "./filmed_ride.mjs";

// A safety net only: a loaded machine starts programs slowly.
const WAIT_MS = Number(process.env.ROUTE_EDITOR_WAIT_MS ?? 90000);
// The clip: its length, and where the rider stood still in it.
const SECONDS = 16;
const STOP = [6, 10];
// Small pieces, so the upload has several and one can hang.
const PIECE_BYTES = 65536;
const SIZES = [
  [800, 500],
  [1920, 1080],
];

const [tools, program, artefacts] = process.argv.slice(2);
if (!tools || !program || !artefacts) {
  console.error("usage: node e2e/route_editor.mjs TOOLS_DIR PROGRAM ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check: check_one, finish } = checks();
// The road's steps stand on each other: after one fails, the rest are not
// tried (and each says so), so the first failure is the one reported.
let road_broken = null;
// What the page showed when a step failed: set once there is a page.
let failure_detail = async () => "";
async function check(name, body) {
  await check_one(name, async () => {
    if (road_broken) throw new Error(`not tried: "${road_broken}" failed`);
    try {
      await body();
    } catch (e) {
      road_broken = name;
      const detail = await failure_detail().catch(() => "");
      if (detail) console.log(`# ${name}: ${detail}`);
      throw e;
    }
  });
}
const home = mkdtempSync(join(tmpdir(), "zembrane-route-editor-"));
const worlds = resolve(dirname(fileURLToPath(import.meta.url)), "../../worlds");

// The camera video, as a camera names it.
const camera = join(home, "camera");
mkdirSync(camera);
const video = join(camera, "GX010042.MP4");
const made = spawnSync(
  "ffmpeg",
  ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=2560x1440:rate=30", "-t", String(SECONDS), "-c:v", "libx264", "-preset", "ultrafast", "-crf", "40", "-pix_fmt", "yuv420p", "-g", "30", video],
  { encoding: "utf8" },
);
if (made.status !== 0) {
  console.log(`not ok - ffmpeg could not make the camera video: ${made.error ?? made.stderr}`);
  process.exit(1);
}

// The same picture as the camera writes it, with its telemetry.
const clip = join(home, "clip.MP4");
const clipped = spawnSync(join(tools, "camera-clip/quillmost-camera-clip"), [video, clip, "--stop", `${STOP[0]}-${STOP[1]}`], { encoding: "utf8" });
if (clipped.status !== 0) {
  console.log(`not ok - the camera clip could not be made: ${clipped.error ?? clipped.stderr}`);
  process.exit(1);
}

// The route folder's recipe the program made, found in the rider's data.
function recipe_file(folder) {
  for (const entry of readdirSync(folder, { withFileTypes: true, recursive: true })) {
    if (entry.isFile() && entry.name.endsWith(".recipe.json")) return join(entry.parentPath ?? entry.path, entry.name);
  }
  return null;
}

// What the server's processing leaves on the video host for the route: the
// package files made from the recipe as it stands, the picture as HLS in two
// rungs, and the layers video; answers its playlist's path there.
function processed_package(files, recipe, version) {
  const folder = join(files, "package", "filmed-1", version);
  const hls = join(folder, "hls");
  mkdirSync(hls, { recursive: true });
  const run = (program, args, cwd) => {
    const done = spawnSync(program, args, { cwd, encoding: "utf8" });
    if (done.status !== 0) throw new Error(`${program} failed: ${done.error ?? done.stderr}`);
  };
  run(join(tools, "camera-clip/quillmost-camera-clip"), ["package", recipe, folder]);
  run("ffmpeg", [
    "-hide_banner", "-loglevel", "error", "-i", clip, "-filter_complex", "[0:v]split=2[a][b];[a]scale=640:360[a2];[b]scale=320:180[b2]",
    // Without the rungs' bit rates ffmpeg's master playlist names no variant.
    "-map", "[a2]", "-map", "[b2]", "-c:v", "libx264", "-preset", "ultrafast", "-b:v:0", "600k", "-b:v:1", "200k", "-g", "30", "-keyint_min", "30", "-sc_threshold", "0",
    "-pix_fmt", "yuv420p", "-f", "hls", "-hls_time", "1", "-hls_playlist_type", "vod", "-hls_segment_type", "fmp4",
    "-var_stream_map", "v:0 v:1", "-master_pl_name", "master.m3u8", "-hls_segment_filename", "v%v/seg%d.m4s", "v%v/index.m3u8",
  ], hls);
  run("ffmpeg", ["-hide_banner", "-loglevel", "error", "-i", clip, "-vf", "scale=320:180", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", join(folder, "layers.mp4")]);
  return `/package/filmed-1/${version}/hls/master.m3u8`;
}

// A stand-in's HTTPS call, trusting its authority: the JSON answer.
function call(base, ca, method, path, body) {
  return new Promise((resolve_, reject) => {
    const url = new URL(path, base);
    const req = request(url, { method, ca, headers: body ? { "content-type": "application/json" } : {} }, (res) => {
      let text = "";
      res.on("data", (c) => (text += c));
      res.on("end", () => {
        try {
          resolve_({ status: res.statusCode, body: text ? JSON.parse(text) : null });
        } catch {
          resolve_({ status: res.statusCode, body: text });
        }
      });
    });
    req.on("error", reject);
    if (body) req.write(JSON.stringify(body));
    req.end();
  });
}
async function until(what, test, ms = WAIT_MS) {
  for (const limit = Date.now() + ms; Date.now() < limit; ) {
    const got = await test();
    if (got) return got;
    await new Promise((r) => setTimeout(r, 200));
  }
  throw new Error(`waited in vain for ${what}`);
}

// Every control of the page reached by Tab, and every image named.
async function keyboard_and_names(page, where) {
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=route-editor] img, [data-testid=route-editor] video")]
      // What assistive technology is told to pass over needs no name.
      .filter((e) => !e.closest("[aria-hidden=true]"))
      .filter((e) => !(e.getAttribute("alt") ?? e.getAttribute("aria-label") ?? "").trim())
      .map((e) => e.outerHTML.slice(0, 80)),
  );
  expect_equal(unnamed, [], `${where}: images without a text alternative`);
  const controls = await page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=route-editor] button:not([disabled]), [data-testid=route-editor] input, [data-testid=route-editor] [tabindex='0']")]
      .filter((e) => e.getClientRects().length > 0).length,
  );
  await page.evaluate(() => document.activeElement?.blur?.());
  const reached = new Set();
  for (let i = 0; i < controls + 4; i++) {
    await page.keyboard.press("Tab");
    const id = await page.evaluate(() => {
      const e = document.activeElement;
      if (!e || !e.closest("[data-testid=route-editor]")) return null;
      if (!e.dataset.reTab) e.dataset.reTab = String(Math.random());
      return e.dataset.reTab;
    });
    if (id) reached.add(id);
  }
  if (reached.size < controls) throw new Error(`${where}: Tab reached ${reached.size} of ${controls} controls`);
}
async function photographs(page, name) {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h });
    await page.waitForTimeout(250);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth + 1);
    expect_equal(overflow, false, `${name} at ${w} × ${h}: the page scrolls sideways`);
    await page.screenshot({ path: join(artefacts, `route-editor-${name}-${w}x${h}.png`) });
  }
  await page.setViewportSize({ width: 800, height: 500 });
}

// The page plays the processed picture from the video host stand-in, whose
// authority the browser trusts as a rider's system trusts a real host's:
// added to the certificate store of the browser's own home.
function browser_home(authority) {
  const folder = join(home, "browser");
  const store = join(folder, ".pki", "nssdb");
  mkdirSync(store, { recursive: true });
  for (const args of [["-N", "--empty-password"], ["-A", "-t", "C,,", "-n", "video-host-stand-in", "-i", authority]]) {
    const done = spawnSync("certutil", ["-d", `sql:${store}`, ...args], { encoding: "utf8" });
    if (done.status !== 0) throw new Error(`certutil ${args[0]} failed: ${done.error ?? done.stderr}`);
  }
  return folder;
}

const host_files = join(home, "host-files");
mkdirSync(host_files);
let host = await stand_in(join(tools, "video-host-stand-in/quillmost-video-host"), ["--port", "0", "--dir", join(home, "host"), "--files", host_files]);
const browser = await chromium.launch({
  executablePath: chromium_path(),
  headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--autoplay-policy=no-user-gesture-required"],
  env: { ...process.env, HOME: browser_home(host.said.authority) },
});
let at_hub = null;
let storage = null;
let again = null;
try {
  storage = await stand_in(join(tools, "storage-stand-in/quillmost-storage"), ["--port", "0", "--dir", join(home, "storage")]);
  const storage_ca = readFileSync(storage.said.authority, "utf8");
  const host_base = host.said["video-host"].replace(/\/$/, "");
  const host_ca = readFileSync(host.said.authority, "utf8");
  at_hub = await to_hub({
    browser, program, tools, home, wait_ms: WAIT_MS,
    // The instance host rides a filmed route from the package its
    // processing left on the video host, at the rider's own pace.
    session_args: ["--route", join(worlds, "demo-loop.ride.json"), "--time-scale", "1", "--filmed-packages", join(host_files, "package")],
    directory_args: ["--road", "demo-loop:Lakeside Hills loop", "--route-maker", "--storage", storage.said.storage, "--piece-bytes", String(PIECE_BYTES)],
    // The host the page may fetch the processed pictures from.
    env: { QUILLMOST_FILE_DIALOG_ANSWER: video, QUILLMOST_VIDEO_HOST: host_base },
    authorities: [storage.said.authority, host.said.authority],
  });
  let { page, errors } = at_hub;
  // The machine's load goes with a failure: a starved browser answers nothing.
  failure_detail = async () => {
    const load = readFileSync("/proc/loadavg", "utf8").trim();
    const text = await page.locator("[data-testid=first-screen]").innerText({ timeout: 20000 }).catch((e) => `nothing (${e.message.split("\n")[0]})`);
    await page.screenshot({ path: join(artefacts, "route-editor-failed.png"), timeout: 20000 }).catch(() => {});
    return `load ${load}; page errors: ${errors.join(" | ").slice(0, 300) || "none"}; the page read: ${text.replace(/\s+/g, " ").slice(0, 800)}`;
  };
  const directory = { base: at_hub.directory.said.address, ca: readFileSync(at_hub.directory.said.ca, "utf8") };
  const pieces = async () => (await call(storage.said.storage, storage_ca, "GET", "/stand-in/pieces")).body;
  // The pieces the upload state beside the recipe holds as confirmed.
  const confirmed = () => {
    const recipe = recipe_file(join(home, "rider"));
    try {
      return JSON.parse(readFileSync(recipe.replace(/\.recipe\.json$/, ".upload.json"), "utf8")).parts[0].done;
    } catch {
      return [];
    }
  };
  let confirmed_before_kill = [];
  const failed_requests = [];
  // The package made from the recipe as it stands, signed for an hour.
  const package_made = async (version) => {
    const playlist = processed_package(host_files, recipe_file(join(home, "rider")), version);
    const signed = await call(host_base, host_ca, "GET", `/stand-in/sign?path=${encodeURIComponent(playlist)}&ttl=3600`);
    expect_equal(signed.status, 200, "the video host signing the package");
    return signed.body;
  };
  const media_time = async () => Number(await page.locator("[data-testid=re-finish] [data-testid=video-view]").getAttribute("data-media-time"));
  const move = async (to, more = {}) => {
    const moved = await call(directory.base, directory.ca, "POST", "/stand-in/filmed", { route_id: "filmed-1", to, ...more });
    expect_equal(moved.status, 200, `the stand-in's server moving the route to ${to}`);
  };

  await check("the hub's door opens the route editor's own chunk on the rider's routes", async () => {
    const door = page.locator("[data-testid=hub-route-editor]");
    await door.waitFor();
    const before = await page.evaluate(() => performance.getEntriesByType("resource").filter((r) => r.name.includes("RouteEditor")).length);
    expect_equal(before, 0, "editor scripts before the door");
    await door.click();
    await page.locator("[data-testid=re-routes]").waitFor();
    const sheets = await page.evaluate(() => performance.getEntriesByType("resource").filter((r) => /RouteEditor.*\.css/.test(r.name)).length);
    expect_equal(sheets, 1, "the editor's own style sheet");
    await page.locator("[data-testid=re-empty]", { hasText: "Film a ride with your GoPro's GPS on, then drop the video here." }).waitFor();
    await photographs(page, "routes");
    await keyboard_and_names(page, "routes");
  });

  await check("a video off another camera is read and refused with its reasons", async () => {
    await page.locator("[data-testid=re-new-route]").click();
    await page.locator("[data-testid=re-video]").waitFor();
    const go = page.locator("[data-testid=re-video-continue]");
    expect_equal(await go.getAttribute("title"), "Choose a video first", "Continue before a video");
    await photographs(page, "video");
    await keyboard_and_names(page, "video");
    await page.locator("[data-testid=re-choose-video]").click();
    await page.locator("[data-testid=re-video-card]").waitFor();
    const refusals = await page.locator("[data-testid=re-refusal]").allInnerTexts();
    if (refusals.length === 0) throw new Error("the video was not refused");
    expect_equal(await go.isDisabled(), true, "Continue with a refused video");
    expect_equal(await go.getAttribute("title"), "This video can't become a route — see why above", "its reason");
    const card = await page.locator("[data-testid=re-video-card]").innerText();
    if (!card.includes("2560 × 1440")) throw new Error(`the card reads ${card}`);
    await photographs(page, "video-refused");
    await keyboard_and_names(page, "video refused");
  });

  await check("the camera's own video is accepted, and its upload begins on a new server route", async () => {
    // The third piece hangs, so the upload is still going when the program dies.
    await call(storage.said.storage, storage_ca, "POST", "/stand-in/fault", { kind: "slow", piece: "filmed-1/1/3", delay_ms: 120000 });
    // Filmed again, this time by the camera: the same name, now with telemetry.
    copyFileSync(clip, `${video}.new`);
    renameSync(`${video}.new`, video);
    await page.locator("[data-testid=re-video-card] button", { hasText: "Choose another" }).click();
    await page.locator("[data-testid=re-video-card]").waitFor();
    await until("the camera's video to be read", async () => (await page.locator("[data-testid=re-video-card]").innerText()).includes("HERO12"), 20000).catch(async (e) => {
      throw new Error(`${e.message}; the step reads: ${await page.locator("[data-testid=re-video]").innerText()}`);
    });
    expect_equal(await page.locator("[data-testid=re-refusal]").allInnerTexts(), [], "refusals of the camera's video");
    const go = page.locator("[data-testid=re-video-continue]");
    await until("Continue to open", async () => !(await go.isDisabled()));
    const card = await page.locator("[data-testid=re-video-card]").innerText();
    if (!card.includes("HERO12")) throw new Error(`the card reads ${card}`);
    await photographs(page, "video-accepted");
    await keyboard_and_names(page, "video accepted");
    await go.click();
    await page.locator("[data-testid=re-trim]").waitFor();
    // Two pieces confirmed in the route's upload state, the third hanging.
    await until("two pieces confirmed", async () => confirmed().length >= 2);
  });

  await check("the program killed mid-upload starts again and the upload goes on to the same server route", async () => {
    confirmed_before_kill = confirmed();
    const killed = new Promise((r) => at_hub.server.child.once("exit", r));
    at_hub.server.child.kill("SIGKILL");
    await killed;
    await at_hub.context.close();
    await call(storage.said.storage, storage_ca, "POST", "/stand-in/fault", { kind: "none", piece: "filmed-1/1/3" });
    const server = await start_server(program, at_hub.program_env);
    at_hub.server = server;
    const context = await browser.newContext({ viewport: { width: 800, height: 500 }, locale: "en-GB" });
    again = { server, context };
    page = await context.newPage();
    page.setDefaultTimeout(WAIT_MS);
    errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    page.on("crash", () => errors.push("the page crashed"));
    // What the page failed to fetch, told when a step fails on it.
    page.on("requestfailed", (r) => failed_requests.push(`${r.url().replace(/\?.*/, "?…")}: ${r.failure()?.errorText}`));
    page.on("console", (m) => {
      if (m.type() === "error" || m.type() === "warning") failed_requests.push(`console: ${m.text().slice(0, 200)}`);
    });
    page.on("response", (r) => {
      if (r.status() >= 400) failed_requests.push(`${r.url().replace(/\?.*/, "?…")}: HTTP ${r.status()}`);
    });
    await page.goto(server.url);
    await page.locator("[data-testid=hub]").waitFor();
    await page.locator("[data-testid=loading-overlay]").waitFor({ state: "detached" }).catch(() => {});
    await page.locator("[data-testid=welcome-back]").waitFor({ state: "detached" }).catch(() => {});
    await page.locator("[data-testid=hub-route-editor]").click();
    await page.locator("[data-testid=re-routes]").waitFor();
    const card = page.locator("[data-testid=re-server-card][data-route-id=filmed-1], [data-testid=re-local-card]").first();
    await card.waitFor();
    await photographs(page, "routes-after-restart");
    await card.click();
    await page.locator("[data-testid=re-trim]").waitFor();
    const total = Math.ceil(readFileSync(video).length / PIECE_BYTES);
    const stored = await until("every piece stored", async () => {
      const got = await pieces();
      return new Set(got.map((p) => p.path)).size >= total ? got : null;
    });
    const elsewhere = stored.filter((p) => !p.path.startsWith("filmed-1/"));
    expect_equal(elsewhere, [], "pieces of another server route");
    // Going on, not starting over: a piece confirmed before the kill is not sent again.
    const again_sent = confirmed_before_kill.filter((n) => stored.filter((p) => p.path === `filmed-1/1/${n}`).length !== 1);
    expect_equal(again_sent, [], `pieces confirmed before the kill (${confirmed_before_kill}) sent again`);
    expect_equal(stored.filter((p) => p.content_type !== null).length, 0, "pieces sent with a Content-Type");
    await until("the upload to end", async () => (await page.locator("[data-testid=re-progress]").count()) === 0);
  });

  await check("the trim: the picture plays, the stop is cut out and the bottom cropped", async () => {
    const picture = page.locator("[data-testid=re-trim-video]");
    await page.waitForFunction(() => (document.querySelector("[data-testid=re-trim-video]")?.readyState ?? 0) >= 2);
    await page.locator("[data-testid=re-play]").click();
    await page.waitForFunction(() => (document.querySelector("[data-testid=re-trim-video]")?.currentTime ?? 0) > 0.3);
    await page.locator("[data-testid=re-play]").click();
    expect_equal(await picture.evaluate((v) => v.videoWidth), 2560, "the picture's width");
    const before = await page.locator("[data-testid=re-keeping]").innerText();
    await page.locator("[data-testid=re-stop]").first().click();
    await page.locator("[data-testid=re-cut-stop]").click();
    await until("the cut to be kept", async () => (await page.locator("[data-testid=re-keeping]").innerText()) !== before);
    await page.locator("[data-testid=re-crop-tool]").click();
    await page.locator("[data-testid=re-crop-card]").waitFor();
    await page.locator("[data-testid=re-crop-shade]").waitFor();
    await photographs(page, "trim-crop");
    await page.locator("[data-testid=re-crop-card] button", { hasText: "Done" }).click();
    await until("the crop to be kept", async () => /cropped/i.test(await page.locator("[data-testid=re-keeping]").innerText()));
    const keeping = await page.locator("[data-testid=re-keeping]").innerText();
    if (!keeping.includes("0:12")) throw new Error(`after the cut the trim reads ${keeping}`);
    await photographs(page, "trim");
    await keyboard_and_names(page, "trim");
  });

  await check("the check: its rows, the route's name, and the start of processing on the server", async () => {
    await page.locator("[data-testid=re-trim-continue]").click();
    await page.locator("[data-testid=re-check]").waitFor();
    await page.locator("[data-testid=re-check-rows] li").first().waitFor();
    await page.locator("[data-testid=re-name]").fill("Test track by the lake");
    await page.locator("[data-testid=re-name]").press("Enter");
    await page.locator("[data-testid=re-name]").blur();
    const start = page.locator("[data-testid=re-start]");
    await until("the start to open", async () => !(await start.isDisabled()));
    await photographs(page, "check");
    await keyboard_and_names(page, "check");
    await start.click();
    await page.locator("[data-testid=re-processing]").waitFor();
  });

  await check("processing on the server: a failed job with its sentence, retried, then ready", async () => {
    await move("processing", { fraction: 0.4 });
    await page.locator("[data-testid=re-processing][data-status=processing]").waitFor();
    await photographs(page, "processing");
    await keyboard_and_names(page, "processing");
    await move("failed", { failure: "worker_lost" });
    await page.locator("[data-testid=re-failure]", { hasText: "The machine building it stopped answering." }).waitFor();
    await photographs(page, "processing-failed");
    await keyboard_and_names(page, "processing failed");
    const retry = page.locator("[data-testid=re-fix]");
    expect_equal(await retry.innerText(), "Retry", "the failure's fix");
    await retry.click();
    await page.locator("[data-testid=re-processing][data-status=processing]").waitFor();
    await move("ready", { video: await package_made("v1") });
    await page.locator("[data-testid=re-finish-route]").waitFor();
    await photographs(page, "processing-ready");
  });

  await check("the finish page opens on the processed route, fetched from the video host", async () => {
    await page.locator("[data-testid=re-finish-route]").click();
    await page.locator("[data-testid=re-finish]").waitFor();
    // 12 s kept at 8 m/s.
    await page.locator("[data-testid=re-rider-distance]", { hasText: "96 m" }).waitFor();
    expect_equal(await page.locator("[data-testid=re-finish-error]").allInnerTexts(), [], "failures on the finish page");
    const asked = (await call(host_base, host_ca, "GET", "/stand-in/requests")).body;
    for (const file of ["camera.json", "light.json", "ride.json"]) {
      if (!JSON.stringify(asked).includes(`/package/filmed-1/v1/${file}`)) throw new Error(`the package's ${file} was never fetched: ${JSON.stringify(asked)}`);
    }
    // The processed picture plays under the preview rider.
    const player = page.locator("[data-testid=re-finish] [data-testid=video-view]");
    await until("the finish page's picture to play", async () => (await player.getAttribute("data-stream")) === "playing").catch(async (e) => {
      const seen = await player.evaluate((v) => [...v.attributes].map((a) => `${a.name}=${a.value}`).join(" ")).catch(() => "no player");
      await page.screenshot({ path: join(artefacts, "route-editor-finish-not-playing.png") });
      const served = (await call(host_base, host_ca, "GET", "/stand-in/requests")).body;
      throw new Error(`${e.message}; the player: ${seen}; requests that failed: ${failed_requests.slice(-8).join("; ")}; the host served: ${JSON.stringify(served).slice(-600)}`);
    });
    // The preview rider may have reached the finish while the page opened:
    // back to the start (Home on the timeline), from where the picture plays on.
    await page.locator("[data-testid=re-finish] .re-distance-line").press("Home");
    const first = await until("the picture back at the start", async () => {
      const t = await media_time();
      return t < 2 ? t + 0.001 : null;
    });
    await until("the finish page's picture to play on", async () => (await media_time()) > first + 0.3);
    await photographs(page, "finish");
    await keyboard_and_names(page, "finish");
  });

  await check("finishing: the lane, the lighting, a segment, the riders, the name and the thumbnail", async () => {
    const recipe_path = recipe_file(join(home, "rider"));
    const saved = async (what, test) =>
      until(`${what} to be saved`, async () => {
        await page.locator("[data-testid=re-finish] .re-save", { hasText: "Saved" }).first().waitFor({ timeout: 1000 }).catch(() => {});
        return test(JSON.parse(readFileSync(recipe_path, "utf8")));
      });
    const nudge = async (testid, key) => {
      const control = page.locator(`[data-testid=${testid}]`);
      await control.focus();
      await control.press(key);
      await control.press(key);
      await control.blur();
    };
    // The preview rider paused at the start, as a maker stops the picture
    // to set the lane on it; later moved by keyboard on the timeline.
    await page.locator("[data-testid=re-finish] .re-preview-controls button[aria-pressed=true]").click();
    const line = page.locator("[data-testid=re-finish] .re-distance-line");
    await line.press("Home");
    await page.locator("[data-testid=re-rider-distance]", { hasText: /^0 m \// }).waitFor();
    const before = JSON.parse(readFileSync(recipe_path, "utf8"));
    await page.locator("[data-testid=re-section-lane]").click();
    await nudge("re-lane-left", "ArrowRight");
    await saved("the lane", (r) => JSON.stringify(r.road) !== JSON.stringify(before.road));
    // The lane drawn on the road ahead, and widened by its right handle.
    await page.locator("[data-testid=re-lane-band]").waitFor();
    const nudged = JSON.parse(readFileSync(recipe_path, "utf8")).road;
    // At 800 × 500 the stage may lie below the fold; the rider scrolls to it.
    await page.locator("[data-testid=re-lane-handle-right]").scrollIntoViewIfNeeded();
    const handle = await page.locator("[data-testid=re-lane-handle-right]").boundingBox();
    if (!handle) throw new Error("the lane's right handle is not on the picture");
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2 + 30, handle.y + handle.height / 2, { steps: 3 });
    await page.mouse.up();
    await saved("the lane widened by its handle", (r) => r.road[0].width_m > nudged[0].width_m + 0.05).catch(async (e) => {
      const under = await page.evaluate(([x, y]) => {
        const e = document.elementFromPoint(x, y);
        return e ? `${e.tagName} ${e.getAttribute("class")} ${e.getAttribute("data-testid")}` : "nothing";
      }, [handle.x + handle.width / 2, handle.y + handle.height / 2]);
      await page.screenshot({ path: join(artefacts, "route-editor-lane-handle.png") });
      throw new Error(`${e.message}; under the handle: ${under}; the lane before ${JSON.stringify(nudged)}, now ${JSON.stringify(JSON.parse(readFileSync(recipe_path, "utf8")).road)}`);
    });
    await photographs(page, "finish-lane");
    await page.locator("[data-testid=re-section-lighting]").click();
    await nudge("re-ambient", "ArrowRight");
    await saved("the lighting", (r) => JSON.stringify(r.lighting ?? null) !== JSON.stringify(before.lighting ?? null));
    await photographs(page, "finish-lighting");
    await page.locator("[data-testid=re-section-rider_visibility]").click();
    await nudge("re-ahead", "ArrowRight");
    await saved("the riders' range", (r) => JSON.stringify(r.draw_range ?? null) !== JSON.stringify(before.draw_range ?? null));
    // The rider moved to 29 m, 3.6 s into the footage (8 m/s): the split
    // and the thumbnail take the footage under it, not the route's start.
    for (const at of ["10 m", "19 m", "29 m"]) {
      await line.press("Shift+ArrowRight");
      await page.locator("[data-testid=re-rider-distance]", { hasText: new RegExp(`^${at} /`) }).waitFor();
    }
    const under_rider = (s) => typeof s === "number" && s > 2 && s < 6;
    await page.locator("[data-testid=re-section-segments]").click();
    await page.locator("[data-testid=re-add-split]").click();
    await saved("the segment at the rider", (r) => (r.segments ?? []).length === 1 && under_rider(r.segments[0].at_s)).catch(async (e) => {
      throw new Error(`${e.message}: the segments read ${JSON.stringify(JSON.parse(readFileSync(recipe_path, "utf8")).segments)}`);
    });
    await photographs(page, "finish-segments");
    await page.locator("[data-testid=re-section-summary]").click();
    await page.locator("[data-testid=re-finish-name]").fill("Lakeside test track");
    await page.locator("[data-testid=re-finish-name]").press("Tab");
    await saved("the name", (r) => r.name === "Lakeside test track");
    await page.locator("[data-testid=re-thumbnail]").click();
    await saved("the thumbnail at the rider", (r) => under_rider(r.thumbnail));
    await photographs(page, "finish-summary");
    await keyboard_and_names(page, "finish summary");
  });

  await check("a height fix, the route brought up to date on the server, and submitted", async () => {
    const recipe_now = () => JSON.parse(readFileSync(recipe_file(join(home, "rider")), "utf8"));
    await page.locator("[data-testid=re-section-height_profile]").click();
    await page.locator("[data-testid=re-panel-height_profile] li button", { hasText: "Straighten it (a bridge or underpass)" }).first().click();
    // The bridge's stretch lies over the cut (6–10 s): straightened in each
    // kept range it runs through.
    const fixed = await until("the height fix to be saved", async () => {
      const edits = recipe_now().profile_edits ?? [];
      return edits.length === 2 ? edits : null;
    }).catch(async (e) => {
      const shown = await page.locator("[data-testid=re-finish-error]").allInnerTexts();
      throw new Error(`${e.message}: the fixes read ${JSON.stringify(recipe_now().profile_edits)}; the page says ${shown}`);
    });
    const kept = recipe_now().keep;
    const astray = fixed.filter((f) => f.op !== "straighten" || !kept.some((k) => k.from_s <= f.from_s && f.to_s <= k.to_s && f.from_s < f.to_s));
    expect_equal(astray, [], "height fixes outside one kept range");
    await page.locator("[data-testid=re-height-fixes] li").first().waitFor();
    expect_equal(await page.locator("[data-testid=re-finish-error]").allInnerTexts(), [], "failures after the height fix");
    await photographs(page, "finish-heights");
    await keyboard_and_names(page, "finish heights");
    // The package on the server is older than the recipe: "Update first"
    // sends the recipe, the server makes the package again (v2) from it.
    await page.locator("[data-testid=re-section-summary]").click();
    await page.locator("[data-testid=re-summary-rows] [data-check=package] button", { hasText: "Update first" }).click();
    await page.locator("[data-testid=re-finish][data-freshness=updating]").waitFor();
    await photographs(page, "finish-updating");
    await move("ready", { video: await package_made("v2") });
    await page.locator("[data-testid=re-finish][data-freshness=up_to_date]").waitFor();
    await page.locator("[data-testid=re-summary-rows] [data-check=package][data-verdict=ok]").waitFor();
    const served = JSON.stringify((await call(host_base, host_ca, "GET", "/stand-in/requests")).body);
    if (!served.includes("/package/filmed-1/v2/camera.json")) throw new Error("the updated package was never fetched");
    const submit = page.locator("[data-testid=re-submit]");
    await until("Submit to open", async () => !(await submit.isDisabled())).catch(async (e) => {
      throw new Error(`${e.message}: ${await page.locator("[data-testid=re-submit-blocked]").innerText({ timeout: 1000 }).catch(() => "no reason given")}`);
    });
    await submit.click();
    await page.locator("[data-testid=re-submitted]", { hasText: "Submitted Lakeside test track: unreleased, its video on the video host." }).waitFor();
    expect_equal(await page.locator("[data-testid=re-finish-error]").allInnerTexts(), [], "failures after submitting");
    await photographs(page, "finish-submitted");
  });

  await check("tried in a ride: the server route's footage plays under the rider, and the editor opens again after it", async () => {
    // The package's segments the host has served, by the signed addresses the
    // ride asks for itself.
    const segments = async () => JSON.stringify((await call(host_base, host_ca, "GET", "/stand-in/requests")).body).match(/\/package\/filmed-1\/v2\/hls\/v\d\/seg\d+\.m4s/g)?.length ?? 0;
    const segments_before = await segments();
    await page.locator("[data-testid=re-try]", { hasText: "Try in ride" }).click();
    await past_health_notice(page);
    const riding = await page.locator("[data-testid=ride]").waitFor().then(() => true, () => false);
    if (!riding) {
      const popup = await page.locator("[data-testid=ride-error]").innerText({ timeout: 1000 }).catch(() => "no popup");
      throw new Error(`the ride did not start: ${popup.replace(/\s+/g, " ")}`);
    }
    const view = page.locator("[data-testid=ride] [data-testid=video-view]");
    await view.waitFor();
    await page.waitForFunction(() => document.querySelector("[data-testid=ride] [data-testid=video-view]")?.getAttribute("data-stream") === "playing");
    await page.waitForFunction(() => Number(document.querySelector("[data-testid=hud-speed]")?.textContent) > 0);
    const first = Number(await view.getAttribute("data-media-time"));
    await page.waitForFunction((t) => Number(document.querySelector("[data-testid=ride] [data-testid=video-view]").getAttribute("data-media-time")) > t + 0.5, first);
    // The footage is the processed package's newest, fetched for the ride.
    if ((await segments()) <= segments_before) throw new Error("the ride fetched none of the package's segments");
    await photographs(page, "try-in-ride");
    if (!(await page.locator("[data-testid=ride-menu]").isVisible())) await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=end-ride]").click();
    await page.locator("[data-testid=end-ride-confirm]").click();
    await page.locator("[data-testid=summary]").waitFor();
    // The summary's Done leaves for the hub, whatever the ride began from;
    // the editor is one door away.
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub]").waitFor();
    await page.locator("[data-testid=hub-route-editor]").click();
    await page.locator("[data-testid=re-routes]").waitFor();
    expect_equal(errors, [], "page errors");
  });

  await check("back to the routes, where the route reads submitted, and to the hub", async () => {
    await page.locator("[data-testid=re-your-routes]").click().catch(() => {});
    await page.locator("[data-testid=re-routes]").waitFor();
    const card = page.locator("[data-testid=re-server-card][data-route-id=filmed-1][data-status=submitted]");
    await card.waitFor();
    if (!(await card.innerText()).includes("Submitted")) throw new Error(`the card reads ${await card.innerText()}`);
    await photographs(page, "routes-submitted");
    await page.locator("[data-testid=re-close]").click();
    await page.locator("[data-testid=hub]").waitFor();
    expect_equal(errors, [], "page errors");
  });
} catch (e) {
  console.log(`not ok - the run could not reach the route editor: ${e?.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await again?.context.close().catch(() => {});
  again?.server.child.kill("SIGTERM");
  await at_hub?.stop();
  storage?.child.kill("SIGTERM");
  host?.child.kill("SIGTERM");
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}
finish();
