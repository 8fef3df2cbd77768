import { describe, expect, it } from "vitest";
import { SALT } from "./choice";
import { sameColour } from "./colour";
import { styleOf } from "./styles";
import { NEUTRAL_WALL, parapetHeight, roofColour, shareDraws, wallColour } from "./variation";

const ids = Array.from({ length: 4000 }, (_, i) => 1000003 * i + 17);
const share = (hits: number) => hits / ids.length;

describe("the drawn parapet, colours and shares", () => {
  it.each<[[number, number] | undefined, number[]]>([
    [[0.4, 1.6], [0.4, 0.64, 0.88, 1.12, 1.36, 1.6]],
    [[0.5, 0.5], [0.5]],
    [[-1, -2], [0]],
    [undefined, [0]],
  ])("a parapet over %j takes only %j, each of them", (range, values) => {
    const got = new Set(ids.map((id) => +parapetHeight(id, range).toFixed(6)));
    expect([...got].sort((a, b) => a - b)).toEqual(values);
  });

  it("paints one building in eight of Berlin's in its outliers, the rest from the palette, and a neutral wall without one", () => {
    const f = { wallPalette: styleOf("berlin").defaultWallPalette, outlierPalette: styleOf("berlin").outlierPalette!, outlierShare: 0.12 };
    const out = ids.filter((id) => f.outlierPalette.some((c) => sameColour(c, wallColour(id, f)))).length;
    expect(share(out)).toBeGreaterThan(0.1);
    expect(share(out)).toBeLessThan(0.14);
    // Without a share every wall is the palette's, and every colour of it is used.
    const plain = new Set(ids.map((id) => f.wallPalette.findIndex((c) => sameColour(c, wallColour(id, { ...f, outlierShare: 0 })))));
    expect([...plain].sort()).toEqual(f.wallPalette.map((_, i) => i));
    expect(wallColour(7, { wallPalette: [], outlierPalette: [], outlierShare: 0 })).toEqual(NEUTRAL_WALL);
  });

  it.each<[string, boolean, string[], number, number]>([
    // zones of the footprint, flat, clay share, copper share
    ["flat roofs are grey", true, ["altstadt"], 0, 0],
    ["the old town's pitched roofs", false, ["altstadt"], 0.75, 0.08],
    ["a zone without shares of its own falls to elsewhere", false, ["schwabing"], 0.6, 0.02],
    ["the first zone with shares counts", false, ["schwabing", "altstadt"], 0.75, 0.08],
  ])("Munich: %s", (_n, flat, zones, clay, copper) => {
    const covers = styleOf("munich").roofCovers!, munich = styleOf("munich");
    let c = 0, k = 0, g = 0;
    for (const id of ids) {
      const r = roofColour(id, munich, flat, zones);
      if (covers.copper.some((x) => sameColour(x, r))) k++;
      else if (covers.grey.some((x) => sameColour(x, r))) g++;
      else if (munich.roofColours.some((x) => sameColour(x, r))) c++;
    }
    expect(c + k + g).toBe(ids.length);
    expect(Math.abs(share(c) - clay)).toBeLessThan(0.03);
    expect(Math.abs(share(k) - copper)).toBeLessThan(0.02);
  });

  it("splits one draw among alternatives sharing an alt, and draws the others each on its own", () => {
    const items = [{ share: 0.3, alt: "a" }, { share: 0.5 }, { share: 0.2, alt: "a" }, { share: 0.4, alt: "a" }, {}];
    const counts = [0, 0, 0, 0, 0];
    for (const id of ids) {
      const d = shareDraws(id, SALT.archetypeSurface, items);
      // At most one of the group; the group's shares past 1 are never reached.
      expect([d[0], d[2], d[3]].filter(Boolean).length).toBeLessThanOrEqual(1);
      d.forEach((v, i) => { if (v) counts[i]++; });
    }
    expect(Math.abs(share(counts[0]) - 0.3)).toBeLessThan(0.03);
    expect(Math.abs(share(counts[2]) - 0.2)).toBeLessThan(0.03);
    expect(Math.abs(share(counts[3]) - 0.4)).toBeLessThan(0.03);
    expect(Math.abs(share(counts[1]) - 0.5)).toBeLessThan(0.03);
    expect(counts[4]).toBe(ids.length);
  });
});
