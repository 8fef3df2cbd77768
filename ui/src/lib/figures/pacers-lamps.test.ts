import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { robotPalette, type RiderFigure } from "./figure";
import { robotLamps } from "./material";
import { loadModel } from "./fixture.test-helpers";
import { drawnRider, straightRoadDrawing } from "./drawing.test-helpers";
import { PACER_CYCLE } from "../world3d/riders";
import { LOOKS } from "../world3d/looks";
import { WorldScene } from "../world3d/scene";
import { routeWorld } from "../world3d/fixtures.test-helpers";

// Robots as loaded (the figures' models ask for them themselves only over the network).
async function withRobots(models: unknown) {
  (models as { robotsLoaded: unknown }).robotsLoaded = { near: await loadModel("robot-near.glb"), far: await loadModel("robot-far.glb") };
}
const lampsOf = (f: RiderFigure) => {
  let lamps: unknown;
  f.drawn!.group.traverse((o) => { const m = (o as THREE.Mesh).material as THREE.ShaderMaterial | undefined; if ((o as THREE.Mesh).isMesh && m?.userData?.kit) lamps ??= m.userData.kit.kitLamps; });
  return lamps;
};

describe("the pacers of the roster", () => {
  it("are every one a robot in its slot's colours; a rider not in the roster stays a person", async () => {
    const { d, frame, figure, models } = await straightRoadDrawing();
    await withRobots(models);
    d.setPacerRoster([5, 6]);
    const riders = [drawnRider(1, 100), drawnRider(5, 104), drawnRider(6, 108), drawnRider(7, 112)];
    frame(riders);
    expect([5, 6, 7].map((id) => figure(id).robot)).toEqual([true, true, false]);
    expect(figure(5).colours).toEqual(robotPalette(PACER_CYCLE[0]));
    expect(figure(6).colours).toEqual(robotPalette(PACER_CYCLE[1]));
    // A new roster dresses the riders at once, whether or not their snapshot brings a kit again.
    d.setPacerRoster([7]);
    frame(riders);
    expect([5, 6, 7].map((id) => figure(id).robot)).toEqual([false, false, true]);
    expect(figure(7).colours).toEqual(robotPalette(PACER_CYCLE[0]));
    // The pacer the ride follows is one even when the roster does not list it.
    d.pacerId = 6;
    frame(riders);
    expect([5, 6, 7].map((id) => figure(id).robot)).toEqual([false, true, true]);
  }, 60000);
});

describe("the robots' shared lamp level", () => {
  it("follows the look's bike lights, the same value in every robot's material", async () => {
    const { d, frame, figure, models } = await straightRoadDrawing();
    await withRobots(models);
    d.setPacerRoster([5]);
    frame([drawnRider(1, 100), drawnRider(5, 104)]);
    const scene = new WorldScene(routeWorld([[0, 2000]]), { viewDistance: "near", groundDetail: "off", log: () => {}, riderModels: models });
    try {
      for (const name of ["night", "dawn", "golden_hour", "midday"] as const) {
        scene.applyLook(LOOKS[name]);
        expect(robotLamps.value).toBe(LOOKS[name].bikeLight);
      }
      scene.applyLook(LOOKS.night);
      expect(figure(5).robot).toBe(true);
      expect(lampsOf(figure(5))).toBe(robotLamps);
      expect(robotLamps.value).toBe(1);
      // Out of range or not a number: held to 0..1.
      models.setLamps(3);
      expect(robotLamps.value).toBe(1);
      models.setLamps(NaN);
      expect(robotLamps.value).toBe(0);
    } finally {
      scene.dispose();
      robotLamps.value = 0;
    }
  }, 60000);
});

describe("the pose chooser's speed", () => {
  it("is the server's where the snapshot gives it, not the feed's estimate", async () => {
    const { frame, figure } = await straightRoadDrawing();
    // 61 km/h by the server, 32 km/h by the feed's estimate: descending without pedalling.
    const down = (server: number) => [drawnRider(1, 100), drawnRider(2, 104, { speed_ms: 9, server_speed_ms: server, gradient: -4, power_w: 5, cadence_rpm: 0 })];
    for (let k = 0; k < 120; k++) frame(down(61 / 3.6));
    expect(figure(2).poseName).toBe("tuck");
    const { frame: frame2, figure: figure2 } = await straightRoadDrawing();
    for (let k = 0; k < 120; k++) frame2(down(NaN));
    expect(figure2(2).poseName).not.toBe("tuck");
  }, 60000);
});
