import { describe, expect, it } from "vitest";
import { Bucket } from "../mesh";
import { LandmarkKit, type Kp } from "./landmark-kit";
import { appendLandmark, wallFrame, type WallFrame } from "./landmarks";
import { laidCodeOf, LAID_STYLES } from "./laid-table";
import { farColour, laidPaletteColours, LAID_MASONRY, type LaidMasonry, type LaidPalette } from "./masonry";
import { LAID_PALETTES_MAX, LAID_ROW_TEXELS, laidTablePixels } from "./materials";
import { SLOT } from "./slots";
import type { Rgb } from "./colour";

describe("laid codes, numbered in the laying style's own table", () => {
  // (number, seed, table): London's first palette is its own 1, in the second table.
  it.each([
    ["berlin", "stadtbahn-red", [1, 9, 1]],
    ["berlin", "gitter", [6, 9, 1]],
    ["london", "sooty-grey", [1, 9, 2]],
    ["london", "kentish-rag", [5, 9, 2]],
    // No palette of another style's name, and none in a style without laid masonry.
    ["london", "stadtbahn-red", undefined],
    ["berlin", "stock", undefined],
    ["paris", "stock", undefined],
  ])("%s lays %s as %j", (style, name, code) => {
    expect(laidCodeOf(style, name, 9)).toEqual(code);
  });
});

describe("the shader's table of palettes", () => {
  const brick: LaidPalette = { bond: "stretcher", units: [{ colour: [0.5, 0.2, 0.1], weight: 3 }, { colour: [0.3, 0.1, 0.1], weight: 1 }], mortar: [0.7, 0.7, 0.7], grime: 0.2 };
  const many = (n: number, colourOf: (i: number) => Rgb = () => [0.5, 0.2, 0.1]): LaidMasonry => ({
    palettes: Object.fromEntries(Array.from({ length: n }, (_, i) => [`p${i}`, { ...brick, units: [{ colour: colourOf(i), weight: 1 }] }])),
  });
  const texel = (px: { data: Float32Array; width: number }, row: number, k: number) => Array.from(px.data.subarray((row * px.width + k) * 4, (row * px.width + k) * 4 + 4));

  it("holds 254 palettes a style, each style's in its own block of rows, and refuses a 255th with the style's check", () => {
    const px = laidTablePixels([many(3), many(254, (i) => [i / 254, 0, 0])]);
    expect([px.width, px.height]).toEqual([LAID_ROW_TEXELS, 2 * LAID_PALETTES_MAX]);
    // The second table's 254th palette: its one unit (cumulative weight 1) in its row's first texel.
    expect(texel(px, LAID_PALETTES_MAX + 253, 0).map((v) => +v.toFixed(5))).toEqual([+(253 / 254).toFixed(5), 0, 0, 1]);
    expect(() => laidTablePixels([many(255)])).toThrow("laid masonry holds 255 palettes; one to 254");
    expect(() => laidTablePixels([{ palettes: { p: { ...brick, bond: "lattice", unitM: 0.3, courseM: 0.3 } } }])).toThrow("laid palette p: a lattice, and only a lattice, names a backing");
  });

  it("puts a palette's units, weights, bond, joints and far colour where a code of its style reads them", () => {
    const px = laidTablePixels(LAID_STYLES.map((s) => LAID_MASONRY[s]));
    const [n, , t] = laidCodeOf("london", "red-rubbers", 0)!, row = (t - 1) * LAID_PALETTES_MAX + n - 1;
    const p = LAID_MASONRY.london.palettes["red-rubbers"], total = p.units.reduce((a, u) => a + u.weight, 0);
    expect(texel(px, row, 0)).toEqual([...p.units[0].colour, p.units[0].weight / total].map(Math.fround));
    expect(texel(px, row, 8).slice(0, 2)).toEqual([1, Math.fround(p.grime)]);   // stretcher is bond 1
    expect(texel(px, row, 9)[3]).toBe(p.units.length);
    expect(texel(px, row, 11).slice(0, 3)).toEqual(farColour(p).map(Math.fround));
    expect(texel(px, row, 12).slice(0, 2)).toEqual([0.01, 0.01].map(Math.fround));
  });
});

describe("an archetype palette that lays masonry", () => {
  const table = LAID_MASONRY.london, far = farColour(table.palettes.stock);
  const wall: Rgb = [0.6, 0.4, 0.3], other: Rgb = [0.9, 0.9, 0.85];
  it.each([
    ["a trim of the wall's colour follows the wall", { wall, trim: wall, laid: "stock" }, { wall: far, trim: far }],
    ["a stone of the wall's colour follows it, a trim of its own stays", { wall, trim: other, stone: [...wall] as Rgb, laid: "stock" }, { wall: far, trim: other, stone: far }],
    ["a named element colour of the wall's follows it", { wall, trim: other, colours: { awning: [...wall] as Rgb, flag: other }, laid: "stock" }, { wall: far, trim: other, colours: { awning: far, flag: other } }],
    ["a palette of its own colours takes the far colour on its wall alone", { wall, trim: other, stone: other, laid: "stock" }, { wall: far, trim: other, stone: other }],
    ["a palette the style does not hold keeps its colours", { wall, trim: wall, laid: "stadtbahn-red" }, { wall, trim: wall }],
    ["a palette that lays none keeps its colours", { wall, trim: wall }, { wall, trim: wall }],
  ])("%s", (_name, palette, expected) => {
    expect(laidPaletteColours(palette as { wall: Rgb; trim: Rgb; stone?: Rgb; laid?: string; colours?: Record<string, Rgb> }, table)).toMatchObject(expected);
  });
});

