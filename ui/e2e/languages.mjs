// The interface in languages with long words and in a non-Latin script, in
// headless Chromium against the real native program: each screen reachable
// without a ride is shown, photographed, and searched for text wider than its
// box. Screenshots go to ARTEFACT_DIR/<language>/.
//
//   node e2e/languages.mjs SERVER_PROGRAM ARTEFACT_DIR
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { checks, launch_browser, overflowing, start_server_at_home, stop_servers_at_home } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";
import { walk_onboarding } from "./onboarding.mjs";

const [program, artefacts] = process.argv.slice(2);
if (!program || !artefacts) {
  console.error("usage: node e2e/languages.mjs SERVER_PROGRAM ARTEFACT_DIR");
  process.exit(2);
}

// English first: the same screens in English show whether the layout itself,
// rather than a translation, is at fault.
const LANGUAGES = [
  ["en", "en-GB"],
  ["de", "de-DE"],
  ["pl", "pl-PL"],
  ["ja", "ja-JP"],
];
// Two window sizes: the usual one and a small laptop's.
const VIEWPORTS = [
  { width: 1400, height: 900 },
  { width: 1024, height: 640 },
];

const { check, finish } = checks();
const browser = await launch_browser();
const servers = [];

const emit = (page, event, payload) =>
  page.evaluate(([event, payload]) => window.__ZEMBRANE__.core.invoke("test_emit", { event, payload }), [event, payload]);
const gone = (page, testid) => page.locator(`[data-testid=${testid}]`).waitFor({ state: "detached", timeout: 15000 });

// A program with its own data folders, and a fresh browser profile that
// prefers the language: a first launch in it.
async function first_launch(locale, viewport) {
  const started = await start_server_at_home(program, LOOPBACK_ENV);
  servers.push(started);
  const { server } = started;
  const context = await browser.newContext({ viewport, locale, reducedMotion: "reduce" });
  const page = await context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  await page.goto(server.url);
  await page.waitForSelector("[data-testid=first-screen]");
  return page;
}

// Back to the hub from a room or screen, and from the hub into another.
async function to_hub(page) {
  const back = page.locator("[data-testid=room-back]");
  if (await back.count()) await back.first().click();
  await page.locator("[data-testid=hub]").waitFor();
  await gone(page, "loading-overlay");
}
const from_hub = (door, screen) => async (page) => {
  await to_hub(page);
  await page.locator(`[data-testid=${door}]`).click();
  await page.locator(`[data-testid=${screen}]`).waitFor();
  await gone(page, "loading-overlay");
};
// An onboarding scene, walked to as a rider does (a program without a stored
// account: welcome, weight, threshold power, hello, trainer).
const scene = (name) => async (page) => {
  await walk_onboarding(page, { stop_at: [name] });
  await page.locator(`[data-testid=onboarding][data-scene=${name}]`).waitFor();
};

// The screens, each reached from the one before.
const SCREENS = [
  ["onboarding", async (page) => {
    await page.locator("[data-testid=onboarding][data-scene=welcome]").waitFor();
    // The welcome's cycling words stop on Skip (reduced motion has none).
    const skip = page.locator("[data-testid=onboarding-skip]");
    if (await skip.isVisible()) await skip.click();
  }],
  ...["weight", "ftp", "hello", "trainer"].map((name) => [`onboarding-${name}`, scene(name)]),
  ["hub", async (page) => {
    await walk_onboarding(page);
    await to_hub(page);
  }],
  ["devices", from_hub("hub-devices", "devices")],
  ["rider", from_hub("hub-rider", "rider")],
  ["roads", from_hub("hub-roads", "roads")],
  ["workouts", from_hub("hub-workouts", "workouts")],
  ["groups", from_hub("hub-groups", "groups")],
  ...["riding", "graphics", "sound", "app"].map((category) => [`settings-${category}`, async (page) => {
    if (!(await page.locator("[data-testid=settings]").count())) {
      await to_hub(page);
      await page.locator("[data-testid=hub-settings]").click();
    }
    await page.locator(`[data-testid=settings-category-${category}]`).click();
  }]),
  ["language-list", async (page) => page.locator("[data-testid=settings-language-button]").click()],
  ["health-notice", async (page) => {
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=close-settings]").click().catch(() => page.keyboard.press("Escape"));
    await page.locator("[data-testid=hub]").waitFor();
    await page.locator("[data-testid=hub-ride]").click();
    await page.locator("[data-testid=health-notice]").waitFor();
  }],
  ["devices-before-ride", async (page) => {
    await page.locator("[data-testid=health-notice-accept]").click();
    await page.locator("[data-testid=devices-before-ride]").waitFor();
  }],
  ["quit-confirm", async (page) => {
    await page.locator("[data-testid=devices-before-ride-close]").click();
    await gone(page, "devices-before-ride");
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=quit-confirm]").waitFor();
  }],
  ["update-prompt", async (page) => {
    await page.locator("[data-testid=quit-stay]").click();
    await emit(page, "update_state", { state: "ready", version: "9.9.9" });
    await page.locator("[data-testid=update-prompt]").waitFor();
  }],
  ["access", async (page) => {
    await emit(page, "update_state", { state: "downloading", version: "9.9.9", received: 50, total: 200 });
    await emit(page, "update_required", { message: "Update to ride" });
    await page.locator("[data-testid=access]").waitFor();
  }],
];

