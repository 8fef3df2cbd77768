// The rider's numbers: their limits, the threshold's estimate, the power zones.
import type { Limit } from "../../lib/components/entry";

export const RIDER_KG: Limit = { min: 35, max: 200, step: 1, unit: "kg" };
export const BIKE_KG: Limit = { min: 5, max: 20, step: 0.1, unit: "kg" };
export const FTP_W: Limit = { min: 60, max: 550, step: 5, unit: "W" };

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
