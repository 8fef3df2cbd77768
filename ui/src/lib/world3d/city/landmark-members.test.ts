import { describe, expect, it } from "vitest";
import type { Detail } from "./elements";
import { LandmarkKit, type WorldLandmark } from "./landmark-kit";
import { catalogueEntry, fontaineDeVarsovie, LANDMARK_BUILDERS, LANDMARK_CATALOGUE, LATTICE_SPIRE_M, latticeTower, type LandmarkBuilder, type LandmarkContext } from "./landmarks";

const ctx = { bridges: [], groundAt: () => 0, pavementAt: () => undefined, seenEdges: [], viaductEnds: [] } as unknown as LandmarkContext;
const build = (builder: LandmarkBuilder, key: string, detail: Detail) => {
  const l: WorldLandmark = { key, x: 0, z: 0, bearing_deg: 0 };
  const kit = new LandmarkKit(l, 0, 0);
  builder(kit, l, detail, ctx);
  const { pieces } = kit.finish();
  return new Map([...pieces].map(([name, p]) => [name, p.bucket]));
};
const count = (m: Map<string, { vertexCount: number }>, name: string) => m.get(name)?.vertexCount ?? 0;
const heights = (b: { positions: { data: Float32Array }; vertexCount: number } | undefined) => (b ? Array.from(b.positions.data.subarray(0, 3 * b.vertexCount)).filter((_, i) => i % 3 === 1) : []);

describe("the lattice tower", () => {
  const [plain, standard, rich] = (["plain", "standard", "rich"] as Detail[]).map((d) => build(latticeTower, "eiffel-tower", d));
  it("stands its base, legs, platforms and top at every detail, in its wall and glass only", () => {
    for (const m of [plain, standard, rich]) {
      expect(Math.max(...heights(m.get("wall")))).toBeCloseTo(LATTICE_SPIRE_M, 3);
      expect([...m.keys()].every((k) => k === "wall" || k === "glass")).toBe(true);
    }
  });
  it("adds its galleries' bays at standard and its arches and lattices at rich", () => {
    expect(count(plain, "glass")).toBe(0);
    expect(count(standard, "glass")).toBeGreaterThan(0);
    expect(count(rich, "glass")).toBe(count(standard, "glass"));
    expect(count(standard, "wall")).toBeGreaterThan(count(plain, "wall"));
    // Bracing on every stage of four legs: many times the members of the plain tower.
    expect(count(rich, "wall")).toBeGreaterThan(3 * count(standard, "wall"));
  });
  it("is the catalogue's lattice tower", () => {
    expect(LANDMARK_BUILDERS["eiffel-tower"]).toBe(latticeTower);
    expect(catalogueEntry("eiffel-tower")).toBeDefined();
  });
});

describe("the fountain of the terraced gardens", () => {
  const entry = catalogueEntry("fontaine-de-varsovie")!;
  const water = entry.water as { name: string; level_m: number }[], carve = entry.carve as { name: string; level_m: number }[];
  it("draws every pool of its catalogue water at its level, in the jet material, and every cut's floor in the paving", () => {
    const m = build(fontaineDeVarsovie, "fontaine-de-varsovie", "plain");
    const jet = new Set(heights(m.get("jet")).map((y) => y.toFixed(3))), floor = new Set(heights(m.get("paving")).map((y) => y.toFixed(3)));
    for (const p of water) expect(jet.has(p.level_m.toFixed(3)), p.name).toBe(true);
    for (const c of carve) expect(floor.has(c.level_m.toFixed(3)), c.name).toBe(true);
    // Channel, ring pool, upper and raised basins of both sides, cascades; beds, parterre, terraces, apron, forecourt.
    expect(water.map((p) => p.name)).toEqual(expect.arrayContaining(["channel", "ring pool", "upper basin west", "upper basin east", "raised basin west", "raised basin east", "cascade west", "cascade east"]));
    expect(carve.map((c) => c.name)).toEqual(expect.arrayContaining(["channel bed", "pool bed", "parterre", "terraces", "apron", "forecourt"]));
  });
  it("plays its jets from standard, more at rich", () => {
    const [plain, standard, rich] = (["plain", "standard", "rich"] as Detail[]).map((d) => build(fontaineDeVarsovie, "fontaine-de-varsovie", d));
    expect(count(standard, "jet")).toBeGreaterThan(count(plain, "jet"));
    expect(count(rich, "jet")).toBeGreaterThan(count(standard, "jet"));
    expect(count(rich, "wall")).toBe(count(plain, "wall"));
  });
  it("fails plainly when its catalogue entry is missing", () => {
    const at = LANDMARK_CATALOGUE.findIndex((e) => e.key === "fontaine-de-varsovie");
    const [kept] = LANDMARK_CATALOGUE.splice(at, 1);
    try {
      expect(() => build(fontaineDeVarsovie, "fontaine-de-varsovie", "standard")).toThrow("fontaine-de-varsovie is not in the registry");
    } finally { LANDMARK_CATALOGUE.splice(at, 0, kept); }
  });
});

