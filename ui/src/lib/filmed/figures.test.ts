// The figure layer's arithmetic: depth codes, where figures stand, the lens,
// the covering rule and its patience, the light keys.
import { describe, expect, it } from "vitest";
import { depthCode, depthOf, ROAD_USER_FLOOR, roadUserAt, sampleDepth, type DepthImage } from "./depth";
import { project, type Lens } from "./lens";
import { DEFAULT_DRAW_RANGE, keyAt, leanUp, LEAN_LIMIT_RAD, placeAt, placeFigures, roadAt, type RiderIn } from "./placement";
import { coveredShare, newCover, sampleFigure, stepCover, type Cover, type Sampled } from "./hiding";
import { azimuthBetween, lightAt, sunDirection, temperatureColour, type LightingKey } from "./light";
import * as THREE from "three";
import { canvasFor, drawingExtent, LayerUpload, drawingFor, drawingSize, drawnTogether, figureLevel, flatShadow, levelDistance, figuresRects, litText, postureInputs, shadowKind, standFigure, TWIN_SHADOW_PX, type LayerRider, type LayerSnapshot } from "./figures-layer";
import { avatarData } from "../figures/data";
import { FigureRiderModels, type RiderFigure } from "../figures/figure";
import { diskTemplate } from "../figures/fixture.test-helpers";
import { choosePose, newChoice } from "../figures/posture";
import type { CameraTrack, TrackFrame } from "./track";

const LENS: Lens = { width_px: 320, height_px: 180, fx: 240, fy: 240, cx: 160, cy: 90, k1: 0, k2: 0, p1: 0, p2: 0 };
// A camera 1.5 m up, riding towards −z at 5 m/s.
const straight = (seconds = 20): TrackFrame[] =>
  Array.from({ length: seconds + 1 }, (_, t) => ({
    t_s: t, distance_m: 5 * t, position_m: [0, 1.5, -5 * t], rotation: [0, 0, 0, 1], road_height_m: 0, road_centre_offset_m: 0, road_width_m: 6,
  }));
const track = (frames: TrackFrame[]): CameraTrack => ({ frames });
const poseAt = (d: number, rotation = [0, 0, 0, 1]) => ({ distance_m: d, position_m: [0, 1.5, -d], rotation });
const close = (a: readonly number[], b: readonly number[], digits = 6) => a.forEach((x, i) => expect(x).toBeCloseTo(b[i], digits));

describe("the depth code", () => {
  it.each([
    [1, 0],
    [3, 53],
    [10, 111],
    [200, 255],
    [0.5, 0], // nearer than the scale: its first step
    [5000, 255], // beyond: its last
  ])("%f m is code %i", (z, code) => {
    expect(depthCode(z)).toBe(code);
  });

  it("reads back within one step of the scale", () => {
    for (const z of [1, 2.5, 7, 19, 60, 150]) {
      const back = depthOf(depthCode(z));
      expect(Math.abs(Math.log(back / z))).toBeLessThanOrEqual(Math.log(200) / 255 / 2 + 1e-9);
    }
    expect(depthOf(0)).toBe(1);
    expect(depthOf(255)).toBeCloseTo(200, 9);
  });

  it("says nobody is there below the code of 3 m", () => {
    expect(ROAD_USER_FLOOR).toBe(53);
    expect(roadUserAt(52)).toBe(Infinity);
    expect(roadUserAt(53)).toBeCloseTo(3, 1);
  });

  it("samples the footage from the left half and road users from the right", () => {
    const img: DepthImage = { width: 2, height: 1, rgba: new Uint8ClampedArray([111, 0, 0, 255, 255, 0, 0, 255, 0, 0, 0, 255, 111, 0, 0, 255]) };
    expect(sampleDepth(img, 0.5, 0.5)).toEqual({ footage: depthOf(111), user: Infinity });
    expect(sampleDepth(img, 1.9, 0)).toEqual({ footage: depthOf(255), user: depthOf(111) });
    expect(sampleDepth(img, 2, 0)).toBeNull();
    expect(sampleDepth(img, -0.1, 0)).toBeNull();
  });
});

