// End-to-end: a new rider's road through the window against the real program
// and the loopback stand-ins (sign-in issuer, directory, session server, the
// virtual Bluetooth adapter), with no shortcut a rider lacks: nothing is
// written into the page's storage. Every screen is photographed at 800 × 500,
// 1600 × 1000 and 1920 × 1080; on each,
// every interactive element is reached by the keyboard and every image has a
// text alternative.
//
//   node e2e/mainroad.mjs SERVER_PROGRAM TOOLS_DIR ARTEFACT_DIR
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, statSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { X509Certificate, createHash } from "node:crypto";
import { connect } from "node:tls";
import { get as https_get } from "node:https";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { assert_contrast, checks, expect_equal, kept_settings, launch_browser, spki_pin, stand_in, start_keyring, start_server, start_sign_in_peers, stop_server } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";
import { walk_onboarding } from "./onboarding.mjs";
import { hub_checks, walk_goal_chapter } from "./hub.mjs";
import { check_summary_cards } from "./summary-cards.mjs";
import { ride_gates } from "./ride_gates.mjs";
import { plan_checks, plan_fixture, switch_fault } from "./plan_cards.mjs";
import { devices_and_backdrop_checks } from "./devices.mjs";
import { check_your_rides } from "./rides.mjs";
import { ride_menu_devices, ride_picture_notice, ride_tour_and_observer } from "./ride_menu.mjs";
import { arm_audio_tap, sound_checks } from "./sound.mjs";
import { music_now, settings_checks } from "./settings.mjs";
import { KIT_RIDE_ITEMS, kit_ride_checks } from "./kit-ride.mjs";

const [program, tools, artefacts] = process.argv.slice(2);
if (!program || !tools || !artefacts) {
  console.error("usage: node e2e/mainroad.mjs SERVER_PROGRAM TOOLS_DIR ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const repository = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
const worlds = join(repository, "worlds");
const { check, finish } = checks();

const home = mkdtempSync(join(tmpdir(), "zembrane-mainroad-"));
const children = [];
let server = null;
let ride_started = false;
// The road's run has no WebGL: software rendering of the 3D world holds the
// page's main thread for seconds a frame, so clicks during the ride would not
// be taken in time. The ride screen then keeps its still backdrop (the world
// view says it could not draw); the 3D world has its own run (world3d.mjs).
let browser = null;
const SIZES = [
  [800, 500],
  [1600, 1000],
  [1920, 1080],
];

// A stand-in's key, as its page presents it and checked against this run's
// authority: the run's browser trusts these keys alone (a rider's browser
// would trust the run's authority), and no other certificate error is let by.
function pinned_key(address, authority) {
  const url = new URL(address);
  return new Promise((resolve_, reject) => {
    const socket = connect({ host: url.hostname, port: Number(url.port), ca: readFileSync(authority) }, () => {
      const leaf = new X509Certificate(socket.getPeerCertificate(false).raw);
      socket.end();
      resolve_(createHash("sha256").update(leaf.publicKey.export({ type: "spki", format: "der" })).digest("base64"));
    });
    socket.on("error", reject);
  });
}

// Every screen at both sizes, the keyboard walk and the images' texts.
async function screen_checks(page, name) {
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await page.waitForTimeout(250);
    await page.screenshot({ path: join(artefacts, `${name}-${width}x${height}.png`) });
  }
  const missing = await page.evaluate(() =>
    [...document.querySelectorAll("img:not([alt]), svg[role=img]:not([aria-label]):not([aria-labelledby])")].map((e) => e.outerHTML.slice(0, 80)),
  );
  expect_equal(missing, [], `${name}: images without a text alternative`);
  // Tab through the page: every enabled, visible control is reached.
  const wanted = await page.evaluate(() => {
    const all = [...document.querySelectorAll("button, a[href], input, select, textarea, [tabindex]:not([tabindex='-1'])")];
    const shown = all.filter((e) => !e.disabled && e.getClientRects().length > 0 && getComputedStyle(e).visibility !== "hidden");
    // One radio of a group is the group's stop.
    const seen_groups = new Set();
    const stops = shown.filter((e) => {
      if (e.type !== "radio") return true;
      if (seen_groups.has(e.name)) return false;
      seen_groups.add(e.name);
      return true;
    });
    stops.forEach((e, i) => e.setAttribute("data-e2e-stop", String(i)));
    return stops.length;
  });
  await page.evaluate(() => document.activeElement?.blur?.());
  const reached = new Set();
  for (let i = 0; i < wanted + 5 && reached.size < wanted; i++) {
    await page.keyboard.press("Tab");
    const at = await page.evaluate(() => {
      const a = document.activeElement;
      return a?.type === "radio" ? document.querySelector(`[name="${a.name}"][data-e2e-stop]`)?.getAttribute("data-e2e-stop") : a?.getAttribute("data-e2e-stop");
    });
    if (at !== null && at !== undefined) reached.add(at);
  }
  const unreached = await page.evaluate(
    (got) => [...document.querySelectorAll("[data-e2e-stop]")].filter((e) => !got.includes(e.getAttribute("data-e2e-stop"))).map((e) => e.outerHTML.slice(0, 80)),
    [...reached],
  );
  await page.evaluate(() => document.querySelectorAll("[data-e2e-stop]").forEach((e) => e.removeAttribute("data-e2e-stop")));
  expect_equal(unreached, [], `${name}: controls the keyboard does not reach`);
  await assert_contrast(page, name);
}

// Closes the window as the interface does (the bridge's window close) and
// waits for `child` to end: {ms, code}. The bound is generous; the time is
// printed for the record, not judged.
const ENDS_WITHIN_MS = 15000;
async function close_window_and_time(page, child) {
  const at = Date.now();
  const exited = new Promise((resolve_) => {
    if (child.exitCode !== null) resolve_(child.exitCode);
    child.once("exit", (code, signal) => resolve_(code ?? signal));
  });
  await page.evaluate(() => window.__ZEMBRANE__.window.getCurrentWindow().close()).catch(() => {});
  const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), ENDS_WITHIN_MS))]);
  if (code === "still running") {
    child.kill("SIGKILL");
    throw new Error(`the program still ran ${ENDS_WITHIN_MS} ms after its window was closed`);
  }
  return { ms: Date.now() - at, code };
}

