import { describe, expect, it } from "vitest";
import { LAMP_MODELS } from "./prop-models";
import { lampPlateOn, propGeometry } from "./props";

describe("a lamp plate", () => {
  it.each([...LAMP_MODELS])("sits on the %s lamp's foot, its back against the metal facing the street", (model) => {
    const { offset, size } = lampPlateOn(model);
    const [, y, z] = offset, [, h, t] = size;
    // The lamp's foot (its metal in the lowest 0.9 m), straight out towards the street (+z).
    const pos = propGeometry("lamp", model).body.getAttribute("position");
    let face = 0, low = Infinity;
    for (let i = 0; i < pos.count; i++) {
      low = Math.min(low, pos.getY(i));
      if (Math.abs(pos.getX(i)) < 0.02 && pos.getY(i) <= 0.9) face = Math.max(face, pos.getZ(i));
    }
    // Low on the lamp (its foot, never up the post), standing on nothing below the ground.
    expect(y + h / 2).toBeLessThanOrEqual(0.9);
    expect(y - h / 2).toBeGreaterThan(low);
    expect(z - t / 2).toBeCloseTo(face, 2);
  });
});
