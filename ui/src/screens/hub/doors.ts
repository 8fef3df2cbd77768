// The hub's top bar and its still backdrop: the kit door's count, the rider
// chip's numbers, the road the backdrop shows, and the week's count-up.
import { is_rarity, type Rarity } from "../../lib/design/rarities";
import { COUNTRY_CODES } from "../../lib/i18n/countries";

// Owned items the rider has not unboxed yet; stock items are never counted,
// and an answer that is not a shown catalogue counts none.
export function unbox_count(items_status: unknown): number {
  if (!items_status || typeof items_status !== "object") return 0;
  const a = items_status as { state?: unknown; items?: unknown };
  if (a.state !== "shown" || !Array.isArray(a.items)) return 0;
  return a.items.filter((i) => {
    const it = i as Record<string, unknown> | null;
    return !!it && it.owned === true && it.new === true && it.rarity !== "stock";
  }).length;
}

export interface RiderChip {
  initial: string;
  weight: string;
  ftp_w: number;
  w_per_kg: string;
  flag: string | null;
  mark: Rarity | null;
}
// A country we have a flag for, in lower case as the flag files are named;
// anything else (a peer's text included) shows no flag.
function flag_of(country: unknown): string | null {
  if (typeof country !== "string") return null;
  const code = country.toLowerCase();
  return COUNTRY_CODES.includes(code) ? code : null;
}
const one_decimal = (n: number) => String(Math.round(n * 10) / 10);

export function rider_chip(name: string, mass_kg: number, ftp_w: number, country: unknown, set_mark: unknown): RiderChip {
  const letter = name.trim().charAt(0);
  return {
    initial: letter ? letter.toUpperCase() : "R",
    weight: `${one_decimal(mass_kg)} kg`,
    ftp_w,
    w_per_kg: mass_kg > 0 ? (ftp_w / mass_kg).toFixed(1) : "0.0",
    flag: flag_of(country),
    mark: is_rarity(set_mark) ? set_mark : null,
  };
}

// The road behind the hub: the pointer's pick while the road chooser is
// hovered, else today's ride's road, else the workout road, else the first
// road. A road that is not offered is passed over.
export function backdrop_road(
  roads: readonly { id: string }[],
  hovered: string | null,
  today_road: string | null,
  workout_road: string | null,
): string | null {
  const offered = (id: string | null) => (id !== null && roads.some((r) => r.id === id) ? id : null);
  return offered(hovered) ?? offered(today_road) ?? offered(workout_road) ?? roads[0]?.id ?? null;
}

// The count-up's value after `elapsed_ms` of `duration_ms`: eased out, whole
// numbers only, and the target itself once the time is up.
export function count_up(target: number, elapsed_ms: number, duration_ms: number): number {
  if (duration_ms <= 0 || elapsed_ms >= duration_ms) return target;
  const t = Math.max(0, elapsed_ms) / duration_ms;
  return Math.floor(target * (1 - (1 - t) ** 3));
}

// The first paint's rise-in: the hub's parts in their order, 80 ms for the
// first to 520 ms for the last; none with reduced motion.
export const RISE_FIRST_MS = 80;
export const RISE_LAST_MS = 520;
export function rise_delay(index: number, count: number, reduced: boolean): number {
  if (reduced) return 0;
  if (count <= 1) return RISE_FIRST_MS;
  const i = Math.min(Math.max(index, 0), count - 1);
  return Math.round(RISE_FIRST_MS + ((RISE_LAST_MS - RISE_FIRST_MS) * i) / (count - 1));
}
