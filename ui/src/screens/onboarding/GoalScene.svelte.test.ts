import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { GOAL_SCENES } from "../../lib/stores/session";
import GoalScene from "./GoalScene.svelte";
import Onboarding from "./Onboarding.svelte";

// Every command the scenes send, by name.
const sent = vi.hoisted(() => [] as { name: string; args: unknown }[]);
vi.mock("../../lib/bridge", async (actual) => ({
  ...(await actual<typeof import("../../lib/bridge")>()),
  call_command: (name: string, args: unknown) => (sent.push({ name, args }), Promise.resolve({ status: "answered" })),
}));

// The rulers measure themselves; this page lays nothing out.
globalThis.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
} as unknown as typeof ResizeObserver;

describe("the goal scenes' motion", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  let app: AppState;
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers({
      toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval", "requestAnimationFrame", "cancelAnimationFrame", "performance", "Date"],
    });
    // 19 December: January's 15th is 27 days ahead (4 weeks), the first month offered.
    vi.setSystemTime(new Date(Date.UTC(2026, 11, 19, 12)));
    app = new AppState(null, false);
    sent.length = 0;
  });
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
    vi.useRealTimers();
  });
  const wait = (ms: number) => {
    vi.advanceTimersByTime(ms);
    flushSync();
  };
  function show(at: string) {
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(GoalScene, { target, props: { app, at, draftKey: "local", onnext: () => {}, onrestart: () => {} } });
    flushSync();
  }
  const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid=${id}]`);

  it("the weeks to the event count up to a new month's number over 520 ms", () => {
    app.prefs.keepGoalDraft("local", { why: "event", kind: "gravel" });
    show("goal-event");
    const months = [...target.querySelectorAll<HTMLButtonElement>("[data-testid=goal-months] button")];
    expect(months).toHaveLength(14);
    months[0].click();
    flushSync();
    // The first month chosen stands at once.
    expect(q("goal-weeks")?.textContent).toBe("4");
    months[13].click();
    flushSync();
    const last = Number(q("goal-weeks")?.textContent);
    wait(100);
    const early = Number(q("goal-weeks")?.textContent);
    expect(early).toBeGreaterThan(4);
    wait(300);
    const later = Number(q("goal-weeks")?.textContent);
    expect(later).toBeGreaterThan(early);
    wait(200);
    const end = Number(q("goal-weeks")?.textContent);
    expect([last, end]).toEqual([4, 60]);
    expect(later).toBeLessThan(end);
    expect(target.textContent).toContain("60 weeks to train");
  });

  it("the week scene hands the focus to its minutes ruler after 700 ms", () => {
    show("goal-week");
    const ruler = q("goal-minutes")!;
    expect(ruler.getAttribute("aria-valuetext")).toBe("1 h");
    wait(690);
    expect(document.activeElement).not.toBe(ruler);
    wait(20);
    expect(document.activeElement).toBe(ruler);
  });
});

describe("leaving the goal chapter from its first scene", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  beforeEach(() => {
    localStorage.clear();
    sent.length = 0;
  });
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
  });
  function open_chapter() {
    const app = new AppState(null, false);
    const ends = { cancelled: 0, finished: 0 };
    const scenes = [...GOAL_SCENES];
    app.onboardingScenes = scenes;
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(Onboarding, {
      target,
      props: { app, scenes, onCancel: () => ends.cancelled++, onFinished: () => ends.finished++ },
      context: new Map([["warp", (_to: string, change: () => void) => change()]]),
    });
    flushSync();
    return ends;
  }
  const q = (id: string) => target.querySelector<HTMLElement>(`[data-testid=${id}]`);

  it("Back closes the chapter and sends nothing", () => {
    const ends = open_chapter();
    expect(q("onboarding")?.getAttribute("data-scene")).toBe("goal-why");
    q("onboarding-back")!.click();
    flushSync();
    expect(ends).toEqual({ cancelled: 1, finished: 0 });
    expect(sent).toEqual([]);
  });

  it("No goal for now sends the goal as none, once, and ends the chapter", () => {
    const ends = open_chapter();
    q("goal-why-none")!.click();
    q("goal-why-none")?.click();
    flushSync();
    expect(sent).toEqual([{ name: "set_goal", args: { goal: null, none: true, availability: null } }]);
    expect(ends).toEqual({ cancelled: 0, finished: 1 });
  });
});
