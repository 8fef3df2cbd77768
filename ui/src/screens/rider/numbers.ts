// The rider's numbers: their limits, reading a typed value, the power zones.
export interface Limit {
  min: number;
  max: number;
  step: number;
  unit: string;
}
export const RIDER_KG: Limit = { min: 35, max: 200, step: 1, unit: "kg" };
export const BIKE_KG: Limit = { min: 5, max: 20, step: 0.1, unit: "kg" };
export const FTP_W: Limit = { min: 60, max: 550, step: 5, unit: "W" };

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

// The estimate from the weight: twice the kilograms, within what an FTP can be.
const ESTIMATE_W_PER_KG = 2;
const ESTIMATE_MIN_W = 50;
const ESTIMATE_MAX_W = 1000;
export function estimate_ftp(kg: number): number {
  return Math.min(ESTIMATE_MAX_W, Math.max(ESTIMATE_MIN_W, Math.round(ESTIMATE_W_PER_KG * kg)));
}

// Power zones by per-mille of threshold power (the lower bounds of Z2..Z6).
export const ZONE_BOUNDS_PERMILLE = [560, 760, 910, 1060, 1210] as const;
export interface Zone {
  name: string;
  from: number;
  to: number | null; // null: open-ended
}
export function power_zones(ftp: number): Zone[] {
  const bounds = [0, ...ZONE_BOUNDS_PERMILLE.map((b) => Math.ceil(((2 * b - 1) * ftp) / 2000))];
  return bounds.map((from, i) => ({ name: `Z${i + 1}`, from, to: i + 1 < bounds.length ? bounds[i + 1] - 1 : null }));
}
export function zone_range(z: Zone): string {
  return z.to === null ? `>${z.from - 1}` : `${z.from}–${z.to}`;
}

// Power to weight: fine up to 5.5 W/kg, a warning above, a stop above 7.
export function w_per_kg_band(ftp: number, kg: number): "fine" | "warn" | "stop" {
  const r = kg > 0 ? Math.round((ftp / kg) * 10) / 10 : 0;
  if (r > 7) return "stop";
  if (r > 5.5) return "warn";
  return "fine";
}
