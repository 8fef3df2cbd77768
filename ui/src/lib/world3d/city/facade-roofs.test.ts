import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import { Bucket } from "../mesh";
import { osmId32 } from "./choice";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { roofStones } from "./shingles";
import { SLOT } from "./slots";
import { styleOf, type CityStyle } from "./styles";

const world = { terrain: [], centreline: [] } as unknown as World;
const draw = (b: BuildingRecord, style: CityStyle, detail: "plain" | "standard" = "standard") => {
  const m = new Map<number, Bucket>();
  appendCityBuilding(world, b, style, (k) => m.get(k) ?? m.set(k, new Bucket(k)).get(k)!, { detail });
  return m;
};
const ys = (b: Bucket | undefined) => b ? Array.from(b.positions.view()).filter((_, i) => i % 3 === 1) : [];
const rect = (x0: number, z0: number, x1: number, z1: number) => [[x0, z0], [x1, z0], [x1, z1], [x0, z1]] as [number, number][];

describe("which roof a building gets", () => {
  it("roofs a windowed farm building with a barn window style as a barn: shingles without stones", () => {
    const vinschgau = styleOf("vinschgau");
    // The same building in the same style, once with its barn glazing and once with that glazing taken away.
    const noBarn: CityStyle = { ...vinschgau, windowStyles: vinschgau.windowStyles.map((w) => ({ ...w, glazing: "sash" })) };
    const roof = (id: string, style: CityStyle) => draw({ osm_id: id, use_class: "house", footprint: rect(0, 0, 12, 9), parts: [], height_m: 7, roof_shape: "gabled" } as BuildingRecord, style).get(SLOT.roof)!.vertexCount;
    const ids = Array.from({ length: 200 }, (_, i) => String(900 + i)).filter((i) => roofStones(osmId32(i), 0, 10, 5).length > 0);
    const differ = ids.filter((id) => roof(id, vinschgau) !== roof(id, noBarn));
    // Some of these houses draw the barn window style; each of them loses its stones (or gets a metal roof), none gains any.
    expect(differ.length).toBeGreaterThan(0);
    for (const id of differ) expect(roof(id, vinschgau)).toBeLessThan(roof(id, noBarn));
  });

  it("gives a four-cornered gabled roof in a style without gable roofs the inset roof, its top flat at the inset's rise", () => {
    const paris: CityStyle = { ...styleOf("paris"), mansard: false, mansardWhere: undefined };
    const m = draw({ osm_id: "4711", use_class: "apartments", footprint: rect(0, 0, 20, 12), parts: [], height_m: 15, surveyed_height: true, roof_shape: "gabled" } as BuildingRecord, paris);
    const top = Math.max(...ys(m.get(SLOT.roof)));
    expect(top).toBeCloseTo(15 + paris.roofInsetM * paris.roofPitch, 4);
    // No gable triangle rises in the wall above the eave and parapet.
    expect(Math.max(...ys(m.get(SLOT.wall)))).toBeLessThan(top - 1);
  });
});

describe("mansard dormers", () => {
  it("key each part's dormer panes with that part's own index", () => {
    const paris: CityStyle = { ...styleOf("paris"), mansard: true };
    const part = (x0: number) => ({ footprint: rect(x0, 0, x0 + 18, 12), height_m: 15, roof_shape: "flat" });
    const m = draw({ osm_id: "4711", use_class: "apartments", footprint: rect(0, 0, 118, 12), parts: [part(0), part(100)], height_m: 15 } as unknown as BuildingRecord, paris);
    const g = m.get(SLOT.glass)!, P = g.positions.view(), K = g.windowKeys!.view();
    // The dormer panes stand above the eave; compare the seeds of the two parts' panes in their drawing order.
    const seeds = (far: boolean) => { const out: number[] = []; for (let v = 0; v < g.vertexCount; v++) if (P[3 * v + 1] > 15.3 && (P[3 * v] > 50) === far) out.push(K[3 * v]); return out; };
    const a = seeds(false), b = seeds(true);
    expect(a.length).toBeGreaterThan(0);
    expect(b.length).toBe(a.length);
    expect(b).not.toEqual(a);
  });
});

describe("the plinth", () => {
  it("breaks under an archetype's arcade and runs along the other walls", () => {
    const base = styleOf("paris");
    const rivoli = base.archetypes.find((a) => a.name === "rivoli")!;
    // Only the arcaded archetype, fitting any street; the same without its arcade for comparison.
    const only = (parts: typeof rivoli.parts): CityStyle => ({ ...base, archetypes: [{ ...rivoli, parts, fits: rivoli.fits.map((f) => ({ ...f, styles: base.windowStyles.map((_, i) => i), streets: undefined })) }] });
    const plinthOn = (m: Map<number, Bucket>, edge: (x: number, z: number) => boolean) => {
      let n = 0;
      for (const b of m.values()) {
        const P = b.positions.view(), C = b.colors.view();
        for (let v = 0; v < b.vertexCount; v++) {
          const c = [C[3 * v], C[3 * v + 1], C[3 * v + 2]];
          if (c.every((x, i) => Math.abs(x - base.plinthColour[i]) < 1e-3) && P[3 * v + 1] < base.plinthHeightM + 1e-3 && edge(P[3 * v], P[3 * v + 2])) n++;
        }
      }
      return n;
    };
    // Vertices inside a wall's length (its corners belong to the side walls too).
    const front = (x: number, z: number) => Math.abs(z) < 0.05 && x > 0.05 && x < 23.95, back = (x: number, z: number) => Math.abs(z - 12) < 0.05 && x > 0.05 && x < 23.95;
    const rec = { osm_id: "4711", use_class: "apartments", footprint: rect(0, 0, 24, 12), parts: [], height_m: 18, surveyed_height: true } as BuildingRecord;
    const arcaded = draw(rec, only(rivoli.parts)), bare = draw(rec, only([]));
    expect(plinthOn(bare, front)).toBeGreaterThan(0);
    expect(plinthOn(arcaded, front)).toBe(0);
    expect(plinthOn(arcaded, back)).toBe(plinthOn(bare, back));
  });
});
