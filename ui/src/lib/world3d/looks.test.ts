import { describe, expect, it } from "vitest";
import { afterDarkLook, BASE_COVER, blendLooks, DEFAULT_GLOW, fitLook, glowAt, type Glow, lookAtHour, LookSchedule, lookFor, LOOKS, nightness, weatherUniforms, type AfterDark, type Look } from "./looks";
import { COVER_CLASSES } from "../world/format";
import { bytesPerTexel, storageBytes } from "./gpu-memory";
import { followLateral, missedFrames, pixelRatio, refreshInterval, verticalFov } from "./stats";

const at = (h: number, m: number) => new Date(2026, 5, 1, h, m, 0);

describe("looks", () => {
  it("blends every number and colour, keyed by both looks", () => {
    const b = blendLooks(LOOKS.golden_hour, LOOKS.night, 0.5);
    expect(b.key).toBe("golden_hour~night");
    expect(b.skyTop[0]).toBeCloseTo((0.42 + 0.03) / 2, 9);
    expect(b.waterPalette.bed[2]).toBeCloseTo((0.08 + 0.035) / 2, 9);
    expect(blendLooks(LOOKS.dawn, LOOKS.midday, 0).key).toBe("dawn");
    expect(blendLooks(LOOKS.dawn, LOOKS.midday, 7).key).toBe("midday");
    expect(LOOKS.night.coverPalette[4]).toEqual([0.4 * 0.51 * 0.6, 0.58 * 0.59 * 0.6, 0.25 * 0.75 * 0.6]);
  });

  it("finds 04:10 between night and dawn", () => {
    const l = lookAtHour(4 + 10 / 60);
    expect(l.key).toBe("night~dawn");
    const share = (4 + 10 / 60 + 24 - 22.6) / 7.1;
    expect(l.skyTop[2]).toBeCloseTo(0.11 + (0.48 - 0.11) * share, 9);
    expect(lookFor(at(4, 10), null).key).toBe("night~dawn");
    expect(nightness(4.0)).toBeCloseTo(1 - (4 + 24 - 22.6) / 7.1, 9);
    expect(nightness(21)).toBeCloseTo((21 - 19.4) / 3.2, 9);
    expect(nightness(12)).toBe(0);
  });

  it("takes the hour down to the half hour, and a pin over the clock", () => {
    expect(lookFor(at(13, 29), null).key).toBe("midday");
    expect(lookFor(at(13, 30), null).hour).toBe(13.5);
    expect(lookFor(at(13, 30), "night").key).toBe("night");
    expect(lookFor(at(13, 29), "noon").key).toBe("midday");
  });

  it("changes look every half hour until pinned, and again when unpinned", () => {
    let clock = at(11, 50);
    const applied: string[] = [];
    const timers: { fn: () => void; ms: number; live: boolean }[] = [];
    const schedule = new LookSchedule({
      apply: (l: Look) => applied.push(`${l.key}@${l.hour}`),
      now: () => clock,
      setTimer: (fn, ms) => { const t = { fn, ms, live: true }; timers.push(t); return t; },
      clearTimer: (t) => { (t as { live: boolean }).live = false; },
    });
    expect(timers[0].ms).toBe(10 * 60 * 1000);
    clock = at(12, 0);
    timers[0].live = false;
    timers[0].fn();
    expect(applied[1]).toBe("dawn~midday@12");
    schedule.setPin("night");
    expect(applied[2]).toBe("night@22.6");
    expect(timers.filter((t) => t.live)).toHaveLength(0);
    schedule.setPin(null);
    expect(applied[3]).toBe("dawn~midday@12");
    expect(timers.filter((t) => t.live)).toHaveLength(1);
    schedule.stop();
    expect(timers.filter((t) => t.live)).toHaveLength(0);
  });

  it("fits the fog to the view distance and sets overcast by weather", () => {
    const near = fitLook(LOOKS.midday, 950);
    expect(near.fogNear).toBeCloseTo((520 * 950) / 3000, 9);
    expect(near.fogFar).toBe(950);
    const explicit = fitLook(LOOKS.midday, 3000, 1500);
    expect(explicit.hazeDensity).toBeCloseTo(0.0006, 12);
    expect(explicit.hazeScaleHeight_m).toBe(450);
    expect(weatherUniforms(LOOKS.midday, "cloudy").overcast).toBeCloseTo(0.76, 2);
    expect(weatherUniforms(LOOKS.midday, "some_clouds").overcast).toBeCloseTo(0.076, 3);
    expect(weatherUniforms(LOOKS.midday, "clear").overcast).toBe(0);
  });
});

