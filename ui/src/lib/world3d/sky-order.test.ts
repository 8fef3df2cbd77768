// @vitest-environment node
import { describe, expect, it } from "vitest";
import { SKY_FRAGMENT } from "./shaders";

describe("the sky dome's stars and clouds", () => {
  it("adds the stars before it mixes the cloud in, so a cloud hides the stars behind it", () => {
    const stars = SKY_FRAGMENT.indexOf("c += vec3(0.9, 0.93, 1.0)"), cloud = SKY_FRAGMENT.indexOf("c = mix(c, cloud, density)");
    expect(stars).toBeGreaterThan(0);
    expect(cloud).toBeGreaterThan(stars);
    // The glow comes last, over both.
    expect(SKY_FRAGMENT.indexOf("c += skyGlow")).toBeGreaterThan(cloud);
  });
});