// `make run`'s own script, headless (it then prints the address), in a
// process group of its own, as a rider's terminal runs it: {child, url}.
function start_make_run(build, env) {
  return new Promise((resolve_, reject) => {
    const child = spawn("bash", [join(repository, "scripts/run.sh"), build], { env, stdio: ["ignore", "pipe", "pipe"], detached: true });
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`make run printed no address: ${err.slice(-600)}`)), 30000);
    child.stderr.on("data", (c) => (err += c));
    child.on("exit", (code) => reject(new Error(`make run ended early (${code}): ${err.slice(-600)}`)));
    child.stdout.on("data", (c) => {
      out += c;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/launch\?token=[0-9a-f]+/);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        resolve_({ child, url: m[0] });
      }
    });
  });
}
// Ctrl-C in the rider's terminal: the whole group is told.
function interrupt(child) {
  return new Promise((resolve_) => {
    if (child.exitCode !== null) return resolve_(child.exitCode);
    child.once("exit", (code, signal) => resolve_(code ?? signal));
    process.kill(-child.pid, "SIGINT");
  });
}

// A clean data folder, a keyring of its own and `make run` started twice on
// it, stand-ins and all: the first start signs the rider in through the
// issuer's page, the second (new ports, the stand-ins started again from
// what they keep) finds the rider signed in and the session admitted; then
// the window's close ends the program and every stand-in.
async function make_run_twice() {
  const own = mkdtempSync(join(tmpdir(), "zembrane-make-run-"));
  const own_children = [];
  let run = null;
  let run_browser = null;
  try {
    const keyring = await start_keyring(own, own_children, 10000);
    const own_bin = join(own, "bin");
    mkdirSync(own_bin);
    const own_opened = join(own, "opened.txt");
    writeFileSync(join(own_bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${own_opened}'\n`);
    chmodSync(join(own_bin, "xdg-open"), 0o755);
    const env = { ...process.env, ...keyring, HOME: own, XDG_DATA_HOME: join(own, "data"), XDG_CACHE_HOME: join(own, "cache"), XDG_CONFIG_HOME: join(own, "config"), PATH: `${own_bin}:${process.env.PATH}`, QUILLMOST_LOG: "warn" };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const build = dirname(tools);
    run = await start_make_run(build, env);
    const pem = join(own, "data", "com.zembrane.desktop", "stand-ins", "authority", "server.pem");
    run_browser = await launch_browser(["--disable-3d-apis", `--ignore-certificate-errors-spki-list=${spki_pin(pem)}`]);
    let context = await run_browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-GB", reducedMotion: "reduce" });
    let page = await context.newPage();
    page.setDefaultTimeout(15000);
    await page.goto(run.url);
    if ((await walk_onboarding(page, { stop_at: ["signin"] })) !== "signin") throw new Error("the first start shows no sign-in");
    await page.locator("[data-testid=sign-in-start]").click();
    let address = null;
    for (let i = 0; i < 200 && !address; i++) {
      if (existsSync(own_opened)) address = readFileSync(own_opened, "utf8").trim().split("\n").pop();
      else await new Promise((r) => setTimeout(r, 50));
    }
    if (!address) throw new Error("the first start opened no sign-in page");
    const tab = await context.newPage();
    await tab.goto(address);
    await tab.close();
    await page.locator("[data-testid=onboarding][data-scene=name]").waitFor({ timeout: 30000 });
    await context.close();
    await interrupt(run.child);
    run = null;

    run = await start_make_run(build, env);
    context = await run_browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-GB", reducedMotion: "reduce" });
    page = await context.newPage();
    page.setDefaultTimeout(15000);
    await page.goto(run.url);
    // The onboarding goes on where it was left, past the sign-in.
    await page.locator("[data-testid=onboarding][data-scene=name]").waitFor({ timeout: 30000 });
    const identity = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("identity_status", {}));
    expect_equal(identity?.state, "signed_in", "signed in at the second start");
    await page.screenshot({ path: join(artefacts, "40-make-run-second-start.png") });
    const ended = await close_window_and_time(page, run.child);
    run = null;
    console.log(`# closing the window of make run: it and its stand-ins ended in ${ended.ms} ms`);
    await context.close();
  } finally {
    await run_browser?.close();
    if (run) await interrupt(run.child);
    for (const c of own_children) c.kill("SIGTERM");
    rmSync(own, { recursive: true, force: true });
  }
}

// Escape goes back from a room (the focus out of any text field first).
async function back_to_hub(page) {
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press("Escape");
  await page.locator("[data-testid=hub]").waitFor();
}

try {
  // The session rides the demo road and names its version, as a real server
  // does; its riders are admins, so the ride menu offers the observer.
  const manifest = JSON.parse(readFileSync(join(worlds, "manifest.json"), "utf8"));
  const demo = manifest.worlds?.find((r) => r.route_id === "demo-loop");
  const pacers = (manifest.groups ?? []).filter((g) => g.roads?.includes("demo-loop")).map((g) => g.pacer);
  const { directory, issuer, authority } = await start_sign_in_peers(
    tools, home, children,
    // It serves every ride of the run, with the pacers of the groups on the road.
    ["--route", join(worlds, "demo-loop.ride.json"), "--time-scale", "4", "--admin", "true", "--keep-serving", "true",
      "--pacers", pacers.join(","), ...(demo?.ride_sha256 ? ["--ride-sha256", demo.ride_sha256] : [])],
    ["--road", "demo-loop:Lakeside Hills loop", "--plan", JSON.stringify(plan_fixture()), "--credit-rides", "--items", JSON.stringify(KIT_RIDE_ITEMS)],
  );
  // The usage reports go to their stand-in, whose authority the program
  // trusts beside the others'.
  const usage = await stand_in(join(tools, "usage-stand-in/quillmost-usage"), ["--port", "0", "--dir", join(home, "usage")]);
  children.push(usage.child);
  writeFileSync(authority, readFileSync(authority, "utf8") + readFileSync(usage.said.authority, "utf8"));
  const usage_reports = () =>
    new Promise((resolve_, reject) => {
      https_get(new URL("/stand-in/requests", usage.said.usage), { ca: readFileSync(usage.said.authority) }, (res) => {
        let body = "";
        res.on("data", (c) => (body += c));
        res.on("end", () => resolve_(JSON.parse(body)));
      }).on("error", reject);
    });
  // The system browser the program opens for the sign-in is this page's: a
  // stand-in xdg-open keeps the address for the test to visit.
  const bin = join(home, "bin");
  mkdirSync(bin);
  const opened = join(home, "opened.txt");
  writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(join(bin, "xdg-open"), 0o755);

  // The stored session lives in the Secret Service: a private session bus
  // with an unlocked keyring of this run's own, where the machine has one.
  const keyring_env = await start_keyring(home, children, 10000);
  // The program's file dialog answers this file when the rider imports a
  // workout (the dialog stand-in of the runs: the chosen path).
  const imported_workout = join(home, "Hill repeats.zwo");
  writeFileSync(imported_workout, `<workout_file><name>Hill repeats</name><sportType>bike</sportType><workout>
  <Warmup Duration="300" PowerLow="0.5" PowerHigh="0.75"/>
  <IntervalsT Repeat="4" OnDuration="120" OffDuration="120" OnPower="1.05" OffPower="0.55"/>
  <Cooldown Duration="300" PowerLow="0.7" PowerHigh="0.45"/>
</workout></workout_file>`);
  const server_env = {
    QUILLMOST_FILE_DIALOG_ANSWER: imported_workout,
    ...keyring_env,
    ...LOOPBACK_ENV,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    PATH: `${bin}:${process.env.PATH}`,
    QUILLMOST_DEV_AUTHORITY: authority,
    QUILLMOST_DIRECTORY_URL: directory.said.address,
    QUILLMOST_ISSUER: issuer.said.issuer,
    QUILLMOST_BLUETOOTH: "virtual",
    QUILLMOST_FOOTFALL_ENDPOINT: new URL("/api/send", usage.said.usage).href,
  };
  server = await start_server(program, server_env);
  // The issuer's page and the directory's consent page of a connected
  // account (Strava's stand-in) are the two the rider's browser opens.
  const pinned = [await pinned_key(issuer.said.issuer, authority), await pinned_key(directory.said.address, authority)];
  browser = await launch_browser(["--disable-3d-apis", `--ignore-certificate-errors-spki-list=${pinned.join(",")}`]);
  let context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale: "en-GB" });
  // This machine draws the 3D world with software WebGL: the first launch's
  // graphics pick is told it is a small machine, so the ride's world view
  // gets the light preset and the run stays short.
  await context.addInitScript(() => {
    window.__zembraneGraphics = { signals: { gpu: "SwiftShader", cores: 2, memoryGb: 2 } };
  });
  await arm_audio_tap(context);
  // The directory stand-in names a rider <b>Bo</b> <img src=x onerror=…>:
  // on every screen of the run a peer's text stays text, so no element of
  // that markup is ever made and no dialog opens.
  await context.addInitScript(() => {
    window.__peerMarkup = [];
    new MutationObserver((changes) => {
      for (const change of changes) {
        for (const node of change.addedNodes) {
          if (node.nodeType !== 1) continue;
          for (const made of [node, ...node.querySelectorAll("b, img")]) {
            if ((made.tagName === "B" && made.textContent === "Bo") || (made.tagName === "IMG" && made.getAttribute("src") === "x")) {
              window.__peerMarkup.push(made.outerHTML.slice(0, 120));
            }
          }
        }
      }
    }).observe(document, { childList: true, subtree: true });
  });
  const page = await context.newPage();
  page.setDefaultTimeout(10000);
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  const dialogs = [];
  context.on("dialog", (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  await page.goto(server.url);
  await page.waitForSelector("[data-testid=first-screen]");

  await check("a first launch opens on the welcome, in the browser's language", async () => {
    await page.locator("[data-testid=onboarding][data-scene=welcome]").waitFor();
    expect_equal(await page.evaluate(() => document.documentElement.lang), "en", "language");
    await page.locator("[data-testid=onboarding-skip]").click();
    await screen_checks(page, "01-welcome");
  });

  await check("the sign-in goes through the issuer stand-in's page and comes back signed in", async () => {
    await page.locator("[data-testid=onboarding-begin]").click();
    const reached = await page.locator("[data-testid=onboarding][data-scene=signin]").waitFor({ timeout: 30000 }).then(() => true, () => false);
    if (!reached) {
      const identity = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("identity_status", {}).catch((e) => `error: ${e}`));
      throw new Error(`no sign-in scene (identity_status answered ${JSON.stringify(identity)})`);
    }
    await screen_checks(page, "02-sign-in");
    // The first launch's own tune plays from the sign-in on.
    await page.waitForFunction(() => window.__zembraneMusic?.current === "Onboarding", null, { timeout: 30000 });
    await page.locator("[data-testid=sign-in-start]").click();
    await page.waitForFunction(() => document.querySelector("[data-testid=sign-in-cancel]") !== null);
    let address = null;
    for (let i = 0; i < 200 && !address; i++) {
      if (existsSync(opened)) address = readFileSync(opened, "utf8").trim().split("\n").pop();
      else await new Promise((r) => setTimeout(r, 50));
    }
    if (!address?.startsWith(issuer.said.issuer)) throw new Error(`the program opened ${address}`);
    const browser_tab = await context.newPage();
    await browser_tab.goto(address);
    await browser_tab.screenshot({ path: join(artefacts, "02b-sign-in-callback.png") });
    await browser_tab.close();
    // Signed in, the session opens and the onboarding goes on with the name.
    const named = await page.locator("[data-testid=onboarding][data-scene=name]").waitFor({ timeout: 20000 }).then(() => true, () => false);
    if (!named) {
      await page.screenshot({ path: join(artefacts, "03-after-sign-in.png") });
      const where = await page.evaluate(() => `${document.querySelector("[data-screen]")?.getAttribute("data-screen")}: ${document.body.innerText.slice(0, 600).replace(/\s+/g, " ")}`);
      throw new Error(`after the sign-in the page shows ${where}`);
    }
    await screen_checks(page, "03-name");
  });

  await check("the name scene saves both names and the country picked from the list", async () => {
    await page.locator("[data-testid=given-name]").fill("Ada");
    await page.locator("[data-testid=family-name]").fill("Lovelace");
    expect_equal(await page.locator("[data-testid=name-continue]").isDisabled(), true, "Continue before a country");
    await page.locator("[data-testid=country]").fill("Germ");
    await page.locator("[data-testid=name-country-option-de]").click();
    await page.locator("[data-testid=name-continue]").click();
    const moved = await page.locator("[data-testid=onboarding][data-scene=weight]").waitFor({ timeout: 10000 }).then(() => true, () => false);
    if (!moved) {
      await screen_checks(page, "03b-name-not-saved");
      const said = await page.locator("[data-testid=onboarding] [role=alert]").innerText().catch(() => "nothing");
      throw new Error(`the name was not saved: ${said}`);
    }
  });

  await check("the rest of the onboarding walks to the hub", async () => {
    // The scene hands its ruler the focus a moment after it shows; a rider
    // types once it has settled, and so does the run.
    await page.waitForFunction(() => document.activeElement?.getAttribute("data-testid") === "onboarding-weight-ruler", null, { timeout: 10000 });
    await page.locator("[data-testid=onboarding-weight]").fill("72");
    await page.locator("[data-testid=onboarding-weight]").press("Enter");
    expect_equal((await kept_settings(page)).riderMassKg, 72, "the weight kept by the program");
    await screen_checks(page, "04-weight");
    await page.locator("[data-testid=weight-continue]").click();
    // The hello greets with the saved given name and moves on by itself: one
    // picture of it, since it does not wait for the checks of every size.
    await page.locator("[data-testid=onboarding][data-scene=hello]").waitFor();
    await page.locator("[data-testid=hello-line] .sr", { hasText: "Hello, Ada." }).waitFor({ state: "attached", timeout: 5000 });
    await page.screenshot({ path: join(artefacts, "05-hello.png") });
    await page.locator("[data-testid=onboarding][data-scene=trainer]").waitFor({ timeout: 10000 });
    expect_equal(await page.locator("[data-testid=trainer-title]").innerText(), "Wake up your trainer", "the trainer scene before pairing");
    await screen_checks(page, "06-trainer");
    if ((await walk_onboarding(page, { stop_at: ["goal-why"] })) === "goal-why") await walk_goal_chapter(page, screen_checks);
    await page.locator("[data-testid=hub]").waitFor({ timeout: 20000 });
    await page.locator("[data-testid=loading-overlay]").waitFor({ state: "detached", timeout: 15000 }).catch(() => {});
    await screen_checks(page, "07-hub");
  });

  await check("the hub starts its background map-picture job once the rider is still: it fetches a world and loads the job's own chunk", async () => {
    await page.waitForFunction(() => performance.getEntriesByType("resource").some((e) => /\/assets\/picture-job-world-[^/]*\.js$/.test(e.name)), null, { timeout: 30000 });
  });

  await hub_checks(page, check, screen_checks);

  await check("the devices screen lists the kinds and says what it listens for", async () => {
    await page.locator("[data-testid=hub-devices]").click();
    await page.locator("[data-testid=devices]").waitFor();
    const hint = await page.locator("[data-testid=ring-hint]").innerText();
    if (!/Listening for trainers|Tap yours|No trainer found/.test(hint)) throw new Error(`hint: ${hint}`);
    await screen_checks(page, "08-devices");
  });

  await check("the devices screen's kind cards say what works, and Trouble connecting opens its help", async () => {
    // Shown while the window is tall enough (a short one keeps the ring in sight).
    await page.locator("[data-testid=kind-works-heart_rate]", { hasText: "Any Bluetooth chest strap or armband." }).waitFor({ state: "attached" });
    const trouble = page.locator("[data-testid=devices-trouble]");
    await trouble.locator("summary").click();
    await trouble.getByText(/wake it by turning the cranks/).waitFor();
    await screen_checks(page, "08a-devices-trouble");
    await trouble.locator("summary").click();
  });

  await check("the virtual trainer pairs from the ring, and its power shows", async () => {
    await page.locator("[data-testid=device-pill]", { hasText: /Trainer/i }).first().click();
    await page.locator("[data-testid=ring-hint]", { hasText: "Connected" }).waitFor({ timeout: 20000 });
    await screen_checks(page, "08b-devices-paired");
    await back_to_hub(page);
  });
  await devices_and_backdrop_checks({ page, check, screen_checks, expect_equal });

  await sound_checks(page, check);

  await check("the rider profile keeps the weight and shows the zones", async () => {
    await page.locator("[data-testid=hub-rider]").click();
    await page.locator("[data-testid=rider]").waitFor();
    const kept = await page.locator("[data-testid=rider-weight]").inputValue();
    await page.locator("[data-testid=rider-weight]").fill("abc");
    await page.locator("[data-testid=rider-weight]").press("Enter");
    await page.getByText(`That isn't a number. Kept ${kept} kg.`).waitFor();
    expect_equal(await page.locator("[data-testid=rider-weight]").inputValue(), kept, "weight kept");
    await page.locator("[data-testid=rider-ftp]").fill("250");
    await page.locator("[data-testid=rider-ftp]").press("Enter");
    await page.locator("[data-testid=zones]", { hasText: "140–189" }).waitFor();
    await screen_checks(page, "09-rider");
    await back_to_hub(page);
  });

  await plan_checks({ page, check, screen_checks, expect_equal, directory });

  await check("the rider screen's kit link and the hub's kit door open the kit room", async () => {
    await page.locator("[data-testid=hub-rider]").click();
    const link = page.locator("[data-testid=rider-kit]");
    await link.waitFor();
    expect_equal((await link.innerText()).trim(), "Kit: change your look →", "kit link");
    await link.click();
    await page.locator("[data-screen=kit]").waitFor();
    await back_to_hub(page);
    await page.locator("[data-testid=hub-kit]").click();
    await page.locator("[data-screen=kit]").waitFor();
    await back_to_hub(page);
  });

  await check("the roads room offers the demo world's roads", async () => {
    await page.locator("[data-testid=hub-roads]").click();
    await page.locator("[data-testid=roads]").waitFor();
    await page.locator("[data-testid=road-card]").first().waitFor({ timeout: 10000 });
    const names = await page.locator("[data-testid=road-card]").allInnerTexts();
    if (!names.some((n) => /Lakeside/i.test(n))) throw new Error(`roads: ${names.join(" | ")}`);
    await page.locator("[data-testid=road-card]").first().click();
    await screen_checks(page, "10-roads");
  });

  await check("the workouts room lists the built-in workouts and their blocks", async () => {
    await back_to_hub(page);
    await page.locator("[data-testid=hub-workouts]").click();
    await page.locator("[data-testid=workouts]").waitFor();
    await page.locator("[data-testid=workout-card]").first().waitFor({ timeout: 10000 });
    await screen_checks(page, "11-workouts");
    await back_to_hub(page);
    await page.locator("[data-testid=hub-groups]").click();
    await page.locator("[data-testid=groups]").waitFor();
    await screen_checks(page, "12-groups");
    await back_to_hub(page);
  });

  await check("a workout imported through the program's own file dialog appears in Workouts", async () => {
    await page.locator("[data-testid=hub-workouts]").click();
    await page.locator("[data-testid=workouts]").waitFor();
    await page.locator("[data-testid=workout-import]").click();
    await page.locator("[data-testid=workout-card]", { hasText: "Hill repeats" }).waitFor({ timeout: 10000 });
    const listed = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("list_workouts", {}));
    if (!JSON.stringify(listed).includes("Hill repeats")) throw new Error(`the program lists ${JSON.stringify(listed).slice(0, 300)}`);
    await screen_checks(page, "11b-workout-imported");
    await back_to_hub(page);
  });

  await check("a workout on a demo-world road: the health notice, then the HUD follows the trainer", async () => {
    await page.locator("[data-testid=hub-workouts]").click();
    await page.locator("[data-testid=workout-card]").first().waitFor({ timeout: 10000 });
    // A workout of blocks (the ramp test has its own dialog).
    const cards = page.locator("[data-testid=workout-card]");
    for (let i = 0; i < (await cards.count()); i++) {
      await cards.nth(i).click();
      if (!/test/i.test(await page.locator("[data-testid=start-workout]").innerText())) break;
    }
    const workout = await page.locator("[data-testid=workout-name]").innerText();
    // The demo world has none of the workout roads: the rider picks its road.
    await page.locator("[data-testid=workout-road]").click();
    await page.locator("[data-testid=road-chooser]").waitFor();
    await screen_checks(page, "13a-workout-road");
    await page.locator("[data-testid=road-chooser]").getByText(/Lakeside/).first().click();
    await page.locator("[data-testid=road-chooser]").waitFor({ state: "detached" });
    if (!/Lakeside/i.test(await page.locator("[data-testid=workout-road]").innerText())) throw new Error("the workout has no road");
    await page.locator("[data-testid=start-workout]").click();
    await page.locator("[data-testid=health-notice]").waitFor();
    await screen_checks(page, "13-health-notice");
    await page.locator("[data-testid=health-notice-accept]").click();
    const riding = await page.locator("[data-testid=ride]").waitFor({ timeout: 20000 }).then(() => true, () => false);
    if (!riding) {
      await screen_checks(page, "14-ride-error");
      const popup = await page.locator("[data-testid=ride-error]").innerText().catch(() => "no popup");
      throw new Error(`the ride did not start: ${popup.replace(/\s+/g, " ")}`);
    }
    ride_started = true;
    await page.waitForFunction(() => Number(document.querySelector("[data-testid=hud-power]")?.textContent) > 0, null, { timeout: 30000 });
    await page.waitForFunction(() => Number(document.querySelector("[data-testid=hud-speed]")?.textContent) > 0, null, { timeout: 30000 });
    await page.locator("[data-testid=workout-panel]").waitFor();
    expect_equal(await page.locator("[data-testid=workout-panel]").getAttribute("aria-label"), workout, "the workout panel's workout");
    await screen_checks(page, "14-ride-live");
    // The ride plays its tune's song from the first drop.
    await page.waitForFunction(() => window.__zembraneMusic?.section === "drop", null, { timeout: 30000 });
    if ((await music_now(page))?.current === "Onboarding") throw new Error("the ride plays the first launch's tune");
  });

  await check("without 3D graphics the ride says so in plain words over the road, and leaves out the minimap it cannot draw", async () => {
    if (!ride_started) throw new Error("no ride started");
    const said = page.locator("[data-testid=world-failed][data-kind=no_webgl]");
    await said.waitFor({ timeout: 30000 });
    if (!/could not start 3D graphics/.test(await said.innerText())) throw new Error(`the ride says: ${await said.innerText()}`);
    expect_equal(await page.locator("[data-testid=hud-minimap]").count(), 0, "a minimap without a world");
    // Nothing of the ride screen (its HUD, the gear widget) lies over the
    // sentence; the guided tour, starting by itself, may pass over it.
    const covered = await said.evaluate((el) => {
      const r = el.getBoundingClientRect();
      // Inside its rounded corners.
      const points = [[r.left + 16, r.top + 16], [r.right - 16, r.top + 16], [r.left + r.width / 2, r.top + r.height / 2], [r.left + 16, r.bottom - 16], [r.right - 16, r.bottom - 16]];
      const ride = document.querySelector("[data-testid=ride]");
      return points
        .map(([x, y]) => document.elementsFromPoint(x, y).find((hit) => ride?.contains(hit)))
        .filter((hit) => hit && !el.contains(hit))
        .map((hit) => hit.outerHTML.slice(0, 60));
    });
    expect_equal(covered, [], "what of the ride screen lies over the sentence");
  });

  await ride_tour_and_observer({ page, check, screen_checks, expect_equal, artefacts });
  await ride_menu_devices({ page, check, screen_checks, expect_equal, artefacts });

  await check("a shift moves the gear, and skipping a block moves the workout on", async () => {
    if (!ride_started) throw new Error("no ride started");
    const gear = page.locator("[data-testid=gear]");
    const before = await gear.innerText();
    await page.locator("[data-testid=shift-harder]").click();
    if (!/ERG/.test(before)) await page.waitForFunction((b) => document.querySelector("[data-testid=gear]")?.textContent !== b, before, { timeout: 10000 });
    const block = Number(await page.locator("[data-testid=workout-panel]").getAttribute("data-block"));
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=ride-menu]").waitFor();
    await screen_checks(page, "15-ride-menu-live");
    await page.locator("[data-testid=skip-block]").click();
    await page.waitForFunction((b) => Number(document.querySelector("[data-testid=workout-panel]")?.getAttribute("data-block")) > b, block, { timeout: 10000 });
  });

  await check("ending the ride shows its summary, the ride is listed, and it exports as TCX", async () => {
    if (!ride_started) throw new Error("no ride started");
    if (!(await page.locator("[data-testid=ride-menu]").isVisible())) await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=end-ride]").click();
    await page.locator("[data-testid=end-ride-confirm]").click();
    await page.locator("[data-testid=summary]").waitFor({ timeout: 20000 });
    await page.waitForFunction(() => parseFloat(document.querySelector("[data-testid=sum-power]")?.textContent ?? "") > 0, null, { timeout: 10000 });
    const time = await page.locator("[data-testid=sum-time]").innerText();
    if (!/[1-9]/.test(time)) throw new Error(`summary time: ${time}`);
    await screen_checks(page, "17-summary");
    await check_summary_cards(page, screen_checks, artefacts);
    const rides = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("list_rides", {}));
    if (!Array.isArray(rides) || rides.length !== 1) throw new Error(`ride list: ${JSON.stringify(rides).slice(0, 300)}`);
    await page.locator("[data-testid=export-tcx]").click();
    const line = await page.locator("[data-testid=export-line]").innerText({ timeout: 10000 });
    const saved = line.match(/Saved to (.*\.tcx)/i);
    if (!saved) throw new Error(`export: ${line}`);
    if (!/<TrainingCenterDatabase/.test(readFileSync(saved[1].trim(), "utf8"))) throw new Error(`${saved[1]} is not TCX`);
    const mode = (statSync(saved[1].trim()).mode & 0o777).toString(8);
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub]").waitFor();
    expect_equal(mode, "600", "the export readable by the rider only");
  });

  // The addresses the program opened in the system browser, newest last.
  async function opened_address(wanted) {
    for (let i = 0; i < 200; i++) {
      const found = existsSync(opened) ? readFileSync(opened, "utf8").trim().split("\n").filter(wanted).pop() : undefined;
      if (found) return found;
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error("the program opened no such address");
  }
  await settings_checks({ page, check, screen_checks, expect_equal, opened_address });

  await check_your_rides({ page, check, screen_checks, expect_equal });
  await kit_ride_checks({ page, check, screen_checks, expect_equal });

  await check("a second ride in the run: a group ride with its pacer, whose summary moves the level", async () => {
    const xp_before = await page.getByText(/XP to \d/).first().innerText();
    await page.locator("[data-testid=hub-groups]").click();
    // A group out on the road the session server rides (the groups take their
    // roads in turns by the day, and one of them rides the town on alternate days).
    const card = page.locator("[data-testid=group-card]", { hasText: /Lakeside Hills Loop ·/ }).first();
    await card.click({ timeout: 15000 });
    const pacer = (await card.locator(".title").innerText()).trim();
    await page.locator("[data-testid=join-group]").click();
    await page.locator("[data-testid=ride]").waitFor({ timeout: 20000 });
    await page.locator("[data-testid=hud-riders]", { hasText: pacer }).waitFor({ timeout: 30000 });
    // The first ride's rider left the session with its ride: the rider is
    // listed once.
    await page.waitForTimeout(1500);
    const named = await page.locator("[data-testid=hud-riders] li .name").allInnerTexts();
    expect_equal(named.filter((n) => n.includes("Lovelace")).length, 1, `the rider in the list ${JSON.stringify(named)}`);
    await screen_checks(page, "18-group-ride");
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=end-ride]").click();
    await page.locator("[data-testid=end-ride-confirm]").click();
    await page.locator("[data-testid=summary]").waitFor({ timeout: 20000 });
    await screen_checks(page, "19-group-summary");
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub]").waitFor();
    // The directory credits the ride: the hub's level line moves on.
    await page.getByText(/XP to \d/).first().filter({ hasNotText: xp_before }).waitFor({ timeout: 20000 }).catch(async () => {
      throw new Error(`the hub still says ${await page.getByText(/XP to \d/).first().innerText()}`);
    });
  });

  await check("a ramp test: its first-test notice, the ride, and its start reported as a threshold test", async () => {
    await page.locator("[data-testid=hub-workouts]").click();
    await page.locator("[data-testid=workouts]").waitFor();
    const cards = page.locator("[data-testid=workout-card]");
    await cards.first().waitFor({ timeout: 10000 });
    // The room opens on every workout; the ramp test's button says so.
    let found = false;
    for (let i = 0; i < (await cards.count()) && !found; i++) {
      await cards.nth(i).click();
      found = /test/i.test(await page.locator("[data-testid=start-workout]").innerText());
    }
    if (!found) throw new Error(`no ramp test among ${JSON.stringify(await cards.allInnerTexts())}`);
    // The earlier rides' starts are among the reports already: this ride's is
    // the one that comes after them, however late the report arrives.
    const ride_starts = async () => (await usage_reports()).map((r) => JSON.parse(r.body)?.payload).filter((p) => p?.name === "ride-started");
    const before = (await ride_starts()).length;
    await page.locator("[data-testid=start-workout]").click();
    const first_test = page.locator("[data-testid=first-test]");
    await first_test.waitFor();
    await screen_checks(page, "19a-first-ramp-test");
    await first_test.getByRole("button", { name: "Start" }).click();
    await page.locator("[data-testid=ride]").waitFor({ timeout: 20000 });
    await page.waitForFunction(() => Number(document.querySelector("[data-testid=hud-power]")?.textContent) > 0, null, { timeout: 30000 });
    // An earlier ride's report may still come in late: this ride's is the new
    // start that says it is a threshold test.
    let fresh = [];
    for (let i = 0; i < 200 && !fresh.some((p) => p?.data?.ftp_test === "on"); i++) {
      fresh = (await ride_starts()).slice(before);
      if (!fresh.some((p) => p?.data?.ftp_test === "on")) await new Promise((r) => setTimeout(r, 100));
    }
    expect_equal(fresh.filter((p) => p?.data?.ftp_test === "on").length, 1, `the ramp test's start reported once as a threshold test, among the new starts ${JSON.stringify(fresh)}`);
    await page.locator("[data-testid=ride-menu-button]").click();
    await page.locator("[data-testid=end-ride]").click();
    await page.locator("[data-testid=end-ride-confirm]").click();
    await page.locator("[data-testid=summary]").waitFor({ timeout: 20000 });
    await page.locator("[data-testid=summary-done]").click();
    await page.locator("[data-testid=hub]").waitFor();
  });

  await check("a ride start whose session the directory refuses shows the access screen with its message, and Try again goes back", async () => {
    await switch_fault(directory, "refused", "session");
    try {
      await page.locator("[data-testid=hub-groups]").click();
      await page.locator("[data-testid=group-card]", { hasText: /Lakeside Hills Loop ·/ }).first().click({ timeout: 15000 });
      await page.locator("[data-testid=join-group]").click();
      await page.locator("[data-testid=access]").waitFor({ timeout: 30000 });
      expect_equal(await page.locator("[data-testid=access-message]").innerText(), "This version of Zembrane is too old. Download the new one.", "the refusal's own message");
      await screen_checks(page, "19b-session-refused");
    } finally {
      await switch_fault(directory, "", "");
    }
    await page.locator("[data-testid=access-retry]").click();
    await page.locator("[data-testid=access]").waitFor({ state: "detached", timeout: 20000 });
    await page.locator("[data-testid=hub]").waitFor({ timeout: 20000 });
  });

  await ride_picture_notice({ page, check, screen_checks, expect_equal });

  await ride_gates({ page, check, screen_checks, expect_equal, artefacts });

  await check("the ride screen's test frame rides a world of the catalogue: its world, the HUD and its menu", async () => {
    const ride = await context.newPage();
    await ride.goto(`${server.origin}/index.html?screen=ride&time_scale=4`);
    await ride.locator("[data-testid=ride]").waitFor();
    // The frame's debug road loads the world of a road the catalogue has:
    // the world view comes up (and, in this browser without 3D graphics,
    // says it cannot draw), where a world that failed to load would have
    // ended the ride with its notice.
    await ride.locator("[data-testid=world-canvas], [data-testid=world-failed][data-kind=no_webgl]").first().waitFor({ timeout: 30000 });
    await ride.waitForFunction(() => Number(document.querySelector("[data-testid=hud-power]")?.textContent) > 0);
    await ride.waitForFunction(() => Number(document.querySelector("[data-testid=hud-speed]")?.textContent) > 0);
    await screen_checks(ride, "15-ride");
    expect_equal(await ride.locator("[data-testid=world-failed]:not([data-kind=no_webgl]), [data-testid=ride-error]").count(), 0, "a failed world or start in the frame");
    await ride.locator("[data-testid=ride-menu-button]").click();
    await ride.locator("[data-testid=ride-menu]").waitFor();
    await screen_checks(ride, "16-ride-menu");
    await ride.locator("[data-testid=end-ride]").click();
    await ride.locator("[data-testid=end-confirm]").waitFor();
    expect_equal(await ride.evaluate(() => document.activeElement?.textContent?.trim()), "Keep riding", "focus");
    for (let i = 0; i < 2; i++) await ride.keyboard.press("Escape");
    await ride.locator("[data-testid=ride-menu]").waitFor({ state: "detached" });
    await ride.close();
  });

  await check("no page errors", async () => expect_equal(errors, [], "page errors"));
  await check("a peer's name that looks like markup was never made into elements nor opened a dialog", async () => {
    expect_equal(await page.evaluate(() => window.__peerMarkup), [], "elements made of a peer's text");
    expect_equal(dialogs, [], "dialogs");
  });

  await check("after a restart of the program the hub opens at once, still signed in, with everything the page kept", async () => {
    const before = await kept_settings(page);
    await context.close();
    await stop_server(server);
    server = await start_server(program, server_env);
    // A new start has a new address, and with it a new origin: what the page
    // keeps comes from the program, not from the browser.
    const again = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale: "en-GB" });
    const back = await again.newPage();
    back.setDefaultTimeout(10000);
    const back_errors = [];
    back.on("pageerror", (e) => back_errors.push(String(e)));
    await back.goto(server.url);
    await back.locator("[data-testid=hub]").waitFor({ timeout: 20000 });
    expect_equal(await back.locator("[data-testid=onboarding]").count(), 0, "no onboarding");
    const identity = await back.evaluate(() => window.__ZEMBRANE__.core.invoke("identity_status", {}));
    expect_equal(identity?.state, "signed_in", "still signed in");
    const after = await kept_settings(back);
    for (const key of ["riderMassKg", "ftpW", "setupDone", "tourSeen", "interfaceSize", "minimap", "onboardedAccounts"]) {
      expect_equal(after[key], before[key], `${key} kept`);
    }
    await back.locator("[data-testid=loading-overlay]").waitFor({ state: "detached", timeout: 15000 }).catch(() => {});
    await back.locator("[data-testid=welcome-back]").waitFor({ state: "detached", timeout: 15000 }).catch(() => {});
    await screen_checks(back, "30-hub-after-restart");
    // A ride from the hub: neither the health notice nor the tour again.
    await back.locator("[data-testid=hub-ride]").click();
    const gate = await Promise.race([
      back.locator("[data-testid=health-notice]").waitFor({ timeout: 15000 }).then(() => "health notice"),
      back.locator("[data-testid=roads], [data-testid=ride], [data-testid=devices-before-ride]").first().waitFor({ timeout: 15000 }).then(() => "on"),
    ]);
    expect_equal(gate, "on", "what the ride start meets");
    expect_equal(back_errors, [], "page errors after the restart");
    await again.close();
  });

  await check("signing out in the settings ends the sign-in, and the next start lands on the sign-in", async () => {
    // A launch address lets one window in: a start of its own for this page.
    await stop_server(server);
    server = await start_server(program, server_env);
    const out = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale: "en-GB" });
    const page = await out.newPage();
    page.setDefaultTimeout(15000);
    await page.goto(server.url);
    await page.locator("[data-testid=hub]").waitFor({ timeout: 20000 });
    await page.locator("[data-testid=welcome-back]").waitFor({ state: "detached", timeout: 15000 }).catch(() => {});
    await page.locator("[data-testid=hub-settings]").click();
    await page.locator("[data-testid=settings-category-app]").click();
    await page.locator("[data-testid=settings-sign-out]").click();
    await page.locator("[data-testid=sign-in-start]").waitFor();
    expect_equal(await page.locator("[data-testid=settings-sign-out-failure]").count(), 0, "no sign-out failure");
    const identity = await page.evaluate(() => window.__ZEMBRANE__.core.invoke("identity_status", {}));
    expect_equal(identity?.state, "signed_out", "signed out");
    await out.close();
    await stop_server(server);
    server = await start_server(program, server_env);
    const next = await browser.newContext({ viewport: { width: 1920, height: 1080 }, locale: "en-GB" });
    const again = await next.newPage();
    await again.goto(server.url);
    await again.locator("[data-testid=sign-in-start]").waitFor({ timeout: 20000 });
    await screen_checks(again, "31-sign-in-after-sign-out");
    // The rider starts a sign-in and closes the window while it waits for
    // the browser: the program ends at once, not when the wait runs out.
    await again.locator("[data-testid=sign-in-start]").click();
    await again.locator("[data-testid=sign-in-cancel]").waitFor();
    const ended = await close_window_and_time(again, server.child);
    server = null;
    console.log(`# closing the window during a pending sign-in: the program ended in ${ended.ms} ms`);
    expect_equal(ended.code, 0, "the program's exit code");
    await next.close();
  });

  await check("two make run starts on one clean data folder: the second finds the rider still signed in", async () => {
    await make_run_twice();
  });
} finally {
  await browser?.close();
  if (server) await stop_server(server);
  for (const c of children) c.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}

finish();
