import { flushSync, mount, unmount } from "svelte";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { NO_ENGINE } from "./engine";
import FilmedRoadView, { type FilmedRouteInput } from "./FilmedRoadView.svelte";

// The page without Media Source Extensions or native HLS (jsdom): the view
// fails at once, and its renewal timer still runs on its own clock.
describe("the filmed-road view", () => {
  let target: HTMLElement;
  let shown: Record<string, unknown> | null = null;
  // The view measures itself; jsdom lays nothing out.
  beforeEach(() => vi.stubGlobal("ResizeObserver", class { observe() {} unobserve() {} disconnect() {} }));
  afterEach(() => {
    vi.unstubAllGlobals();
    if (shown) unmount(shown);
    shown = null;
    target?.remove();
    vi.useRealTimers();
  });
  const route = (video_url: string, renew_in_s?: number): FilmedRouteInput => ({
    camera_track: { frames: [] },
    video_url,
    layers_url: "",
    ...(renew_in_s === undefined ? {} : { renew_in_s }),
  });
  function show(props: Record<string, unknown>) {
    target = document.createElement("div");
    document.body.append(target);
    shown = mount(FilmedRoadView, { target, props: { snapshots: { subscribe: () => () => {} }, ...props } as never });
    flushSync();
    return target.querySelector("[data-testid=video-view]")!;
  }

  it("a playlist without any engine fails with its detail and publishes its state", () => {
    const failed: string[] = [];
    const view = show({ route: route("https://h.example/r/master.m3u8"), onFailed: (d: string) => failed.push(d) });
    flushSync();
    expect(failed).toEqual([NO_ENGINE]);
    expect(["data-stream", "data-layers", "data-renewals", "data-media-time"].map((a) => view.getAttribute(a))).toEqual(["failed", "unavailable", "0", "0.0000"]);
  });

  it("renews after renew_in_s, then on the new time; a failed renewal tries again in 30 s", async () => {
    vi.useFakeTimers();
    const answers: (FilmedRouteInput | Error)[] = [route("https://h.example/r/s2/master.m3u8", 60), new Error("offline"), route("https://h.example/r/s3/master.m3u8", 60)];
    let asked = 0;
    const renew = () => {
      asked++;
      const a = answers.shift()!;
      return a instanceof Error ? Promise.reject(a) : Promise.resolve(a);
    };
    const view = show({ route: route("https://h.example/r/s1/master.m3u8", 10), renew });
    const renewals = () => {
      flushSync();
      return [asked, view.getAttribute("data-renewals")];
    };
    await vi.advanceTimersByTimeAsync(9_999);
    expect(renewals()).toEqual([0, "0"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(renewals()).toEqual([1, "1"]);
    // The second renewal, 60 s on, fails; the next try comes 30 s later.
    await vi.advanceTimersByTimeAsync(60_000);
    expect(renewals()).toEqual([2, "1"]);
    await vi.advanceTimersByTimeAsync(29_999);
    expect(renewals()).toEqual([2, "1"]);
    await vi.advanceTimersByTimeAsync(1);
    expect(renewals()).toEqual([3, "2"]);
  });

  it("a route without a renew function never renews", async () => {
    vi.useFakeTimers();
    const view = show({ route: route("https://h.example/r/master.m3u8", 1) });
    await vi.advanceTimersByTimeAsync(120_000);
    flushSync();
    expect(view.getAttribute("data-renewals")).toBe("0");
  });
});
