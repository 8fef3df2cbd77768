import { describe, expect, it } from "vitest";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { ELEMENTS, FASHION_HOUSES, flagshipOf, shopSignName, shopSignWidth, waterTanksOf, type CellContext, type ElementWriter, type RunContext, type WallFrame } from "./elements";
import { letterText, textUnits, TYPEFACES, type Typeface } from "./lettering";
import { ARCHETYPES, type Archetype } from "./archetypes";
import { osmId32 } from "./choice";
import { hex, type Rgb } from "./colour";
import { farColour } from "./masonry";
import { SLOT } from "./slots";
import { styleOf, type CityStyle } from "./styles";
import { Bucket } from "../mesh";
import type { World } from "../../world/read";

interface Rec { bucket: string; colour: Rgb; s0: number; s1: number; y0: number; y1: number; d0: number; d1: number }
// A writer that keeps every box, painting each colour key a colour of its own.
function recorder(frame: WallFrame = { ox: 0, oz: 0, ax: 1, az: 0, nx: 0, nz: -1 }): { w: ElementWriter; boxes: Rec[]; keyOf: (c: Rgb) => string | undefined } {
  const boxes: Rec[] = [], keys: string[] = [];
  const w: ElementWriter = {
    frame,
    box: (bucket, colour, s0, s1, y0, y1, d0, d1) => { boxes.push({ bucket, colour, s0, s1, y0, y1, d0, d1 }); },
    plate: (bucket, colour, s0, s1, y0, y1, d) => { boxes.push({ bucket, colour, s0, s1, y0, y1, d0: d, d1: d }); },
    colourOf: (key) => { if (!keys.includes(key)) keys.push(key); return [keys.indexOf(key) / 100, 0, 0]; },
  };
  return { w, boxes, keyOf: (c) => keys[Math.round(c[0] * 100)] };
}

type Buckets = Map<number, Bucket>;
const world = { terrain: [], centreline: [] } as unknown as World;
function build(style: CityStyle, b: Partial<BuildingRecord>, detail: "standard" | "rich" = "standard"): Buckets {
  const out: Buckets = new Map();
  appendCityBuilding(world, { osm_id: "4300007919", use_class: "residential", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 18, ...b } as BuildingRecord, style,
    (m) => out.get(m) ?? out.set(m, new Bucket(m)).get(m)!, { detail });
  return out;
}
// The distinct vertex colours of a bucket, as hex-like keys.
function coloursOf(b: Bucket | undefined): Set<string> {
  const out = new Set<string>();
  if (b) for (let v = 0; v < b.vertexCount; v++) out.add([0, 1, 2].map((k) => b.colors.data[3 * v + k].toFixed(3)).join(","));
  return out;
}
const key = (c: Rgb) => c.map((x) => x.toFixed(3)).join(",");
const count = (b: Bucket | undefined, c: Rgb) => { let n = 0; if (b) for (let v = 0; v < b.vertexCount; v++) if (key([b.colors.data[3 * v], b.colors.data[3 * v + 1], b.colors.data[3 * v + 2]]) === key(c)) n++; return n; };

describe("lettering", () => {
  it.each(TYPEFACES.map((f) => [f]))("in %s keeps every box inside its field and fits a long text by shrinking it", (face) => {
    for (const [text, s1] of [["ORSOLINI", 6], ["GRANVILLE & ASH", 2]] as const) {
      const { w, boxes } = recorder();
      const n = letterText(w, "signage", [1, 1, 1], text, face as Typeface, 0, s1, 1, 1.5, 0.12);
      expect(n).toBe(boxes.length);
      expect(n).toBeGreaterThan(text.replace(/ /g, "").length);
      for (const b of boxes) {
        expect(b.s0).toBeGreaterThanOrEqual(-1e-9); expect(b.s1).toBeLessThanOrEqual(s1 + 1e-9);
        expect(b.y0).toBeGreaterThanOrEqual(1 - 1e-9); expect(b.y1).toBeLessThanOrEqual(1.5 + 1e-9);
        expect(b.s1).toBeGreaterThan(b.s0); expect(b.y1).toBeGreaterThan(b.y0);
      }
    }
  });
  it("draws each typeface its own way, accented letters as their base letter, and nothing for an empty text", () => {
    const draw = (text: string, face: Typeface) => { const r = recorder(); letterText(r.w, "trim", [1, 1, 1], text, face, 0, 10, 0, 1, 0.02); return r.boxes.map((b) => [b.s0, b.s1, b.y0, b.y1].map((x) => x.toFixed(4)).join()).join(";"); };
    const faces = TYPEFACES.map((f) => draw("HALVARD", f));
    expect(new Set(faces).size).toBe(3);
    expect(draw("ELISÉE", "didone")).toBe(draw("ELISEE", "didone"));
    expect(textUnits("LUMIÈRE")).toBe(textUnits("LUMIERE"));
    expect(draw("", "sans")).toBe("");
    expect(draw("AB", "sans")).not.toBe(draw("BA", "sans"));
  });
});

