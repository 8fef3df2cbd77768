// The loading that covers the start-up and each ride's start: its phases,
// its label and its bar, which never goes back.
export type LoadingPhase = "loading" | "starting" | "grounding" | "preparing" | "done";
export interface Loading {
  kind: "boot" | "ride";
  phase: LoadingPhase;
  built: number;
  wanted: number;
  fraction: number;
  road?: string | null;
  roadId?: string | null;
  mapPictures?: number;
  done?: number;
  total?: number;
}

export const boot_loading = (): Loading => ({ kind: "boot", phase: "loading", built: 0, wanted: 0, fraction: 0 });

const clamp01 = (x: number) => (Number.isFinite(x) ? Math.min(1, Math.max(0, x)) : 0);

// Calls for another kind, a loading already done or still starting change nothing.
const live = (l: Loading, kind: Loading["kind"]) => l.kind === kind && l.phase !== "done" && l.phase !== "starting";

export function ground_progress(l: Loading, built: number, wanted: number, kind: Loading["kind"]): Loading {
  if (!live(l, kind)) return l;
  const share = (l.mapPictures ?? 0) > 0 ? 0.4 : 1;
  const f = wanted > 0 ? (built / wanted) * share : 0;
  return { ...l, phase: "grounding", built, wanted, fraction: Math.max(l.fraction, clamp01(f)) };
}

export function plan_map_preparation(l: Loading, count: number, kind: Loading["kind"]): Loading {
  return live(l, kind) ? { ...l, mapPictures: count } : l;
}

export function preparing_map(l: Loading, done: number, total: number, kind: Loading["kind"]): Loading {
  if (!live(l, kind)) return l;
  const f = total > 0 ? 0.4 + (0.6 * done) / total : 0.4;
  return { ...l, phase: "preparing", done, total, fraction: Math.max(l.fraction, clamp01(f)) };
}

// The label's catalogue key and values.
export function loading_label(l: Loading): [string, Record<string, unknown>] {
  switch (l.phase) {
    case "starting":
      return ["shell.loading.starting_the_ride", {}];
    case "grounding":
      return l.road
        ? ["shell.loading.building", { road: l.road, built: l.built, wanted: l.wanted }]
        : ["shell.loading.building_the_world", { built: l.built, wanted: l.wanted }];
    case "preparing":
      return ["shell.loading.preparing_the_map", { done: l.done ?? 0, total: l.total ?? 0 }];
    default:
      return l.road ? ["shell.loading.loading", { road: l.road }] : ["shell.loading.loading_2", {}];
  }
}

// The bar's filled per cent, or null while it is indeterminate.
export function loading_bar(l: Loading): number | null {
  return l.phase === "grounding" || l.phase === "preparing" ? Math.round(clamp01(l.fraction) * 100) : null;
}
