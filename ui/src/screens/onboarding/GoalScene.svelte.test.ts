import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import GoalScene from "./GoalScene.svelte";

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
