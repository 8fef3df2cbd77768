// The settings screen of a signed-in rider: every category at both sizes,
// the music's now-playing row, "Next tune" and the tune picker, Strava
// connected and disconnected through the directory stand-in, the data
// licences of the world last ridden.

// The music, as the measurement tap's page shows it.
export const music_now = (page) => page.evaluate(() => window.__zembraneMusic ?? null);

// From the hub, after a ride on the demo world; ends on the hub.
export async function settings_checks({ page, check, screen_checks, expect_equal, opened_address }) {
  const pane = (c) => page.locator(`[data-testid=settings-pane-${c}]`);
  async function open_category(c) {
    await page.locator(`[data-testid=settings-category-${c}]`).click();
    await pane(c).waitFor();
  }

  await check("the settings screen shows every category with its summary, at both sizes", async () => {
    await page.locator("[data-testid=hub-settings]").click();
    await page.locator("[data-testid=settings]").waitFor();
    const summaries = {};
    for (const c of ["riding", "graphics", "sound", "app"]) {
      await open_category(c);
      summaries[c] = await page.locator(`[data-testid=settings-summary-${c}]`).innerText();
      await screen_checks(page, `30-settings-${c}`);
    }
    if (!/ km ahead$/.test(summaries.riding)) throw new Error(`riding summary: ${summaries.riding}`);
    if (!/ · /.test(summaries.graphics)) throw new Error(`graphics summary: ${summaries.graphics}`);
    if (!/^Volume \d+%/.test(summaries.sound) && summaries.sound !== "Muted") throw new Error(`sound summary: ${summaries.sound}`);
    if (!/^(Fullscreen|Windowed) · licences, sign out$/.test(summaries.app)) throw new Error(`app summary: ${summaries.app}`);
  });

  await check("the sound pane names the tune now playing, and Next tune and the tune picker change it", async () => {
    await open_category("sound");
    const row = page.locator("[data-testid=settings-now-playing]");
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-now-playing]")?.getAttribute("data-tune"), null, { timeout: 30000 });
    const first = await row.getAttribute("data-tune");
    expect_equal((await music_now(page))?.current, first, "the row names the player's tune");
    if (!(await page.locator("[data-testid=settings-summary-sound]").innerText()).endsWith(`♪ ${first}`)) throw new Error("the sound summary does not name the tune");
    await page.locator("[data-testid=settings-next-tune]").click();
    await page.waitForFunction((was) => {
      const now = document.querySelector("[data-testid=settings-now-playing]")?.getAttribute("data-tune");
      return now && now !== was;
    }, first, { timeout: 30000 });
    await page.locator("[data-testid=settings-choose-tunes]").click();
    await page.locator("[data-testid=tune-picker]").waitFor();
    expect_equal(await page.locator("[data-testid=tune-picker-count]").innerText(), "32 of 32 on", "count");
    await screen_checks(page, "31-tune-picker");
    await page.locator("[data-testid=tune-picker-none]").click();
    expect_equal(await page.locator("[data-testid=tune-picker-count]").innerText(), "0 of 32 on", "count after None");
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-now-playing]")?.getAttribute("data-tune") === "", null, { timeout: 10000 });
    await page.locator("[data-testid=tune-play-Summit]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=tune-Summit]")?.getAttribute("data-playing") === "true", null, { timeout: 30000 });
    expect_equal(await page.locator("[data-testid=tune-picker-count]").innerText(), "1 of 32 on", "Summit turned on to play");
    await page.locator("[data-testid=tune-picker-all]").click();
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=tune-picker]").waitFor({ state: "detached" });
    expect_equal(await page.locator("[data-testid=settings-tunes-count]").innerText(), "32 of 32 on", "count in the pane");
  });

  await check("Strava connects through the browser and disconnects, against the directory stand-in", async () => {
    await open_category("app");
    const strava = page.locator("[data-testid=settings-strava]");
    await strava.waitFor({ timeout: 10000 });
    const note = page.locator("[data-testid=settings-strava-note]");
    expect_equal(await note.innerText(), "Your outdoor rides arrive here by themselves, with their power and heart rate.", "note before");
    await page.locator("[data-testid=settings-strava-action]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-strava-note]")?.textContent === "Finish in your browser. This updates when you come back.");
    const address = await opened_address((a) => a.includes("/stand-in/link/strava"));
    const tab = await page.context().newPage();
    await tab.goto(address);
    await tab.close();
    // Back in the program's window: its focus returns and the status is read again.
    await page.bringToFront();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-strava-note]")?.textContent === "Connected as Stand-in Rider", null, { timeout: 15000 });
    expect_equal(await page.locator("[data-testid=settings-strava-action]").innerText(), "Disconnect", "button when connected");
    await screen_checks(page, "32-settings-strava-connected");
    await page.locator("[data-testid=settings-strava-action]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=settings-strava-action]")?.textContent === "Connect Strava", null, { timeout: 15000 });
  });

  await check("Help's data licences credit the demo world last ridden, the fonts and the flags", async () => {
    await page.locator("[data-testid=settings-data-licences]").click();
    const block = page.locator("[data-testid=data-licences]");
    await block.waitFor();
    const elevation = await page.locator("[data-testid=credits-elevation]").innerText();
    if (!elevation.includes("Heights made by the demo world generator.")) throw new Error(`elevation credits: ${elevation}`);
    for (const key of ["route", "fonts", "flags"]) await page.locator(`[data-testid=credits-${key}]`).waitFor();
    expect_equal(await page.locator("[data-testid=credits-empty]").count(), 0, "no empty-world line after a ride");
    expect_equal(await page.locator("[data-testid=settings-data-licences]").innerText().then((t) => t.split("\n")[0]), "Hide data licences", "row label");
    await screen_checks(page, "33-settings-data-licences");
    await page.locator("[data-testid=settings-data-licences]").click();
    await block.waitFor({ state: "detached" });
    await page.locator("[data-testid=close-settings]").click();
    await page.locator("[data-testid=hub]").waitFor();
  });
}
