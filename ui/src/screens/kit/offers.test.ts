import { describe, expect, it } from "vitest";
import type { ItemView } from "../../lib/api/progression";
import type { KitItem } from "../../lib/kit/catalogue";
import { apply_purchase, facing, feat_note, first_rung, items_of_rung, meter_fill, offer, rungs, shorter_turn, to_unbox, type ItemsView } from "./offers";

const entry = (id: string, o: Partial<ItemView> = {}): ItemView => ({
  id, rarity: "club", price: 500, min_rider_level: 1, feat: null, owned: false, unlocked: true, retired: false, ask: null, veiled: false, new: false, ...o,
});
const kit = (id: string, slot: KitItem["slot"] = "jersey"): KitItem => ({ id, number: 1, slot, name: id, colours: {}, starter: false, retired: false });
const shown = (items: ItemView[], rider_level = 5, cols = 1000): ItemsView => ({ state: "shown", cols, rider_level, items, completed_sets: [] });
const ask_level = { kind: "rider_level" as const, level: 6, km: 550, progress: 0.267 };
const ask_short = { kind: "cols_short" as const, cols: 600, climbing_m: 600, progress: 0.333 };
const ask_feat = { kind: "feat" as const, measure: "ride_climbing_m" as const, goal: 8849, have: 2000, progress: 0.226 };
const feat = { measure: "ride_climbing_m" as const, goal: 8849 };

describe("what the room offers for an item", () => {
  it.each([
    ["no view yet", null, "a", false, null],
    ["not in the view", shown([]), "a", false, null],
    ["retired, not owned", shown([entry("a", { retired: true })]), "a", false, null],
    ["owned and worn", shown([entry("a", { owned: true })]), "a", true, { kind: "wearing" }],
    ["owned", shown([entry("a", { owned: true })]), "a", false, { kind: "owned" }],
    ["owned and new", shown([entry("a", { owned: true, new: true })]), "a", false, { kind: "owned" }],
    ["veiled", shown([entry("a", { rarity: "legend", veiled: true, unlocked: false, ask: ask_level })]), "a", false, { kind: "veiled" }],
    ["a feat", shown([entry("a", { feat, unlocked: false, ask: ask_feat })]), "a", false, { kind: "feat", feat, ask: ask_feat }],
    ["a feat with another ask", shown([entry("a", { feat, unlocked: false, ask: ask_level })]), "a", false, { kind: "feat", feat, ask: null }],
    ["below its level", shown([entry("a", { unlocked: false, ask: ask_level })]), "a", false, { kind: "level", price: 500, ask: ask_level }],
    ["too few cols", shown([entry("a", { ask: ask_short })]), "a", false, { kind: "short", price: 500, ask: ask_short }],
    ["locked without an ask", shown([entry("a", { unlocked: false, min_rider_level: 9 })]), "a", false, { kind: "level", price: 500, ask: { kind: "rider_level", level: 9, km: 0, progress: 0 } }],
    ["buyable", shown([entry("a")]), "a", false, { kind: "buy", price: 500 }],
    ["starter only", { state: "starter_only", message: "m", items: [entry("a", { unlocked: false })] }, "a", false, { kind: "unavailable", price: 500 }],
    ["starter only, a feat", { state: "starter_only", message: "m", items: [entry("a", { feat, unlocked: false })] }, "a", false, { kind: "feat", feat, ask: null }],
  ])("%s", (_, view, id, worn, expected) => {
    expect(offer(view, id, worn)).toEqual(expected);
  });

  it("a meter fills at least 3 % and at most all", () => {
    expect([meter_fill(0), meter_fill(0.5), meter_fill(2), meter_fill(null)]).toEqual([0.03, 0.5, 1, 0.03]);
  });

  it.each([
    [{ measure: "distance_km", goal: 100, have: 12 }, { key: "kit.have_of_goal_unit", values: { have: 12, goal: 100, unit: "km" } }],
    [{ measure: "climbing_m", goal: 9000, have: 10 }, { key: "kit.have_of_goal_unit", values: { have: 10, goal: 9000, unit: "m" } }],
    [{ measure: "ride_climbing_m", goal: 8849, have: 2000 }, { key: "kit.best_ride_so_far", values: { have: 2000 } }],
    [{ measure: "streak_days", goal: 7, have: 3 }, { key: "kit.have_days_so_far", values: { have: 3 } }],
    [{ measure: "streak_days", goal: 7, have: null }, null],
  ])("a feat's note %#", (ask, note) => expect(feat_note(ask)).toEqual(note));
});

