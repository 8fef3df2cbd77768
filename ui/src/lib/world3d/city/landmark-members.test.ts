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