describe("the lens", () => {
  it.each<[string, Partial<Lens>, number[], [number, number] | null]>([
    ["straight ahead at the principal point", {}, [0, 1.5, -10], [160, 90]],
    ["a metre right and down, 10 m ahead", {}, [1, 0.5, -10], [184, 114]],
    ["behind the camera", {}, [0, 1.5, 1], null],
    ["on the camera plane", {}, [3, 1.5, 0], null],
    ["barrel distortion pulls outwards with k1", { k1: 0.5 }, [1, 1.5, -2], [160 + 240 * 0.5 * (1 + 0.5 * 0.25), 90]],
    ["k2 on the fourth power", { k2: 1 }, [1, 1.5, -1], [160 + 240 * 2, 90]],
    ["p1 shifts down by 2·p1·x·y… and y² terms", { p1: 0.1 }, [1, 0.5, -1], [160 + 240 * (1 + 0.2 * 1 * 1), 90 + 240 * (1 + 0.1 * (2 + 2))]],
  ])("%s", (_, extra, point, want) => {
    const s = project({ ...LENS, ...extra }, poseAt(0), point);
    if (want === null) expect(s).toBeNull();
    else close([s!.x, s!.y], want, 6);
  });

  it("turns with the camera: a camera turned left sees the left of the road ahead", () => {
    const q = [0, Math.sin(Math.PI / 4), 0, Math.cos(Math.PI / 4)]; // 90° about up: looking towards −x
    const s = project(LENS, poseAt(0, q), [-10, 1.5, 0]);
    close([s!.x, s!.y, s!.depth], [160, 90, 10]);
  });
});

describe("where figures stand", () => {
  it("takes the track at a distance, carrying on past both ends", () => {
    const f = straight(2);
    close(roadAt(f, 2.5)!.position, [0, 1.5, -2.5]);
    close(roadAt(f, -5)!.position, [0, 1.5, 5]);
    close(roadAt(f, 20)!.position, [0, 1.5, -20]);
  });

  it.each([
    ["in the middle", 0, [0, 0, -10]],
    ["fully right: 82 % of the half width", 1, [2.46, 0, -10]],
    ["fully left", -1, [-2.46, 0, -10]],
  ])("offset %s", (_, offset, feet) => {
    const p = placeAt(straight(), 10, offset as number, 8)!;
    close(p.feet, feet as number[]);
    close(p.basis.forward, [0, 0, -1]);
    close(p.basis.up, [0, 1, 0]);
    // The across axis points to the figure's left.
    close(p.basis.left, [-1, 0, 0]);
  });

  it("stands on the road's centre and height, not the camera's", () => {
    const f = straight().map((x) => ({ ...x, road_centre_offset_m: 1, road_height_m: 0.3 }));
    close(placeAt(f, 10, 0, 0)!.feet, [1, 0.3, -10]);
  });

  // A circle of 20 m radius, the road turning left.
  const circle: TrackFrame[] = Array.from({ length: 400 }, (_, i) => {
    const a = i / 20;
    return { t_s: i, distance_m: a * 20, position_m: [20 * Math.cos(a) - 20, 1.5, -20 * Math.sin(a)], rotation: [0, 0, 0, 1], road_height_m: 0, road_centre_offset_m: 0, road_width_m: 6 };
  });
  it.each([
    ["standing still upright", 0, 0],
    ["at 5 m/s leaning atan(v²/(g r))", 5, Math.atan(25 / (9.81 * 20))],
    ["at 20 m/s no more than the limit", 20, LEAN_LIMIT_RAD],
  ])("in a bend, %s", (_, speed, lean) => {
    const p = placeAt(circle, 100, 0, speed as number)!;
    const tilt = Math.acos(p.basis.up[1]);
    expect(tilt).toBeCloseTo(lean as number, 2);
    // Into the bend: towards the circle's centre.
    if ((speed as number) > 0) {
      const inward = [-20 - p.feet[0], 0, 0 - p.feet[2]];
      expect(p.basis.up[0] * inward[0] + p.basis.up[2] * inward[2]).toBeGreaterThan(0);
    }
  });

  it("limits the lean exactly at 0.44 rad", () => {
    const up = leanUp([0.5, 0, 0], 30);
    expect(Math.atan2(Math.hypot(up[0], up[2]), up[1])).toBeCloseTo(0.44, 9);
  });

  const riders = (...r: [number, number, number?][]): RiderIn[] => r.map(([id, d, offset]) => ({ id, distance_m: d, speed_ms: 8, offset: offset ?? 0 }));
  it.each<[string, RiderIn[], { at_s: number; ahead_m: number; max_riders: number }[], [number, number][]]>([
    ["the own figure 5 m ahead, the others at their gap plus 5 m", riders([1, 100], [2, 110], [3, 103]), [], [[1, 5], [3, 8], [2, 15]]],
    ["riders level with the camera or behind it are left out", riders([1, 100], [2, 95], [3, 90]), [], [[1, 5]]],
    ["beyond the key's reach left out", riders([1, 100], [2, 140], [3, 160]), [{ at_s: 0, ahead_m: 50, max_riders: 8 }], [[1, 5], [2, 45]]],
    ["cut to the nearest max_riders", riders([1, 100], [2, 130], [3, 110], [4, 120]), [{ at_s: 0, ahead_m: 60, max_riders: 2 }], [[1, 5], [3, 15], [4, 25]]],
    ["no others at all with max_riders 0", riders([1, 100], [2, 110]), [{ at_s: 0, ahead_m: 60, max_riders: 0 }], [[1, 5]]],
    ["an unknown own rider draws nothing", riders([7, 100], [2, 110]), [], []],
  ])("%s", (_, rs, keys, want) => {
    const placed = placeFigures(track(straight(40)), LENS, poseAt(95), 19, rs, 1, keys);
    expect(placed.map((p) => [p.id, Number(p.ahead_m.toFixed(6))])).toEqual(want);
    if (placed[0]) expect(placed[0].self).toBe(true);
  });

  it("leaves out riders the lens does not see, but keeps the own figure first", () => {
    const sideways = [0, Math.sin(Math.PI / 4), 0, Math.cos(Math.PI / 4)];
    const placed = placeFigures(track(straight(40)), LENS, poseAt(95, sideways), 19, riders([1, 100], [2, 110]), 1, []);
    expect(placed.map((p) => p.id)).toEqual([1]);
  });

  it("counts a figure in view by its head when its feet are out of the picture", () => {
    // Tilted up so far that the road under the feet 10 m ahead leaves the bottom of the picture.
    const up = 0.25;
    const q = [Math.sin(up / 2), 0, 0, Math.cos(up / 2)];
    const at = (d: number) => placeFigures(track(straight(40)), LENS, poseAt(95, q), 19, riders([1, 100], [2, 100 + d]), 1, []).map((p) => p.id);
    expect(at(5)).toEqual([1, 2]);
  });

  it("takes the draw-range key in effect: the last at or before the time, else the first", () => {
    const keys = [{ at_s: 5, ahead_m: 1, max_riders: 1 }, { at_s: 10, ahead_m: 2, max_riders: 2 }];
    expect([0, 5, 9.9, 10, 99].map((t) => keyAt(keys, t)?.ahead_m)).toEqual([1, 1, 1, 2, 2]);
    expect(keyAt([], 3)).toBeUndefined();
    expect(DEFAULT_DRAW_RANGE.ahead_m).toBeGreaterThan(0);
  });
});

