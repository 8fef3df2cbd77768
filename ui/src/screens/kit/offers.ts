// What the Kit room offers for each item, without the DOM: the offer of an
// item from the items view and the worn kit, the shelves of a slot by rarity
// with their order, the rarity rungs with their lines, the rung opened first,
// the items still to unbox (the items view and a purchase applied to it are
// the kit store's, in lib/kit/purchase.ts).
import type { ItemView, Rarity } from "../../lib/api/progression";
import { RARITIES } from "../../lib/design/rarities";
import { wearability, type KitItem, type KitSlot } from "../../lib/kit/catalogue";
import { is_items_view, type ItemsView } from "../../lib/kit/purchase";

export { apply_purchase, is_items_view, type Bought, type ItemsView } from "../../lib/kit/purchase";

export type Ask = NonNullable<ItemView["ask"]>;
export type LevelAsk = Extract<Ask, { kind: "rider_level" }>;

export type Offer =
  | { kind: "wearing" }
  | { kind: "owned" }
  | { kind: "veiled" }
  | { kind: "feat"; feat: NonNullable<ItemView["feat"]>; ask: Extract<Ask, { kind: "feat" }> | null }
  | { kind: "unavailable"; price: number }
  | { kind: "level"; price: number; ask: LevelAsk }
  | { kind: "short"; price: number; ask: Extract<Ask, { kind: "cols_short" }> }
  | { kind: "buy"; price: number };

const entry_of = (view: ItemsView, id: string) => view.items.find((i) => i.id === id);

// Nothing when the item is not listed (no view yet, or not in it).
export function offer(view: unknown, id: string, worn: boolean): Offer | null {
  const w = wearability(view, id);
  if (w.kind === "pending" || w.kind === "hidden") return null;
  if (w.kind === "wearable") return { kind: worn ? "wearing" : "owned" };
  const e = entry_of(view as ItemsView, id)!;
  if (e.veiled) return { kind: "veiled" };
  if (e.feat) return { kind: "feat", feat: e.feat, ask: e.ask?.kind === "feat" ? e.ask : null };
  if (w.kind === "unavailable") return { kind: "unavailable", price: w.price };
  if (e.ask?.kind === "rider_level") return { kind: "level", price: e.price, ask: e.ask };
  if (e.ask?.kind === "cols_short") return { kind: "short", price: e.price, ask: e.ask };
  if (w.kind === "locked") return { kind: "level", price: e.price, ask: { kind: "rider_level", level: e.min_rider_level, km: 0, progress: 0 } };
  return { kind: "buy", price: w.price };
}

// A meter's fill: the ask's progress, at least 0.03 and at most 1.
export const meter_fill = (progress: number | null | undefined) => Math.min(1, Math.max(0.03, Number.isFinite(progress) ? (progress as number) : 0));

export interface Listed { item: KitItem; view: ItemView }

// The slot's items the view lists (retired, pending and hidden ones left out), in catalogue order.
function listed(view: unknown, items: readonly KitItem[], slot: KitSlot): Listed[] {
  if (!is_items_view(view)) return [];
  const out: Listed[] = [];
  for (const item of items) {
    if (item.slot !== slot) continue;
    const e = entry_of(view, item.id);
    if (!e || e.retired) continue;
    const w = wearability(view, item.id).kind;
    if (w === "pending" || w === "hidden") continue;
    out.push({ item, view: e });
  }
  return out;
}

// Owned first, then bought before earned, then by level, by price, and in catalogue order.
export function items_of_rung(view: unknown, items: readonly KitItem[], slot: KitSlot, rarity: Rarity): Listed[] {
  const of = listed(view, items, slot).filter((l) => l.view.rarity === rarity);
  const place = new Map(of.map((l, i) => [l.item.id, i]));
  return of.sort(
    (a, b) =>
      Number(b.view.owned) - Number(a.view.owned) ||
      Number(!!a.view.feat) - Number(!!b.view.feat) ||
      a.view.min_rider_level - b.view.min_rider_level ||
      a.view.price - b.view.price ||
      place.get(a.item.id)! - place.get(b.item.id)!,
  );
}

export type RungLine = { key: "kit.complete" } | { key: "kit.earned_by_riding" } | { key: "kit.from_level"; level: number } | { key: "kit.have_of_total"; have: number; total: number };
export interface Rung { rarity: Rarity; have: number; total: number; sealed: boolean; line: RungLine; shelf: Listed[] }