describe("New York elements", () => {
  const ids = Array.from({ length: 400 }, (_, i) => 4_300_000_000 + i * 7919).map((x) => osmId32(String(x)));
  it("pick each flagship's name, typeface, awning and flag per building, covering every choice", () => {
    const looks = ids.map(flagshipOf);
    expect(new Set(looks.map((l) => l.font))).toEqual(new Set(TYPEFACES));
    expect(new Set(looks.map((l) => l.name)).size).toBe(FASHION_HOUSES.length);
    expect(new Set(looks.map((l) => l.awning))).toEqual(new Set([true, false]));
    expect(new Set(looks.map((l) => l.flag))).toEqual(new Set([true, false]));
    expect(ids.map(flagshipOf)).toEqual(looks);
    // The four picks are independent draws, not one roll read four ways.
    expect(new Set(looks.map((l) => `${l.font}${l.awning}${l.flag}`)).size).toBe(12);
  });
  it("pick water tanks per building: none on some, one to three, wood or steel", () => {
    const tanks = ids.map(waterTanksOf);
    expect(new Set(tanks.map((t) => t.count))).toEqual(new Set([0, 1, 2, 3]));
    expect(new Set(tanks.filter((t) => t.count > 0).map((t) => t.wood))).toEqual(new Set([true, false]));
  });

  // A run along a 20 m wall's ground storey, 0..4.8 m, or its top storey.
  const run = (id32: number, y0 = 0, y1 = 4.8, s1 = 20): RunContext => ({ s0: 0, s1, y0, y1, storeyM: 3.7, bays: [], bayWidth: 2.8, wallLength: s1, id32 });
  it("letter a flagship's fascia with its house's name in its typeface, and hang its awning and flag where it has them", () => {
    const idOf = (want: (l: ReturnType<typeof flagshipOf>) => boolean) => ids.find((i) => want(flagshipOf(i)))!;
    for (const id of [idOf((l) => l.awning && l.flag), idOf((l) => !l.awning && !l.flag)]) {
      const look = flagshipOf(id), { w, boxes, keyOf } = recorder();
      ELEMENTS.atDetail("nyc-flagship", "standard")!.emit(run(id), w);
      const letters = recorder();
      letterText(letters.w, "trim", [0, 0, 0], look.name, look.font, 0.4, 19.6, 3.9, 4.5, 0.16, 3);
      expect(boxes.filter((b) => keyOf(b.colour) === "nycGilt").length).toBe(letters.boxes.length);
      expect(boxes.some((b) => keyOf(b.colour) === "nycAwning")).toBe(look.awning);
      expect(boxes.some((b) => keyOf(b.colour) === "nycFlag" && b.d1 > 2)).toBe(look.flag);
    }
  });
  it("stand a building's tanks on its roof behind the wall, as many as picked and the wall holds, in wood or steel", () => {
    const id = ids.find((i) => waterTanksOf(i).count === 3)!, none = ids.find((i) => waterTanksOf(i).count === 0)!;
    const drums = (id32: number, s1: number) => {
      const { w, boxes, keyOf } = recorder();
      ELEMENTS.atDetail("nyc-water-tank", "standard")!.emit(run(id32, 10, 20, s1), w);
      expect(boxes.every((b) => b.d1 < 0 && b.y0 >= 20)).toBe(true);
      return boxes.filter((b) => b.y0 === 22.5).map((b) => keyOf(b.colour));
    };
    expect(drums(id, 20)).toHaveLength(3);
    expect(drums(id, 9)).toHaveLength(2);
    expect(drums(none, 20)).toHaveLength(0);
    const wood = ids.find((i) => waterTanksOf(i).count > 0 && waterTanksOf(i).wood)!, steel = ids.find((i) => waterTanksOf(i).count > 0 && !waterTanksOf(i).wood)!;
    expect(new Set(drums(wood, 20))).toEqual(new Set(["nycTankWood"]));
    expect(new Set(drums(steel, 20))).toEqual(new Set(["nycTankSteel"]));
  });
  it.each([[3.2, 12, -40], [2.8, 40.5, 3.3]])("make a %s m bay's shop sign (bay − 0.3) × 0.92 wide, lettered in sans with the name its place picks", (bay, x, z) => {
    const frame = { ox: x - 1, oz: z, ax: 1, az: 0, nx: 0, nz: -1 };
    const ctx: CellContext = { bayWidth: bay, width: 0.86 * bay, height: 3, s0: 1 - 0.43 * bay, s1: 1 + 0.43 * bay, y0: 0.4, y1: 3.4, surround: 0 };
    const { w, boxes, keyOf } = recorder(frame);
    ELEMENTS.atDetail("nyc-shop-sign", "standard")!.emit(ctx, w);
    const board = boxes.find((b) => keyOf(b.colour) === "fascia0")!;
    expect(board.s1 - board.s0).toBeCloseTo(shopSignWidth(bay), 9);
    expect(shopSignWidth(bay)).toBeCloseTo((bay - 0.3) * 0.92, 12);
    const expected = recorder();
    letterText(expected.w, "trim", [0, 0, 0], shopSignName(x, z), "sans", board.s0 + 0.1, board.s1 - 0.1, board.y0 + 0.08, board.y1 - 0.08, 0.12, 3);
    expect(boxes.filter((b) => keyOf(b.colour) === "signLetter").map((b) => [b.s0, b.s1, b.y0, b.y1])).toEqual(expected.boxes.map((b) => [b.s0, b.s1, b.y0, b.y1]));
  });
});

