// End-to-end, in the main road's run: what the ride menu opens besides its
// panes, and the ride's notices, against the real program.
//
//   await ride_tour_and_observer({ page, check, screen_checks, expect_equal, artefacts });
//     during the first ride (an admin's, by the session stand-in's --admin):
//     the guided tour starting by itself and stepped through with the keys,
//     "Show tour", and the observer with Fly and Back to my ride.
//   await ride_menu_devices({ page, check, screen_checks, expect_equal, artefacts });
//     during that ride: a strap paired from the menu's heart-rate tile, and
//     the HUD's landscape grid in a window 1000 × 600.
//   await ride_picture_notice({ page, check, screen_checks, expect_equal });
//     from the hub: a road whose map is missing (the program's load_world
//     made to answer nothing) tells the rider so, and leaves no ride running.
import { kept_settings, with_contrast } from "./harness.mjs";
import { join } from "node:path";

const SIZES = [
  [800, 500],
  [1920, 1080],
];
const KICKERS = ["Power", "Pace", "Road", "Route", "Company", "Menu", "Your turn"];
const stored = kept_settings;
const tour_state = (page) =>
  page.evaluate(() => {
    const layer = document.querySelector("[data-testid=tour] .layer");
    return { phase: layer?.getAttribute("data-phase") ?? null, step: Number(layer?.getAttribute("data-step") ?? 0) };
  });
const wait_phase = (page, phases, timeout = 10000) =>
  page.waitForFunction((want) => want.includes(document.querySelector("[data-testid=tour] .layer")?.getAttribute("data-phase")), phases, { timeout });
const wait_step = (page, step) =>
  page.waitForFunction((want) => document.querySelector("[data-testid=tour] .layer")?.getAttribute("data-step") === String(want), step);
// The caption shows the step (after the old one's words have faded out).
const wait_caption = (page, step) =>
  page.waitForFunction((want) => document.querySelector("[data-testid=tour-count]")?.textContent?.trim() === want, `0${step} / 07`);

export async function ride_tour_and_observer({ page, check, screen_checks, expect_equal, artefacts }) {
  screen_checks = with_contrast(screen_checks);
  await check("the first ride starts the guided tour by itself; the arrow keys step through it, and it is kept as seen", async () => {
    expect_equal((await stored(page)).tourSeen ?? false, false, "seen before the first ride");
    await wait_phase(page, ["title", "steps"], 30000);
    if ((await tour_state(page)).phase === "title") {
      const world = await page.locator("[data-testid=tour-title]").innerText();
      if (!/You are riding in/i.test(world) || !/Lakeside/i.test(world)) throw new Error(`title card: ${world}`);
    }
    await wait_phase(page, ["steps"], 20000);
    // The pointer rests on the caption: the steps wait, so each key's step is certain.
    await page.mouse.move(1, 1);
    await page.locator("[data-testid=tour-caption]").dispatchEvent("pointerenter");
    const from = (await tour_state(page)).step;
    // The caption's words have risen in before the pictures.
    await page.waitForTimeout(1200);
    await screen_checks(page, "14b-tour-step");
    expect_equal(await page.locator("[data-testid=tour-caption]").getAttribute("aria-label"), "How the ride screen works", "caption's name");
    let step = from;
    if (step === 1) {
      // The first step: Back is disabled and the left arrow does nothing.
      expect_equal(await page.locator("[data-testid=tour-back]").isDisabled(), true, "Back on the first step");
      await page.keyboard.press("ArrowLeft");
      expect_equal((await tour_state(page)).step, 1, "left arrow on the first step");
    }
    const kickers = [];
    for (; step < 7; step++) {
      await wait_step(page, step);
      await wait_caption(page, step);
      kickers.push(await page.locator("[data-testid=tour-caption] .kicker").innerText());
      await page.keyboard.press("ArrowRight");
      if (step === 3) {
        await wait_step(page, 4);
        await page.keyboard.press("ArrowLeft");
        await wait_step(page, 3);
        await page.keyboard.press("ArrowRight");
      }
    }
    await wait_step(page, 7);
    await wait_caption(page, 7);
    kickers.push(await page.locator("[data-testid=tour-caption] .kicker").innerText());
    expect_equal(
      kickers.map((k) => k.toLowerCase()),
      KICKERS.slice(from - 1).map((k) => k.toLowerCase()),
      "the steps' kickers",
    );
    expect_equal(await page.locator("[data-testid=tour-count]").innerText(), "07 / 07", "the last step's count");
    await page.keyboard.press("ArrowRight");
    await wait_phase(page, ["closed"]);
    expect_equal((await stored(page)).tourSeen, true, "seen after the last step");
  });

  await check("Show tour in the ride menu plays the tour from its title card; Escape closes it, not the menu", async () => {
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=ride-menu-tour]").click();
    await page.locator("[data-testid=ride-menu]").waitFor({ state: "detached" });
    await wait_phase(page, ["title"]);
    await page.waitForTimeout(1000);
    // Pictures only: the title card has no controls of its own.
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(artefacts, `14c-tour-again-${width}x${height}.png`) });
    }
    await page.keyboard.press("Escape");
    await wait_phase(page, ["closed"]);
    expect_equal(await page.locator("[data-testid=ride-menu]").count(), 0, "menus open after Escape");
  });

  await check("an admin's menu offers Observe: every rider listed, Fly frees the camera, Back to my ride returns, Escape closes", async () => {
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=ride-menu-observe]").click();
    const overlay = page.locator("[data-testid=observer]");
    await overlay.waitFor();
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=observer-rider]").length > 0, null, { timeout: 30000 });
    const riders = await overlay.locator("[data-testid=observer-rider]").allInnerTexts();
    if (!/\(you\)$/.test(riders[0])) throw new Error(`the rider is not first: ${riders}`);
    await screen_checks(page, "14d-observer");
    await overlay.locator("[data-testid=observer-fly]").click();
    expect_equal(await overlay.getAttribute("data-flying"), "true", "flying");
    expect_equal(await overlay.locator("[data-testid=observer-fly]").getAttribute("aria-pressed"), "true", "Fly pressed");
    if (riders.length > 1) {
      await overlay.locator("[data-testid=observer-rider]").nth(1).click();
      expect_equal([await overlay.getAttribute("data-flying"), (await overlay.getAttribute("data-following")) !== ""], ["false", true], "following another rider");
    }
    await overlay.locator("[data-testid=observer-back]").click();
    expect_equal([await overlay.getAttribute("data-flying"), await overlay.getAttribute("data-following")], ["false", ""], "back to my ride");
    // The workout's keys are the observer's while it is open: S skips no block.
    const block = await page.locator("[data-testid=workout-panel]").getAttribute("data-block");
    await page.keyboard.press("Escape");
    await overlay.waitFor({ state: "detached" });
    expect_equal(await page.locator("[data-testid=ride-menu]").count(), 0, "menus open after Escape");
    expect_equal(await page.locator("[data-testid=workout-panel]").getAttribute("data-block"), block, "the block");
  });
}

