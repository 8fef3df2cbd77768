import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { applyChunkLook, windowDaylight, windowUniforms } from "./city/materials";
import { LOOKS } from "./looks";
import { litShare, WINDOW_LOOK, type WindowLook } from "./city/window-look";
import { WorldScene } from "./scene";

// A copy of the built-in look with some of its parts replaced.
const lookWith = (change: (l: WindowLook) => void): WindowLook => { const l = structuredClone(WINDOW_LOOK); change(l); return l; };
const settle = (scene: WorldScene, d: number) => { let n = 0; do { scene.streamTo(d); n++; } while (scene.workPending && n < 5000); };

describe("a replacement window look handed to the scene", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });

  it.each([
    ["a sixth group", { ...WINDOW_LOOK, groups: { ...WINDOW_LOOK.groups, night: WINDOW_LOOK.groups.late } }, "window look: groups has an unknown field night"],
    ["not an object", [1, 2], "window look: must be an object"],
    ["a palette of nine", { ...WINDOW_LOOK, palette: Array(9).fill(WINDOW_LOOK.palette[0]) }, "window look: palette has 9 entries, at most 8"],
  ])("refuses %s: the error is logged and returned, the look shown stays", (_what, bad, message) => {
    const lines: string[] = [];
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: (l) => lines.push(l), windowLook: bad });
    expect(lines).toEqual([message]);
    expect(scene.windowLook).toBe(WINDOW_LOOK);
    expect(scene.setWindowLook(bad)).toBe(message);
    expect(scene.windowLook).toBe(WINDOW_LOOK);
  });

  it("feeds the glass shader from the replacement, and builds the chunks again when its flat widths differ", () => {
    const lines: string[] = [];
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: (l) => lines.push(l) });
    settle(scene, 1990);
    const before = [...scene.chunks.values()].map((c) => c.key);
    expect(before.length).toBeGreaterThan(0);
    // Office windows lit at half the built-in share all day: the shader's share follows; the keys do not change.
    const brighter = lookWith((l) => { l.groups.office.curve = [[0, 0.5]]; });
    expect(scene.setWindowLook(brighter)).toBeUndefined();
    expect(windowUniforms.winShare.value[2]).toBe(0.5);
    expect(windowUniforms.winShare.value[0]).toBeCloseTo(litShare(WINDOW_LOOK.groups.home.curve, scene.look.hour), 9);
    expect(scene.workPending).toBe(false);
    expect([...scene.chunks.values()].map((c) => c.key)).toEqual(before);
    // Homes a flat to every bay: every chunk is asked again with those widths.
    scene.setWindowLook(lookWith((l) => { l.groups.home.flatWidth = 1; }));
    expect(scene.flatWidths).toEqual({ home: 1, shop: 1, office: 6, civic: 3, late: 1 });
    settle(scene, 1990);
    expect([...scene.chunks.values()].map((c) => c.key)).toEqual(before.map((k) => `${k}:flats1,1,6,3,1`));
    // Back to the built-in look: the old keys again.
    scene.setWindowLook(undefined);
    settle(scene, 1990);
    expect([...scene.chunks.values()].map((c) => c.key)).toEqual(before);
    expect(lines).toEqual([]);
  });
});

describe("the rooms' daylight behind the glass", () => {
  it.each([
    ["midday", [1, 1, 1]],
    ["night", null],
  ] as const)("at %s is the hemisphere sky × tint against midday's", (name, want) => {
    const look = LOOKS[name], tint = look.paletteTint.map((c) => c * look.exposure);
    const got = windowDaylight(look.hemisphereSky, tint);
    if (want) got.forEach((c, i) => expect(c).toBeCloseTo(want[i], 9));
    else got.forEach((c, i) => expect(c).toBeCloseTo((look.hemisphereSky[i] * tint[i]) / LOOKS.midday.hemisphereSky[i], 9));
    applyChunkLook([], tint, look.hour, look.windowEmissive, "standard", undefined, look.hemisphereSky);
    expect(windowUniforms.winDaylight.value.toArray()).toEqual(got);
  });
});
