import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { routeWorld, tile } from "./fixtures.test-helpers";
import { isNearTree, NEAR_REACH_M, placeTrees, TREE_VARIANTS, treeGeometry, treeHash, TreeField, trunkOf, wedgeOf, type FieldTree, type TreeKind, type ViewWedge } from "./trees";
import { WorldScene } from "./scene";

const prop = (kind: string, x: number, z: number, extra: Record<string, unknown> = {}) =>
  ({ kind, x, z, rotation: 0, scale: 1, surveyed: false, variant: 0, ...extra });

describe("placing the world's trees", () => {
  // One 100 m tile, its ground rising 1 m per 10 m eastward.
  const world = routeWorld([[0, 100]], {
    terrain: [tile("near", 0, 0, 10, 10, (x) => x / 10)],
    props: [
      prop("conifer", 20, 30), prop("broadleaf", 55, 40, { variant: 3, scale: 1.2 }), prop("lamp", 10, 10),
      prop("shrub", 12, 12), prop("conifer", 150, 40), prop("broadleaf", 60, 60, { unseen: true }),
    ],
  });
  const trees = placeTrees(world);

  it("stands the conifers and broadleaves on the ground and drops those over no terrain", () => {
    expect(trees.map((t) => [t.kind, t.x, t.z, t.y])).toEqual([
      ["conifer", 20, 30, expect.closeTo(2, 5)],
      ["broadleaf", 55, 40, expect.closeTo(5.5, 5)],
      ["broadleaf", 60, 60, expect.closeTo(6, 5)],
    ]);
    expect(trees[2].unseen).toBe(true);
  });

  it("gives the same place the same spread and lean, within their bounds", () => {
    const again = placeTrees(routeWorld([[0, 100]], { terrain: [tile("near", 0, 0, 10, 10)], props: [prop("broadleaf", 20, 30, { variant: 5 })] }))[0];
    expect([again.spread, again.lean, again.leanDirection]).toEqual([trees[0].spread, trees[0].lean, trees[0].leanDirection]);
    for (const t of trees) {
      expect(Math.abs(t.spread - 1)).toBeLessThanOrEqual(0.26);
      expect(Math.abs(t.lean)).toBeLessThanOrEqual((3.5 * Math.PI) / 180);
    }
    expect(treeHash(20, 30, 1)).not.toBe(treeHash(20, 30, 2));
  });

  it("gives each tree the reach of its kind's crown, widened by its spread and its lean", () => {
    // Conifers 9.5 m high with a 2.3 m crown, broadleaves 6 m with a 3 m crown, times the scale.
    const base = { conifer: [2.3, 9.5], broadleaf: [3, 6] } as const;
    expect(trees.some((t) => t.lean !== 0)).toBe(true);
    for (const t of trees) {
      const [radius, height] = base[t.kind];
      expect(t.reach).toBeCloseTo((radius * Math.max(1, t.spread) + height * Math.sin(Math.abs(t.lean))) * t.scale, 9);
    }
  });
});

describe("each tree variant's drawing", () => {
  const bark = [new THREE.Color(0x5d4632), new THREE.Color(0xd9d4c7)];
  const cases = (Object.entries(TREE_VARIANTS) as [TreeKind, readonly string[]][]).flatMap(([kind, names]) =>
    names.flatMap((name, v) => [false, true].map((faceted) => [kind, name, v, faceted] as const)));
  it.each(cases)("%s %s (%i, faceted %s) reaches its kind's height at scale 1 on a trunk of the fixed height and its own girth", (kind, _name, v, faceted) => {
    const g = treeGeometry(kind, v, faceted);
    const pos = g.getAttribute("position"), col = g.getAttribute("color");
    let top = -Infinity, trunkLo = Infinity, trunkHi = -Infinity, trunkR = 0;
    for (let i = 0; i < pos.count; i++) {
      top = Math.max(top, pos.getY(i));
      if (bark.some((b) => Math.abs(b.r - col.getX(i)) + Math.abs(b.g - col.getY(i)) + Math.abs(b.b - col.getZ(i)) < 1e-6)) {
        trunkLo = Math.min(trunkLo, pos.getY(i)); trunkHi = Math.max(trunkHi, pos.getY(i));
        trunkR = Math.max(trunkR, Math.hypot(pos.getX(i), pos.getZ(i)));
      }
    }
    expect(top).toBeCloseTo(kind === "conifer" ? 9.5 : 9, 5);
    // 3.4 m high about its 1.6 m lift, its variant's radius at the foot.
    expect([trunkLo, trunkHi, trunkR]).toEqual([expect.closeTo(-0.1, 5), expect.closeTo(3.3, 5), expect.closeTo(trunkOf(kind, v).foot, 5)]);
    g.dispose();
  });
});