describe("covered by the footage", () => {
  const s = (depth: number, footage: number, extra: Partial<Sampled> = {}): Sampled => ({ depth, footage, user: Infinity, plane: Infinity, ...extra });
  const agreeing = [s(10, 10), s(10, 9), s(10, 11)];
  it.each<[string, Sampled, Sampled[], boolean]>([
    ["footage more than half a metre nearer hides", s(10, 9.4), [], true],
    ["within half a metre does not", s(10, 9.6), [], false],
    ["far and the footage above 85 % of it: not hidden", s(30, 26), [], false],
    ["far and the footage at 80 %: hidden while the ground does not agree", s(30, 24), [], true],
    ["far, 80 %, and the ground agrees: not hidden (60 %)", s(30, 24), agreeing, false],
    ["far, 50 %, ground agreeing: hidden", s(30, 15), agreeing, true],
    ["a road user in front: the road user is drawn over it, not the figure hidden", s(10, 5, { user: 8 }), [], false],
    ["the footage beyond 75 % of where the ray meets the road: the road itself", s(10, 8, { plane: 10 }), [], false],
    ["nearer than that: something stands on the road", s(10, 7, { plane: 10 }), [], true],
  ])("%s", (_, point, ground, hidden) => {
    expect(coveredShare([point], ground).share).toBe(hidden ? 1 : 0);
  });

  it("needs three ground points, 60 % of them agreeing within 25 %", () => {
    const far = s(30, 24);
    expect(coveredShare([far], [s(10, 10), s(10, 10)]).share).toBe(1);
    expect(coveredShare([far], [s(10, 10), s(10, 10), s(10, 5), s(10, 20), s(10, 10)]).share).toBe(0);
    expect(coveredShare([far], [s(10, 10), s(10, 5), s(10, 20), s(10, 10), s(10, 30)]).share).toBe(1);
  });

  // A 64 × 36 layer pair over the 320 × 180 picture: everything at 200 m, a
  // wall 4 m ahead over the right half.
  function image(wall: (x: number, y: number) => number | null, user: (x: number, y: number) => number | null = () => null): DepthImage {
    const w = 64, h = 36;
    const rgba = new Uint8ClampedArray(w * 2 * h * 4);
    for (let y = 0; y < h; y++) {
      for (let x = 0; x < w; x++) {
        rgba[(y * w * 2 + x) * 4] = depthCode(wall(x, y) ?? 200);
        rgba[(y * w * 2 + w + x) * 4] = user(x, y) === null ? 0 : depthCode(user(x, y)!);
      }
    }
    return { width: w, height: h, rgba };
  }
  const figureAt = (ahead: number, offset: number) => placeAt(straight(), ahead, offset, 0)!;
  it("finds a figure behind a near wall on a small depth image, and not one beside it", () => {
    const img = image((x) => (x >= 34 ? 4 : null));
    const behind = sampleFigure(LENS, poseAt(0), figureAt(12, 0.8), img);
    expect(behind.body.length).toBe(10);
    expect(coveredShare(behind.body, behind.ground).share).toBe(1);
    const beside = sampleFigure(LENS, poseAt(0), figureAt(12, -0.8), img);
    expect(coveredShare(beside.body, beside.ground).share).toBe(0);
  });

  it("skips points outside the picture and nearer than half a metre", () => {
    const img = image(() => null);
    const out = sampleFigure(LENS, poseAt(0), figureAt(1, 0), img);
    expect(out.body.length).toBeLessThan(10);
    expect(sampleFigure(LENS, poseAt(0), figureAt(-3, 0), img).body).toEqual([]);
  });

  it("keeps a figure behind a road user shown", () => {
    const img = image((x) => (x >= 34 ? 4 : null), (x) => (x >= 34 ? 4 : null));
    const behind = sampleFigure(LENS, poseAt(0), figureAt(12, 0.8), img);
    expect(coveredShare(behind.body, behind.ground).share).toBe(0);
  });

  // Frames at 30 a second.
  const run = (c: Cover, fresh: number, frames: number) => {
    const states: Cover[] = [];
    for (let i = 0; i < frames; i++) states.push((c = stepCover(c, fresh, 1 / 30)));
    return states;
  };
  it("hides a mostly covered figure only after 0.2 s, and shows it again 0.35 s after less than 30 % is covered", () => {
    const hiding = run(newCover(), 1, 8);
    expect(hiding.map((c) => c.shown)).toEqual([true, true, true, true, true, false, false, false]);
    const showing = run(hiding[hiding.length - 1], 0.2, 14);
    expect(showing.findIndex((c) => c.shown)).toBe(10);
  });

  it("holds either way in between: hidden at half covered, shown at 0.8 covered while the average is low", () => {
    const hidden = run(newCover(), 1, 30).pop()!;
    expect(run(hidden, 0.5, 60).every((c) => !c.shown)).toBe(true);
    expect(run(newCover(), 0.8, 20).every((c) => c.shown)).toBe(true);
  });

  it("smooths the share over 0.6 s, a long frame counting as 0.1 s", () => {
    expect(stepCover(newCover(), 1, 0.1).share).toBeCloseTo(1 - Math.exp(-0.1 / 0.6), 12);
    expect(stepCover(newCover(), 1, 5).share).toBeCloseTo(1 - Math.exp(-0.1 / 0.6), 12);
    // A change wanted long enough still waits for no more than its time.
    expect(stepCover(newCover(), 1, 5).shown).toBe(false);
    // A wanted change that lapses starts its wait again.
    const a = run(newCover(), 1, 4).pop()!;
    const b = stepCover(stepCover(a, 0, 1 / 30), 1, 1 / 30);
    expect(b.pending_s).toBeCloseTo(1 / 30, 9);
  });
});

