// The HUD's update per snapshot with 100 riders on a looping road: the
// model, the riders window and the pacer notice, as the ride screen runs
// them for each snapshot event. Goal: under 1 ms median (20 snapshots a
// second then cost under 2 % of a core).
// Run: vite-node bench/hud.ts (make bench runs it).
import { performance } from "node:perf_hooks";
import { build_hud, pacer_gap_notice, riders_window, type HudContext, type SnapshotView } from "../src/screens/ride/hud";
import { RideRoute } from "../src/screens/ride/route";

const RIDERS = 100;
const LAP_M = 12000;
// A rolling loop sampled every 10 m, as start_ride answers a route.
const points = Array.from({ length: LAP_M / 10 + 1 }, (_, i) => ({ distance_m: i * 10, elevation_m: 100 + 30 * Math.sin(i / 60) }));
const ctx: HudContext = {
  route: new RideRoute("Bench loop", points, true),
  pacers: [{ id: 7, catalogue_id: "p", name: "Pacer", w_per_kg: 2.5, lap_duration_s: 1200 }],
  pacerId: 7,
  riderMassKg: 72,
  roadAheadKm: 2,
};
function snapshot(n: number): SnapshotView {
  const riders = Array.from({ length: RIDERS }, (_, i) => ({
    id: i + 1,
    distance_m: (n * 1.1 + i * 97) % LAP_M,
    speed_ms: 9 + (i % 5) * 0.2,
    gradient: 2,
    power_w: 200 + i,
    cadence_rpm: 85,
    offset: 0,
    country: i % 3 === 0 ? "de" : "fr",
    w_per_kg: 3,
    distance_ridden_m: n * 1.1 + i * 10,
  }));
  const names = Object.fromEntries(riders.map((r) => [String(r.id), `Rider ${r.id}`]));
  return { t: n / 20, self_id: 1, distance_ridden_m: n * 1.1, average_power_w: 210, draft_cut: 80, draft_saved_w: 20, riders, names, levels: {} };
}

const snapshots = Array.from({ length: 400 }, (_, n) => snapshot(n));
let notice = null;
const update = (s: SnapshotView) => {
  const m = build_hud(s, ctx)!;
  riders_window(m.riders.length, m.riders.findIndex((r) => r.isSelf), 10, Infinity);
  notice = pacer_gap_notice(m, notice);
};
for (const s of snapshots.slice(0, 100)) update(s);
const times: number[] = [];
for (const s of snapshots) {
  const start = performance.now();
  update(s);
  times.push(performance.now() - start);
}
times.sort((a, b) => a - b);
const at = (q: number) => times[Math.floor(q * (times.length - 1))].toFixed(3);
console.log(`HudModel update, ${RIDERS} riders: median ${at(0.5)} ms, p90 ${at(0.9)} ms, max ${at(1)} ms over ${times.length} snapshots`);
