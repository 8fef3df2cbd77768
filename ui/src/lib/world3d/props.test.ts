import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../world/read";
import { FURNITURE_MODELS, LAMP_MODELS, PROP_CELL_M, PropField, placeProps, propCell, railingGeometry, railingRuns, RAILING_HEIGHTS, type PropKind } from "./props";
import { FRAME_BUDGETS } from "./budgets";
import { SHADOW_ONLY_LAYER } from "./shadow-casters";
import { treeHash } from "./trees";

const flat = (h: number) => (x: number) => (x < 1000 ? h : undefined);
const worldOf = (props: Record<string, unknown>[]) => ({ props }) as unknown as World;
const prop = (kind: string, over: Record<string, unknown> = {}) => ({ kind, x: 3, z: 4, rotation: 0.5, scale: 1.5, surveyed: false, variant: 0, ...over });

describe("placing the world's props", () => {
  it.each<[PropKind, number]>([["wall", 0.425], ["shrub", 0.65 * 1.5], ["rock", 0.4 * 1.5], ["lamp", 0], ["furniture", 0], ["fence", 0.6 * 1.5]])(
    "stands a %s on the ground lifted by its kind's lift", (kind, lift) => {
      const [p] = placeProps(worldOf([prop(kind)]), flat(10));
      expect(p.y).toBeCloseTo(10 + lift, 6);
    });

  it("stretches walls along their length only and varies shrubs' width by place, the same at the same place", () => {
    const [wall, shrub, again] = placeProps(worldOf([prop("wall"), prop("shrub"), prop("shrub")]), flat(0));
    expect(wall.scale).toEqual([1, 1, 1.5]);
    const spread = 1 + (2 * treeHash(3, 4, 1) - 1) * 0.26;
    expect(shrub.scale[0]).toBeCloseTo(1.5 * spread, 6);
    expect(shrub.scale[1]).toBe(1.5);
    expect(again.scale).toEqual(shrub.scale);
  });

  it("names lamp and furniture models by variant, and drops props of no model, over no ground, and trees", () => {
    const placed = placeProps(worldOf([
      prop("lamp", { variant: 2 }), prop("furniture", { variant: 38 }),
      prop("lamp", { variant: LAMP_MODELS.length }), prop("furniture", { variant: FURNITURE_MODELS.length }),
      prop("rock", { x: 5000 }), prop("broadleaf"), prop("conifer"),
    ]), flat(0));
    expect(placed.map((p) => p.model)).toEqual(["schinkel", "nyc_park_bench"]);
  });

  it("sorts unseen props last, and draws them only while unseen items are", () => {
    const placed = placeProps(worldOf([prop("lamp", { unseen: true, x: 1 }), prop("lamp", { x: 2 }), prop("lamp", { x: 3 })]), flat(0));
    expect(placed.map((p) => [p.x, p.unseen])).toEqual([[2, false], [3, false], [1, true]]);
    const field = new PropField(placed);
    expect(field.drawn).toBe(2);
    field.showUnseen(true);
    expect(field.drawn).toBe(3);
    // A lamp draws its metal and its lantern.
    expect(field.group.children.map((c) => c.name).sort()).toEqual(["lamp schupmann 0,0", "lamp schupmann glass 0,0", "plates"]);
    field.dispose();
  });
});

