// The interval between the frames a page actually presents, from the
// timestamps the browser hands requestAnimationFrame: each callback runs
// once per frame the compositor takes, so where the drawing (not the page's
// script) is the slow part, as with a software renderer, the callbacks come
// as slowly as the frames reach the screen.
//
//   const { medianMs, p90Ms, frames } = await presented_intervals(page, 60);

/** Watches N frame intervals in the page (at most `limitMs` of waiting). */
export async function presented_intervals(page, n, limitMs = 240000) {
  return page.evaluate(
    ({ n, limitMs }) =>
      new Promise((resolve) => {
        const stamps = [];
        const began = performance.now();
        const tick = (t) => {
          stamps.push(t);
          if (stamps.length > n || performance.now() - began > limitMs) {
            const gaps = stamps.slice(1).map((x, i) => x - stamps[i]).sort((a, b) => a - b);
            const at = (q) => gaps[Math.min(gaps.length - 1, Math.floor(gaps.length * q))] ?? null;
            resolve({ frames: gaps.length, medianMs: at(0.5), p90Ms: at(0.9) });
            return;
          }
          requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
    { n, limitMs },
  );
}

// The processor time the browser's GPU process has used so far (ms), read
// from /proc: with a software renderer that process rasterises every frame,
// so its time per presented frame is a second view of the drawing's cost.
// Its worker threads spin a while before they sleep, so this time moves
// with the machine's load too: compare it only between runs side by side.
// Only the GPU processes of browsers this process started count (the
// machine may run others). Null where there is none (or no /proc).
import { readdirSync, readFileSync } from "node:fs";
const parent_of = (pid) => { try { const st = readFileSync(`/proc/${pid}/stat`, "latin1"); return Number(st.slice(st.lastIndexOf(")") + 2).split(" ")[1]); } catch { return -1; } };
export function gpu_process_cpu_ms() {
  const tick = 10; // USER_HZ is 100 on Linux
  let total = null;
  for (const entry of readdirSync("/proc", { withFileTypes: true })) {
    if (!/^\d+$/.test(entry.name)) continue;
    try {
      const cmd = readFileSync(`/proc/${entry.name}/cmdline`, "latin1");
      if (!cmd.includes("--type=gpu-process")) continue;
      const stat = readFileSync(`/proc/${entry.name}/stat`, "latin1");
      const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      // Fields after the name: state(0) ppid(1) … utime(11) stime(12).
      let up = Number(fields[1]);
      for (let i = 0; i < 6 && up > 1 && up !== process.pid; i++) up = parent_of(up);
      if (up !== process.pid) continue;
      total = (total ?? 0) + (Number(fields[11]) + Number(fields[12])) * tick;
    } catch { /* gone meanwhile */ }
  }
  return total;
}
