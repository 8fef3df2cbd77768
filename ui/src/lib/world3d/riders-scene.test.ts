import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { PacerCopy, PlainRiderModels, SHARED_LAYER, STENCIL, VIEW_ONLY_LAYER } from "./riders-scene";

const materialsOf = (o: THREE.Object3D) => {
  const out = new Set<THREE.Material>();
  o.traverse((m) => { if (m instanceof THREE.Mesh) out.add(m.material as THREE.Material); });
  return [...out];
};

describe("the pacer seen through other riders", () => {
  it("riders leave stencil 1 where they are drawn, the pacer 2", () => {
    const models = new PlainRiderModels();
    const a = models.create(1), b = models.create(2);
    b.setRole("pacer");
    expect(materialsOf(a.object).map((m) => [m.stencilWrite, m.stencilRef, m.stencilZPass])).toEqual(materialsOf(a.object).map(() => [true, STENCIL.rider, THREE.ReplaceStencilOp]));
    expect(materialsOf(b.object).every((m) => m.stencilRef === STENCIL.pacer)).toBe(true);
    b.setRole("rider");
    expect(materialsOf(a.object).every((m) => m.stencilRef === STENCIL.rider)).toBe(true);
    expect(materialsOf(b.object).every((m) => m.stencilRef === STENCIL.rider)).toBe(true);
  });

  it("copies every mesh of the pacer in #4FB3FF at 0.55, over everything but only on riders, and lets go when the pacer goes", () => {
    const models = new PlainRiderModels();
    const pacer = models.create(3), other = models.create(4);
    const meshes = (o: THREE.Object3D) => { let n = 0; o.traverse((m) => { if (m instanceof THREE.Mesh) n++; }); return n; };
    const own = meshes(pacer.object);
    const copy = new PacerCopy();
    copy.follow(pacer.object);
    expect(copy.count).toBe(own);
    expect(meshes(pacer.object)).toBe(2 * own);
    copy.follow(pacer.object);                            // the same pacer: nothing more
    expect(copy.count).toBe(own);
    // Drawn by the world view's camera alone: the water's mirror has no stencil to keep it on the riders.
    const copies: THREE.Mesh[] = [];
    pacer.object.traverse((o) => { if (o instanceof THREE.Mesh && o.material === copy.material) copies.push(o); });
    const view = new THREE.PerspectiveCamera(), mirror = new THREE.PerspectiveCamera();
    view.layers.enable(VIEW_ONLY_LAYER);
    expect(copies.map((c) => [view.layers.test(c.layers), mirror.layers.test(c.layers)])).toEqual(copies.map(() => [true, false]));
    const m = copy.material;
    expect([m.color.getHex(), m.opacity, m.depthTest, m.stencilFunc, m.stencilRef, m.stencilWriteMask]).toEqual([0x4fb3ff, 0.55, false, THREE.EqualStencilFunc, STENCIL.rider, 0]);
    copy.follow(other.object);
    expect(meshes(pacer.object)).toBe(own);
    copy.follow(undefined);
    expect(meshes(other.object)).toBe(own);
    expect(copy.count).toBe(0);
  });
});

