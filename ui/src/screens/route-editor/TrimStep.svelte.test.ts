import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mounting, settle } from "./testing";

vi.mock("../../lib/commands", () => ({
  process_check: () =>
    Promise.resolve({ rows: [], kept_stops: [{ from_s: 0, to_s: 12 }], long_stops: [{ from_s: 0, to_s: 12 }], blocked: "Cut the 12 s stop first", estimate_s: 60 }),
}));

const { default: TrimStep } = await import("./TrimStep.svelte");
const { EditedRoute } = await import("./editor.svelte");

const reading = { parts: [{ file_name: "GX010042.MP4", duration_s: 95 }], duration_s: 95, width: 3840, height: 2160, frame_rate: 0, stops: [{ from_s: 0, to_s: 12 }] };

describe("the trim step", () => {
  const { place, root } = mounting();
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());
  async function show(bottom_crop: { share: number } | undefined) {
    const edits: unknown[] = [];
    const api = {
      edit_recipe: vi.fn(async (r, e) => {
        edits.push(e);
        const edit = e as { edit: string; share?: number; from_s?: number; to_s?: number };
        if (edit.edit === "bottom_crop") return { ...r, bottom_crop: { share: edit.share } };
        if (edit.edit === "trim") return { ...r, keep: [{ from_s: edit.to_s, to_s: 95 }] };
        return r;
      }),
      save_recipe: vi.fn(async (_p, r) => r),
    } as never;
    const recipe = { version: 1, footage: { parts: [{ file_name: "GX010042.MP4", sha256: "a" }] }, keep: [{ from_s: 0, to_s: 95 }], ...(bottom_crop ? { bottom_crop } : {}) } as never;
    const route = new EditedRoute(api, recipe, "/routes/col/col.recipe.json");
    route.reading = reading as never;
    place(TrimStep, { route, undo: vi.fn(), redo: vi.fn(), shortcuts: false, onshortcuts: vi.fn(), oncontinue: vi.fn() });
    await settle();
    return { edits, route };
  }
  const key = (k: string, shift = false) => window.dispatchEvent(new KeyboardEvent("keydown", { key: k, shiftKey: shift, bubbles: true }));

  it("crop keys pressed five times within a second send one edit, a second after the last", async () => {
    const { edits } = await show({ share: 0.2 });
    key("b");
    await settle();
    for (let i = 0; i < 5; i++) {
      key("ArrowUp");
      vi.advanceTimersByTime(150);
      await settle();
    }
    expect(edits).toEqual([]);
    vi.advanceTimersByTime(1000);
    await settle();
    expect(edits).toEqual([{ edit: "bottom_crop", share: 0.205 }]);
  });

  it("the magnifier shows the share while the crop line has the focus, and goes with it", async () => {
    await show({ share: 0.2 });
    const magnifier = () => root().querySelector("[data-testid=re-magnifier]");
    key("b");
    await settle();
    expect(magnifier()).toBeNull();
    const line = root().querySelector<HTMLButtonElement>(".re-crop-line")!;
    line.focus();
    await settle();
    expect(magnifier()?.textContent?.trim()).toBe("4× · 20.0%");
    expect(magnifier()?.querySelector("canvas")?.width).toBe(300);
    key("ArrowUp");
    await settle();
    expect(magnifier()?.textContent?.trim()).toBe("4× · 20.1%");
    line.blur();
    await settle();
    expect(magnifier()).toBeNull();
  });

  it("↑ at the largest crop stays there and sends nothing", async () => {
    const { edits } = await show({ share: 0.4 });
    key("b");
    await settle();
    key("ArrowUp");
    vi.advanceTimersByTime(1000);
    await settle();
    expect(edits).toEqual([]);
  });

  it("opening the crop tool on a picture without a crop sends the default share", async () => {
    const { edits } = await show(undefined);
    key("b");
    await settle();
    expect(edits).toEqual([{ edit: "bottom_crop", share: 0.15 }]);
  });

  it("a long stop stays listed after Keep it", async () => {
    await show(undefined);
    const stop = root().querySelector("[data-testid=re-stop]") as HTMLButtonElement;
    expect(stop.textContent).toContain("0:00 · 12 s");
    stop.click();
    await settle();
    const keep = [...root().querySelectorAll(".re-popover button")].find((b) => b.textContent === "Keep it") as HTMLButtonElement;
    expect(root().querySelector(".re-popover")?.textContent).toContain("Over 10 s: Check won't start processing with it kept.");
    expect(root().querySelector(".re-popover")?.textContent).toContain("Cutting it moves the start flag.");
    keep.click();
    await settle();
    expect(root().querySelectorAll("[data-testid=re-stop]").length).toBe(1);
  });

  it("cutting a stop out sends exactly the stop and says how long it was", async () => {
    const { edits } = await show(undefined);
    (root().querySelector("[data-testid=re-stop]") as HTMLButtonElement).click();
    await settle();
    (root().querySelector("[data-testid=re-cut-stop]") as HTMLButtonElement).click();
    await settle();
    expect(edits).toEqual([{ edit: "trim", from_s: 0, to_s: 12 }]);
    expect(root().querySelector(".re-toast")?.textContent).toContain("Cut 12 s");
  });

  it("a frame step without a known frame rate moves 1/30 s", async () => {
    const { route } = await show(undefined);
    key("ArrowRight");
    await settle();
    expect(route.playhead).toBeCloseTo(1 / 30, 9);
  });

  it("a recording in two parts: seeking into the second part goes on playing in the element that held it", async () => {
    // The page's media elements as far as the step drives them.
    const played: string[] = [];
    const proto = HTMLMediaElement.prototype;
    const saved = { play: proto.play, pause: proto.pause };
    proto.play = function (this: HTMLMediaElement) {
      played.push(this.getAttribute("src") ?? "");
      Object.defineProperty(this, "paused", { value: false, configurable: true });
      return Promise.resolve();
    };
    proto.pause = function (this: HTMLMediaElement) {
      Object.defineProperty(this, "paused", { value: true, configurable: true });
    };
    const ready = Object.getOwnPropertyDescriptor(proto, "readyState");
    Object.defineProperty(proto, "readyState", { get: () => 1, configurable: true });
    try {
      const api = { edit_recipe: vi.fn(async (r) => r), save_recipe: vi.fn(async (_p, r) => r) } as never;
      const recipe = { version: 1, footage: { parts: [{ file_name: "GX010042.MP4", sha256: "a" }, { file_name: "GX020042.MP4", sha256: "b" }] }, keep: [{ from_s: 0, to_s: 18 }] } as never;
      const route = new EditedRoute(api, recipe, "/routes/col/col.recipe.json");
      route.reading = { ...reading, parts: [{ file_name: "GX010042.MP4", duration_s: 10 }, { file_name: "GX020042.MP4", duration_s: 8 }], duration_s: 18, stops: [] } as never;
      route.parts = [{ path: "/c/GX010042.MP4", url: "asset://one.mp4" }, { path: "/c/GX020042.MP4", url: "asset://two.mp4" }] as never;
      place(TrimStep, { route, undo: vi.fn(), redo: vi.fn(), shortcuts: false, onshortcuts: vi.fn(), oncontinue: vi.fn() });
      await settle();
      const shown = () => root().querySelector<HTMLVideoElement>("[data-testid=re-trim-video]")!;
      const held = () => root().querySelector<HTMLVideoElement>("[data-testid=re-trim-next]");
      expect(shown().getAttribute("src")).toBe("asset://one.mp4");
      expect(held()?.getAttribute("src")).toBe("asset://two.mp4");
      const second = held()!;

      root().querySelector<HTMLButtonElement>("[data-testid=re-play]")!.click();
      await settle();
      const forward = [...root().querySelectorAll("button")].find((b) => b.textContent === "Forward 10 s")!;
      forward.click();
      vi.advanceTimersByTime(1);
      await settle();
      // The element that held the second part shows it from its start, and plays.
      expect(shown()).toBe(second);
      expect(second.currentTime).toBeCloseTo(route.playhead - 10, 6);
      expect(played.at(-1)).toBe("asset://two.mp4");
      expect(held()).toBeNull(); // there is no third part to hold
    } finally {
      proto.play = saved.play;
      proto.pause = saved.pause;
      if (ready) Object.defineProperty(proto, "readyState", ready);
      else delete (proto as unknown as Record<string, unknown>).readyState;
    }
  });
});
