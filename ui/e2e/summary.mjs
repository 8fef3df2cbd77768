// End-to-end: the ride summary's story and cards in headless Chromium, on the
// built interface with a stand-in bridge (summary-fixture.mjs) where the main
// road's real ride cannot reach: a free ride's story and chart, the
// comparison lines, power bests with a record, highlights, time in zone, and
// the earned card through its states (counting, then done with a new rider
// level and an unlocked item; a failed ask hides it), a ramp test's new FTP,
// the segments and the training cards, and a past ride's full summary from
// Your rides (at rest, its date line, export only on this machine, delete
// with its failure); then the celebrations and the pages' other motion
// (celebrate.mjs). Screenshots at 800 × 500 and 1920 × 1080 go with the
// artefacts.
//
//   node e2e/summary.mjs DIST_DIR ARTEFACT_DIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { assert_contrast, checks, contrast_findings, expect_equal, launch_browser, overflowing, serve_folder } from "./harness.mjs";
import { end_test_ride, finished_ride, stand_in_bridge } from "./summary-fixture.mjs";
import { celebration_checks } from "./celebrate.mjs";

const [dist, artefacts] = process.argv.slice(2);
if (!dist || !artefacts) {
  console.error("usage: node e2e/summary.mjs DIST_DIR ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, finish } = checks();

const DAY_S = 86400;
const now_s = Math.floor(Date.now() / 1000);
const numbers = { xp: 640, cols: 38, boost_xp: 40, ride_ons: 4, capped: false, paused: false, rider_level_before: null, rider_level_after: null, rider_level_reached: null, unlocked: [], feat_items: [] };
const done = { ...numbers, state: "done", rider_level_before: 3, rider_level_after: 4, rider_level_reached: 4, unlocked: [{ id: "jersey-lakeside", min_rider_level: 4 }], feat_items: ["bell-gold"] };
// Counting twice, the second answer held until the run has seen the card count.
const earned = [{ state: "counting", ...numbers, xp: 200 }, { hold: { state: "counting", ...numbers, xp: 400 } }, done];
// One shorter ride forty days ago: this one is the longest ever.
const rides = [{ id: 1, started_at_unix_s: now_s - 40 * DAY_S, finished: true, summary: { duration_s: 1200, distance_m: 9000, elevation_gain_m: 20 } }];
// Your rides as the history runs list them: a ramp test today, a short start
// this week, and the account's unfinished ride at the start of last week
// (within last week so far whatever the day), with what the page asks of
// them: the reports (the second one failing), two deletes (the first
// failing), the catalogue roads and an export.
function past_rides() {
  const base = finished_ride(1800);
  // Today, this week's Monday and last week's, by the local calendar.
  const midnight = new Date();
  midnight.setHours(0, 0, 0, 0);
  const monday = new Date(midnight);
  monday.setDate(monday.getDate() - ((monday.getDay() + 6) % 7));
  const today_s = midnight.getTime() / 1000;
  const monday_s = monday.getTime() / 1000;
  const last_monday = new Date(monday);
  last_monday.setDate(last_monday.getDate() - 7);
  const last_monday_s = last_monday.getTime() / 1000;
  const row = (more) => ({
    id: 11, uid: "u-11", on_this_machine: true, name: "Havel Loop", started_at_unix_s: Math.max(today_s, now_s - 600), finished: true, summary: base.summary,
    workout_name: null, workout_ftp_w: null, ftp_test_protocol: null, ftp_test_ftp_w: null, ftp_test_effort_w: null, ftp_test_effort_s: null,
    ftp_test_invalid: null, ftp_offer: null, power_trace: [120, 180, 240, 200, 160], ...more,
  });
  const ramp = row({ workout_name: "Ramp test", workout_ftp_w: 200, ftp_test_protocol: "ramp", ftp_test_ftp_w: 240, ftp_test_effort_w: 320, ftp_offer: "used" });
  const away = row({ id: 0, uid: "acc-1", on_this_machine: false, name: "Lakeside Loop", started_at_unix_s: last_monday_s, finished: false, summary: { ...base.summary, duration_s: 1200, distance_m: 9000, elevation_gain_m: 20 } });
  const short = row({ id: 12, uid: "u-12", started_at_unix_s: Math.max(monday_s, now_s - 7200), finished: false, summary: { ...base.summary, duration_s: 40 } });
  const report = (r) => ({ row: r, samples: base.samples, blocks: [], plan: null, plan_source: null, power_bests: base.power_bests });
  return {
    list_your_rides: { rides: [ramp, short, away], directory_loaded: false, outdoor_uids: [] },
    ride_report: { turns: [report({ ...ramp, workout_name: null }), { fail: "the directory did not answer" }, report(away)] },
    delete_ride_everywhere: { turns: [{ fail: "Your account could not be reached." }, { directory_pending: true }] },
    list_routes: [{ id: "havel-loop", name: "Lakeside Loop" }],
    save_tcx: "/home/rider/Downloads/ride-11.tcx",
  };
}

const site = await serve_folder(dist);
const browser = await launch_browser();
const errors = [];

async function open_summary({ width, height, reduced = false, bridge, locale = "en-GB" }) {
  const context = await browser.newContext({ viewport: { width, height }, locale, reducedMotion: reduced ? "reduce" : "no-preference" });
  const page = await context.newPage();
  page.on("pageerror", (e) => errors.push(e.message));
  await page.addInitScript(stand_in_bridge, bridge);
  await page.goto(`${site.origin}/index.html?screen=ride`);
  await end_test_ride(page);
  await page.locator("[data-testid=summary]").waitFor();
  return page;
}
const unplayed = (page) => page.evaluate(() => document.querySelectorAll("[data-testid=summary] .part:not(.played)").length);
// Every text on a screenshot stands out from its background enough to read.
const contrast = assert_contrast;
async function shots(page, name) {
  for (const [width, height] of [[800, 500], [1920, 1080]]) {
    await page.setViewportSize({ width, height });
    for (const [part, y] of [["top", 0], ["lower", 1e6]]) {
      await page.evaluate((y) => document.querySelector("[data-testid=summary]")?.scrollTo(0, y), y);
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(artefacts, `${name}-${part}-${width}x${height}.png`) });
      await contrast(page, `${name} ${part} ${width}x${height}`);
    }
  }
  const missing = await page.evaluate(() =>
    [...document.querySelectorAll("img:not([alt]), svg[role=img]:not([aria-label])")].map((e) => e.outerHTML.slice(0, 80)),
  );
  expect_equal(missing, [], `${name}: images without a text alternative`);
}

