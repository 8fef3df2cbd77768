import { describe, expect, it } from "vitest";
import type * as THREE from "three";
import { drawnRider as rider, straightRoadDrawing as drawing } from "./drawing.test-helpers";

describe("the crowd's instances sent to the GPU", () => {
  it("go up as the rows in use through one kept range a frame, and a draw left empty sends nothing", async () => {
    const { frame, models, figure } = await drawing();
    // Rider 2 far ahead: drawn in the crowd.
    const at = (f: number) => [rider(1, 500 + 0.15 * f), rider(2, 560 + 0.15 * f)];
    frame(at(0));
    frame(at(1));
    expect(figure(2).inCrowd).toBe(true);
    const drawn = models.crowd.drawings.filter((m) => m.count > 0);
    expect(drawn.length).toBeGreaterThan(0);
    const attributes = drawn.flatMap((m) => [m.instanceMatrix, m.geometry.getAttribute("crowdAt") as THREE.BufferAttribute]);
    const ranges = attributes.map((a) => a.updateRanges[0]);
    const versions = attributes.map((a) => a.version);
    for (let f = 2; f < 6; f++) frame(at(f));
    attributes.forEach((a, i) => {
      expect(a.updateRanges).toHaveLength(1);
      expect(a.updateRanges[0]).toBe(ranges[i]);
      expect(a.updateRanges[0]).toEqual({ start: 0, count: a.itemSize });
      expect(a.version).toBe(versions[i] + 4);
    });
    // Rider 2 drops back beside the followed rider: out of the crowd, whose draws then hold nobody.
    const near = (f: number) => [rider(1, 500 + 0.15 * f), rider(2, 505 + 0.15 * f)];
    frame(near(6));
    expect(figure(2).inCrowd).toBe(false);
    const emptied = attributes.map((a) => a.version);
    for (let f = 7; f < 10; f++) frame(near(f));
    expect(attributes.map((a) => a.version)).toEqual(emptied);
    expect(drawn.every((m) => m.count === 0 && !m.visible)).toBe(true);
  });
});
