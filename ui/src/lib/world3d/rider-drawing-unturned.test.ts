import { describe, expect, it, vi } from "vitest";
import { drawnRider as rider, straightRoadDrawing as drawing } from "../figures/drawing.test-helpers";

describe("riders well out of the camera's view", () => {
  it("are turned only on the frames they are stepped, and draw nothing from where they were last turned", async () => {
    const { frame, figure } = await drawing();
    // Rider 2 ahead in view, rider 3 60 m behind the camera.
    const at = (f: number) => [rider(1, 500 + 0.15 * f), rider(2, 515 + 0.15 * f), rider(3, 440 + 0.15 * f)];
    frame(at(0));
    const composed = [2, 3].map((id) => vi.spyOn(figure(id).object.matrix, "compose"));
    for (let f = 1; f <= 8; f++) frame(at(f));
    const [ahead, behind] = composed.map((c) => c.mock.calls.length);
    expect(ahead).toBeGreaterThanOrEqual(8);
    expect(behind).toBe(2);
    // Nothing of rider 3 is drawn: its levels left the scene graph.
    expect(figure(3).object.children).toHaveLength(0);
    expect(figure(3).nearView()).toBe(false);
    expect(figure(2).nearView()).toBe(true);
  });
});

describe("riders out of the camera's view in the scene graph", () => {
  it("leave it while unseen, keeping their place, and are back in it on the frame they come into view", async () => {
    const { frame, figure, scene } = await drawing();
    // Rider 3 60 m behind the camera, catching up at 15 m/s.
    const at = (f: number) => [rider(1, 500 + 0.15 * f), rider(2, 515 + 0.15 * f), rider(3, 440 + 0.25 * f, { speed_ms: 15 })];
    frame(at(0));
    frame(at(1));
    expect(figure(3).object.parent).toBeNull();
    expect(figure(2).object.parent).toBe(scene);
    expect(figure(1).object.parent).toBe(scene);
    let f = 2;
    for (; f < 60 * 20 && !figure(3).inView(); f++) {
      frame(at(f));
      // Its place is kept whether or not it is in the scene graph.
      expect(figure(3).object.position.z).toBeCloseTo(440 + 0.25 * f, 3);
      if (!figure(3).inView()) expect(figure(3).object.parent).toBeNull();
    }
    expect(figure(3).inView()).toBe(true);
    expect(figure(3).object.parent).toBe(scene);
  });

  it("stay in it while unseen when their owner hangs something of its own on them (a flat shadow reaching into the frame)", async () => {
    const { frame, figure, scene } = await drawing();
    // Rider 3 first ahead in view, then 60 m behind the camera.
    const at = (f: number) => [rider(1, 500 + 0.15 * f), rider(3, f <= 1 ? 515 : 440 + 0.15 * f)];
    // The camera follows rider 1 from the second frame.
    frame(at(0));
    frame(at(1));
    expect(figure(3).object.parent).toBe(scene);
    const shadow = new (await import("three")).Object3D();
    figure(3).object.add(shadow);
    for (let f = 2; f <= 5; f++) frame(at(f));
    expect(figure(3).inView()).toBe(false);
    expect(figure(3).object.parent).toBe(scene);
    expect(shadow.parent).toBe(figure(3).object);
  });
});
