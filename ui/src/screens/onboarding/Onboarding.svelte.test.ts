import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import type { OnboardingScene } from "../../lib/stores/settings";
import Onboarding from "./Onboarding.svelte";
import { hello_timing, welcome_schedule } from "./timing";
import { mounted, type Mounted } from "../../lib/testing/mounted";

const SCENE_CHANGE_MS = 520;
// The weight's ruler measures itself; this page lays nothing out.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

describe("the onboarding's timed scenes", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  let app: AppState;
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
    app = new AppState(null, false);
    app.screen = "onboarding";
  });
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
    vi.useRealTimers();
  });
  const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid=${id}]`);
  const scene = () => q("onboarding")?.getAttribute("data-scene");
  const glow = () => q("onboarding")?.getAttribute("data-glow");
  const delays = (sel: string) => [...target.querySelectorAll<HTMLElement>(`${sel} .letter`)].map((l) => l.style.animationDelay);
  const wait = (ms: number) => {
    vi.advanceTimersByTime(ms);
    flushSync();
  };
  function show(scenes: OnboardingScene[], onFinished = () => {}) {
    app.onboardingScenes = scenes;
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(Onboarding, { target, props: { app, onFinished, scenes }, context: new Map([["warp", (_to: string, change: () => void) => change()]]) });
    flushSync();
  }

  it("the welcome lifts its cover, then draws its words in turn, each city's glow with it", () => {
    const { steps, ends_at } = welcome_schedule();
    show(["welcome", "weight"]);
    expect(target.querySelector(".cover")).not.toBeNull();
    expect((q("onboarding-begin") as HTMLButtonElement).disabled).toBe(true);
    wait(500);
    expect(target.querySelector(".cover")).toBeNull();
    wait(steps[0].at - 500);
    expect(q("welcome-word")?.textContent).toContain("Welcome");
    expect(delays("[data-testid=welcome-word]").slice(0, 3)).toEqual(["0ms", "60ms", "120ms"]);
    expect(glow()).toBe("london");
    wait(steps[1].at - steps[0].at);
    expect([q("welcome-word")?.getAttribute("data-word"), glow()]).toEqual(["1", "berlin"]);
    wait(steps[3].at - steps[1].at);
    expect([q("welcome-word")?.getAttribute("data-word"), glow()]).toEqual(["3", "home"]);
    expect(delays("[data-testid=welcome-word]")[1]).toBe("90ms");
    expect((q("onboarding-begin") as HTMLButtonElement).disabled).toBe(true);
    wait(ends_at - steps[3].at);
    expect((q("onboarding-begin") as HTMLButtonElement).disabled).toBe(false);
    expect(q("onboarding-skip")).toBeNull();
  });

  it("Escape ends the welcome at once with the product name drawn quickly", () => {
    show(["welcome", "weight"]);
    wait(1300);
    window.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", cancelable: true }));
    flushSync();
    expect(q("welcome-word")?.getAttribute("data-word")).toBe("3");
    expect(delays("[data-testid=welcome-word]").slice(0, 3)).toEqual(["0ms", "40ms", "80ms"]);
    expect((q("onboarding-begin") as HTMLButtonElement).disabled).toBe(false);
    // No timer left to bring a greeting back over the name.
    wait(20000);
    expect(q("welcome-word")?.getAttribute("data-word")).toBe("3");
  });

  it.each([
    ["the admitted session's given name", { given_name: "Ada", family_name: "Lovelace" }, "Hello, Ada."],
    ["no name known", null, "Hello, rider."],
  ])("the hello greets with %s and moves on by itself", (_what, profile, line) => {
    if (profile) app.session = { state: "admitted", profile } as never;
    show(["hello", "trainer"]);
    expect(q("hello-line")?.textContent?.trim()).toBe("");
    wait(500);
    expect(q("hello-line")?.querySelector(".sr")?.textContent).toBe(line);
    expect(target.querySelector("[data-testid=onboarding] button[data-main]")).toBeNull();
    const { move_at } = hello_timing(line, false);
    wait(move_at - 501);
    expect(scene()).toBe("hello");
    wait(1 + SCENE_CHANGE_MS);
    expect(scene()).toBe("trainer");
  });

  it("the trainer scene says There it is once a trainer connects, its glow paired, and moves on once", () => {
    const finished = vi.fn();
    show(["trainer"], finished);
    expect(q("trainer-title")?.textContent).toBe("Wake up your trainer");
    expect((q("trainer-continue") as HTMLButtonElement).disabled).toBe(true);
    expect(glow()).toBe("home");
    app.devices.connectedTrainer = { id: "t1", name: "Kickr", capabilities: null };
    flushSync();
    expect(q("trainer-title")?.textContent).toBe("There it is");
    expect(target.textContent).toContain("Pedal, and the ring turns with you.");
    expect(glow()).toBe("paired");
    q("trainer-continue")?.click();
    q("trainer-later")?.click();
    wait(SCENE_CHANGE_MS);
    expect(finished).toHaveBeenCalledOnce();
  });

  it("a scene leaves one way on Continue and the other on Back, the next shown 520 ms later", () => {
    // A signed-in rider's weight is followed by the hello.
    app.identity = { state: "signed_in", alias: "ada" };
    show(["weight", "hello", "trainer"]);
    const section = q("onboarding")!;
    q("weight-continue")?.click();
    flushSync();
    expect([section.classList.contains("leaving"), section.classList.contains("backward")]).toEqual([true, false]);
    wait(SCENE_CHANGE_MS - 1);
    expect(scene()).toBe("weight");
    wait(1);
    expect(scene()).toBe("hello");
    // The hello moves on by itself; from the trainer Back returns to the weight.
    wait(hello_timing("Hello, rider.", false).move_at + SCENE_CHANGE_MS);
    expect(scene()).toBe("trainer");
    q("onboarding-back")?.click();
    flushSync();
    expect([section.classList.contains("leaving"), section.classList.contains("backward")]).toEqual([true, true]);
    wait(SCENE_CHANGE_MS);
    expect(scene()).toBe("weight");
  });
});

describe("the weight scene's Continue", () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.gone();
    page = null;
    vi.useRealTimers();
  });

  // What the scene sends: nothing for a weight the rider set and left, the
  // dragged weight once even when Continue comes before the ruler rests.
  it.each<[string, number | null, string[], number[]]>([
    ["a weight never set is stored and sent", null, [], [75]],
    ["a weight the rider set before and left alone is not sent again", 70, [], []],
    ["a weight moved and not yet sent is sent once", 70, ["ArrowRight"], [71]],
    ["a weight moved and sent as the ruler rested is not sent again", 70, ["ArrowRight", "rest"], [71]],
  ])("%s", (_what, before, steps, sent) => {
    localStorage.clear();
    vi.useFakeTimers();
    const app = new AppState(null, false);
    app.screen = "onboarding";
    app.identity = { state: "signed_in", alias: "ada" };
    if (before !== null) app.prefs.setRiderMassKg(before, "rider", false);
    const sink = vi.fn();
    app.prefs.numbers_sink = sink;
    page = mounted(Onboarding, { app, scenes: ["weight", "hello"] });
    const ruler = page.q("onboarding-weight-ruler")!;
    for (const s of steps) {
      if (s === "rest") vi.advanceTimersByTime(400);
      else ruler.dispatchEvent(new KeyboardEvent("keydown", { key: s, bubbles: true, cancelable: true }));
      flushSync();
    }
    page.q("weight-continue")!.click();
    flushSync();
    expect(sink.mock.calls.map(([c]) => c.rider_kg)).toEqual(sent);
    expect(app.settings.riderMassKg).toBe(sent.at(-1) ?? before);
  });
});

describe("the threshold power scene", () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.gone();
    page = null;
  });
  function show(kg: number, own_w: number | null) {
    localStorage.clear();
    const app = new AppState(null, false);
    app.screen = "onboarding";
    app.prefs.setRiderMassKg(kg, "rider", false);
    if (own_w !== null) app.prefs.knowFtp(own_w, "rider", false);
    const sink = vi.fn();
    app.prefs.numbers_sink = sink;
    page = mounted(Onboarding, { app, scenes: ["ftp", "hello"] });
    return { app, sink };
  }
  const q = (id: string) => page!.q(id);
  const choose = (c: string) => (q(`ftp-choice-${c}`)!.click(), flushSync());
  const can_continue = () => !(q("ftp-continue") as HTMLButtonElement).disabled;

  it.each([
    ["Find out at 70 kg: an estimate of 140 W and the ramp test as the first ride", 70, null, "test", { ftpW: 140, ftpSetByRider: false, afterSetup: "ramp_test" }, true, null],
    ["Estimate it at 80 kg: 160 W, not the rider's own", 80, null, "estimate", { ftpW: 160, ftpSetByRider: false, afterSetup: null }, true, null],
    ["480 W at 65 kg known: beyond any hour on record, Continue blocked", 65, 480, "know", { ftpW: 480, ftpSetByRider: true }, false, "7.4 W/kg is beyond any hour on record. Check your weight or your FTP."],
    ["380 W at 65 kg known: a professional's number, only a warning", 65, 380, "know", { ftpW: 380, ftpSetByRider: true }, true, "5.8 W/kg is a professional's number. Sure?"],
  ] as const)("%s", (_what, kg, own, choice, settings, ok, warning) => {
    const { app } = show(kg, own);
    // With nothing chosen yet there is nothing to go on with.
    if (own === null) expect(can_continue()).toBe(false);
    choose(choice);
    expect(app.settings).toMatchObject(settings);
    expect(can_continue()).toBe(ok);
    expect(q("ftp-ramp-line") !== null).toBe(choice === "test");
    expect(q("onboarding-ftp-ruler") === null).toBe(choice === "test");
    expect(q("onboarding")!.querySelector(".warn")?.textContent ?? null).toBe(warning);
  });

  it("I know it makes the shown value the rider's own and sends it once", () => {
    const { app, sink } = show(70, null);
    choose("estimate");
    choose("know");
    choose("know");
    expect(app.settings).toMatchObject({ ftpW: 140, ftpSetByRider: true, afterSetup: null });
    expect(sink.mock.calls.map(([c]) => c.ftp_w)).toEqual([140]);
  });
});

describe("the rulers take the focus", () => {
  let page: Mounted | null = null;
  afterEach(() => {
    page?.gone();
    page = null;
    vi.useRealTimers();
  });
  it.each<[string, OnboardingScene, string | null, string, number]>([
    ["the weight's, 600 ms after the scene shows", "weight", null, "onboarding-weight-ruler", 600],
    ["the threshold's, 300 ms after I know it", "ftp", "ftp-choice-know", "onboarding-ftp-ruler", 300],
  ])("%s", (_what, scene, press, ruler, ms) => {
    localStorage.clear();
    vi.useFakeTimers();
    const app = new AppState(null, false);
    app.screen = "onboarding";
    page = mounted(Onboarding, { app, scenes: [scene, "hello"] });
    if (press) (page.q(press)!.click(), flushSync());
    vi.advanceTimersByTime(ms - 1);
    expect(document.activeElement).not.toBe(page.q(ruler));
    vi.advanceTimersByTime(1);
    expect(document.activeElement).toBe(page.q(ruler));
  });
});
