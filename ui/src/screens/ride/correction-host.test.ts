import { describe, expect, it } from "vitest";
import { graphics_correction, LOWERED_MS, LOWERED_POLL_MS, LOWERED_WAIT_MS, type LoweredNotice } from "./correction-host";

// A clock and timers the test moves by hand.
function notice(caption_until_ms: number) {
  let t = 0;
  const timers: { at: number; f: () => void }[] = [];
  const shown: [number, boolean][] = [];
  const n: LoweredNotice = {
    gone: () => false,
    caption: () => t < caption_until_ms,
    show: (on) => shown.push([t, on]),
    now: () => t,
    later: (f, ms) => void timers.push({ at: t + ms, f }),
  };
  const run_until = (end: number) => {
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const next = timers[0];
      if (!next || next.at > end) break;
      timers.shift();
      t = next.at;
      next.f();
    }
    t = end;
  };
  return { n, shown, run_until };
}
const app = { settings: {} as never, prefs: {} as never, rideStatus: "riding" as const };

describe("the graphics-lowered notice", () => {
  it.each([
    ["shows at once without a tour caption", 0, 0],
    ["waits for a caption to leave, checking every 500 ms", 1200, 1500],
    ["waits at most 30 s for a caption that stays", Infinity, LOWERED_WAIT_MS],
  ])("%s, then stays 8 s", (_n, caption_until, shown_at) => {
    const { n, shown, run_until } = notice(caption_until);
    graphics_correction(app, n).onApplied!();
    run_until(60_000);
    expect(shown).toEqual([
      [shown_at, true],
      [shown_at + LOWERED_MS, false],
    ]);
    expect(shown_at % LOWERED_POLL_MS).toBe(0);
  });

  it("a screen that has gone shows nothing", () => {
    const { n, shown, run_until } = notice(1000);
    let gone = false;
    graphics_correction(app, { ...n, gone: () => gone }).onApplied!();
    gone = true;
    run_until(60_000);
    expect(shown).toEqual([]);
  });
});
