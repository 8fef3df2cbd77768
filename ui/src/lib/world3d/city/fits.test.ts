import { describe, expect, it } from "vitest";
import type { Fit } from "./archetypes";
import { eraOf, streetFrontM } from "./facade";
import { styleOf, type CityStyle } from "./styles";
import { fitMatches, pickArchetype, type BuildingFacts } from "./variation";

const facts: BuildingFacts = { windowStyle: 0, height: 18, useClass: "residential", corner: false };
const fit = (extra: Partial<Fit>): Fit => ({ styles: [0], heightM: [10, 30], ...extra });

describe("an archetype's fit filters", () => {
  it.each<[string, Partial<Fit>, Partial<BuildingFacts>, boolean]>([
    ["brick among brick and stone", { wallMaterials: { anyOf: ["brick", "stone"] } }, { wallMaterial: "brick" }, true],
    ["plaster not among brick and stone", { wallMaterials: { anyOf: ["brick", "stone"] } }, { wallMaterial: "plaster" }, false],
    ["glass refused", { wallMaterials: { noneOf: ["glass"] } }, { wallMaterial: "glass" }, false],
    ["brick not refused", { wallMaterials: { noneOf: ["glass"] } }, { wallMaterial: "brick" }, true],
    ["an unknown wall passes", { wallMaterials: { anyOf: ["brick"] } }, {}, true],
    ["an unknown wall fails when only known ones fit", { wallMaterials: { anyOf: ["brick"], knownOnly: true } }, {}, false],
    ["a known wall with only known ones", { wallMaterials: { knownOnly: true } }, { wallMaterial: "stone" }, true],
    ["a roof of slate among slate", { roofMaterials: { anyOf: ["slate"] } }, { roofMaterial: "slate" }, true],
    ["a roof of tiles refused", { roofMaterials: { noneOf: ["roof_tiles"] } }, { roofMaterial: "roof_tiles" }, false],
    ["the wall's material does not answer for the roof", { roofMaterials: { anyOf: ["slate"], knownOnly: true } }, { wallMaterial: "slate" }, false],
    ["listed, asked listed", { listed: true }, { listed: true }, true],
    ["not marked, asked listed", { listed: true }, {}, false],
    ["not marked, asked not listed", { listed: false }, {}, true],
    ["listed, asked not listed", { listed: false }, { listed: true }, false],
    ["gable to the street, asked so", { gableToStreet: true }, { gableToStreet: true }, true],
    ["eaves to the street, asked gable", { gableToStreet: true }, { gableToStreet: false }, false],
    ["gable not known", { gableToStreet: false }, {}, false],
    ["a 20 m front within 12 to 30", { frontM: [12, 30] }, { frontM: 20 }, true],
    ["a 9 m front within 12 to 30", { frontM: [12, 30] }, { frontM: 9 }, false],
    ["no front known", { frontM: [12, 30] }, {}, false],
    ["1905 within 1870 to 1914", { era: { from: 1870, to: 1914 } }, { era: 1905 }, true],
    ["1960 after 1914", { era: { from: 1870, to: 1914 } }, { era: 1960 }, false],
    ["no year, unknowns fit", { era: { from: 1870, unknownFits: true } }, {}, true],
    ["no year", { era: { from: 1870 } }, {}, false],
  ])("%s: %s", (_name, f, b, want) => expect(fitMatches(fit(f), { ...facts, ...b })).toBe(want));

  it.each<[unknown, number | undefined]>([[1905, 1905], ["1905", 1905], ["1905-06-01", 1905], [" 1880..1890", 1880], ["c. 1900", undefined], [undefined, undefined], [1899.7, 1899]])(
    "reads the year of %j as %s", (v, want) => expect(eraOf(v)).toBe(want));

  it("measures the front as the walls that face a street", () => {
    // A 20 × 8 m block with a street along z < 0 only: its 20 m south wall is its front.
    const south = (_x: number, z: number, _nx: number, nz: number) => z < 0.1 && nz < 0;
    expect(streetFrontM([[0, 0], [20, 0], [20, 8], [0, 8]], south)).toBeCloseTo(20, 6);
    expect(streetFrontM([[0, 0], [20, 0], [20, 8], [0, 8]], () => false)).toBe(0);
  });
});

describe("a worship building's archetype", () => {
  const arch = (name: string, classes?: string[]) => ({ name, kind: "ordinary" as const, weight: 1, fits: [{ styles: [0], heightM: [0, 200] as [number, number], ...(classes ? { classes } : {}) }], palettes: [{ wall: [1, 1, 1] as [number, number, number], trim: [1, 1, 1] as [number, number, number] }], cells: {}, runs: [], surfaces: [], balconies: [], parts: [] });
  // A church-named archetype that is not the worship one comes first, so a pick by name shows.
  const style: CityStyle = { ...styleOf("munich"), archetypePick: "first-fit", archetypeClasses: ["worship", "residential"], worshipArchetype: "x-kapelle",
    archetypes: [arch("y-church"), arch("x-kapelle", ["worship"]), arch("z-haus")] };
  it.each<[string, CityStyle, Partial<BuildingFacts>, string | undefined]>([
    ["worship, not a landmark: the style's worship archetype", style, { useClass: "worship" }, "x-kapelle"],
    ["worship, a landmark: the ordinary first fit", style, { useClass: "worship", landmark: true }, "y-church"],
    ["residential: the ordinary first fit", style, { useClass: "residential" }, "y-church"],
    ["London's worship: the first of its two churches", styleOf("london"), { useClass: "worship" }, "ldn-wren-church"],
    ["New York's worship", styleOf("nyc"), { useClass: "worship" }, "nyc-church"],
    ["Munich's worship", styleOf("munich"), { useClass: "worship" }, "muc-kirche"],
  ])("%s", (_n, st, b, want) => expect(pickArchetype(4242, st, { ...facts, height: 20, ...b })?.archetype.name).toBe(want));
});
