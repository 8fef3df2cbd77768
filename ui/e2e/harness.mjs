// Shared pieces of the end-to-end runs: start the native bridge server, find
// Debian's Chromium, open the launch address in a headless page.
import { spawn } from "node:child_process";
import { createReadStream, existsSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve, sep } from "node:path";
import { X509Certificate, createHash } from "node:crypto";
import { chromium } from "playwright-core";

export function chromium_path() {
  for (const p of [process.env.QUILLMOST_BROWSER, "/usr/bin/chromium", "/usr/bin/chromium-browser"]) {
    if (p && existsSync(p)) return p;
  }
  throw new Error("Chromium is not installed (apt-get install chromium)");
}

// The SHA-256 of a certificate's public key, as Chromium's pin list
// (--ignore-certificate-errors-spki-list) takes it: a browser trusts that one
// stand-in's key, and every other certificate stays checked.
export function spki_pin(pem_file) {
  const key = new X509Certificate(readFileSync(pem_file)).publicKey.export({ type: "spki", format: "der" });
  return createHash("sha256").update(key).digest("base64");
}

export async function launch_browser(extra_args = []) {
  return chromium.launch({
    executablePath: chromium_path(),
    headless: true,
    // The sandbox needs user namespaces, which CI's root account may lack.
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", ...extra_args],
  });
}

// Starts the server program and answers {child, url, origin, started_ms}
// once it has printed its launch address.
export function start_server(program, env = {}) {
  return new Promise((resolve, reject) => {
    const started_ms = Date.now();
    const child = spawn(program, [], {
      env: { ...process.env, QUILLMOST_LOG: "warn", ...env },
      stdio: ["ignore", "pipe", "inherit"],
    });
    let out = "";
    const timer = setTimeout(() => reject(new Error(`${program} printed no address`)), 10000);
    child.on("error", reject);
    child.on("exit", (code) => reject(new Error(`${program} ended early (${code})`)));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const m = out.match(/http:\/\/127\.0\.0\.1:\d+\/launch\?token=[0-9a-f]+/);
      if (m) {
        clearTimeout(timer);
        child.removeAllListeners("exit");
        const url = new URL(m[0]);
        resolve({ child, url: m[0], origin: url.origin, port: Number(url.port), started_ms, address_ms: Date.now() });
      }
    });
  });
}

// A stand-in program of tools/: started, its "key=value" / "key value" lines
// read into `said` until it says "ready": {child, said}.
export function stand_in(path, args) {
  return new Promise((resolve_, reject) => {
    const child = spawn(path, args, { stdio: ["ignore", "pipe", "pipe"] });
    const said = {};
    let out = "";
    let err = "";
    const timer = setTimeout(() => reject(new Error(`${path} did not say ready: ${err}`)), 10000);
    child.on("error", reject);
    child.stderr.on("data", (c) => (err += c));
    child.stdout.on("data", (chunk) => {
      out += chunk;
      for (const line of out.split("\n")) {
        const m = line.match(/^([a-z_-]+)[= ](.*)$/);
        if (m) said[m[1]] = m[2];
      }
      if (/^ready$/m.test(out)) {
        clearTimeout(timer);
        resolve_({ child, said });
      }
    });
  });
}

export function stop_server(server) {
  return new Promise((resolve) => {
    // A child ended by a signal (a run that killed it) has no exit code, only its signal.
    if (server.child.exitCode !== null || server.child.signalCode !== null) return resolve(server.child.exitCode ?? server.child.signalCode);
    server.child.on("exit", (code) => resolve(code));
    server.child.kill("SIGTERM");
  });
}

// A server program with a fresh home and data folders of its own (its launch
// address works once, for one browser profile): {server, home}.
export async function start_server_at_home(program, env = {}) {
  const home = mkdtempSync(join(tmpdir(), "zembrane-e2e-"));
  const server = await start_server(program, {
    ...env,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
  });
  return { server, home };
}

// Stops each server of start_server_at_home and removes its home.
export async function stop_servers_at_home(started) {
  for (const { server, home } of started) {
    await stop_server(server);
    rmSync(home, { recursive: true, force: true });
  }
}

// Throws unless both are the same JSON.
export function expect_equal(got, want, what) {
  const a = JSON.stringify(got);
  const b = JSON.stringify(want);
  if (a !== b) throw new Error(`${what}: got ${a}, want ${b}`);
}

