import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { KeptParts, REFLECTION_CROP_MARGIN, REFLECTION_REACH_M, REFLECTION_SIZE_PX, WaterReflection, cropMirror, mirrorCamera, reflectedBox, waterShows, reflectionCrop, reflectionMatrix, unseenInMirror, type WaterBox } from "./water-reflection";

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

describe("the part of the mirror that can show on the water", () => {
  const level = 10.05;
  const at = (eye: [number, number, number], look: [number, number, number]) => {
    const camera = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 5000);
    camera.position.set(...eye);
    camera.lookAt(...look);
    return mirrorCamera(camera, level, new THREE.PerspectiveCamera());
  };
  const lake: WaterBox = [0, 10, 0, 100, level, 100];

  it.each([
    ["a lake ahead, off to the side: a part of the view", [50, 14, 400], [200, 8, 0], "part"],
    ["over the lake looking across it: the whole width", [50, 14, 50], [50, 8, -100], "whole width"],
    ["the lake behind the eye: nothing", [50, 14, 300], [50, 14, 600], "none"],
  ] as const)("%s", (_, eye, look, want) => {
    const crop = reflectionCrop(at([...eye], [...look]), lake);
    if (want === "none") { expect(crop).toBeUndefined(); return; }
    expect(crop).toBeDefined();
    const c = crop!;
    expect(c.x0).toBeLessThan(c.x1);
    expect(c.y0).toBeLessThan(c.y1);
    if (want === "whole width") expect([c.x0, c.x1]).toEqual([-1, 1]);
    else expect((c.x1 - c.x0) * (c.y1 - c.y0)).toBeLessThan(2);
  });

  it("holds every point of the surface in view, and the cropped mirror maps them into the texture where the whole one did, relative to the crop", () => {
    const mirror = at([50, 14, 400], [60, 8, 0]);
    const crop = reflectionCrop(mirror, lake)!;
    const whole = reflectionMatrix(mirror, new THREE.Matrix4());
    const cropped = mirror.clone();
    const scale = new THREE.Vector2();
    cropMirror(cropped, crop, scale);
    const part = reflectionMatrix(cropped, new THREE.Matrix4());
    expect(scale.x).toBeCloseTo(2 / (crop.x1 - crop.x0), 5);
    const uv = (m: THREE.Matrix4, x: number, z: number) => { const v = new THREE.Vector4(x, level, z, 1).applyMatrix4(m); return [v.x / v.w, v.y / v.w]; };
    for (const [x, z] of [[0, 0], [100, 0], [50, 50], [100, 100], [0, 100]]) {
      const [u, v] = uv(whole, x, z);
      if (u < 0 || u > 1 || v < 0 || v > 1) continue;
      const ndc = [2 * u - 1, 2 * v - 1];
      expect(ndc[0]).toBeGreaterThanOrEqual(crop.x0 + REFLECTION_CROP_MARGIN - 1e-6);
      expect(ndc[1]).toBeLessThanOrEqual(crop.y1 - REFLECTION_CROP_MARGIN + 1e-6);
      const [cu, cv] = uv(part, x, z);
      expect(cu).toBeCloseTo((ndc[0] - crop.x0) / (crop.x1 - crop.x0), 5);
      expect(cv).toBeCloseTo((ndc[1] - crop.y0) / (crop.y1 - crop.y0), 5);
    }
  });
});

describe("what the mirror leaves out, kept", () => {
  const fine = () => Object.assign(new THREE.Mesh(), { userData: { fine: true } });
  const plain = () => new THREE.Mesh();
  it("is made again only when a piece comes, goes or is replaced, and holds the pieces' parts", () => {
    let made = 0;
    const kept = new KeptParts<readonly THREE.Mesh[]>((p) => { made++; return p.filter((o) => o.userData.fine); });
    const a = [plain(), fine()], b = [fine(), fine(), plain()], b2 = [fine()];
    const first = kept.list([a, b]);
    expect(first).toEqual([a[1], b[0], b[1]]);
    expect(kept.list([a, b])).toBe(first);
    expect(made).toBe(2);
    const steps: [string, (readonly THREE.Mesh[])[], THREE.Mesh[]][] = [
      ["a chunk replaced", [a, b2], [a[1], b2[0]]],
      ["a chunk gone", [a], [a[1]]],
      ["none", [], []],
      ["one come", [b], [b[0], b[1]]],
    ];
    // Walked once, as the scene hands them over: a generator over its maps.
    const walk = function* (pieces: (readonly THREE.Mesh[])[]) { yield* pieces; };
    for (const [, pieces, want] of steps) {
      const before = kept.list(walk(pieces));
      expect(before).toEqual(want);
      expect(kept.list(walk(pieces))).toBe(before);
    }
  });
});

