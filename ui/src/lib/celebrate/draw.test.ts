import { describe, expect, it } from "vitest";
import { cog_outline, part_alpha, spark_alpha } from "./draw";
import { particle } from "./particles";

describe("drawing", () => {
  it("a cog's outline: 40 points, pairs at the rim and pairs at 0.78 of it", () => {
    const radii = cog_outline(10).map(([x, y]) => Math.round(Math.hypot(x, y) * 100) / 100);
    expect(radii).toHaveLength(40);
    expect(radii.slice(0, 8)).toEqual([10, 10, 7.8, 7.8, 10, 10, 7.8, 7.8]);
  });

  it.each([
    { what: "a rocket is always whole", p: { kind: "rocket" as const, age: 0.9, life: 1 }, random: 0, alpha: 1 },
    { what: "a young spark fades with the square of its age", p: { kind: "spark" as const, age: 0.5, life: 1 }, random: 0, alpha: 0.75 },
    { what: "an old spark flickers, a frame in three or so", p: { kind: "spark" as const, age: 0.8, life: 1 }, random: 0.2, alpha: 0.36 * 0.25 },
    { what: "an old spark between flickers", p: { kind: "spark" as const, age: 0.8, life: 1 }, random: 0.5, alpha: 0.36 },
  ])("$what", ({ p, random, alpha }) => {
    expect(spark_alpha(particle({ ...p, x: 0, y: 0 }), () => random)).toBeCloseTo(alpha, 9);
  });

  it.each([
    [0, 3, 1],
    [2.8, 3, 0.5],
    [3, 3, 0],
    [3.2, 3, 0],
  ])("a part %s s into a life of %s s is drawn at %s", (age, life, alpha) => {
    expect(part_alpha(particle({ kind: "part", x: 0, y: 0, age, life }))).toBeCloseTo(alpha, 9);
  });
});