describe("props by cell and reach", () => {
  it.each<[number, number, string]>([
    [0, 0, "0,0"], [PROP_CELL_M - 0.01, 5, "0,0"], [PROP_CELL_M, 5, "1,0"], [-0.01, 0, "-1,0"], [-PROP_CELL_M, -PROP_CELL_M - 1, "-1,-2"],
  ])("puts a prop at (%f, %f) in cell %s", (x, z, cell) => {
    expect(propCell(x, z)).toBe(cell);
  });

  it.each<[string, [number, number][], [string, number][]]>([
    ["within one cell", [[10, 10], [20, 10], [30, 15]], [["0,0", 3]]],
    ["across two cells", [[20, 50], [80, 50], [130, 50], [140, 60]], [["0,0", 2], ["1,0", 3]]],
    ["out and back again", [[80, 5], [90, 5], [120, 5], [100, 6], [80, 6]], [["0,0", 2], ["1,0", 3], ["0,0", 2]]],
  ])("cuts a railing %s into runs by cell, sharing the points where they meet", (_, points, runs) => {
    const got = railingRuns(points);
    expect(got.map(([cell, run]) => [cell, run.length])).toEqual(runs);
    for (let i = 1; i < got.length; i++) expect(got[i][1][0]).toEqual(got[i - 1][1].at(-1));
  });

  // Two lamps and a bench in one cell, a lamp two cells east, a shrub far
  // off, and a railing across the first two cells.
  const field = () => new PropField(placeProps(worldOf([
    prop("lamp", { x: 10, z: 10 }), prop("lamp", { x: 60, z: 20 }), prop("furniture", { x: 30, z: 30, variant: 4 }),
    prop("lamp", { x: 2.5 * PROP_CELL_M, z: 10 }), prop("shrub", { x: 9 * PROP_CELL_M, z: 10 }),
  ]), flat(0)), [{ style: "bars", points: [[20, 50], [80, 50], [130, 50]] }], flat(0));

  it("draws each model once per cell it stands in, culled with the cell", () => {
    const f = field();
    const names = f.group.children.filter((c) => c instanceof THREE.InstancedMesh && c.name !== "plates");
    expect(names.map((c) => c.name).sort()).toEqual(["furniture london_bench 0,0", "lamp schupmann 0,0", "lamp schupmann 2,0", "lamp schupmann glass 0,0", "lamp schupmann glass 2,0", "shrub shrub 9,0"]);
    expect(names.every((c) => c.frustumCulled && (c as THREE.InstancedMesh).boundingSphere)).toBe(true);
    expect((names.find((c) => c.name === "lamp schupmann 0,0") as THREE.InstancedMesh).count).toBe(2);
    f.dispose();
  });

  it("leaves out of the camera's layer the cells past the reach, and draws all with none", () => {
    const f = field();
    const camera = new THREE.PerspectiveCamera();
    const drawnNames = () => f.group.children.filter((c) => c.name !== "plates" && c.layers.test(camera.layers)).map((c) => c.name.split(" ").pop()).sort();
    f.setReach(0, 0, 150);
    // The east cell's lamp stands 250 m off, its sphere reaching no nearer than 150 m.
    expect(new Set(drawnNames())).toEqual(new Set(["0,0", "1,0"]));
    f.setReach(2 * PROP_CELL_M, 0, 150);
    expect(new Set(drawnNames())).toEqual(new Set(["0,0", "1,0", "2,0"]));
    f.setReach(9 * PROP_CELL_M, 0, 150);
    expect(new Set(drawnNames())).toEqual(new Set(["9,0"]));
    f.setReach(0, 0, null);
    expect(new Set(drawnNames())).toEqual(new Set(["0,0", "1,0", "2,0", "9,0"]));
    expect(f.inReach).toBe(8);
    f.dispose();
  });

  it("joins the cells in reach into one drawing per model and one railing mesh, holding what the cells hold, and makes them again as the reach moves", () => {
    const f = new PropField(placeProps(worldOf([
      prop("lamp", { x: 10, z: 10 }), prop("lamp", { x: 60, z: 20 }), prop("lamp", { x: 1.4 * PROP_CELL_M, z: 10 }),
      prop("lamp", { x: 2.5 * PROP_CELL_M, z: 10 }), prop("shrub", { x: 9 * PROP_CELL_M, z: 10 }),
    ]), flat(0)), [{ style: "bars", points: [[20, 50], [80, 50], [130, 50]] }], flat(0));
    const camera = new THREE.PerspectiveCamera();
    const triangles = (m: THREE.Mesh) => (m.geometry.index?.count ?? m.geometry.getAttribute("position").count) / 3;
    const drawn = () => f.group.children.filter((c) => c.name !== "plates" && c.layers.test(camera.layers)) as THREE.Mesh[];
    const at = (x: number) => {
      f.setReach(x, 0, 150, true);
      return Object.fromEntries(drawn().map((m) => {
        const xs = m instanceof THREE.InstancedMesh ? [...Array(m.count).keys()].map((k) => { const t = new THREE.Matrix4(); m.getMatrixAt(k, t); return Math.round(new THREE.Vector3().setFromMatrixPosition(t).x); }).sort((a, b) => a - b) : triangles(m);
        return [m.name, xs];
      }));
    };
    const runTriangles = f.group.children.filter((c) => c.name.startsWith("railing")).reduce((a, c) => a + triangles(c as THREE.Mesh), 0);
    // Cells 0,0 and 1,0: their three lamps (and lanterns) one drawing each, the railing's two runs one mesh.
    expect(at(0)).toEqual({ "lamp schupmann joined": [10, 60, 140], "lamp schupmann glass joined": [10, 60, 140], "railing bars joined": runTriangles });
    expect(f.drawings).toBe(3);
    expect(f.inReach).toBe(6);
    // Culled as one: the joined lamps' sphere holds the lamps of both cells.
    const lamps = drawn().find((m) => m.name === "lamp schupmann joined") as THREE.InstancedMesh;
    expect(lamps.frustumCulled && [10, 140].every((x) => lamps.boundingSphere!.containsPoint(new THREE.Vector3(x, 1, 10)))).toBe(true);
    // Farther east the first cell leaves and the third comes in; a lone cell in reach is drawn as it is.
    expect(Object.keys(at(2.2 * PROP_CELL_M))).toEqual(expect.arrayContaining(["lamp schupmann joined", "lamp schupmann glass joined"]));
    expect(at(2.2 * PROP_CELL_M)["lamp schupmann joined"]).toEqual([140, 250]);
    expect(at(9 * PROP_CELL_M)).toEqual({ "shrub shrub 9,0": [900] });
    // Unjoined, each cell in reach is its own drawing again and nothing joined is left.
    f.setReach(0, 0, 150);
    expect(drawn().map((m) => m.name).sort()).toEqual(["lamp schupmann 0,0", "lamp schupmann 1,0", "lamp schupmann glass 0,0", "lamp schupmann glass 1,0", "railing bars 0,0", "railing bars 1,0"]);
    expect(f.drawings).toBe(f.inReach);
    f.dispose();
  });

  it("casts into the sun's shadow map through one positions-only mesh per block of cells, the drawings casting no more, the props under a texel left out", () => {
    const f = new PropField(placeProps(worldOf([
      prop("lamp", { x: 10, z: 10 }), prop("lamp", { x: 60, z: 20 }), prop("lamp", { x: 2.5 * PROP_CELL_M, z: 10 }), prop("shrub", { x: 9 * PROP_CELL_M, z: 10 }),
    ]), flat(0)), [{ style: "bars", points: [[20, 50], [80, 50], [130, 50]] }], flat(0));
    const triangles = (g: THREE.BufferGeometry) => (g.index?.count ?? g.getAttribute("position").count) / 3;
    const byName = (n: string) => f.group.children.filter((c) => c.name.startsWith(n)) as THREE.Mesh[];
    const lamp = byName("lamp schupmann 0,0")[0], shrub = byName("shrub")[0];
    const railing = byName("railing").reduce((a, r) => a + triangles(r.geometry), 0);
    const casting = () => f.group.children.filter((c) => c.castShadow && c.layers.isEnabled(0)).map((c) => c.name).sort();
    const blocks = () => f.shadowBlocks.map((b) => [b.name, triangles(b.geometry), b.layers.mask === 1 << SHADOW_ONLY_LAYER && b.castShadow]);
    // Every lamp and the railing in the first block (five cells a side), the shrub in the next; the lanterns' glass casts nothing.
    f.setReach(0, 0, null, true, 0.04);
    expect(blocks()).toEqual([["prop shadows 0,0", 3 * triangles(lamp.geometry) + railing, true], ["prop shadows 1,0", triangles(shrub.geometry), true]]);
    expect(casting()).toEqual([]);
    // At a texel wider than any prop nothing is left.
    f.setReach(0, 0, null, true, 50);
    expect(blocks()).toEqual([]);
    // A reach leaves out what it leaves out of the view.
    f.setReach(9 * PROP_CELL_M, 0, 150, true, 0.25);
    expect(blocks().map(([n]) => n)).toEqual(["prop shadows 1,0"]);
    // Without, each drawing casts its own again.
    f.setReach(0, 0, null, true, null);
    expect(f.shadowBlocks).toEqual([]);
    expect(casting()).toEqual(["lamp schupmann joined", "railing bars joined", "shrub shrub 9,0"]);
    f.dispose();
  });

  it("remakes, as a cell crosses the reach, only the sun's casters of the block it falls in, the same as made afresh", () => {
    // Lamps and a railing in the first block (cells 0–4), lamps in cells 5 and 8 of the next.
    const world = () => new PropField(placeProps(worldOf([
      prop("lamp", { x: 10, z: 10 }), prop("lamp", { x: 60, z: 20 }), prop("lamp", { x: 5.2 * PROP_CELL_M, z: 10 }), prop("lamp", { x: 8.5 * PROP_CELL_M, z: 10 }),
    ]), flat(0)), [{ style: "bars", points: [[20, 50], [80, 50], [130, 50]] }], flat(0));
    const casters = (f: PropField) => f.shadowBlocks.map((b) => [b.name, [...(b.geometry.getAttribute("position").array as Float32Array)], [...b.geometry.index!.array]]);
    const f = world();
    f.setReach(0, 0, 6 * PROP_CELL_M, true, 0.25);
    const [first, second] = f.shadowBlocks;
    // 300 m east the lamp of cell 8 comes into reach; nothing of the first block crosses.
    f.setReach(3 * PROP_CELL_M, 0, 6 * PROP_CELL_M, true, 0.25);
    expect(f.shadowBlocks[0]).toBe(first);
    expect(f.shadowBlocks[1]).not.toBe(second);
    expect(second.parent).toBe(null);
    const fresh = world();
    fresh.setReach(3 * PROP_CELL_M, 0, 6 * PROP_CELL_M, true, 0.25);
    expect(casters(f)).toEqual(casters(fresh));
    // A move that takes no cell across the reach remakes nothing.
    const kept = f.shadowBlocks;
    f.setReach(3 * PROP_CELL_M, 1, 6 * PROP_CELL_M, true, 0.25);
    expect(f.shadowBlocks).toEqual(kept);
    f.dispose();
    fresh.dispose();
  });

  it("remakes, as a cell crosses the reach, only the joined drawings of what that cell holds, and draws no cell left without instances", () => {
    // Lamps in cells 1,0 and 2,0; benches in 0,0, 1,0 and 3,0.
    const f = new PropField(placeProps(worldOf([
      prop("lamp", { x: 1.9 * PROP_CELL_M, z: 10 }), prop("lamp", { x: 2.1 * PROP_CELL_M, z: 10 }),
      prop("furniture", { x: 20, z: 30, variant: 4 }), prop("furniture", { x: 1.2 * PROP_CELL_M, z: 30, variant: 4 }), prop("furniture", { x: 3.5 * PROP_CELL_M, z: 30, variant: 4 }),
    ]), flat(0)), [], flat(0));
    const camera = new THREE.PerspectiveCamera();
    const joined = () => new Map(f.group.children.filter((c) => c.name.endsWith("joined")).map((c) => [c.name, c]));
    f.setReach(PROP_CELL_M, 0, 150, true);
    const before = joined();
    expect([...before.keys()].sort()).toEqual(["furniture london_bench joined", "lamp schupmann glass joined", "lamp schupmann joined"]);
    // Farther east the first bench cell leaves and the last comes in: the benches are joined anew, the lamps' drawings kept as they were.
    f.setReach(2.05 * PROP_CELL_M, 0, 150, true);
    const after = joined();
    expect(after.get("furniture london_bench joined")).not.toBe(before.get("furniture london_bench joined"));
    expect((after.get("furniture london_bench joined") as THREE.InstancedMesh).count).toBe(2);
    expect(before.get("furniture london_bench joined")!.parent).toBe(null);
    for (const name of ["lamp schupmann joined", "lamp schupmann glass joined"]) expect(after.get(name)).toBe(before.get(name));
    expect(f.drawings).toBe(3);
    // A cell whose one prop is unseen holds nothing while unseen props are not drawn: no draw for it, joined or alone.
    const g = new PropField(placeProps(worldOf([prop("shrub", { x: 10, z: 10, unseen: true }), prop("shrub", { x: 1.5 * PROP_CELL_M, z: 10, unseen: true })]), flat(0)), [], flat(0));
    for (const j of [false, true]) {
      g.setReach(0, 0, 150, j);
      expect(g.group.children.filter((c) => c.name !== "plates" && c.layers.test(camera.layers))).toEqual([]);
    }
    f.dispose();
    g.dispose();
  });

  it("keeps a reach at every preset, the richer ones' farther (their drawing sizes larger)", () => {
    const reaches = [FRAME_BUDGETS.lightest, FRAME_BUDGETS.light, FRAME_BUDGETS.balanced, FRAME_BUDGETS.best].map((b) => b.propsReachM);
    expect(reaches.every((r) => r !== null && r >= 100)).toBe(true);
    expect(reaches[2]!).toBeGreaterThan(reaches[1]!);
    expect(reaches[3]!).toBeGreaterThan(reaches[2]!);
  });
});