describe("posed from what the snapshot reports", () => {
  const d = avatarData();
  // The pose a rider settles in after two seconds of 30 fps frames.
  const settle = (r: LayerRider, s: Omit<LayerSnapshot, "riders">) => {
    let state = newChoice();
    let pose = "";
    for (let i = 0; i < 60; i++) ({ pose, state } = choosePose(postureInputs(r, { ...s, riders: [r] }), state, d.rules, d.avatar.coast_rpm, 1 / 30, false, false));
    return pose;
  };
  const rider = (over: Partial<LayerRider>): LayerRider => ({ id: 2, distance_m: 100, speed_ms: 45 / 3.6, cadence_rpm: 95, offset: 0, gradient: 0, power_w: 200, ...over });
  it.each<[string, Partial<LayerRider>, Omit<LayerSnapshot, "riders">, string]>([
    ["twice the default threshold at 45 km/h sprints", { power_w: 560 }, { self_id: 1 }, "sprint"],
    ["the same watts under the rider's own higher threshold stay seated", { power_w: 560 }, { self_id: 1, ftps: { "2": 300 } }, "hoods"],
    ["a threshold of 0 counts as unknown", { power_w: 560 }, { self_id: 1, ftps: { "2": 0 } }, "sprint"],
    ["freewheeling fast down a descent tucks", { speed_ms: 60 / 3.6, gradient: -4, power_w: 5, cadence_rpm: 0 }, { self_id: 1 }, "tuck"],
    ["the same descent without a reported power does not", { speed_ms: 60 / 3.6, gradient: -4, power_w: undefined, cadence_rpm: 0 }, { self_id: 1 }, "hoods"],
    ["grinding up a climb stands", { speed_ms: 10 / 3.6, gradient: 4, power_w: 260, cadence_rpm: 70 }, { self_id: 1 }, "stand"],
    ["a climb with no gradient reported stays on the hoods", { speed_ms: 10 / 3.6, gradient: undefined, power_w: 260, cadence_rpm: 70 }, { self_id: 1 }, "hoods"],
    ["the own rider out of the wind takes the drops", { id: 1, speed_ms: 40 / 3.6 }, { self_id: 1, draft_cut: 0 }, "drops"],
    ["the own rider in a draft stays on the hoods", { id: 1, speed_ms: 40 / 3.6 }, { self_id: 1, draft_cut: 255 }, "hoods"],
    ["another rider's draft is unknown, whatever the own draft", { speed_ms: 40 / 3.6 }, { self_id: 1, draft_cut: 0 }, "hoods"],
  ])("%s", (_name, over, s, pose) => {
    expect(settle(rider(over), s)).toBe(pose);
  });

  it("keys the threshold by the rider's id as text and gives the draft as a share", () => {
    const s: LayerSnapshot = { self_id: 1, riders: [], ftps: { "1": 280, "2": 190 }, draft_cut: 51 };
    expect(postureInputs(rider({ id: 1 }), s)).toMatchObject({ ftp: 280, draftCut: 0.2 });
    expect(postureInputs(rider({ id: 2 }), s)).toMatchObject({ ftp: 190, draftCut: null });
    expect(postureInputs(rider({ id: 3 }), s)).toMatchObject({ ftp: null, draftCut: null });
  });
});

