// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export type Rarity = "stock" | "club" | "pro" | "grand_tour" | "legend";

export type FeatMeasure = "distance_km" | "climbing_m" | "ride_climbing_m" | "streak_days";

export interface Feat {
  measure: FeatMeasure;
  goal: number;
}

export interface ProgressionCommands {
  items_status: { args: Record<string, never>; answer: { state: "shown"; cols: number; rider_level: number; items: { id: string; rarity: Rarity; price: number; min_rider_level: number; feat: Feat | null; owned: boolean; unlocked: boolean; retired: boolean; ask: { kind: "rider_level"; level: number; km: number; progress: number } | { kind: "cols_short"; cols: number; climbing_m: number; progress: number } | { kind: "feat"; measure: FeatMeasure; goal: number; have: number | null; progress: number } | null; veiled: boolean; new: boolean }[]; completed_sets: Rarity[] } | { state: "starter_only"; message: string; items: { id: string; rarity: Rarity; price: number; min_rider_level: number; feat: Feat | null; owned: boolean; unlocked: boolean; retired: boolean; ask: { kind: "rider_level"; level: number; km: number; progress: number } | { kind: "cols_short"; cols: number; climbing_m: number; progress: number } | { kind: "feat"; measure: FeatMeasure; goal: number; have: number | null; progress: number } | null; veiled: boolean; new: boolean }[] } };
  mark_revealed: { args: { item_id: string; }; answer: null };
  progress_status: { args: Record<string, never>; answer: { state: "hidden" } | { state: "shown"; rider_level: number; xp_to_next: number | null; cols: number; fraction: number; set_mark: Rarity | null } };
  purchase_item: { args: { item_id: string; }; answer: { state: "bought"; item_id: string; cols: number; owned: string[] } | { state: "refused"; reason: string; message: string } | { state: "failed"; message: string } };
  ride_earned: { args: Record<string, never>; answer: { state: "none" } | { state: "counting" | "done" | "still_counting"; xp: number; cols: number; boost_xp: number; ride_ons: number; capped: boolean; paused: boolean; rider_level_before: number | null; rider_level_after: number | null; rider_level_reached: number | null; unlocked: { id: string; min_rider_level: number }[]; feat_items: string[] } };
}
