import { describe, expect, it } from "vitest";
import { band_path, box_of, frame_at, lane_band, metres_per_pixel, road_line } from "./overlay";

// A straight road northwards (along −z), the camera 1.5 m above it at 5 m/s,
// a lens without distortion whose picture is 1000 × 500 and shown at half size.
const lens = { width_px: 1000, height_px: 500, fx: 500, fy: 500, cx: 500, cy: 250, k1: 0, k2: 0, p1: 0, p2: 0 };
const frames = Array.from({ length: 21 }, (_, t) => ({
  t_s: t,
  distance_m: t * 5,
  position_m: [0, 1.5, -t * 5],
  rotation: [0, 0, 0, 1],
  road_height_m: 0,
  road_centre_offset_m: 0,
  road_width_m: 6,
}));
const track = { frames, lens } as never;
const box = { left: 10, top: 20, width: 500, height: 250 };

describe("the picture's box", () => {
  it.each([
    ["10,20,500,250", box],
    ["0,0,0,250", null],
    ["1,2,3", null],
    ["a,b,c,d", null],
    [null, null],
  ])("%s", (text, want) => expect(box_of(text)).toEqual(want));
});

describe("the overlays on the road ahead", () => {
  const f = frame_at(track, 2, box)!; // the camera at 10 m

  it("the lane band lies on the road either side of the camera, narrowing toward the horizon", () => {
    const band = lane_band(f, { left: 1, right: 2 });
    expect(band.left).toHaveLength(38); // 3 to 40 m in 1 m steps
    // 3 m ahead: 1.5 m below the eye is 250 px under the centre at 500 px focal length, halved on screen.
    expect(band.left[0].y).toBeCloseTo(20 + (250 + (500 * 1.5) / 3) / 2, 6);
    expect(band.left[0].x).toBeCloseTo(10 + (500 - 500 / 3) / 2, 6);
    expect(band.right[0].x).toBeCloseTo(10 + (500 + (500 * 2) / 3) / 2, 6);
    expect(band.left.at(-1)!.y).toBeLessThan(band.left[0].y);
    expect(band.right.at(-1)!.x - band.left.at(-1)!.x).toBeLessThan(band.right[0].x - band.left[0].x);
    expect(band.handles.left!.y).toBeCloseTo(20 + (250 + (500 * 1.5) / 8) / 2, 6);
    expect(band_path(band)).toMatch(/^M[\d.,L-]+Z$/);
    expect(band_path({ left: [], right: [] })).toBe("");
  });

  it.each([
    ["behind the camera", 5, false],
    ["under it", 10.5, false],
    ["ahead", 40, true],
    ["below the bottom of the picture", 11.2, false],
  ])("a line across the road %s", (_, at_m, shown) => {
    const line = road_line(f, at_m);
    expect(line !== null).toBe(shown);
    if (line) {
      expect(line.from.y).toBeCloseTo(line.to.y, 6);
      expect(line.from.x).toBeLessThan(line.to.x);
    }
  });

  it("a pixel at the handles spans the picture's width at 8 m over the box", () => {
    expect(metres_per_pixel(f)).toBeCloseTo(((1000 / 500) * 8) / 500, 9);
  });

  it("nothing without a lens or a box", () => {
    expect(frame_at({ frames } as never, 2, box)).toBeNull();
    expect(frame_at(track, 2, null)).toBeNull();
  });
});