describe("the light", () => {
  const key = (at_s: number, azimuth_deg: number, more: Partial<LightingKey> = {}): LightingKey => ({
    at_s, azimuth_deg, elevation_deg: 20, intensity: 2, shadow_strength: 0.4, temperature_k: 5000, ambient: 1, ...more,
  });
  const keys = [key(0, 350, { elevation_deg: 10, intensity: 1, shadow_strength: 0.2, temperature_k: 4000, ambient: 0.5 }), key(10, 10, { elevation_deg: 30, intensity: 3, shadow_strength: 0.6, temperature_k: 6000, ambient: 1.5 })];
  it.each([
    [-5, 350, 10, 1, 0.2, 4000, 0.5],
    [0, 350, 10, 1, 0.2, 4000, 0.5],
    [5, 0, 20, 2, 0.4, 5000, 1],
    [7.5, 5, 25, 2.5, 0.5, 5500, 1.25],
    [10, 10, 30, 3, 0.6, 6000, 1.5],
    [99, 10, 30, 3, 0.6, 6000, 1.5],
  ])("at %f s", (t, az, el, i, sh, temp, amb) => {
    const l = lightAt(keys, t);
    close([l.azimuth_deg, l.elevation_deg, l.intensity, l.shadow_strength, l.temperature_k, l.ambient], [az, el, i, sh, temp, amb], 9);
  });

  it.each([
    [350, 10, 0.5, 0],
    [10, 350, 0.5, 0],
    [90, 270, 0.25, 135], // half way round either way: the arc as measured
    [0, 180, 0.5, 90],
    [-30, 30, 0.5, 0],
  ])("azimuth from %f to %f at %f along the shorter arc is %f", (a, b, f, want) => {
    expect(azimuthBetween(a, b, f)).toBeCloseTo(want, 9);
  });

  it("keeps a white sun of 2.6, sky 1.4 and shadow 0.5 without keys", () => {
    const l = lightAt([], 12);
    expect([l.intensity, l.ambient, l.shadow_strength, ...l.colour]).toEqual([2.6, 1.4, 0.5, 1, 1, 1]);
    expect(litText(l.intensity, l.shadow_strength)).toBe("2.60,0.50");
  });

  it.each([
    [0, 0, [0, 0, -1]],
    [90, 0, [1, 0, 0]],
    [180, 0, [0, 0, 1]],
    [0, 90, [0, 1, 0]],
  ])("the sun at azimuth %f and elevation %f comes from %j", (a, e, dir) => {
    close(sunDirection(a, e), dir as number[], 9);
  });

  it("colours the sun warm at low temperatures, white near daylight, blue above", () => {
    const [r1, , b1] = temperatureColour(2000);
    expect(r1).toBe(1);
    expect(b1).toBeLessThan(0.3);
    temperatureColour(6600).forEach((c) => expect(c).toBeGreaterThan(0.95));
    const [r2, , b2] = temperatureColour(15000);
    expect(b2).toBe(1);
    expect(r2).toBeLessThan(0.8);
  });
});

