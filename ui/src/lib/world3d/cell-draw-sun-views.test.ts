import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { castIntoViews, drawByCell, shadowFallsInView, SUN_VIEW_MARGIN_M, type SunViews } from "./cell-draw";

// A rider's view: 1.5 m up at the origin, looking east (+x) along the road.
const view = () => {
  const c = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 20000);
  c.position.set(0, 1.5, 0);
  c.lookAt(100, 1.5, 0);
  c.updateMatrixWorld();
  return c;
};
const frustumOf = (c: THREE.Camera) => new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(c.projectionMatrix, c.matrixWorldInverse));
// The sun 600 m from a target on the ground at the origin, its light travelling along `along` (it shines from the opposite way).
const sunLight = (along: [number, number, number]) => {
  const sun = new THREE.DirectionalLight();
  const d = new THREE.Vector3(...along).normalize();
  sun.target.position.set(0, 0, 0);
  sun.position.copy(d).multiplyScalar(-600);
  sun.shadow.camera.far = 990;
  sun.updateMatrixWorld(); sun.target.updateMatrixWorld();
  return sun;
};
const viewsFor = (sun: THREE.DirectionalLight, cams: THREE.Camera[]): SunViews => ({
  from: sun.position.clone(), along: sun.target.position.clone().sub(sun.position).normalize(), far: sun.shadow.camera.far, frusta: cams.map(frustumOf), count: cams.length, marginM: SUN_VIEW_MARGIN_M,
});
// From the east (ahead of the rider), low: shadows fall back west, towards and behind the rider. From the west: forward, into the view.
const FROM_AHEAD: [number, number, number] = [-1, -0.3, 0], FROM_BEHIND: [number, number, number] = [1, -0.3, 0];

