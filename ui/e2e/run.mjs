// End-to-end tests of the interface against the real native bridge, in
// headless Chromium: the page loads, calls commands, receives events, moves
// bytes, and requests from anywhere else are refused.
//
//   node e2e/run.mjs SERVER_PROGRAM ARTEFACT_DIR
import http from "node:http";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { checks, launch_browser, start_server, stop_server } from "./harness.mjs";

const [program, artefacts] = process.argv.slice(2);
if (!program || !artefacts) {
  console.error("usage: node e2e/run.mjs SERVER_PROGRAM ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });

const { check, finish } = checks();
// JSON with object keys in order, so that key order never decides.
function canonical(value) {
  if (Array.isArray(value)) return value.map(canonical);
  if (value && typeof value === "object") {
    return Object.fromEntries(Object.keys(value).sort().map((k) => [k, canonical(value[k])]));
  }
  return value;
}
function expect_equal(got, want, what) {
  const a = JSON.stringify(canonical(got));
  const b = JSON.stringify(canonical(want));
  if (a !== b) throw new Error(`${what}: got ${a}, want ${b}`);
}

// A raw request, so that Host and Origin can be anything.
function request(port, { method = "POST", path = "/ipc/test_echo", headers = {}, body = '{"value":1}' } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: "127.0.0.1", port, method, path, headers }, (res) => {
      let data = "";
      res.on("data", (c) => (data += c));
      res.on("end", () => resolve({ status: res.statusCode, body: data }));
    });
    req.on("error", reject);
    if (method !== "GET") req.end(body);
    else req.end();
  });
}

const server = await start_server(program, {
  QUILLMOST_FILE_DIALOG_ANSWER: "/rides/morning.fit",
  QUILLMOST_VIDEO_HOST: "https://video.example:8443/",
});
const browser = await launch_browser();
const context = await browser.newContext({ viewport: { width: 1400, height: 900 } });
const page = await context.newPage();
const page_errors = [];
page.on("pageerror", (e) => page_errors.push(String(e)));