describe("the drawing", () => {
  it("covers one and a half times the picture around its centre", () => {
    const [x, y, w, h] = drawingExtent(LENS);
    close([x, y, w, h], [-1.0, -0.5625, 2.0, 1.125], 9);
    // Off-centre principal point: the extent stays centred on the picture.
    const [x2] = drawingExtent({ ...LENS, cx: 150 });
    expect(x2).toBeCloseTo(-1.0 + 10 / 240, 9);
  });

  it("runs its passes only over the figures and their shadows, or everywhere when one reaches behind the camera", () => {
    const one = [{ id: 2, self: false, ahead_m: 20, distance_m: 20, speed_ms: 5, cadence_rpm: 80, ...placeAt(straight(), 20, 0, 5)! }];
    const out: [number, number] = [640, 360];
    const drawing: [number, number] = [480, 270];
    const rects = (placed: typeof one, sun: number[] | null) => figuresRects(LENS, poseAt(0), placed, out, drawing, sun);
    const { output: [x, y, w, h], drawing: [dx, dy, dw, dh] } = rects(one, null);
    const feet = project(LENS, poseAt(0), one[0].feet)!;
    const head = project(LENS, poseAt(0), [one[0].feet[0], 1.7, one[0].feet[2]])!;
    // Around the figure, not the whole output (x, and y counted from the bottom).
    expect(x).toBeGreaterThan(0);
    expect(x + w).toBeLessThan(640);
    expect(x).toBeLessThan(feet.x * 2);
    expect(x + w).toBeGreaterThan(feet.x * 2);
    expect(y).toBeLessThanOrEqual(360 - feet.y * 2);
    expect(y + h).toBeGreaterThanOrEqual(360 - head.y * 2);
    expect(w * h).toBeLessThan((640 * 360) / 10);
    // The drawing is the picture one and a half times over: the figure sits in its middle third, a third as wide.
    expect(dx).toBeGreaterThan(480 / 3 - 1);
    expect(dx + dw).toBeLessThan((2 * 480) / 3 + 1);
    expect(Math.abs(dw - (w * 480) / 640 / 1.5)).toBeLessThan(4);
    expect(Math.abs(dy - ((y * 270) / 360 / 1.5 + 270 / 6))).toBeLessThan(4);
    expect(Math.abs(dh - (h * 270) / 360 / 1.5)).toBeLessThan(4);
    // A low sun from the left throws the shadow out to the right, as far as the catcher.
    const low = rects(one, sunDirection(270, 10));
    expect(low.output[0]).toBeLessThanOrEqual(x);
    expect(low.output[0] + low.output[2]).toBeGreaterThan(x + w + 10);
    // The catcher's near right corner bounds it.
    const third = project(LENS, poseAt(0), [one[0].feet[0] + 3, 0, one[0].feet[2] + 3])!;
    expect(low.output[0] + low.output[2]).toBeLessThanOrEqual(Math.ceil(third.x * 2) + 3);
    // Feet 0.5 m ahead: the back of the bike is behind the camera.
    const near = [{ ...one[0], ...placeAt(straight(), 0.5, 0, 5)! }];
    expect(rects(near, null)).toEqual({ output: [0, 0, 640, 360], drawing: [0, 0, 480, 270] });
  });

  it.each([
    [800, 450, [1200, 675]],
    [3840, 2160, [4096, 2304]],
    [1, 1, [2, 2]],
  ])("is %i × %i pictures drawn at %j", (w, h, want) => {
    expect(drawingSize(w, h)).toEqual(want);
  });

  it.each([
    // A small film on a big screen: the film's own pixels.
    [LENS, 800, 450, [480, 270]],
    // A full-size film in a small window: the window's.
    [{ ...LENS, width_px: 1920, height_px: 1080, fx: 1440, fy: 1440, cx: 960, cy: 540 }, 800, 450, [1200, 675]],
    // Letterboxed: the narrower side decides.
    [{ ...LENS, width_px: 1920, height_px: 1080, fx: 1440, fy: 1440, cx: 960, cy: 540 }, 1600, 450, [1200, 675]],
  ])("draws a %j lens shown at %i × %i at %j", (lens, w, h, want) => {
    expect(drawingFor(lens as Lens, w, h)).toEqual(want);
  });

  it.each([
    // A small film on a big screen: composited at the film's size, the screen's shape.
    [LENS, 889, 500, [320, 180]],
    [LENS, 1600, 450, [320, 90]],
    // A film finer than the screen: the screen's.
    [LENS, 200, 100, [200, 100]],
    [{ ...LENS, width_px: 1920, height_px: 1080 }, 889, 500, [889, 500]],
  ])("composites a %j lens shown at %i × %i on a %j canvas", (lens, w, h, want) => {
    expect(canvasFor(lens as Lens, w, h)).toEqual(want);
  });

  it.each([
    // As large as on the ride screen, or larger: the distance itself.
    [20, 974.3, 20],
    [20, 2000, 20],
    // A drawing a quarter as fine shows a figure at 10 m as the ride screen shows one at 40.
    [10, 243.6, 40],
  ])("takes a figure %i m off, drawn at a focal length of %f px, as %f m off for its detail", (m, focal, want) => {
    expect(levelDistance(m, focal)).toBeCloseTo(want, 1);
  });

  it.each([
    ["near", 29, "near"],
    ["near", 31, "far"],
    ["far", 26, "far"],
    ["far", 24, "near"],
  ] as const)("keeps a %s figure at %i m %s", (from, m, want) => {
    expect(figureLevel(from, m, 30, 5)).toBe(want);
  });
});