describe("plain rider figures", () => {
  it("give each rider one mesh, sharing geometry by jersey and one material per role", () => {
    const models = new PlainRiderModels();
    const riders = Array.from({ length: 100 }, (_, i) => models.create(i + 1));
    riders[7].setRole("pacer");
    const meshes = riders.map((r) => { const m: THREE.Mesh[] = []; r.object.traverse((o) => { if (o instanceof THREE.Mesh) m.push(o); }); return m; });
    expect(meshes.every((m) => m.length === 1 && m[0].castShadow)).toBe(true);
    expect(new Set(meshes.map((m) => m[0].geometry)).size).toBe(6);
    expect(new Set(meshes.map((m) => m[0].material)).size).toBe(2);
    // Body and head (a box and a sphere) in the jersey's colour, high up;
    // the frame and both wheels in the bike's, low down.
    const g = meshes[0][0].geometry, pos = g.getAttribute("position"), col = g.getAttribute("color");
    const jersey = new THREE.Color(0x1e88e5), bike = new THREE.Color(0x222222);    // rider 1 rides in blue
    const is = (v: number, c: THREE.Color) => Math.abs(col.getX(v) - c.r) + Math.abs(col.getY(v) - c.g) + Math.abs(col.getZ(v) - c.b) < 1e-6;
    const of = (c: THREE.Color) => Array.from({ length: pos.count }, (_, v) => v).filter((v) => is(v, c));
    expect([of(jersey).length, of(bike).length, pos.count]).toEqual([24 + 11 * 9, 2 * 7 * 21 + 24, 24 + 11 * 9 + 2 * 7 * 21 + 24]);
    expect(Math.min(...of(jersey).map((v) => pos.getY(v)))).toBeGreaterThan(0.65);
    expect(Math.max(...of(bike).map((v) => pos.getY(v)))).toBeLessThan(0.72);
  });
});

describe("plain riders drawn together", () => {
  const instanced = (models: PlainRiderModels) => models.shared.children.filter((o): o is THREE.InstancedMesh => o instanceof THREE.InstancedMesh);
  const drawnCount = (models: PlainRiderModels) => instanced(models).reduce((a, d) => a + (d.visible ? d.count : 0), 0);

  it("draw every placed rider but the pacer in one instanced, shadow-casting drawing per jersey, where the rider stands", () => {
    const models = new PlainRiderModels();
    const scene = new THREE.Scene();
    const riders = Array.from({ length: 100 }, (_, i) => models.create(i + 1));
    riders.forEach((r, i) => { scene.add(r.object); r.object.position.set(i, 0.5, -2 * i); r.object.rotation.y = 0.01 * i; });
    riders[7].setRole("pacer");
    riders[8].object.visible = false;
    models.placed!();
    const drawings = instanced(models);
    expect(drawings).toHaveLength(6);
    expect(drawings.every((d) => d.castShadow && d.material === models.materials.rider)).toBe(true);
    expect(drawnCount(models)).toBe(98);
    // The riders' own meshes stay out of the cameras' layer; the pacer's is drawn as itself.
    const own = (k: number) => riders[k].object.children[0] as THREE.Mesh;
    expect([own(0).layers.isEnabled(0), own(0).layers.isEnabled(SHARED_LAYER), own(7).layers.isEnabled(0)]).toEqual([false, true, true]);
    // Rider 1 (blue) is the first blue instance, at its place.
    const blue = drawings.find((d) => d.geometry === own(0).geometry)!;
    const m = new THREE.Matrix4();
    blue.getMatrixAt(0, m);
    m.elements.forEach((e, i) => expect(e).toBeCloseTo(own(0).matrixWorld.elements[i], 6));
    blue.getMatrixAt(1, m);                                   // rider 7, the next in blue, turned by 0.06
    expect(new THREE.Vector3().setFromMatrixPosition(m).toArray().map((v) => +v.toFixed(4))).toEqual([6, 0.5, -12]);
    expect(new THREE.Euler().setFromRotationMatrix(m).y).toBeCloseTo(0.06, 5);
  });

  it("stop drawing riders that go, and make room for more than were there", () => {
    const models = new PlainRiderModels();
    const scene = new THREE.Scene();
    const add = (n: number, from: number) => Array.from({ length: n }, (_, i) => { const r = models.create(from + i); scene.add(r.object); return r; });
    const first = add(12, 1);
    models.placed!();
    expect(drawnCount(models)).toBe(12);
    first.slice(0, 5).forEach((r) => r.dispose());
    models.placed!();
    expect(drawnCount(models)).toBe(7);
    add(200, 100);
    models.placed!();
    expect(drawnCount(models)).toBe(207);
    expect(instanced(models)).toHaveLength(6);
  });
});