export async function ride_menu_devices({ page, check, screen_checks, expect_equal, artefacts }) {
  screen_checks = with_contrast(screen_checks);
  await check("during the ride the menu's heart-rate tile looks for a strap and pairs it; Escape closes only its search", async () => {
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=ride-menu-devices]").click();
    const tile = page.locator("[data-testid=compact-tile-heart_rate]");
    await tile.waitFor();
    // A strap paired on the devices screen is forgotten first.
    const forget = tile.locator("[data-testid=compact-forget-heart_rate]");
    if (await forget.count()) await forget.click();
    await tile.locator("[data-testid=compact-look-heart_rate]").click({ timeout: 10000 });
    const list = tile.locator("[data-testid=devices-inline-list]");
    await list.waitFor();
    const row = list.locator("[data-testid=device-row]", { hasText: "Zembrane Virtual HRM" });
    await row.waitFor({ timeout: 20000 });
    await screen_checks(page, "14f-ride-menu-strap");
    await row.click();
    await row.getByText("Connected").waitFor({ timeout: 20000 });
    await tile.locator("[data-testid=compact-state-heart_rate]", { hasText: "Paired · feeding this ride" }).waitFor({ timeout: 20000 });
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    expect_equal(await page.locator("[data-testid=ride-menu-pane-devices]").count(), 1, "the devices pane after one Escape");
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=ride-menu-devices]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=ride-menu]").waitFor({ state: "detached" });
  });

  await check("a window 1000 × 600 lays the HUD out as the landscape grid", async () => {
    const was = page.viewportSize();
    await page.setViewportSize({ width: 1000, height: 600 });
    try {
      await page.locator("[data-testid=hud][data-layout=landscape]").waitFor();
      expect_equal(await page.locator("[data-testid=hud]").getByText("AVG", { exact: true }).count(), 0, "the average power in the landscape grid");
      await page.screenshot({ path: join(artefacts, "14g-ride-landscape-1000x600.png") });
    } finally {
      await page.setViewportSize(was);
    }
  });
}

export async function ride_picture_notice({ page, check, screen_checks, expect_equal }) {
  screen_checks = with_contrast(screen_checks);
  await check("a road whose map is missing: the rider is told so, lands back in the roads room, and no ride is left running", async () => {
    await page.route("**/ipc/load_world", (route) => route.fulfill({ status: 200, contentType: "application/octet-stream", body: Buffer.alloc(0) }));
    try {
      await page.locator("[data-testid=hub-roads]").click();
      await page.locator("[data-testid=road-card]").first().click({ timeout: 10000 });
      await page.locator("[data-testid=ride-this-road]").click();
      const popup = page.locator("[data-testid=ride-error]");
      await popup.waitFor({ timeout: 30000 });
      const text = await popup.innerText();
      if (!text.includes("This road's map isn't on this computer. Reinstalling Zembrane should fix it.")) throw new Error(`popup: ${text}`);
      if (!text.includes("load_world answered no world for demo-loop")) throw new Error(`popup's details: ${text}`);
      expect_equal(await page.locator("[data-testid=first-screen]").getAttribute("data-screen"), "roads", "where the rider lands");
      await screen_checks(page, "14e-no-map");
    } finally {
      await page.unroute("**/ipc/load_world");
    }
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=ride-error]").waitFor({ state: "detached" });
    // The ride the program had started was ended: a finish now finds none
    // (while the ending is still being written it may answer otherwise; it
    // must never be this finish that ends the ride).
    let answer = "";
    for (let i = 0; i < 40 && answer !== "no ride is running"; i++) {
      answer = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("finish_ride", {}).then(() => "finished now", (e) => String(e?.message ?? e?.sentence ?? e)));
      if (answer === "finished now") throw new Error("the failed load had left its ride running");
      if (answer !== "no ride is running") await page.waitForTimeout(250);
    }
    expect_equal(answer, "no ride is running", "a finish after the failed load");
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
  });
}