describe("the sun's map draws only the casters whose shadow can be seen", () => {
  it.each([
    { name: "a house ahead in view", at: [150, 6, 0], along: FROM_AHEAD, seen: true },
    { name: "a house behind the rider with a low sun behind too (its shadow falls ahead, into the view)", at: [-40, 6, 0], along: FROM_BEHIND, seen: true },
    { name: "the same house with the sun ahead (its shadow falls further behind)", at: [-40, 6, 0], along: FROM_AHEAD, seen: false },
    { name: "a house far behind, its shadow short of the view under a higher sun from behind", at: [-160, 6, 0], along: [1, -1, 0] as [number, number, number], seen: false },
    { name: "a house well off to the side, the light along the road", at: [0, 6, 200], along: FROM_AHEAD, seen: false },
    { name: "a house off to the side whose shadow the light throws across the road into the view", at: [60, 6, 200], along: [0, -0.5, -1] as [number, number, number], seen: true },
    { name: "a house just behind the rider, within the margin kept for the frame drawn with the same map", at: [-SUN_VIEW_MARGIN_M / 2, 6, 0], along: FROM_AHEAD, seen: true },
  ])("$name: seen $seen", ({ at, along, seen }) => {
    const sun = sunLight(along);
    expect(shadowFallsInView(new THREE.Sphere(new THREE.Vector3(...at), 8), viewsFor(sun, [view()]))).toBe(seen);
  });

  it("keeps a caster whose shadow only the water's mirror sees", () => {
    const sun = sunLight(FROM_AHEAD), behind = new THREE.Sphere(new THREE.Vector3(-120, 6, 0), 8);
    const back = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 20000);
    back.position.set(0, -1.5, 0); back.lookAt(-100, -1.5, 0); back.updateMatrixWorld();
    expect(shadowFallsInView(behind, viewsFor(sun, [view()]))).toBe(false);
    expect(shadowFallsInView(behind, viewsFor(sun, [view(), back]))).toBe(true);
  });

  // A joined mesh of three cells along the road: behind the rider, beside it, ahead.
  const joined = () => {
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.BufferAttribute(new Float32Array(27), 3));
    g.setIndex(new THREE.BufferAttribute(new Uint16Array([0, 1, 2, 3, 4, 5, 6, 7, 8]), 1));
    const mesh = new THREE.Mesh(g);
    mesh.updateMatrixWorld();
    drawByCell(mesh, Float32Array.from([0, 3, -300, 6, 0, 20, 3, 3, 0, 6, 0, 20, 6, 3, 300, 6, 0, 20]));
    return mesh;
  };
  // A renderer whose shadow map judges the mesh by a box round all three cells, as three's does, and keeps the range drawn.
  const rendererFor = (mesh: THREE.Mesh, seenBy: () => THREE.Frustum) => {
    const drawn: { start: number; count: number }[] = [];
    const shadowMap = {
      enabled: true, autoUpdate: false, needsUpdate: true,
      render: (_lights: THREE.Light[], _scene: THREE.Scene, _camera: THREE.Camera) => {
        if (mesh.intersectsFrustum(seenBy())) { mesh.onBeforeShadow(undefined as never, undefined as never, undefined as never, undefined as never, mesh.geometry, mesh.material as THREE.Material, undefined as never); drawn.push({ ...mesh.geometry.drawRange }); }
      },
    };
    return { renderer: { shadowMap } as unknown as THREE.WebGLRenderer, drawn };
  };
  const wide = () => new THREE.Frustum(...Array.from({ length: 6 }, () => new THREE.Plane(new THREE.Vector3(1, 0, 0), 1e6)));

  it("while the map is drawn for the view, draws the cells from the first whose shadow shows; judged at any other time, every cell", () => {
    const mesh = joined(), sun = sunLight(FROM_AHEAD), { renderer, drawn } = rendererFor(mesh, wide);
    castIntoViews(renderer, sun, () => []);
    renderer.shadowMap.render([sun], new THREE.Scene(), view());
    // The cell behind is left out: the range begins at the rider's cell.
    expect(drawn).toEqual([{ start: 3, count: 6 }]);
    // Outside the map's drawing, the views are gone: every cell the frustum meets.
    expect(mesh.intersectsFrustum(wide())).toBe(true);
    mesh.onBeforeShadow(undefined as never, undefined as never, undefined as never, undefined as never, mesh.geometry, mesh.material as THREE.Material, undefined as never);
    expect(mesh.geometry.drawRange).toMatchObject({ start: 0, count: 9 });
  });

  it.each([
    { name: "another light than the sun", lights: (sun: THREE.DirectionalLight) => [sun.clone()], camera: view },
    { name: "a view seen square-on (a map photographed from above)", lights: (sun: THREE.DirectionalLight) => [sun], camera: () => new THREE.OrthographicCamera(-500, 500, 500, -500, 0, 2000) },
  ])("with $name, every cell casts", ({ lights, camera }) => {
    const mesh = joined(), sun = sunLight(FROM_AHEAD), { renderer, drawn } = rendererFor(mesh, wide);
    castIntoViews(renderer, sun, () => []);
    renderer.shadowMap.render(lights(sun), new THREE.Scene(), camera());
    expect(drawn).toEqual([{ start: 0, count: 9 }]);
  });

  it("casts the scene's other casters (a tree, a figure) only where their shadow shows, for that drawing alone", () => {
    const sun = sunLight(FROM_AHEAD), scene = new THREE.Scene();
    const at = (x: number) => { const m = new THREE.Mesh(new THREE.BoxGeometry(2, 8, 2)); m.geometry.computeBoundingSphere(); m.position.set(x, 4, 0); m.castShadow = true; scene.add(m); return m; };
    const ahead = at(150), behind = at(-200), always = at(-200);
    always.frustumCulled = false;
    // Trees drawn instanced: the mesh stands behind the rider, its one tree ahead (its sphere not yet taken).
    const trees = new THREE.InstancedMesh(new THREE.BoxGeometry(2, 8, 2), undefined, 1);
    trees.setMatrixAt(0, new THREE.Matrix4().makeTranslation(350, 4, 0));
    trees.geometry.computeBoundingSphere();
    trees.position.set(-200, 0, 0); trees.castShadow = true; scene.add(trees);
    scene.updateMatrixWorld();
    const all = [ahead, behind, always, trees];
    let casting: boolean[] = [];
    const renderer = { shadowMap: { enabled: true, autoUpdate: true, needsUpdate: false, render: () => { casting = all.map((m) => m.castShadow); } } } as unknown as THREE.WebGLRenderer;
    castIntoViews(renderer, sun, () => []);
    renderer.shadowMap.render([sun], scene, view());
    expect(casting).toEqual([true, false, true, true]);
    expect(all.map((m) => m.castShadow)).toEqual([true, true, true, true]);
  });
});