describe("a landmark's masonry coordinates", () => {
  const frameOf = (a: Kp, b: Kp, c: Kp): WallFrame => wallFrame([...a, ...b, ...c], 0, [0, 0, 0, 0, 0, 0]);
  const uv = (f: WallFrame, p: Kp) => [p[0] * f[0] + p[1] * f[1] + p[2] * f[2], p[0] * f[3] + p[1] * f[4] + p[2] * f[5]];
  const span = (f: WallFrame, pts: Kp[]) => [0, 1].map((k) => { const v = pts.map((p) => uv(f, p)[k]); return +(Math.max(...v) - Math.min(...v)).toFixed(9); });
  // Triangles in world x, y (up), z: the spread of their coordinates along and up the face, in metres.
  it.each([
    ["a wall along x", [[0, 0, 0], [4, 0, 0], [4, 3, 0]], [4, 3]],
    ["a wall along (1, -1), where x + z stands still", [[0, 0, 0], [3, 0, -3], [3, 2, -3]], [3 * Math.SQRT2, 2]],
    ["a roof rising 3 over 4, measured up its slope", [[0, 0, 0], [0, 0, 6], [4, 3, 6]], [6, 5]],
    ["a level top, in ground metres", [[0, 5, 0], [2, 5, 0], [2, 5, 7]], [2, 7]],
  ])("%s spans %j", (_name, tri, expected) => {
    const pts = tri as Kp[];
    expect(span(frameOf(pts[0], pts[1], pts[2]), pts)).toEqual(expected.map((v) => +v.toFixed(9)));
  });

  it("lays a turned landmark's walls in metres along each wall and up it", () => {
    const b = new Map<number, Bucket>();
    appendLandmark({ key: "oberbaumbruecke", x: 0, z: 0, bearing_deg: 45 }, "standard", () => 0, "berlin", (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!);
    const wall = b.get(SLOT["landmark wall"])!, P = wall.positions.view(), U = wall.uvs.view(), L = wall.laid!.view();
    let walls = 0;
    for (let t = 0; 3 * t + 2 < wall.vertexCount; t++) {
      const v = 3 * t;
      if (!L[3 * v]) continue;
      const d = (i: number, j: number, k: number) => P[3 * (v + j) + k] - P[3 * (v + i) + k];
      const n = [d(0, 1, 1) * d(0, 2, 2) - d(0, 1, 2) * d(0, 2, 1), d(0, 1, 2) * d(0, 2, 0) - d(0, 1, 0) * d(0, 2, 2), d(0, 1, 0) * d(0, 2, 1) - d(0, 1, 1) * d(0, 2, 0)];
      if (Math.abs(n[1]) > 1e-6 * Math.hypot(...n)) continue;
      walls++;
      // On a standing wall the distance between two corners is that of their coordinates.
      for (const [i, j] of [[0, 1], [1, 2], [0, 2]]) {
        const metres = Math.hypot(d(i, j, 0), d(i, j, 1), d(i, j, 2)), inUv = Math.hypot(U[2 * (v + j)] - U[2 * (v + i)], U[2 * (v + j) + 1] - U[2 * (v + i) + 1]);
        expect(inUv).toBeCloseTo(metres, 3);
      }
    }
    expect(walls).toBeGreaterThan(50);
  });
});

describe("the landmark kit's face", () => {
  // The winding of the face's first triangle, as the normal it makes (in landmark metres).
  const wound = (poly: Kp[], normal?: Kp) => {
    const kit = new LandmarkKit({ key: "k", x: 0, z: 0 }, 0, 0);
    kit.face("wall", poly, [1, 1, 1], normal);
    const P = kit.pieces.get("wall")!.bucket.positions.view();
    const u = [P[3] - P[0], P[4] - P[1], P[5] - P[2]], w = [P[6] - P[0], P[7] - P[1], P[8] - P[2]];
    return Math.sign(u[0] * w[1] - u[1] * w[0]);   // the up part of the normal: the square lies level
  };
  const ccw: Kp[] = [[0, 0, 1], [2, 0, 1], [2, 2, 1], [0, 2, 1]], cw = [...ccw].reverse();
  it.each([
    ["wound up, told up", ccw, [0, 0, 1], 1],
    ["wound down, told up", cw, [0, 0, 1], 1],
    ["wound up, told down", ccw, [0, 0, -1], -1],
    ["wound down, told nothing", cw, undefined, -1],
  ])("faces the way it is told: %s", (_name, poly, normal, up) => {
    expect(wound(poly as Kp[], normal as Kp | undefined)).toBe(up);
  });
});
