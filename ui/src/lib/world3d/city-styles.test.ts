import { describe, expect, it } from "vitest";
import { CITY_PAVING_LOOKS, CITY_STYLE_KEYS, cityStyleKey, NEUTRAL_LOOK, pavingLookOf } from "./city-styles";
import { buildPavingTextures, PAVINGS } from "./paving";

describe("city styles for pavings", () => {
  it.each([
    { key: "berlin", world: "paris", want: "berlin" },
    { key: "atlantis", world: "paris", want: "paris" },
    { key: undefined, world: "munich", want: "munich" },
    { key: "atlantis", world: "nowhere", want: "alpine" },
    { key: undefined, world: undefined, want: "alpine" },
  ])("reads style $key in a world of $world as $want", ({ key, world, want }) => {
    expect(cityStyleKey(key, world)).toBe(want);
  });

  it("gives every style's looks colours, averages and kerbstones in range, and only for pavings the catalogue has", () => {
    const ids = new Set(PAVINGS.map((p) => p.id));
    for (const style of CITY_STYLE_KEYS) {
      for (const [id, look] of Object.entries(CITY_PAVING_LOOKS[style])) {
        expect(ids.has(id), `${style} ${id}`).toBe(true);
        for (const c of [...look.colour, ...look.average, ...look.kerbstone, look.roughness]) expect(c >= 0 && c <= 1, `${style} ${id}`).toBe(true);
        look.average.forEach((a, i) => expect(a).toBeLessThanOrEqual(look.colour[i]));
      }
    }
    expect(pavingLookOf("london", "berlin-slabs")).toBe(NEUTRAL_LOOK);
    expect(pavingLookOf("atlantis", "plain-concrete")).toBe(CITY_PAVING_LOOKS.alpine["plain-concrete"]);
  });

  it("draws a paving's texture in the look its world's style gives it", () => {
    const size = 64;
    const mean = (vernacular: string) => {
      const t = buildPavingTextures({ ids: ["london-flags"], vernacular, size });
      const sums = [0, 0, 0];
      for (let i = 0; i < size * size; i++) for (let c = 0; c < 3; c++) sums[c] += t.data[4 * i + c] / 255;
      return { rgb: sums.map((s) => s / (size * size)), look: t.looks["london-flags"] };
    };
    const london = mean("london"), alpine = mean("alpine");
    expect(london.look).toBe(CITY_PAVING_LOOKS.london["london-flags"]);
    expect(alpine.look).toBe(NEUTRAL_LOOK);
    // The drawn stone sits near its look's average colour, warmer in London than the neutral grey.
    london.rgb.forEach((c, i) => expect(Math.abs(c - london.look.average[i])).toBeLessThan(0.06));
    expect(london.rgb[0] - london.rgb[2]).toBeGreaterThan(alpine.rgb[0] - alpine.rgb[2]);
  });
});