describe("a small figure's flat shadow", () => {
  // A figure riding along +x at (4, 0, 10), its left towards -z.
  const figure = { feet: [4, 0, 10] as [number, number, number], basis: { left: [0, 0, -1] as [number, number, number], up: [0, 1, 0] as [number, number, number], forward: [1, 0, 0] as [number, number, number] } };
  const tan = (deg: number) => Math.tan((deg * Math.PI) / 180);
  it.each([
    // Sun overhead: the body's stroke shrinks to the feet, the bike's lies under the wheels.
    ["overhead", sunDirection(90, 90), [-0.5, 0, 0.5, 0], [0, 0, 0, 0]],
    // Low on the right (+x): both strokes thrown to -x, the body's from 0.6 m to 1.5 m up.
    ["at 30° from +x", sunDirection(90, 30), [-0.5 - 0.35 / tan(30), 0, 0.5 - 0.35 / tan(30), 0], [-0.6 / tan(30), 0, -1.5 / tan(30), 0]],
    // From behind the rider's left (-z): thrown across the road to +z.
    ["at 45° from -z", sunDirection(0, 45), [-0.5, 0.35, 0.5, 0.35], [0, 0.6, 0, 1.5]],
    // Near the horizon: no longer than the catcher reaches, as the whole-shape shadow.
    ["at 2° from +x", sunDirection(90, 2), [-3, 0, -3, 0], [-3, 0, -3, 0]],
  ] as const)("with the sun %s", (_, sun, bike, body) => {
    const f = flatShadow(figure, sun);
    close(f.bike, [...bike], 6);
    close(f.body, [...body], 6);
  });

  it("goes with the figure's heading and lean", () => {
    // Riding along +z, leaning 0.3 rad to its right (-x): the body's top leans out of the bike's line.
    const c = Math.cos(0.3), s = Math.sin(0.3);
    const f = flatShadow({ feet: [0, 0, 0], basis: { left: [c, s, 0], up: [-s, c, 0], forward: [0, 0, 1] } }, sunDirection(0, 90));
    close(f.bike, [-0.35 * s, -0.5, -0.35 * s, 0.5], 6);
    close(f.body, [-0.6 * s, 0, -1.5 * s, 0], 6);
  });

  it.each([
    ["twin", TWIN_SHADOW_PX, "twin"],
    ["twin", TWIN_SHADOW_PX - 7, "twin"],
    ["twin", TWIN_SHADOW_PX - 9, "flat"],
    ["flat", TWIN_SHADOW_PX - 1, "flat"],
    ["flat", TWIN_SHADOW_PX, "twin"],
    ["flat", 5, "flat"],
  ] as const)("keeps a %s shadow for a figure drawn %f px tall %s", (from, px, want) => {
    expect(shadowKind(from, px)).toBe(want);
  });
});

