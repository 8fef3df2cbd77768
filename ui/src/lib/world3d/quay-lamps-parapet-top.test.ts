// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { styleOf } from "./city/styles";
import { placeProps } from "./props";
import { QUAY_COPING_TOP_M } from "./quay-parapet";
import { QUAY_LAMP_BACK_M } from "./quay-lamps";
import { quayPieces } from "./structures";
import { groundHeightAt } from "./ways";

// A canal over x 80–100 whose quay runs along x = 80, the land to its west.
// `heights`: the terrain's rows of three (x 0, 50, 100) at z 0, 50, 100.
const canal = (vernacular: string, heights: number[], polygon = [[80, 0], [100, 0], [100, 100], [80, 100]], edge = { from: 140, to: 240 }) => ({
  vernacular_default: vernacular,
  terrain: [{ kind: "near", tile_x: 0, tile_z: 0, cells: 2, spacing_m: 50, heights: new Float32Array(heights) }],
  water: [{ id: 0, level_m: 5, polygon }],
  water_edges: [{ body: 0, ring: 0, kind: "quay", ...edge }],
}) as unknown as World;
const flat = [10, 10, 10, 10, 10, 10, 10, 10, 10];
// A ridge across the quay at z = 50: the ground bends under the quay's middle piece.
const ridge = [10, 10, 10, 14, 14, 14, 10, 10, 10];
const london = styleOf("london"), parapet = london.quayParapet!;
const quayLampsOf = (w: World, style = styleOf(undefined, (w as { vernacular_default?: string }).vernacular_default)) =>
  placeProps(w, undefined, undefined, style).filter((p) => p.index === -1);

describe("the quays' lamps", () => {
  it("follow the style the city is drawn in, as its parapet does, not the world's default", () => {
    const w = canal("berlin", flat);
    const drawnInLondon = quayLampsOf(w, london);
    expect(drawnInLondon.length).toBeGreaterThan(0);
    expect(new Set(drawnInLondon.map((l) => l.model))).toEqual(new Set([london.quayLamps!.model]));
    for (const l of drawnInLondon) expect(l.y).toBeCloseTo(10 + QUAY_COPING_TOP_M + parapet.heightM, 6);
    // Left to the world's default they are Berlin's, on the coping.
    const own = quayLampsOf(w);
    expect(new Set(own.map((l) => l.model))).toEqual(new Set([styleOf("berlin").quayLamps!.model]));
    for (const l of own) expect(l.y).toBeCloseTo(10 + QUAY_COPING_TOP_M, 6);
  });

  it("stand exactly on the parapet's top where the ground bends under it", () => {
    const w = canal("london", ridge);
    const pieces = quayPieces(w);
    const lamps = quayLampsOf(w);
    expect(lamps.map((l) => l.z)).toEqual([90, 70, 50, 30, 10].map((z) => expect.closeTo(z, 6)));
    for (const l of lamps) {
      // The parapet's top runs straight between the ground at its piece's ends.
      const piece = pieces.find((p) => l.z <= p.a[1] + 1e-6 && l.z >= p.b[1] - 1e-6)!;
      const ga = groundHeightAt(w, piece.a[0], piece.a[1])!, gb = groundHeightAt(w, piece.b[0], piece.b[1])!;
      const top = ga + ((gb - ga) * (piece.a[1] - l.z)) / (piece.a[1] - piece.b[1]) + QUAY_COPING_TOP_M + parapet.heightM;
      expect(l.y).toBeCloseTo(top, 6);
      expect(l.x).toBeCloseTo(80 - parapet.thicknessM / 2, 6);
    }
  });

  it("stay on the coping where the wall, having no ground at its end, carries no parapet", () => {
    // The quay runs on to z = −10, past the terrain: its last piece (z 26.7 to −10) draws no wall and no parapet.
    const w = canal("london", flat, [[80, -10], [100, -10], [100, 100], [80, 100]], { from: 150, to: 260 });
    const lamps = quayLampsOf(w);
    const onLast = lamps.filter((l) => l.z < 26);
    expect(onLast.length).toBeGreaterThan(0);
    for (const l of onLast) {
      expect(l.y).toBeCloseTo(10 + QUAY_COPING_TOP_M, 6);
      expect(l.x).toBeCloseTo(80 - QUAY_LAMP_BACK_M, 6);
    }
    for (const l of lamps.filter((l) => l.z > 27)) expect(l.y).toBeCloseTo(10 + QUAY_COPING_TOP_M + parapet.heightM, 6);
  });
});
