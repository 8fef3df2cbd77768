// The way to a ride on a filmed road through the whole program: the
// stand-ins of the main road (issuer, directory offering the road, session
// server on its ride profile), a rider signed in and onboarded, the virtual
// trainer paired, the road chosen in the roads room.
import { appendFileSync, chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { launch_browser, spki_pin, start_keyring, start_server, start_sign_in_peers, stop_server } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";
import { walk_onboarding } from "./onboarding.mjs";

// Up to the filmed road's card in the roads room; `road` is { road_id,
// road_name, ride_file, ride_sha256 }, the filmed road of the program's
// catalogue and its ride profile. Answers { page, context, errors, stop }.
export async function to_filmed_road({ browser, program, tools, home, host_base, road, wait_ms }) {
  const at_hub = await to_hub({
    browser, program, tools, home, wait_ms,
    // A refused load and then the ride: two rides on one server, as `make run`
    // keeps it; at the rider's own pace, so the test road's twenty seconds of
    // film outlast a loaded machine's start of the ride.
    session_args: ["--route", road.ride_file, "--time-scale", "1", "--keep-serving", "true", ...(road.ride_sha256 ? ["--ride-sha256", road.ride_sha256] : [])],
    directory_args: ["--road", `${road.road_id}:${road.road_name}`],
    env: { QUILLMOST_VIDEO_HOST: host_base },
  });
  try {
    // The filmed road from the roads room.
    const { page } = at_hub;
    await page.locator("[data-testid=hub-roads]").click();
    await page.locator("[data-testid=roads]").waitFor();
    await page.locator("[data-testid=road-card]", { hasText: road.road_name }).first().click();
    return at_hub;
  } catch (e) {
    await at_hub.stop();
    throw e;
  }
}

// A rider signed in through the issuer stand-in, onboarded, with the virtual
// trainer paired, on the hub of the program; `session_args` and
// `directory_args` go to the session server and the directory stand-ins,
// `env` to the program, whose authority file also holds the `authorities`
// (files of further stand-ins' authorities). Answers { page, context, errors,
// stop, directory, server, children, program_env }.
export async function to_hub({ browser, program, tools, home, session_args, directory_args, env = {}, authorities = [], wait_ms }) {
  const children = [];
  let server = null;
  const stop = async () => {
    if (server) await stop_server(server);
    for (const c of children) c.kill("SIGTERM");
  };
  try {
    const { directory, issuer, authority } = await start_sign_in_peers(tools, home, children, session_args, directory_args);
    for (const more of authorities) appendFileSync(authority, readFileSync(more, "utf8"));
    const bin = join(home, "bin");
    mkdirSync(bin, { recursive: true });
    const opened = join(home, "opened.txt");
    writeFileSync(join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
    chmodSync(join(bin, "xdg-open"), 0o755);
    const rider_home = join(home, "rider");
    mkdirSync(join(rider_home, "data"), { recursive: true });
    // The sign-in keeps its tokens in a keyring of the run's own.
    const keyring_env = await start_keyring(rider_home, children, wait_ms);
    const program_env = {
      ...keyring_env,
      ...LOOPBACK_ENV,
      HOME: rider_home,
      XDG_DATA_HOME: join(rider_home, "data"),
      XDG_CACHE_HOME: join(rider_home, "cache"),
      XDG_CONFIG_HOME: join(rider_home, "config"),
      PATH: `${bin}:${process.env.PATH}`,
      QUILLMOST_DEV_AUTHORITY: authority,
      QUILLMOST_DIRECTORY_URL: directory.said.address,
      QUILLMOST_ISSUER: issuer.said.issuer,
      QUILLMOST_BLUETOOTH: "virtual",
      ...env,
    };
    server = await start_server(program, program_env);
    const context = await browser.newContext({ viewport: { width: 800, height: 500 }, locale: "en-GB" });
    const page = await context.newPage();
    page.setDefaultTimeout(wait_ms);
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.goto(server.url);
    await page.waitForSelector("[data-testid=first-screen]");

    // Signed in through the issuer stand-in's page, then onboarded.
    await page.locator("[data-testid=onboarding][data-scene=welcome]").waitFor();
    await page.locator("[data-testid=onboarding-skip]").click();
    await page.locator("[data-testid=onboarding-begin]").click();
    await page.locator("[data-testid=onboarding][data-scene=signin]").waitFor();
    await page.locator("[data-testid=sign-in-start]").click();
    let address = null;
    for (const limit = Date.now() + wait_ms; !address && Date.now() < limit; ) {
      if (existsSync(opened)) address = readFileSync(opened, "utf8").trim().split("\n").pop();
      else await new Promise((r) => setTimeout(r, 50));
    }
    if (!address?.startsWith(issuer.said.issuer)) throw new Error(`the program opened ${address}`);
    // The sign-in address opens in the rider's own browser, not the program's
    // window: a browser of its own that trusts the issuer stand-in's key alone.
    const own_browser = await launch_browser([`--ignore-certificate-errors-spki-list=${spki_pin(join(home, "issuer", "server.pem"))}`]);
    try {
      const tab = await own_browser.newPage();
      await tab.goto(address);
    } finally {
      await own_browser.close();
    }
    const named = await page.locator("[data-testid=onboarding][data-scene=name]").waitFor().then(() => true, () => false);
    if (!named) {
      const where = await page.evaluate(() => document.body.innerText.slice(0, 400).replace(/\s+/g, " "));
      throw new Error(`after the sign-in the page shows: ${where}`);
    }
    await page.locator("[data-testid=given-name]").fill("Ada");
    await page.locator("[data-testid=family-name]").fill("Lovelace");
    await page.locator("[data-testid=country]").fill("Germ");
    await page.locator("[data-testid=name-country-option-de]").click();
    await page.locator("[data-testid=name-continue]").click();
    await page.locator("[data-testid=onboarding][data-scene=weight]").waitFor({ timeout: 10000 });
    await walk_onboarding(page);
    await page.locator("[data-testid=hub]").waitFor();
    await page.locator("[data-testid=loading-overlay]").waitFor({ state: "detached" }).catch(() => {});

    // The virtual trainer.
    await page.locator("[data-testid=hub-devices]").click();
    await page.locator("[data-testid=devices]").waitFor();
    await page.locator("[data-testid=device-pill]", { hasText: /Trainer/i }).first().click();
    await page.locator("[data-testid=ring-hint]", { hasText: "Connected" }).waitFor();
    await page.evaluate(() => document.activeElement?.blur?.());
    await page.keyboard.press("Escape");
    await page.locator("[data-testid=hub]").waitFor();
    return { page, context, errors, stop, directory, server, children, program_env };
  } catch (e) {
    await stop();
    throw e;
  }
}
