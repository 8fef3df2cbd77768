// The hub and the Kit room on the built interface with a stand-in bridge, in
// Chromium's software WebGL 2: the ride screen's test frame is ended, its
// summary closed, and the hub stands with an items view the bridge answers.
// Used by the rider strip's run and the Kit room's benchmark.
import { SOFTWARE_GL_ARGS } from "./world3d/page.mjs";
import { end_test_ride, finished_ride, stand_in_bridge } from "./summary-fixture.mjs";

export const KIT_GL_ARGS = SOFTWARE_GL_ARGS;

const item = (id, more = {}) => ({
  id, rarity: "club", price: 500, min_rider_level: 1, feat: null, owned: false, unlocked: true, retired: false, ask: null, veiled: false, new: false, ...more,
});
// A rider of level 4 with 1,000 cols, a few jerseys and helmets of their own.
export const KIT_ITEMS = {
  state: "shown", cols: 1000, rider_level: 4, completed_sets: [],
  items: [
    item("jersey-zembrane-classic", { rarity: "stock", price: 0, owned: true }),
    item("jersey-col-green", { owned: true }),
    item("jersey-zembrane-red", { price: 400 }),
    item("jersey-sunset-fade", { rarity: "pro", price: 1500, min_rider_level: 4 }),
    item("helmet-laurel", { rarity: "legend", owned: true }),
  ],
};

// A page on the hub (`viewport` {width, height}); `answers` adds to the bridge's.
export async function open_kit_hub(browser, origin, { viewport = { width: 1920, height: 1080 }, answers = {} } = {}) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.addInitScript(stand_in_bridge, { ride: finished_ride(600), answers: { items_status: KIT_ITEMS, mark_revealed: null, record_ftp_offer: null, ...answers } });
  await page.goto(`${origin}/index.html?screen=ride`);
  await end_test_ride(page);
  await page.locator("[data-testid=summary-done]").click({ timeout: 20000 });
  await page.locator("[data-testid=hub]").waitFor({ timeout: 20000 });
  return { page, errors };
}
