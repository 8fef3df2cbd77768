// @vitest-environment node
import { expect, it } from "vitest";
import { latticeHash, lushNoiseTexture } from "./determinism";

// At a texel on every octave's lattice point each octave reads its lattice
// value there; with one seed per channel all four read the same one.
it("reads every octave of a channel with the channel's one seed", () => {
  const size = 64, tex = lushNoiseTexture(size);
  for (let ch = 0; ch < 4; ch++) {
    expect(tex[ch]).toBeCloseTo(latticeHash(0, 0, 100 + 7 * ch), 6);
  }
});
