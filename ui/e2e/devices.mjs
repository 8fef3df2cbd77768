// End-to-end checks of the devices screen's kind cards and full lists, and of
// the still backdrop behind the screens, against the real program and the
// virtual Bluetooth adapter. Called from the main road on the hub with the
// virtual trainer paired; each check comes back to the hub.

import { with_contrast } from "./harness.mjs";

// The scenery each road shows behind the screens (any other road: mountains).
const SCENERY_OF = {
  "paris-seine": "paris",
  "berlin-landmarks": "berlin",
  "munich-landmarks": "munich",
  "london-landmarks": "berlin",
  "nyc-central-park": "berlin",
  arena: "arena",
  stallwies: "mountains",
  loisach: "mountains",
  "havel-loop": "lake",
};

export async function devices_and_backdrop_checks({ page, check, screen_checks, expect_equal }) {
  screen_checks = with_contrast(screen_checks);
  const to_hub = async () => {
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
  };
  const status = (kind) => page.locator(`[data-testid=kind-card-${kind}]`).getAttribute("data-status");

  await check("the kind cards say Searching, Search and Connected, and the trainer's foot line names it", async () => {
    await page.locator("[data-testid=hub-devices]").click();
    await page.locator("[data-testid=devices]").waitFor();
    // The first kind without a device is chosen: the monitor.
    await page.locator("[data-testid=kind-card-heart_rate][data-status=searching]").waitFor();
    expect_equal([await status("trainer"), await status("shifter")], ["connected", "search"], "the other kinds");
    expect_equal((await page.locator("[data-testid=kind-status-heart_rate]").innerText()).trim(), "Searching", "the chosen kind's state");
    expect_equal((await page.locator("[data-testid=kind-foot-trainer]").innerText()).trim(), "Zembrane Virtual Trainer", "the trainer's foot line");
    await page.locator("[data-testid=kind-forget-trainer]").waitFor();
    await page.locator("[data-testid=kind-shifter]").click();
    await page.locator("[data-testid=kind-card-shifter][data-status=searching]").waitFor();
    expect_equal(await status("heart_rate"), "search", "the monitor once another kind is chosen");
    await screen_checks(page, "08c-devices-kinds");
  });

  await check("the heart-rate monitors' full list pairs the strap from its row, which then says Connected and Forget", async () => {
    await page.locator("[data-testid=kind-all-heart_rate]").click();
    const list = page.locator("[data-testid=devices-list]");
    await list.waitFor();
    expect_equal((await list.locator("[data-testid=devices-list-subtitle]").innerText()).trim(), "Heart rate monitors", "subtitle");
    await list.locator("h2", { hasText: "Heart rate" }).waitFor();
    await list.getByText("Put the strap on and wet the contacts. It will appear here.").waitFor();
    const row = list.locator("[data-testid=device-row]", { hasText: "Zembrane Virtual HRM" });
    await row.waitFor({ timeout: 20000 });
    await list.getByText(/^Searching · [1-9]\d* heard$/).waitFor();
    await row.locator("[role=img][aria-label^=Signal]").waitFor();
    if (!/^Signal [1-4] of 4$/.test(await row.locator("[role=img]").getAttribute("aria-label"))) throw new Error("the strap's signal");
    await screen_checks(page, "08d-devices-list-monitors");
    await row.press("Enter");
    await row.getByText("Connected").waitFor({ timeout: 20000 });
    await row.getByText("Forget").waitFor();
    await list.getByRole("button", { name: "Unpair" }).waitFor();
    // Escape closes the list and leaves the screen where it was.
    await page.keyboard.press("Escape");
    await list.waitFor({ state: "detached" });
    await page.locator("[data-testid=devices]").waitFor();
    await page.locator("[data-testid=kind-card-heart_rate][data-status=connected]").waitFor({ timeout: 20000 });
    expect_equal((await page.locator("[data-testid=kind-foot-heart_rate]").innerText()).trim(), "Zembrane Virtual HRM", "the monitor's foot line");
  });

  await check("the shifters' full list lists the Click; Close and a click outside close it", async () => {
    await page.locator("[data-testid=kind-all-shifter]").click();
    const list = page.locator("[data-testid=devices-list]");
    await list.waitFor();
    expect_equal((await list.locator("[data-testid=devices-list-subtitle]").innerText()).trim(), "Shifters", "subtitle");
    const row = list.locator("[data-testid=device-row]", { hasText: "Click" });
    await row.waitFor({ timeout: 20000 });
    await row.getByText("Pair").waitFor();
    await screen_checks(page, "08e-devices-list-shifters");
    await list.locator("[data-testid=devices-list-close]").click();
    await list.waitFor({ state: "detached" });
    await page.locator("[data-testid=kind-all-trainer]").click();
    await list.waitFor();
    await list.locator("[data-testid=device-row]", { hasText: "Zembrane Virtual Trainer" }).getByText("Connected").waitFor();
    await page.mouse.click(2, 2);
    await list.waitFor({ state: "detached" });
    await to_hub();
  });

  await check("the still backdrop shows the scenery of the hub's road and follows the pinned look", async () => {
    const still = page.locator("[data-testid=backdrop-still]");
    await page.waitForFunction(() => document.querySelector("[data-testid=hub]")?.getAttribute("data-backdrop"), null, { timeout: 10000 });
    const road = await page.locator("[data-testid=hub]").getAttribute("data-backdrop");
    const want = SCENERY_OF[road] ?? "mountains";
    await page.locator(`[data-testid=backdrop-still][data-scenery=${want}]`).waitFor({ timeout: 5000 });
    const debug = await page.evaluate(() => window.__zembraneStill);
    expect_equal([debug.scenery, debug.light], [want, await still.getAttribute("data-light")], "the debug record");
    await screen_checks(page, "08f-hub-backdrop");
    // Night, pinned in the settings, and back to the local time.
    await page.locator("[data-testid=hub-settings]").click();
    await page.locator("[data-testid=settings]").waitFor();
    expect_equal(await page.locator("[data-testid=backdrop-still]").count(), 1, "the backdrop behind the settings");
    await page.locator("[data-testid=settings-category-graphics]").click();
    await page.locator("[data-testid=settings-look-pin-night]").click();
    await page.locator(`[data-testid=backdrop-still][data-scenery=${want}][data-light=night]`).waitFor({ timeout: 5000 });
    await screen_checks(page, "08g-settings-backdrop-night");
    await page.locator("[data-testid=settings-look-pin-golden_hour]").click();
    await page.locator(`[data-testid=backdrop-still][data-light=golden]`).waitFor({ timeout: 5000 });
    await page.locator("[data-testid=settings-look-pin-local]").click();
    await page.locator("[data-testid=close-settings]").click();
    await page.locator("[data-testid=hub]").waitFor();
  });
}
