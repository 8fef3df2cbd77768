import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { propGround } from "./prop-ground";
import { placeProps } from "./props";
import { placeTrees } from "./trees";

// Flat ground at 10 m over [0, 100]²; a street along z = 20 carried at 11 m;
// a pavement top at 12 m over x 40–60, z 40–60; a canal whose quay runs
// along x = 80; a bridge deck along z = 70 from x 20 to 40.
const ground = (x: number, z: number) => (x >= 0 && x <= 100 && z >= 0 && z <= 100 ? 10 : undefined);
const world = {
  terrain: [{ kind: "near", tile_x: 0, tile_z: 0, cells: 1, spacing_m: 100, heights: new Float32Array([10, 10, 10, 10]) }],
  ways: [
    { id: 1, piece: 0, class: "residential", width_m: 6, structure: "road", polyline: [[0, 20], [100, 20]], height_m: [11, 11] },
    { id: 2, piece: 0, class: "residential", width_m: 6, structure: "bridge", polyline: [[20, 70], [40, 70]], height_m: [14, 14] },
    { id: 3, piece: 0, class: "residential", width_m: 4, structure: "tunnel", polyline: [[0, 90], [100, 90]], height_m: [2, 2] },
  ],
  pavements: [{ chunk_x: 0, chunk_z: 0, positions: new Float32Array([40, 12, 40, 60, 12, 40, 60, 12, 60, 40, 12, 60]), indices: new Uint16Array([0, 2, 1, 0, 3, 2]), parts: new Uint8Array([0, 0, 0, 0]) }],
  water: [{ id: 0, level_m: 7, polygon: [[80, 0], [100, 0], [100, 100], [80, 100]] }],
  water_edges: [{ body: 0, ring: 0, kind: "quay", from: 140, to: 240 }],
  bridges: [{ runs: [{ way: { id: 2, piece: 0 }, from_m: 0, to_m: 20 }], kind: "steel_girder", piers: [] }],
} as unknown as World;

describe("what a prop stands on", () => {
  const g = propGround(world, ground);
  it.each([
    ["open ground", 10, 50, false, { y: 10, on: "ground" }],
    ["the street, at its carried height", 50, 21, false, { y: 11, on: "way" }],
    ["a pavement top", 50, 50, false, { y: 12, on: "pavement" }],
    ["a tunnel's line is ground above it", 50, 90, false, { y: 10, on: "ground" }],
    ["a lamp on the street", 50, 19, true, { y: 11, on: "way" }],
    ["a lamp on the quay's coping", 80.3, 50, true, { y: 10.15, on: "edge" }],
    ["a lamp on a pavement with no way under it", 45, 45, true, { y: 12, on: "pavement" }],
  ] as const)("%s", (_name, x, z, lamp, want) => {
    const got = g.at(x, z, lamp)!;
    expect(got.on).toBe(want.on);
    expect(got.y).toBeCloseTo(want.y, 6);
  });

  it("answers nothing over no terrain and knows the bridge's deck and its ends", () => {
    expect(g.at(150, 50)).toBeUndefined();
    expect([[30, 70], [30, 73.4], [19, 70]].map(([x, z]) => g.insideBridge(x, z))).toEqual([true, true, true]);
    expect([[30, 74], [50, 70]].map(([x, z]) => g.insideBridge(x, z))).toEqual([false, false]);
  });

  it("drops props and trees within the bridge, and lifts the rest onto what they stand on", () => {
    const props = [
      { kind: "shrub", x: 30, z: 70, rotation: 0, scale: 1, variant: 0 },
      { kind: "shrub", x: 50, z: 50, rotation: 0, scale: 1, variant: 0 },
      { kind: "broadleaf", x: 30, z: 71, rotation: 0, scale: 1, variant: 0 },
      { kind: "broadleaf", x: 45, z: 55, rotation: 0, scale: 1, variant: 0 },
    ];
    const w = { ...world, props } as unknown as World;
    const placed = placeProps(w, ground);
    expect(placed.map((p) => [p.index, p.on])).toEqual([[1, "pavement"]]);
    expect(placed[0].y).toBeCloseTo(12 + 0.65, 6);
    const trees = placeTrees(w, ground);
    expect(trees.map((t) => [t.x, t.y])).toEqual([[45, 12]]);
  });
});

describe("the prop field's drawings", () => {
  it("instances lamps per model and per 100 m cell, and builds the furniture again on a detail change", async () => {
    const { PropField } = await import("./props");
    const { LAMP_MODELS, FURNITURE_MODELS } = await import("./prop-models");
    const lamp = LAMP_MODELS.indexOf("mast"), column = FURNITURE_MODELS.indexOf("litfassaeule");
    const big = {
      terrain: [{ kind: "near", tile_x: 0, tile_z: 0, cells: 1, spacing_m: 1000, heights: new Float32Array([0, 0, 0, 0]) }],
      props: [[10, 10], [60, 90], [150, 190], [650, 650]].map(([x, z]) => ({ kind: "lamp", x, z, rotation: 0, scale: 1, variant: lamp }))
        .concat([{ kind: "furniture", x: 5, z: 5, rotation: 0, scale: 1, variant: column }]),
    } as unknown as World;
    const field = new PropField(placeProps(big, () => 0));
    const lampMeshes = field.group.children.filter((o) => o.name.startsWith("lamp mast ") && !o.name.includes("glass"));
    expect(lampMeshes.map((m) => (m as import("three").InstancedMesh).count).sort()).toEqual([1, 1, 2]);
    expect(lampMeshes.every((m) => m.frustumCulled)).toBe(true);
    const standard = field.furnitureTriangles;
    field.setDetail("plain");
    const plain = field.furnitureTriangles;
    field.setDetail("rich");
    expect(plain).toBeLessThan(standard);
    expect(field.furnitureTriangles).toBeGreaterThan(standard);
    field.dispose();
  });
});
