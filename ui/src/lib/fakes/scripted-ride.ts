// The scripted ride a plain browser plays in place of the native snapshots:
// a short road, the rider and one companion, ten snapshots a second (or
// faster with the page parameter "time_scale"); "script" picks the scene.
import type { SnapshotRider, SnapshotView } from "../api/snapshot-view";
import type { Store, Unlisten } from "../bridge";

export type { SnapshotRider, SnapshotView };

const SCRIPTED_ROAD: [number, number][] = [
  [0, 100],
  [300, 100],
  [900, 160],
  [1100, 140],
  [1600, 140],
];
const ROAD_LENGTH = 1600;

export function scripted_gradient(distance: number): number {
  for (let i = 0; i + 1 < SCRIPTED_ROAD.length; i++) {
    const [d0, e0] = SCRIPTED_ROAD[i];
    const [d1, e1] = SCRIPTED_ROAD[i + 1];
    if (distance < d1 || i + 2 === SCRIPTED_ROAD.length) return ((e1 - e0) / (d1 - d0)) * 100;
  }
  return 0;
}

export type Scene = "ride" | "stop" | "stopped" | "stop-other";
interface Motion {
  speed: number;
  distance: number;
  pedalling: boolean;
}

export function scripted_motion(scene: Scene, t: number): Motion {
  if (scene === "stopped") return { speed: 0, distance: 0, pedalling: false };
  if (scene !== "stop" || t <= 6) return { speed: 9, distance: 9 * t, pedalling: true };
  const c = t - 6;
  if (c <= 3) return { speed: 9 - 3 * c, distance: 54 + 9 * c - 1.5 * c * c, pedalling: false };
  if (t <= 17) return { speed: 0, distance: 67.5, pedalling: false };
  const l = t - 17;
  if (l <= 6) return { speed: 1.5 * l, distance: 67.5 + 0.75 * l * l, pedalling: true };
  return { speed: 9, distance: 94.5 + 9 * (l - 6), pedalling: true };
}

export function scripted_snapshot(scene: Scene, n: number): SnapshotView {
  const t = n / 10;
  const self = scripted_motion(scene === "stop-other" ? "ride" : scene, t);
  const r = Math.min(self.distance, ROAD_LENGTH);
  const g1 = scripted_gradient(r);
  const rider1: SnapshotRider = {
    id: 1,
    distance_m: r,
    speed_ms: self.speed,
    gradient: g1,
    power_w: self.pedalling ? 200 + 12 * g1 : 0,
    cadence_rpm: self.pedalling ? 88 - 0.5 * g1 : 0,
    offset: 0.35,
  };
  let rider2: SnapshotRider;
  if (scene === "stop-other") {
    const other = scripted_motion("stop", t);
    const d = Math.min(other.distance + 25, ROAD_LENGTH);
    rider2 = {
      id: 2,
      distance_m: d,
      speed_ms: other.speed,
      gradient: scripted_gradient(d),
      power_w: other.pedalling ? 185 : 0,
      cadence_rpm: other.pedalling ? 60 : 0,
      offset: 0.35,
    };
  } else {
    const d = Math.max(0, r - 25 - 10 * Math.sin(n / 8));
    rider2 = { id: 2, distance_m: d, speed_ms: 8.55, gradient: scripted_gradient(d), power_w: 185, cadence_rpm: 60, offset: 0.35 };
  }
  return {
    t,
    self_id: 1,
    distance_ridden_m: r,
    average_power_w: null,
    draft_cut: null,
    draft_saved_w: null,
    riders: [rider1, rider2],
  };
}

function page_parameter(name: string): string | null {
  if (typeof location === "undefined") return null;
  return new URLSearchParams(location.search).get(name);
}

export function scripted_period_ms(): number {
  const scale = Number(page_parameter("time_scale") ?? "1");
  return 100 / (Number.isFinite(scale) && scale > 0 ? scale : 1);
}

export function scripted_scene(): Scene {
  const script = page_parameter("script");
  return script === "stop" || script === "stopped" || script === "stop-other" ? script : "ride";
}

// One timer serves every subscriber; it runs while there is one.
const scripted_subscribers = new Set<(s: SnapshotView) => void>();
let scripted_timer: ReturnType<typeof setInterval> | null = null;

export const simulated_snapshots: Store<SnapshotView> = {
  subscribe(callback) {
    scripted_subscribers.add(callback);
    if (scripted_timer === null) {
      let n = 0;
      const scene = scripted_scene();
      scripted_timer = setInterval(() => {
        const snapshot = scripted_snapshot(scene, n++);
        for (const s of [...scripted_subscribers]) s(snapshot);
      }, scripted_period_ms());
    }
    return () => {
      scripted_subscribers.delete(callback);
      if (scripted_subscribers.size === 0 && scripted_timer !== null) {
        clearInterval(scripted_timer);
        scripted_timer = null;
      }
    };
  },
};

