import { describe, expect, it } from "vitest";
import { Bucket } from "./mesh";
import { BRIDGE_PASS_BODIES, bridgeKit, GRANITE_TINT, MATERIAL, SANDSTONE_TINT } from "./structures";
import { routeWorld } from "./fixtures.test-helpers";

// A 60 m deck of 10 m along x, 6 m over water at 0 m, with one pier at 30 m.
function stoneColours(kind: string): { colours: Set<string>; pierColours: Set<string> } {
  const line = Array.from({ length: 13 }, (_, i) => [i * 5, 6, 0]);
  const world = routeWorld([[60, 0]], { ways: [{ id: 9, piece: 0, class: "tertiary", width_m: 10, polyline: line, height_m: line.map(() => 6) }], water: [{ level_m: 0, polygon: [[-10, -80], [70, -80], [70, 50], [-10, 50]] }], vernacular_default: "berlin" });
  const kit = bridgeKit(world, { runs: [{ way: { id: 9, piece: 0 }, from_m: 0, to_m: 60 }], beneath: { water: { body: 0 } }, kind, piers: [{ arc_m: 30, bearing_deg: 0 }] })!;
  const buckets = new Map<number, Bucket>();
  BRIDGE_PASS_BODIES.kit(kit, (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
  const stone = buckets.get(MATERIAL.stone)!, p = stone.positions.view(), c = stone.colors.view();
  const colours = new Set<string>(), pierColours = new Set<string>();
  for (let i = 0; i < p.length; i += 3) {
    const key = [c[i], c[i + 1], c[i + 2]].map((v) => v.toFixed(3)).join(",");
    colours.add(key);
    // Below the deck within 3 m of the pier's middle: the pier.
    if (Math.abs(p[i] - 30) < 3 && p[i + 1] < 4) pierColours.add(key);
  }
  return { colours, pierColours };
}
const key = (t: number[]) => t.map((v) => v.toFixed(3)).join(",");

describe("the stone of a bridge's piers", () => {
  it.each([
    ["steel_girder", "granite", GRANITE_TINT],
    ["deck_arch", "sandstone", SANDSTONE_TINT],
  ])("of a %s is %s over the city's stone colour", (kind, _stone, tint) => {
    expect([...stoneColours(kind).pierColours]).toEqual([key(tint)]);
  });
  it("keeps the girder bridge's end pylons in the city's stone itself", () => {
    expect(stoneColours("steel_girder").colours).toEqual(new Set([key(GRANITE_TINT), key([1, 1, 1])]));
  });
});
