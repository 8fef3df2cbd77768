import { afterEach, describe, expect, it, vi } from "vitest";
import { FrameStep, postureStepAfter } from "./ahead";
import { box_text, picture_box } from "./layout";
import { choose_engine, hls_error_text, NO_ENGINE, NOT_BUFFERED } from "./engine";
import { choose_variant, master_variants } from "./quality";
import { rate_step } from "./rate";
import { readdressing, without_addresses } from "./renew";
import { buffered_ahead, phase_step, StreamPhase, type Phase, type StreamEvent } from "./stream";
import { filming_speed, pose_at, time_at_distance, wanted_time, type CameraTrack, type TrackFrame } from "./track";

const frame = (t_s: number, distance_m: number, rotation = [0, 0, 0, 1]): TrackFrame => ({
  t_s,
  distance_m,
  position_m: [distance_m, 0, 0],
  rotation,
  road_height_m: 0,
  road_centre_offset_m: 0,
  road_width_m: 6,
});
// A camera at 10 m/s for 100 s, starting 10 s into the video.
const steady: CameraTrack = { frames: Array.from({ length: 101 }, (_, i) => frame(10 + i, i * 10)) };
// A camera that stood still for its last 15 s.
const stopped: CameraTrack = { frames: [frame(0, 0), frame(5, 50), frame(20, 50)] };

describe("camera track", () => {
  it.each([
    ["inside", 55, 15.5],
    ["on a frame", 40, 14],
    ["before the start clamps", -2, 10],
    ["beyond the end clamps", 5000, 110],
  ])("time at distance, %s", (_, d, t) => expect(time_at_distance(steady, d)).toBeCloseTo(t, 9));

  it("a rider at 3 m wants the first frame", () => expect(wanted_time(steady, 3)).toBe(10));
  it("the picture is the one filmed 5 m behind", () => expect(wanted_time(steady, 105)).toBeCloseTo(20, 9));

  it.each([
    ["moving", steady, 50, 10],
    ["at the start the span is one second", steady, 10, 10],
    ["standing still", stopped, 19.5, 0],
  ])("filming speed, %s", (_, track, t, v) => expect(filming_speed(track, t)).toBeCloseTo(v, 9));
  it("no frames: speed 0 and no pose", () => {
    expect(filming_speed({ frames: [] }, 3)).toBe(0);
    expect(pose_at({ frames: [] }, 3)).toBeNull();
  });

  it("pose slerps the rotation along the shorter arc and clamps", () => {
    const half = Math.SQRT1_2;
    // 0° and 90° about z; the second given negated, which is the same turn.
    const track: CameraTrack = { frames: [frame(0, 0, [0, 0, 0, 1]), frame(2, 20, [0, 0, -half, -half])] };
    const p = pose_at(track, 1)!;
    expect(p.distance_m).toBeCloseTo(10, 9);
    expect(p.position_m[0]).toBeCloseTo(10, 9);
    const q = Math.sin(Math.PI / 8);
    expect(p.rotation.map((x) => Math.abs(x))).toEqual([0, 0, expect.closeTo(q, 9), expect.closeTo(Math.cos(Math.PI / 8), 9)]);
    expect(pose_at(track, 99)!.distance_m).toBe(20);
  });
});

