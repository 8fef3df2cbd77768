// The ride summary's first paint after finish_ride answers, in headless
// Chromium: the built interface is served from loopback, the ride screen's
// test frame is opened, the ride is ended through its menu, and a stand-in
// bridge answers finish_ride with an hour's ride (3600 samples, power bests)
// and notes the instant it answers. The summary's title carries an element
// timing mark; the browser reports when that text was first painted. Goal:
// under 300 ms. Prints the median and the slowest of RUNS.
//
//   node bench/summary-paint.mjs DIST_DIR [RUNS]
import { createReadStream, existsSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { extname, join, normalize, resolve } from "node:path";
import { launch_browser } from "../e2e/harness.mjs";

const [dist_arg, runs_text] = process.argv.slice(2);
if (!dist_arg) {
  console.error("usage: node bench/summary-paint.mjs DIST_DIR [RUNS]");
  process.exit(2);
}
const dist = resolve(dist_arg);
const runs = Number(runs_text ?? 7);
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".png": "image/png" };

// The built files, nothing outside the folder.
const server = createServer((req, res) => {
  const path = normalize(decodeURIComponent(new URL(req.url, "http://x").pathname)).replace(/^(\.\.[/\\])+/, "");
  const file = join(dist, path === "/" ? "index.html" : path);
  if (!file.startsWith(dist) || !existsSync(file) || !statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
  createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, "127.0.0.1", r));
const origin = `http://127.0.0.1:${server.address().port}`;

// An hour's rolling ride, as finish_ride answers it.
function finished_ride() {
  const samples = Array.from({ length: 3600 }, (_, t) => ({
    t_s: t,
    power_w: Math.round(200 + 60 * Math.sin(t / 90) + (t % 7) * 3),
    cadence_rpm: 85 + Math.round(5 * Math.sin(t / 40)),
    speed_ms: 8 + Math.sin(t / 90),
    distance_m: t * 8.2,
    route_distance_m: t * 8.2,
    elevation_m: 100 + 40 * Math.sin(t / 300),
    heart_rate_bpm: 140 + Math.round(10 * Math.sin(t / 200)),
  }));
  const bests = [5, 30, 60, 300, 1200, 3600].map((d, i) => ({
    duration_s: d,
    power_w: 400 - i * 35,
    start_t_s: 100 * i,
    record_before_w: i % 2 ? 300 : null,
    outcome: i === 1 ? "new_record" : i === 0 ? "first_record" : "under_record",
  }));
  return {
    ride_id: 1,
    summary: {
      duration_s: 3600, distance_m: 29520, elevation_gain_m: 310, average_power_w: 203, max_power_w: 278,
      average_cadence_rpm: 85, normalised_power_w: 214, average_heart_rate_bpm: 140, max_heart_rate_bpm: 150,
    },
    samples,
    blocks: [],
    ftp_test: null,
    power_bests: bests,
    segment_times: [],
  };
}

function stand_in_bridge(ride) {
  window.__ZEMBRANE_INTERNALS__ = {
    invoke(name) {
      if (name === "finish_ride")
        return new Promise((r) =>
          setTimeout(() => {
            window.__finish_answered_at = performance.now();
            r(ride);
          }, 0),
        );
      if (name === "ride_earned") return Promise.resolve({ state: "none" });
      if (name === "list_rides") return Promise.resolve([]);
      return Promise.reject(new Error(`${name} is not part of this measurement`));
    },
  };
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) if (e.identifier === "summary-title") window.__summary_painted_at = e.renderTime || e.loadTime;
  }).observe({ type: "element", buffered: true });
}

const browser = await launch_browser();
const times = [];
try {
  const ride = finished_ride();
  for (let i = 0; i < runs; i++) {
    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.addInitScript(stand_in_bridge, ride);
    await page.goto(`${origin}/index.html?screen=ride`);
    await page.locator("[data-testid=ride]").waitFor();
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=end-ride]").click();
    await page.locator("[data-testid=end-ride-confirm]").click();
    await page.waitForFunction(() => window.__summary_painted_at !== undefined, null, { timeout: 20000 });
    times.push(await page.evaluate(() => window.__summary_painted_at - window.__finish_answered_at));
    await page.close();
  }
} finally {
  await browser.close();
  server.close();
}
times.sort((a, b) => a - b);
const ms = (x) => `${x.toFixed(1)} ms`;
console.log(`summary first paint after finish_ride answers (3600 samples, 1920 × 1080): median ${ms(times[Math.floor(times.length / 2)])}, slowest ${ms(times[times.length - 1])}, ${runs} runs (goal under 300 ms)`);
