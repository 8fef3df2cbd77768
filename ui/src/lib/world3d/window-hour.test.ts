import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { windowUniforms } from "./city/materials";
import { GROUPS, WINDOW_LOOK, type WindowLook } from "./city/window-look";
import { LOOKS, windowHourOf } from "./looks";
import { WorldScene } from "./scene";

// Every group lit by the hour's share of the day, so the shader's shares tell the hour the glass was given.
const BY_HOUR: WindowLook = (() => {
  const l = structuredClone(WINDOW_LOOK);
  for (const g of GROUPS) l.groups[g].curve = [[0, 0], [24, 1]];
  return l;
})();
const glassHour = () => windowUniforms.winShare.value[0] * 24;

describe("the hour the window glass lights its panes by", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  const sceneWith = (windowHour?: unknown) =>
    new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {}, windowLook: BY_HOUR, windowHour: windowHour as number });

  it("follows the look's hour until one is pinned, then holds the pin whatever the look", () => {
    const scene = sceneWith();
    expect(scene.windowHour).toBeNull();
    expect(glassHour()).toBeCloseTo(LOOKS.midday.hour, 9);
    scene.applyLook(LOOKS.night);
    expect(glassHour()).toBeCloseTo(LOOKS.night.hour, 9);
    scene.setWindowHour(3);
    expect(glassHour()).toBeCloseTo(3, 9);
    scene.applyLook(LOOKS.dawn);
    expect(glassHour()).toBeCloseTo(3, 9);
    // The rest of the look is still the look's: the glow of the windows is dawn's.
    expect(windowUniforms.winEmissive.value).toBe(LOOKS.dawn.windowEmissive);
    scene.setWindowHour(null);
    expect(glassHour()).toBeCloseTo(LOOKS.dawn.hour, 9);
  });

  it.each([
    ["an hour", 22, 22],
    ["an hour past midnight's 24", 46, 22],
    ["an hour before 0", -2, 22],
    ["not a number", Number.NaN, null],
    ["an endless number", Number.POSITIVE_INFINITY, null],
    ["a text", "22", null],
    ["nothing", undefined, null],
  ])("given %s at the start pins %s", (_what, given, pinned) => {
    const scene = sceneWith(given);
    expect(scene.windowHour).toBe(pinned);
    expect(glassHour()).toBeCloseTo(pinned ?? LOOKS.midday.hour, 9);
    // The setter reads a value the same way.
    scene.setWindowHour(1);
    scene.setWindowHour(given as number);
    expect(scene.windowHour).toBe(pinned);
    expect(windowHourOf(LOOKS.golden_hour, given)).toBe(pinned ?? LOOKS.golden_hour.hour);
  });

  it("a map picture's glass takes its own look's hour; the pin is back once the capture ends", () => {
    const scene = sceneWith(3);
    const capture = scene.beginMapCapture();
    capture.setLook(LOOKS.night);
    expect(glassHour()).toBeCloseTo(LOOKS.night.hour, 9);
    // A pin asked for meanwhile is kept for afterwards, not shown in the picture.
    scene.setWindowHour(5);
    expect(glassHour()).toBeCloseTo(LOOKS.night.hour, 9);
    capture.end();
    expect(glassHour()).toBeCloseTo(5, 9);
  });
});
