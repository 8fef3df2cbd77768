import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { WaterReflection, type WaterBox } from "./water-reflection";

describe("the mirror's walk for what it cannot see", () => {
  it("skips what is hidden from it and all below it, and shows both again after", () => {
    const level = 10.05;
    const lake: WaterBox = [0, 10, 0, 100, level, 100];
    const camera = new THREE.PerspectiveCamera(58, 16 / 9, 0.5, 5000);
    camera.position.set(50, 14, 120);
    camera.lookAt(50, 10, 0);
    const scene = new THREE.Scene();
    // A group the mirror leaves out whole, holding a part under the water (unseen, were it walked), and a bed outside it.
    const props = new THREE.Group(), sunk = new THREE.Mesh(new THREE.BoxGeometry(90, 2, 90)), bed = new THREE.Mesh(new THREE.BoxGeometry(90, 2, 90));
    sunk.position.set(50, 8, 50); bed.position.set(50, 8, 50);
    props.add(sunk);
    scene.add(props, bed);
    scene.updateMatrixWorld();
    const seen: boolean[][] = [];
    const renderer = { getRenderTarget: () => null, setRenderTarget: () => {}, clear: () => {}, clippingPlanes: [], shadowMap: { autoUpdate: true }, render: () => seen.push([props.visible, sunk.visible, bed.visible]) } as unknown as THREE.WebGLRenderer;
    const reflection = new WaterReflection();
    reflection.render(renderer, scene, camera, [lake], [props]);
    expect(seen).toEqual([[false, true, false]]);
    expect(reflection.leftOut).toBe(1);
    expect([props.visible, sunk.visible, bed.visible]).toEqual([true, true, true]);
    reflection.dispose();
  });
});
