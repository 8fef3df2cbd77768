import { describe, expect, it } from "vitest";
import type { World } from "../world/read";
import { CITY_STYLES, styleOf } from "./city/styles";
import { placeProps } from "./props";
import { QUAY_LAMP_BACK_M, quayLamps } from "./quay-lamps";

// Flat ground at 10 m over [0, 100]²; a canal over x 80–100 whose quay runs
// along x = 80 from z = 100 to z = 0 (100 m: three pieces of 40 m or less).
const ground = (x: number, z: number) => (x >= 0 && x <= 100 && z >= 0 && z <= 100 ? 10 : undefined);
const worldOf = (vernacular: string, edges = [{ body: 0, ring: 0, kind: "quay", from: 140, to: 240 }]) => ({
  vernacular_default: vernacular,
  terrain: [{ kind: "near", tile_x: 0, tile_z: 0, cells: 1, spacing_m: 100, heights: new Float32Array([10, 10, 10, 10]) }],
  water: [{ id: 0, level_m: 7, polygon: [[80, 0], [100, 0], [100, 100], [80, 100]] }],
  water_edges: edges,
}) as unknown as World;

describe("lamps along the quays", () => {
  it("stand on the land side of the coping at the style's spacing, kept across the edge's pieces", () => {
    const style = { ...styleOf("berlin"), quayLamps: { model: "schinkel", spacingM: 25 } };
    const lamps = quayLamps(worldOf("berlin"), style);
    expect(lamps.map((l) => [l.x, l.z])).toEqual([12.5, 37.5, 62.5, 87.5].map((d) => [80 - QUAY_LAMP_BACK_M, 100 - d]));
    expect(new Set(lamps.map((l) => l.model))).toEqual(new Set(["schinkel"]));
    // Facing the land, away from the water.
    for (const l of lamps) expect(Math.sin(l.rotation)).toBeCloseTo(-1, 6);
  });

  it.each([
    ["a style that sets none", "alpine", [{ body: 0, ring: 0, kind: "quay", from: 140, to: 240 }], 0],
    ["a natural bank", "berlin", [{ body: 0, ring: 0, kind: "natural", from: 140, to: 240 }], 0],
    ["pitched stone", "berlin", [{ body: 0, ring: 0, kind: "pitched_stone", from: 140, to: 240 }], 4],
  ])("for %s: %i lamps", (_what, vernacular, edges, n) => {
    expect(quayLamps(worldOf(vernacular, edges), styleOf(vernacular))).toHaveLength(n);
  });

  it("every city style that sets them names a lamp model and a spacing", () => {
    for (const s of CITY_STYLES.filter((s) => s.quayLamps)) {
      expect(quayLamps(worldOf(s.key), s).length, s.key).toBeGreaterThan(0);
    }
  });

  it("join the world's props, standing on the coping", () => {
    const placed = placeProps(worldOf("paris"), ground).filter((p) => p.index === -1);
    expect(placed.length).toBe(Math.floor((100 - 12) / 24) + 1);
    for (const p of placed) expect([p.kind, p.model, p.on, p.y]).toEqual(["lamp", "candelabre", "edge", 10.15]);
  });
});