describe("railings", () => {
  const height = (g: THREE.BufferGeometry) => { g.computeBoundingBox(); return g.boundingBox!.max.y - g.boundingBox!.min.y; };
  it.each(Object.entries(RAILING_HEIGHTS))("a %s railing stands its style's height", (style, h) => {
    const g = railingGeometry([[0, 0], [0, 6], [4, 6]], style, () => 2)!;
    expect(height(g)).toBeCloseTo(h, 2);
    g.computeBoundingBox();
    expect(g.boundingBox!.min.y).toBeCloseTo(2, 2);
  });
  it("draws nothing for a single point, a zero-length run or a run over no ground", () => {
    expect(railingGeometry([[0, 0]], "bars", () => 0)).toBeUndefined();
    expect(railingGeometry([[1, 1], [1, 1]], "bars", () => 0)).toBeUndefined();
    expect(railingGeometry([[0, 0], [5, 0]], "bars", () => undefined)).toBeUndefined();
  });
});

describe("the town's street furniture", () => {
  it("stands lamps along both kerbs in each quarter's models, furniture, shrubs, rocks, walls, fences and the quays' railings", async () => {
    const { demoWorld } = await import("../../../tools/demo-world/generate");
    const { readWorldFile } = await import("../world/read");
    const world = readWorldFile(demoWorld()["city.qmw"], { pregrade: false });
    const placed = placeProps(world);
    const count = (kind: string) => placed.filter((p) => p.kind === kind).length;
    expect(count("lamp")).toBeGreaterThan(150);
    expect(new Set(placed.filter((p) => p.kind === "lamp").map((p) => p.model))).toEqual(new Set(["schinkel", "speer", "candelabre", "lyre", "mast", "whip_mast"]));
    for (const kind of ["furniture", "shrub", "rock", "wall", "fence"]) expect(count(kind), kind).toBeGreaterThan(5);
    expect(world.railings).toHaveLength(4);
    // Every street tree stands in a pit of its quarter's kind.
    const pitted = (world.props as { pit?: { style: string } }[]).filter((p) => p.pit);
    expect(pitted.length).toBeGreaterThan(100);
    expect(new Set(pitted.map((p) => p.pit!.style))).toEqual(new Set(["setts", "hoop", "grate_round", "grate_square", "resin", "rail"]));
    const field = new PropField(placed, world.railings as [], (x, z) => 0 * x * z);
    expect(field.group.children.filter((c) => c.name.startsWith("railing")).length).toBeGreaterThanOrEqual(4);
    field.dispose();
  });
});