export function rungs(view: unknown, items: readonly KitItem[], slot: KitSlot): Rung[] {
  const out: Rung[] = [];
  const level = is_items_view(view) && view.state === "shown" ? view.rider_level : null;
  for (const rarity of RARITIES) {
    const shelf = items_of_rung(view, items, slot, rarity);
    if (!shelf.length) continue;
    const have = shelf.filter((l) => l.view.owned).length;
    const bought = shelf.filter((l) => !l.view.feat);
    const lowest = bought.length ? Math.min(...bought.map((l) => l.view.min_rider_level)) : null;
    const all_feats = shelf.every((l) => !!l.view.feat && !l.view.owned);
    const by_level = level !== null && lowest !== null && lowest > level;
    const sealed = by_level || all_feats;
    const line: RungLine =
      have === shelf.length ? { key: "kit.complete" }
      : sealed && all_feats ? { key: "kit.earned_by_riding" }
      : sealed ? { key: "kit.from_level", level: lowest! }
      : { key: "kit.have_of_total", have, total: shelf.length };
    out.push({ rarity, have, total: shelf.length, sealed, line, shelf });
  }
  return out;
}

// The rung opened first: among the slot's unowned bought items, the rarity of
// the dearest unlocked one that asks nothing, else of the cheapest unlocked
// one, else of the lowest-level one; else the worn item's rarity.
export function first_rung(view: unknown, items: readonly KitItem[], slot: KitSlot, worn_id: string): Rarity {
  const open = listed(view, items, slot).filter((l) => !l.view.owned && !l.view.feat);
  const free = open.filter((l) => l.view.unlocked && !l.view.ask);
  if (free.length) return free.reduce((a, b) => (b.view.price > a.view.price ? b : a)).view.rarity;
  const unlocked = open.filter((l) => l.view.unlocked);
  if (unlocked.length) return unlocked.reduce((a, b) => (b.view.price < a.view.price ? b : a)).view.rarity;
  if (open.length) return open.reduce((a, b) => (b.view.min_rider_level < a.view.min_rider_level ? b : a)).view.rarity;
  const worn = is_items_view(view) ? entry_of(view, worn_id) : undefined;
  return worn?.rarity ?? "stock";
}

// The owned new items above stock that the rider has not seen: rarest first, then in catalogue order.
export function to_unbox(view: unknown, items: readonly KitItem[]): Listed[] {
  if (!is_items_view(view)) return [];
  const place = new Map(items.map((i, n) => [i.id, n]));
  const out: Listed[] = [];
  for (const e of view.items) {
    if (!e.new || !e.owned || e.rarity === "stock") continue;
    const item = items.find((i) => i.id === e.id);
    if (item) out.push({ item, view: e });
  }
  const rank = (r: Rarity) => RARITIES.indexOf(r);
  return out.sort((a, b) => rank(b.view.rarity) - rank(a.view.rarity) || place.get(a.item.id)! - place.get(b.item.id)!);
}

// The view once an item is seen: it is no longer new.
export const mark_seen = (view: ItemsView, id: string): ItemsView => ({ ...view, items: view.items.map((i) => (i.id === id ? { ...i, new: false } : i)) });

// How a feat is told, and its note when the progress is known.
export function feat_text(feat: { measure: string; goal: number }): { key: string; fmt: number } {
  const key = { distance_km: "kit.ride", climbing_m: "kit.climb", ride_climbing_m: "kit.climb_2", streak_days: "kit.ride_2" }[feat.measure] ?? "kit.ride";
  return { key, fmt: feat.goal };
}
export function feat_note(ask: { measure: string; goal: number; have: number | null } | null): { key: string; values: Record<string, string | number> } | null {
  if (!ask || ask.have === null || ask.have === undefined) return null;
  if (ask.measure === "ride_climbing_m") return { key: "kit.best_ride_so_far", values: { have: ask.have } };
  if (ask.measure === "streak_days") return { key: "kit.have_days_so_far", values: { have: ask.have } };
  return { key: "kit.have_of_goal_unit", values: { have: ask.have, goal: ask.goal, unit: ask.measure === "distance_km" ? "km" : "m" } };
}

// The turntable's angle that faces a slot.
export function facing(slot: KitSlot): number {
  if (slot === "shorts" || slot === "sock" || slot === "shoe") return (3 * Math.PI) / 8;
  if (slot === "frame" || slot === "bike") return Math.PI / 2;
  return Math.PI / 8;
}
// The shorter way from one angle to another.
export function shorter_turn(from: number, to: number): number {
  const d = (((to - from) % (2 * Math.PI)) + 3 * Math.PI) % (2 * Math.PI) - Math.PI;
  return from + d;
}
