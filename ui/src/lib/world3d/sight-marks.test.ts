import { describe, expect, it } from "vitest";
import { eyesOf, markSight, markUnseenBuildings, markUnseenParts, markUnseenPavement, markUnseenProps, occluders, RIDER_VIEW, wallSight } from "../../../tools/demo-world/sight";
import { writeWorldFile, type BuildingIn, type PavementIn, type PropIn } from "../world/write";
import { readWorldFile } from "../world/read";
import { resolveFacade, styleOf } from "./city/styles";
import { buildPavementChunk } from "./pavement";
import { ChunkBuilder, ChunkPlan } from "./chunk";
import { appendCityBuilding, type BuildingRecord } from "./city/facade";
import { Bucket } from "./mesh";
import type { World } from "../world/read";
import { routeWorld } from "./fixtures.test-helpers";

// A 10 × 8 m block south of a road running along z = -10 (cameras every 5 m).
const road = Array.from({ length: 41 }, (_, i) => ({ x: -100 + 5 * i, z: -10 }));
const block = (turn: 1 | -1): [number, number][] => {
  const ring: [number, number][] = [[0, 0], [10, 0], [10, 8], [0, 8]];
  return turn > 0 ? ring : [...ring].reverse();
};

describe("what the rider's camera sees of a building", () => {
  it.each([["counter-clockwise", 1], ["clockwise", -1]] as const)("marks only the wall facing away from the road unseen, for a %s ring", (_, turn) => {
    const walls = wallSight(block(turn), road);
    const unseen = walls.filter((w) => !w.seen).map((w) => [w.a, w.b].map((p) => p[1]).sort());
    // The wall along z = 8, the far side from the road.
    expect(unseen).toEqual([[8, 8]]);
  });

  it("gives the wall along the road the largest windows on screen, and a wall far off small ones", () => {
    const near = wallSight(block(1), road).find((w) => w.a[1] === 0 && w.b[1] === 0)!;
    // 10 m from the camera: a 1.2 m cell is about 117 px tall at 1,080 px.
    expect(near.px).toBeGreaterThan(100);
    const far = wallSight(block(1).map(([x, z]) => [x, z + 200]) as [number, number][], road).find((w) => w.a[1] === 200 && w.b[1] === 200)!;
    expect(far.px).toBeLessThan(24);
  });

  it("marks buildings without parts only, and records the camera and the heights it judged", () => {
    const buildings = [
      { id: 1, footprint: block(1), parts: [], height_m: 12 },
      { id: 2, footprint: block(1), parts: [{ footprint: block(1) }], height_m: 30 },
    ];
    const view = markSight(buildings, road);
    expect(view).toEqual({ ...RIDER_VIEW, height_range_m: [12, 30] });
    expect(buildings[0]).toMatchObject({ unseen_walls: [[[10, 8], [0, 8]]] });
    expect((buildings[0] as Record<string, unknown>).apparent_sizes).toHaveLength(3);
    expect("unseen_walls" in buildings[1] || "apparent_sizes" in buildings[1]).toBe(false);
  });
});

