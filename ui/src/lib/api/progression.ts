// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export type Rarity = "stock" | "club" | "pro" | "grand_tour" | "legend";

export type FeatMeasure = "distance_km" | "climbing_m" | "ride_climbing_m" | "streak_days";

export interface Feat {
  measure: FeatMeasure;
  goal: number;
}

export interface AskRiderLevel {
  level: number;
  km: number;
  progress: number;
}

export interface AskColsShort {
  cols: number;
  climbing_m: number;
  progress: number;
}

export interface AskFeat {
  measure: FeatMeasure;
  goal: number;
  have: number | null;
  progress: number;
}

export interface ItemView {
  id: string;
  rarity: Rarity;
  price: number;
  min_rider_level: number;
  feat: Feat | null;
  owned: boolean;
  unlocked: boolean;
  retired: boolean;
  ask: ({ kind: "rider_level" } & AskRiderLevel) | ({ kind: "cols_short" } & AskColsShort) | ({ kind: "feat" } & AskFeat) | null;
  veiled: boolean;
  new: boolean;
}

export interface ItemsShown {
  cols: number;
  rider_level: number;
  items: ItemView[];
  completed_sets: Rarity[];
}

export interface ItemsStarterOnly {
  message: string;
  items: ItemView[];
}

export interface LevelBarShown {
  rider_level: number;
  xp_to_next: number | null;
  cols: number;
  fraction: number;
  set_mark: Rarity | null;
}

export interface PurchaseBought {
  item_id: string;
  cols: number;
  owned: string[];
}

export interface PurchaseRefused {
  reason: string;
  message: string;
}

export interface PurchaseFailed {
  message: string;
}

export interface UnlockedItem {
  id: string;
  min_rider_level: number;
}

export interface Earned {
  xp: number;
  cols: number;
  boost_xp: number;
  ride_ons: number;
  capped: boolean;
  paused: boolean;
  rider_level_before: number | null;
  rider_level_after: number | null;
  rider_level_reached: number | null;
  unlocked: UnlockedItem[];
  feat_items: string[];
}

export interface ProgressionCommands {
  items_status: { args: Record<string, never>; answer: ({ state: "shown" } & ItemsShown) | ({ state: "starter_only" } & ItemsStarterOnly) };
  mark_revealed: { args: { item_id: string; }; answer: null };
  progress_status: { args: Record<string, never>; answer: { state: "hidden" } | ({ state: "shown" } & LevelBarShown) };
  purchase_item: { args: { item_id: string; }; answer: ({ state: "bought" } & PurchaseBought) | ({ state: "refused" } & PurchaseRefused) | ({ state: "failed" } & PurchaseFailed) };
  ride_earned: { args: Record<string, never>; answer: { state: "none" } | ({ state: "counting" | "done" | "still_counting" } & Earned) };
}