describe("the telling members' builders", () => {
  const MATERIALS = new Set(["wall", "glass", "jet", "paving", "clear-glass", "screen"]);
  const total = (m: Map<string, { vertexCount: number }>) => [...m.values()].reduce((a, b) => a + b.vertexCount, 0);
  it.each([
    // [key, what grows at standard, what grows at rich]
    ["eiffel-tower", "glass", "wall"], ["30-st-mary-axe", "wall", "wall"], ["friedensengel", "glass", "wall"], ["maximilianeum", "glass", "wall"],
    ["wellington-barracks", "glass", "wall"], ["tower-bridge", "glass", "wall"], ["westminster-bridge", "wall", "wall"], ["fontaine-de-varsovie", "jet", "jet"],
  ])("%s grows its %s at standard and its %s at rich, in landmark materials only", (key, atStandard, atRich) => {
    const [plain, standard, rich] = (["plain", "standard", "rich"] as Detail[]).map((d) => build(LANDMARK_BUILDERS[key], key, d));
    expect(count(standard, atStandard)).toBeGreaterThan(count(plain, atStandard));
    expect(count(rich, atRich)).toBeGreaterThan(count(standard, atRich));
    expect(total(plain)).toBeGreaterThan(0);
    for (const m of [plain, standard, rich]) for (const k of m.keys()) expect(MATERIALS.has(k), k).toBe(true);
  });

  it.each(["friedensengel", "maximilianeum"])("%s paves the floors of its catalogue cuts", (key) => {
    const floors = new Set(heights(build(LANDMARK_BUILDERS[key], key, "plain").get("paving")).map((y) => y.toFixed(3)));
    const carve = catalogueEntry(key)!.carve as { name: string; level_m: number }[];
    expect(carve.length).toBeGreaterThan(0);
    for (const c of carve) expect(floors.has(c.level_m.toFixed(3)), c.name).toBe(true);
  });

  it.each([
    ["tower-bridge", "deck_paved", "paving"], ["westminster-bridge", "deck_paved", "paving"], ["friedensengel", "takes_water", "jet"],
  ])("%s, whose entry gives %s, draws its %s piece", (key, field, piece) => {
    expect(catalogueEntry(key)![field]).toBe(true);
    expect(count(build(LANDMARK_BUILDERS[key], key, "plain"), piece)).toBeGreaterThan(0);
  });

  it.each([["30-st-mary-axe", "skyline_reach_m", 600], ["maximilianeum", "floor_m", 526], ["london-eye", "no_view_window", true], ["wellington-barracks", "no_view_window", true], ["friedensengel", "keeps_view_window", true], ["east-side-gallery", "pavement_front", true]])(
    "the catalogue gives %s its %s", (key, field, value) => {
      expect(catalogueEntry(key)?.[field]).toBe(value);
    });
});