try {
  await check("the page loads with its policy and shows the first screen", async () => {
    const response = await page.goto(server.url);
    await page.waitForSelector("[data-testid=first-screen]");
    const policy = Object.fromEntries(
      response.headers()["content-security-policy"].split("; ").map((d) => {
        const [name, ...sources] = d.split(" ");
        return [name, sources.join(" ")];
      }),
    );
    expect_equal(policy["style-src"], "'self' 'unsafe-inline'", "style-src");
    expect_equal(policy["default-src"], "'self'", "default-src");
    if (!/^'self'( 'sha256-[A-Za-z0-9+/]{43}=')+$/.test(policy["script-src"])) {
      throw new Error(`script-src: ${policy["script-src"]}`);
    }
    for (const d of ["connect-src", "media-src"]) {
      if (!policy[d].endsWith(" https://video.example:8443")) throw new Error(`${d}: ${policy[d]}`);
    }
    expect_equal(new URL(page.url()).pathname, "/index.html", "page");
    expect_equal(await page.locator("#boot").count(), 0, "splash left after mounting");
    expect_equal(await page.title(), "Zembrane", "title");
    await page.screenshot({ path: join(artefacts, "first-screen.png") });
    expect_equal(page_errors, [], "page errors");
    // Test helpers of the page: wait for a condition (the limit is only a
    // safety net), and send a marker event and wait for it to come back.
    await page.evaluate(() => {
      window.__until = async (done) => {
        const limit = Date.now() + 30000;
        while (!done()) {
          if (Date.now() > limit) throw new Error("timed out");
          await new Promise((r) => setTimeout(r, 5));
        }
      };
      let markers = 0;
      window.__marker = async () => {
        const n = ++markers;
        let back = false;
        const unlisten = await window.__ZEMBRANE__.event.listen("test-marker", (e) => {
          if (e.payload === n) back = true;
        });
        await window.__ZEMBRANE__.core.invoke("test_emit", { event: "test-marker", payload: n });
        await window.__until(() => back);
        unlisten();
      };
    });
  });

  await check("the splash's display font comes from the program", async () => {
    const faces = await page.evaluate(async () =>
      (await document.fonts.load('italic 800 40px "Onboarding Display"', "ZEMBRANE")).map((f) => f.status),
    );
    expect_equal(faces, ["loaded"], "font faces");
  });

  await check("the zoom keys do nothing, other keys pass", async () => {
    await page.evaluate(() => {
      window.__keys = [];
      window.addEventListener("keydown", (e) => window.__keys.push([e.key, e.defaultPrevented]));
    });
    for (const key of ["Control+Equal", "Control+Minus", "Control+Digit0", "Control+Shift+Equal", "a"]) {
      await page.keyboard.press(key);
    }
    expect_equal(
      await page.evaluate(() => window.__keys.filter(([k]) => k !== "Control" && k !== "Shift")),
      [["=", true], ["-", true], ["0", true], ["+", true], ["a", false]],
      "keys",
    );
  });

  await check("a command answers", async () => {
    const got = await page.evaluate(() =>
      window.__ZEMBRANE__.core.invoke("test_echo", { value: { road: "Loop", laps: [1, 2] } }),
    );
    expect_equal(got, { road: "Loop", laps: [1, 2] }, "answer");
  });

  await check("failing commands reject with their error value", async () => {
    const got = await page.evaluate(async () => {
      const outcome = async (name, args) => {
        try {
          return { ok: await window.__ZEMBRANE__.core.invoke(name, args) };
        } catch (e) {
          return { error: e instanceof Error ? `Error: ${e.message}` : e };
        }
      };
      return [
        await outcome("test_fail", {}),
        await outcome("test_fail", { detail: "server said no" }),
        await outcome("ride_earned", {}),
        await outcome("test_echo", {}),
        await outcome("nope", {}),
      ];
    });
    expect_equal(
      got,
      [
        { error: "The test command failed" },
        { error: { detail: "server said no", sentence: "The road failed" } },
        // Every command is built; one whose state this server does not
        // manage says so.
        { error: "state not managed for field `state` on command `ride_earned`" },
        { error: "invalid args `value` for command `test_echo`: command test_echo missing required key value" },
        { error: "Command nope not found" },
      ],
      "errors",
    );
  });

  await check("an event reaches its listener, and not after unlisten", async () => {
    const got = await page.evaluate(async () => {
      const z = window.__ZEMBRANE__;
      const seen = [];
      const unlisten = await z.event.listen("heart_rate", (e) => seen.push(e.payload));
      await z.core.invoke("test_emit", { event: "heart_rate", payload: { heart_rate_bpm: 142, connection: "connected" } });
      await window.__until(() => seen.length >= 1);
      unlisten();
      await z.core.invoke("test_emit", { event: "heart_rate", payload: { heart_rate_bpm: 1 } });
      // Events come in order on one stream: once the marker sent after it is
      // here, the event the page no longer listens to has passed.
      await window.__marker();
      return seen;
    });
    expect_equal(got, [{ heart_rate_bpm: 142, connection: "connected" }], "events");
  });

  await check("a 10 MiB byte body comes back intact", async () => {
    const got = await page.evaluate(async () => {
      const sent = new Uint8Array(10 * 1024 * 1024);
      for (let i = 0; i < sent.length; i++) sent[i] = (i * 7919) >>> 3;
      const answer = await window.__ZEMBRANE__.core.invoke("test_echo", sent, {
        headers: { "route-id": "r", ix: "4" },
      });
      const back = new Uint8Array(answer);
      if (back.length !== sent.length) return `length ${back.length}`;
      for (let i = 0; i < sent.length; i++) if (back[i] !== sent[i]) return `byte ${i}`;
      return "intact";
    });
    expect_equal(got, "intact", "bytes");
  });

  await check("the open-file dialog answers the chosen path", async () => {
    const got = await page.evaluate(() =>
      window.__ZEMBRANE__.dialog.open({ title: "Choose", multiple: false, directory: false, filters: [] }),
    );
    expect_equal(got, "/rides/morning.fit", "path");
  });

  const cookies = await context.cookies(server.origin);
  const session = cookies.find((c) => c.name.startsWith("zembrane_session_"));
  const cookie = `${session.name}=${session.value}`;
  const host = `127.0.0.1:${server.port}`;

  await check("the session cookie is HttpOnly and SameSite=Strict", async () => {
    expect_equal([session.httpOnly, session.sameSite], [true, "Strict"], "cookie");
  });

  await check("our own request with the cookie is admitted (the control for the refusals)", async () => {
    const r = await request(server.port, { headers: { Host: host, Origin: server.origin, Cookie: cookie, "content-type": "application/json" } });
    expect_equal(r.status, 200, "status");
  });

  const refusals = [
    ["from another origin", { Host: host, Origin: "http://127.0.0.1:1", Cookie: cookie }],
    ["without the cookie", { Host: host, Origin: server.origin }],
    ["with a wrong Host", { Host: "attacker.example", Origin: server.origin, Cookie: cookie }],
  ];
  for (const [what, headers] of refusals) {
    await check(`a request ${what} is refused`, async () => {
      const r = await request(server.port, { headers: { ...headers, "content-type": "application/json" } });
      expect_equal(r.status, 403, "status");
    });
  }

  await check("a replayed launch token is refused", async () => {
    const url = new URL(server.url);
    const r = await request(server.port, { method: "GET", path: url.pathname + url.search, headers: { Host: host } });
    expect_equal(r.status, 403, "status");
  });

  await check("a page of another origin cannot call a command or read events", async () => {
    // A second site on this machine (same host, other port: same-site, so the
    // SameSite cookie alone would not stop it).
    const other = http.createServer((req, res) => {
      res.writeHead(200, { "content-type": "text/html" });
      res.end("<!doctype html><title>other</title>");
    });
    await new Promise((r) => other.listen(0, "127.0.0.1", r));
    const other_page = await context.newPage();
    try {
      await page.evaluate(() => {
        window.__seen_pwned = [];
        return window.__ZEMBRANE__.event.listen("pwned", (e) => window.__seen_pwned.push(e.payload));
      });
      await other_page.goto(`http://127.0.0.1:${other.address().port}/`);
      const tried = await other_page.evaluate(async (origin) => {
        const results = [];
        try {
          await fetch(`${origin}/ipc/test_emit`, {
            method: "POST",
            mode: "no-cors",
            credentials: "include",
            headers: { "content-type": "text/plain" },
            body: JSON.stringify({ event: "pwned", payload: 1 }),
          });
          results.push("sent");
        } catch {
          results.push("blocked");
        }
        try {
          const r = await fetch(`${origin}/events`, { credentials: "include" });
          results.push(`events ${r.status}`);
        } catch {
          results.push("events blocked");
        }
        return results;
      }, server.origin);
      await page.evaluate(() => window.__marker());
      expect_equal(await page.evaluate(() => window.__seen_pwned), [], "events the other page caused");
      if (tried[1] !== "events blocked") throw new Error(`the other page read the event stream: ${tried[1]}`);
    } finally {
      await other_page.close();
      other.close();
    }
  });
} finally {
  await browser.close();
  await stop_server(server);
}

finish();
