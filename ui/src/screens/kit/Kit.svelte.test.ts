import { flushSync, mount, tick, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { ItemView } from "../../lib/api/progression";
import { AppState } from "../../lib/stores/app.svelte";

const calls = vi.hoisted(() => ({ items_status: vi.fn(), purchase_item: vi.fn(), mark_revealed: vi.fn() }));
vi.mock("../../lib/commands", () => calls);
import Kit from "./Kit.svelte";

const entry = (id: string, o: Partial<ItemView> = {}): ItemView => ({
  id, rarity: "club", price: 500, min_rider_level: 1, feat: null, owned: false, unlocked: true, retired: false, ask: null, veiled: false, new: false, ...o,
});
const view = (items: ItemView[], cols = 1200) => ({ state: "shown" as const, cols, rider_level: 4, items, completed_sets: [] });
const base = () => [
  entry("jersey-zembrane-classic", { rarity: "stock", owned: true, price: 0 }),
  entry("jersey-zembrane-red", { price: 500 }),
  entry("jersey-alpine-blue", { price: 2000, ask: { kind: "cols_short", cols: 800, climbing_m: 800, progress: 0.6 } }),
  entry("jersey-everesting", { rarity: "legend", feat: { measure: "ride_climbing_m", goal: 8849 }, unlocked: false, ask: { kind: "feat", measure: "ride_climbing_m", goal: 8849, have: 2400, progress: 0.27 } }),
];

let target: HTMLElement;
let shown: Record<string, unknown> | null = null;
beforeEach(() => {
  localStorage.clear();
  vi.spyOn(console, "warn").mockImplementation(() => {});
  vi.spyOn(console, "error").mockImplementation(() => {});
  // No drawing in this page: the preview finds no WebGL and says so.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  calls.mark_revealed.mockResolvedValue(null);
});
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  target?.remove();
  vi.restoreAllMocks();
  for (const c of Object.values(calls)) c.mockReset();
});
const settle = async () => {
  for (let i = 0; i < 10; i++) await tick();
  flushSync();
};
async function open(items: ItemView[], focus: string | null = null, answer: unknown = view(items)) {
  const app = new AppState(null, false);
  app.kitFocus = focus;
  calls.items_status.mockResolvedValue(answer);
  target = document.createElement("div");
  document.body.append(target);
  shown = mount(Kit, { target, props: { app } });
  await settle();
  return app;
}
const q = (sel: string) => target.querySelector<HTMLElement>(sel);
const text = (sel: string) => q(sel)?.textContent?.replace(/\s+/g, " ").trim() ?? null;
async function press(sel: string) {
  q(sel)!.click();
  await settle();
}

