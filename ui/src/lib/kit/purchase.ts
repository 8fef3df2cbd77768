// The rider's items view as the progression commands answer it, and a
// purchase applied to it: the store keeps the view, the Kit room reads it.
import type { ItemView, Rarity } from "../api/progression";

export type ItemsView =
  | { state: "shown"; cols: number; rider_level: number; items: ItemView[]; completed_sets?: Rarity[] }
  | { state: "starter_only"; message: string; items: ItemView[] };
export const is_items_view = (v: unknown): v is ItemsView =>
  !!v && typeof v === "object" && ((v as ItemsView).state === "shown" || (v as ItemsView).state === "starter_only") && Array.isArray((v as ItemsView).items);

export interface Bought { item_id: string; cols: number; owned: string[] }
// A bought answer applied: the answer's cols, and exactly its owned ids owned.
export function apply_purchase(view: unknown, bought: Bought): unknown {
  if (!is_items_view(view)) return view;
  const owned = new Set(bought.owned);
  const items = view.items.map((i) => (owned.has(i.id) === i.owned ? i : { ...i, owned: owned.has(i.id), ask: owned.has(i.id) ? null : i.ask, veiled: owned.has(i.id) ? false : i.veiled }));
  return view.state === "shown" ? { ...view, cols: bought.cols, items } : { ...view, items };
}
