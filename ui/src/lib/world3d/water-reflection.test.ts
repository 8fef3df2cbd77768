import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { REFLECTION_REACH_M, mirrorCamera, reflectedBox, reflectionMatrix, type WaterBox } from "./water-reflection";

describe("which water body is reflected", () => {
  const lake: WaterBox = [0, 10, 0, 100, 10.05, 100];
  const pond: WaterBox = [300, 2, 0, 320, 2.05, 20];
  const tarn: WaterBox = [0, 80, 400, 50, 80.05, 450];
  it.each([
    ["over the lake", { x: 50, y: 20, z: 50 }, [lake, pond], 0],
    ["nearer the pond", { x: 290, y: 20, z: 10 }, [lake, pond], 1],
    ["below the tarn's level: the lake instead", { x: 20, y: 30, z: 380 }, [lake, tarn], 0],
    ["out of reach", { x: 100 + REFLECTION_REACH_M + 1, y: 20, z: 50 }, [lake], undefined],
    ["no bodies", { x: 0, y: 20, z: 0 }, [], undefined],
    ["equally near: the first", { x: 50, y: 20, z: 150 }, [lake, [0, 5, 200, 100, 5.05, 300] as WaterBox], 0],
  ] as const)("%s", (_, eye, boxes, want) => {
    expect(reflectedBox(boxes as readonly WaterBox[], eye)).toBe(want);
  });
});

describe("the mirrored camera", () => {
  const camera = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 5000);
  camera.position.set(12, 14, 40);
  camera.lookAt(30, 8, -20);
  const level = 10.05;
  const mirror = mirrorCamera(camera, level, new THREE.PerspectiveCamera());
  const m = reflectionMatrix(mirror, new THREE.Matrix4());
  const uv = (p: THREE.Vector3) => { const v = new THREE.Vector4(p.x, p.y, p.z, 1).applyMatrix4(m); return [v.x / v.w, v.y / v.w]; };

  it("stands as far below the plane as the eye stands above it, looking the mirrored way", () => {
    expect(mirror.position.x).toBeCloseTo(12);
    expect(mirror.position.y).toBeCloseTo(2 * level - 14);
    const d = camera.getWorldDirection(new THREE.Vector3()), md = mirror.getWorldDirection(new THREE.Vector3());
    expect([md.x, md.y, md.z].map((v) => +v.toFixed(6))).toEqual([d.x, -d.y, d.z].map((v) => +v.toFixed(6)));
  });

  it("maps the water point where the eye sees a mirrored object to that object's place in the texture", () => {
    // A treetop above the water; the eye sees its image where the ray to the
    // mirrored treetop crosses the plane.
    for (const top of [new THREE.Vector3(25, 20, -10), new THREE.Vector3(40, 12, -60), new THREE.Vector3(10, 30, 0)]) {
      const image = new THREE.Vector3(top.x, 2 * level - top.y, top.z);
      const ray = image.clone().sub(camera.position);
      const t = (level - camera.position.y) / ray.y;
      const hit = camera.position.clone().addScaledVector(ray, t);
      const [u1, v1] = uv(hit), [u2, v2] = uv(top);
      expect(u1).toBeCloseTo(u2, 5);
      expect(v1).toBeCloseTo(v2, 5);
    }
  });

  it("puts the water straight ahead inside the texture", () => {
    const ahead = camera.position.clone().addScaledVector(camera.getWorldDirection(new THREE.Vector3()), 1);
    const ray = ahead.sub(camera.position);
    const hit = camera.position.clone().addScaledVector(ray, (level - camera.position.y) / ray.y);
    const [u, v] = uv(hit);
    for (const c of [u, v]) { expect(c).toBeGreaterThan(0); expect(c).toBeLessThan(1); }
  });
});
