// A number typed into a field with its limits: rounded to the step and
// clamped, or refused when it is not a number.
export interface Limit {
  min: number;
  max: number;
  step: number;
  unit: string;
}

// Rounds to the step (without the float dust of 0.1 steps) and clamps.
export function snap(x: number, l: Limit): number {
  const steps = Math.round(x / l.step);
  const v = Number((steps * l.step).toFixed(3));
  return Math.min(l.max, Math.max(l.min, v));
}

export type Entry =
  | { outcome: "not_a_number"; held: number }
  | { outcome: "held_top"; value: number }
  | { outcome: "raised_bottom"; value: number }
  | { outcome: "stored"; value: number };

// A typed value (a comma counts as a decimal point) against its limits.
export function read_entry(text: string, held: number, l: Limit): Entry {
  const t = text.trim().replace(",", ".");
  const x = t === "" || !/^[-+]?(\d+\.?\d*|\.\d+)$/.test(t) ? NaN : Number(t);
  if (!Number.isFinite(x)) return { outcome: "not_a_number", held };
  if (x > l.max) return { outcome: "held_top", value: l.max };
  if (x < l.min) return { outcome: "raised_bottom", value: l.min };
  return { outcome: "stored", value: snap(x, l) };
}
