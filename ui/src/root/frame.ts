// The test frame: a page opened with "frozen" or "screen=ride" skips the
// start and rides at once, on a debug trainer and a debug road.
import type { Road } from "../lib/stores/app.svelte";

export const is_test_frame = (params: URLSearchParams) => params.has("frozen") || params.get("screen") === "ride";

export const FRAME_TRAINER = { id: "debug", name: "Debug trainer", capabilities: { controllability: { state: "not_yet_known" } } };

const FRAME_ROAD = {
  id: "debug",
  name: "Debug route",
  distance_m: 0,
  has_world: true,
  elevation_gain_m: 42,
  loops: true,
  group_count: 2,
  plan: [
    [0.1, 0.2],
    [0.9, 0.8],
  ],
  profile: [100, 150],
};

// The debug road rides a world, and the catalogue has no world of the id
// "debug" (a road of that id would be offered to every rider among the
// roads), so `load_world` of it could only fail and end the frame's ride.
// The frame rides the world of the catalogue's first road that has one,
// under the debug road's name and numbers. Without such a road (a plain
// browser, a stand-in bridge, a catalogue without worlds) nothing could be
// loaded: the frame rides over the still backdrop instead.
export function frame_road(catalogue: unknown): Road {
  const roads = Array.isArray(catalogue) ? (catalogue as unknown[]) : [];
  const world = roads.find(
    (r): r is { id: string } =>
      !!r && typeof r === "object" && typeof (r as { id?: unknown }).id === "string" && (r as { id: string }).id !== "" &&
      (r as { has_world?: unknown }).has_world === true && (r as { filmed?: unknown }).filmed !== true,
  );
  return world ? { ...FRAME_ROAD, id: world.id } : { ...FRAME_ROAD, has_world: false };
}
