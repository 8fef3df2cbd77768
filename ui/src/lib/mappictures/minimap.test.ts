import { describe, expect, it } from "vitest";
import { TileSet, wantedTiles, type TileImage, type TileProvider } from "./tileset";
import { pairChanged, picturePair, weatherVeil } from "./pair";
import { dotSize, groundTransform, project } from "./flat";

const image = { width: 512, height: 512 } as TileImage;
const flush = () => new Promise((r) => setTimeout(r, 0));

function provider(answer: (ix: number, iz: number) => TileImage | undefined | "fail") {
  const asked: string[] = [], released: string[] = [];
  const p: TileProvider = {
    getTile: async (ix, iz) => { asked.push(`${ix},${iz}`); const a = answer(ix, iz); if (a === "fail") throw new Error("x"); return a; },
    release: (ix, iz) => void released.push(`${ix},${iz}`),
  };
  return { p, asked, released };
}

describe("tile set", () => {
  it.each([
    ["turning by 0.1 rad", 0, 0, 0.1, false],
    ["turning by 0.2 rad", 0, 0, 0.2, true],
    ["turning across ±π by 0.1 rad", 0, 0, Math.PI * 2 - 0.1, false],
    ["moving 19 m", 19, 0, 0, false],
    ["moving 21 m", 21, 0, 0, true],
  ])("%s on the spot refreshes the wanted tiles: %s", (_, dx, dz, heading, refreshed) => {
    const set = new TileSet(provider(() => image).p, { show: () => {}, hide: () => {} });
    expect(set.pose(100, 100, 0)).toBe(true);
    expect(set.pose(100 + dx, 100 + dz, heading)).toBe(refreshed);
  });

  it("wants the rider's tile first, then those around the point 150 m ahead, nearest first", () => {
    const w = wantedTiles(700, 384, Math.PI / 2);
    expect(w[0]).toEqual([0, 0]);
    expect(w[1]).toEqual([1, 0]);
    expect(new Set(w.map(String)).size).toBe(w.length);
    // The point ahead is (850, 384): tiles more than 520 m from it are not wanted.
    expect(w.map(String)).not.toContain("-1,0");
  });

  it("fetches one tile at a time, marks none and failures empty, warns, and lets far tiles go", async () => {
    const warned: string[] = [], shown: string[] = [], hidden: string[] = [];
    const { p, asked, released } = provider((ix, iz) => (ix === 1 && iz === 0 ? undefined : ix === 0 && iz === 1 ? "fail" : image));
    const set = new TileSet(p, { show: (ix, iz) => void shown.push(`${ix},${iz}`), hide: (ix, iz) => void hidden.push(`${ix},${iz}`), warn: (l) => void warned.push(l) });
    for (let i = 0; i < 40; i++) { set.pose(384, 384, Math.PI / 2); await flush(); }
    expect(asked.length).toBe(new Set(asked).size);
    expect(asked[0]).toBe("0,0");
    expect(shown).toContain("0,0");
    expect(set.empty.has("1,0")).toBe(true);
    expect(set.empty.has("0,1")).toBe(true);
    expect(warned).toContain("minimap: map tile 0,1 could not be made");
    set.pose(384 + 5000, 384, Math.PI / 2);
    expect(hidden).toContain("0,0");
    expect(released).toContain("0,0");
    expect(set.empty.has("1,0")).toBe(false);
  });

  it("drops answers that come after the set was destroyed", async () => {
    let resolve: (i: TileImage) => void = () => {};
    const shown: string[] = [];
    const set = new TileSet({ getTile: () => new Promise((r) => (resolve = r)) }, { show: (ix, iz) => void shown.push(`${ix},${iz}`), hide: () => {} });
    set.pose(0, 0, 0);
    set.destroy();
    resolve(image);
    await flush();
    expect(shown).toEqual([]);
  });
});

