import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { WorldScene } from "./scene";
import { PlainRiderModels, type RiderModel, type RiderModels } from "./riders-scene";
import { routeWorld } from "./fixtures.test-helpers";
import { drawnRider } from "../figures/drawing.test-helpers";

const quiet: RiderModels = {
  lodFarM: 60, lodBandM: 10,
  create: (): RiderModel => ({
    object: new THREE.Group(), crankAngle: 0, frontContactM: 0.5, rearContactM: -0.5,
    stepStopStart() {}, pickPose() {}, pose() {}, showDrawing() {}, setRole() {}, update() {}, dispose() {},
  }),
  advance() {}, dispose() {},
};

describe("the stand-in riders when the figures take over", () => {
  it("release their geometries, instanced drawings and materials", () => {
    const scene = new WorldScene(routeWorld([[0, 2000]]), { viewDistance: "near", groundDetail: "off", log: () => {} });
    const plain = scene.models as PlainRiderModels;
    expect(plain).toBeInstanceOf(PlainRiderModels);
    scene.pacerId = 3;
    // Six jersey colours among the riders, the pacer drawn on its own.
    scene.setRiders(Array.from({ length: 8 }, (_, i) => drawnRider(i + 1, 200 - 6 * i)), 1, 1 / 60, null);
    const geometries = new Set<THREE.BufferGeometry>(), drawings: THREE.InstancedMesh[] = [];
    plain.shared.traverse((o) => { if (o instanceof THREE.InstancedMesh) { drawings.push(o); geometries.add(o.geometry); } });
    expect(drawings.length).toBeGreaterThan(0);
    const gone = new Set<object>();
    const watch = (o: THREE.EventDispatcher<{ dispose: object }>) => o.addEventListener("dispose", () => gone.add(o));
    geometries.forEach(watch);
    drawings.forEach(watch);
    watch(plain.materials.rider);
    watch(plain.materials.pacer);

    scene.setRiderModels(quiet);
    for (const g of geometries) expect(gone.has(g)).toBe(true);
    for (const d of drawings) { expect(gone.has(d)).toBe(true); expect(d.parent).toBeNull(); }
    expect(gone.has(plain.materials.rider) && gone.has(plain.materials.pacer)).toBe(true);
    expect(plain.shared.parent).toBeNull();
    // The figures draw from here on, with none of the stand-ins left in the scene.
    scene.setRiders([drawnRider(1, 200)], 1, 1 / 60, null);
    let left = 0;
    scene.scene.traverse((o) => { if (o instanceof THREE.Mesh && geometries.has(o.geometry)) left++; });
    expect(left).toBe(0);
  });

  it("and the models the view was given go with the view", () => {
    const scene = new WorldScene(routeWorld([[0, 2000]]), { viewDistance: "near", groundDetail: "off", log: () => {} });
    let disposed = 0;
    scene.setRiderModels({ ...quiet, dispose() { disposed++; } });
    scene.setRiders([drawnRider(1, 200)], 1, 1 / 60, null);
    scene.dispose();
    expect(disposed).toBe(1);
  });
});
