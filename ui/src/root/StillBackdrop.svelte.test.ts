import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import StillBackdrop from "./StillBackdrop.svelte";

describe("the still backdrop", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  afterEach(() => {
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
    vi.useRealTimers();
  });
  function show(props: Record<string, unknown>) {
    target = document.createElement("div");
    document.body.append(target);
    const state: Record<string, unknown> = $state({ scenery: "paris", light: "golden", ...props });
    shown = mount(StillBackdrop, { target, props: state as never });
    flushSync();
    return state;
  }
  const front = () => target.querySelector("[data-testid=backdrop-still]");
  const layers = () => [...target.querySelectorAll(".layer")].map((l) => `${l.getAttribute("data-scenery")}/${l.getAttribute("data-light")}`);

  it("shows the scenery and light in front and keeps the old picture behind", () => {
    const props = show({});
    expect([front()?.getAttribute("data-scenery"), front()?.getAttribute("data-light")]).toEqual(["paris", "golden"]);
    props.light = "night";
    flushSync();
    expect(layers()).toEqual(["paris/night", "paris/golden"]);
    expect(front()?.getAttribute("data-light")).toBe("night");
    expect(window.__zembraneStill).toMatchObject({ scenery: "paris", light: "night" });
    // Scenery and light changing together make one new picture.
    props.scenery = "lake";
    props.light = "golden";
    flushSync();
    expect(layers()).toEqual(["paris/night", "lake/golden"]);
    expect(front()?.getAttribute("data-scenery")).toBe("lake");
  });

  it("reports the pinned look, then the hour's look once the pin goes, and again at the next half hour", () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2026, 5, 1, 21, 10, 0));
    const looks: string[] = [];
    const props = show({ pinnedLook: "night", onLook: (l: { key: string }) => looks.push(l.key) });
    props.pinnedLook = null;
    flushSync();
    vi.advanceTimersByTime(20 * 60 * 1000);
    expect(looks).toEqual(["night", "golden_hour~night", "golden_hour~night"]);
    expect(vi.getTimerCount()).toBe(1);
    unmount(shown!);
    shown = null;
    expect(vi.getTimerCount()).toBe(0);
  });
});
