// The ride summary's first paint after finish_ride answers, in headless
// Chromium: the built interface is served from loopback, the ride screen's
// test frame is opened, the ride is ended through its menu, and a stand-in
// bridge answers finish_ride with an hour's ride (3600 samples, power bests)
// and notes the instant it answers. The summary's title carries an element
// timing mark; the browser reports when that text was first painted. Goal:
// under 300 ms. Prints the median and the slowest of RUNS.
//
//   node bench/summary-paint.mjs DIST_DIR [RUNS]
import { resolve } from "node:path";
import { launch_browser, serve_folder } from "../e2e/harness.mjs";
import { end_test_ride, finished_ride, stand_in_bridge } from "../e2e/summary-fixture.mjs";

const [dist_arg, runs_text] = process.argv.slice(2);
if (!dist_arg) {
  console.error("usage: node bench/summary-paint.mjs DIST_DIR [RUNS]");
  process.exit(2);
}
const dist = resolve(dist_arg);
const runs = Number(runs_text ?? 7);
const site = await serve_folder(dist);
const origin = site.origin;

const browser = await launch_browser();
const times = [];
try {
  const ride = finished_ride(3600);
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.addInitScript(stand_in_bridge, { ride });
    await page.goto(`${origin}/index.html?screen=ride`);
    await end_test_ride(page);
    await page.waitForFunction(() => window.__summary_painted_at !== undefined, null, { timeout: 20000 });
    times.push(await page.evaluate(() => window.__summary_painted_at - window.__finish_answered_at));
    await page.close();
  }
} finally {
  await browser.close();
  await site.close();
}
times.sort((a, b) => a - b);
const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`summary first paint after finish_ride answers (3600 samples, 1920 × 1080): median ${ms(times[Math.floor(times.length / 2)])}, slowest ${ms(times[times.length - 1])}, ${runs} runs (goal under 300 ms)`);
