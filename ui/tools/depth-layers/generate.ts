// The test road of the filmed-road runs: a camera track along a straight
// road and the depth-layer video that goes with it, made from a little scene
// of our own (the road, the sky, a parked van on the right), so that riders
// drawn into the picture have something to hide behind. Everything is
// computed, so the same files come out every time.
import { depthCode } from "../../src/lib/filmed/depth";
import { distort, type Lens } from "../../src/lib/filmed/lens";
import { idrSlice, LEVEL, PROFILE_BASELINE, pps, sps, type Picture } from "./h264";
import { mp4 } from "./mp4";

export const SECONDS = 20;
export const CAMERA_SPEED_MS = 5;
export const CAMERA_HEIGHT_M = 1.5;
export const LENS = { kind: "pinhole", width_px: 320, height_px: 180, fx: 240, fy: 240, cx: 160, cy: 90, k1: 0, k2: 0, p1: 0, p2: 0 };
// A wide lens with the barrel distortion (and a little of the tangential) an
// action camera's has: a figure near the picture's edge lands tens of
// pixels from where a pinhole would put it.
export const DISTORTED_LENS = { kind: "pinhole", width_px: 320, height_px: 180, fx: 160, fy: 160, cx: 160, cy: 90, k1: -0.3, k2: 0.09, p1: 0.002, p2: -0.003 };
export const LAYER = { width_px: 64, height_px: 36 };
// Layer frames a second: the layers carry their own times.
export const LAYER_RATE = 2;
// The van: across (x, right of the road's centre), up and along the road
// (metres from the start; the road runs towards −z).
export const VAN = { x: [1.0, 3.0], y: [0, 2.2], along: [36, 39] };
// A car driving towards the camera on the left, for the road-user layer.
export const CAR = { x: [-2.6, -0.9], y: [0, 1.5], length_m: 4, start_m: 70, speed_ms: 8 };

// The road's length and its layer video's size and rate: the kept test road,
// or a longer and finer one the benchmark makes for itself.
export interface RoadShape {
  seconds: number;
  layer: { width_px: number; height_px: number };
  rate: number;
  lens?: typeof LENS;
}
export const TEST_ROAD: RoadShape = { seconds: SECONDS, layer: LAYER, rate: LAYER_RATE };
// The same scene through the distorted lens, only as long as its check needs.
export const DISTORTED_ROAD: RoadShape = { seconds: 8, layer: LAYER, rate: LAYER_RATE, lens: DISTORTED_LENS };

export function cameraTrack(shape: RoadShape = TEST_ROAD): string {
  const frames = Array.from({ length: shape.seconds * 2 + 1 }, (_, i) => {
    const t = i / 2;
    return {
      t_s: t, distance_m: t * CAMERA_SPEED_MS, position_m: [0, CAMERA_HEIGHT_M, -t * CAMERA_SPEED_MS], rotation: [0, 0, 0, 1],
      road_height_m: 0, road_centre_offset_m: 0, road_width_m: 6,
    };
  });
  return JSON.stringify({
    version: 4,
    lens: shape.lens ?? LENS,
    layer_size: shape.layer,
    view: { kind: "fixed" },
    lighting: [{ at_s: 0, azimuth_deg: 150, elevation_deg: 35, intensity: 2.6, shadow_strength: 0.5, temperature_k: 5500, ambient: 1.4 }],
    draw_range: [{ at_s: 0, ahead_m: 60, max_riders: 8 }],
    frames,
  }, null, 2) + "\n";
}

// Nearest hit of a ray with an axis-aligned box, or Infinity.
function hitBox(o: number[], d: number[], lo: number[], hi: number[]): number {
  let near = -Infinity;
  let far = Infinity;
  for (let i = 0; i < 3; i++) {
    if (Math.abs(d[i]) < 1e-12) {
      if (o[i] < lo[i] || o[i] > hi[i]) return Infinity;
      continue;
    }
    let a = (lo[i] - o[i]) / d[i];
    let b = (hi[i] - o[i]) / d[i];
    if (a > b) [a, b] = [b, a];
    near = Math.max(near, a);
    far = Math.min(far, b);
  }
  return near <= far && near > 0 ? near : Infinity;
}