// The peers a signed-in program needs, as the run command starts them: the
// session server (`session_args`), the directory pointed at it
// (`directory_args`) and the sign-in issuer, with one file of both their
// authorities for the program to trust; their processes join `children`.
export async function start_sign_in_peers(tools, home, children, session_args, directory_args) {
  const session = await stand_in(join(tools, "session-server/quillmost-session-server"), ["--port", "0", ...session_args]);
  children.push(session.child);
  const directory = await stand_in(join(tools, "directory-stand-in/quillmost-directory"), [
    "--port", "0", "--session-server", `127.0.0.1:${session.said.tcp_port}`, ...directory_args,
  ]);
  children.push(directory.child);
  const issuer = await stand_in(join(tools, "issuer-stand-in/quillmost-issuer"), ["--port", "0", "--dir", join(home, "issuer")]);
  children.push(issuer.child);
  const authority = join(home, "authority.pem");
  writeFileSync(authority, readFileSync(directory.said.ca, "utf8") + readFileSync(issuer.said.authority, "utf8"));
  return { session, directory, issuer, authority };
}

// The Secret Service of one run, where the machine has one: a private session
// bus with an unlocked keyring in `home`; its processes join `children`.
// Answers the environment that points a program at it ({} without one).
export async function start_keyring(home, children, wait_ms) {
  if (!existsSync("/usr/bin/gnome-keyring-daemon")) return {};
  const bus = await new Promise((resolve_, reject) => {
    const child = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "inherit"] });
    children.push(child);
    child.on("error", reject);
    child.stdout.once("data", (c) => resolve_(String(c).trim()));
  });
  const keyring = spawn("gnome-keyring-daemon", ["--unlock", "--components=secrets", "--foreground"], {
    env: { ...process.env, HOME: home, XDG_DATA_HOME: join(home, "data"), DBUS_SESSION_BUS_ADDRESS: bus },
    stdio: ["pipe", "ignore", "ignore"],
  });
  children.push(keyring);
  // The login keyring is made and unlocked with a password of this run.
  keyring.stdin.end("e2e");
  const login = join(home, "data", "keyrings", "login.keyring");
  for (const limit = Date.now() + wait_ms; !existsSync(login) && Date.now() < limit; ) await new Promise((r) => setTimeout(r, 50));
  return { DBUS_SESSION_BUS_ADDRESS: bus };
}