describe("picture pair", () => {
  it.each([
    ["nothing made", "midday", 13, [], undefined],
    ["midday only at 22:00 (a blend of golden_hour and night)", "golden_hour~night", 22, ["midday"], { a: "midday", b: "midday", weight: 0 }],
    ["14:30 with midday and golden_hour made", "midday~golden_hour", 14.5, ["midday", "golden_hour"], { a: "midday", b: "golden_hour", weight: (14.5 - 13) / 6.4 }],
    ["a blend with only its second look made", "midday~golden_hour", 14.5, ["golden_hour"], { a: "golden_hour", b: "golden_hour", weight: 0 }],
    ["a plain look made", "night", 22.6, ["night", "dawn"], { a: "night", b: "night", weight: 0 }],
    ["a plain look not made: the nearest in hours, round midnight", "night", 22.6, ["midday", "dawn"], { a: "dawn", b: "dawn", weight: 0 }],
  ])("%s", (_, look, hour, made, pair) => {
    const got = picturePair(look, hour, made);
    if (pair && got) expect({ ...got, weight: Number(got.weight.toFixed(6)) }).toEqual({ ...pair, weight: Number(pair.weight.toFixed(6)) });
    else expect(got).toEqual(pair);
  });

  it("redraws for other looks or a weight 0.04 away", () => {
    const p = { a: "midday", b: "golden_hour", weight: 0.2 };
    expect(pairChanged(p, { ...p, weight: 0.23 })).toBe(false);
    expect(pairChanged(p, { ...p, weight: 0.25 })).toBe(true);
    expect(pairChanged(p, { ...p, b: "night" })).toBe(true);
  });

  it.each([["clear", undefined], ["some_clouds", 0.45 * (0.12 / 0.7)], ["cloudy", 0.45 * (0.52 / 0.7)]] as const)("the veil of %s", (w, alpha) => {
    const veil = weatherVeil(w);
    if (alpha === undefined) expect(veil).toBeUndefined();
    else expect(veil?.alpha).toBeCloseTo(alpha, 6);
  });
});

describe("flat view", () => {
  const v = { w: 420, h: 300 };
  it("puts the rider at the pivot and the ground ahead above it, smaller", () => {
    expect(project(v, 10, 20, 0, 10, 20)).toEqual({ x: 210, y: 225 });
    const ahead = project(v, 10, 20, 0, 10, -80), behind = project(v, 10, 20, 0, 10, 120);
    expect(ahead.y).toBeLessThan(225);
    expect(225 - ahead.y).toBeLessThan(behind.y - 225);
    // Facing +x: east is up.
    const east = project(v, 0, 0, Math.PI / 2, 50, 0);
    expect(east.x).toBeCloseTo(210, 6);
    expect(east.y).toBeLessThan(225);
  });

  it("writes the ground's transform from the pivot inward and sizes the dots", () => {
    expect(groundTransform(v, 5, -7, 0.5)).toBe("translate(210px, 225px) perspective(600px) rotateX(0.9075712110370514rad) rotate(-0.5rad) scale(1) translate(-5px, 7px)");
    expect(dotSize(v)).toEqual({ diameter: 17, rim: 4 });
    expect(dotSize({ w: 200, h: 150 })).toEqual({ diameter: 11, rim: 3 });
  });
});

describe("3D minimap", async () => {
  const { heightScale, needsRebuild, simplifyFootprint, slopeShade } = await import("./mini3d");
  it.each([
    ["a square with a corner 0.5 m off one side loses it", [[0, 0], [10, 0], [10, 5], [10.5, 5.2], [10, 10], [0, 10]], [[0, 0], [10, 0], [10, 10], [0, 10]]],
    ["a corner 2 m out is kept", [[0, 0], [10, 0], [12, 5], [10, 10], [0, 10]], [[0, 0], [10, 0], [12, 5], [10, 10], [0, 10]]],
    ["a small building whose area would change by more than 5% stays as it is", [[0, 0], [1, 0], [1, 1], [0.5, 0.4], [0, 1]], [[0, 0], [1, 0], [1, 1], [0.5, 0.4], [0, 1]]],
  ])("%s", (_, ring, out) => {
    expect(simplifyFootprint(ring)).toEqual(out);
  });
  const THREE = await import("three");
  it.each([
    ["no mini world yet", undefined, 0, true],
    ["a rider 359 m from its centre", { x: 0, z: 0 }, 359, false],
    ["a rider 400 m from its centre", { x: 0, z: 0 }, 400, true],
  ])("%s: rebuilt %s", (_, centre, x, rebuilt) => {
    expect(needsRebuild(centre, x, 0)).toBe(rebuilt);
  });
  it.each([["alpine", 1.2], ["vinschgau", 1.2], ["paris", 0.5], ["nyc", 0.5], ["rural", 1], [undefined, 1]])("%s raises buildings × %s", (style, k) => {
    expect(heightScale(style)).toBe(k);
  });
  it("flat ground takes shade 1, slopes toward the light are brighter, within 0.65 to 1.15", () => {
    expect(slopeShade(new THREE.Vector3(0, 1, 0))).toBeCloseTo(1, 9);
    expect(slopeShade(new THREE.Vector3(-0.5, 0.55, -0.6).normalize())).toBeGreaterThan(1);
    expect(slopeShade(new THREE.Vector3(1, 0, 1).normalize())).toBe(0.65);
  });
});
