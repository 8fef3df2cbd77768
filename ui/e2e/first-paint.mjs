// Start of the program to the first painted screen, in headless Chromium:
// the program is started without a display (it prints its address), the
// page opens the address, and the browser's first paint is taken from the
// page's own timeline. With the browser already running (warm), and with its
// start counted too (cold). Prints the median of RUNS.
//
//   node e2e/first-paint.mjs PROGRAM [RUNS]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch_browser, start_server, stop_server } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";

const [program, runs_text] = process.argv.slice(2);
const runs = Number(runs_text ?? 5);

async function once(browser_ready) {
  const t0 = Date.now();
  // A data folder of its own: one program runs per data folder, and the
  // rider's own must stay untouched.
  const data = mkdtempSync(join(tmpdir(), "quillmost-first-paint-"));
  const server = await start_server(program, { ...LOOPBACK_ENV, DISPLAY: "", WAYLAND_DISPLAY: "", QUILLMOST_DATA_DIR: data });
  const browser = browser_ready ?? (await launch_browser());
  try {
    const page = await browser.newPage();
    await page.goto(server.url, { waitUntil: "commit" });
    await page.waitForSelector("[data-testid=first-screen]");
    const paint = await page.evaluate(async () => {
      const first = () => performance.getEntriesByType("paint").find((e) => e.name === "first-paint");
      while (!first()) await new Promise((r) => requestAnimationFrame(r));
      return performance.timeOrigin + first().startTime;
    });
    await page.close();
    return { address: server.address_ms - t0, paint: paint - t0 };
  } finally {
    if (!browser_ready) await browser.close();
    await stop_server(server);
    rmSync(data, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const warm_browser = await launch_browser();
const warm = [];
for (let i = 0; i < runs; i++) warm.push(await once(warm_browser));
await warm_browser.close();
const cold = [];
for (let i = 0; i < runs; i++) cold.push(await once(null));

const ms = (x) => `${Math.round(x)} ms`;
console.log(`first paint, browser running: median ${ms(median(warm.map((r) => r.paint)))} ` +
  `(address printed after ${ms(median(warm.map((r) => r.address)))}), ${runs} runs`);
console.log(`first paint, browser started too: median ${ms(median(cold.map((r) => r.paint)))}, ${runs} runs`);