// The normalised pinhole point (x right, y down) that the lens distorts onto
// the normalised picture point (xd, yd): the distortion undone by fixed-point
// steps, which settle for the lenses a camera track holds.
export function undistort(lens: Lens, xd: number, yd: number): [number, number] {
  let [x, y] = [xd, yd];
  for (let i = 0; i < 40; i++) {
    const [dx, dy] = distort(lens, x, y);
    x += xd - dx;
    y += yd - dy;
  }
  return [x, y];
}

// The two layers at a time: footage depth (road, van, car, sky) and the
// road users alone.
export function layerPicture(t: number, width = LAYER.width_px, height = LAYER.height_px, lens: Lens = LENS): Picture {
  const camZ = -t * CAMERA_SPEED_MS;
  const o = [0, CAMERA_HEIGHT_M, camZ];
  const carFront = CAR.start_m - CAR.speed_ms * t;
  const van = { lo: [VAN.x[0], VAN.y[0], -VAN.along[1]], hi: [VAN.x[1], VAN.y[1], -VAN.along[0]] };
  const car = { lo: [CAR.x[0], CAR.y[0], -(carFront + CAR.length_m)], hi: [CAR.x[1], CAR.y[1], -carFront] };
  const luma = new Uint8Array(width * 2 * height);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      // The pixel's centre in picture pixels, back through the lens.
      const u = ((x + 0.5) / width) * lens.width_px;
      const v = ((y + 0.5) / height) * lens.height_px;
      const [ux, uy] = undistort(lens, (u - lens.cx) / lens.fx, (v - lens.cy) / lens.fy);
      const dx = ux;
      const dy = -uy;
      const len = Math.hypot(dx, dy, 1);
      const d = [dx / len, dy / len, -1 / len];
      const ground = d[1] < 0 ? -o[1] / d[1] : Infinity;
      const user = hitBox(o, d, car.lo, car.hi);
      const scene = Math.min(ground, hitBox(o, d, van.lo, van.hi), user, 200);
      // Limited range, as video is: the decoder's colour conversion gives back the code.
      const code = (z: number) => Math.round(16 + (depthCode(z) * 219) / 255);
      luma[y * width * 2 + x] = code(scene);
      luma[y * width * 2 + width + x] = user === Infinity ? 16 : code(user);
    }
  }
  return { width: width * 2, height, luma };
}

function video(pictures: Picture[], rate = LAYER_RATE): Uint8Array {
  const [p] = pictures;
  return mp4({
    width: p.width, height: p.height, timescale: 1000, sampleDuration: 1000 / rate,
    sps: sps(p.width, p.height), pps: pps(),
    samples: pictures.map((q, i) => [idrSlice(q, i)]),
    profile: PROFILE_BASELINE, level: LEVEL,
  });
}

const layerVideo = (shape: RoadShape) => {
  const times = Array.from({ length: shape.seconds * shape.rate + 1 }, (_, i) => i / shape.rate);
  const { width_px: w, height_px: h } = shape.layer;
  return video(times.map((t) => layerPicture(t, w, h, shape.lens)), shape.rate);
};

// The kept test road (and its distorted twin), or a road of another shape.
export function roadFiles(shape: RoadShape = TEST_ROAD): Record<string, Uint8Array | string> {
  const wrong = layerPicture(0);
  const distorted: Record<string, Uint8Array | string> = shape === TEST_ROAD ? { "camera-distorted.json": cameraTrack(DISTORTED_ROAD), "layers-distorted.mp4": layerVideo(DISTORTED_ROAD) } : {};
  return {
    "camera.json": cameraTrack(shape),
    "layers.mp4": layerVideo(shape),
    ...distorted,
    // Each layer the width of both: no reader may take it.
    "layers-wrong-size.mp4": video([{ width: LAYER.width_px, height: LAYER.height_px, luma: wrong.luma.filter((_, i) => i % (LAYER.width_px * 2) < LAYER.width_px) }]),
  };
}
