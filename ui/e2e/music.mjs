// The music in Debian's Chromium, heard through the sound engine's
// measurement tap on a harness page: the loop grows louder with the mix
// stages, "Next tune" changes the tune on a bar boundary, a tune switched off
// never plays, the ride's song plays its sections, the first launch's tune
// plays alone; one loop rendered offline is written as a WAV file and
// measured with sox. Prints the rendering's benchmark figures.
//
//   node e2e/music.mjs ARTEFACT_DIR
import { spawnSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { createServer } from "vite";
import { checks, expect_equal, launch_browser } from "./harness.mjs";

const [artefacts] = process.argv.slice(2);
if (!artefacts) {
  console.error("usage: node e2e/music.mjs ARTEFACT_DIR");
  process.exit(2);
}
mkdirSync(artefacts, { recursive: true });
const { check, finish } = checks();
const server = await createServer({ configFile: fileURLToPath(new URL("./music/vite.config.ts", import.meta.url)) });
await server.listen();
const browser = await launch_browser();

// A WAV file of 16-bit samples, one channel.
function wav(samples, rate) {
  const data = Buffer.alloc(samples.length * 2);
  samples.forEach((x, i) => data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(x * 32767))), i * 2));
  const head = Buffer.alloc(44);
  head.write("RIFF", 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write("WAVEfmt ", 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write("data", 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}
function sox_stat(path) {
  const r = spawnSync("sox", [path, "-n", "stat"], { encoding: "utf8" });
  if (r.status !== 0) throw new Error(`sox failed: ${r.stderr}`);
  const field = (name) => Number(r.stderr.match(new RegExp(`^${name}:\\s+(\\S+)`, "m"))?.[1]);
  return { length_s: field("Length \\(seconds\\)"), max: field("Maximum amplitude"), min: field("Minimum amplitude"), rms: field("RMS     amplitude") };
}

const page = await browser.newPage();
const errors = [];
page.on("pageerror", (e) => errors.push(String(e)));
page.on("console", (m) => m.type() === "error" && errors.push(m.text()));
page.setDefaultTimeout(30000);
const music = (f, ...args) => page.evaluate(([f, args]) => window.__music[f](...args), [f, args]);
const now = () => page.evaluate(() => window.__zembraneAudio.now());
// The music bus's loudness over the last `seconds` of the audio clock.
async function loudness(seconds) {
  await page.waitForTimeout(seconds * 1000);
  const t = await now();
  const levels = await page.evaluate(([a, b]) => window.__zembraneAudio.levels("music", a, b), [t - seconds, t]);
  return levels.length ? Math.sqrt(levels.reduce((s, v) => s + v * v, 0) / levels.length) : 0;
}
const waitFor = (f) => page.waitForFunction(f, null, { timeout: 60000 });

try {
  await page.goto(server.resolvedUrls.local[0]);
  await page.waitForFunction(() => window.__music !== undefined);

  await check("one loop rendered offline lasts 8 bars at its tempo, is not silent and does not clip (sox)", async () => {
    const r = await music("renderLoop", "Summit");
    const path = join(artefacts, "summit-loop.wav");
    writeFileSync(path, wav(r.samples, r.rate));
    const stat = sox_stat(path);
    const want = (8 * 4 * 60) / 138;
    if (Math.abs(stat.length_s - want) > 128 / r.rate) throw new Error(`the loop lasts ${stat.length_s} s, not ${want} s`);
    if (!(stat.rms > 0.005)) throw new Error(`the loop is silent (RMS ${stat.rms})`);
    const peak = r.samples.reduce((m, x) => Math.max(m, Math.abs(x)), 0);
    if (!(peak < 1) || !(stat.max < 1) || !(stat.min > -1)) throw new Error(`the loop clips (peak ${peak})`);
    console.log(`# benchmark: Summit's loop (${r.seconds.toFixed(2)} s) rendered in ${r.ms.toFixed(0)} ms = ${((100 * r.ms) / 1000 / r.seconds).toFixed(1)} % of its playing time; longest task of the page's thread meanwhile ${r.longest_task_ms.toFixed(0)} ms; sox RMS ${stat.rms}, peak ${peak.toFixed(3)}`);
  });

  await check("the music starts at the first gesture, and the loop grows louder with each stage", async () => {
    await music("setTunesOn", ["Lift"]);
    await music("setMix", 0, false, true);
    await page.locator("#wake").click();
    await waitFor(() => window.__music.player().current === "Lift");
    await page.waitForTimeout(3000);
    const levels = [];
    for (const stage of [0, 1, 2, 3]) {
      await music("setMix", stage, false, true);
      // The change lands at the next bar and glides in over about a second.
      await page.waitForTimeout(3500);
      levels.push(await loudness(3));
    }
    console.log(`# music RMS by stage 0..3: ${levels.map((l) => l.toFixed(4)).join(", ")}`);
    for (let i = 1; i < levels.length; i++) {
      if (!(levels[i] > levels[i - 1])) throw new Error(`stage ${i} is not louder than stage ${i - 1}: ${levels}`);
    }
    if (!(levels[0] > 0.001)) throw new Error("stage 0 is silent");
  });

  await check("Next tune changes the tune on a bar boundary, and a tune switched off never plays", async () => {
    await music("setTunesOn", ["Lift", "Drive"]);
    await music("nextTune");
    await waitFor(() => window.__music.player().current === "Drive");
    await music("setTunesOn", ["Drive", "Shine"]);
    await music("nextTune");
    await waitFor(() => window.__music.player().current === "Shine");
    await music("setTunesOn", ["Shine", "Neon"]);
    await music("nextTune");
    await waitFor(() => window.__music.player().current === "Neon");
    // Turning off the tune that plays changes to one that is on, by itself.
    await music("setTunesOn", ["Lift"]);
    await waitFor(() => window.__music.player().current === "Lift");
    const { reported } = await music("player");
    expect_equal(reported, ["Lift", "Drive", "Shine", "Neon", "Lift"], "tunes in order");
  });

  await check("the ride's song enters at the first drop on the next bar, and leaving it returns to the loop", async () => {
    await music("setMix", 3, true, true);
    await waitFor(() => window.__music.player().section === "drop");
    const level = await loudness(2);
    if (!(level > 0.001)) throw new Error("the song is silent");
    await music("setMix", 3, false, true);
    await waitFor(() => window.__music.player().section === null);
    expect_equal((await music("player")).current, "Lift", "the same tune's loop");
  });

  await check("no tune on: the music fades and stops; the first launch's tune then plays alone", async () => {
    await music("setTunesOn", []);
    await waitFor(() => window.__music.player().current === null);
    await page.waitForTimeout(1000);
    const quiet = await loudness(0.5);
    if (!(quiet < 0.0005)) throw new Error(`the music goes on (RMS ${quiet})`);
    await music("setTunesOn", ["Onboarding"]);
    await music("setMix", 0, false, true);
    await waitFor(() => window.__music.player().current === "Onboarding");
    await page.waitForTimeout(2500);
    if (!((await loudness(2)) > 0.0005)) throw new Error("the first launch's tune is silent");
  });

  await check("no page errors", async () => expect_equal(errors, [], "page errors"));
} finally {
  await browser.close();
  await server.close();
}
finish();
