// End-to-end, in the main road's run after its first ride: the shifter's
// help, the trainer gate against the real program (the trainer let go, the
// ride waiting in the devices dialog until the virtual trainer pairs there),
// the ride menu's graphics and sound panes changing the stored settings, and
// a reload mid-ride, which the program records as a ride while the page
// greets the rider back.
//
//   await ride_gates({ page, check, screen_checks, expect_equal, artefacts });
import { kept_settings, with_contrast } from "./harness.mjs";
import { join } from "node:path";

const SIZES = [
  [800, 500],
  [1920, 1080],
];
const stored = kept_settings;
const rides = (page) => page.evaluate(() => window.__ZEMBRANE__.core.invoke("list_rides", {}).then((r) => r.length));

export async function ride_gates({ page, check, screen_checks, expect_equal, artefacts }) {
  screen_checks = with_contrast(screen_checks);
  let riding = false;
  // The rides recorded before the gate's ride starts.
  let recorded = 0;

  await check("the rider screen's rulers move by the arrow keys, five steps with Shift, and the value rests once let go", async () => {
    await page.locator("[data-testid=hub-rider]").click();
    const ruler = page.locator("[data-testid=rider-weight-ruler]");
    await ruler.focus();
    const kg = (await stored(page)).riderMassKg;
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("Shift+ArrowRight");
    await page.keyboard.press("ArrowLeft");
    await page.waitForFunction((want) => document.querySelector("[data-testid=rider-weight-ruler]")?.getAttribute("aria-valuenow") === String(want), kg + 5);
    expect_equal((await stored(page)).riderMassKg, kg + 5, "weight after the keys");
    expect_equal(await page.locator("[data-testid=rider-weight]").inputValue(), String(kg + 5), "the typed box follows");
    await page.keyboard.press("Shift+ArrowLeft");
    await page.waitForFunction((want) => document.querySelector("[data-testid=rider-weight-ruler]")?.getAttribute("aria-valuenow") === String(want), kg);
    // A slow drag three steps (11 px each) to the left, held still before
    // letting go: three kilograms more, and no fling.
    // The screen may still be settling (its cards arrive from the
    // directory): the pointer goes to the ruler once it holds still, and the
    // drag starts where it is then.
    await ruler.hover();
    const box = await ruler.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 - 33, box.y + box.height / 2, { steps: 6 });
    await page.waitForTimeout(250);
    await page.mouse.up();
    await page.waitForFunction((want) => document.querySelector("[data-testid=rider-weight]")?.value === String(want), kg + 3, { timeout: 10000 }).catch(async (e) => {
      const seen = await page.evaluate(() => ({ box: document.querySelector("[data-testid=rider-weight]")?.value, ruler: document.querySelector("[data-testid=rider-weight-ruler]")?.getAttribute("aria-valuenow") }));
      throw new Error(`after the drag from ${kg} kg the weight reads ${JSON.stringify(seen)}: ${e.message}`);
    });
    expect_equal((await stored(page)).riderMassKg, kg + 3, "weight after the drag");
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
  });

  await check("pairing the virtual shifter opens its help once; Escape and Got it close it, Controls opens it again", async () => {
    await page.locator("[data-testid=hub-devices]").click();
    await page.locator("[data-testid=kind-shifter]").click();
    await page.locator("[data-testid=device-pill]").first().click({ timeout: 20000 });
    await page.locator("[data-testid=shifter-help]").waitFor({ timeout: 20000 });
    expect_equal(await stored(page).then((s) => s.shifterHelpSeen), true, "the help is remembered as seen");
    await screen_checks(page, "18-shifter-help");
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=shifter-help]").waitFor({ state: "detached" });
    await page.locator("[data-testid=shifter-controls]").click();
    await page.locator("[data-testid=shifter-help-ok]").click();
    await page.locator("[data-testid=shifter-help]").waitFor({ state: "detached" });
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
  });

  await check("with no trainer held a ride waits in the devices dialog, and pairing the trainer there starts it", async () => {
    recorded = await rides(page);
    await page.evaluate(() => window.__ZEMBRANE__.core.invoke("unpair_trainer", {}));
    await page.locator("[data-testid=hub-devices].asking").waitFor({ timeout: 10000 });
    await page.locator("[data-testid=hub-roads]").click();
    await page.locator("[data-testid=road-card]").first().click({ timeout: 10000 });
    await page.locator("[data-testid=ride-this-road]").click();
    const gate = page.locator("[data-testid=devices-before-ride]");
    await gate.waitFor();
    expect_equal(await page.locator("[data-testid=first-screen]").getAttribute("data-screen"), "roads", "no ride yet");
    await screen_checks(page, "19-gate-no-trainer");
    // The dialog opens on the kind not yet held: the trainer.
    expect_equal(await gate.locator("[data-testid=kind-trainer]").getAttribute("aria-pressed"), "true", "the trainer's kind");
    await gate.locator("[data-testid=device-pill]", { hasText: /Trainer/i }).first().click({ timeout: 20000 });
    await gate.waitFor({ state: "detached", timeout: 20000 });
    await page.locator("[data-testid=ride]").waitFor({ timeout: 20000 });
    await page.waitForFunction(() => Number(document.querySelector("[data-testid=hud-power]")?.textContent) > 0, null, { timeout: 30000 });
    riding = true;
  });

  await check("the ride menu's graphics and sound panes change the settings they name", async () => {
    if (!riding) throw new Error("no ride");
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=ride-menu-graphics]").click();
    const graphics = page.locator("[data-testid=ride-menu-pane-graphics]");
    await graphics.waitFor();
    await graphics.locator("[data-testid=settings-preset-lightest]").click();
    await graphics.locator("[data-testid=settings-look-pin-night]").click();
    await graphics.locator("[data-testid=settings-road-ahead-5]").click();
    const g = await stored(page);
    expect_equal([g.viewDistance, g.buildingDetail, g.minimap, g.lookPin, g.roadAheadKm], ["near", "plain", "flat", "night", 5], "graphics");
    expect_equal(await graphics.locator("[data-testid=settings-preset-lightest]").getAttribute("aria-pressed"), "true", "preset pressed");
    await screen_checks(page, "20-ride-menu-graphics");
    await page.locator("[data-testid=ride-menu] button[aria-label=Back]").click();
    await page.locator("[data-testid=ride-menu-sound]").click();
    const sound = page.locator("[data-testid=ride-menu-pane-sound]");
    await sound.waitFor();
    const before = (await stored(page)).masterVolume;
    await sound.locator("[data-testid=settings-master-volume]").focus();
    await page.keyboard.press("ArrowLeft");
    await sound.locator("[data-testid=settings-bike-chain]").click();
    const s = await stored(page);
    expect_equal([Math.round((before - s.masterVolume) * 100), s.bikeSounds.chain], [5, false], "master volume and chain whir");
    await screen_checks(page, "21-ride-menu-sound");
    // Escape goes back to the main pane, then closes the menu.
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=ride-menu-graphics]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=ride-menu]").waitFor({ state: "detached" });
  });

  await check("a reload mid-ride records the ride and greets the rider back, then the start's next screen", async () => {
    if (!riding) throw new Error("no ride");
    const before = recorded;
    await page.reload();
    const welcome = page.locator("[data-testid=welcome-back]");
    await welcome.waitFor();
    await page.locator("[data-testid=welcome-back-greeting].shown").waitFor({ timeout: 10000 });
    // Read while it shows: the greeting goes by itself, and on a slow machine
    // the pictures below can outlast it.
    const greeting = await page.locator("[data-testid=welcome-back-greeting]").innerText();
    if (!/^Welcome back/.test(greeting)) throw new Error(`greeting: ${greeting}`);
    // Pictures only: a key press would send the overlay away.
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height });
      await page.screenshot({ path: join(artefacts, `22-welcome-back-mid-ride-${width}x${height}.png`) });
    }
    await welcome.waitFor({ state: "detached", timeout: 20000 });
    // The next screen is the start's own decision: the hub, or the name
    // scene while the account has no saved profile.
    const next = await page.locator("[data-testid=first-screen]").getAttribute("data-screen");
    if (next === "onboarding") await page.locator("[data-testid=onboarding][data-scene=name]").waitFor();
    else expect_equal(next, "hub", "the screen after the welcome");
    await page.locator("[data-testid=loading-overlay]").waitFor({ state: "detached", timeout: 10000 });
    // The program ends and records the ride on its own time after the reload.
    let after = before;
    for (let i = 0; i < 40 && after === before; i++) {
      after = await rides(page);
      if (after === before) await page.waitForTimeout(500);
    }
    expect_equal(after, before + 1, "rides after the reload");
    await screen_checks(page, "23-after-reload");
  });
}