// The hub's top bar in the language with the longest labels, at a large
// window and the smallest the interface is made for: its doors stay on one
// line, inside the window, each label whole.
const TOP_BAR_SIZES = [
  { width: 1600, height: 1000 },
  { width: 800, height: 500 },
];
function top_bar_faults() {
  const bar = document.querySelector("[data-testid=hub-devices]")?.parentElement;
  if (!bar) return ["no top bar"];
  const faults = [];
  const items = [...bar.children].filter((e) => e.getClientRects().length > 0).map((e) => ({ e, r: e.getBoundingClientRect() }));
  const name = (e) => e.dataset.testid ?? e.className ?? e.tagName;
  const first = items[0].r;
  for (const { e, r } of items) {
    // One line: every item's middle lies within the first item's height.
    const middle = (r.top + r.bottom) / 2;
    if (middle < first.top - 1 || middle > first.bottom + 1) faults.push(`${name(e)} on another line (top ${Math.round(r.top)}, first ${Math.round(first.top)})`);
    if (r.left < -1 || r.right > window.innerWidth + 1) faults.push(`${name(e)} outside the window (${Math.round(r.left)}…${Math.round(r.right)})`);
  }
  // Every label whole; only the rider's door may cut its name and numbers
  // with an ellipsis, as it is made to when the window is narrow, and it
  // keeps the rider's initial and most of the line.
  const rider = document.querySelector("[data-testid=hub-rider]");
  for (const el of bar.querySelectorAll("*")) {
    if (!el.getClientRects().length || getComputedStyle(el).display === "inline") continue;
    if (el.scrollWidth <= el.clientWidth + 1) continue;
    if (rider?.contains(el) && getComputedStyle(el).textOverflow === "ellipsis" && el.clientWidth >= el.scrollWidth * 0.6) continue;
    faults.push(`"${el.textContent.trim().slice(0, 40)}" cut: ${el.scrollWidth} > ${el.clientWidth}`);
  }
  if (bar.scrollWidth > bar.clientWidth + 1) faults.push(`the bar ${bar.scrollWidth} > ${bar.clientWidth}`);
  return faults;
}

try {
  for (const viewport of TOP_BAR_SIZES) {
    const size = `${viewport.width}x${viewport.height}`;
    const page = await first_launch("de-DE", viewport);
    try {
      await check(`de ${size}: the hub's top bar stays on one line and nothing in it overflows`, async () => {
        await walk_onboarding(page);
        await to_hub(page);
        await page.locator("[data-testid=hub-rider-numbers]").waitFor();
        mkdirSync(join(artefacts, "de"), { recursive: true });
        await page.screenshot({ path: join(artefacts, "de", `hub-top-bar-${size}.png`) });
        const faults = await page.evaluate(top_bar_faults);
        if (faults.length) throw new Error(faults.join("\n  "));
      });
    } finally {
      await page.context().close();
    }
  }
  for (const viewport of VIEWPORTS) {
    for (const [language, locale] of LANGUAGES) {
      const size = `${viewport.width}x${viewport.height}`;
      const folder = join(artefacts, language);
      mkdirSync(folder, { recursive: true });
      const page = await first_launch(locale, viewport);
      try {
        await check(`${language} ${size}: the interface is in ${language}`, async () => {
          const lang = await page.evaluate(() => document.documentElement.lang);
          if (lang !== language) throw new Error(`document language ${lang}`);
        });
        for (const [screen, reach] of SCREENS) {
          await check(`${language} ${size} ${screen}: no text overflows its box`, async () => {
            await reach(page);
            await page.waitForTimeout(300);
            await page.screenshot({ path: join(folder, `${screen}-${size}.png`) });
            const found = await page.evaluate(overflowing);
            if (found.length) throw new Error(found.join("\n  "));
          });
        }
        await check(`${language} ${size}: no page errors`, async () => {
          if (page.errors.length) throw new Error(page.errors.join("\n"));
        });
      } finally {
        await page.context().close();
      }
    }
  }
} finally {
  await browser.close();
  await stop_servers_at_home(servers);
}

finish();
