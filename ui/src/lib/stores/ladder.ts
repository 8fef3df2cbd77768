// The ladder the graphics step down when a machine cannot keep up, heaviest
// first: a quality preset paired with a resolution.
import { DETAIL_KEYS, PRESETS, type GraphicsDetail, type PresetName, type Resolution } from "./settings";

export interface GraphicsStep {
  detail: GraphicsDetail;
  resolution: Resolution;
}
const RUNGS: [PresetName, Resolution][] = [
  ["best", "100"], ["balanced", "100"], ["balanced", "75"], ["light", "75"], ["light", "50"], ["lightest", "50"],
];
export const LADDER: readonly GraphicsStep[] = RUNGS.map(([p, resolution]) => ({ detail: PRESETS[p], resolution }));

type Current = GraphicsDetail & { resolution: string };
const same = (a: Current, b: GraphicsStep, but_view: boolean) =>
  a.resolution === b.resolution && DETAIL_KEYS.every((k) => (but_view && k === "viewDistance") || a[k] === b.detail[k]);

// The next lighter step from the current graphics: the rung after the one
// they match; or, matching one with the view distance aside, the rung after
// it with the rider's view distance kept; else none.
export function next_step(current: Current): GraphicsStep | null {
  const at = LADDER.findIndex((s) => same(current, s, false));
  if (at >= 0) return LADDER[at + 1] ?? null;
  const near = LADDER.findIndex((s) => same(current, s, true));
  if (near < 0 || near + 1 >= LADDER.length) return null;
  const step = LADDER[near + 1];
  return { detail: { ...step.detail, viewDistance: current.viewDistance }, resolution: step.resolution };
}

// The graphics are the lightest rung's, the view distance aside.
export const at_lightest = (current: Current): boolean => same(current, LADDER[LADDER.length - 1], true);