describe("shelves and rungs", () => {
  const items = ["a", "b", "c", "d", "e"].map((id) => kit(id));
  it("owned first, then bought before earned, then by level, price and catalogue order", () => {
    const view = shown([
      entry("a", { price: 900 }), entry("b", { feat, unlocked: false }), entry("c", { owned: true, min_rider_level: 20, price: 5000 }),
      entry("d", { price: 100 }), entry("e", { price: 100 }),
    ]);
    expect(items_of_rung(view, items, "jersey", "club").map((l) => l.item.id)).toEqual(["c", "d", "e", "a", "b"]);
  });

  it("a rung's line: complete, earned by riding, from its lowest level, or the count", () => {
    const view = shown([
      entry("a", { rarity: "stock", owned: true }),
      entry("b", { rarity: "club", feat, unlocked: false }), entry("c", { rarity: "club", feat, unlocked: false }),
      entry("d", { rarity: "pro", min_rider_level: 12, unlocked: false }), entry("e", { rarity: "pro", min_rider_level: 9, unlocked: false, feat: null }),
    ], 5);
    expect(rungs(view, items, "jersey").map((r) => [r.rarity, r.sealed, r.line])).toEqual([
      ["stock", false, { key: "kit.complete" }],
      ["club", true, { key: "kit.earned_by_riding" }],
      ["pro", true, { key: "kit.from_level", level: 9 }],
    ]);
    expect(rungs(shown([entry("a"), entry("b", { owned: true })]), items, "jersey")[0].line).toEqual({ key: "kit.have_of_total", have: 1, total: 2 });
    expect(rungs(shown([entry("a")]), items, "helmet")).toEqual([]);
  });

  it.each([
    ["the dearest that asks nothing", [entry("a", { rarity: "club", price: 500 }), entry("b", { rarity: "pro", price: 900 }), entry("c", { rarity: "grand_tour", price: 2000, ask: ask_short })], "pro"],
    ["else the cheapest unlocked", [entry("a", { rarity: "pro", price: 900, ask: ask_short }), entry("b", { rarity: "club", price: 600, ask: ask_short })], "club"],
    ["else the lowest level", [entry("a", { rarity: "legend", unlocked: false, min_rider_level: 30 }), entry("b", { rarity: "grand_tour", unlocked: false, min_rider_level: 20 })], "grand_tour"],
    ["else the worn item's", [entry("a", { rarity: "pro", owned: true })], "pro"],
    ["else stock", [entry("b", { rarity: "pro", owned: true })], "stock"],
  ] as const)("the rung opened first: %s", (_, list, rarity) => {
    expect(first_rung(shown([...list]), items, "jersey", "a")).toBe(rarity);
  });

  it("to unbox: owned, new, above stock, rarest first then catalogue order", () => {
    const view = shown([
      entry("a", { owned: true, new: true, rarity: "club" }), entry("b", { owned: true, new: true, rarity: "legend" }),
      entry("c", { owned: true, new: true, rarity: "stock" }), entry("d", { owned: false, new: true, rarity: "pro" }), entry("e", { owned: true, new: true, rarity: "club" }),
    ]);
    expect(to_unbox(view, items).map((l) => l.item.id)).toEqual(["b", "a", "e"]);
  });
});

describe("a purchase applied", () => {
  it("takes the answer's cols and owns exactly its owned ids", () => {
    const view = shown([entry("a", { owned: true }), entry("b", { ask: ask_short }), entry("c")], 5, 1000);
    const after = apply_purchase(view, { item_id: "c", cols: 500, owned: ["b", "c"] }) as ItemsView & { state: "shown" };
    expect(after.cols).toBe(500);
    expect(after.items.map((i) => [i.id, i.owned, i.ask])).toEqual([["a", false, null], ["b", true, null], ["c", true, null]]);
    expect(apply_purchase(null, { item_id: "c", cols: 1, owned: [] })).toBeNull();
  });
});

describe("the turntable", () => {
  it("faces each slot, the shorter way round", () => {
    expect([facing("jersey"), facing("shoe"), facing("bike")]).toEqual([Math.PI / 8, (3 * Math.PI) / 8, Math.PI / 2]);
    expect(shorter_turn(2 * Math.PI - 0.1, 0.1)).toBeCloseTo(2 * Math.PI + 0.1);
    expect(shorter_turn(0.5, 0.2)).toBeCloseTo(0.2);
  });
});