try {
  await check("the contrast check finds faint text on a flat colour, on a gradient's colours and on a picture, and passes large text at 3:1", async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
    const page = await context.newPage();
    await page.setContent(`<body style="margin:0;background:#131826;color:#f2f5fa">
      <p id="faint" style="color:#4a5266">faint</p>
      <p style="color:#8390a8">readable</p>
      <p style="color:#6f7a91;font-size:30px">large</p>
      <p style="color:#6f7a91">small</p>
      <div id="dark-pic"><span style="background:rgb(8 11 18 / 72%);color:#fff">panel</span> <span style="color:#fff">clear</span></div>
      <div id="light-pic"><span style="color:#bbb">washed</span></div>
      <div style="background:linear-gradient(135deg,#2f5a3a,#8fb06a)"><span style="color:#fff">on green</span> <span style="color:#fff;background:rgb(0 0 0 / 55%)">badge</span></div>
      <div style="background:linear-gradient(#fff,#eee)"><span style="color:#bbb">pale</span></div>
      <button disabled style="color:#333;background:#222">off</button>
      <p style="color:#fff;opacity:0.2">faded</p>
    </body>`);
    // Two pictures, one dark and one pale, behind texts of their own.
    await page.evaluate(() => {
      for (const [id, colour] of [["dark-pic", "#202020"], ["light-pic", "#eeeeee"]]) {
        const c = document.createElement("canvas");
        c.width = c.height = 2;
        const g = c.getContext("2d");
        g.fillStyle = colour;
        g.fillRect(0, 0, 2, 2);
        Object.assign(document.getElementById(id).style, { backgroundImage: `url(${c.toDataURL()})`, backgroundSize: "cover" });
      }
    });
    const found = (await contrast_findings(page)).map((f) => f.split(" ")[1]);
    expect_equal(found, ['"faint"', '"small"', '"on', '"pale"', '"faded"', '"washed"'], "texts below their contrast");
    await context.close();
  });

  await check("a free ride on the board: the parts play in turn, the earnings count and settle on a new level", async () => {
    const page = await open_summary({ width: 1920, height: 1080, bridge: { ride: finished_ride(1800), earned, rides, bar: { state: "shown", rider_level: 4, xp_to_next: 3000, fraction: 0.2 }, pace_ms: 300 } });
    // The board plays its parts at fixed times, none but the hero at once.
    await page.waitForFunction(() => window.__unplayed_at_paint !== undefined);
    if ((await page.evaluate(() => window.__unplayed_at_paint)) === 0) throw new Error("every part had played at once");
    await page.locator("[data-testid=earned-card][data-state=counting]").waitFor();
    await page.waitForFunction(() => typeof window.__release_earned === "function");
    await page.evaluate(() => window.__release_earned());
    await page.locator("[data-testid=earned-card][data-state=done]").waitFor({ timeout: 10000 });
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=summary] .part:not(.played)").length === 0, null, { timeout: 5000 });
    expect_equal(await page.locator("[data-testid=level-banner]").innerText(), "Rider level 4", "the level banner");
    expect_equal(await page.locator("[data-testid=unlocked-card]").count(), 1, "unlocked cards");
    expect_equal(await page.locator("[data-testid=feat-card]").count(), 1, "feat cards");
    await page.waitForFunction(() => document.querySelector("[data-testid=earned-xp]")?.textContent?.startsWith("640"), null, { timeout: 5000 });
    expect_equal(await page.locator("[data-testid=sum-distance-line]").innerText(), "Longest ever", "the distance line");
    if (!/of |×|storeys|Tower|Gate|Column/.test(await page.locator("[data-testid=sum-climbed-line]").innerText())) throw new Error("no climbing line");
    expect_equal(await page.locator("#power-bests-title").innerText(), "A new record", "the power bests' title");
    expect_equal(await page.locator("[data-testid=best-tile]").count(), 6, "power best tiles");
    await page.locator("[data-testid=highlights]").waitFor();
    await page.locator("[data-testid=time-in-zone]").waitFor();
    await page.locator("[data-testid=marker-climb]").waitFor();
    await shots(page, "summary-free-ride");
    await page.context().close();
  });

  await check("the story's chart is reached by keyboard, and an unlocked item opens the kit", async () => {
    const page = await open_summary({ width: 1280, height: 700, reduced: true, bridge: { ride: finished_ride(1800), earned: [done], rides } });
    await page.locator("[data-testid=summary-title]").waitFor();
    let on_toggle = false;
    for (let i = 0; i < 40 && !on_toggle; i++) {
      await page.keyboard.press("Tab");
      on_toggle = await page.evaluate(() => document.activeElement?.getAttribute("data-testid") === "story-toggle");
    }
    if (!on_toggle) throw new Error("Tab never reached the story's toggle");
    await page.keyboard.press("Enter");
    const chart = page.locator("[data-testid=power-chart]");
    await chart.waitFor();
    if (!(await chart.getAttribute("aria-label"))) throw new Error("the chart has no text alternative");
    await shots(page, "summary-chart");
    await page.locator("[data-testid=unlocked-card] button").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=first-screen]")?.getAttribute("data-screen") === "kit");
    await page.context().close();
  });

  await check("the unlocked and feat cards by name, then the Kit room on that item: the reveal skipped, worn, tried on, a failed buy, then bought", async () => {
    const earned_done = { ...done, unlocked: [{ id: "jersey-sunset-fade", min_rider_level: 4 }], feat_items: ["jersey-everesting"] };
    const item = (id, more = {}) => ({ id, rarity: "club", price: 500, min_rider_level: 1, feat: null, owned: false, unlocked: true, retired: false, ask: null, veiled: false, new: false, ...more });
    const owned = ["jersey-zembrane-classic", "jersey-sunset-fade", "jersey-everesting", "jersey-col-green"];
    const catalogue = (cols, mine) => ({
      state: "shown", cols, rider_level: 4, completed_sets: [],
      items: [
        item("jersey-zembrane-classic", { rarity: "stock", price: 0, owned: true }),
        item("jersey-col-green", { owned: mine.includes("jersey-col-green") }),
        item("jersey-zembrane-red", { price: 400, owned: mine.includes("jersey-zembrane-red") }),
        item("jersey-sunset-fade", { rarity: "pro", price: 1500, min_rider_level: 4, owned: true, new: true }),
        item("jersey-everesting", { rarity: "legend", feat: { measure: "ride_climbing_m", goal: 8849 }, unlocked: false, owned: true, new: true }),
        item("jersey-night-neon", { rarity: "grand_tour", price: 5000, min_rider_level: 12, unlocked: false, ask: { kind: "rider_level", level: 12, km: 900, progress: 0.3 } }),
      ],
    });
    const answers = {
      record_ftp_offer: null,
      mark_revealed: null,
      items_status: catalogue(1000, owned),
      purchase_item: { turns: [
        { state: "failed", message: "Can't reach Zembrane right now (timed out)." },
        { state: "bought", item_id: "jersey-zembrane-red", cols: 600, owned: [...owned, "jersey-zembrane-red"] },
      ] },
    };
    const page = await open_summary({ width: 1920, height: 1080, bridge: { ride: finished_ride(1800), earned: [earned_done], rides, answers } });
    const unlocked = page.locator("[data-testid=unlocked-card]");
    await unlocked.waitFor({ timeout: 10000 });
    const card_text = await unlocked.innerText();
    for (const line of ["Sunset fade", "A jersey for the next ride", "Unlocked at rider level 4"]) if (!card_text.toLowerCase().includes(line.toLowerCase())) throw new Error(`the unlocked card lacks "${line}": ${card_text}`);
    const feat_text = await page.locator("[data-testid=feat-card]").innerText();
    for (const line of ["Everesting", "The height of Everest, in a single ride. Cannot be bought."]) if (!feat_text.includes(line)) throw new Error(`the feat card lacks "${line}": ${feat_text}`);
    if (!(await page.locator("[data-testid=earned-card]").innerText()).includes("Unlocked · Sunset fade")) throw new Error("the medal's line names no item");
    await shots(page, "summary-unlocked-by-name");
    await unlocked.getByRole("button", { name: "See it in Kit" }).click();
    await page.locator("[data-testid=kit-room]").waitFor();
    // Two new items: the legend reveals first, and waits; Escape skips both.
    const reveal = page.locator("[data-testid=item-reveal]");
    await reveal.waitFor();
    expect_equal(await reveal.getAttribute("aria-label"), "New item: Everesting", "the first reveal");
    await page.waitForTimeout(1500);
    for (const [width, height] of [[800, 500], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(150);
      await page.screenshot({ path: join(artefacts, `kit-reveal-${width}x${height}.png`) });
    }
    await page.keyboard.press("Escape");
    await reveal.waitFor({ state: "detached" });
    const revealed = await page.evaluate(() => window.__calls.filter((c) => c.name === "mark_revealed").map((c) => c.args.item_id));
    expect_equal(revealed, ["jersey-everesting", "jersey-sunset-fade"], "the items marked revealed");
    // Landed on the item the card named: its slot and its rung open, its tile in focus.
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-item") === "jersey-sunset-fade");
    expect_equal(await page.locator("[data-rarity=pro]").getAttribute("aria-pressed"), "true", "the pro rung open");
    expect_equal(await page.locator("[data-testid=kit-cols]").innerText(), "1,000 Cols", "the balance");
    await page.locator("[data-rarity=club]").click();
    await page.locator("[data-item=jersey-col-green]").click();
    if (!(await page.locator("[data-testid=kit-detail]").innerText()).includes("On you")) throw new Error("an owned item was not put on");
    await page.locator("[data-rarity=grand_tour]").click();
    await page.locator("[data-item=jersey-night-neon]").click();
    expect_equal(await page.locator("[data-testid=kit-trying]").innerText(), "Trying on Night neon", "the try-on");
    if (!(await page.locator("[data-testid=kit-detail]").innerText()).includes("Opens at level 12, then 5,000 Cols")) throw new Error("the level offer is missing");
    await page.locator("[data-testid=kit-preview][data-ready=true]").waitFor({ timeout: 20000 });
    for (const [width, height] of [[800, 500], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(300);
      await page.screenshot({ path: join(artefacts, `kit-trying-${width}x${height}.png`) });
    }
    await page.locator("[data-testid=kit-back-to-yours]").click();
    await page.locator("[data-rarity=club]").click();
    await page.locator("[data-item=jersey-zembrane-red]").click();
    // The buy button is reached from the keyboard.
    let on_buy = false;
    for (let i = 0; i < 60 && !on_buy; i++) {
      await page.keyboard.press("Tab");
      on_buy = await page.evaluate(() => document.activeElement?.getAttribute("data-testid") === "kit-buy");
    }
    if (!on_buy) throw new Error("Tab never reached the buy button");
    expect_equal(await page.locator("[data-testid=kit-buy]").innerText(), "Buy for 400 Cols", "the buy button");
    await page.keyboard.press("Enter");
    // The first answer fails: its text in the detail, the balance unchanged.
    expect_equal(await page.locator("[data-testid=kit-error]").innerText(), "Can't reach Zembrane right now (timed out).", "the failed buy");
    expect_equal(await page.locator("[data-testid=kit-cols]").innerText(), "1,000 Cols", "the balance after a failed buy");
    await page.locator("[data-testid=kit-buy]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=kit-cols]")?.textContent === "600 Cols");
    await page.locator("[data-testid=item-reveal]").waitFor();
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=item-reveal]").waitFor({ state: "detached" });
    if (!(await page.locator("[data-testid=kit-detail]").innerText()).includes("Wearing")) throw new Error("the bought item is not worn");
    // Bought, it is owned: the room offers no second buy of it.
    expect_equal(await page.locator("[data-testid=kit-buy]").count(), 0, "buy buttons after the purchase");
    for (const [width, height] of [[800, 500], [1920, 1080]]) {
      await page.setViewportSize({ width, height });
      await page.waitForTimeout(200);
      await page.screenshot({ path: join(artefacts, `kit-bought-${width}x${height}.png`) });
    }
    const missing = await page.evaluate(() => [...document.querySelectorAll("img:not([alt]), svg[role=img]:not([aria-label]), canvas:not([aria-hidden=true])")].map((e) => e.outerHTML.slice(0, 80)));
    expect_equal(missing, [], "kit: images without a text alternative");
    await page.context().close();
  });

  await check("with reduced motion every part is at rest at once; a failed ask hides the earned card", async () => {
    const page = await open_summary({ width: 600, height: 800, reduced: true, bridge: { ride: finished_ride(59), earned: ["fail"], rides: [] } });
    expect_equal(await unplayed(page), 0, "parts not at rest");
    await page.waitForTimeout(300);
    expect_equal(await page.locator("[data-testid=earned-card]").count(), 0, "earned cards");
    // 59 s of samples: no time in zone; the story and the numbers stay.
    expect_equal(await page.locator("[data-testid=time-in-zone]").count(), 0, "time in zone");
    await page.locator("[data-testid=ride-story]").waitFor();
    await shots(page, "summary-short-ride");
    await page.context().close();
  });

  await check("an earning the server did not close in time is still counting, with its notes", async () => {
    const late = { ...numbers, state: "still_counting", paused: true, capped: true };
    const page = await open_summary({ width: 1280, height: 700, reduced: true, bridge: { ride: finished_ride(600), earned: [late], rides } });
    const card = page.locator("[data-testid=earned-card][data-state=still_counting]");
    await card.waitFor();
    const text = await card.innerText();
    for (const line of ["Earning paused: power outside human range", "Daily earning limit reached", "Still counting — your balance in the hub will catch up"]) {
      if (!text.includes(line)) throw new Error(`the card lacks "${line}": ${text}`);
    }
    expect_equal(await page.locator("[data-testid=earned-xp]").innerText(), "640 XP", "the experience, at rest at once");
    expect_equal(await page.locator("[data-testid=level-banner]").count(), 0, "level banners");
    await page.context().close();
  });

  await check("just finished: the kicker's time of day, the segments, a ramp test's new FTP used and undone, the training cards", async () => {
    const ride = {
      ...finished_ride(900),
      segment_times: [{ segment: 1, name: "Lakeside sprint", elapsed_ms: 65432 }, { segment: 2, name: "Hill", elapsed_ms: 59960 }],
      ftp_test: { kind: "valid", ftp_w: 180, detail: { kind: "ramp", ramp_blocks: 9, highest_target_w: 260, end: "cadence_collapse" }, effort: { mean_w: 240, over_s: 60 } },
    };
    const week_start = Math.floor((Date.UTC(new Date().getFullYear(), new Date().getMonth(), new Date().getDate())) / 86400000);
    const answers = {
      record_ftp_offer: null,
      ride_progress: { turns: [{ status: "pending" }, { status: "ready", progress: { rides_done: 3, rides_planned_total: 24, next: { day: week_start + 2, target_minutes: 45, kind: "ftp_check" } }, ftp_update: null, analysis: null }] },
      plan_state: { status: "ready", plan: { planned: true, weeks: [{ start_day: week_start - 10, end_day: week_start - 4, rides: [{}, {}] }, { start_day: week_start - 3, end_day: week_start + 3, rides: [{}, {}, {}] }] }, levels: null, cached: false },
    };
    // The page names the part of day of the hour it opened in: read the clock
    // before and after, so a run across an hour's turn takes either side of it.
    const kicker_at = (hour) => `Ride complete · ${hour >= 5 && hour <= 11 ? "Morning" : hour >= 12 && hour <= 16 ? "This afternoon" : hour >= 17 && hour <= 20 ? "This evening" : "Tonight"}`.toUpperCase();
    const hour_before = new Date().getHours();
    const page = await open_summary({ width: 1280, height: 700, reduced: true, bridge: { ride, earned: [{ state: "none" }], rides, answers } });
    const kicker = await page.locator("[data-testid=summary] .hero .kicker").innerText();
    const kickers = [kicker_at(hour_before), kicker_at(new Date().getHours())];
    expect_equal(kicker, kickers.includes(kicker) ? kicker : kickers[1], "the kicker");
    expect_equal(await page.locator("[data-testid=segments] li").allInnerTexts(), ["Lakeside sprint\n1:05.4", "Hill\n1:00.0"], "segments");
    const card = page.locator("[data-testid=ftp-card]");
    const text = await card.innerText();
    for (const line of ["Your new FTP", "150 W · +30 W · +20%", "75% of your best minute, 240 W. your cadence fell under 50 rpm, from your next ride; this ride stays at 150 W.", "That is a big change.", "Your FTP was the 150 W default, never one you set"]) {
      if (!text.includes(line)) throw new Error(`the FTP card lacks "${line}": ${text}`);
    }
    await card.getByRole("button", { name: "Use 180 W" }).click();
    expect_equal(await card.locator("p").first().innerText(), "Your FTP is now 180 W, from your next ride.", "after Use");
    // Undo after Use keeps the number: answered once, not offered again.
    await card.getByRole("button", { name: "Undo" }).click();
    expect_equal(await card.locator("p").first().innerText(), "You kept 150 W.", "after Undo");
    const offers = await page.evaluate(() => window.__calls.filter((c) => c.name === "record_ftp_offer").map((c) => c.args.offer));
    expect_equal(offers, ["used", "kept"], "the offers sent");
    // The training block asks again until the upload has answered.
    await page.locator("[data-testid=training][data-status=ready]").waitFor({ timeout: 10000 });
    expect_equal((await page.locator("[data-testid=training-road]").innerText()).replace(/\n+/g, "\n"), "YOUR ROAD\nRide 3 of 24\n21 rides to go", "the road card");
    expect_equal(await page.locator("[data-testid=training-week] h3").innerText(), "1 of 3 rides", "the week card");
    if (!/FTP check · 45 min/.test(await page.locator("[data-testid=training-next]").innerText())) throw new Error("the next ride's card");
    expect_equal(await page.locator("[data-testid=delete-ride]").count(), 0, "delete just after a ride");
    await shots(page, "summary-ramp-just-finished");
    await page.context().close();
  });

  await check("a past ride: Your rides lists it, its full summary is at rest at once, and delete asks, fails, then succeeds", async () => {
    const answers = past_rides();
    const page = await open_summary({ width: 1920, height: 1080, bridge: { ride: finished_ride(600), earned: [{ state: "none" }], rides, answers } });
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub-rides]").click();
    await page.locator("[data-testid=rides-row]").first().waitFor();
    // The list opens on all time; this week's holds the one ride of the week.
    await page.locator("[data-testid=rides-period-week]").click();
    expect_equal(await page.locator("[data-testid=rides-row-name]").allInnerTexts(), ["Havel Loop"], "this week's rides (the short start hidden)");
    // Side by side, the first ride is picked and its details show.
    await page.locator("[data-testid=ride-panel] [data-testid=sum-distance], [data-testid=ride-panel] dd").first().waitFor();
    expect_equal(await page.locator("[data-testid=ride-panel-title]").innerText(), "Havel Loop", "the picked ride's panel");
    await page.locator("[data-testid=rides-directory]").waitFor();
    if (!/1 start under a minute is hidden/.test(await page.locator("[data-testid=rides]").innerText())) throw new Error("the hidden start is not counted");
    // This week's ride (the short start left out) against last week's so far.
    // The totals count up to their values.
    const want_totals = ["1", "30m", "15 km", "80 m"];
    await page
      .waitForFunction((want) => JSON.stringify([...document.querySelectorAll("[data-testid=rides-totals] dd")].map((e) => e.textContent)) === JSON.stringify(want), want_totals, { timeout: 5000 })
      .catch(() => {});
    expect_equal(await page.locator("[data-testid=rides-totals] dd").allInnerTexts(), want_totals, "this week's totals");
    expect_equal(
      await page.locator("[data-testid=rides-totals] small").allInnerTexts(),
      ["+0 vs last week so far", "+10m vs last week so far", "+5.8 km vs last week so far", "+60 m vs last week so far"],
      "the comparisons with last week so far",
    );
    expect_equal(await page.locator("[data-testid=rides-chart] .bar").count(), 7, "the week's bars");
    await shots(page, "rides-list");
    await page.locator("[data-testid=rides-period-all]").click();
    expect_equal(await page.locator("[data-testid=rides-row-name]").allInnerTexts(), ["Havel Loop", "Lakeside Loop"], "every ride (the short start hidden)");
    expect_equal(await page.locator("[data-testid=rides-chart]").count(), 0, "a chart for all time");
    
    // A ride of this machine, its ramp-test decision as it was taken.
    await page.locator("[data-testid=rides-full-summary]").click();
    await page.locator("[data-testid=summary-title]").waitFor();
    expect_equal(await unplayed(page), 0, "parts not at rest in history mode");
    const kicker = await page.locator("[data-testid=summary] .hero .kicker").innerText();
    if (!/^TODAY · [A-Z]+DAY \d+ [A-Z]+ · \d\d:\d\d$/.test(kicker)) throw new Error(`the date line: ${kicker}`);
    expect_equal(await page.locator("[data-testid=root-back]").innerText(), "← Your rides", "the frame's back control");
    const decision = await page.locator("[data-testid=ftp-history]").innerText();
    for (const line of ["Ramp test", "Decided after the ride. Change your FTP in Rider."]) if (!decision.includes(line)) throw new Error(`decision: ${decision}`);
    expect_equal(await page.locator("#power-bests-title").innerText(), "Set a record", "the power bests' title in history mode");
    expect_equal(await page.locator("[data-testid=earned-card]").count(), 0, "earned cards in history mode");
    await page.locator("[data-testid=export-tcx]").click();
    expect_equal(await page.locator("[data-testid=export-line]").innerText(), "Saved to /home/rider/Downloads/ride-11.tcx", "the export line");
    await shots(page, "summary-history");
    await page.locator("[data-testid=delete-ride]").click();
    await page.locator("[data-testid=delete-everywhere]").click();
    expect_equal(await page.locator("[data-testid=delete-error]").innerText(), "The ride could not be deleted: Your account could not be reached.", "the failed delete");
    await page.locator("[data-testid=delete-everywhere]").click();
    await page.locator("[data-testid=rides-pending]").waitFor();
    expect_equal(await page.locator("[data-testid=rides-row-name]").allInnerTexts(), ["Lakeside Loop"], "the list after the delete");
    const deletes = await page.evaluate(() => window.__calls.filter((c) => c.name === "delete_ride_everywhere").map((c) => c.args.uid));
    expect_equal(deletes, ["u-11", "u-11"], "the deletes sent");

    // The pick moves on to the ride only the account knows: its report fails
    // once, picking it again asks anew, and its summary opens without export.
    await page.locator("[data-testid=ride-panel-error]").waitFor();
    expect_equal(await page.locator("[data-testid=ride-panel-error]").innerText(), "This ride's summary could not be reached: the directory did not answer", "the failed report");
    await page.locator("[data-testid=rides-row]").click();
    await page.locator("[data-testid=ride-panel] dd").first().waitFor();
    await page.locator("[data-testid=rides-full-summary]").click();
    await page.locator("[data-testid=summary-title]").waitFor();
    expect_equal(await page.locator("[data-testid=summary] .hero .sub").innerText(), "Unfinished ride · Potsdam, Germany", "the sub-line");
    expect_equal(await page.locator("[data-testid=export-tcx]").count(), 0, "export of a ride not on this machine");
    expect_equal(await page.locator("[data-testid=delete-ride]").count(), 1, "delete of the account's ride");
    const reports = await page.evaluate(() => window.__calls.filter((c) => c.name === "ride_report").map((c) => c.args));
    expect_equal(reports, [{ ride_id: 11, uid: null }, { ride_id: null, uid: "acc-1" }, { ride_id: null, uid: "acc-1" }], "the reports asked");
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=summary]").waitFor({ state: "detached" });
    await page.locator("[data-testid=summary-back]").waitFor({ state: "detached" });
    await page.locator("[data-testid=rides-row]").first().waitFor();
    // Without room beside the list the details are a sheet, closed by the frame's back control.
    await page.setViewportSize({ width: 800, height: 500 });
    await page.locator("[data-testid=ride-side]").waitFor({ state: "detached" });
    await page.locator("[data-testid=rides-row]").click();
    await page.locator("[data-testid=ride-side]").waitFor();
    expect_equal(await page.locator("[data-testid=rides]").getAttribute("data-layout"), "sheet", "the layout at 800 × 500");
    expect_equal(await page.locator("[data-testid=root-back]").innerText(), "‹ Your rides", "the back control over the sheet");
    await page.screenshot({ path: join(artefacts, "rides-sheet-800x500.png") });
    await page.locator("[data-testid=root-back]").click();
    await page.locator("[data-testid=ride-side]").waitFor({ state: "detached" });
    await page.context().close();
  });

  for (const [language, locale] of [["de", "de-DE"], ["pl", "pl-PL"], ["ja", "ja-JP"]]) {
    for (const [width, height] of [[1400, 900], [1024, 640], [800, 500]]) {
      await check(`${language} ${width}x${height}: no text of the summary overflows its box`, async () => {
        const page = await open_summary({ width, height, reduced: true, locale, bridge: { ride: finished_ride(1800), earned: [done], rides } });
        await page.locator("[data-testid=earned-card][data-state=done]").waitFor();
        expect_equal(await page.evaluate(() => document.documentElement.lang), language, "the page's language");
        for (const y of [0, 1e6]) {
          await page.evaluate((y) => document.querySelector("[data-testid=summary]")?.scrollTo(0, y), y);
          await page.waitForTimeout(150);
          await page.screenshot({ path: join(artefacts, `summary-${language}-${y ? "lower" : "top"}-${width}x${height}.png`) });
          await contrast(page, `summary ${language} ${width}x${height}`);
          const found = await page.evaluate(overflowing);
          if (found.length) throw new Error(found.join("\n  "));
        }
        await page.context().close();
      });
    }
  }

  for (const [language, locale] of [["de", "de-DE"], ["pl", "pl-PL"], ["ja", "ja-JP"]]) {
    await check(`${language}: no text of Your rides, its details or a past ride's summary overflows its box`, async () => {
      const page = await open_summary({ width: 1400, height: 900, reduced: true, locale, bridge: { ride: finished_ride(600), earned: [{ state: "none" }], rides, answers: past_rides() } });
      await page.locator("[data-testid=summary-done]").click();
      await page.locator("[data-testid=hub-rides]").click();
      await page.locator("[data-testid=ride-panel] dd").first().waitFor();
      const look = async (name) => {
        for (const [width, height] of [[1400, 900], [1024, 640], [800, 500]]) {
          await page.setViewportSize({ width, height });
          if (name === "rides" && width === 800) await page.locator("[data-testid=rides-row]").first().click();
          await page.waitForTimeout(150);
          await page.screenshot({ path: join(artefacts, `${name}-${language}-${width}x${height}.png`) });
          await contrast(page, `${name} ${language} ${width}x${height}`);
          const found = await page.evaluate(overflowing);
          if (found.length) throw new Error(`${name} at ${width}x${height}:\n  ${found.join("\n  ")}`);
        }
      };
      await page.locator("[data-testid=rides-period-all]").click();
      await look("rides");
      await page.setViewportSize({ width: 1400, height: 900 });
      await page.locator("[data-testid=rides-full-summary]").click();
      await page.locator("[data-testid=summary-title]").waitFor();
      await look("summary-history");
      await page.context().close();
    });
  }

  await celebration_checks(check, { browser, site, errors, artefacts });
  await check("no page errors", async () => expect_equal(errors, [], "page errors"));
} finally {
  await browser.close();
  await site.close();
}
finish();