describe("what the buildings hide from the rider's camera", () => {
  const flat = () => 0;
  const eyes = eyesOf(road, flat);
  // A surveyed block (drawn at its own height) 60 × 8 m, 10 m south of the road, 12 m tall:
  // wide enough that no camera along the road sees round it to a point just behind.
  const block12 = (h = 12): BuildingIn => ({ id: 1, footprint: [[-30, 0], [30, 0], [30, 8], [-30, 8]], parts: [], height_m: h, surveyed_height: true });
  const prop = (kind: PropIn["kind"], x: number, z: number, scale = 1): PropIn => ({ kind, x, z, rotation: 0, scale, surveyed: false, variant: 0 });

  it.each([
    ["a shrub right behind the block", [block12()], prop("shrub", 5, 10), true],
    ["a shrub in front of it, by the road", [block12()], prop("shrub", 5, -5), false],
    ["a shrub beside it, in the open", [block12()], prop("shrub", 45, 10), false],
    ["a tree behind a 3 m shed: its crown shows over it", [block12(3)], prop("broadleaf", 5, 10), false],
    ["a lamp behind the block, its head below the roof", [block12()], prop("lamp", 5, 10), true],
    ["a shrub behind a block of two parts", [{ id: 2, footprint: block12().footprint, parts: [{ footprint: block12().footprint, height_m: 12, min_height_m: 0 }] }], prop("shrub", 5, 10), true],
    ["a shrub behind a part raised on stilts over the road's side", [{ id: 2, footprint: block12().footprint, parts: [{ footprint: block12().footprint, height_m: 12, min_height_m: 4 }] }], prop("shrub", 5, 10), false],
  ] as const)("%s: unseen %s", (_, buildings, p, unseen) => {
    const props = [{ ...p }];
    markUnseenProps(props, eyes, occluders(buildings as unknown as BuildingIn[], flat, "berlin"), flat);
    expect(props[0].unseen === true).toBe(unseen);
  });

  it("judges a building whose height the style chooses at the lowest it may be drawn", () => {
    const style = styleOf("berlin");
    const [lo] = resolveFacade(style, "residential").heightRange as [number, number];
    // Baked 30 m tall, but the client may draw it as low as the range's foot: a 1.5 m shrub stays hidden,
    // a conifer reaching over the foot (and not over 30 m) does not.
    const varied: BuildingIn = { ...block12(30), surveyed_height: false, use_class: "residential" };
    const blockers = occluders([varied], flat, "berlin");
    expect(blockers[0].top).toBe(lo);
    // The conifer's sight line crosses the block's front halfway up to its top: there it clears the foot by 2.6 m.
    const props = [prop("shrub", 5, 10), prop("conifer", 5, 10, (2 * lo + 2) / (9.5 * 1.3))];
    markUnseenProps(props, eyes, blockers, flat);
    expect(props.map((p) => p.unseen === true)).toEqual([true, false]);
  });

  it("marks a part behind a taller one unseen, and not one rising over it", () => {
    const front = block12(14);
    const back = (h: number): BuildingIn => ({ id: 3, footprint: [[-3, 9], [3, 9], [3, 12], [-3, 12]], parts: [{ footprint: [[-3, 9], [3, 9], [3, 12], [-3, 12]], height_m: h, min_height_m: 0, roof_height_m: 1 }] });
    for (const [h, unseen] of [[4, true], [30, false]] as const) {
      const buildings = [front, back(h)];
      const n = markUnseenParts(buildings, eyes, occluders(buildings, flat, "berlin"), flat);
      expect([n, buildings[1].parts[0].unseen === true], `a ${h} m shed`).toEqual([unseen ? 1 : 0, unseen]);
    }
    // A shed of no parts behind the block is unseen whole; the block itself is seen.
    const shed: BuildingIn = { id: 4, footprint: back(0).footprint, parts: [], height_m: 3, surveyed_height: true };
    const buildings = [front, shed];
    markUnseenBuildings(buildings, eyes, occluders(buildings, flat, "berlin"), flat, "berlin");
    expect(buildings.map((b) => b.unseen === true)).toEqual([false, true]);
  });

  // Walls that face the road but stand behind the 60 m block: the house's
  // front wall hidden whole, up to a height, or not at all. The lowest sight
  // line over a block of height `top` to the house's wall at z = 12 runs from
  // the road's last camera (x = 100) to the wall's end (x = 5), entering the
  // block's side (x = 30) 70/95 of the way: it clears the block from this height on.
  const over = (top: number) => RIDER_VIEW.up_m + ((top - RIDER_VIEW.up_m) * 95) / 70;
  const behind = (x0: number, x1: number, h: number, z0 = 12): BuildingIn => ({ id: 5, footprint: [[x0, z0], [x1, z0], [x1, z0 + 8], [x0, z0 + 8]], parts: [], height_m: h, surveyed_height: true });
  type Mark = [number[], number[], number?];
  const frontWall = (b: BuildingIn, z: number) => ((b.unseen_walls ?? []) as Mark[]).find((w) => w[0][1] === z && w[1][1] === z);
  it.each([
    ["a house behind the block, lower than it: hidden whole", behind(-5, 5, 8), "whole"],
    ["a house behind the block, taller than it: hidden up to a height", behind(-5, 5, 20), "part"],
    ["a house beside the block, in the open", behind(45, 55, 8), "seen"],
    ["a house half behind the block's end: its open half shows from its foot", behind(25, 35, 8), "seen"],
    ["a house far behind the block: the cameras at the road's ends see it past the block", behind(-5, 5, 8, 40), "seen"],
  ] as const)("%s", (_, house, expected) => {
    const buildings = [block12(), house];
    markSight(buildings, road, { eyes, blockers: occluders(buildings, flat, "berlin"), ground: flat, defaultStyle: "berlin" });
    const z = house.footprint[0][1];
    const mark = frontWall(buildings[1], z);
    if (expected === "seen") expect(mark).toBeUndefined();
    else if (expected === "whole") expect(mark).toHaveLength(2);
    else {
      // Marked no higher than the lowest sight line over the block, and within a sample's step of it.
      expect(mark).toHaveLength(3);
      expect(mark![2]).toBeLessThanOrEqual(over(12));
      expect(mark![2]).toBeGreaterThan(over(12) - 1.1);
    }
    // A wall hidden whole has no apparent size; one hidden up to a height keeps its own.
    const sized = ((buildings[1].apparent_sizes ?? []) as Mark[]).some((w) => w[0][1] === z && w[1][1] === z);
    expect(sized).toBe(expected !== "whole");
    // The block's own front stays seen, its back (facing away) unseen whole.
    expect(frontWall(buildings[0], 0)).toBeUndefined();
    expect(frontWall(buildings[0], 8)).toHaveLength(2);
  });

  it("judges a wall's neighbours at the lowest they may be drawn, and the wall itself at the tallest", () => {
    const [lo, hi] = resolveFacade(styleOf("berlin"), "residential").heightRange as [number, number];
    // Before it a block baked 30 m tall whose height the style chooses: judged at the range's foot.
    const tower = behind(-5, 5, 60);
    const beforeVaried = [{ ...block12(30), surveyed_height: false, use_class: "residential" }, tower];
    markSight(beforeVaried, road, { eyes, blockers: occluders(beforeVaried, flat, "berlin"), ground: flat, defaultStyle: "berlin" });
    const mark = frontWall(tower, 12)!;
    expect(mark[2]).toBeLessThanOrEqual(over(lo));
    expect(mark[2]).toBeGreaterThan(over(lo) - 1.1);
    // A house baked 6 m tall behind the 12 m block, its height the style's: hidden whole only if its tallest is.
    const house: BuildingIn = { ...behind(-5, 5, 6), surveyed_height: false, use_class: "residential" };
    const behindSurveyed = [block12(), house];
    markSight(behindSurveyed, road, { eyes, blockers: occluders(behindSurveyed, flat, "berlin"), ground: flat, defaultStyle: "berlin" });
    expect(frontWall(house, 12)).toHaveLength(hi + 1.5 > over(12) ? 3 : 2);
  });

  // A yard closed on all four sides by 12 m blocks, 30 m south of the road, a
  // pavement of two squares: one in the yard, one on the footway 12 m off the road.
  const yard = () => {
    const ring = (x0: number, z0: number, x1: number, z1: number): BuildingIn => ({ id: 0, footprint: [[x0, z0], [x1, z0], [x1, z1], [x0, z1]], parts: [], height_m: 12, surveyed_height: true });
    const buildings = [ring(0, 20, 40, 28), ring(0, 52, 40, 60), ring(0, 28, 8, 52), ring(32, 28, 40, 52)];
    const square = (x: number, z: number, part: number) => [[x, z], [x + 4, z], [x + 4, z + 4], [x, z + 4]].map(([vx, vz]) => ({ x: vx, y: 0, z: vz, part, paving: 0, u: 0, v: 0 }));
    const pavement: PavementIn = {
      chunk_x: 0, chunk_z: 0, height_base_m: 0, height_step_m: 0.01, paving_table: ["setts"],
      // The yard's square first, so the marks must move it behind the footway's.
      vertices: [...square(18, 38, 0), ...square(18, 2, 2)],
      indices: [0, 2, 1, 0, 3, 2, 4, 6, 5, 4, 7, 6],
    };
    return { buildings, pavement };
  };

  it("puts a pavement piece in a closed yard after the seen ones, with the seen counts", () => {
    const { buildings, pavement } = yard();
    expect(markUnseenPavement(pavement, eyes, occluders(buildings, flat, "berlin"))).toBe(2);
    expect([pavement.seen_index_count, pavement.seen_position_count]).toEqual([6, 4]);
    // The seen triangles use only the seen vertices: the footway's square, by the road.
    const seen = pavement.indices.slice(0, 6).map((i) => pavement.vertices[i]);
    expect(seen.every((v, k) => v.z < 10 && pavement.indices[k] < 4)).toBe(true);
    expect(pavement.indices.slice(6).map((i) => pavement.vertices[i]).every((v) => v.z > 30)).toBe(true);
    // The same triangles as before, each corner where it was.
    const before = yard().pavement, tri = (p: PavementIn) => [0, 3, 6, 9].map((t) => p.indices.slice(t, t + 3).map((i) => `${p.vertices[i].x},${p.vertices[i].z}`).join(" ")).sort();
    expect(tri(pavement)).toEqual(tri(before));
  });

  it("leaves a pavement wholly seen as it was, without seen counts", () => {
    const { pavement } = yard();
    expect(markUnseenPavement(pavement, eyes, [])).toBe(0);
    expect(pavement).toEqual(yard().pavement);
  });

  it("the kept seen counts go through the world file, and a seen-only pavement draws the footway's square alone", () => {
    const { buildings, pavement } = yard();
    markUnseenPavement(pavement, eyes, occluders(buildings, flat, "berlin"));
    const world = readWorldFile(writeWorldFile({
      header: {}, terrain: [{ cells: 1, kind: "near", tile_x: 0, tile_z: 0, spacing_m: 10, heights: [0, 0, 0, 0] }],
      centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 5, x: 5, y: 0, z: 0 }],
      ridden_path: [0, 5].map((d) => ({ distance_m: d, x: d, y: 0, z: 0, leeway_left_m: 1, leeway_right_m: 1 })), pavements: [pavement],
    }), { pregrade: false });
    expect([world.pavements[0].seen_index_count, world.pavements[0].seen_position_count]).toEqual([6, 4]);
    const triangles = (seenOnly: boolean) => buildPavementChunk(world, { chunk_x: 0, chunk_z: 0, seenOnly })!.meshes.reduce((a, m) => a + m.indices.length / 3, 0);
    expect([triangles(true), triangles(false)]).toEqual([2, 4]);
  });
});

