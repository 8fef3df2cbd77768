// End-to-end: the program started as root under Xvfb (the CI's own account),
// signing in through the sign-in's fallback as a rider on such a machine
// meets it. The window cannot be shown (the browser plays Chromium's
// refusal, so the program prints its address and this run's page opens it,
// as a rider opens the printed address); the sign-in page opens in the
// Chromium the program starts itself, as root, with its window's switches,
// and that browser does not trust this run's issuer, so it never comes back.
// The page then shows the address to open by hand; this run reads it from
// the screen and opens it in its own page, which trusts the issuer's key
// alone. Nothing is written into the page's storage.
//
//   node e2e/first-hour-root.mjs PROGRAM TOOLS_DIR ARTEFACT_DIR
import { spawn } from "node:child_process";
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { checks, launch_browser, spki_pin, start_server, start_sign_in_peers, stop_server } from "./harness.mjs";
import { LOOPBACK_ENV } from "./loopback.mjs";
import { walk_onboarding } from "./onboarding.mjs";

const [program, tools, artefacts] = process.argv.slice(2);
if (!program || !tools || !artefacts) {
  console.error("usage: node e2e/first-hour-root.mjs PROGRAM TOOLS_DIR ARTEFACT_DIR");
  process.exit(2);
}
if (process.getuid() !== 0) {
  console.log("first-hour-root: skipped: this run is the root account's (as CI runs)");
  process.exit(0);
}
if (!existsSync("/usr/bin/Xvfb")) {
  console.error("first-hour-root: Xvfb is not installed (scripts/setup.sh installs it)");
  process.exit(1);
}
mkdirSync(artefacts, { recursive: true });
const worlds = resolve(dirname(fileURLToPath(import.meta.url)), "../../worlds");
const { check, finish } = checks();
const home = mkdtempSync(join(tmpdir(), "zembrane-root-"));
const children = [];
let server = null;
let browser = null;

// An X server of this run's own; answers its display (":N").
function start_xvfb() {
  return new Promise((resolve_, reject) => {
    const child = spawn("Xvfb", ["-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "1280x800x24"], {
      stdio: ["ignore", "ignore", "ignore", "pipe"],
    });
    children.push(child);
    child.on("error", reject);
    const timer = setTimeout(() => reject(new Error("Xvfb said no display")), 10000);
    child.stdio[3].once("data", (c) => {
      clearTimeout(timer);
      resolve_(`:${String(c).trim()}`);
    });
  });
}

try {
  const display = await start_xvfb();
  const { directory, issuer, authority } = await start_sign_in_peers(
    tools,
    home,
    children,
    ["--route", join(worlds, "demo-loop.ride.json")],
    ["--road", "demo-loop:Lakeside Hills loop"],
  );
  // The program's browser: its window ends at once as Chromium does where
  // it cannot run; any other start (the sign-in) is Chromium itself.
  const started = join(home, "browser-starts.txt");
  const chromium = existsSync("/usr/bin/chromium") ? "/usr/bin/chromium" : "/usr/bin/chromium-browser";
  const wrapper = join(home, "browser");
  writeFileSync(
    wrapper,
    `#!/bin/sh
printf '%s\\n' "$*" >> '${started}'
case "$*" in *launch.html*)
  echo '[1:1:0101/000000.0:ERROR:zygote_host_impl_linux.cc(100)] Running as root without --no-sandbox is not supported.' >&2
  exit 1 ;;
esac
exec '${chromium}' "$@"
`,
  );
  chmodSync(wrapper, 0o755);
  server = await start_server(program, {
    ...LOOPBACK_ENV,
    HOME: home,
    DISPLAY: display,
    QUILLMOST_DATA_DIR: join(home, "data"),
    QUILLMOST_BROWSER: wrapper,
    QUILLMOST_DEV_AUTHORITY: authority,
    QUILLMOST_DIRECTORY_URL: directory.said.address,
    QUILLMOST_ISSUER: issuer.said.issuer,
    QUILLMOST_BLUETOOTH: "virtual",
    DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(home, "no-bus")}`,
    QUILLMOST_LOG: "info",
  });
  browser = await launch_browser([`--ignore-certificate-errors-spki-list=${spki_pin(join(home, "issuer", "server.pem"))}`]);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, locale: "en-GB" });
  const page = await context.newPage();
  await page.goto(server.url);

  await check("the onboarding reaches the sign-in scene", async () => {
    const scene = await walk_onboarding(page, { stop_at: ["signin"] });
    if (scene !== "signin") throw new Error(`the walk stopped at ${scene}`);
  });

  let address = null;
  await check("the sign-in opens in the program's own Chromium, as root, and shows the address when it does not come back", async () => {
    await page.locator("[data-testid=sign-in-start]").click();
    // The program's browser waits on a certificate it does not trust; the
    // page offers the address once the wait has gone on (20 s).
    const help = page.locator("[data-testid=sign-in-help]");
    await help.waitFor({ state: "visible", timeout: 60000 });
    const cause = await help.getAttribute("data-cause");
    if (cause !== "no_answer") throw new Error(`the help says ${cause}`);
    address = await page.locator("[data-testid=sign-in-address]").inputValue();
    if (!address.startsWith(`${issuer.said.issuer}/oauth/authorize?`)) throw new Error(`the address shown is ${address}`);
    const starts = readFileSync(started, "utf8").trim().split("\n");
    const sign_in_start = starts.find((s) => s.includes("/oauth/authorize"));
    if (!sign_in_start) throw new Error(`the program never opened the sign-in: ${starts.join(" | ")}`);
    for (const a of ["--no-sandbox", "--user-data-dir=", "--no-first-run"]) {
      if (!sign_in_start.includes(a)) throw new Error(`the sign-in browser lacks ${a}: ${sign_in_start}`);
    }
    await page.screenshot({ path: join(artefacts, "sign-in-help.png") });
  });

  await check("the address opened by hand signs the rider in", async () => {
    const by_hand = await context.newPage();
    await by_hand.goto(address);
    await page.locator("[data-testid=signed-in]").waitFor({ state: "visible", timeout: 30000 });
    await by_hand.close();
    await page.screenshot({ path: join(artefacts, "signed-in.png") });
  });

  await check("closing the program ends it and its sign-in browser", async () => {
    const at = Date.now();
    const code = await stop_server(server);
    server = null;
    if (code !== 0) throw new Error(`the program ended with ${code}`);
    if (Date.now() - at > 10000) throw new Error(`the program took ${Date.now() - at} ms to end`);
  });
} catch (e) {
  await check("the run set up", async () => {
    throw e;
  });
} finally {
  if (browser) await browser.close();
  if (server) await stop_server(server);
  for (const child of children.reverse()) child.kill("SIGTERM");
  rmSync(home, { recursive: true, force: true });
}
finish();