describe("plates and plaques", () => {
  it("puts a plate on each lamp a plate names and a plaque on every bench, shown at rich detail only", () => {
    const bench = FURNITURE_MODELS.indexOf("bench");
    const placed = placeProps(worldOf([prop("lamp", { rotation: 0, scale: 1 }), prop("furniture", { variant: bench, x: 10 }), prop("rock", { x: 20 }), prop("furniture", { variant: FURNITURE_MODELS.indexOf("bin"), x: 30 })]), flat(5));
    const field = new PropField(placed, [], undefined, [{ lamp: 0 }, { lamp: 2 }, { lamp: 9 }]);
    expect(field.plates.count).toBe(2);
    const at = new THREE.Matrix4(), p = new THREE.Vector3();
    field.plates.getMatrixAt(0, at);
    p.setFromMatrixPosition(at);
    // On the mast's foot, 0.45 m up and against its face towards the street, widened with the lamp by its place's spread.
    const spread = 1 + (2 * treeHash(3, 4, 1) - 1) * 0.26;
    expect([p.x, p.y, p.z]).toEqual([3, 5.45, 4 + 0.0975 * spread].map((v) => expect.closeTo(v, 5)));
    expect(field.plates.visible).toBe(false);
    field.setDetail("rich");
    expect(field.plates.visible).toBe(true);
    field.setDetail("standard");
    expect(field.plates.visible).toBe(false);
    field.dispose();
  });
});

