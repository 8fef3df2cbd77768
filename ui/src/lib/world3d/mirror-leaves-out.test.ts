import { describe, expect, it } from "vitest";
import * as THREE from "three";

// What the water's mirror draws of the city: the scene's own pieces, as the
// renderer sees them while the mirror's camera draws.
describe("what the city's water mirrors", () => {
  it("leaves the street props and the park life out while it draws, and shows them again after", async () => {
    const { demoWorld } = await import("../../../tools/demo-world/generate");
    const { readWorldFile } = await import("../world/read");
    const { WorldScene } = await import("./scene");
    const world = readWorldFile(demoWorld()["city.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", waterQuality: "high", log: () => {} });
    // Over the first water body, looking along it.
    const body = ((world.water ?? []) as { polygon?: [number, number][]; level_m: number }[]).find((w) => (w.polygon?.length ?? 0) >= 3)!;
    const xs = body.polygon!.map((p) => p[0]), zs = body.polygon!.map((p) => p[1]);
    const cx = (Math.min(...xs) + Math.max(...xs)) / 2, cz = (Math.min(...zs) + Math.max(...zs)) / 2;
    scene.camera.position.set(cx, body.level_m + 6, cz);
    scene.camera.lookAt(cx + 40, body.level_m + 2, cz + 40);
    scene.camera.updateMatrixWorld();
    scene.scene.updateMatrixWorld();
    const pieces = { props: scene.propField.group, "park life": scene.parkLife.group, "tree pits": scene.treePits };
    expect(scene.propField.group.children.length).toBeGreaterThan(0);
    const drawn: Record<string, boolean>[] = [];
    const renderer = {
      getRenderTarget: () => null, setRenderTarget: () => {}, clear: () => {}, clippingPlanes: [], shadowMap: { autoUpdate: true },
      render: (_s: THREE.Scene, camera: THREE.Camera) => { if (camera.userData.mirror) drawn.push(Object.fromEntries(Object.entries(pieces).map(([k, g]) => [k, g.visible]))); },
    } as unknown as THREE.WebGLRenderer;
    scene.drawWaterReflection(renderer);
    expect(scene.reflectedLevel).toBeDefined();
    expect(drawn).toEqual([{ props: false, "park life": false, "tree pits": false }]);
    expect(Object.values(pieces).map((g) => g.visible)).toEqual([true, true, true]);
    scene.dispose();
  });
});