describe("view numbers", () => {
  it("narrows the vertical field so the horizontal one stays within 105°", () => {
    expect(verticalFov(1600, 900)).toBe(58);
    const v = verticalFov(3440, 1080);
    const h = 2 * Math.atan(Math.tan((v * Math.PI) / 360) * (3440 / 1080));
    expect((h * 180) / Math.PI).toBeCloseTo(105, 9);
    expect(verticalFov(100, 0)).toBe(58);
    expect(pixelRatio(2, "50")).toBe(0.875);
    expect(pixelRatio(1, "75")).toBe(0.75);
  });

  it("snaps the refresh interval and counts missed frames", () => {
    expect(refreshInterval([])).toBeCloseTo(16.67, 2);
    const trace = [16.5, 16.8, 16.6, 33, 16.7, 17, 50, 16.6].map((interval) => ({ interval, drive: 0, build: 0, compile: 0, draw: 0 }));
    expect(refreshInterval(trace)).toBeCloseTo(1000 / 60, 9);
    expect(missedFrames(25, 1000 / 60)).toBe(0);
    expect(missedFrames(26, 1000 / 60)).toBe(1);
    expect(missedFrames(100, 1000 / 60)).toBe(5);
  });

  it("counts texture bytes by format and mip levels", () => {
    expect(bytesPerTexel(0x8229)).toBe(1);
    expect(bytesPerTexel(0x88f0)).toBe(4);
    expect(bytesPerTexel(0x1908, 0x1406)).toBe(16);
    expect(bytesPerTexel(0x1908, 0x140b)).toBe(8);
    expect(bytesPerTexel(0x1908)).toBe(4);
    expect(bytesPerTexel(0x881b)).toBe(6);
    expect(storageBytes(2, 4, 4, 4, 1, true)).toBe(64 + 8);
    expect(storageBytes(2, 4, 4, 4, 1, false)).toBe(64 + 16);
  });

  it("follows a lane change without overshoot, starting over after a jump", () => {
    let s = followLateral({ lateral: 0, rate: 0 }, 0, 0, 1 / 60);
    expect(s).toEqual({ distance: 0, lateral: 0, rate: 0 });
    const seen: number[] = [];
    for (let d = 0.2; d < 300; d += 0.2) { s = followLateral(s, d, 2, 1 / 60); seen.push(s.lateral); }
    expect(Math.max(...seen)).toBeLessThanOrEqual(2 + 1e-9);
    expect(seen[seen.length - 1]).toBeCloseTo(2, 1);
    expect(seen[seen.length - 1]).toBeLessThanOrEqual(2);
    expect(followLateral(s, s.distance! + 60, -1, 1 / 60).lateral).toBe(-1);
  });
});

import { FreeCameraRig, observerEntries } from "./observer";

describe("observer", () => {
  it("lists the rider first, then the others, named from the roster, the names or by id", () => {
    const snap = { self_id: 7, riders: [3, 7, 9].map((id) => ({ id, distance_m: 0, speed_ms: 0, gradient: 0, power_w: 0, cadence_rpm: 0, offset: 0 })), names: { "9": "Ana" } };
    expect(observerEntries(snap, [{ id: 3, name: "Orzo" }], (id) => `Rider ${id}`)).toEqual([
      { id: 7, name: "Rider 7", pacer: false, you: true },
      { id: 3, name: "Orzo", pacer: true, you: false },
      { id: 9, name: "Ana", pacer: false, you: false },
    ]);
  });

  it("starts the free camera above the old camera and keeps its rig within bounds", () => {
    const rig = new FreeCameraRig({ x: 100, z: 50, dirX: 0, dirZ: -1 }, { minX: -1000, maxX: 1000, minZ: -1000, maxZ: 1000 });
    const { eye, target } = rig.eye(() => 10);
    expect(eye[0]).toBeCloseTo(100, 9);
    expect(eye[2]).toBeCloseTo(50, 9);
    expect(eye[1]).toBeCloseTo(10 + 200 * Math.sin(0.5), 9);
    expect(target[2]).toBeCloseTo(50 - 200 * Math.cos(0.5), 9);
    rig.turn(0, -1000);
    expect(rig.pitch).toBe(0.12);
    rig.zoom(1e6);
    expect(rig.distance).toBe(2600);
    rig.move(100, 0, 10);
    expect(rig.z).toBe(-1000);
    expect(rig.window("far")).toEqual({ behindM: 5500, aheadM: 5500, fogFarM: 2600 + 5500 });
  });
});

