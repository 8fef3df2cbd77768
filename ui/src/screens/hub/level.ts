// The hub's level bar: what the progress status answers and how the counter
// comes to the rider's level.

export interface LevelBarShown {
  state: "shown";
  rider_level: number;
  xp_to_next: number | null;
  cols: number;
  fraction: number;
  set_mark: string | null;
}

// The progress status as the bar reads it; anything else hides the bar.
export function level_bar_of(answer: unknown): LevelBarShown | null {
  if (!answer || typeof answer !== "object") return null;
  const a = answer as Record<string, unknown>;
  if (a.state !== "shown" || !Number.isInteger(a.rider_level) || typeof a.cols !== "number") return null;
  const fraction = typeof a.fraction === "number" && Number.isFinite(a.fraction) ? Math.min(1, Math.max(0, a.fraction)) : 0;
  return {
    state: "shown",
    rider_level: a.rider_level as number,
    xp_to_next: typeof a.xp_to_next === "number" ? a.xp_to_next : null,
    cols: a.cols,
    fraction,
    set_mark: typeof a.set_mark === "string" ? a.set_mark : null,
  };
}

// A level above the last one shown rolls up from it; a first visit (nothing
// stored) stores the level without a roll; a level not above the stored one
// changes nothing.
export function level_roll(stored: number | null, level: number): { from: number; roll: boolean; store: boolean } {
  if (stored === null) return { from: level, roll: false, store: true };
  if (level > stored) return { from: stored, roll: true, store: true };
  return { from: level, roll: false, store: false };
}
