import { describe, expect, it } from "vitest";
import { CITY_STYLES, DEFAULT_VIADUCT, styleOf, viaductLookOf } from "./city/styles";
import { viaductLaidCodes } from "./city/laid-table";

// A viaduct's look has one home, the style: what its arches are drawn with and
// what its laid codes are read from must never drift apart.
describe("a viaduct's look", () => {
  it.each(CITY_STYLES.map((s) => [s.key]))("in the %s style is the one the style holds, for drawing and laying alike", (key) => {
    const own = styleOf(key).viaduct ?? DEFAULT_VIADUCT;
    expect(viaductLookOf(key)).toBe(own);
    expect(viaductLaidCodes(styleOf(key), ["S1"]).look).toBe(own);
  });

  it("keeps Berlin's rhythm and infills and the default's elsewhere", () => {
    const berlin = styleOf("berlin").viaduct!;
    expect([berlin.bayM, berlin.pierM, berlin.rise, berlin.brick, berlin.parkedTrains]).toEqual([13.45, 1.45, 0.4, "#6c4d38", false]);
    expect(berlin.infills).toEqual([["bricked", 3 / 4], ["shuttered", 1 / 8], ["glazed", 1 / 8]]);
    expect([DEFAULT_VIADUCT.bayM, DEFAULT_VIADUCT.pierM, DEFAULT_VIADUCT.brick, DEFAULT_VIADUCT.infill, DEFAULT_VIADUCT.parkedTrains]).toEqual([9, 2.2, "#767270", "#a08c6c", true]);
  });
});
