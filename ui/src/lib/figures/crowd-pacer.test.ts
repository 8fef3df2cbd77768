import { describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import { drawnRider as rider, straightRoadDrawing } from "./drawing.test-helpers";
import { modelBytes } from "./fixture.test-helpers";
import { PACER_TINT, STENCIL, VIEW_ONLY_LAYER } from "../world3d/riders-scene";

const meshesOf = (o: THREE.Object3D) => { const m: THREE.Mesh[] = []; o.traverse((c) => { if (c instanceof THREE.Mesh) m.push(c); }); return m; };

describe("the pacer drawn with the crowd", () => {
  it("rides in draws of its own with its stencil, after the riders, and a see-through twin on the same instances", async () => {
    const { d, frame, figure, models } = await straightRoadDrawing();
    d.pacerId = 2;
    const riders = [rider(1, 500), rider(2, 560), rider(3, 600)];
    for (let f = 0; f < 5; f++) frame(riders);
    const pacer = figure(2);
    expect(pacer.inCrowd).toBe(true);
    // Its own drawing is gone from the scene, and with it the copies that hung on its meshes.
    expect(meshesOf(pacer.object)).toEqual([]);
    const named = (n: string) => models.crowd.drawings.find((m) => m.name === n)!;
    const body = named("crowd race body pacer");
    expect(body.count).toBe(1);
    expect(named("crowd race body").count).toBe(1);
    const kit = body.material as THREE.MeshStandardMaterial;
    expect([kit.stencilRef, body.renderOrder]).toEqual([STENCIL.pacer, 1]);
    expect((named("crowd race body").material as THREE.Material).stencilRef).toBe(STENCIL.rider);
    const m = new THREE.Matrix4();
    body.getMatrixAt(0, m);
    m.elements.forEach((x, j) => expect(x).toBeCloseTo(pacer.object.matrixWorld.elements[j], 3));
    // One twin per pacer draw, on its instances and its cycle rows, seen only by the view's camera.
    const twins = models.crowd.twins;
    expect(twins.map((t) => t.name).sort()).toEqual(models.crowd.drawings.filter((x) => x.name.endsWith(" pacer")).map((x) => `${x.name} see-through`).sort());
    const twin = twins.find((t) => t.name === "crowd race body pacer see-through")!;
    expect(twin.instanceMatrix).toBe(body.instanceMatrix);
    expect(twin.geometry).toBe(body.geometry);
    expect([twin.count, twin.visible, twin.parent, twin.renderOrder, twin.layers.mask]).toEqual([1, true, body.parent, 10, 1 << VIEW_ONLY_LAYER]);
    const tint = twin.material as THREE.MeshBasicMaterial;
    expect([tint.color.getHex(), tint.opacity, tint.transparent, tint.depthTest, tint.depthWrite]).toEqual([PACER_TINT, 0.55, true, false, false]);
    expect([tint.stencilFunc, tint.stencilRef, tint.stencilWriteMask]).toEqual([THREE.EqualStencilFunc, STENCIL.rider, 0]);
  });

  it("goes back to the riders' draws when it is a pacer no more, its twin hidden", async () => {
    const { d, frame, figure, models } = await straightRoadDrawing();
    d.pacerId = 2;
    const riders = [rider(1, 500), rider(2, 560)];
    for (let f = 0; f < 5; f++) frame(riders);
    d.pacerId = undefined;
    for (let f = 0; f < 2; f++) frame(riders);
    expect(figure(2).inCrowd).toBe(true);
    const named = (n: string) => models.crowd.drawings.find((m) => m.name === n)!;
    expect(named("crowd race body").count).toBe(1);
    expect([named("crowd race body pacer").count, named("crowd race body pacer").visible]).toEqual([0, false]);
    expect(models.crowd.twins.every((t) => t.count === 0 && !t.visible)).toBe(true);
  });

  it("a robot pacer rides there on a cycle of the robot's body, its lamps' spill carried along", async () => {
    vi.stubGlobal("fetch", async (u: string) => {
      const bytes = new Uint8Array(modelBytes(String(u).split("?")[0].split("/").pop()!));
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer };
    });
    try {
      const { d, frame, figure, models } = await straightRoadDrawing();
      models.roster = [2];
      d.pacerId = 2;
      const riders = [rider(1, 500), rider(2, 560)];
      frame(riders);
      await vi.waitFor(() => expect(figure(2).robot).toBe(true));
      for (let f = 0; f < 3; f++) frame(riders);
      expect(figure(2).inCrowd).toBe(true);
      const body = models.crowd.drawings.find((m) => m.name === "crowd race robot body pacer")!;
      expect(body.count).toBe(1);
      const robotBody = meshesOf(figure(2).drawn!.body)[0];
      expect(body.geometry.getAttribute("position")).toBe(robotBody.geometry.getAttribute("position"));
      expect(body.geometry.getAttribute("_bike_height")).toBe(robotBody.geometry.getAttribute("_robot_spill"));
      expect(Object.keys((body.material as THREE.Material).defines ?? {}).sort()).toEqual(["KIT_CROWD", "KIT_CROWD_SPILL", "KIT_ROBOT"]);
      // The robot's bike keeps its height for the frame gradient.
      const bike = models.crowd.drawings.find((m) => m.name.startsWith("crowd race robot bike") && m.name.endsWith(" pacer"))!;
      expect(bike.count).toBe(1);
      expect(Object.keys((bike.material as THREE.Material).defines ?? {})).not.toContain("KIT_CROWD_SPILL");
      expect(models.crowd.twins.map((t) => t.count)).toContain(1);
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
