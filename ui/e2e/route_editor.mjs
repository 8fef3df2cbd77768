// The route editor through the whole program: a rider with the route-maker
// right signed in (the directory stand-in grants it), the hub's "Route
// editor" door loading the editor's own chunk, the routes page, and the video
// step choosing a camera video through the file dialog's stand-in. The video
// is made here by ffmpeg: a picture without the camera's telemetry, which the
// step reads and refuses with its reasons, so Continue stays closed. Every
// page is photographed at 800 × 500 and 1920 × 1080, walked by keyboard, and
// its images checked for a text alternative. (bench/route-editor.mjs times
// the door and an edit.)
//
//   node e2e/route_editor.mjs TOOLS_DIR PROGRAM ARTEFACT_DIR
import { spawnSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { checks, expect_equal, launch_browser } from "./harness.mjs";
import { to_hub } from "./filmed_ride.mjs";

// A safety net only: a loaded machine starts programs slowly.
const WAIT_MS = Number(process.env.ROUTE_EDITOR_WAIT_MS ?? 90000);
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
const { check, finish } = checks();
const home = mkdtempSync(join(tmpdir(), "zembrane-route-editor-"));
const worlds = resolve(dirname(fileURLToPath(import.meta.url)), "../../worlds");

// The camera video, as a camera names it.
const camera = join(home, "camera");
mkdirSync(camera);
const video = join(camera, "GX010042.MP4");
const made = spawnSync(
  "ffmpeg",
  ["-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=size=640x360:rate=30", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", video],
  { encoding: "utf8" },
);
if (made.status !== 0) {
  console.log(`not ok - ffmpeg could not make the camera video: ${made.error ?? made.stderr}`);
  process.exit(1);
}

// Every control of the page reached by Tab, and every image named.
async function keyboard_and_names(page, where) {
  const unnamed = await page.evaluate(() =>
    [...document.querySelectorAll("[data-testid=route-editor] img, [data-testid=route-editor] video")]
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

const browser = await launch_browser();
let at_hub = null;
try {
  at_hub = await to_hub({
    browser, program, tools, home, wait_ms: WAIT_MS,
    session_args: ["--route", join(worlds, "demo-loop.ride.json"), "--time-scale", "4"],
    directory_args: ["--road", "demo-loop:Lakeside Hills loop", "--route-maker"],
    env: { QUILLMOST_FILE_DIALOG_ANSWER: video },
  });
  const { page, errors } = at_hub;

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
    if (!card.includes("640 × 360")) throw new Error(`the card reads ${card}`);
    await photographs(page, "video-refused");
    await keyboard_and_names(page, "video refused");
  });

  await check("back to the routes and to the hub", async () => {
    await page.locator("[data-testid=re-your-routes]").click();
    await page.locator("[data-testid=re-routes]").waitFor();
    await page.locator("[data-testid=re-close]").click();
    await page.locator("[data-testid=hub]").waitFor();
    expect_equal(errors, [], "page errors");
  });
} catch (e) {
  console.log(`not ok - the run could not reach the route editor: ${e?.stack ?? e}`);
  process.exitCode = 1;
} finally {
  await at_hub?.stop();
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}
finish();
