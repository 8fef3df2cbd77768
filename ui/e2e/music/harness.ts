// The music on a page of its own: the sound engine with its measurement tap
// and the music player with the browser's offline rendering, driven by the
// run through `window.__music`; and one loop rendered on request, with the
// longest task the page's thread ran meanwhile.
import { MusicPlayer } from "../../src/lib/music/player";
import { browser_offline, next_task, render_loop, render_section, type LoopRender } from "../../src/lib/music/render";
import { MUSIC, mix_of } from "../../src/lib/music/song";
import { ONBOARDING_TUNE, TUNES, tune_named } from "../../src/lib/music/tunes";
import { AudioEngine, browser_context } from "../../src/lib/sound/engine";
import { make_tap } from "../../src/lib/sound/tap";

const offline = browser_offline()!;
const long_tasks: { start: number; duration: number }[] = [];
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) long_tasks.push({ start: e.startTime, duration: e.duration });
}).observe({ type: "longtask", buffered: false });

const reported: (string | null)[] = [];
const sections: (string | null)[] = [];
const engine = new AudioEngine({ make_context: browser_context, tap: () => make_tap() });
const player = new MusicPlayer({
  tunes: [...TUNES, ONBOARDING_TUNE],
  onTune: (name) => reported.push(name),
  renderLoop: (tune, rate) => render_loop(tune, rate, offline, next_task),
  renderSection: (tune, loop, index) => render_section(tune, loop, index, offline, next_task),
  random: (() => {
    let s = 3;
    return () => ((s = (s * 16807) % 2147483647) / 2147483647);
  })(),
});
engine.setVolumes({ masterVolume: 1, musicVolume: 1, effectsVolume: 1 });
engine.onStart((h) => player.attach(h));
setInterval(() => {
  const s = player.section;
  if (s !== sections.at(-1)) sections.push(s);
}, 100);
document.getElementById("wake")!.addEventListener("pointerdown", () => engine.wake());

// The loop as the full mix plays it: each stem at its gain, at the top
// stage's output level (before the low-passes and the pump).
function mono(loop: LoopRender, gains: number[]): Float32Array {
  const out = new Float32Array(loop.frames);
  gains.forEach((g, c) => {
    const d = loop.data[c];
    for (let i = 0; i < out.length; i++) out[i] += g * MUSIC.level[3] * d[i];
  });
  return out;
}

declare global {
  interface Window {
    __music: unknown;
  }
}
window.__music = {
  player: () => ({ current: player.current, section: player.section, reported: [...reported], sections: [...sections] }),
  setMix: (stage: number, song: boolean, buildUp: boolean) => player.setMix(mix_of(stage, song, buildUp)),
  setTunesOn: (names: string[]) => player.setTunesOn(names),
  nextTune: () => player.nextTune(),
  playTune: (name: string) => player.playTune(name),
  // One tune's loop rendered alone: the time it took, the longest task of the
  // page's thread meanwhile, and its stems mixed to one channel.
  async renderLoop(name: string) {
    const tune = tune_named(name)!;
    const t0 = performance.now();
    const loop = await render_loop(tune, 48000, offline, next_task);
    const t1 = performance.now();
    // Long tasks are reported a little after they end.
    await new Promise((r) => setTimeout(r, 200));
    const longest = Math.max(0, ...long_tasks.filter((t) => t.start >= t0 && t.start < t1).map((t) => t.duration));
    return { ms: t1 - t0, longest_task_ms: longest, seconds: loop.frames / loop.rate, rate: loop.rate, frames: loop.frames, samples: Array.from(mono(loop, tune.stems.map((s) => s.gain))) };
  },
};
