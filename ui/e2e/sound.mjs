// The interface's sounds, read through the measurement tap: a hover and a
// press on a control, and a chime when a device pairs.

// Before the page's first gesture: the engine builds its graph with the tap.
export async function arm_audio_tap(context) {
  await context.addInitScript(() => {
    window.__zembraneAudioTap = true;
  });
}

const played = (page) => page.evaluate(() => window.__zembraneAudio.played());
async function wait_played(page, name) {
  await page.waitForFunction((n) => window.__zembraneAudio?.played().includes(n), name, { timeout: 10000 });
}

// From the hub, with the trainer paired (and the strap, which it forgets to
// pair again); ends on the hub with the strap paired.
export async function sound_checks(page, check) {
  await check("a control sounds when hovered and pressed, and a pairing chimes, on the effects bus", async () => {
    await page.waitForFunction(() => window.__zembraneAudio?.state() === "running", null, { timeout: 10000 });
    await page.evaluate(() => window.__zembraneAudio.resetPeaks());
    const door = page.locator("[data-testid=hub-devices]");
    await page.mouse.move(1, 1);
    await door.hover();
    await wait_played(page, "Soft tap");
    await door.click();
    await wait_played(page, "Thock");
    await page.locator("[data-testid=devices]").waitFor();

    const held = page.locator("[data-testid=kind-card-heart_rate][data-status=connected]");
    if (await held.count()) {
      await page.locator("[data-testid=kind-forget-heart_rate]").click();
      await page.locator("[data-testid=kind-card-heart_rate]:not([data-status=connected])").waitFor({ timeout: 10000 });
    }
    await page.locator("[data-testid=kind-heart_rate]").click();
    await page.evaluate(() => window.__zembraneAudio.resetPeaks());
    const strap = page.locator("[data-testid=device-pill]", { hasText: /HRM|Heart/i }).first();
    await strap.click();
    await wait_played(page, "Chime");
    // The chime reached the effects bus, not only the list of names.
    await page.waitForFunction(() => window.__zembraneAudio.peak("effects") > 0.001, null, { timeout: 10000 });
    const names = await played(page);
    if (names.includes("Warp")) throw new Error(`a devices visit warped: ${names}`);
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
  });
}