describe("a chunk leaves out the buildings and parts marked unseen only while unseen items are skipped", () => {
  it.each([
    ["a building marked unseen", { unseen: true, parts: [] }],
    ["a building whose one part is marked unseen", { parts: [{ footprint: [[20, 20], [30, 20], [30, 28], [20, 28]], height_m: 6, min_height_m: 0, unseen: true }] }],
  ])("%s", (_, marks) => {
    const world = routeWorld([[100, 0]], { vernacular_default: "berlin", buildings: [
      { id: 1, osm_id: "1", footprint: [[20, 20], [30, 20], [30, 28], [20, 28]], height_m: 6, surveyed_height: true, use_class: "residential", ...marks },
    ] });
    const plan = new ChunkPlan(world);
    const item = plan.items.find((i) => i.kind === "building")!;
    const vertices = (drawUnseen: boolean) => new ChunkBuilder(plan).build(item.place.key, { drawUnseen }).meshes.reduce((a, m) => a + m.positions.length, 0);
    expect(vertices(false)).toBe(0);
    expect(vertices(true)).toBeGreaterThan(0);
  });
});

describe("the dressing parts of a building with parts", () => {
  // A Berlin corner terrace of one 20 m part: its archetype stands a corner
  // bay 0.9 m out of its first wall (z = 0), and its parapet rises over the
  // roof, so a wall hidden up to its top still shows its parapet and is walled.
  const fp: [number, number][] = [[0, 0], [24, 0], [24, 14], [0, 14]];
  const bayVertices = (marks: object, skipUnseen: boolean) => {
    const buckets = new Map<number, Bucket>();
    appendCityBuilding({ terrain: [] } as unknown as World, { osm_id: "77", use_class: "residential", corner: true, form: "terraced", footprint: fp, parts: [{ footprint: fp, height_m: 20, min_height_m: 0, roof_shape: "flat", ...marks }], height_m: 20 } as BuildingRecord,
      styleOf("berlin"), (m) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!, { detail: "standard", skipUnseen });
    let n = 0;
    for (const b of buckets.values()) for (let v = 0; v < b.vertexCount; v++) if (Math.abs(b.positions.data[3 * v + 2] + 0.9) < 0.02) n++;
    return n;
  };
  // The wall's foot stands half a metre under the ground: hidden to 20.5 m over it is hidden to the roof.
  it.each([
    ["no marks", {}, true, true],
    ["the wall hidden up to its top", { unseen_walls: [[[0, 0], [24, 0], 20.5]] }, true, false],
    ["the same, with unseen items drawn", { unseen_walls: [[[0, 0], [24, 0], 20.5]] }, false, true],
    ["the wall hidden up to its second storey only", { unseen_walls: [[[0, 0], [24, 0], 10]] }, true, true],
    ["half the wall hidden to its top", { unseen_walls: [[[0, 0], [12, 0], 20.5]] }, true, true],
    ["another wall hidden", { unseen_walls: [[[24, 14], [0, 14]]] }, true, true],
  ])("%s: the bay drawn %s", (_, marks, skipUnseen, drawn) => {
    expect(bayVertices(marks, skipUnseen) > 0).toBe(drawn);
  });

  it("get their walls' marks from the bake, kept through the world file", () => {
    const flat = () => 0;
    // A two-part building behind a 12 m block: its low wing hidden whole, its 40 m tower up to a height.
    const front: BuildingIn = { id: 1, footprint: [[-30, 0], [30, 0], [30, 8], [-30, 8]], parts: [], height_m: 12, surveyed_height: true };
    const wing: [number, number][] = [[-5, 12], [0, 12], [0, 20], [-5, 20]], tower: [number, number][] = [[0, 12], [5, 12], [5, 20], [0, 20]];
    const both: BuildingIn = { id: 2, footprint: [[-5, 12], [5, 12], [5, 20], [-5, 20]], parts: [{ footprint: wing, height_m: 6, min_height_m: 0 }, { footprint: tower, height_m: 40, min_height_m: 0 }] };
    const buildings = [front, both];
    markSight(buildings, road, { eyes: eyesOf(road, flat), blockers: occluders(buildings, flat, "berlin"), ground: flat, defaultStyle: "berlin" });
    const world = readWorldFile(writeWorldFile({
      header: {}, terrain: [{ cells: 1, kind: "near", tile_x: 0, tile_z: 0, spacing_m: 10, heights: [0, 0, 0, 0] }],
      centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 5, x: 5, y: 0, z: 0 }],
      ridden_path: [0, 5].map((d) => ({ distance_m: d, x: d, y: 0, z: 0, leeway_left_m: 1, leeway_right_m: 1 })), buildings,
    }), { pregrade: false });
    const parts = (world.buildings[1] as { parts: { unseen_walls?: number[][][]; apparent_sizes?: unknown }[] }).parts;
    const front12 = (p: (typeof parts)[number]) => p.unseen_walls?.find((w) => w[0][1] === 12 && w[1][1] === 12);
    expect(front12(parts[0])).toEqual([[-5, 12], [0, 12]]);
    expect(front12(parts[1])).toHaveLength(3);
    expect(front12(parts[1])![2]).toBeGreaterThanOrEqual(12);
    expect(parts.every((p) => p.apparent_sizes === undefined)).toBe(true);
    expect(parts).toEqual(buildings[1].parts.map((p) => expect.objectContaining({ unseen_walls: p.unseen_walls })));
  });
});