describe("what the mirror draws of the scene", () => {
  const level = 10.05;
  const lake: WaterBox = [0, 10, 0, 100, level, 100];
  // The eye on the near shore looking across the lake, the mirror cropped to the water as a frame has it.
  const camera = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 5000);
  camera.position.set(50, 14, 120);
  camera.lookAt(50, 10, 0);
  const mirror = mirrorCamera(camera, level, new THREE.PerspectiveCamera());
  cropMirror(mirror, reflectionCrop(mirror, lake)!, new THREE.Vector2());
  const box = (w: number, h: number, at: [number, number, number]) => { const m = new THREE.Mesh(new THREE.BoxGeometry(w, h, w)); m.position.set(...at); return m; };
  // A shape uploaded straight to the GPU keeps only its sphere.
  const uploaded = (r: number, at: [number, number, number]) => { const g = new THREE.BufferGeometry(); g.boundingSphere = new THREE.Sphere(new THREE.Vector3(...at), r); return new THREE.Mesh(g); };
  const cases: [string, () => THREE.Object3D, boolean][] = [
    ["a house across the water", () => box(10, 8, [50, 14, -20]), true],
    ["a tree on the far shore, tall enough to reach into the water's picture", () => box(4, 20, [50, 20, -60]), true],
    ["a hill far behind the lake, high enough to show in it", () => box(300, 200, [50, 100, -1500]), true],
    ["a shape known by its sphere only, across the water", () => uploaded(20, [50, 14, -20]), true],
    ["the sky, which asks not to be culled", () => Object.assign(box(1, 1, [0, -500, 0]), { frustumCulled: false }), true],
    ["the lake's bed, wholly under the water", () => box(90, 2, [50, 8, 50]), false],
    ["a shed far off to the side of the water", () => box(6, 3, [900, 11.5, -100]), false],
    ["a house behind the eye", () => box(10, 8, [50, 14, 400]), false],
    ["a bollard a kilometre away: under a pixel of the mirror's texture", () => box(0.1, 0.3, [50, 30, -1000]), false],
    ["a forest drawn as instances of one tree's shape (its box would be the one tree's)", () => {
      const g = new THREE.InstancedBufferGeometry().copy(new THREE.BoxGeometry(2, 10, 2) as unknown as THREE.InstancedBufferGeometry);
      g.instanceCount = 40;
      g.boundingSphere = new THREE.Sphere(new THREE.Vector3(50, 20, -400), 300);
      return new THREE.Mesh(g);
    }, true],
    ["a rider's skinned figure across the water, its bind pose far off but its own sphere here", () => {
      const m = new THREE.SkinnedMesh(new THREE.BoxGeometry(1, 2, 1).translate(0, -500, 0));
      m.boundingSphere = new THREE.Sphere(new THREE.Vector3(50, 11, -10), 1.2);
      return m;
    }, true],
    // A figure's cloth: never culled by three, but holding its figure's sphere.
    ["a rider's cloth behind the eye", () => Object.assign(new THREE.SkinnedMesh(new THREE.BoxGeometry(0.5, 1, 0.5)), { frustumCulled: false, boundingSphere: new THREE.Sphere(new THREE.Vector3(50, 14, 400), 1.2) }), false],
    ["a rider's cloth across the water", () => Object.assign(new THREE.SkinnedMesh(new THREE.BoxGeometry(0.5, 1, 0.5)), { frustumCulled: false, boundingSphere: new THREE.Sphere(new THREE.Vector3(50, 11, -10), 1.2) }), true],
    ["an instanced drawing of no instances", () => Object.assign(new THREE.InstancedMesh(new THREE.BoxGeometry(), undefined, 0), { frustumCulled: false }), false],
  ];
  it.each(cases.map(([name, make, drawn]) => [name, drawn, make] as const))("%s (drawn: %s)", (_, drawn, make) => {
    const scene = new THREE.Scene();
    const o = make();
    scene.add(o);
    scene.updateMatrixWorld();
    expect(unseenInMirror(scene, mirror, level, REFLECTION_SIZE_PX).includes(o)).toBe(!drawn);
  });

  it("hides what it leaves out only while the mirror draws, and leaves a part with parts of its own to the renderer's culling", () => {
    const scene = new THREE.Scene();
    const bed = box(90, 2, [50, 8, 50]), holder = box(90, 2, [50, 8, 50]);
    holder.add(box(10, 8, [0, 6, -70]));
    scene.add(bed, holder);
    scene.updateMatrixWorld();
    const seen: boolean[] = [];
    const renderer = { getRenderTarget: () => null, setRenderTarget: () => {}, clear: () => {}, clippingPlanes: [], shadowMap: { autoUpdate: true }, render: () => seen.push(bed.visible, holder.visible) } as unknown as THREE.WebGLRenderer;
    const reflection = new WaterReflection();
    reflection.render(renderer, scene, camera, [lake], []);
    expect(seen).toEqual([false, true]);
    expect([bed.visible, holder.visible, reflection.leftOut]).toEqual([true, true, 1]);
    reflection.dispose();
  });

  it("draws coarse copies only while the mirror draws, judging what it leaves out by them, and restores them after (a failed drawing too)", () => {
    const scene = new THREE.Scene();
    // A far copy that holds no trees in the rider's view, and the near copy it stands in for.
    const far = new THREE.InstancedMesh(new THREE.BoxGeometry(4, 8, 4), undefined, 3), near = box(4, 8, [50, 14, -20]);
    far.count = 0;
    far.boundingSphere = new THREE.Sphere(new THREE.Vector3(50, 14, -20), 10);
    scene.add(far, near);
    scene.updateMatrixWorld();
    const order: string[] = [];
    const coarse = { toCoarse: () => { order.push("coarse"); far.count = 3; near.visible = false; }, restore: () => { order.push("restore"); far.count = 0; near.visible = true; } };
    const seen: [number, boolean, boolean][] = [];
    let fail = false;
    const renderer = { getRenderTarget: () => null, setRenderTarget: () => {}, clear: () => {}, clippingPlanes: [], shadowMap: { autoUpdate: true },
      render: () => { seen.push([far.count, far.visible, near.visible]); if (fail) throw new Error("lost context"); } } as unknown as THREE.WebGLRenderer;
    const reflection = new WaterReflection();
    reflection.render(renderer, scene, camera, [lake], [], [coarse]);
    expect(seen).toEqual([[3, true, false]]);
    expect([far.count, far.visible, near.visible, order]).toEqual([0, true, true, ["coarse", "restore"]]);
    fail = true;
    expect(() => reflection.render(renderer, scene, camera, [lake], [], [coarse])).toThrow("lost context");
    expect([far.count, near.visible, renderer.shadowMap.autoUpdate]).toEqual([0, true, true]);
    reflection.dispose();
  });
});