describe("far figures drawn together", () => {
  const f: Parameters<typeof drawnTogether>[0] = { self: false, lod: "far", visible: true, shadow: "flat", shadowsOn: true };
  it.each<[string, Partial<typeof f>, boolean]>([
    ["a far figure with the flat shadow", {}, true],
    ["a far figure with shadows off, whatever its kind", { shadow: "twin", shadowsOn: false }, true],
    ["a far figure throwing twins keeps its own meshes", { shadow: "twin" }, false],
    ["a near figure", { lod: "near" }, false],
    ["the own figure, posed live", { self: true }, false],
    ["a figure hidden behind the footage", { visible: false }, false],
  ])("%s: %s", (_, over, together) => {
    expect(drawnTogether({ ...f, ...over })).toBe(together);
  });

  // Two far riders on the straight road, one behind a wall 4 m ahead on a 64 × 36 layer pair
  // (the right half of the picture), one beside it, each stood as the layer stands it: leaned into a turn.
  it("hold each shown figure's feet, heading and lean, and leave out the one the footage hides", async () => {
    const models = new FigureRiderModels({ template: await diskTemplate() }, () => {});
    const camera = new THREE.PerspectiveCamera(40, 16 / 9, 0.1, 3000);
    camera.position.set(0, 1.5, 0);
    camera.updateMatrixWorld();
    models.camera = camera;
    const w = 64, h = 36, rgba = new Uint8ClampedArray(w * 2 * h * 4);
    for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) rgba[(y * w * 2 + x) * 4] = depthCode(x >= 34 ? 4 : 200);
    const img: DepthImage = { width: w, height: h, rgba };
    const lean = 0.3;
    const placed = [0.8, -0.8].map((offset) => {
      const p = placeAt(straight(), 12, offset, 0)!;
      const axis = new THREE.Vector3().fromArray(p.basis.forward);
      const turned = (v: readonly number[]) => new THREE.Vector3().fromArray(v).applyAxisAngle(axis, lean).toArray() as [number, number, number];
      return { ...p, basis: { left: turned(p.basis.left), up: turned(p.basis.up), forward: p.basis.forward } };
    });
    const figures = [2, 3].map((id) => models.create(id, null) as RiderFigure);
    figures.forEach((fig) => fig.showDrawing("far"));
    for (let frame = 0; frame < 3; frame++) {
      models.advance();
      placed.forEach((p, i) => {
        const s = sampleFigure(LENS, poseAt(0), p, img);
        const visible = coveredShare(s.body, s.ground).share < 0.5;
        standFigure(figures[i].object, p);
        figures[i].object.visible = visible;
        models.drawFarTogether = drawnTogether({ ...f, visible });
        figures[i].pose(88, 12, 1 / 30);
      });
      models.placed();
    }
    expect(figures.map((x) => x.inCrowd)).toEqual([false, true]);
    expect(models.crowd.count).toBe(1);
    const m = new THREE.Matrix4();
    models.crowd.drawings.find((d) => d.name === "crowd race body")!.getMatrixAt(0, m);
    const [l, u, fw] = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()];
    m.extractBasis(l, u, fw);
    const beside = placed[1];
    close([m.elements[12], m.elements[13], m.elements[14]], beside.feet, 5);
    close(l.toArray(), beside.basis.left, 5);
    close(u.toArray(), beside.basis.up, 5);
    close(fw.toArray(), beside.basis.forward, 5);
  });
});

describe("the layers' upload", () => {
  it("goes up once per layer frame, though the reader draws every frame into one canvas", () => {
    const canvas = { width: 8, height: 4 } as unknown as HTMLCanvasElement;
    const frame = (index: number) => ({ index, time_s: index / 2, image: { width: 4, height: 4, rgba: new Uint8ClampedArray(64) }, canvas });
    const up = new LayerUpload();
    const first = frame(0), second = frame(1);
    const texture = up.take(first);
    const uploads = () => texture.version;
    const once = uploads();
    expect(up.take(first)).toBe(texture);
    expect(uploads(), "the same layer frame drawn again").toBe(once);
    up.take(second);
    expect(uploads(), "the next layer frame in the same canvas").toBe(once + 1);
    up.take(second);
    expect(uploads()).toBe(once + 1);
  });
});
