import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { footprintBox, footprintSeen } from "./contact-shadow";

// The follow camera as the riders' drawing places it: 8.2 m behind and 3.2 m above the followed rider at the origin, heading +z.
function followView(): THREE.Frustum {
  const camera = new THREE.PerspectiveCamera(60, 16 / 9, 0.1, 2000);
  camera.position.set(0, 3.2, -8.2);
  camera.lookAt(0, 1.3, 16);
  camera.updateMatrixWorld();
  return new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
}

describe("the contact mask's casters by whether their shadows can show", () => {
  const view = followView();
  const high: [number, number, number] = [0.3, 0.9, 0.3], lowAhead: [number, number, number] = [0, 0.2, 0.98];
  // A rider's bike, a sphere of 1 m round 0.9 m up, at (x, z) on ground at height 0.
  it.each([
    ["the followed rider", 0, 0, high, true],
    ["a rider beside the camera, its shadow falling beside it", 3, -7, high, true],
    ["a rider 15 m behind the followed one (7 m behind the camera)", 0, -15, high, false],
    ["a rider alongside, 20 m out, where the view is 8 m wide", 20, 0, high, false],
    ["a rider 20 m out but 25 m ahead, where the view is wider", 20, 25, high, true],
    ["a rider behind the camera, a low sun ahead: its long shadow falls away from the view", 0, -12, lowAhead, false],
    ["a rider behind the camera whose long shadow (a low sun behind) falls into the view", 0, -12, [0, 0.2, -0.98] as [number, number, number], true],
  ])("%s", (_, x, z, sun, seen) => {
    const box = footprintBox([x, 0.9, z], 1, 0, sun as [number, number, number]);
    expect(footprintSeen(box, 0, view)).toBe(seen);
  });

  it("takes the ground as lying a few metres above or below the caster: a shadow on a slope in view below the camera's sight still counts", () => {
    // Far ahead and low: at 4 m below the caster the ground there is in view even where the caster's own height is not.
    const box = footprintBox([0, 0.9, 40], 1, 0, high);
    expect(footprintSeen(box, 0, view)).toBe(true);
    expect(footprintSeen(box, -4, view)).toBe(true);
  });
});