describe("dressing a wall with New York elements", () => {
  const nyc = styleOf("nyc");
  const gilt = hex("#c29a4a"), fascia = hex("#1d2a26"), wood = hex("#6b4b32"), steel = hex("#3a3d40");
  it("letters the flagship in the palette's gilt, signs each shopfront, and stands one building's tanks once", () => {
    // A walk-up on 5th Avenue: the flagship variant, with the shop ground plan of a retail building.
    const id = Array.from({ length: 200 }, (_, i) => String(4_300_000_000 + i * 7919)).find((x) => waterTanksOf(osmId32(x)).count > 0)!;
    const tanks = waterTanksOf(osmId32(id));
    const b = build(nyc, { osm_id: id, use_class: "retail", height_m: 20, streets: ["5th Avenue"] });
    const sign = b.get(SLOT.signage);
    expect(count(sign, gilt)).toBeGreaterThan(0);
    expect(count(sign, fascia)).toBeGreaterThan(0);
    expect(coloursOf(sign).has(key(hex("#efe7d2")))).toBe(true);
    // Each drum is one box of 5 quads: the building's four walls stand only its own tanks.
    const drumsVerts = count(b.get(SLOT.ornament), tanks.wood ? wood : steel);
    const legs = 4 * tanks.count * 5 * 6;
    expect(drumsVerts).toBeGreaterThanOrEqual(tanks.count * 2 * 5 * 6);
    expect(drumsVerts).toBeLessThanOrEqual(tanks.count * 2 * 5 * 6 + (tanks.wood ? 0 : legs));
  });
  it("letters flagship and shop signs only on the walls that face a street", () => {
    const id = "4300007919", letters = [key(gilt), key(hex("#efe7d2"))];
    const out = new Map<number, Bucket>();
    appendCityBuilding(world, { osm_id: id, use_class: "retail", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 20, streets: ["5th Avenue"] } as BuildingRecord, nyc,
      (m) => out.get(m) ?? out.set(m, new Bucket(m)).get(m)!, { detail: "standard", streets: (_x, z, nx) => Math.abs(z) < 1e-6 && Math.abs(nx) < 0.5 });
    const sign = out.get(SLOT.signage)!, zs: number[] = [];
    for (let v = 0; v < sign.vertexCount; v++) if (letters.includes(key([sign.colors.data[3 * v], sign.colors.data[3 * v + 1], sign.colors.data[3 * v + 2]]))) zs.push(sign.positions.data[3 * v + 2]);
    expect(zs.length).toBeGreaterThan(100);
    expect(zs.every((z) => Math.abs(z) < 0.3)).toBe(true);
    // (Gilt frames come only at rich.) The other walls keep their fascias and sign boards, unlettered.
    expect(count(sign, fascia)).toBeGreaterThan(count(build(nyc, { osm_id: id, use_class: "retail", height_m: 20, streets: ["5th Avenue"] }).get(SLOT.signage), fascia) / 2);
  });
  it("stands a building's tanks on the first wall with room for them, however short its first wall", () => {
    const id = Array.from({ length: 400 }, (_, i) => String(4_300_000_000 + i * 7919)).find((x) => { const t = waterTanksOf(osmId32(x)); return t.count >= 2 && t.wood; })!;
    const { count: n } = waterTanksOf(osmId32(id));
    const b = build(nyc, { osm_id: id, use_class: "residential", height_m: 20, footprint: [[0, 0], [5, 0], [5, 14], [0, 14]] });
    // Each tank's drum and lid: two wooden boxes of five faces.
    expect(count(b.get(SLOT.ornament), wood)).toBe(n * 2 * 5 * 6);
  });
  it("draws none of them at plain", () => {
    const id = Array.from({ length: 200 }, (_, i) => String(4_300_000_000 + i * 7919)).find((x) => waterTanksOf(osmId32(x)).count > 0)!;
    const out = new Map<number, Bucket>();
    appendCityBuilding(world, { osm_id: id, use_class: "retail", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 20, streets: ["5th Avenue"] } as BuildingRecord, nyc,
      (m) => out.get(m) ?? out.set(m, new Bucket(m)).get(m)!, { detail: "plain" });
    expect([SLOT.signage, SLOT.ornament, SLOT.railing, SLOT.trim].map((m) => out.get(m)?.vertexCount ?? 0)).toEqual([0, 0, 0, 0]);
  });
  it("hands a cell's parameters to its element: a thin surround where the archetype says so", () => {
    const arch = (thin: boolean): Archetype => ({ ...ARCHETYPES.berlin.find((a) => a.name === "weiss")!, fits: [{ styles: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], heightM: [0, 200] }], cells: { middle: { element: "surround", params: { thin } }, top: { element: "surround", params: { thin } } }, runs: [] });
    const berlin = styleOf("berlin");
    const trim = (thin: boolean) => { const t = build({ ...berlin, archetypes: [arch(thin)], showpieceShare: 0 }, { height_m: 20 }).get(SLOT.trim)!; return Array.from(t.positions.data.slice(0, t.vertexCount * 3)); };
    const thick = trim(false), thin = trim(true);
    expect(thick.length).toBe(thin.length);
    // The wall along x from 0 to 24: the thin jambs stand 0.06 m nearer their openings.
    const xs = (p: number[]) => p.filter((_, i) => i % 3 === 0 && p[i + 2] <= 0);
    expect(Math.min(...xs(thin)) - Math.min(...xs(thick))).toBeCloseTo(0.06, 6);
  });
});

