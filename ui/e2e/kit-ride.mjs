// The main road's kit ride, against the real program and its session server
// stand-in: in the Kit room the rider puts on a jersey and a helmet of their
// own (buying one where none is owned yet), rides a free ride, and the nine
// kit numbers the session server keeps for the rider (which its snapshots
// carry back for every rider, this one too) are the worn kit's: each slot's
// item by its place in the shipped item list, 0 for the slot's default.
//
//   await kit_ride_checks({ page, check, screen_checks, expect_equal });
import { readFileSync } from "node:fs";
import { kept_settings } from "./harness.mjs";

const SLOTS = ["jersey", "shorts", "sock", "shoe", "helmet", "glasses", "skin", "frame", "bike"];
// An item's number: its 1-based place among the id lines of items.lock.
const LOCK = readFileSync(new URL("../src/lib/kit/data/items.lock", import.meta.url), "utf8")
  .split("\n")
  .map((l) => l.trim())
  .filter((l) => l && !l.startsWith("#"));
const number_of = (id) => LOCK.indexOf(id) + 1;
const FIRST_SNAPSHOT_MS = 30000;

// What the directory stand-in lists for this run (its --items): the stock
// jersey and helmet and one club jersey and helmet each, priced within the
// cols the run's first ride earns (the stand-in takes an item's price from
// the rider's cols and refuses what the rider owns or cannot pay for).
export const KIT_RIDE_ITEMS = [
  { id: "jersey-zembrane-red", price: 0, min_rider_level: 0, starter: true, retired: false, rarity: "stock" },
  { id: "jersey-alpine-blue", price: 20, min_rider_level: 0, starter: false, retired: false, rarity: "club" },
  { id: "helmet-plain-white", price: 0, min_rider_level: 0, starter: true, retired: false, rarity: "stock" },
  { id: "helmet-plain-black", price: 10, min_rider_level: 0, starter: false, retired: false, rarity: "club" },
];
const price_of = (id) => KIT_RIDE_ITEMS.find((i) => i.id === id)?.price ?? 0;
// The balance the Kit room's head shows ("{fmt} Cols").
const shown_cols = async (page) => Number((await page.locator("[data-testid=kit-cols]").innerText()).replace(/[^0-9]/g, ""));

// Back to the hub from wherever a failed step left the page.
async function leave_to_hub(page) {
  for (let i = 0; i < 4 && !(await page.locator("[data-testid=hub]").count()); i++) {
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.waitForTimeout(300);
  }
}

export async function kit_ride_checks({ page, check, screen_checks, expect_equal }) {
  const worn = {};
  const bought = [];
  let riding = false;

  await check("in the Kit room the rider puts on a jersey and a helmet of their own, buying with cols: the balance falls by each price", async () => {
    try {
      await choose_kit(page, worn, screen_checks, bought);
    } finally {
      await leave_to_hub(page);
    }
    if (!bought.length) throw new Error("nothing was bought");
    for (const b of bought) expect_equal(b.after, b.before - price_of(b.id), `the cols after buying ${b.id}`);
  });

  await check("a second purchase of a bought item is refused with the directory's text, and costs nothing", async () => {
    const [first] = bought;
    if (!first) throw new Error("nothing was bought");
    const again = await page.evaluate((item_id) => window.__ZEMBRANE__.core.invoke("purchase_item", { item_id }), first.id);
    expect_equal(again, { state: "refused", reason: "owned", message: "You already have this item." }, "the second purchase");
    const progress = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("items_status", {}));
    expect_equal(progress.cols, bought.at(-1).after, "the cols after the refusal");
  });

  await check("a ride in the chosen kit: the session server holds the worn kit's nine numbers", async () => {
    if (Object.keys(worn).length !== 2) throw new Error("no kit was chosen");
    const choice = (await kept_settings(page)).kitChoice ?? {};
    for (const [slot, id] of Object.entries(worn)) expect_equal(choice[slot], id, `the kept ${slot}`);
    const want = Object.fromEntries(SLOTS.map((s) => [s, choice[s] ? number_of(choice[s]) : 0]));
    if (!want.jersey || !want.helmet) throw new Error(`the chosen items are not in the item list: ${JSON.stringify(worn)}`);
    // The server's own record of the rider, as each of its snapshots carries it.
    await page.evaluate(() => {
      window.__kit_held = null;
      window.__kit_unlisten = window.__ZEMBRANE__.event.listen("snapshot", (e) => {
        const s = e.payload;
        const kit = s?.kits?.[String(s.self_id)];
        if (kit) window.__kit_held = kit;
      });
    });
    await page.locator("[data-testid=hub-roads]").click();
    await page.locator("[data-testid=road-card]").first().click({ timeout: 10000 });
    await page.locator("[data-testid=ride-this-road]").click();
    await page.locator("[data-testid=ride]").waitFor({ timeout: 20000 });
    riding = true;
    await page.waitForFunction(() => window.__kit_held !== null, null, { timeout: FIRST_SNAPSHOT_MS });
    const held = await page.evaluate(() => window.__kit_held);
    expect_equal(Object.fromEntries(SLOTS.map((s) => [s, held[s]])), want, "the kit numbers the session server holds");
  });

  await check("the kit ride ends with its summary, back to the hub", async () => {
    await page.evaluate(async () => (await window.__kit_unlisten)?.());
    if (!riding) throw new Error("no ride started");
    await page.locator("[data-testid=ride-menu-button]").click({ timeout: 30000 });
    await page.locator("[data-testid=end-ride]").click();
    await page.locator("[data-testid=end-ride-confirm]").click();
    await page.locator("[data-testid=summary]").waitFor({ timeout: 20000 });
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub]").waitFor();
  });
}

