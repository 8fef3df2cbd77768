// Display formats of ride numbers, shared by the HUD, the ride menu, the
// summary and the ride list. A missing or meaningless number shows as the
// placeholder, never as "NaN" or "0".
export const PLACEHOLDER = "–";

const known = (x: number | null | undefined): x is number => typeof x === "number" && Number.isFinite(x);

export function fixed(x: number | null | undefined, decimals: number): string {
  return known(x) ? x.toFixed(decimals) : PLACEHOLDER;
}

export function signed(x: number | null | undefined, decimals = 1): string {
  if (!known(x)) return PLACEHOLDER;
  return (x >= 0 ? "+" : "") + x.toFixed(decimals);
}

const two = (n: number) => String(n).padStart(2, "0");

export function clock(s: number | null | undefined): string {
  if (!known(s) || s < 0) return PLACEHOLDER;
  const whole = Math.floor(s);
  const h = Math.floor(whole / 3600);
  const m = Math.floor((whole % 3600) / 60);
  const sec = whole % 60;
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

export function distance_left(m: number | null | undefined): string {
  if (!known(m) || m < 0) return PLACEHOLDER;
  if (m < 1000) return `${Math.ceil(m)} m`;
  return `${(Math.ceil(m / 100) / 10).toFixed(1)} km`;
}

export function gap(s: number | null | undefined): string {
  if (s === null || s === undefined || !Number.isFinite(s)) return PLACEHOLDER;
  const whole = Math.round(Math.abs(s));
  const text = `${Math.floor(whole / 60)}:${two(whole % 60)}`;
  if (whole === 0) return text;
  return (s > 0 ? "+" : "-") + text;
}

export function rider_km(m: number | null | undefined): string {
  if (!known(m)) return "";
  const km = Math.round(m / 100) / 10;
  return km >= 100 ? `${Math.round(km)}km` : `${km.toFixed(1)}km`;
}

// The route strip's line: "LAP 2 · 0.5 / 3.9 KM", the lap only on a loop.
export function lap_line(lap: number | null | undefined, lap_km: number | null | undefined, total_km: number | null | undefined): string {
  const distance = `${fixed(lap_km, 1)} / ${fixed(total_km, 1)} KM`;
  return lap === null || lap === undefined ? distance : `LAP ${lap} · ${distance}`;
}
