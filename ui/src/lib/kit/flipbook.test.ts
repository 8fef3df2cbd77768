import * as THREE from "three";
import { afterEach, describe, expect, it, vi } from "vitest";
import { DEFAULT_COLOURS, type KitColours } from "./catalogue";
import { bake_with, frame_pixels, frame_step, REVOLUTION_S, STRIP_FRAMES, strip_key, strip_level, type StripCanvas, type StripRider } from "./flipbook";
import { BAKE_FAILED, make_rider_strip } from "./strip.svelte";

const red: KitColours = { ...DEFAULT_COLOURS, jersey: "#d7263d" };

describe("the strip's level", () => {
  it.each([
    [true, "rich", "far"], [true, "standard", "far"], [false, "plain", "near"], [false, "standard", "rich"], [false, "rich", "rich"],
  ] as const)("a phone or tablet %s with building detail %s draws the rider %s", (mobile, detail, level) => {
    expect(strip_level(mobile, detail)).toBe(level);
  });
});

describe("the strip's key", () => {
  it("is the kit's entries by name with the level: the same kit in another order is the same strip", () => {
    const shuffled = Object.fromEntries(Object.entries(red).reverse()) as KitColours;
    expect(strip_key(shuffled, "near")).toBe(strip_key(red, "near"));
  });
  it.each([
    ["another colour", strip_key({ ...red, jersey: "#1f7a4d" }, "near")],
    ["another bike", strip_key({ ...red, bike: "gravel" }, "near")],
    ["another level", strip_key(red, "far")],
    ["the rich level", strip_key(red, "rich")],
    ["the rich bike", strip_key(red, "rich", true)],
  ])("changes with %s", (_what, other) => {
    expect(other).not.toBe(strip_key(red, "near"));
  });
});

describe("the strip's frames", () => {
  it.each([
    [1, 200, 140],
    [1.5, 300, 210],
    [3, 400, 280],
    [Number.NaN, 200, 140],
  ])("at a pixel ratio of %d a frame is %d × %d", (ratio, w, h) => {
    expect(frame_pixels(ratio)).toEqual({ w, h });
  });

  it("24 frames make one revolution at 88 rpm and roll two wheel circumferences", () => {
    const s = frame_step(0.336);
    expect(s.dt * STRIP_FRAMES).toBeCloseTo(60 / 88, 12);
    expect(REVOLUTION_S).toBeCloseTo(0.6818, 4);
    expect(s.distance_m * STRIP_FRAMES).toBeCloseTo(2 * 2 * Math.PI * 0.336, 12);
  });
});

function fakes(fail_png = false) {
  const log: string[] = [];
  let seen: { scene: THREE.Scene; camera: THREE.Camera } | null = null;
  const object = new THREE.Group();
  const rider: StripRider = {
    object,
    wheelRadiusM: 0.35,
    pose: (dt, d) => log.push(`pose ${d.toFixed(4)}`),
    dispose: () => log.push("rider gone"),
  };
  const canvas: StripCanvas = {
    render: (scene, camera) => ((seen = { scene, camera }), log.push("render")),
    copy: (i) => log.push(`copy ${i}`),
    png: () => (fail_png ? Promise.reject(new Error("no")) : Promise.resolve(new Blob(["png"]))),
    dispose: () => log.push("canvas gone"),
  };
  return { log, rider, canvas, object, seen: () => seen };
}