describe("rate control", () => {
  const video = (current_time: number, o: Partial<{ rate: number; paused: boolean; ended: boolean }> = {}) => ({
    current_time,
    rate: 1,
    paused: false,
    ended: false,
    ...o,
  });
  // Rider at 55 m wants video time 15 s on the steady track.
  it.each([
    ["standing still near the picture pauses", { distance_m: 55, speed_ms: 0 }, video(15.5), { seek: null, pause: true, rate: null, play: false }],
    ["standing still far off seeks, then pauses", { distance_m: 55, speed_ms: 0.05 }, video(12), { seek: 15, pause: true, rate: null, play: false }],
    ["3 s ahead seeks at the plain ratio", { distance_m: 55, speed_ms: 5 }, video(12), { seek: 15, pause: false, rate: 0.5, play: false }],
    ["0.8 s ahead plays 20 % faster", { distance_m: 55, speed_ms: 5 }, video(14.2), { seek: null, pause: false, rate: 0.6, play: false }],
    ["behind is capped at 20 % slower", { distance_m: 55, speed_ms: 10 }, video(15.9), { seek: null, pause: false, rate: 0.8, play: false }],
    ["a paused video starts", { distance_m: 55, speed_ms: 10 }, video(15, { paused: true }), { seek: null, pause: false, rate: null, play: true }],
    ["an ended one does not", { distance_m: 55, speed_ms: 10 }, video(15, { paused: true, ended: true }), { seek: null, pause: false, rate: null, play: false }],
  ])("%s", (_, rider, v, want) => {
    const got = rate_step(steady, rider, v);
    expect({ ...got, rate: got.rate === null ? null : Number(got.rate.toFixed(6)) }).toEqual(want);
  });
  it("a rate within 0.005 is not applied", () => {
    expect(rate_step(steady, { distance_m: 55, speed_ms: 10.04 }, video(15)).rate).toBeNull();
    expect(rate_step(steady, { distance_m: 55, speed_ms: 10.1 }, video(15)).rate).toBeCloseTo(1.01, 9);
  });
  it("filming speed 0 divides by 0.5 m/s and clamps to 4", () => {
    // Rider at 60 m wants the track's end, where the camera stood.
    expect(rate_step(stopped, { distance_m: 60, speed_ms: 3 }, video(20)).rate).toBe(4);
    expect(rate_step(stopped, { distance_m: 60, speed_ms: 0.2 }, video(20)).rate).toBeCloseTo(0.4, 9);
  });
  it("the slowest rate is a sixteenth", () => expect(rate_step(steady, { distance_m: 55, speed_ms: 0.2 }, video(15)).rate).toBe(0.0625));
});

describe("quality", () => {
  it.each([
    [[2160, 1440, 720], 1080, 2],
    [[2160, 1440, 720], 480, 2],
    [[2160, 1440, 720], 1440, 1],
    [[720, 2160, 1440], 4320, 1],
    [[2160, 1440, 720], "auto" as const, null],
    [[], 1080, null],
  ])("variants %j at %s pick %s", (heights, q, want) => expect(choose_variant(heights, q)).toBe(want));

  it("reads a master playlist's variants", () => {
    const text = [
      "#EXTM3U",
      '#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=3840x2160,CODECS="avc1.640033"',
      "2160/index.m3u8",
      "#EXT-X-STREAM-INF:BANDWIDTH=5000000,RESOLUTION=2560x1440",
      "",
      "# a comment",
      "1440/index.m3u8",
      "#EXT-X-STREAM-INF:BANDWIDTH=1000000,RESOLUTION=1280x720",
      "https://other.example/720.m3u8",
      "#EXT-X-STREAM-INF:BANDWIDTH=1",
    ].join("\r\n");
    expect(master_variants(text, "https://h.example/r/1/master.m3u8")).toEqual([
      { height: 2160, uri: "https://h.example/r/1/2160/index.m3u8" },
      { height: 1440, uri: "https://h.example/r/1/1440/index.m3u8" },
      { height: 720, uri: "https://other.example/720.m3u8" },
    ]);
  });
});

describe("engine", () => {
  const none = { native_hls: false, apple_webkit: false, mse: false, local_asset: false };
  it.each([
    ["a plain file", "https://h/r/video.mp4", none, "direct"],
    ["a playlist with a query", "https://h/r/master.m3u8?sig=1", { ...none, mse: true }, "hls"],
    ["Apple WebKit prefers native", "https://h/master.m3u8", { ...none, native_hls: true, apple_webkit: true, mse: true }, "native"],
    ["but not for a local file hls.js can play", "http://zembrane.localhost/local-file/master.m3u8", { native_hls: true, apple_webkit: true, mse: true, local_asset: true }, "hls"],
    ["other browsers prefer hls.js", "https://h/master.m3u8", { ...none, native_hls: true, mse: true }, "hls"],
    ["native HLS without MSE", "https://h/master.m3u8", { ...none, native_hls: true }, "native"],
    ["neither", "https://h/master.m3u8", none, "none"],
  ])("%s", (_, url, can, want) => expect(choose_engine(url, can)).toBe(want));
  it("error texts", () => {
    expect(hls_error_text("networkError", "manifestLoadError", 404)).toBe("networkError: manifestLoadError (HTTP 404)");
    expect(hls_error_text("mediaError", "bufferStalledError")).toBe("mediaError: bufferStalledError");
    expect(NO_ENGINE).toBe("this webview can play neither native HLS nor Media Source Extensions");
  });
});

