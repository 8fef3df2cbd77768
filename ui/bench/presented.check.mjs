// Checks the presented-frame measurement of the frame benchmark against
// pages whose frame rate is known: one that holds each frame 50 ms before
// letting it go, and one that draws nothing. The bounds are loose on
// purpose (a busy machine only stretches frames), but a measurement that
// counted script time or timer ticks instead of frames would miss them.
//
//   node bench/presented.check.mjs
import { chromium } from "playwright-core";
import { chromium_path } from "../e2e/harness.mjs";
import { presented_intervals } from "./presented.mjs";

const browser = await chromium.launch({ executablePath: chromium_path(), headless: true, args: ["--no-sandbox", "--no-first-run", "--use-angle=swiftshader", "--enable-unsafe-swiftshader"] });
let failed = 0;
try {
  const page = await browser.newPage({ viewport: { width: 320, height: 180 } });
  await page.setContent("<canvas width=320 height=180></canvas>");
  const idle = await presented_intervals(page, 30);
  // Each frame's callback holds the main thread 50 ms, so no frame can be
  // presented sooner than that after the one before.
  await page.evaluate(() => {
    const ctx = document.querySelector("canvas").getContext("2d");
    let n = 0;
    const slow = () => {
      const until = performance.now() + 50;
      while (performance.now() < until);
      ctx.fillStyle = n++ % 2 ? "#204060" : "#c08020";
      ctx.fillRect(0, 0, 320, 180);
      requestAnimationFrame(slow);
    };
    requestAnimationFrame(slow);
  });
  const held = await presented_intervals(page, 20);
  const checks = [
    ["an idle page presents frames faster than one every 45 ms", idle.medianMs !== null && idle.medianMs < 45],
    ["a page holding each frame 50 ms presents one every 45 ms or more", held.medianMs !== null && held.medianMs >= 45],
    ["…and not absurdly slower", held.medianMs !== null && held.medianMs < 400],
    ["every interval asked for is measured", idle.frames === 30 && held.frames === 20],
  ];
  for (const [what, ok] of checks) {
    console.log(`${ok ? "ok" : "FAILED"}  ${what}`);
    if (!ok) failed++;
  }
  console.log(`idle ${JSON.stringify(idle)} held ${JSON.stringify(held)}`);
} finally {
  await browser.close();
}
console.log(`${4 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
