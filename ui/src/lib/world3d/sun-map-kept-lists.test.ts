import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { castIntoViews } from "./cell-draw";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { WorldScene } from "./scene";

// The sun's map is drawn every frame or every other: the lists it reads are kept, not made again each time.
describe("drawing the sun's map makes no lists", () => {
  it("reads the further views by place, never walking (copying) their list, and still keeps a caster only the mirror's view sees the shadow of", () => {
    const sun = new THREE.DirectionalLight();
    sun.position.set(600, 180, 0); sun.target.position.set(0, 0, 0); sun.shadow.camera.far = 990;
    const view = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 20000);
    view.position.set(0, 1.5, 0); view.lookAt(100, 1.5, 0); view.updateMatrixWorld();
    const mirror = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 20000);
    mirror.position.set(0, -1.5, 0); mirror.lookAt(-100, -1.5, 0); mirror.updateMatrixWorld();
    const views: THREE.Camera[] = [mirror];
    // A list walked by its iterator (a spread, a for-of) would fail here.
    Object.defineProperty(views, Symbol.iterator, { value: () => { throw new Error("the views' list was walked"); } });
    const scene = new THREE.Scene();
    const behind = new THREE.Mesh(new THREE.BoxGeometry(2, 8, 2));
    behind.geometry.computeBoundingSphere();
    behind.position.set(-120, 4, 0); behind.castShadow = true; scene.add(behind);
    scene.updateMatrixWorld();
    let casting: boolean | undefined;
    const renderer = { shadowMap: { enabled: true, autoUpdate: true, needsUpdate: false, render: () => { casting = behind.castShadow; } } } as unknown as THREE.WebGLRenderer;
    castIntoViews(renderer, sun, () => views);
    renderer.shadowMap.render([sun], scene, view);
    expect(casting).toBe(true);
  });

  it("the scene names its mirror's views in one list kept from drawing to drawing", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    const first = scene.mirrorViews;
    expect(scene.mirrorViews).toBe(first);
    expect(first).toEqual(scene.waysAndWater.mirrorCamera ? [scene.waysAndWater.mirrorCamera] : []);
    scene.dispose();
  });
});
