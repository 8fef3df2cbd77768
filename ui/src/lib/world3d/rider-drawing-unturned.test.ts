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
