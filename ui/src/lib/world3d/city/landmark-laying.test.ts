import { describe, expect, it } from "vitest";
import { ChunkBuilder, type ChunkPlan } from "../chunk";
import { Bucket } from "../mesh";
import { appendLandmark, LANDMARK_BUILDERS, LANDMARK_CATALOGUE } from "./landmarks";
import { farColour, laidAround, LAID_MASONRY, MasonryError, type LaidPalette } from "./masonry";
import { SLOT } from "./slots";
import { CITY_STYLES, styleOf } from "./styles";

describe("the landmark catalogue", () => {
  it("gives only the use classes a landmark may have", () => {
    const classes = ["monument", "culture", "worship", "civic", "office", "apartments", "structure", "hospitality", "retail", "education", "commercial", "mixed", "tower", "industrial", "residential", "health"];
    const given = LANDMARK_CATALOGUE.map((e: { use_class?: string }) => e.use_class).filter((c): c is string => c !== undefined);
    expect(given.filter((c) => !classes.includes(c))).toEqual([]);
  });
});

describe("a landmark's laid runs", () => {
  it("lay only the wall vertices of the run's colour, all three channels alike", () => {
    const brick: [number, number, number] = [0.5, 0.2, 0.1], bluer: [number, number, number] = [0.5, 0.2, 0.6];
    LANDMARK_BUILDERS["laying-fixture"] = (kit) => kit.laid("stadtbahn-red", brick, () => {
      kit.block("wall", 0, 4, 0, 1, 1, 3, brick);
      kit.block("wall", 0, 4, 2, 3, 1, 3, bluer);
    });
    try {
      const b = new Map<number, Bucket>();
      appendLandmark({ key: "laying-fixture", x: 0, z: 0 }, "standard", () => 0, "berlin", (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!);
      const wall = b.get(SLOT["landmark wall"])!, C = wall.colors.view(), L = wall.laid!.view();
      const laidBlues = new Set<number>();
      for (let v = 0; v < wall.vertexCount; v++) if (L[3 * v]) laidBlues.add(+C[3 * v + 2].toFixed(3));
      expect([...laidBlues]).toEqual([0.1]);
      expect(wall.vertexCount).toBe(72);
    } finally {
      delete LANDMARK_BUILDERS["laying-fixture"];
    }
  });
});

describe("laying a palette round a colour", () => {
  const base: LaidPalette = { bond: "stretcher", units: [{ colour: [0.5, 0.3, 0.2], weight: 1 }], mortar: [0.7, 0.7, 0.7], grime: 0.2 };
  // Brick stock has six units, ashlar four, rubble five: the palette's family picks them, else its bond.
  it.each([
    ["a brick bond of no family", {}, 6],
    ["a brick bond of the ashlar family", { family: "ashlar" }, 4],
    ["an ashlar bond of the rubble family", { bond: "ashlar", family: "rubble" }, 5],
    ["a rubble bond of a family without stock", { bond: "rubble", family: "portland" }, 5],
  ])("takes its stock for %s", (_name, o, units) => {
    const round = laidAround({ ...base, ...o } as LaidPalette, [0.55, 0.4, 0.3]);
    expect(round.units).toHaveLength(units);
    farColour(round).forEach((c, i) => expect(c).toBeCloseTo([0.55, 0.4, 0.3][i], 9));
  });

  it("shows a lattice from afar halfway between its laid units and its backing", () => {
    const gitter = LAID_MASONRY.berlin.palettes.gitter;
    const laid = farColour({ ...gitter, bond: "stretcher", backing: undefined });
    farColour(gitter).forEach((c, i) => expect(c).toBeCloseTo((laid[i] + gitter.backing![i]) / 2, 9));
  });
});

describe("loading the styles a world builds in", () => {
  it("stops on a broken laid masonry in a style only the world's buildings name", () => {
    const broken = { ...styleOf("london"), key: "broken-fixture", laidMasonry: { palettes: {} } };
    CITY_STYLES.push(broken);
    try {
      const plan = (buildings: unknown[]) => ({ world: { vernacular_default: "berlin", buildings } }) as unknown as ChunkPlan;
      expect(() => new ChunkBuilder(plan([{ vernacular: "london" }]))).not.toThrow();
      expect(() => new ChunkBuilder(plan([{ vernacular: "broken-fixture" }]))).toThrow(MasonryError);
      expect(() => new ChunkBuilder(plan([{ vernacular: "broken-fixture" }]))).toThrow("laid masonry holds 0 palettes; one to 254");
    } finally {
      CITY_STYLES.splice(CITY_STYLES.indexOf(broken), 1);
    }
  });
});
