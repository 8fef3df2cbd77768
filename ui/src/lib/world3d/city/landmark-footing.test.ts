import { describe, expect, it } from "vitest";
import { footing, type WorldLandmark } from "./landmark-kit";

// Ground that peaks at the origin: 20 m there, 10 m from 3 m out.
const hump = (x: number, z: number) => (Math.hypot(x, z) < 3 ? 20 : 10);

describe("a landmark's footing", () => {
  it.each([
    ["its footprint's ground, not the ground at its own position inside it", { footprint: [[[-5, -5], [5, -5], [5, 5], [-5, 5]]] }, { baseY: 10, groundMinY: 9.85 }],
    ["every ring's ground", { footprint: [[[-5, -5], [5, -5], [5, 5]], [[1, 0], [0, 1], [-1, 0]]] }, { baseY: 20, groundMinY: 9.85 }],
    ["the ground at its position when it has no footprint", {}, { baseY: 20, groundMinY: 19.85 }],
    ["the ground at its position when its rings are empty", { footprint: [[]] }, { baseY: 20, groundMinY: 19.85 }],
  ])("stands on %s", (_what, fields, want) => {
    const l = { key: "k", x: 0, z: 0, ...fields } as WorldLandmark;
    expect(footing(l, hump)).toEqual(want);
  });
});
