// The figure layer of the filmed-road player in software WebGL 2: a minute
// of a filmed road ridden at the filming speed with ten riders in the
// picture, its depth layers 192 × 108 each at 15 frames a second (made by
// the test road's generator). Prints the layer's main-thread time per drawn
// frame (median and 90th percentile; goal: median under 8 ms, so a 30 fps
// film keeps its rate) and how far the decoded layer frame lagged the
// picture (goal: never more than one layer frame behind), the frames drawn
// per second of film and the main-thread tasks over 50 ms (software WebGL
// makes the page wait for the drawing outside the layer's own code); from ten
// seconds traced, the main thread's whole time per drawn frame and the wait
// for the figures' canvas to be read back in it; and the GPU process's CPU
// time per drawn frame, the software renderer's work, which compares runs
// on a loaded machine; and how many drawn frames were shown from the drawing
// made ahead of them and how many drawings made ahead were dropped. Keeps the figures in OUT_DIR/filmed-figures.json. FILMED_BENCH_RIDERS
// sets another number of riders; FILMED_BENCH_WAIT=1 has every draw wait for
// the renderer (a pixel read back), so that its time holds the software
// renderer's work on the figures too (which then slows the film down).
//
//   node bench/filmed-figures.mjs TOOLS_DIR OUT_DIR [SECONDS]
import { spawnSync } from "node:child_process";
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { launch_browser, stand_in } from "../e2e/harness.mjs";
import { host_key_pin, make_hls_road } from "../e2e/filmed_footage.mjs";

const [tools, out, seconds_text] = process.argv.slice(2);
if (!tools || !out) {
  console.error("usage: node bench/filmed-figures.mjs TOOLS_DIR OUT_DIR [SECONDS]");
  process.exit(2);
}
mkdirSync(out, { recursive: true });
const SECONDS = Number(seconds_text ?? 60);
const RATE = 15;
const RIDERS = Number(process.env.FILMED_BENCH_RIDERS ?? 10);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)] ?? NaN;
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * q)] ?? NaN;

