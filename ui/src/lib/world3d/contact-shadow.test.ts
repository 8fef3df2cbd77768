import { describe, expect, it } from "vitest";
import { blurStep, GAUSSIAN_WEIGHTS, isCaster, maskAt, maskCentre, ontoGround } from "./contact-shadow";

describe("contact shadows", () => {
  it("snaps the square to mask texels and takes casters within 27 m on both axes", () => {
    const texel = 48 / 1024;
    const [cx, cz] = maskCentre(100.02, -7.3);
    expect(Math.abs(cx / texel - Math.round(cx / texel))).toBeLessThan(1e-9);
    expect(Math.abs(cx - 100.02)).toBeLessThanOrEqual(texel / 2);
    expect(Math.abs(cz + 7.3)).toBeLessThanOrEqual(texel / 2);
    expect([[27, -27], [27.1, 0], [0, -27.1], [-20, 20]].map(([x, z]) => isCaster({ x: 0, z: 0 }, { x, z }))).toEqual([true, false, false, true]);
  });

  it("moves a point along the sunlight onto the ground, a low sun counting as 0.15 high", () => {
    const s = Math.SQRT1_2;
    expect(ontoGround([0, 3, 0], 1, [s, s, 0])).toEqual([-2, 0].map((v) => expect.closeTo(v, 9)));
    expect(ontoGround([5, 1, 5], 1, [s, s, 0])).toEqual([5, 5]);            // at the ground it stays
    const low = ontoGround([0, 1.15, 0], 1, [0.995, 0.1, 0]);
    expect(low[0]).toBeCloseTo((-0.995 / 0.15) * 0.15, 9);
  });

  it("blurs with the nine-tap Gaussian at half a texel, and fades the mask over the outer 5 %", () => {
    expect(GAUSSIAN_WEIGHTS[0] + 2 * GAUSSIAN_WEIGHTS.slice(1).reduce((a, b) => a + b, 0)).toBeCloseTo(1, 6);
    expect(blurStep() * 1024).toBeCloseTo(0.6095, 3);     // 0.05 / 1.75 m is more than half a 4.7 cm texel
    const centre: [number, number] = [10, 20];
    expect(maskAt(10, 20, centre)).toEqual({ u: 0.5, v: 0.5, weight: 1 });
    expect(maskAt(-14, 20, centre).u).toBe(0);
    expect(maskAt(10, 44, centre).v).toBe(0);             // v runs against z
    expect(maskAt(10 + 24 * 0.975, 20, centre).weight).toBeCloseTo(0.5, 9);
    expect(maskAt(10 + 24 * 0.95, 20, centre).weight).toBeCloseTo(1, 9);
    expect(maskAt(40, 20, centre).weight).toBe(0);
  });
});
