// Whether a world's unseen marks were judged for the camera this client
// rides with. Marks judged for another camera (farther back, lower, a
// narrower view) could hide what this one sees, so then everything is drawn.

// The follow camera: behind and above the rider, smoothed over this run of road.
export const RIDER_CAMERA = { back_m: 8.2, up_m: 3.2, smooth_m: 20 } as const;
// The widest horizontal view the marks must have been judged for.
export const RIDER_VIEW_MIN_DEG = 105;

const same = (a: number, b: number) => Math.abs(a - b) < 1e-6;

/** Why the world's marks do not fit this camera, as a sentence; undefined when they do. */
export function riderViewMismatch(record: unknown): string | undefined {
  if (!record || typeof record !== "object") return "the world records no rider view";
  const r = record as Record<string, unknown>;
  const num = (k: string) => (typeof r[k] === "number" && Number.isFinite(r[k]) ? (r[k] as number) : undefined);
  const back = num("back_m"), up = num("up_m"), smooth = num("smooth_m"), deg = num("view_deg");
  if (back === undefined || !same(back, RIDER_CAMERA.back_m)) return `the marks were judged ${back ?? "at no distance"} m behind the rider, the camera stands ${RIDER_CAMERA.back_m} m behind`;
  if (up === undefined || !same(up, RIDER_CAMERA.up_m)) return `the marks were judged ${up ?? "at no height"} m above the road, the camera stands ${RIDER_CAMERA.up_m} m above`;
  if (smooth === undefined || !same(smooth, RIDER_CAMERA.smooth_m)) return `the marks were judged smoothing over ${smooth ?? "no"} m, the camera smooths over ${RIDER_CAMERA.smooth_m} m`;
  if (deg === undefined || deg < RIDER_VIEW_MIN_DEG) return `the marks were judged for a ${deg ?? "no"}° view, the camera needs at least ${RIDER_VIEW_MIN_DEG}°`;
  const range = r.height_range_m;
  if (!Array.isArray(range) || range.length !== 2 || !range.every((v) => typeof v === "number" && Number.isFinite(v)) || range[0] > range[1]) return "the marks were judged for no range of building heights";
  return undefined;
}

type Marked = { unseen?: unknown; unseen_walls?: unknown; apparent_sizes?: unknown; parts?: Marked[] };
const marked = (o: Marked | undefined): boolean => !!o && (o.unseen === true || Array.isArray(o.unseen_walls) || Array.isArray(o.apparent_sizes) || (Array.isArray(o.parts) && o.parts.some(marked)));

/** Whether a world marks anything unseen (buildings, their parts and walls, props): without marks a mismatch costs nothing. */
export function hasUnseenMarks(world: { buildings?: unknown[]; props?: unknown[] }): boolean {
  return [...(world.buildings ?? []), ...(world.props ?? [])].some((o) => marked(o as Marked));
}
