// The hub's own checks on the main road: today's ride card with its
// adjustments and road chooser, the week and levels, the Something-else
// sheet's steps, the feedback sheet, and the goal chapter, both at the end
// of the onboarding and opened again from the hub.

import { with_contrast } from "./harness.mjs";

function expect_text(text, pattern, what) {
  if (!pattern.test(text.trim())) throw new Error(`${what}: ${text}`);
}

async function wait_scene(page, scene) {
  await page.locator(`[data-testid=onboarding][data-scene=${scene}]`).waitFor({ timeout: 10000 });
}

// The onboarding's goal chapter, as a rider who wants to get fit: the
// tiles move on by themselves, the week is the default one, the plan is
// built by the directory stand-in.
export async function walk_goal_chapter(page, screen_checks) {
  screen_checks = with_contrast(screen_checks);
  await wait_scene(page, "goal-why");
  await screen_checks(page, "06b-goal-why");
  await page.locator("[data-testid=goal-why-fit]").click();
  await wait_scene(page, "goal-fit");
  await screen_checks(page, "06c-goal-fit");
  await page.locator("[data-testid=goal-fit-now_and_then]").click();
  await wait_scene(page, "goal-week");
  const line = await page.locator("[data-testid=goal-week-line]").innerText();
  if (!/^3 rides a week · about 3 h$/.test(line.trim())) throw new Error(`week line: ${line}`);
  await page.locator("[data-testid=goal-day-saturday]").click();
  await page.locator("[data-testid=goal-week-line]", { hasText: "2 rides a week · about 2 h" }).waitFor();
  await screen_checks(page, "06d-goal-week");
  await page.locator("[data-testid=goal-week-continue]").click();
  await wait_scene(page, "goal-ftp");
  // The threshold scene asks how the number is known until a choice is made.
  if (await page.locator("[data-testid=ftp-continue]").isDisabled()) await page.locator("[data-testid=ftp-choice-estimate]").click();
  await page.locator("[data-testid=ftp-continue]").click();
  await wait_scene(page, "goal-build");
  await page.locator("[data-testid=goal-built]").waitFor({ timeout: 15000 });
  await screen_checks(page, "06e-goal-build");
  await page.locator("[data-testid=goal-lets-ride]").click();
}