// In the Kit room: for the jersey and the helmet, an item of the rider's own
// put on, or the first one for sale bought (its reveal skipped) and worn.
export async function choose_kit(page, worn, screen_checks, bought = []) {
  await page.locator("[data-testid=hub-kit]").click();
  await page.locator("[data-testid=kit-room]").waitFor();
  // Anything earned since the last visit unboxes first; Escape skips it.
  await page.waitForTimeout(500);
  while (await page.locator("[data-testid=item-reveal]").count()) {
    await page.keyboard.press("Escape");
    await page.waitForTimeout(200);
  }
  for (const slot of ["jersey", "helmet"]) {
    await page.locator(`[data-slot=${slot}]`).click();
    await page.locator("[data-testid=kit-shelf]").waitFor();
    // An item above stock of the rider's own, else the first one for sale.
    let tile = null;
    const seen = [];
    for (const offer of ["owned", "buy"]) {
      for (const rung of await page.locator("[data-rarity]:not([data-rarity=stock])").all()) {
        await rung.click();
        seen.push(...(await page.locator("[data-testid=kit-shelf] [data-item]").evaluateAll((els) => els.map((e) => `${e.dataset.item}:${e.dataset.offer}`))));
        const found = page.locator(`[data-testid=kit-shelf] [data-offer=${offer}]`).first();
        if (await found.count()) {
          tile = found;
          break;
        }
      }
      if (tile) break;
    }
    if (!tile) throw new Error(`the ${slot} has nothing to put on or buy: ${[...new Set(seen)].join(", ")}`);
    const [id, offer] = [await tile.getAttribute("data-item"), await tile.getAttribute("data-offer")];
    await page.locator(`[data-testid=kit-shelf] [data-item="${id}"]`).click();
    if (offer === "buy") {
      const before = await shown_cols(page);
      await page.locator("[data-testid=kit-buy]").click();
      await page.locator("[data-testid=item-reveal]").waitFor({ timeout: 10000 }).then(() => page.keyboard.press("Escape"), () => {});
      await page.locator(`[data-testid=kit-detail][data-item="${id}"][data-offer=wearing]`).waitFor({ timeout: 10000 });
      bought.push({ id, before, after: await shown_cols(page) });
    }
    await page.locator(`[data-testid=kit-detail][data-item="${id}"][data-offer=wearing]`).waitFor({ timeout: 10000 });
    worn[slot] = id;
  }
  await screen_checks(page, "40-kit-chosen");
  await page.locator("[data-room-back]").click();
  await page.locator("[data-room-back]").click();
  await page.locator("[data-testid=hub]").waitFor();
}
