// The celebration overlay on the summary's stand-in bridge: a new power
// record of a ride just finished (no new level) opens the overlay's canvas,
// which draws and goes away once its particles are spent; with reduced
// motion the record still rings its bell, and no canvas ever appears. And
// the other motion of the pages after a ride: Your rides' details panel
// slides from one ride to the next. On the ride screen (its test frame, with
// a stand-in shell that hands the page our snapshots), a cheer's toast and a
// level's toast celebrate.
import { join } from "node:path";
import { end_test_ride, finished_ride, stand_in_bridge } from "./summary-fixture.mjs";

// Generous nets for a loaded machine: the show itself lasts about five seconds.
const APPEAR_MS = 30000;
const GONE_MS = 120000;

const numbers = { xp: 640, cols: 38, boost_xp: 0, ride_ons: 0, capped: false, paused: false, rider_level_before: null, rider_level_after: null, rider_level_reached: null, unlocked: [], feat_items: [] };

async function open({ browser, site, errors, reduced, answers = {}, rides = [], earned = [{ ...numbers, state: "done" }], ride = finished_ride(1800) }) {
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale: "en-GB", reducedMotion: reduced ? "reduce" : "no-preference" });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(() => {
    window.__zembraneAudioTap = true;
    // Notes every celebration canvas that is ever put in the page, and a shake of the summary.
    window.__celebration_canvases = 0;
    window.__shaken = false;
    new MutationObserver((changes) => {
      for (const c of changes) {
        for (const n of c.addedNodes) if (n instanceof HTMLCanvasElement && n.dataset.testid === "celebration") window.__celebration_canvases++;
        if (c.type === "attributes" && c.target.dataset?.testid === "summary" && c.target.classList.contains("shaking")) window.__shaken = true;
      }
    }).observe(document, { childList: true, subtree: true, attributes: true, attributeFilter: ["class"] });
  });
  await page.addInitScript(stand_in_bridge, { ride, earned, rides, bar: { state: "hidden" }, answers });
  await page.goto(`${site.origin}/index.html?screen=ride`);
  await end_test_ride(page);
  await page.locator("[data-testid=summary]").waitFor();
  return page;
}