describe("the city's props under a light preset", () => {
  it("leaves out the cells past the reach from the camera, farther at the richer presets, and draws them all for a map photograph", async () => {
    const { demoWorld } = await import("../../../tools/demo-world/generate");
    const { readWorldFile } = await import("../world/read");
    const { WorldScene } = await import("./scene");
    const world = readWorldFile(demoWorld()["city.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    const here = scene.path.at(300)!, on = scene.path.at(340)!;
    scene.camera.position.set(here.x, here.y + 3, here.z);
    scene.camera.lookAt(on.x, on.y + 2, on.z);
    const all = scene.propField.group.children.filter((c) => c.name !== "plates").length + scene.treePits.children.length;
    scene.budget = FRAME_BUDGETS.light;
    scene.updateTreeField();
    const near = scene.propField.inReach;
    expect(near).toBeGreaterThan(0);
    expect(near).toBeLessThan(all / 2);
    // The tree pits go with the props.
    expect(scene.treePits.children.some((c) => !c.layers.test(scene.camera.layers))).toBe(true);
    const capture = scene.beginMapCapture();
    scene.updateTreeField();
    expect(scene.propField.inReach).toBe(all);
    capture.end();
    // The richer presets reach farther, though not to every cell of the district.
    scene.budget = FRAME_BUDGETS.balanced;
    scene.updateTreeField();
    expect(scene.propField.inReach).toBeGreaterThan(near);
    expect(scene.propField.inReach).toBeLessThan(all);
    scene.dispose();
  }, 60000);
});