describe("near and far trees by distance and view", () => {
  const tree = (x: number, z: number): FieldTree =>
    ({ kind: "broadleaf", variant: 0, x, y: 0, z, rotation: 0, scale: 1, spread: 1, lean: 0, leanDirection: 0, reach: 3, unseen: false });
  // The camera at the origin looks along +z with a 45° half angle.
  const ahead: ViewWedge = { x: 0, z: 0, azimuth: 0, half: Math.PI / 4, all: false };
  it.each([
    ["300 m ahead at standard detail", tree(0, 300), ahead, "standard", false],
    ["300 m ahead at high detail", tree(0, 300), ahead, "high", true],
    ["200 m ahead at standard detail", tree(0, 200), ahead, "standard", true],
    ["100 m ahead at low detail", tree(0, 100), ahead, "low", false],
    ["50 m behind the camera", tree(0, -50), ahead, "high", false],
    ["just outside the view's edge, within the margin", tree(60, 50), ahead, "standard", true],
    ["far to the side", tree(50, 0), ahead, "standard", false],
    ["so close behind that its crown reaches the camera", tree(0, -2), ahead, "standard", true],
    ["behind a camera looking steeply down", tree(0, -50), { ...ahead, all: true }, "standard", true],
  ] as [string, FieldTree, ViewWedge, string, boolean][])("a tree %s is near: %s", (_what, t, w, detail, near) => {
    expect(isNearTree(t, w, NEAR_REACH_M[detail])).toBe(near);
  });

  it("draws each tree in view once, full or faceted, leaves out those behind the camera, and unseen trees unless they are drawn", () => {
    const trees = [tree(0, 50), tree(0, 400), { ...tree(0, 60), unseen: true }, { ...tree(0, 70), kind: "conifer" as const }, tree(0, -400)];
    const field = new TreeField(trees);
    const camera = new THREE.PerspectiveCamera(58, 1.6, 0.5, 20000);
    camera.position.set(0, 2, 0);
    camera.lookAt(0, 2, 10);
    field.update(camera, "standard");
    expect([field.nearDrawn, field.farDrawn]).toEqual([2, 1]);
    field.update(camera, "standard", true);
    expect([field.nearDrawn, field.farDrawn]).toEqual([3, 1]);
    camera.lookAt(0, 2, -10);                       // turned round: the trees ahead are behind now, the one behind ahead
    field.update(camera, "standard", true);
    expect([field.nearDrawn, field.farDrawn]).toEqual([0, 1]);
    // For a map picture every tree is drawn, those not near as far ones.
    field.update(camera, "standard", true, true);
    expect([field.nearDrawn, field.farDrawn]).toEqual([0, 5]);
    field.dispose();
  });

  it("draws every tree as its far copy for the mirror, near ones after the far ones in the far drawing, and puts both back after", () => {
    const trees = [tree(0, 50), tree(0, 60), tree(0, 400), { ...tree(0, 70), kind: "conifer" as const }];
    const field = new TreeField(trees);
    const camera = new THREE.PerspectiveCamera(58, 1.6, 0.5, 20000);
    camera.position.set(0, 2, 0);
    camera.lookAt(0, 2, 10);
    field.update(camera, "standard");
    const meshes = field.group.children as THREE.InstancedMesh[];
    const drawn = () => meshes.filter((m) => m.visible && m.count > 0).map((m) => `${m.name} ${m.count}`).sort();
    const xz = (m: THREE.InstancedMesh) => Array.from({ length: m.count }, (_, i) => (m.instanceMatrix.array as Float32Array)[16 * i + 14]);
    const normal = drawn();
    expect(normal).toEqual(["far broadleaf 0 1", "near broadleaf 0 2", "near conifer 0 1"]);
    const broadleafFar = meshes.find((m) => m.name === "far broadleaf 0")!, sphere = broadleafFar.boundingSphere!.clone();
    // Twice without a sorting between: the trees laid the first time are drawn again.
    for (let round = 0; round < 2; round++) {
      field.toCoarse();
      expect(drawn()).toEqual(["far broadleaf 0 3", "far conifer 0 1"]);
      expect(xz(broadleafFar)).toEqual([400, 50, 60]);
      expect(broadleafFar.boundingSphere!.containsPoint(new THREE.Vector3(0, 2, 50))).toBe(true);
      field.restore();
      expect(drawn()).toEqual(normal);
      expect(broadleafFar.boundingSphere!.equals(sphere)).toBe(true);
    }
    // Turned round: a new sorting lays the new near trees (none) after the far ones.
    camera.lookAt(0, 2, -10);
    field.update(camera, "standard");
    field.toCoarse();
    expect(drawn()).toEqual([]);
    field.restore();
    field.dispose();
  });

  it("makes the faceted copy of every variant with fewer triangles than the full tree", () => {
    for (const [kind, n] of [["conifer", 4], ["broadleaf", 8]] as const) {
      for (let v = 0; v < n; v++) {
        const full = treeGeometry(kind, v, false).getAttribute("position").count, far = treeGeometry(kind, v, true).getAttribute("position").count;
        expect(far).toBeLessThan(full);
      }
    }
  });
});

describe("the demo world's trees", () => {
  it("are all in the scene's tree field, those near the route drawn full and those out of view not at all", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const trees = (world.props as { kind: string }[]).filter((p) => p.kind === "conifer" || p.kind === "broadleaf");
    expect(trees.length).toBe(99);
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    expect(scene.treeField.trees.length).toBe(99);
    const here = scene.path.at(200)!, on = scene.path.at(240)!;
    scene.camera.position.set(here.x, here.y + 3, here.z);
    scene.camera.lookAt(on.x, on.y + 2, on.z);
    scene.updateTreeField();
    expect(scene.treeField.nearDrawn).toBeGreaterThan(0);
    const inView = scene.treeField.trees.filter((t) => isNearTree(t, wedgeOf(scene.camera), Infinity)).length;
    expect(inView).toBeLessThan(99);
    expect(scene.treeField.nearDrawn + scene.treeField.farDrawn).toBe(inView);
    scene.dispose();
  }, 60000);
});