describe("baking", () => {
  it("poses one revolution without drawing, then draws the 24 frames in order, and lets both go", async () => {
    const f = fakes();
    await bake_with(f.rider, f.canvas);
    const draws = f.log.filter((l) => l === "render").length;
    expect(draws).toBe(24);
    expect(f.log.slice(0, 25)).toEqual([...Array.from({ length: 24 }, (_, i) => `pose ${(((i + 1) * 4 * Math.PI * 0.35) / 24).toFixed(4)}`), expect.stringMatching(/^pose/)]);
    expect(f.log.filter((l) => l.startsWith("copy"))).toEqual(Array.from({ length: 24 }, (_, i) => `copy ${i}`));
    expect(f.log.slice(-2)).toEqual(["rider gone", "canvas gone"]);
    // The staging: a quarter turn, the camera of 26° at (0, 0.95, 4.6).
    expect(f.object.rotation.y).toBeCloseTo(Math.PI / 2);
    const camera = f.seen()!.camera as THREE.PerspectiveCamera;
    expect([camera.fov, camera.aspect, ...camera.position.toArray()]).toEqual([26, 200 / 140, 0, 0.95, 4.6]);
  });

  it("a strip that cannot be written still lets the rider and the renderer go", async () => {
    const f = fakes(true);
    await expect(bake_with(f.rider, f.canvas)).rejects.toThrow("no");
    expect(f.log.slice(-2)).toEqual(["rider gone", "canvas gone"]);
  });
});

describe("the page's strip", () => {
  afterEach(() => vi.restoreAllMocks());
  function strip(fail = () => false) {
    const made: string[] = [];
    const released: string[] = [];
    const rider = vi.fn(async (_colours: KitColours, _level: string, _bike: string) => {
      if (fail()) throw new Error("no models");
      return fakes().rider;
    });
    const s = make_rider_strip(
      { rider },
      () => fakes().canvas,
      { make: () => (made.push(`blob:${made.length + 1}`), made[made.length - 1]), release: (u) => released.push(u) },
    );
    return { s, rider, made, released };
  }

  it("is made only outside a ride once loaded, and only again when the kit or level changes", async () => {
    const { s, rider, released } = strip();
    await s.want({ colours: red, level: "near", allowed: false });
    expect(rider).not.toHaveBeenCalled();
    await s.want({ colours: red, level: "near", allowed: true });
    await s.want({ colours: { ...red }, level: "near", allowed: true });
    expect(rider).toHaveBeenCalledTimes(1);
    expect(s.url).toBe("blob:1");
    await s.want({ colours: { ...red, helmet: "#ffffff" }, level: "near", allowed: true });
    expect(s.url).toBe("blob:2");
    expect(released).toEqual(["blob:1"]);
    expect(rider).toHaveBeenLastCalledWith(expect.objectContaining({ helmet: "#ffffff" }), "near", "race", undefined);
    // The rich level, and the rich bike beside it, each make a strip of their own.
    await s.want({ colours: { ...red, helmet: "#ffffff" }, level: "rich", allowed: true });
    await s.want({ colours: { ...red, helmet: "#ffffff" }, level: "rich", rich_bike: true, allowed: true });
    expect(rider).toHaveBeenCalledTimes(4);
    expect(rider).toHaveBeenLastCalledWith(expect.objectContaining({ helmet: "#ffffff" }), "rich", "race", true);
  });

  it("takes the latest wish after a running bake, skipping those between", async () => {
    const { s, rider } = strip();
    const first = s.want({ colours: red, level: "near", allowed: true });
    void s.want({ colours: { ...red, jersey: "#000001" }, level: "near", allowed: true });
    void s.want({ colours: { ...red, jersey: "#000002" }, level: "near", allowed: true });
    await first;
    await s.settled;
    expect(rider.mock.calls.map((c) => c[0].jersey)).toEqual(["#d7263d", "#000002"]);
  });

  it("a failed bake drops the strip with its line, and is not tried again for the same kit", async () => {
    let failing = false;
    const { s, rider, released } = strip(() => failing);
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    await s.want({ colours: red, level: "near", allowed: true });
    failing = true;
    await s.want({ colours: red, level: "far", allowed: true });
    expect(s.url).toBeNull();
    expect(released).toEqual(["blob:1"]);
    expect(warn).toHaveBeenCalledWith(BAKE_FAILED);
    await s.want({ colours: red, level: "far", allowed: true });
    expect(rider).toHaveBeenCalledTimes(2);
  });
});