describe("element colours of a palette laid in masonry", () => {
  it("follow the laid wall where the palette gives them the wall's own colour", () => {
    // New York laid in London's brick: every palette lays its first table entry, its gilt set to its wall.
    const nyc = styleOf("nyc"), london = styleOf("london");
    const laidName = Object.keys(london.laidMasonry!.palettes)[0];
    const laidNyc: CityStyle = {
      ...nyc, laidMasonry: london.laidMasonry,
      archetypes: nyc.archetypes.map((a) => ({ ...a, palettes: a.palettes.map((p) => ({ ...p, laid: laidName, colours: { ...p.colours, nycGilt: p.wall } })) })),
    };
    const far = farColour(london.laidMasonry!.palettes[laidName]);
    const id = "4300007919";
    const b = build(laidNyc, { osm_id: id, use_class: "retail", height_m: 20, streets: ["5th Avenue"] });
    expect(count(b.get(SLOT.signage), far)).toBeGreaterThan(0);
  });
});

describe("a New York tower stepped back in tiers", () => {
  const nyc = styleOf("nyc");
  it("stands its tanks once for the whole building, not once a tier", () => {
    const id = Array.from({ length: 400 }, (_, i) => String(4_300_000_000 + i * 7919)).find((x) => waterTanksOf(osmId32(x)).count > 0)!;
    const b = build(nyc, { osm_id: id, use_class: "retail", height_m: 70, footprint: [[0, 0], [30, 0], [30, 24], [0, 24]], streets: ["5th Avenue"] });
    const tanks = waterTanksOf(osmId32(id)), steel = hex("#3a3d40"), wood = hex("#6b4b32");
    const drums = count(b.get(SLOT.ornament), tanks.wood ? wood : steel);
    expect(drums).toBeGreaterThan(0);
    expect(drums).toBeLessThanOrEqual(tanks.count * 2 * 5 * 6 + (tanks.wood ? 0 : 4 * tanks.count * 5 * 6));
  });
  it("draws the rich flagship and tanks at rich detail, the standard ones below it", () => {
    const id = Array.from({ length: 400 }, (_, i) => String(4_300_000_000 + i * 7919)).find((x) => waterTanksOf(osmId32(x)).count > 0)!;
    const at = (detail: "standard" | "rich") => build(nyc, { osm_id: id, use_class: "retail", height_m: 20, streets: ["5th Avenue"] }, detail);
    const std = at("standard"), rich = at("rich");
    expect(rich.get(SLOT.ornament)!.vertexCount).toBeGreaterThan(std.get(SLOT.ornament)!.vertexCount);
    expect(rich.get(SLOT.signage)!.vertexCount).toBeGreaterThan(std.get(SLOT.signage)!.vertexCount);
  });
});
