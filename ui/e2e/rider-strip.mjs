// End-to-end: the hub's rider strip in headless Chromium with software WebGL
// 2, on the built interface with a stand-in bridge (kit-fixture.mjs): the
// strip is baked once the hub stands, 24 frames of the rider at 200 × 140 at
// the page's pixel ratio, each with the rider in it, turning from frame to
// frame; it has a text alternative, turns unless reduced motion is asked,
// and is made again (the old picture released) once another item is put on
// in the Kit room. On a desktop at the standard building detail the strip and
// the Kit room's preview draw the rich rider (compiled without a shader
// fault, no load failing). Screenshots at 800 × 500 and 1920 × 1080.
//
//   node e2e/rider-strip.mjs DIST_DIR ARTEFACT_DIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { checks, expect_equal, launch_browser, overflowing, serve_folder } from "./harness.mjs";
import { KIT_GL_ARGS, open_kit_hub } from "./kit-fixture.mjs";

const [dist, artefacts] = process.argv.slice(2);
if (!dist || !artefacts) {
  console.error("usage: node e2e/rider-strip.mjs DIST_DIR ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, finish } = checks();
// A software renderer on a loaded machine: a safety net only.
const BAKE_MS = 240000;
const site = await serve_folder(dist);
const browser = await launch_browser(KIT_GL_ARGS);
const strip = "[data-testid=hub-rider-strip]";

// Each frame's count of drawn pixels and a sum of its colours, read back from the strip.
const frames = (page) =>
  page.evaluate(async (sel) => {
    const img = document.querySelector(`${sel} img`);
    await img.decode();
    const c = document.createElement("canvas");
    c.width = img.naturalWidth;
    c.height = img.naturalHeight;
    const x = c.getContext("2d");
    x.drawImage(img, 0, 0);
    const w = img.naturalWidth / 24;
    return Array.from({ length: 24 }, (_, f) => {
      const d = x.getImageData(f * w, 0, w, c.height).data;
      let drawn = 0;
      let sum = 0;
      for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 0) (drawn++, (sum += (d[i] * 3 + d[i + 1] * 5 + d[i + 2] * 7) * (i % 101)));
      return { drawn, sum };
    });
  }, strip);

try {
  const { page, errors } = await open_kit_hub(browser, site.origin);
  // What the page logs of its figures: shader faults and loads that fell back.
  const figure_lines = [];
  page.on("console", (m) => {
    const text = m.text();
    if (/WebGLProgram|Shader Error|did not load|could not be baked/.test(text)) figure_lines.push(`${m.type()}: ${text.slice(0, 300)}`);
  });
  let first_url = null;

  await check("the hub bakes the rider strip: 24 frames of 200 × 140, the rider in each, turning", async () => {
    await page.locator(`${strip} img`).waitFor({ timeout: BAKE_MS });
    const [w, h, ratio] = await page.evaluate((sel) => {
      const img = document.querySelector(`${sel} img`);
      return [img.naturalWidth, img.naturalHeight, Math.min(2, devicePixelRatio)];
    }, strip);
    expect_equal([w, h], [24 * 200 * ratio, 140 * ratio], "the strip's size");
    const f = await frames(page);
    const empty = f.map((x, i) => (x.drawn < 2000 ? i : null)).filter((i) => i !== null);
    expect_equal(empty, [], "frames without the rider");
    const same = new Set(f.map((x) => x.sum)).size;
    if (same < 12) throw new Error(`the frames hardly change: ${same} different frames of 24`);
    expect_equal(await page.locator(strip).getAttribute("aria-label"), "Your rider, pedalling in your kit", "the strip's text alternative");
    first_url = await page.locator(`${strip} img`).getAttribute("src");
  });

  await check("the strip turns a revolution in 60/88 s, and stands still under reduced motion", async () => {
    const turn = await page.locator(`${strip} img`).evaluate((img) => [getComputedStyle(img).animationName, getComputedStyle(img).animationDuration]);
    if (turn[0] === "none" || !/^0\.68\d*s$/.test(turn[1])) throw new Error(`the strip's animation: ${turn.join(" ")}`);
    await page.emulateMedia({ reducedMotion: "reduce" });
    expect_equal(await page.locator(`${strip} img`).evaluate((img) => getComputedStyle(img).animationName), "none", "the animation under reduced motion");
    await page.emulateMedia({ reducedMotion: "no-preference" });
  });

  await check("the hub with its strip at 800 × 500 and 1920 × 1080: nothing overflows", async () => {
    for (const [width, height] of [[800, 500], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      // The rider's door cuts its numbers with an ellipsis in a narrow
      // window, as it is made to (the languages run checks how much it keeps).
      const over = (await page.evaluate(overflowing)).filter((o) => !/^hub-rider(-name|-numbers)? /.test(o));
      if (over.length) throw new Error(`overflowing at ${width} × ${height}: ${JSON.stringify(over).slice(0, 300)}`);
      await page.screenshot({ path: join(artefacts, `hub-rider-strip-${width}x${height}.png`) });
    }
    await page.setViewportSize({ width: 1920, height: 1080 });
  });

  await check("another item put on in the Kit room: the hub bakes a new strip and lets the old one go", async () => {
    await page.locator("[data-testid=hub-kit]").click();
    await page.locator("[data-slot=jersey]").click();
    await page.locator("[data-rarity=club]").click();
    await page.locator("[data-item=jersey-col-green]").click();
    await page.locator("[data-room-back]").click();
    await page.locator("[data-room-back]").click();
    await page.locator("[data-testid=hub]").waitFor();
    await page.waitForFunction(([sel, was]) => {
      const src = document.querySelector(`${sel} img`)?.getAttribute("src");
      return src && src !== was;
    }, [strip, first_url], { timeout: BAKE_MS });
    const old = await page.evaluate((url) => fetch(url).then(() => "still there", () => "released"), first_url);
    expect_equal(old, "released", "the old strip");
  });

  await check("the Kit room's preview turns to the rich rider once it is compiled, at 800 × 500 and 1920 × 1080", async () => {
    await page.locator("[data-testid=hub-kit]").click();
    await page.locator("[data-testid=kit-preview][data-rich=true]").waitFor({ timeout: BAKE_MS });
    for (const [width, height] of [[800, 500], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(400);
      await page.screenshot({ path: join(artefacts, `kit-rich-preview-${width}x${height}.png`) });
    }
    await page.locator("[data-room-back]").click();
    await page.locator("[data-testid=hub]").waitFor();
  });

  await check("the rich rider drew without a shader fault and nothing fell back", async () => expect_equal(figure_lines, [], "the figures' lines"));

  await check("no page errors", async () => expect_equal(errors, [], "page errors"));
} finally {
  await browser.close();
  await site.close();
}
finish();
