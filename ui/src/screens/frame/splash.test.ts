import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { note_splash, splash_wordmark_at, welcome_timeline } from "./splash";
import WelcomeBack from "./WelcomeBack.svelte";

function splash(classes: string, at: string | null): Element {
  const boot = document.createElement("div");
  boot.id = "boot";
  if (classes) boot.className = classes;
  if (at !== null) boot.setAttribute("data-at", at);
  return boot;
}

describe("the splash handed to the welcome-back", () => {
  it.each([
    ["the wordmark showing", splash("welcome", "12.5"), 12.5],
    ["a black splash (first launch)", splash("", "12.5"), null],
    ["a wordmark without a start", splash("welcome", null), null],
    ["a start that is no number", splash("welcome", "soon"), null],
    ["no splash at all", null, null],
  ])("%s", (_what, boot, want) => {
    note_splash(boot);
    expect(splash_wordmark_at()).toBe(want);
  });

  it.each([
    // [what, now, origin, reduced, first delays, greeting in, hold]
    ["its own from black", 5000, null, false, [150, 220, 290], 1100, 2600],
    ["taken over 400 ms into the splash", 400, 0, false, [-250, -180, -110], 700, 2200],
    ["taken over once the splash is long done", 4000, 20, false, [-3830, -3760, -3690], 0, 0],
    ["an origin in the future counts as now", 100, 300, false, [150, 220, 290], 1100, 2600],
    ["reduced motion", 400, 0, true, [0, 0, 0], 0, 0],
  ])("timeline: %s", (_what, now, origin, reduced, first, greeting, hold) => {
    const t = welcome_timeline(8, now, origin, reduced);
    expect(t.delays.length).toBe(8);
    expect(t.delays.slice(0, 3)).toEqual(first);
    expect(t.delays[7] - t.delays[0]).toBe(reduced ? 0 : 490);
    expect([t.greeting_in_ms, t.hold_ms]).toEqual([greeting, hold]);
  });
});

describe("WelcomeBack", () => {
  let shown: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    note_splash(null);
    vi.useRealTimers();
    document.body.innerHTML = "";
  });

  function show(onleave = () => {}) {
    const target = document.createElement("div");
    document.body.append(target);
    shown = mount(WelcomeBack, {
      target,
      props: { record: { id: 1, begun: true, resolved: true, next: "hub", away: false, gliding: false }, ready: true, name: "Ada", reduced: false, onleave, ongone: () => {} },
    });
    flushSync();
    return [...target.querySelectorAll(".mark span")].map((s) => parseFloat((s as HTMLElement).style.animationDelay));
  }

  it("continues the splash's letters where they stand and leaves on the splash's clock", () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "performance"] });
    vi.advanceTimersByTime(1000);
    note_splash(splash("welcome", String(performance.now() - 600)));
    const onleave = vi.fn();
    const delays = show(onleave);
    expect(delays.slice(0, 2)).toEqual([-450, -380]);
    vi.advanceTimersByTime(1999);
    flushSync();
    expect(onleave).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    flushSync();
    expect(onleave).toHaveBeenCalledOnce();
  });

  it("after a black splash draws its own letters from 150 ms", () => {
    note_splash(splash("", "3"));
    expect(show().slice(0, 3)).toEqual([150, 220, 290]);
  });
});
