import { describe, expect, it } from "vitest";
import { buildPavingTextures, defaultPavingOf, pavingById, pavingLayers, pavingTextureSize, PAVINGS } from "./paving";

describe("paving textures", () => {
  it("lays every staggered or diagonal paving so that it repeats on its period", () => {
    for (const p of PAVINGS) {
      const b = p.bond;
      if (b.kind === "staggered_rows") {
        expect(p.period_m / b.row_m!, `${p.id} rows`).toBeCloseTo(Math.round(p.period_m / b.row_m!), 9);
        expect(p.period_m / b.offset_step_m!, `${p.id} steps`).toBeCloseTo(Math.round(p.period_m / b.offset_step_m!), 9);
      }
      if (b.kind === "diagonal") expect(p.period_m).toBeCloseTo(b.slab_m! * 8 * Math.SQRT2, 9);
    }
    expect(pavingById("berlin-slabs")?.bands).toEqual({ paving: "berlin-mosaic", kerb_m: 0.9, building_m: 0.6 });
  });

  it("gives two layers to each known paving and the city's default, in order", () => {
    const cases: { ids: string[]; vernacular?: string; layers: Record<string, number> }[] = [
      { ids: ["london-setts", "london-flags"], vernacular: "london", layers: { "london-setts": 0, "london-flags": 2 } },
      { ids: ["no-such-paving", "gravel"], vernacular: "berlin", layers: { gravel: 0, "berlin-slabs": 2 } },
      { ids: [], vernacular: "somewhere", layers: { "plain-concrete": 0 } },
      { ids: ["paris-dalles", "paris-dalles"], vernacular: "paris", layers: { "paris-dalles": 0 } },
    ];
    for (const c of cases) {
      expect(pavingLayers(c.ids, c.vernacular)).toEqual(c.layers);
      const t = buildPavingTextures({ ids: c.ids, vernacular: c.vernacular, size: 16 });
      expect(t.layerOf).toEqual(c.layers);
      expect(t.depth).toBe(2 * Object.keys(c.layers).length);
      expect(t.data.length).toBe(16 * 16 * 4 * t.depth);
      for (const id of Object.keys(c.layers)) expect(t.periods[id]).toBe(pavingById(id)!.period_m);
    }
    expect(defaultPavingOf(undefined)).toBe("plain-concrete");
    expect([pavingTextureSize("standard"), pavingTextureSize("high")]).toEqual([512, 1024]);
  });

  it("draws the same bytes every time, and different pavings differently", () => {
    const a = buildPavingTextures({ ids: ["london-flags", "berlin-mosaic"], size: 64 });
    const b = buildPavingTextures({ ids: ["london-flags", "berlin-mosaic"], size: 64 });
    expect(Buffer.from(a.data).equals(Buffer.from(b.data))).toBe(true);
    const layer = (t: typeof a, k: number) => Buffer.from(t.data.subarray(k * 64 * 64 * 4, (k + 1) * 64 * 64 * 4));
    expect(layer(a, 0).equals(layer(a, 2))).toBe(false);
    for (let i = 3; i < a.data.length; i += 4) if (a.data[i] !== 255) throw new Error("alpha not opaque");
  });

  it("darkens and lowers the joints between rows of flags, and lays plain concrete without joints", () => {
    const size = 512;
    const t = buildPavingTextures({ ids: ["london-flags"], vernacular: "london", size });
    const rowMean = (layer: number, yM: number) => {
      const j = Math.floor((yM / 3.6) * size);
      let sum = 0;
      for (let i = 0; i < size; i++) sum += t.data[(layer * size * size + j * size + i) * 4];
      return sum / size;
    };
    // The first row starts at the kerbstone width (0.3 m) modulo the row (0.6 m).
    for (const joint of [0.3, 0.9, 2.1]) {
      expect(rowMean(0, joint)).toBeLessThan(0.8 * rowMean(0, joint + 0.3));
      expect(rowMean(1, joint)).toBeLessThan(0.2 * rowMean(1, joint + 0.3));
    }
    const plain = buildPavingTextures({ ids: ["plain-concrete"], size: 128 });
    let low = 0;
    for (let p = 128 * 128 * 4; p < plain.data.length; p += 4) if (plain.data[p] < 128) low++;
    expect(low).toBe(0);
  });
});
