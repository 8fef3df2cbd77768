import { flushSync, mount, unmount } from "svelte";
import { afterEach, describe, expect, it } from "vitest";
import { rider_strip } from "../../lib/kit/strip.svelte";
import { AppState } from "../../lib/stores/app.svelte";
import LoadingOverlay from "../frame/LoadingOverlay.svelte";

let shown: Record<string, unknown> | null = null;
let target: HTMLElement;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  target?.remove();
  rider_strip.url = null;
});

function overlay(kind: "boot" | "ride", strip: string | null) {
  const app = new AppState(null, false);
  app.loading = { kind, phase: "loading", built: 0, wanted: 0, fraction: 0, road: "Lakeside Loop" };
  rider_strip.url = strip;
  target = document.createElement("div");
  document.body.append(target);
  shown = mount(LoadingOverlay, { target, props: { app } });
  flushSync();
  return target.querySelector<HTMLElement>("[data-testid=loading-flipbook]");
}

describe("the loading overlay's flip-book", () => {
  it.each([
    ["a ride's loading with a strip shows it, named", "ride", "blob:strip", true],
    ["the start-up's loading shows none", "boot", "blob:strip", false],
    ["no strip made yet: none", "ride", null, false],
  ] as const)("%s", (_what, kind, strip, shows) => {
    const book = overlay(kind, strip);
    expect(book !== null).toBe(shows);
    if (shows) {
      expect(book!.getAttribute("role")).toBe("img");
      expect(book!.getAttribute("aria-label")).toBe("Your rider, pedalling in your kit");
      expect(book!.querySelector("img")?.getAttribute("src")).toBe(strip);
    }
  });
});
