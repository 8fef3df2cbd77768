import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { TREE_TOP_M, TreeField, type FieldTree } from "./trees";
import { forestGeometry } from "./forest-stream";

describe("the trees' near reach set apart from their detail", () => {
  it.each([
    // [detail, override, near]: 300 m ahead is far at standard, near when the reach is set past it,
    // far again when set short at high detail, and the detail's own once the override is cleared.
    ["standard", undefined, 0], ["standard", 400, 1], ["high", 100, 0], ["high", undefined, 1],
  ] as [string, number | undefined, number][])("at %s with the reach set to %s a tree 300 m ahead is near: %i", (detail, override, near) => {
    const tree: FieldTree = { kind: "broadleaf", variant: 0, x: 0, y: 0, z: 300, rotation: 0, scale: 1, spread: 1, lean: 0, leanDirection: 0, reach: 3, unseen: false };
    const field = new TreeField([tree]);
    const camera = new THREE.PerspectiveCamera(58, 1.6, 0.5, 20000);
    camera.position.set(0, 2, 0);
    camera.lookAt(0, 2, 10);
    field.update(camera, detail);
    field.nearReachM = override;
    field.update(camera, detail);
    expect([field.nearDrawn, field.farDrawn]).toEqual([near, 1 - near]);
    field.dispose();
  });
});

describe("the distant forest's silhouettes", () => {
  it.each(["conifer", "broadleaf"] as const)("a %s reaches its kind's height at scale 1 from a foot above the ground", (kind) => {
    const box = new THREE.Box3().setFromBufferAttribute(forestGeometry[kind].getAttribute("position") as THREE.BufferAttribute);
    expect(box.max.y).toBeCloseTo(TREE_TOP_M[kind], 6);
    expect(box.min.y).toBeGreaterThanOrEqual(0);
  });
});
