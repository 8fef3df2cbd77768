// The ride scene's rider feed (riderFeed) for 100 riders on the demo road:
// the per-frame time of turning the two latest snapshots into drawn riders,
// at 60 frames a second between snapshots arriving every 100 ms. It is part
// of what 100 riders add to the frame (ui/bench/world3d-frame.mjs measures
// the whole frame); here it is measured alone.
// Run: vite-node bench/rider-feed.ts (make bench runs it).
import { performance } from "node:perf_hooks";
import { demoWorldInput } from "../tools/demo-world/generate";
import { readWorldFile } from "../src/lib/world/read";
import { writeWorldFile } from "../src/lib/world/write";
import { FeedRecords, riderFeed, type SnapshotView } from "../src/lib/world3d/riders";

const world = readWorldFile(writeWorldFile(demoWorldInput()), { pregrade: false });
const RIDERS = 100;
const snapshot = (tick: number): SnapshotView => ({
  tick, self_id: 1,
  riders: Array.from({ length: RIDERS }, (_, k) => ({ id: k + 1, distance_m: 200 + k * 3 + tick * 0.9, speed_ms: 9, gradient: 0.01, power_w: 200, cadence_rpm: 88, offset: ((k % 7) - 3) / 4 })),
} as SnapshotView);

// The records the view's own feed fills again every frame.
const drawn = new Map<number, number>(), kept = new FeedRecords();
const times: number[] = [];
let prev = snapshot(0), cur = snapshot(1);
for (let frame = 0; frame < 6000; frame++) {
  // A new snapshot every six frames.
  if (frame % 6 === 0) { prev = cur; cur = snapshot(cur.tick + 1); }
  const start = performance.now();
  riderFeed(world, { prev, cur, elapsed: (frame % 6) * 16.7, interval: 100 }, 16.7, drawn, 1, false, kept);
  if (frame >= 600) times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
const at = (q: number) => times[Math.floor(q * (times.length - 1))];
console.log(`rider feed, ${RIDERS} riders: median ${at(0.5).toFixed(3)} ms, p95 ${at(0.95).toFixed(3)} ms a frame`);
