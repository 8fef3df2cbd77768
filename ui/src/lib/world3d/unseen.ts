// Whether the world's marks of what the rider never sees hold for this
// client's camera. The offline bake judges buildings, building parts,
// pavement pieces and way spans unseen from a camera it records as the
// world's `rider_view`; the marks are used (those items skipped) only when
// that camera is the one this client rides with. Otherwise everything is drawn.

import type { World } from "../world/read";
import type { CityStyle } from "./city/styles";

// The follow camera the rider rides with (riders.ts places it so).
export const RIDER_CAMERA = { back_m: 8.2, up_m: 3.2, smooth_m: 20, view_deg: 105 } as const;

// The lowest and highest buildings a style may raise: its own range, its
// forms' and its facades' (heights left to the bake take no part).
export function styleHeightRange(style: CityStyle): [number, number] {
  const ranges: [number, number][] = [style.heightRange];
  for (const f of Object.values(style.formResponse ?? {})) if (f.heightRange) ranges.push(f.heightRange);
  for (const f of Object.values(style.facades)) if (Array.isArray(f.heightRange)) ranges.push(f.heightRange);
  return [Math.min(...ranges.map((r) => r[0])), Math.max(...ranges.map((r) => r[1]))];
}

interface RiderView { back_m?: unknown; up_m?: unknown; smooth_m?: unknown; view_deg?: unknown; height_range_m?: unknown }

const close = (a: unknown, b: number) => typeof a === "number" && Math.abs(a - b) < 1e-6;

// Why the world's unseen marks do not hold for this camera, or undefined when they do.
export function riderViewMismatch(world: World, style: CityStyle): string | undefined {
  const v = world.rider_view as RiderView | undefined;
  if (!v || typeof v !== "object") return "the world records no rider view";
  const camera = RIDER_CAMERA;
  if (!close(v.back_m, camera.back_m)) return `the marks were judged ${String(v.back_m)} m behind the rider, the camera stands ${camera.back_m} m behind`;
  if (!close(v.up_m, camera.up_m)) return `the marks were judged ${String(v.up_m)} m above the road, the camera stands ${camera.up_m} m above`;
  if (!close(v.smooth_m, camera.smooth_m)) return `the marks were judged with the camera smoothed over ${String(v.smooth_m)} m, it is smoothed over ${camera.smooth_m} m`;
  if (!(typeof v.view_deg === "number" && v.view_deg >= camera.view_deg)) return `the marks were judged over a view of ${String(v.view_deg)}°, the camera sees ${camera.view_deg}°`;
  const [lo, hi] = styleHeightRange(style);
  const r = v.height_range_m;
  if (!Array.isArray(r) || r.length !== 2 || !(Number(r[0]) <= lo && Number(r[1]) >= hi)) {
    return `the marks were judged for buildings of ${Array.isArray(r) ? r.join(" to ") : String(r)} m, the ${style.key} style raises ${lo} to ${hi} m`;
  }
  return undefined;
}
