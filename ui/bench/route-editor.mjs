// The route editor against the real program for a rider with the
// route-maker right: the time from pressing the hub's "Route editor" door to
// the editor's first paint (its chunk and style sheet loaded, the routes
// listed; goal under 500 ms), over RUNS starts of the program, and an edit's
// round trip through edit_recipe over the page's bridge (goal under 50 ms
// median). Prints the medians and the slowest.
//
//   node bench/route-editor.mjs TOOLS_DIR PROGRAM [RUNS]
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { launch_browser } from "../e2e/harness.mjs";
import { to_hub } from "../e2e/filmed_ride.mjs";

const [tools, program, runs_text] = process.argv.slice(2);
if (!tools || !program) {
  console.error("usage: node bench/route-editor.mjs TOOLS_DIR PROGRAM [RUNS]");
  process.exit(2);
}
const runs = Number(runs_text ?? 5);
const EDITS = 41;
const worlds = resolve(dirname(fileURLToPath(import.meta.url)), "../../worlds");
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const browser = await launch_browser();
const painted = [];
let edits = [];
// Each run starts the program and signs in afresh: the chunk is loaded the
// first time the door is pressed in a page's life.
for (let i = 0; i < runs; i++) {
  const home = mkdtempSync(join(tmpdir(), "zembrane-route-editor-bench-"));
  let at_hub = null;
  try {
    at_hub = await to_hub({
      browser, program: resolve(program), tools: resolve(tools), home, wait_ms: 90000,
      session_args: ["--route", join(worlds, "demo-loop.ride.json"), "--time-scale", "4"],
      directory_args: ["--road", "demo-loop:Lakeside Hills loop", "--route-maker"],
    });
    const { page } = at_hub;
    const door = page.locator("[data-testid=hub-route-editor]");
    await door.waitFor();
    const pressed = await page.evaluate(() => performance.now());
    await door.click();
    await page.locator("[data-testid=re-routes]").waitFor();
    const at = await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now())))));
    painted.push(at - pressed);
    if (i === 0) edits = await page.evaluate(timed_edits, EDITS);
  } finally {
    await at_hub?.stop();
    rmSync(home, { recursive: true, force: true });
  }
}
await browser.close();
console.log(`route editor door to first paint: median ${median(painted).toFixed(0)} ms, slowest ${Math.max(...painted).toFixed(0)} ms over ${runs} (goal under 500 ms)`);
console.log(`edit_recipe round trip: median ${median(edits).toFixed(1)} ms, slowest ${Math.max(...edits).toFixed(1)} ms over ${EDITS} (goal under 50 ms)`);

// In the page: n edits of a recipe one after another, each one's time.
async function timed_edits(n) {
  const invoke = (name, args) => window.__ZEMBRANE__.core.invoke(name, args);
  let recipe = {
    version: 10,
    footage: { source: "gopro", parts: [{ file_name: "GX010042.MP4", sha256: "" }], licence: "", filmer: "", projection: "rectilinear" },
    keep: [{ from_s: 0, to_s: 600 }], road: [], keep_side: "right", lighting: [], draw_range: [],
  };
  const took = [];
  for (let i = 0; i < n; i++) {
    const started = performance.now();
    recipe = await invoke("edit_recipe", { recipe, edit: { edit: "start", at_s: (i % 10) * 0.5 } });
    took.push(performance.now() - started);
  }
  return took;
}
