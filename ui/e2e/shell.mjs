// End-to-end tests of the interface's frame against the real native program,
// in headless Chromium: the language of a first launch, settings across a
// reload, the gates as their conditions come and go, the welcome back.
// Screenshots of each go to ARTEFACT_DIR.
//
//   node e2e/shell.mjs SERVER_PROGRAM ARTEFACT_DIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { checks, expect_equal, launch_browser, start_server_at_home, stop_servers_at_home, kept, kept_settings } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";
import { walk_onboarding } from "./onboarding.mjs";

const [program, artefacts] = process.argv.slice(2);
if (!program || !artefacts) {
  console.error("usage: node e2e/shell.mjs SERVER_PROGRAM ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

const { check, finish } = checks();

const browser = await launch_browser();
const servers = [];

// A program of its own (the launch address works once, for one browser
// profile), with its own data folders, and a fresh browser profile (empty
// storage) preferring the given languages.
async function fresh_page(locale = "en-GB") {
  const started = await start_server_at_home(program, LOOPBACK_ENV);
  servers.push(started);
  const { server } = started;
  const context = await browser.newContext({ viewport: { width: 1400, height: 900 }, locale });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  page.errors = errors;
  await page.goto(server.url);
  await page.waitForSelector("[data-testid=first-screen]");
  return page;
}
const emit = (page, event, payload) =>
  page.evaluate(([event, payload]) => window.__ZEMBRANE__.core.invoke("test_emit", { event, payload }), [event, payload]);
// Screenshots wait for the overlays to finish fading in.
const shot = async (page, name) => {
  await page.waitForTimeout(300);
  await page.screenshot({ path: join(artefacts, `${name}.png`) });
};
const visible = (page, testid) => page.locator(`[data-testid=${testid}]`).isVisible();
async function until_gone(page, testid) {
  await page.locator(`[data-testid=${testid}]`).waitFor({ state: "detached", timeout: 15000 });
}
// From a first launch to the hub: the onboarding walked (a program without a
// stored account rides locally: welcome, weight, threshold, hello, trainer).
// The hub waits for the whole shell to start: beside a full test run's other
// browsers that was seen to take longer than a locator's default 30 s.
const HUB_WAIT_MS = 90000;
async function to_hub(page) {
  await walk_onboarding(page);
  await page.locator("[data-testid=hub]").waitFor({ timeout: HUB_WAIT_MS });
  await until_gone(page, "loading-overlay");
}

try {
  await check("a first launch takes the language from the browser's and keeps the choice 'auto'", async () => {
    const page = await fresh_page("de-AT");
    await page.locator("[data-testid=onboarding]").waitFor();
    expect_equal(await page.evaluate(() => document.documentElement.lang), "de", "document language");
    expect_equal(await kept(page, "zembrane.locale"), "auto", "stored choice");
    expect_equal(await page.locator("[data-testid=onboarding-begin]").innerText(), "Los geht’s", "button text");
    await shot(page, "first-launch-german");
    expect_equal(page.errors, [], "page errors");
    await page.context().close();
  });

  await check("a first launch in an unknown language is English, with the first-launch graphics stored", async () => {
    const page = await fresh_page("ru-RU");
    await page.locator("[data-testid=onboarding]").waitFor();
    expect_equal(await page.evaluate(() => document.documentElement.lang), "en", "document language");
    const stored = await kept_settings(page);
    // Under automation without hook signals the machine counts as unknown: balanced at full size.
    expect_equal([stored.viewDistance, stored.treeDetail, stored.resolution, stored.graphicsChosen, stored.setupDone],
      ["far", "standard", "100", false, false], "first record");
    await page.context().close();
  });

  await check("settings and the language choice survive a reload", async () => {
    const page = await fresh_page();
    await to_hub(page);
    await page.locator("[data-testid=hub-settings]").click();
    await page.locator("[data-testid=settings-category-graphics]").click();
    await page.locator("[data-testid=settings-interface-size-large]").click();
    await page.locator("[data-testid=settings-preset-best]").click();
    await page.locator("[data-testid=settings-category-app]").click();
    await page.locator("[data-testid=settings-language-button]").click();
    await page.locator("[data-testid=settings-language-de]").click();
    // The whole interface changes in place, without a reload.
    await page.waitForFunction(() => document.documentElement.lang === "de");
    await page.locator("[data-testid=settings-category-app]", { hasText: "App & Konto" }).waitFor();
    await shot(page, "settings-german");
    await page.reload();
    await page.locator("[data-testid=hub]").waitFor();
    await until_gone(page, "welcome-back");
    const state = await page.evaluate(() => ({
      size: getComputedStyle(document.documentElement).getPropertyValue("--interface-size").trim(),
      lang: document.documentElement.lang,
    }));
    const settings = await kept_settings(page);
    expect_equal([state.size, state.lang], ["0.85", "de"], "size and language after reload");
    expect_equal([settings.buildingDetail, settings.graphicsChosen, settings.setupDone], ["rich", true, true], "record");
    await page.locator("[data-testid=hub-settings]").click();
    await page.locator("[data-testid=settings-category-graphics]").click();
    expect_equal(await page.locator("[data-testid=settings-preset-best]").getAttribute("aria-pressed"), "true", "preset pressed");
    await shot(page, "settings-after-reload");
    // Escape closes the category first, then leaves the settings.
    await page.keyboard.press("Escape");
    expect_equal(await page.locator("[data-testid=root-back]").count(), 1, "only ← Hub left");
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
    // On the hub of the desktop program Escape asks to quit; Escape again stays.
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=quit-confirm]").waitFor();
    await shot(page, "quit-confirm");
    await page.keyboard.press("Escape");
    await until_gone(page, "quit-confirm");
    expect_equal(page.errors, [], "page errors");
    await page.context().close();
  });

  await check("the privacy section follows the program's sharing answer", async () => {
    const page = await fresh_page();
    await to_hub(page);
    const answer = await page.evaluate(() =>
      window.__ZEMBRANE__.core.invoke("footfall_sharing", {}).then((on) => ({ on }), (e) => ({ failed: String(e?.message ?? e) })),
    );
    await page.locator("[data-testid=hub-settings]").click();
    await page.locator("[data-testid=settings-category-app]").click();
    await page.locator("[data-testid=settings-language]").waitFor();
    const sharing = page.locator("[data-testid=settings-footfall-sharing]");
    if ("failed" in answer) {
      // A program that cannot answer: the section stays hidden.
      await page.waitForTimeout(300);
      expect_equal(await sharing.count(), 0, `privacy section without an answer (${answer.failed})`);
    } else {
      await sharing.waitFor();
      expect_equal(await sharing.isChecked(), answer.on, "switch shows the answer");
      await sharing.click();
      await page.waitForFunction((was) => window.__ZEMBRANE__.core.invoke("footfall_sharing", {}).then((on) => on === !was), answer.on);
    }
    await shot(page, "settings-app");
    await page.context().close();
  });

  await check("the ride gate: the health notice once, then a trainer; a trainer connecting lets the ride through", async () => {
    const page = await fresh_page();
    await to_hub(page);
    await page.locator("[data-testid=hub-ride]").click();
    await page.locator("[data-testid=health-notice]").waitFor();
    await shot(page, "gate-health-notice");
    await page.locator("[data-testid=health-notice-not-now]").click();
    expect_equal(await visible(page, "health-notice"), false, "dismissed");
    expect_equal(await page.locator("[data-testid=first-screen]").getAttribute("data-screen"), "hub", "no ride");
    await page.locator("[data-testid=hub-ride]").click();
    await page.locator("[data-testid=health-notice-accept]").click();
    await page.locator("[data-testid=devices-before-ride]").waitFor();
    await shot(page, "gate-no-trainer");
    await emit(page, "held_trainer", { id: "kickr-1", name: "Kickr", state: "connected", capabilities: null });
    await until_gone(page, "devices-before-ride");
    await page.waitForFunction(() => document.querySelector("[data-testid=first-screen]").dataset.screen === "roads");
    expect_equal(await kept(page, "quillmost:health-notice"), "accepted", "notice kept");
    await shot(page, "gate-through");
    // The notice is not asked again; with the trainer held the ride goes straight through.
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
    await page.locator("[data-testid=hub-ride]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=first-screen]").dataset.screen === "roads");
    await page.context().close();
  });

  await check("an update: the prompt shows while one is ready, the access screen while one is required", async () => {
    const page = await fresh_page();
    await to_hub(page);
    await emit(page, "update_state", { state: "ready", version: "9.9.9" });
    await page.locator("[data-testid=update-prompt]").waitFor();
    expect_equal(await page.locator("[data-testid=update-prompt]").innerText().then((t) => t.includes("Zembrane 9.9.9 is ready —")), true, "prompt");
    await shot(page, "gate-update-ready");
    await emit(page, "update_state", { state: "idle" });
    await until_gone(page, "update-prompt");
    await emit(page, "update_state", { state: "downloading", version: "9.9.9", received: 0, total: null });
    await emit(page, "update_required", { message: "Update to ride" });
    await page.locator("[data-testid=access]").waitFor();
    expect_equal(await page.locator("[data-testid=access-line]").innerText(), "This build is too old to ride live.", "line");
    expect_equal(await page.locator("[data-testid=access-downloading]").innerText(), "Downloading Zembrane 9.9.9…", "unknown size");
    await emit(page, "update_state", { state: "downloading", version: "9.9.9", received: 50, total: 200 });
    await page.waitForFunction(() => document.querySelector("[data-testid=access-downloading]")?.textContent.trim() === "Downloading Zembrane 9.9.9… 25%");
    await emit(page, "update_state", { state: "ready", version: "9.9.9" });
    await page.locator("[data-testid=access-update-now]").waitFor();
    await shot(page, "gate-update-required");
    expect_equal(page.errors, [], "page errors");
    await page.context().close();
  });

  await check("a reload after set-up greets the rider back, then the hub", async () => {
    const page = await fresh_page();
    await to_hub(page);
    await page.reload();
    await page.locator("[data-testid=welcome-back]").waitFor();
    expect_equal(await visible(page, "loading-overlay"), false, "boot loading covered");
    await shot(page, "welcome-back");
    await until_gone(page, "welcome-back");
    await page.locator("[data-testid=hub]").waitFor();
    expect_equal(await page.locator("[data-testid=loading-overlay]").count(), 0, "boot loading finished");
    expect_equal(page.errors, [], "page errors");
    await page.context().close();
  });
} finally {
  await browser.close();
  await stop_servers_at_home(servers);
}

finish();
