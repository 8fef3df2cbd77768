import { describe, expect, it } from "vitest";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { ARCHETYPES, type Archetype, type ArchPalette } from "./archetypes";
import { hex, type Rgb } from "./colour";
import { farColour } from "./masonry";
import { wallKey } from "./slots";
import { styleOf } from "./styles";
import { Bucket } from "../mesh";
import type { World } from "../../world/read";

const world = { terrain: [], centreline: [] } as unknown as World;
const berlin = styleOf("berlin");
const WALL = hex("#d6ccb6"), STONE = hex("#bfb294");

// A Berlin building of one archetype, laid on every storey in the archetype's
// surface and on its ground storey in rustication (colour key "stone").
function build(palette: ArchPalette): Map<number, Bucket> {
  const base = ARCHETYPES.berlin.find((a) => a.name === "bankpalais")!;
  const arch: Archetype = { ...base, fits: [{ styles: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], heightM: [0, 200] }], palettes: [palette], laid: palette.laid ? [palette.laid] : undefined, surfaces: [{ surface: "rustication", roles: ["ground"] }] };
  const out = new Map<number, Bucket>();
  appendCityBuilding(world, { osm_id: "4300007919", use_class: "residential", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 18 } as BuildingRecord,
    { ...berlin, archetypes: [arch], showpieceShare: 0 }, (m) => out.get(m) ?? out.set(m, new Bucket(m)).get(m)!, { detail: "standard" });
  return out;
}
const same = (b: Bucket, v: number, c: Rgb) => [0, 1, 2].every((k) => Math.abs(b.colors.data[3 * v + k] - c[k]) < 2e-3);
// The heights of a bucket's vertices in a colour, and their laid codes.
function inColour(b: Bucket | undefined, c: Rgb): { ys: number[]; codes: number[] } {
  const ys: number[] = [], codes: number[] = [];
  if (b) for (let v = 0; v < b.vertexCount; v++) if (same(b, v, c)) { ys.push(b.positions.data[3 * v + 1]); codes.push(b.laid ? b.laid.data[3 * v] : 0); }
  return { ys, codes };
}

describe("a storey laid in an archetype's surface", () => {
  it("takes the colour the surface names from the palette: rustication in the palette's stone", () => {
    const b = build({ wall: WALL, trim: hex("#ebe4d2"), stone: STONE });
    const rustic = inColour(b.get(wallKey("rustication")), STONE);
    expect(rustic.ys.length).toBeGreaterThan(0);
    // Only the ground storey is rusticated; the storeys above keep the wall's colour.
    expect(Math.max(...rustic.ys)).toBeLessThan(6);
    expect(inColour(b.get(wallKey("rustication")), WALL).ys.length).toBe(0);
  });

  it("keeps the wall's colour where the palette names no colour of that key", () => {
    const b = build({ wall: WALL, trim: hex("#ebe4d2") });
    expect(inColour(b.get(wallKey("rustication")), WALL).ys.length).toBeGreaterThan(0);
  });

  it("lays masonry codes only on storeys in the wall's own colour", () => {
    const laid = { wall: WALL, trim: hex("#ebe4d2"), stone: STONE, laid: "stadtbahn-red" };
    const b = build(laid);
    const far = farColour(berlin.laidMasonry!.palettes["stadtbahn-red"]);
    const walls = [...b.values()];
    const rustic = walls.map((x) => inColour(x, STONE)).flatMap((r) => r.codes);
    const brick = walls.map((x) => inColour(x, far)).flatMap((r) => r.codes);
    expect(rustic.length).toBeGreaterThan(0);
    expect(rustic.every((c) => c === 0)).toBe(true);
    expect(brick.some((c) => c > 0)).toBe(true);
  });
});
