// Start of the program to the first interactive screen, in headless
// Chromium with the browser running: the program is started without a
// display, the page opens its address, and the clock stops when the first
// screen's main control can be pressed (the language set, the catalogue in
// place, the settings read, the start-up decided). A first launch lands on
// the onboarding; a returning rider (with the welcome-back greeting switched
// off, since it waits on purpose) on the hub, or on the sign-in when the
// program holds no sign-in. Prints the median of RUNS.
//
//   node e2e/first-interactive.mjs PROGRAM [RUNS]
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { launch_browser, start_server, stop_server } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";

const [program, runs_text] = process.argv.slice(2);
const runs = Number(runs_text ?? 5);

// `kept`: what the page kept on an earlier start, in the program's data
// folder as a returning machine has it (nothing for a first launch).
async function once(browser, context, control, kept = null) {
  const home = mkdtempSync(join(tmpdir(), "zembrane-bench-"));
  const data = join(home, "d");
  if (kept) {
    mkdirSync(data, { recursive: true });
    writeFileSync(join(data, "page-storage.json"), JSON.stringify({ format_version: 1, entries: kept }));
  }
  const t0 = Date.now();
  const server = await start_server(program, { ...LOOPBACK_ENV, DISPLAY: "", WAYLAND_DISPLAY: "", HOME: home, QUILLMOST_DATA_DIR: data });
  try {
    const page = await context.newPage();
    await page.goto(server.url, { waitUntil: "commit" });
    await page.locator(control).first().waitFor({ state: "visible" });
    await page.waitForFunction(() => !document.querySelector("[data-testid=loading-overlay], [data-testid=welcome-back]"));
    const ms = Date.now() - t0;
    await page.close();
    return ms;
  } finally {
    await stop_server(server);
    rmSync(home, { recursive: true, force: true });
  }
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const browser = await launch_browser();
const first = [];
const back = [];
for (let i = 0; i < runs; i++) {
  const fresh = await browser.newContext();
  first.push(await once(browser, fresh, "[data-testid=onboarding-begin]"));
  await fresh.close();
  const returning = await browser.newContext();
  await returning.addInitScript(() => {
    window.__zembraneNoWelcome = true;
  });
  back.push(await once(browser, returning, "[data-testid=hub] button, [data-testid=room-back], [data-testid=empty-room], [data-testid=sign-in-start]", {
    "quillmost:settings": JSON.stringify({ setupDone: true }),
  }));
  await returning.close();
}
await browser.close();
console.log(`first interactive screen, first launch (onboarding): median ${median(first)} ms, ${runs} runs`);
console.log(`first interactive screen, returning rider: median ${median(back)} ms, ${runs} runs`);