describe("stream phases", () => {
  const buffered = (ahead_s: number): StreamEvent => ({ kind: "buffered", ahead_s });
  const fatal: StreamEvent = { kind: "error", fatal: true, detail: "networkError: fragLoadError" };
  const minor: StreamEvent = { kind: "error", fatal: false, detail: "x" };
  it.each<[Phase, StreamEvent, Phase, string?]>([
    ["loading", buffered(1.9), "loading"],
    ["loading", buffered(2), "playing"],
    ["loading", minor, "loading"],
    ["loading", fatal, "failed", "networkError: fragLoadError"],
    ["loading", { kind: "loadTimeout" }, "failed", NOT_BUFFERED],
    ["loading", { kind: "waiting" }, "loading"],
    ["playing", { kind: "waiting" }, "buffering"],
    ["playing", fatal, "buffering"],
    ["playing", minor, "playing"],
    ["playing", { kind: "loadTimeout" }, "playing"],
    ["buffering", buffered(0.4), "buffering"],
    ["buffering", buffered(0.5), "playing"],
    ["failed", buffered(10), "failed"],
  ])("%s + %j → %s", (from, e, to, failed) => expect(phase_step(from, e)).toEqual(failed === undefined ? { phase: to } : { phase: to, failed }));

  const ranges = (...r: [number, number][]) => ({ length: r.length, start: (i: number) => r[i][0], end: (i: number) => r[i][1] });
  it.each([
    ["inside a range", ranges([0, 4], [6, 9]), 7, 2],
    ["just before a range's start", ranges([6, 9]), 5.96, 3.04],
    ["in a hole", ranges([0, 4], [6, 9]), 5, 0],
    ["nothing buffered", ranges(), 1, 0],
  ])("buffered ahead %s", (_, r, t, want) => expect(buffered_ahead(r, t)).toBeCloseTo(want, 9));

  afterEach(() => vi.useRealTimers());
  const watch = () => {
    const seen: string[] = [];
    const s = new StreamPhase({ change: (p) => seen.push(p), ready: () => seen.push("ready"), failed: (d) => seen.push(`failed: ${d}`) });
    return { s, seen };
  };
  it("a stream that never buffers 2 s fails after 30 s", () => {
    vi.useFakeTimers();
    const { s, seen } = watch();
    s.feed(buffered(1));
    vi.advanceTimersByTime(29_999);
    expect(seen).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(["failed", "failed: the video did not buffer in time"]);
    s.feed(buffered(5));
    expect(s.phase).toBe("failed");
  });
  it("a network drop while playing buffers, then plays on; ready is told once", () => {
    vi.useFakeTimers();
    const { s, seen } = watch();
    s.feed(buffered(2.5));
    s.feed(fatal);
    s.feed(buffered(0.2));
    s.feed(buffered(0.6));
    vi.advanceTimersByTime(60_000);
    expect(seen).toEqual(["playing", "ready", "buffering", "playing"]);
  });
});

