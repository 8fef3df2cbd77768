import { describe, expect, it } from "vitest";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { SLOT } from "./slots";
import { styleOf } from "./styles";
import { Bucket } from "../mesh";
import type { World } from "../../world/read";

// The rows of windows a building's front shows: the wall's foot sits 0.5 m
// below the ground, but its storeys are those of its own height.
describe("a building's storeys", () => {
  const world = { terrain: [], centreline: [] } as unknown as World;
  const glassRows = (style: string, height: number, extra: Partial<BuildingRecord> = {}) => {
    const buckets = new Map<number, Bucket>();
    appendCityBuilding(world, { osm_id: "4300007919", use_class: "residential", footprint: [[0, 0], [16, 0], [16, 10], [0, 10]], height_m: height, surveyed_height: true, roof_shape: "flat", ...extra } as BuildingRecord,
      styleOf(style), (m) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!, { detail: "standard" });
    // The heights of the first wall's panes, to the centimetre.
    const g = buckets.get(SLOT.glass)!, bottoms = new Set<number>();
    for (let v = 0; v < g.vertexCount; v++) if (Math.abs(g.positions.data[3 * v + 2]) < 0.5) bottoms.add(Math.round(g.positions.data[3 * v + 1] * 100));
    // Each row of panes has one foot and one head.
    return bottoms.size / 2;
  };
  it.each([
    // style, height (surveyed), rows of windows
    ["alpine", 10, 3],
    ["alpine", 8.6, 3],
    ["alpine", 7, 2],
    ["alpine", 12.6, 4],
  ])("%s, %d m: %d rows", (style, height, rows) => {
    expect(glassRows(style as string, height as number)).toBe(rows);
  });
});