// The checks of one run: each named, timed and counted; `finish` prints the
// closing count and ends the process with its verdict.
export function checks() {
  let passed = 0;
  let failed = 0;
  return {
    async check(name, body) {
      const started = Date.now();
      try {
        await body();
        passed++;
        console.log(`ok - ${name} (${Date.now() - started} ms)`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${name}\n  ${String(e?.stack ?? e).split("\n").join("\n  ")}`);
      }
    },
    finish() {
      console.log(`${passed} passed, ${failed} failed`);
      process.exit(failed === 0 ? 0 : 1);
    },
  };
}

// Serves the files of a built interface folder on loopback (nothing outside
// it): {origin, close()}.
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css", ".json": "application/json", ".svg": "image/svg+xml", ".woff2": "font/woff2", ".png": "image/png" };
export async function serve_folder(folder) {
  const root = resolve(folder);
  const server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url, "http://x").pathname);
    const file = resolve(root, "." + (path === "/" ? "/index.html" : path));
    if (!file.startsWith(root + sep) || !existsSync(file) || !statSync(file).isFile()) return void res.writeHead(404).end();
    res.writeHead(200, { "content-type": TYPES[extname(file)] ?? "application/octet-stream" });
    createReadStream(file).pipe(res);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { origin: `http://127.0.0.1:${server.address().port}`, close: () => new Promise((r) => server.close(r)) };
}

// Every text whose box is narrower than the text it holds: the smallest
// boxes holding text (no box inside them but inline ones), and the page.
// Runs in the page (page.evaluate(overflowing)).
export function overflowing() {
  const found = [];
  const describe = (el) => el.closest("[data-testid]")?.dataset.testid ?? el.tagName.toLowerCase();
  for (const el of document.querySelectorAll("body *")) {
    const style = getComputedStyle(el);
    if (style.display === "inline" || style.display === "contents" || style.visibility === "hidden") continue;
    if (!el.getClientRects().length || el.clientWidth === 0) continue;
    // Text for screen readers only, clipped to nothing on purpose.
    if (style.position === "absolute" && style.clip !== "auto" && el.clientWidth <= 1) continue;
    if (!el.textContent.trim()) continue;
    const blocks = [...el.children].some((c) => !["inline", "none", "contents"].includes(getComputedStyle(c).display));
    if (blocks) continue;
    if (el.scrollWidth > el.clientWidth + 1 || (style.textOverflow === "ellipsis" && el.scrollWidth > el.clientWidth)) {
      found.push(`${describe(el)} "${el.textContent.trim().slice(0, 50)}" ${el.scrollWidth} > ${el.clientWidth}`);
    }
  }
  if (document.documentElement.scrollWidth > window.innerWidth) {
    found.push(`page ${document.documentElement.scrollWidth} > ${window.innerWidth}`);
  }
  return found;
}

// What the page keeps under a key, as the program holds it: read (never
// written) from the native store, once the page's latest burst of changes
// has gone through; a plain browser's page keeps it in local storage.
export async function kept(page, key) {
  await page.waitForTimeout(400);
  return page.evaluate(async (k) => {
    // A program without a data folder (the test server) keeps nothing: the
    // page then keeps its values in local storage.
    const answer = await window.__ZEMBRANE__?.core.invoke("page_storage_read", {}).catch(() => null);
    return answer?.entries ? (answer.entries[k] ?? null) : localStorage.getItem(k);
  }, key);
}
export const kept_settings = async (page) => JSON.parse((await kept(page, "quillmost:settings")) ?? "{}");

// Every visible text whose colour stands out from what is behind it by less
// than 4.5:1 (3:1 for large text: 24 px, or 18.66 px bold). The background
// is found by going up the boxes and laying each colour over the ones
// below; over a gradient each of its colours counts (the worst decides);
// over a picture a translucent layer is judged against black and white both
// and a text with no layer of its own is left out, its background unknown.
// Disabled controls and text hidden from sight are left out, as the rule
// allows. Runs in the page (page.evaluate(low_contrast)).
export function low_contrast(options = {}) {
  const parse = (c) => {
    const m = /^rgba?\(([\d.]+)[, ]+([\d.]+)[, ]+([\d.]+)(?:[, /]+([\d.]+%?))?\)$/.exec(c.trim());
    if (!m) return null;
    const a = m[4] === undefined ? 1 : m[4].endsWith("%") ? Number(m[4].slice(0, -1)) / 100 : Number(m[4]);
    return [Number(m[1]), Number(m[2]), Number(m[3]), a];
  };
  const over = (top, below) => {
    const a = top[3];
    return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1);
  };
  const luminance = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (hi + 0.05) / (lo + 0.05);
  };
  const hex = (c) => `#${c.slice(0, 3).map((v) => Math.round(v).toString(16).padStart(2, "0")).join("")}`;
  // The layers behind an element, nearest first, down to an opaque colour
  // or a picture (null: unknown below).
  const backgrounds = (el) => {
    const layers = [];
    for (let e = el; e; e = e.parentElement) {
      const s = getComputedStyle(e);
      const c = parse(s.backgroundColor);
      if (c && c[3] > 0) {
        layers.push(c);
        if (c[3] >= 1) return { layers, below: null };
      }
      if (e.tagName === "CANVAS" || e.tagName === "VIDEO" || e.tagName === "IMG") return { layers, below: "picture" };
      if (s.backgroundImage !== "none") {
        // A gradient of known colours lies under it: each of its stops is a
        // ground it may stand on. A picture could be anything.
        const stops = s.backgroundImage.includes("url(") ? [] : (s.backgroundImage.match(/rgba?\([^)]*\)/g) ?? []).map(parse).filter((c) => c && c[3] >= 1);
        return { layers, below: stops.length ? { stops } : "picture" };
      }
    }
    return { layers, below: [255, 255, 255, 1] };
  };
  const found = [];
  const unknown = [];
  const describe = (el) => el.closest("[data-testid]")?.dataset.testid ?? el.tagName.toLowerCase();
  for (const el of document.querySelectorAll("body *")) {
    const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim()).map((n) => n.textContent.trim()).join(" ");
    if (!own) continue;
    const style = getComputedStyle(el);
    if (style.visibility === "hidden" || !el.getClientRects().length) continue;
    const box = el.getBoundingClientRect();
    if (box.width <= 1 || box.height <= 1 || box.bottom <= 0 || box.right <= 0 || box.top >= innerHeight || box.left >= innerWidth) continue;
    if (el.closest("[aria-hidden=true], :disabled, [aria-disabled=true]")) continue;
    let opacity = 1;
    for (let e = el; e; e = e.parentElement) opacity *= Number(getComputedStyle(e).opacity);
    if (opacity < 0.05) continue;
    const text = parse(style.color);
    if (!text) continue;
    const { layers, below } = backgrounds(el);
    let grounds;
    const size = parseFloat(style.fontSize);
    const large = size >= 24 || (size >= 18.66 && Number(style.fontWeight) >= 700);
    const wanted = large ? 3 : 4.5;
    if (below === "picture" && layers.length === 0) {
      // Straight on a picture: what lies behind is read from the screenshot.
      if (options.unknown) unknown.push({ x: box.left, y: box.top, w: box.width, h: box.height, ink: [...text.slice(0, 3), text[3] * opacity], wanted, what: `${describe(el)} "${own.slice(0, 40)}"` });
      continue;
    }
    if (options.unknown) continue;
    if (below === "picture") {
      grounds = [[0, 0, 0, 1], [255, 255, 255, 1]];
    } else if (below?.stops) grounds = below.stops;
    else grounds = [below ?? layers.pop()];
    let worst = Infinity;
    let worst_pair = "";
    for (const g of grounds) {
      const ground = layers.reduceRight((acc, layer) => over(layer, acc), g);
      const ink = over([...text.slice(0, 3), text[3] * opacity], ground);
      const r = ratio(ink, ground);
      if (r < worst) [worst, worst_pair] = [r, `${hex(ink)} on ${hex(ground)}`];
    }
    if (worst < wanted) found.push(`${describe(el)} "${own.slice(0, 40)}" ${worst.toFixed(2)}:1 (${worst_pair}, needs ${wanted}:1)`);
  }
  return options.unknown ? unknown : found;
}