describe("an arena after dark", () => {
  const afterDark = {
    fog_colour: [0.1, 0, 0.2], fog_density: 0.002, sky_top: [0, 0, 0.1], sky_bottom: [0.2, 0, 0.3], hemisphere_sky: [0.3, 0.3, 0.6],
    hemisphere_ground: [0, 0, 0], hemisphere_intensity: 0.4, moon_colour: [0.5, 0.6, 1], moon_intensity: 0.2, palette_tint: [0.5, 0.5, 1],
    exposure: 0.5, window_emissive: 2, sky_glow: 0.6, glow_gain: 3,
  } as AfterDark;

  it("blends toward the world's night by the nightness of the hour, glowing with it", () => {
    const full = afterDarkLook(LOOKS.night, { kind: "arena", after_dark: afterDark });
    const near = (v: number[]) => v.map((x) => expect.closeTo(x, 9));
    expect(full.look.fogColour).toEqual(near([0.1, 0, 0.2]));
    expect(full.look.sunColour).toEqual(near([0.5, 0.6, 1]));
    expect([full.look.sunIntensity, full.look.windowEmissive, full.skyGlow, full.glowGain]).toEqual(near([0.2, 2, 0.6, 3]));
    // The palettes follow: grass × tint × exposure of the night.
    const grass = BASE_COVER.grass;
    full.look.coverPalette[COVER_CLASSES.indexOf("grass")].forEach((c, i) => expect(c).toBeCloseTo(grass[i] * afterDark.palette_tint[i] * 0.5, 9));

    const at21 = lookAtHour(21);
    const half = afterDarkLook(at21, { kind: "arena", after_dark: afterDark });
    const n = nightness(21);
    expect(n).toBeGreaterThan(0);
    expect(n).toBeLessThan(1);
    expect(half.look.fogDensity).toBeCloseTo(at21.fogDensity + (0.002 - at21.fogDensity) * n, 12);
    expect(half.glowGain).toBeCloseTo(1 + 2 * n, 12);

    // Midday, or a world that is not an arena, or one without after-dark values: unchanged.
    expect(afterDarkLook(LOOKS.midday, { kind: "arena", after_dark: afterDark }).look.skyTop).toEqual(LOOKS.midday.skyTop);
    for (const world of [{ kind: "place", after_dark: afterDark }, { kind: "arena" }]) {
      expect(afterDarkLook(LOOKS.night, world)).toEqual({ look: LOOKS.night, skyGlow: 0, glowGain: 1 });
    }
  });
});

describe("the glow of a world", () => {
  it("blends an arena's glow entries between the looks around the hour, scaled by the glow gain", () => {
    const arena = { kind: "arena", glow: { midday: { strength: 0.2, threshold: 0.9, radius: 0.4 }, golden_hour: { strength: 1.0, threshold: 0.5 } } };
    const mid = (LOOKS.midday.hour + LOOKS.golden_hour.hour) / 2;
    const cases: { world: Parameters<typeof glowAt>[0]; hour: number; gain?: number; want: Glow | undefined }[] = [
      { world: arena, hour: LOOKS.midday.hour, want: { strength: 0.2, threshold: 0.9, radius: 0.4 } },
      { world: arena, hour: mid, want: { strength: 0.6, threshold: 0.7, radius: (0.4 + 0.65) / 2 } },
      { world: arena, hour: LOOKS.golden_hour.hour, gain: 2, want: { strength: 2.0, threshold: 0.5, radius: 0.65 } },
      { world: { kind: "arena", glow: {} }, hour: 3, want: DEFAULT_GLOW },
      { world: { kind: "place", glow: { midday: { strength: 3 } } }, hour: 13, want: DEFAULT_GLOW },
      { world: { kind: "arena" }, hour: 13, want: undefined },
    ];
    for (const c of cases) {
      const got = glowAt(c.world, c.hour, c.gain);
      if (!c.want) { expect(got).toBeUndefined(); continue; }
      for (const k of ["strength", "threshold", "radius"] as const) expect(got![k], `${c.hour} ${k}`).toBeCloseTo(c.want[k], 9);
    }
  });
});