export async function hub_checks(page, check, screen_checks) {
  screen_checks = with_contrast(screen_checks);
  const hub = page.locator("[data-testid=hub]");

  await check("the hub shows today's ride from the directory, the week and the levels", async () => {
    const card = page.locator("[data-testid=today-card][data-state=ride]");
    await card.waitFor({ timeout: 15000 });
    const name = await page.locator("[data-testid=today-name]").innerText();
    if (!/Sweet Spot Starter/.test(name)) throw new Error(`today's ride: ${name}`);
    const why = await page.locator("[data-testid=today-why]").innerText();
    if (!/You rested yesterday/.test(why)) throw new Error(`why: ${why}`);
    await page.locator("[data-testid=hub-levels]", { hasText: "Threshold level 3.0" }).waitFor();
    const week = await page.locator("[data-testid=hub-week]").innerText();
    if (!/0 rides/.test(week)) throw new Error(`week: ${week}`);
  });

  await check("today's ride: an adjustment replaces the card and Back to today's restores it", async () => {
    await page.locator("[data-testid=today-adjust-easier]").click();
    await page.locator("[data-testid=today-name]", { hasText: "Sweet Spot Starter (easier)" }).waitFor();
    if ((await page.locator("[data-testid=today-adjust-easier]").getAttribute("aria-pressed")) !== "true") throw new Error("easier not marked");
    await screen_checks(page, "07b-today-adjusted");
    await page.locator("[data-testid=today-back]").click();
    await page.locator("[data-testid=today-name]", { hasText: /^Sweet Spot Starter$/ }).waitFor();
  });

  await check("today's ride: without a workout road Ride it waits for one, and the road chooser gives it", async () => {
    const ride = page.locator("[data-testid=today-ride]");
    if (await ride.isEnabled()) throw new Error("Ride it is enabled with no road");
    // Said once, on the road chip that offers the choice.
    await page.locator("[data-testid=today-road]", { hasText: "Choose a road to ride it on." }).waitFor();
    if ((await page.locator("[data-testid=today-blocker]").count()) !== 0) throw new Error("the missing road is said twice");
    await page.locator("[data-testid=today-road]").click();
    await page.locator("[data-testid=today-road-chooser]").waitFor();
    await screen_checks(page, "07c-today-road-chooser");
    await page.locator("[data-testid=today-road-chooser]").getByText(/Lakeside/).first().click();
    await page.locator("[data-testid=today-road-chooser]").waitFor({ state: "detached" });
    await page.locator("[data-testid=today-road]", { hasText: /Lakeside/ }).waitFor();
    if (!(await ride.isEnabled())) throw new Error("Ride it stays disabled with a road");
  });

  await check("the top bar: the kit door without a badge, the rider chip's numbers, the backdrop follows the road", async () => {
    const kit = page.locator("[data-testid=hub-kit]");
    expect_text(await kit.innerText(), /^Kit$/, "kit door (the stand-in's rider has nothing to unbox)");
    const numbers = await page.locator("[data-testid=hub-rider-numbers]").innerText();
    expect_text(numbers, /^72 kg · FTP \d+ W · \d+\.\d W\/kg$/, "rider chip");
    // The workout road just chosen is what the backdrop shows; hovering a
    // road in the chooser steers it, and closing it gives it back.
    const shown = await hub.getAttribute("data-backdrop");
    if (!shown) throw new Error("the backdrop shows no road");
    await page.locator("[data-testid=today-road]").click();
    const picks = page.locator("[data-testid^=today-road-pick-]");
    await picks.first().waitFor();
    const last = picks.last();
    const id = (await last.getAttribute("data-testid")).replace("today-road-pick-", "");
    await last.hover();
    await page.locator(`[data-testid=hub][data-backdrop="${id}"]`).waitFor();
    await page.locator("[data-testid=today-road-chooser]").getByText("Close", { exact: true }).click();
    await page.locator(`[data-testid=hub][data-backdrop="${shown}"]`).waitFor();
    await screen_checks(page, "07c2-hub-top-bar");
  });

  await check("Something else: the kinds, a free ride's roads, a workout's list, Escape closes", async () => {
    await page.locator("[data-testid=today-else]").click();
    const sheet = page.locator("[data-testid=something-else]");
    await sheet.waitFor();
    const kinds = await sheet.locator("[data-testid^=else-kind-]").count();
    if (kinds !== 3) throw new Error(`kind tiles: ${kinds} (no filmed road, so three)`);
    await screen_checks(page, "07d-else-kind");
    await page.locator("[data-testid=else-kind-free]").click();
    await sheet.locator("[data-testid=else-step][data-step=where]").waitFor();
    await sheet.locator("[data-testid=else-road]", { hasText: /Lakeside/ }).first().waitFor();
    await screen_checks(page, "07e-else-where");
    await page.locator("[data-testid=else-back]").click();
    await page.locator("[data-testid=else-kind-workout]").click();
    await sheet.locator("[data-testid=else-step][data-step=which]").waitFor();
    await sheet.locator("[data-testid=else-workout]").first().waitFor();
    await screen_checks(page, "07f-else-which");
    await page.keyboard.press("Escape");
    await sheet.waitFor({ state: "detached" });
  });

  await check("the feedback sheet opens from the hub and Cancel closes it", async () => {
    await page.locator("[data-testid=hub-feedback]").click();
    await page.locator("[data-testid=feedback-popup]").waitFor();
    await screen_checks(page, "07g-feedback");
    await page.locator("[data-testid=feedback-popup]").getByText("Cancel", { exact: true }).click();
    await page.locator("[data-testid=feedback-popup]").waitFor({ state: "detached" });
  });

  await check("the goal chapter opens from the hub, seeded with the goal set, and its first Back closes it", async () => {
    const open = page.locator("[data-testid=hub-set-goal-button], [data-testid=hub-change-goal]").first();
    await open.click();
    await page.locator("[data-testid=goal-chapter] [data-testid=onboarding][data-scene=goal-why]").waitFor();
    // The goal set at the end of the onboarding reads back into the answers.
    await page.locator("[data-testid=goal-why-fit][aria-pressed=true]").waitFor({ timeout: 10000 });
    await screen_checks(page, "07h-goal-from-hub");
    await page.locator("[data-testid=onboarding-back]").click();
    await page.locator("[data-testid=goal-chapter]").waitFor({ state: "detached" });
    await hub.waitFor();
    await page.locator("[data-testid=today-card][data-state=ride]").waitFor({ timeout: 15000 });
  });
}
