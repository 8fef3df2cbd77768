// The summary's cards after a real ride, as the main road reaches them: the
// story of the workout with its chart and ridden blocks (the skipped one
// marked), the power bests, what the ride earned once the program has
// settled it, highlights and time in zone; every part played after a tap;
// screenshots of the lower page.
//
//   await check_summary_cards(page, screen_checks, artefacts);
import { join } from "node:path";

const EARNED_SETTLE_MS = 30000;
const SIZES = [
  [800, 500],
  [1920, 1080],
];

export async function check_summary_cards(page, screen_checks, artefacts) {
  const fail = (what) => {
    throw new Error(`summary cards: ${what}`);
  };
  // A tap finishes every part at once.
  await page.locator("[data-testid=summary-title]").click();
  const story = page.locator("[data-testid=workout-story]");
  await story.waitFor();
  const chart = await story.locator("[data-testid=workout-chart]").getAttribute("aria-label");
  if (!chart) fail("the workout chart has no text alternative");
  const blocks = await story.locator("ol li").allInnerTexts();
  if (blocks.length < 2) fail(`ridden blocks: ${JSON.stringify(blocks)}`);
  if (!blocks.some((b) => /skipped/.test(b))) fail(`no block is marked skipped: ${JSON.stringify(blocks)}`);
  if (!blocks.every((b) => /target|free ride|all out/.test(b))) fail(`block targets: ${JSON.stringify(blocks)}`);

  const tiles = await page.locator("[data-testid=best-tile]").allInnerTexts();
  if (tiles.length > 0) {
    const title = await page.locator("#power-bests-title").innerText();
    // A new rider's first ride sets first records, or none when it is too short.
    if (!/Your first records|This ride’s bests/.test(title)) fail(`power bests' title: ${title}`);
    for (const t of tiles) if (!/^(\d+ s|\d+ min|\d+ h)\n(\d+\u00a0W|–)/.test(t)) fail(`power best tile: ${JSON.stringify(t)}`);
  }

  // The earnings: hidden when the program has none for the ride, else asked
  // again until they settle.
  const settled = await page.waitForFunction(
    () => {
      const card = document.querySelector("[data-testid=earned-card]");
      return !card || card.getAttribute("data-state") !== "counting";
    },
    null,
    { timeout: EARNED_SETTLE_MS },
  );
  await settled.dispose();
  const earned = page.locator("[data-testid=earned-card]");
  if (await earned.count()) {
    const state = await earned.getAttribute("data-state");
    if (state !== "done" && state !== "still_counting") fail(`earned card state ${state}`);
    if (!/\d/.test(await page.locator("[data-testid=earned-xp]").innerText())) fail("no experience figure");
  }

  const unplayed = await page.evaluate(() => [...document.querySelectorAll("[data-testid=summary] .part:not(.played)")].length);
  if (unplayed !== 0) fail(`${unplayed} parts did not play after a tap`);
  await screen_checks(page, "17-summary-cards");
  // The lower page, where the cards stand.
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.evaluate(() => document.querySelector("[data-testid=summary]")?.scrollTo(0, 1e6));
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(artefacts, `17-summary-cards-lower-${width}x${height}.png`) });
  }
  await page.evaluate(() => document.querySelector("[data-testid=summary]")?.scrollTo(0, 0));
}