describe("what the mirror draws, by the rider's own view", () => {
  const level = 10.05;
  const lake: WaterBox = [0, 10, 0, 100, level, 100];
  const box = (w: number, h: number, at: [number, number, number]) => { const m = new THREE.Mesh(new THREE.BoxGeometry(w, h, w)); m.position.set(...at); return m; };
  it("leaves out what is under a pixel of the rider's own view, though the narrow crop spreads it over several of the texture's", () => {
    // Across the lake seen low and from afar: a thin wedge, the texture's
    // height spread over a few of the view's rows.
    const far = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 5000);
    far.position.set(50, 14, 900);
    far.lookAt(50, 10, 0);
    const m = mirrorCamera(far, level, new THREE.PerspectiveCamera());
    cropMirror(m, reflectionCrop(m, lake)!, new THREE.Vector2());
    const scene = new THREE.Scene();
    // A bollard on the far shore: a tenth of a pixel of a 360-row view at 900 m, a few of the texture's.
    const bollard = box(0.2, 0.6, [50, 10.4, 0]);
    scene.add(bollard);
    scene.updateMatrixWorld();
    expect([360, 2160, Infinity].map((rows) => unseenInMirror(scene, m, level, REFLECTION_SIZE_PX, [], rows).includes(bollard))).toEqual([true, false, false]);
  });
});

describe("whether a body's surface shows enough to be mirrored", () => {
  const level = 10.05;
  const lake: WaterBox = [0, 10, 0, 100, level, 100];
  const mirrorFrom = (eye: [number, number, number], look: [number, number, number]) => {
    const camera = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 5000);
    camera.position.set(...eye);
    camera.lookAt(...look);
    return mirrorCamera(camera, level, new THREE.PerspectiveCamera());
  };
  const view = { x: 640, y: 360 };
  it.each([
    ["from its shore, looking across", [50, 14, 120], [50, 10, 0], view, true],
    ["a kilometre off, a hand's breadth above it: under a row of the view", [50, 10.3, 1300], [50, 10.3, 0], view, false],
    ["the same, for a renderer of unknown size", [50, 10.3, 1300], [50, 10.3, 0], { x: Infinity, y: Infinity }, true],
    ["behind the eye", [50, 14, 300], [50, 14, 600], view, false],
  ] as const)("%s", (_, eye, look, pixels, want) => {
    expect(waterShows(mirrorFrom([...eye], [...look]), lake, pixels)).toBe(want);
  });
});