describe("renewal", () => {
  const first = "https://video.example/routes/r1/exp=100~sig=aa/master.m3u8";
  const newest = "https://video.example/routes/r1/exp=900~sig=ba/master.m3u8";
  const move = readdressing(first, newest)!;
  it.each([
    ["a segment under the old prefix", "https://video.example/routes/r1/exp=100~sig=aa/720/seg-3.m4s", "https://video.example/routes/r1/exp=900~sig=ba/720/seg-3.m4s"],
    ["the playlist itself", first, newest],
    ["another host", "https://cdn.example/routes/r1/exp=100~sig=aa/720/seg-3.m4s", "https://cdn.example/routes/r1/exp=100~sig=aa/720/seg-3.m4s"],
    ["a prefix without its slash", "https://video.example/routes/r1/exp=100~sig=aaX/seg", "https://video.example/routes/r1/exp=100~sig=aaX/seg"],
  ])("%s", (_, url, want) => expect(move(url)).toBe(want));
  it("an address without a signature, unchanged: nothing is re-addressed", () =>
    expect(readdressing("https://h/r/hls/master.m3u8", "https://h/r/hls/master.m3u8")).toBeNull());
  describe("a signature in the query", () => {
    const signed = "https://h/routes/r1/hls/master.m3u8?expires=100&sig=aa";
    const renewed = "https://h/routes/r1/hls/master.m3u8?expires=900&sig=bb";
    // Before any renewal the relative variants and segments, resolved without
    // the query, carry the playlist's own signature.
    const at_first = readdressing(signed, signed)!;
    const after = readdressing(signed, renewed)!;
    it.each([
      ["a variant resolved without the query", at_first, "https://h/routes/r1/hls/v0/index.m3u8", "https://h/routes/r1/hls/v0/index.m3u8?expires=100&sig=aa"],
      ["a segment", at_first, "https://h/routes/r1/hls/v0/seg3.m4s", "https://h/routes/r1/hls/v0/seg3.m4s?expires=100&sig=aa"],
      ["the playlist itself", at_first, signed, signed],
      ["outside the playlist's folder", at_first, "https://h/routes/r2/hls/v0/seg3.m4s", "https://h/routes/r2/hls/v0/seg3.m4s"],
      ["a request with a query of its own", at_first, "https://h/routes/r1/hls/v0/seg3.m4s?other=1", "https://h/routes/r1/hls/v0/seg3.m4s?other=1"],
      ["after a renewal: a segment takes the newest signature", after, "https://h/routes/r1/hls/v0/seg3.m4s", "https://h/routes/r1/hls/v0/seg3.m4s?expires=900&sig=bb"],
      ["after a renewal: the old signature is replaced", after, signed, renewed],
      ["addresses differing only in the query", readdressing("https://h/a?sig=1", "https://h/a?sig=2")!, "https://h/a?sig=1", "https://h/a?sig=2"],
    ])("%s", (_, move, url, want) => expect(move(url)).toBe(want));
  });
  it("details lose every address", () =>
    expect(without_addresses("networkError: fragLoadError at https://h/x?sig=1 (HTTP 403) and ftp://y.")).toBe("networkError: fragLoadError at … (HTTP 403) and …"));
});

describe("picture box", () => {
  it.each([
    ["whole letterboxes a wide picture", 800, 500, 1920, 1080, "whole" as const, "0,25,800,450"],
    ["fill crops its sides", 800, 500, 1920, 1080, "fill" as const, "-44.44,0,888.89,500"],
    ["no picture yet fills the view", 800, 500, 0, 0, "fill" as const, "0,0,800,500"],
  ])("%s", (_, vw, vh, w, h, fit, want) => expect(box_text(picture_box(vw, vh, w, h, fit))).toBe(want));
});

describe("the next frame's time", () => {
  // The prediction after each shown frame's time, in order.
  it.each([
    ["unknown until two steps are seen", [0, 0.04], [null, null]],
    ["a steady 25 fps film", [0, 0.04, 0.08, 0.12], [null, null, 0.12, 0.16]],
    ["a frame skipped once keeps the film's step", [0, 0.04, 0.08, 0.16], [null, null, 0.12, 0.2]],
    ["every other frame shown at double speed", [0, 0.08, 0.16, 0.24], [null, null, 0.24, 0.32]],
    ["a seek ahead starts over", [0, 0.04, 0.08, 5, 5.04, 5.08], [null, null, 0.12, null, null, 5.12]],
    ["a step back starts over", [1, 1.04, 1.08, 0.5, 0.54], [null, null, 1.12, null, null]],
    ["the same frame again starts over", [0, 0.04, 0.08, 0.08], [null, null, 0.12, null]],
  ] as const)("%s", (_name, times, want) => {
    const step = new FrameStep();
    const got = times.map((t) => step.next(t));
    expect(got.length).toBe(want.length);
    got.forEach((g, i) => (want[i] === null ? expect(g).toBeNull() : expect(g).toBeCloseTo(want[i]!, 9)));
  });
});

describe("the figures' step after a drawing made ahead was dropped", () => {
  // The drawing ahead moved the postures by its step; with the frame drawn in its place they move by the frame's whole interval.
  it.each([
    ["a frame skipped: what is left of the longer interval", 0.08, 0.04, 0.04],
    ["the same interval: nothing left", 0.04, 0.04, 0],
    ["shown sooner than the step drawn ahead: never backwards", 0.02, 0.04, 0],
  ])("%s", (_name, dt, aheadStep, want) => {
    expect(postureStepAfter(dt, aheadStep)).toBeCloseTo(want, 9);
    expect(aheadStep + postureStepAfter(dt, aheadStep)).toBeCloseTo(Math.max(dt, aheadStep), 9);
  });
});