export async function celebration_checks(check, deps) {
  await check("a new record on the summary celebrates: the canvas opens, draws, and goes once its particles are spent", async () => {
    const page = await open({ ...deps, reduced: false });
    const canvas = page.locator("[data-testid=celebration]");
    await canvas.waitFor({ timeout: APPEAR_MS });
    const box = await page.evaluate(() => {
      const c = document.querySelector("[data-testid=celebration]");
      const r = c.getBoundingClientRect();
      return { w: r.width, h: r.height, hidden: c.getAttribute("aria-hidden"), events: getComputedStyle(c).pointerEvents };
    });
    if (box.w !== 1920 || box.h !== 1080) throw new Error(`the canvas covers ${box.w} × ${box.h}, not the window`);
    if (box.hidden !== "true" || box.events !== "none") throw new Error(`the canvas is in the way: ${JSON.stringify(box)}`);
    // It draws: some pixel of it is not transparent.
    await page.waitForFunction(
      () => {
        const c = document.querySelector("[data-testid=celebration]");
        if (!c || !c.width) return false;
        const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
        for (let i = 3; i < data.length; i += 4) if (data[i] > 0) return true;
        return false;
      },
      null,
      { timeout: APPEAR_MS, polling: 100 },
    );
    await page.waitForFunction(() => window.__zembraneAudio?.played().includes("Rocket"), null, { timeout: APPEAR_MS });
    // Once the parts fly too, for the artefacts.
    await page.waitForFunction(() => window.__zembraneAudio?.played().includes("Clink"), null, { timeout: APPEAR_MS });
    await page.screenshot({ path: join(deps.artefacts, "celebration-1920x1080.png") });
    await canvas.waitFor({ state: "detached", timeout: GONE_MS });
    const canvases = await page.evaluate(() => window.__celebration_canvases);
    if (canvases !== 1) throw new Error(`one show opened ${canvases} canvases`);
    await page.context().close();
  });

  await check("a new rider level on the summary celebrates from its banner and shakes the page", async () => {
    const levelled = { ...numbers, state: "done", rider_level_before: 3, rider_level_after: 4, rider_level_reached: 4 };
    const page = await open({ ...deps, reduced: false, earned: [levelled] });
    await page.locator("[data-testid=level-banner]").waitFor({ timeout: APPEAR_MS });
    await page.locator("[data-testid=celebration]").waitFor({ timeout: APPEAR_MS });
    await page.waitForFunction(() => window.__shaken, null, { timeout: APPEAR_MS });
    await page.locator("[data-testid=celebration]").waitFor({ state: "detached", timeout: GONE_MS });
    await page.context().close();
  });

  await check("a first ride's medal celebrates as it shows", async () => {
    // No record this time: only the medal celebrates.
    const ride = { ...finished_ride(600), power_bests: [] };
    const answers = {
      ride_progress: { status: "ready", progress: { rides_done: 1, rides_planned_total: 24, next: null }, ftp_update: null, analysis: null },
      plan_state: { status: "none" },
    };
    const page = await open({ ...deps, reduced: false, ride, answers, rides: [{ id: ride.ride_id, started_at_unix_s: Math.floor(Date.now() / 1000) - 700, finished: true, summary: ride.summary }] });
    await page.locator("[data-testid=training-medal]").waitFor({ timeout: APPEAR_MS });
    await page.locator("[data-testid=celebration]").waitFor({ timeout: APPEAR_MS });
    await page.locator("[data-testid=celebration]").waitFor({ state: "detached", timeout: GONE_MS });
    const canvases = await page.evaluate(() => window.__celebration_canvases);
    if (canvases !== 1) throw new Error(`the medal opened ${canvases} canvases`);
    await page.context().close();
  });

  await check("with reduced motion a new record rings its bell, and no celebration canvas appears", async () => {
    const page = await open({ ...deps, reduced: true });
    await page.waitForFunction(() => window.__zembraneAudio?.played().includes("Bike bell"), null, { timeout: APPEAR_MS });
    // The record's celebration would start in the same turn as its bell.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const canvases = await page.evaluate(() => window.__celebration_canvases);
    if (canvases !== 0) throw new Error(`${canvases} celebration canvases with reduced motion`);
    const played = await page.evaluate(() => window.__zembraneAudio.played());
    if (played.some((n) => ["Rocket", "Burst", "Crackle", "Clink"].includes(n))) throw new Error(`celebration sounds with reduced motion: ${played}`);
    await page.context().close();
  });

  await check("Your rides side by side: picking another ride slides the old details out and the new in", async () => {
    const base = finished_ride(600);
    const now_s = Math.floor(Date.now() / 1000);
    const row = (id, name, ago_s) => ({
      id, uid: `u-${id}`, on_this_machine: true, name, started_at_unix_s: now_s - ago_s, finished: true, summary: base.summary, workout_name: null, workout_ftp_w: null,
      ftp_test_protocol: null, ftp_test_ftp_w: null, ftp_test_effort_w: null, ftp_test_effort_s: null, ftp_test_invalid: null, ftp_offer: null, power_trace: [100, 200, 150],
    });
    const [first, second] = [row(21, "Havel Loop", 60), row(22, "Lakeside Loop", 120)];
    const report = (r) => ({ row: r, samples: base.samples, blocks: [], plan: null, plan_source: null, power_bests: base.power_bests });
    const answers = {
      list_your_rides: { rides: [first, second], directory_loaded: true, outdoor_uids: [] },
      ride_report: { turns: [report(first), report(second)] },
      list_routes: [],
    };
    const page = await open({ ...deps, reduced: false, answers });
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub-rides]").click();
    await page.locator("[data-testid=ride-panel] dd").first().waitFor({ timeout: APPEAR_MS });
    // Notes every copy of the old panel that slides out.
    await page.evaluate(() => {
      window.__ghosts = [];
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const n of c.addedNodes)
            if (n instanceof HTMLElement && n.classList.contains("panel-ghost"))
              window.__ghosts.push({ inert: n.inert, hidden: n.getAttribute("aria-hidden"), named: n.querySelectorAll("[id], [data-testid]").length, text: n.textContent });
      }).observe(document.querySelector("[data-testid=ride-side]"), { childList: true, subtree: true });
    });
    await page.locator("[data-testid=rides-row]").nth(1).click();
    await page.waitForFunction(() => window.__ghosts.length === 1, null, { timeout: APPEAR_MS });
    const [ghost] = await page.evaluate(() => window.__ghosts);
    if (!ghost.inert || ghost.hidden !== "true" || ghost.named !== 0 || !ghost.text.includes("Havel Loop")) throw new Error(`the old panel's copy: ${JSON.stringify({ ...ghost, text: undefined })}`);
    await page.locator(".panel-ghost").waitFor({ state: "detached", timeout: APPEAR_MS });
    await page.waitForFunction(() => document.querySelector("[data-testid=ride-panel-title]")?.textContent === "Lakeside Loop", null, { timeout: APPEAR_MS });
    await page.context().close();
  });

  await check("a ride's cheer and rider level toasts celebrate where they show", async () => {
    const context = await deps.browser.newContext({ viewport: { width: 1280, height: 720 }, locale: "en-GB" });
    const page = await context.newPage();
    page.on("pageerror", (e) => deps.errors.push(e.message));
    await page.addInitScript(stand_in_bridge, { ride: finished_ride(60) });
    // A shell whose commands are the stand-in bridge's and whose events the run sends.
    await page.addInitScript(() => {
      window.__listeners = {};
      window.__emit = (name, payload) => (window.__listeners[name] ?? []).forEach((f) => f({ payload }));
      const desk = { setFullscreen: async () => {}, isFullscreen: async () => false, close: async () => {} };
      window.__ZEMBRANE__ = {
        core: { invoke: (name, args, options) => window.__ZEMBRANE_INTERNALS__.invoke(name, args, options) },
        event: {
          listen: async (name, f) => {
            (window.__listeners[name] ??= []).push(f);
            return () => (window.__listeners[name] = window.__listeners[name].filter((g) => g !== f));
          },
        },
        window: { getCurrentWindow: () => desk },
        app: { onBackButtonPress: async () => {} },
      };
      window.__celebration_canvases = 0;
      new MutationObserver((changes) => {
        for (const c of changes)
          for (const n of c.addedNodes) if (n instanceof HTMLCanvasElement && n.dataset.testid === "celebration") window.__celebration_canvases++;
      }).observe(document, { childList: true, subtree: true });
    });
    await page.goto(`${deps.site.origin}/index.html?screen=ride`);
    await page.locator("[data-testid=ride]").waitFor();
    await page.waitForFunction(() => (window.__listeners.snapshot ?? []).length > 0, null, { timeout: APPEAR_MS });
    const snapshot = (more) => ({
      t: 1, self_id: 1, distance_ridden_m: 100, average_power_w: null, draft_cut: null, draft_saved_w: null, names: { 2: "Ana" },
      riders: [
        { id: 1, distance_m: 100, speed_ms: 8, gradient: 0, power_w: 200, cadence_rpm: 88, offset: 0.35 },
        { id: 2, distance_m: 90, speed_ms: 8, gradient: 0, power_w: 180, cadence_rpm: 80, offset: 0.35 },
      ],
      ...more,
    });
    for (const [more, text] of [[{ ride_ons_received: [2] }, "Cheer from Ana"], [{ rider_level_reached: 5 }, "Rider level 5"]]) {
      const before = await page.evaluate(() => window.__celebration_canvases);
      await page.evaluate((s) => window.__emit("snapshot", s), snapshot(more));
      await page.locator(".toast", { hasText: text }).waitFor({ timeout: APPEAR_MS });
      await page.waitForFunction((n) => window.__celebration_canvases > n, before, { timeout: APPEAR_MS });
      await page.locator("[data-testid=celebration]").waitFor({ state: "detached", timeout: GONE_MS });
      await page.evaluate((s) => window.__emit("snapshot", s), snapshot({}));
    }
    await context.close();
  });
}