// The texts straight on a picture, judged against the screenshot: in each
// text's box the pixels nearest the text's own colour are its letters; of
// the rest, the one a fifth of the way from the nearest is its ground. Runs
// in the page, given the screenshot and low_contrast's unknown texts.
export async function low_contrast_on_pictures([png, texts]) {
  const img = new Image();
  img.src = `data:image/png;base64,${png}`;
  await img.decode();
  const canvas = new OffscreenCanvas(img.width, img.height);
  const g = canvas.getContext("2d", { willReadFrequently: true });
  g.drawImage(img, 0, 0);
  const lum = (r, gr, b) => {
    const [x, y, z] = [r, gr, b].map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * x + 0.7152 * y + 0.0722 * z;
  };
  const found = [];
  for (const t of texts) {
    const x = Math.max(0, Math.floor(t.x));
    const y = Math.max(0, Math.floor(t.y));
    const w = Math.min(img.width - x, Math.ceil(t.w));
    const h = Math.min(img.height - y, Math.ceil(t.h));
    if (w < 2 || h < 2) continue;
    const data = g.getImageData(x, y, w, h).data;
    const ink = lum(...t.ink.slice(0, 3));
    const grounds = [];
    for (let i = 0; i < data.length; i += 4) grounds.push(lum(data[i], data[i + 1], data[i + 2]));
    grounds.sort((a, b) => Math.abs(a - ink) - Math.abs(b - ink));
    const rest = grounds.slice(Math.floor(grounds.length * 0.4));
    const ground = rest[Math.floor(rest.length * 0.2)];
    const ratio = (Math.max(ink, ground) + 0.05) / (Math.min(ink, ground) + 0.05);
    if (ratio < t.wanted) found.push(`${t.what} ${ratio.toFixed(2)}:1 on the picture behind it (needs ${t.wanted}:1)`);
  }
  return found;
}

// Fails naming every text of the page below its contrast (low_contrast).
export async function contrast_findings(page) {
  // Colours are read at rest: a part still fading or moving in is let finish
  // first (what turns for ever, such as a spinner, does not count).
  await page
    .waitForFunction(() => document.getAnimations().every((a) => a.playState !== "running" || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout: 5000 })
    .catch(() => {});
  const found = await page.evaluate(low_contrast);
  const on_pictures = await page.evaluate(low_contrast, { unknown: true });
  if (on_pictures.length) {
    const png = (await page.screenshot()).toString("base64");
    found.push(...(await page.evaluate(low_contrast_on_pictures, [png, on_pictures])));
  }
  return found;
}
export async function assert_contrast(page, name) {
  const found = await contrast_findings(page);
  if (found.length) throw new Error(`${name}: text below its contrast:\n  ${found.join("\n  ")}`);
}
// A run's screen checks, followed by the contrast of what they showed.
export const with_contrast = (screen_checks) => async (page, name) => {
  await screen_checks(page, name);
  await assert_contrast(page, name);
};

// A ride asked for: the health notice accepted if the program shows it, then
// the ride's own screen or its error, whichever comes (a loaded machine may
// show the notice seconds after the click, so it is waited for, not peeked at).
export async function past_health_notice(page, timeout = 60000) {
  const first = await page
    .waitForFunction(
      () => ["health-notice", "ride", "ride-error"].find((t) => document.querySelector(`[data-testid=${t}]`)) ?? null,
      null,
      { timeout },
    )
    .then((h) => h.jsonValue(), () => null);
  if (first === "health-notice") await page.locator("[data-testid=health-notice-accept]").click();
}
