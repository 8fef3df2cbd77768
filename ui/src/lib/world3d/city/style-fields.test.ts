import * as THREE from "three";
import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import { WaysAndWater } from "../ways-water-scene";
import { makeChunkMaterials } from "./materials";
import { CITY_STYLES, resolveFacade, styleOf, type CityStyle, type GroundPlan } from "./styles";
import { groundPlanOf } from "./variation";

// A material colour back in sRGB fractions.
const srgb = (c: THREE.Color) => { const o = { r: 0, g: 0, b: 0 }; c.getRGB(o, THREE.SRGBColorSpace); return [o.r, o.g, o.b].map((v) => +v.toFixed(4)); };
const isRgb = (c: unknown) => Array.isArray(c) && c.length === 3 && c.every((v) => typeof v === "number" && v >= 0 && v <= 1);

describe("every city style's record", () => {
  it.each(CITY_STYLES.map((s) => [s.key, s] as const))("%s fills the shopfront, surface, masonry, glazing bar, zone, paving, bridge, quay and tree pit fields", (_k, s) => {
    expect(s.shopfrontSillM).toBeGreaterThan(0);
    expect(s.shopfrontHeadM).toBeGreaterThan(0);
    expect(s.surfaceStrength).toBeGreaterThan(0);
    for (const u of [s.masonry.brick, s.masonry.ashlar, s.masonry.rustication]) { expect(u.unitWidthM).toBeGreaterThan(u.courseHeightM); expect(u.courseHeightM).toBeGreaterThan(0); }
    for (const c of [s.glazingBarColour, s.bridges.paint, s.bridges.concrete, s.quays.stone]) expect(isRgb(c)).toBe(true);
    expect(Array.isArray(s.zones)).toBe(true);
    expect(typeof s.pavedGround).toBe("boolean");
    expect(typeof s.treePits).toBe("boolean");
  });
  it("names the zones of the styles whose roofs and fits tell them apart", () => {
    expect(styleOf("munich").zones).toContain("altstadt");
    expect(styleOf("london").zones.length).toBeGreaterThan(0);
    expect(styleOf("london").treePits).toBe(true);
  });
});

describe("a building's ground plan", () => {
  const plan = (bays: GroundPlan["bays"], widthRatio: number, own: { sillM?: number; headM?: number } = {}): GroundPlan => ({ bays, entranceSpacingM: 9, shopfront: { widthRatio, heightM: 3, ...own } });
  // London with plans that differ in their shopfronts, so that the one used shows.
  const london: CityStyle = { ...styleOf("london"), shopShare: 1, groundPlans: { shop: plan(["shopfront", "pier"], 0.8), residential: plan(["window"], 0.7), pub: plan(["shopfront", "window"], 0.6, { sillM: 0.7 }) } };
  const given = plan(["pier", "shopfront", "window"], 0.5, { headM: 0.5 });
  it.each<[string, CityStyle["facades"][string]["groundPlan"], string | undefined, number | undefined, number, number]>([
    // facade's plan, kind drawn, shopfront width ratio, sill, head
    ["none", "none", undefined, undefined, 0, 0],
    ["a shop", "shop", "shop", 0.8, 0.4, 0.35],
    ["a pub, with its own shopfront and sill", "pub", "pub", 0.6, 0.7, 0.35],
    ["a residential one, rolled a shop at share 1", "residential", "shop", 0.8, 0.4, 0.35],
    ["one given outright, used as given (no shop roll)", given, "explicit", 0.5, 0.4, 0.5],
  ])("%s", (_n, groundPlan, kind, width, sill, head) => {
    const style: CityStyle = { ...london, facades: { ...london.facades, retail: { groundPlan } } };
    const got = groundPlanOf(123456, style, resolveFacade(style, "retail"));
    expect(got?.kind).toBe(kind);
    if (!got) return;
    expect(got.shopfront).toEqual({ widthRatio: width, heightM: 3, sillM: sill, headM: head });
    const from = groundPlan === given ? given : style.groundPlans[got.kind as "shop" | "pub"]!;
    // The bays are the plan's own, turned by the building's phase.
    const k = got.bays.length, turned = Array.from({ length: k }, (_, p) => [...from.bays.slice(p), ...from.bays.slice(0, p)].join());
    expect(turned).toContain(got.bays.join());
  });
});

describe("the city style's stone and paint", () => {
  it("colour the bridge kit's materials and the quays' stone", () => {
    const bridges = { paint: [0.5, 0, 0] as [number, number, number], concrete: [0, 0, 0.5] as [number, number, number] };
    const byKind = new Map(makeChunkMaterials(undefined, { bridges, stone: [0, 0.5, 0] }).map((m) => [m.userData.slot as string, m.userData.base as THREE.Color]));
    expect(srgb(byKind.get("bridge kit")!)).toEqual([0.5, 0, 0]);
    expect(srgb(byKind.get("stone")!)).toEqual([0, 0.5, 0]);
    expect(srgb(byKind.get("concrete")!)).toEqual([0, 0, 0.5]);
  });
  it.each(["berlin", "paris", "london", "atlantis"])("lay the weirs of a world in style %s", (key) => {
    const ww = new WaysAndWater({ kind: "place", vernacular_default: key, ways: [], weirs: [] } as unknown as World, new THREE.Scene(), "medium");
    const got = srgb((ww as unknown as { weirMaterial: THREE.MeshStandardMaterial }).weirMaterial.color);
    styleOf(key).quays.stone.forEach((v, i) => expect(got[i]).toBeCloseTo(v, 3));
  });
});