// CPU seconds the browser's GPU process has used (the software renderer
// runs there): its own work, unlike a wall-clock wait, little moved by the load.
function gpuCpuS() {
  const stat = (pid) => readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  let total = 0;
  for (const pid of readdirSync("/proc").filter((n) => /^\d+$/.test(n))) {
    try {
      if (!readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=gpu-process")) continue;
      // This run's browser descends from this process.
      const fields = stat(pid);
      let up = Number(fields[1]);
      while (up > 1 && up !== process.pid) up = Number(stat(up)[1]);
      if (up !== process.pid) continue;
      total += (Number(fields[11]) + Number(fields[12])) / 100;
    } catch {
      // A process gone meanwhile.
    }
  }
  return total;
}

// The renderer's main thread in a trace: each frame's BeginMainFrame (the
// video frame callbacks run in it, and the commit that reads the canvas back).
function mainThreadPerFrame(trace) {
  const events = Array.isArray(trace) ? trace : trace.traceEvents;
  const main = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  const on = (e) => e.ph === "X" && e.dur !== undefined && main.has(`${e.pid}:${e.tid}`);
  const frames = events.filter((e) => on(e) && e.name === "ProxyMain::BeginMainFrame");
  const within = (name) => {
    const xs = events.filter((e) => on(e) && e.name === name);
    return frames.map((f) => xs.filter((x) => x.ts >= f.ts && x.ts < f.ts + f.dur).reduce((a, x) => a + x.dur, 0) / 1000);
  };
  return {
    frames: frames.length,
    main_ms_median: median(frames.map((f) => f.dur / 1000)),
    callback_ms_median: median(within("VideoFrameCallbackRequesterImpl::ExecuteVideoFrameCallbacks")),
    readback_ms_median: median(within("GLES2::ReadPixels")),
    // The GPU process's main thread running the page's WebGL commands, the work the commit's readback waits for.
    gpu_main_webgl_ms: events.filter((e) => e.ph === "X" && e.name === "CommandBufferService:PutChanged").reduce((a, e) => a + e.dur, 0) / 1000 / Math.max(1, frames.length),
  };
}

const home = mkdtempSync(join(tmpdir(), "zembrane-filmed-bench-"));
const files = join(home, "files");
const road = join(files, "hls", "bench");
const failed = make_hls_road(road, SECONDS + 2);
if (failed !== null) throw new Error(`ffmpeg could not make the road: ${failed}`);
const ui = fileURLToPath(new URL("..", import.meta.url));
const made = spawnSync("npx", ["vite-node", "tools/depth-layers/main.ts", join(home, "layers"), String(SECONDS + 2), "192x108", String(RATE)], { cwd: ui, encoding: "utf8" });
if (made.status !== 0) throw new Error(`the layer video was not made: ${made.stderr}`);
for (const name of ["layers.mp4", "camera.json"]) copyFileSync(join(home, "layers", name), join(road, name));

const host_stand_in = await stand_in(join(tools, "video-host-stand-in/quillmost-video-host"), ["--port", "0", "--dir", join(home, "host"), "--files", files]);
const host = host_stand_in.said["video-host"].replace(/\/$/, "");
const server = await createServer({ configFile: fileURLToPath(new URL("../e2e/filmed/vite.config.ts", import.meta.url)) });
await server.listen();
const browser = await launch_browser(["--autoplay-policy=no-user-gesture-required", `--ignore-certificate-errors-spki-list=${await host_key_pin(host, host_stand_in.said.authority)}`]);
try {
  const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
  const page = await context.newPage();
  page.setDefaultTimeout(120000);
  // Nine others spread from 3 to 35 m ahead across the road.
  const others = Array.from({ length: RIDERS - 1 }, (_, i) => `${i + 2}:${3 + 4 * i}:${(((i % 5) - 2) / 2.5).toFixed(2)}:${[6, 9, 14, 21, 24][i % 5]}`).join(",");
  const query = new URLSearchParams({
    url: `${host}/hls/bench/master.m3u8`, quality: "180", seconds: String(SECONDS + 2),
    layers: `${host}/hls/bench/layers.mp4`, track: `${host}/hls/bench/camera.json`, riders: others, max: String(RIDERS),
    wait: process.env.FILMED_BENCH_WAIT === "1" ? "1" : "0",
  });
  await page.goto(`${server.resolvedUrls.local[0]}?${query}`);
  const view = "[data-testid=video-view]";
  await page.waitForFunction((v) => document.querySelector(v)?.getAttribute("data-stream") === "playing", view);
  await page.waitForFunction((v) => document.querySelector(v)?.getAttribute("data-layers") === "decoding", view);
  await page.evaluate(() => {
    window.__seeked = performance.now();
    document.querySelector("video")?.addEventListener("seeked", () => (window.__seeked = performance.now()));
    window.__filmed.speed = 5;
  });
  // Ten seconds of the run traced: the main thread's time per drawn frame,
  // the figure layer's own code and the wait for the figures' canvas to be
  // read back at the frame's commit (software compositing), which the
  // layer's own clock does not see. FILMED_BENCH_TRACE=FILE keeps the trace.
  const tracePath = process.env.FILMED_BENCH_TRACE ?? join(home, "trace.json");
  const traced = (async () => {
    await new Promise((r) => setTimeout(r, Math.min(5, SECONDS / 4) * 1000));
    await browser.startTracing(page, { path: tracePath, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline", "blink", "gpu", "cc", "media"] });
    await new Promise((r) => setTimeout(r, Math.min(10, SECONDS / 2) * 1000));
    await browser.stopTracing();
  })();
  // The picture seeks to the rider in its first seconds once it rides, and
  // its layers start again there: the lag counts from 3 s of film on, a
  // second past the last seek.
  await page.waitForFunction((v) => Number(document.querySelector(v).getAttribute("data-media-time")) >= 3 && performance.now() - window.__seeked > 1000, view, { polling: 100 });
  const gpuBefore = gpuCpuS();
  const framesBefore = (await page.evaluate(() => window.__filmed.layerMs())).length;
  const lagBefore = (await page.evaluate(() => window.__filmed.layerLag())).length;
  const lags = await page.evaluate(async ([v, seconds]) => {
    const el = document.querySelector(v);
    const seen = [];
    window.__long = [];
    new PerformanceObserver((l) => { for (const e of l.getEntries()) window.__long.push(e.duration); }).observe({ type: "longtask" });
    const until = performance.now() + seconds * 1000;
    while (performance.now() < until) {
      await new Promise((r) => setTimeout(r, 250));
      const t = Number(el.getAttribute("data-media-time"));
      const frame = el.getAttribute("data-layer-frame");
      seen.push({ t, frame: frame === "" || frame === null ? null : Number(frame), riders: JSON.parse(el.getAttribute("data-riders") || "[]").length, stream: el.getAttribute("data-stream") });
    }
    return seen;
  }, [view, SECONDS]);
  await traced;
  const counts = await page.evaluate(() => window.__filmed.drawCounts());
  const drawMs = await page.evaluate(() => window.__filmed.layerMs());
  const gpuS = gpuCpuS() - gpuBefore;
  const traceFigures = mainThreadPerFrame(JSON.parse(readFileSync(tracePath, "utf8")));
  const lag = await page.evaluate(() => window.__filmed.layerLag());
  const long = await page.evaluate(() => window.__long);
  const figures = {
    riders: RIDERS,
    waited_for_renderer: process.env.FILMED_BENCH_WAIT === "1",
    load_average: readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).map(Number),
    drawn_frames: drawMs.length,
    draw_ms_median: median(drawMs),
    draw_ms_p90: quantile(drawMs, 0.9),
    drawn_frames_per_film_second: 0,
    most_layer_frames_behind: Math.max(...lag),
    // Riding on, past the start and the seek to the rider: the decoder keeping up.
    most_behind_riding: Math.max(0, ...lag.slice(lagBefore)),
    draws_behind_more_than_one: lag.filter((b) => b > 1).length,
    draws_without_their_layer_frame: lag.filter((b) => b > 0).length,
    // Main-thread tasks over 50 ms: with software WebGL the page waits for the drawing there.
    long_tasks: long.length,
    long_task_ms: long.reduce((a, b) => a + b, 0),
    // From the trace, per drawn frame: the frame callbacks (the layer's draw), the readback's wait, both with the rest of the frame's main-thread work.
    traced_frames: traceFigures.frames,
    main_thread_ms_median: traceFigures.main_ms_median,
    frame_callback_ms_median: traceFigures.callback_ms_median,
    readback_wait_ms_median: traceFigures.readback_ms_median,
    gpu_main_webgl_ms: traceFigures.gpu_main_webgl_ms,
    // The software renderer's CPU time (and the compositor's, which shares its process) per drawn frame.
    gpu_process_cpu_ms_per_frame: (gpuS * 1000) / Math.max(1, drawMs.length - framesBefore),
    // The last drawn frame's draws and triangles, which the load does not move.
    draw_calls: counts.calls,
    triangles: counts.triangles,
    // Of the figures, those drawn in the far riders' shared drawing (no skinning of their own).
    drawn_together: counts.together ?? 0,
    // Drawn frames shown from the drawing made ahead of them, and drawings made ahead for a frame not shown.
    drawn_ahead: counts.ahead ?? 0,
    dropped_ahead: counts.dropped ?? 0,
    figures_drawn_median: median(lags.map((l) => l.riders)),
    played_s: lags.length ? lags[lags.length - 1].t - lags[0].t : 0,
  };
  // Only the frames drawn while the film was timed.
  figures.drawn_frames_per_film_second = figures.played_s > 0 ? (drawMs.length - framesBefore) / figures.played_s : 0;
  console.log(`# filmed figures: ${RIDERS} riders, ${figures.drawn_frames} frames drawn over ${figures.played_s.toFixed(1)} s of film; load average ${figures.load_average.join(" ")}`);
  console.log(`figure layer per drawn frame${figures.waited_for_renderer ? " with the renderer's work" : ""}: median ${figures.draw_ms_median.toFixed(2)} ms, p90 ${figures.draw_ms_p90.toFixed(2)} ms (goal: median under 8 ms)`);
  console.log(`layer frames behind the picture: at most ${figures.most_layer_frames_behind} (goal: at most 1), ${figures.most_behind_riding} riding on after the first seek; ${figures.draws_behind_more_than_one} of ${lag.length} draws more than one behind, ${figures.draws_without_their_layer_frame} without their own frame`);
  console.log(`drawn frames per second of film: ${figures.drawn_frames_per_film_second.toFixed(1)}; main-thread tasks over 50 ms: ${figures.long_tasks}, ${figures.long_task_ms.toFixed(0)} ms in all`);
  console.log(`traced, per drawn frame (${figures.traced_frames}): main thread median ${figures.main_thread_ms_median.toFixed(1)} ms, of which frame callbacks ${figures.frame_callback_ms_median.toFixed(1)} ms and the wait for the canvas's readback ${figures.readback_wait_ms_median.toFixed(1)} ms`);
  console.log(`draws and triangles in a drawn frame: ${figures.draw_calls}, ${figures.triangles}; figures drawn together: ${figures.drawn_together}`);
  console.log(`drawn frames shown from a drawing made ahead: ${figures.drawn_ahead}; drawings made ahead for a frame not shown: ${figures.dropped_ahead}`);
  console.log(`GPU process main thread's WebGL work per traced frame: ${figures.gpu_main_webgl_ms.toFixed(1)} ms`);
  console.log(`GPU process CPU per drawn frame (the software renderer the page waits for): ${figures.gpu_process_cpu_ms_per_frame.toFixed(1)} ms`);
  writeFileSync(join(out, "filmed-figures.json"), JSON.stringify({ figures, lags, lag, drawMs }, null, 2));
} finally {
  await browser.close();
  await server.close();
  host_stand_in.child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
