// The Kit room in headless Chromium with software WebGL 2, on the built
// interface with a stand-in bridge (e2e/kit-fixture.mjs): the hub bakes the
// rider strip first, so the rider models are loaded when the door is
// pressed. Measures, RUNS times, the time from the press of the hub's Kit
// door to the first painted frame of the room with the preview's rider drawn
// in it (goal: under 300 ms), then the preview's presented frame interval
// over FRAMES frames. Prints medians and the slowest.
//
//   node bench/kit-room.mjs DIST_DIR [RUNS] [FRAMES]
import { resolve } from "node:path";
import { launch_browser, serve_folder } from "../e2e/harness.mjs";
import { KIT_GL_ARGS, open_kit_hub } from "../e2e/kit-fixture.mjs";
import { presented_intervals } from "./presented.mjs";

const [dist_arg, runs_text, frames_text] = process.argv.slice(2);
if (!dist_arg) {
  console.error("usage: node bench/kit-room.mjs DIST_DIR [RUNS] [FRAMES]");
  process.exit(2);
}
const runs = Number(runs_text ?? 5);
const frames = Number(frames_text ?? 60);
const site = await serve_folder(resolve(dist_arg));
const browser = await launch_browser(KIT_GL_ARGS);
const paints = [];
const intervals = [];
try {
  const { page } = await open_kit_hub(browser, site.origin, { viewport: { width: 1280, height: 720 } });
  // The models load once, for the strip.
  await page.locator("[data-testid=hub-rider-strip] img").waitFor({ timeout: 240000 });
  await page.evaluate(() => {
    document.addEventListener("click", (e) => {
      if (e.target instanceof Element && e.target.closest("[data-testid=hub-kit]")) window.__kit_pressed_at = performance.now();
    }, true);
    new MutationObserver(() => {
      if (window.__kit_drawn_at === undefined && document.querySelector("[data-testid=kit-preview][data-drawn=true]")) {
        window.__kit_drawn_at = performance.now();
        requestAnimationFrame((t) => (window.__kit_painted_at = t));
      }
    }).observe(document, { subtree: true, attributes: true, attributeFilter: ["data-drawn"], childList: true });
  });
  for (let i = 0; i < runs; i++) {
    await page.evaluate(() => {
      window.__kit_drawn_at = undefined;
      window.__kit_painted_at = undefined;
    });
    await page.locator("[data-testid=hub-kit]").click();
    await page.waitForFunction(() => window.__kit_painted_at !== undefined, null, { timeout: 120000 });
    paints.push(await page.evaluate(() => window.__kit_painted_at - window.__kit_pressed_at));
    const f = await presented_intervals(page, frames);
    intervals.push(f.medianMs);
    await page.locator("[data-room-back]").click();
    await page.locator("[data-testid=hub]").waitFor();
  }
} finally {
  await browser.close();
  await site.close();
}
const ms = (x) => `${x.toFixed(1)} ms`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
console.log(`Kit room's first paint with the preview's rider after the door is pressed (models loaded, 1280 × 720, software WebGL 2): median ${ms(median(paints))}, slowest ${ms(Math.max(...paints))}, ${runs} runs (goal under 300 ms): ${paints.map((p) => p.toFixed(0)).join(", ")} ms in order`);
console.log(`Kit preview's presented frame interval (software WebGL 2): median of runs ${ms(median(intervals))}, slowest run ${ms(Math.max(...intervals))}, ${frames} frames a run`);
