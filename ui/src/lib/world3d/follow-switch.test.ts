import { describe, expect, it } from "vitest";
import { drawnRider as rider, straightRoadDrawing as drawing } from "../figures/drawing.test-helpers";

describe("switching the followed rider", () => {
  it("starts the camera's lateral follow over at the new rider's lane", async () => {
    const riders = [rider(1, 500, { lane: -0.8 }), rider(2, 500, { lane: 0.8 })];
    const switched = await drawing(), fresh = await drawing();
    for (let f = 0; f < 30; f++) switched.d.setRiders(riders, 1, 1 / 60, 0);
    const onFirst = switched.camera.position.x;
    switched.d.setRiders(riders, 2, 1 / 60, 0);
    fresh.d.setRiders(riders, 2, 1 / 60, 0);
    expect(Math.abs(switched.camera.position.x - onFirst)).toBeGreaterThan(1);   // the lanes lie metres apart
    expect(switched.camera.position.x).toBeCloseTo(fresh.camera.position.x, 9);
    expect(switched.camera.position.z).toBeCloseTo(fresh.camera.position.z, 9);
  });
});
