import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { PacerCopy, PlainRiderModels, STENCIL } from "./riders-scene";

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
    const m = copy.material;
    expect([m.color.getHex(), m.opacity, m.depthTest, m.stencilFunc, m.stencilRef, m.stencilWriteMask]).toEqual([0x4fb3ff, 0.55, false, THREE.EqualStencilFunc, STENCIL.rider, 0]);
    copy.follow(other.object);
    expect(meshes(pacer.object)).toBe(own);
    copy.follow(undefined);
    expect(meshes(other.object)).toBe(own);
    expect(copy.count).toBe(0);
  });
});