describe("the Kit room", () => {
  it("heads with the level and the cols, and an item's standing on its card", async () => {
    await open(base());
    expect(text("[data-testid=kit-head]")).toBe("Level 4 1,200 Cols");
    await press("[data-slot=jersey]");
    const tiles = [...target.querySelectorAll("[data-testid=kit-shelf] [data-item]")].map((t) => [t.getAttribute("data-item"), t.getAttribute("data-offer")]);
    // The rung opened first: the dearest club item that asks nothing.
    expect(tiles).toEqual([["jersey-zembrane-red", "buy"], ["jersey-alpine-blue", "short"]]);
    expect(text("[data-testid=kit-detail]")).toContain("Wearing");
    await press("[data-item=jersey-alpine-blue]");
    expect(text("[data-testid=kit-detail]")).toContain("1,200 of 2,000 Cols");
    expect(text("[data-testid=kit-trying]")).toBe("Trying on Alpine blue");
    await press("[data-rarity=legend]");
    await press("[data-item=jersey-everesting]");
    expect(text("[data-testid=kit-detail]")).toContain("Climb 8,849 m in one ride to earn it");
    expect(text("[data-testid=kit-detail]")).toContain("Best ride so far 2400 m");
    await press("[data-testid=kit-back-to-yours]");
    expect(q("[data-testid=kit-trying]")).toBeNull();
  });

  it("puts an owned item on at once and stores it", async () => {
    const app = await open([...base(), entry("jersey-col-green", { owned: true })]);
    await press("[data-slot=jersey]");
    await press("[data-item=jersey-col-green]");
    expect(app.settings.kitChoice.jersey).toBe("jersey-col-green");
    expect(app.wornKitChoice.jersey).toBe("jersey-col-green");
    expect(text("[data-testid=kit-detail]")).toContain("On you");
  });

  it.each([
    ["refused", { state: "refused", reason: "too_poor", message: "You need more Cols." }, "You need more Cols."],
    ["failed", { state: "failed", message: "Can't reach Zembrane right now (timed out)." }, "Can't reach Zembrane right now (timed out)."],
  ])("a %s purchase shows its message; cols and kit stay", async (_, answer, message) => {
    const app = await open(base());
    calls.purchase_item.mockResolvedValue(answer);
    await press("[data-slot=jersey]");
    await press("[data-item=jersey-zembrane-red]");
    expect(text("[data-testid=kit-buy]")).toBe("Buy for 500 Cols");
    await press("[data-testid=kit-buy]");
    expect(calls.purchase_item).toHaveBeenCalledWith("jersey-zembrane-red");
    expect(text("[data-testid=kit-error]")).toBe(message);
    expect(text("[data-testid=kit-cols]")).toBe("1,200 Cols");
    expect(app.settings.kitChoice.jersey).toBeUndefined();
  });

  it("a purchase that throws shows the error's text", async () => {
    await open(base());
    calls.purchase_item.mockRejectedValue(new Error("Command purchase_item not found"));
    await press("[data-slot=jersey]");
    await press("[data-item=jersey-zembrane-red]");
    await press("[data-testid=kit-buy]");
    expect(text("[data-testid=kit-error]")).toBe("Command purchase_item not found");
  });

  it("buys once at a time; bought, the cols fall, the item is worn after its reveal", async () => {
    const app = await open(base());
    let answer: (v: unknown) => void = () => {};
    calls.purchase_item.mockReturnValue(new Promise((r) => (answer = r)));
    await press("[data-slot=jersey]");
    await press("[data-item=jersey-zembrane-red]");
    await press("[data-testid=kit-buy]");
    expect(text("[data-testid=kit-buy]")).toBe("Buying…");
    q("[data-testid=kit-buy]")!.click();
    expect(calls.purchase_item).toHaveBeenCalledTimes(1);
    answer({ state: "bought", item_id: "jersey-zembrane-red", cols: 700, owned: ["jersey-zembrane-classic", "jersey-zembrane-red"] });
    await settle();
    expect(text("[data-testid=kit-cols]")).toBe("700 Cols");
    expect(app.settings.kitChoice.jersey).toBe("jersey-zembrane-red");
    expect(q("[data-testid=item-reveal]")?.getAttribute("aria-label")).toBe("New item: Zembrane red");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(q("[data-testid=item-reveal]")).toBeNull();
    expect(text("[data-testid=kit-detail]")).toContain("Wearing");
  });

  it("buying a stock item wears it without a reveal", async () => {
    const app = await open([entry("jersey-zembrane-classic", { rarity: "stock", owned: true }), entry("jersey-plain-rosa", { rarity: "stock", price: 100 })]);
    calls.purchase_item.mockResolvedValue({ state: "bought", item_id: "jersey-plain-rosa", cols: 1100, owned: ["jersey-zembrane-classic", "jersey-plain-rosa"] });
    await press("[data-slot=jersey]");
    await press("[data-item=jersey-plain-rosa]");
    await press("[data-testid=kit-buy]");
    expect(q("[data-testid=item-reveal]")).toBeNull();
    expect(app.settings.kitChoice.jersey).toBe("jersey-plain-rosa");
  });

  it("unboxes new items on entry, rarest first, each marked seen, worn and reported; Escape skips the rest", async () => {
    const app = await open([
      ...base(),
      entry("jersey-col-green", { owned: true, new: true }),
      entry("helmet-laurel", { rarity: "legend", owned: true, new: true }),
    ]);
    expect(q("[data-testid=item-reveal]")?.getAttribute("aria-label")).toBe("New item: Laurel");
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape" }));
    await settle();
    expect(calls.mark_revealed.mock.calls.map((c) => c[0])).toEqual(["helmet-laurel", "jersey-col-green"]);
    expect(app.settings.kitChoice).toMatchObject({ helmet: "helmet-laurel", jersey: "jersey-col-green" });
    expect((app.items as { items: ItemView[] }).items.filter((i) => i.new)).toEqual([]);
  });

  it("opens on the item the summary asked for: its slot and rarity, the tile in focus", async () => {
    await open(base(), "jersey-everesting");
    expect(q("[data-slot=jersey]")?.getAttribute("aria-pressed")).toBe("true");
    expect(q("[data-rarity=legend]")?.getAttribute("aria-pressed")).toBe("true");
    expect(document.activeElement?.getAttribute("data-item")).toBe("jersey-everesting");
  });

  it("a failing items view leaves the worn kit only, and still honours the focus", async () => {
    const app = new AppState(null, false);
    app.kitFocus = "helmet-laurel";
    calls.items_status.mockRejectedValue("no");
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(Kit, { target, props: { app } });
    await settle();
    expect(q("[data-slot=helmet]")?.getAttribute("aria-pressed")).toBe("true");
    expect(target.querySelectorAll("[data-rarity]").length).toBe(0);
  });

  it("the back control closes an open slot before it leaves", async () => {
    const app = await open(base());
    await press("[data-slot=jersey]");
    await press("[data-room-back]");
    expect(q("[data-slot=jersey]")?.getAttribute("aria-pressed")).toBe("false");
    expect(app.screen).toBe("hub");
    app.screen = "kit";
    await press("[data-room-back]");
    expect(app.screen).toBe("hub");
  });

  it("a veiled item reads ??? on its tile and its card, and is never tried on", async () => {
    await open([...base(), entry("jersey-col-green", { veiled: true, price: 900 })]);
    await press("[data-slot=jersey]");
    const tile = q("[data-item=jersey-col-green]")!;
    expect([tile.getAttribute("aria-label"), tile.textContent?.replace(/\s+/g, "")]).toEqual(["???", "??????"]);
    expect(target.textContent).not.toContain("Col green");
    await press("[data-item=jersey-col-green]");
    expect(q("[data-testid=kit-detail]")?.getAttribute("data-offer")).toBe("veiled");
    expect(text("[data-testid=kit-detail] h2")).toBe("???");
    expect(text("[data-testid=kit-detail] .story")).toBe("Keep riding to discover this item");
    expect(q("[data-testid=kit-trying]")).toBeNull();
    expect(q("[data-testid=kit-back-to-yours]")).toBeNull();
    expect(q("[data-testid=kit-preview] [role=img]")?.getAttribute("aria-label")).toBe("Kit");
  });

  it("starter kit only: the head says so, and what a rider could buy reads its price and Sign in to buy it", async () => {
    const items = [...base(), entry("jersey-col-green", { veiled: true })];
    await open(items, null, { state: "starter_only", message: "Sign in to keep what you earn.", items });
    expect(text("[data-testid=kit-head]")).toBe("Starter kit only. Sign in to keep what you earn.");
    expect(q("[data-testid=kit-cols]")).toBeNull();
    await press("[data-slot=jersey]");
    const offers = () => Object.fromEntries([...target.querySelectorAll("[data-testid=kit-shelf] [data-item]")].map((t) => [t.getAttribute("data-item"), t.getAttribute("data-offer")]));
    expect(offers()).toEqual({ "jersey-zembrane-red": "unavailable", "jersey-alpine-blue": "unavailable", "jersey-col-green": "veiled" });
    await press("[data-item=jersey-alpine-blue]");
    expect(text("[data-testid=kit-detail] strong")).toBe("2,000 Cols");
    expect(text("[data-testid=kit-detail]")).toContain("Sign in to buy it.");
    expect(q("[data-testid=kit-buy]")).toBeNull();
    await press("[data-rarity=legend]");
    expect(offers()).toEqual({ "jersey-everesting": "feat" });
    await press("[data-rarity=stock]");
    expect(offers()).toEqual({ "jersey-zembrane-classic": "wearing" });
  });

  it("a feat not yet begun shows its feat to earn with the meter at its floor", async () => {
    await open([entry("jersey-zembrane-classic", { rarity: "stock", owned: true }),
      entry("jersey-everesting", { rarity: "legend", feat: { measure: "distance_km", goal: 1000 }, unlocked: false, ask: null })]);
    await press("[data-slot=jersey]");
    await press("[data-rarity=legend]");
    await press("[data-item=jersey-everesting]");
    expect(text("[data-testid=kit-detail] .rarity-text")).toBe("Ride 1,000 km to earn it");
    expect(q("[data-testid=kit-detail] .rarity-bar > span")?.style.transform).toBe("scaleX(0.03)");
  });
});
