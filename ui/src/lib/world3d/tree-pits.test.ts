import { describe, expect, it } from "vitest";
import { buildTreePits, PIT_SEEDS, PIT_TEXTURE, pitGeometry, pitTexture, treePitPart, treePitStyle, type TreePitStyle } from "./tree-pits";
import { createHash } from "node:crypto";

const style = (id: string) => treePitStyle(id) as TreePitStyle;

describe("tree pit styles", () => {
  it.each([["grate_square", ["plate"]], ["grate_round", ["plate"]], ["setts", ["rim", "fill"]], ["resin", ["plate", "rim"]], ["hoop", ["fill", "fence", "fence_strip"]], ["rail", ["fill", "fence", "fence_strip"]]])("the catalogue's %s has its parts", (id, parts) => {
    expect(style(id).parts).toEqual(parts);
    for (const p of parts) expect(treePitPart(style(id), p)).toBe(p);
  });
  it("answers a style not in the catalogue and a part a style lacks with their texts", () => {
    expect(treePitStyle("cobbles")).toEqual({ error: "pavings.json has no tree pit style cobbles" });
    expect(treePitPart(style("grate_square"), "rim")).toEqual({ error: "a grate_square pit has no rim" });
  });
});

describe("tree pit textures", () => {
  const share = (t: Uint8Array, test: (r: number) => boolean) => { let n = 0; for (let i = 0; i < t.length; i += 4) if (test(t[i])) n++; return n / (t.length / 4); };
  it.each(Object.keys(PIT_SEEDS) as (keyof typeof PIT_SEEDS)[])("%s is drawn the same twice, 128 × 128", (kind) => {
    const a = pitTexture(kind);
    expect(a.length).toBe(PIT_TEXTURE * PIT_TEXTURE * 4);
    expect(createHash("sha256").update(pitTexture(kind)).digest("hex")).toBe(createHash("sha256").update(a).digest("hex"));
  });
  it("speckles soil and resin with brighter and darker specks, resin far more", () => {
    const soil = pitTexture("soil"), resin = pitTexture("resin");
    const soilSpecks = share(soil, (r) => r !== 74), resinSpecks = share(resin, (r) => r !== 122);
    expect(soilSpecks).toBeGreaterThan(0.15);
    expect(resinSpecks).toBeGreaterThan(soilSpecks);
    expect(share(soil, (r) => r > 74)).toBeGreaterThan(0);
    expect(share(soil, (r) => r < 74)).toBeGreaterThan(0);
  });
  it("leaves the round grate clear beyond its rim and soil in its middle", () => {
    const t = pitTexture("grate_round"), at = (x: number, y: number) => 4 * (y * PIT_TEXTURE + x);
    expect(t[at(0, 0) + 3]).toBe(0);
    expect(Array.from(t.subarray(at(64, 64), at(64, 64) + 3))).toEqual([74, 58, 44]);
  });
});

describe("tree pit geometry", () => {
  const box = (g: import("three").BufferGeometry) => { g.computeBoundingBox(); return g.boundingBox!; };
  it("scales a pit to its size over its style's, turns it by its angle and lays it on the ground's slope", () => {
    const slope = (x: number) => 0.1 * x;
    const g = pitGeometry(style("grate_square"), { size_m: 2.4, angle: 0 }, 10, 0, slope)!.grate_square!;
    const b = box(g);
    expect(b.max.x - b.min.x).toBeCloseTo(2.4, 6);
    expect(b.min.y).toBeCloseTo(1 - 0.12 + 0.01, 6);        // 1.2 m down the slope at 0.1
    expect(b.max.y).toBeCloseTo(1 + 0.12 + 0.01, 6);
    const turned = box(pitGeometry(style("grate_square"), { angle: Math.PI / 4 }, 0, 0, () => 0)!.grate_square!);
    expect(turned.max.x - turned.min.x).toBeCloseTo(1.2 * Math.SQRT2, 6);
  });
  it.each([["setts", ["setts", "soil"]], ["resin", ["iron", "resin"]], ["hoop", ["iron", "soil"]], ["rail", ["iron", "soil"]]])("a %s pit draws its pieces", (id, pieces) => {
    expect(Object.keys(pitGeometry(style(id), {}, 0, 0, () => 0)!).sort()).toEqual(pieces);
  });
  it("gives nothing over no ground, and the world's pits log an unknown style and go on", () => {
    expect(pitGeometry(style("resin"), {}, 0, 0, () => undefined)).toBeUndefined();
    const lines: string[] = [];
    const group = buildTreePits([{ x: 0, z: 0, pit: { style: "resin" } }, { x: 5, z: 0, pit: { style: "moss" } }, { x: 9, z: 0 }], () => 0, (l) => lines.push(l));
    expect(lines).toEqual(["pavings.json has no tree pit style moss"]);
    expect(group.children.map((c) => c.name).sort()).toEqual(["tree pit iron 0,0", "tree pit resin 0,0"]);
  });
});
