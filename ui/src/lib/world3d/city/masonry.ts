// Laid masonry: named palettes of brick and stone units, their checks, their
// far colour, and how a palette is laid round a given wall colour.

import type { Rgb } from "./colour";

export type Bond = "flemish" | "stretcher" | "ashlar" | "rubble" | "lattice";
export const BONDS: Bond[] = ["flemish", "stretcher", "ashlar", "rubble", "lattice"];
export interface LaidPalette { units: { colour: Rgb; weight: number }[]; mortar: Rgb; grime: number; bond: Bond; unitM?: number; courseM?: number; family?: string; backing?: Rgb }
export interface LaidMasonry { palettes: Record<string, LaidPalette> }

export const DEFAULT_UNIT: Record<Bond, [number, number] | undefined> = {
  flemish: [0.225, 0.075], stretcher: [0.225, 0.075], ashlar: [1.2, 0.6], rubble: [0.35, 0.18], lattice: undefined,
};
export const JOINTS: Record<Bond, [number, number]> = {
  flemish: [0.01, 0.01], stretcher: [0.01, 0.01], ashlar: [0.006, 0.008], rubble: [0.017, 0.017], lattice: [0.01, 0.01],
};

// The weather's slight warm or cool tint: a smooth noise over the wall at
// `perM` cycles per metre (one swing over about nine metres, a few storeys),
// offset from the brightness noise so the two do not follow each other,
// turns red up and blue down by up to `shift` (warm) or the reverse (cool).
export const LAID_TINT = { perM: 0.11, offset: [37.3, 11.9] as const, shift: 0.04 };

export class MasonryError extends Error {}

export function unitSize(p: LaidPalette): [number, number] | undefined {
  const d = DEFAULT_UNIT[p.bond];
  const unit = p.unitM ?? d?.[0], course = p.courseM ?? d?.[1];
  return unit && course ? [unit, course] : undefined;
}

// The checks a style's laid masonry must pass; the first failure stops it.
export function checkLaidMasonry(m: LaidMasonry | undefined, archetypes: { name: string; laid?: string[] }[]): void {
  const laying = archetypes.filter((a) => a.laid?.length);
  if (!m) {
    if (laying.length) throw new MasonryError(`${laying[0].name} lays palettes, but the pack names no laid masonry`);
    return;
  }
  const names = Object.keys(m.palettes);
  if (names.length < 1 || names.length > 254) throw new MasonryError(`laid masonry holds ${names.length} palettes; one to 254`);
  for (const [name, p] of Object.entries(m.palettes)) {
    if (p.units.length < 1 || p.units.length > 8) throw new MasonryError(`laid palette ${name}: ${p.units.length} units; one to 8`);
    if (p.units.some((u) => !(u.weight > 0))) throw new MasonryError(`laid palette ${name}: a unit's weight is not positive`);
    if (!unitSize(p)) throw new MasonryError(`laid palette ${name}: no unit size`);
    if ((p.bond === "lattice") !== (p.backing !== undefined)) throw new MasonryError(`laid palette ${name}: a lattice, and only a lattice, names a backing`);
  }
  for (const a of laying) {
    if (a.laid!.length > names.length) throw new MasonryError(`${a.name}: ${a.laid!.length} laid keys for ${names.length} palettes`);
    for (const k of a.laid!) if (!(k in m.palettes)) throw new MasonryError(`${a.name}: no laid palette ${k}`);
  }
}

export function mortarShare(p: LaidPalette): number {
  const [unit, course] = unitSize(p) ?? [1, 1];
  const [head, bed] = JOINTS[p.bond];
  const o = bed / course;
  const s = p.bond === "flemish" ? (2 * head) / (1.5 * unit) : head / unit;
  return 1 - (1 - s) * (1 - o);
}

const meanUnit = (units: { colour: Rgb; weight: number }[]): Rgb => {
  const total = units.reduce((a, u) => a + u.weight, 0);
  return [0, 1, 2].map((c) => units.reduce((a, u) => a + u.colour[c] * u.weight, 0) / total) as Rgb;
};

// What the wall shows from afar.
export function farColour(p: LaidPalette): Rgb {
  const H = mortarShare(p), m = meanUnit(p.units);
  const c = [0, 1, 2].map((i) => m[i] * (1 - H) + p.mortar[i] * H) as Rgb;
  return p.bond === "lattice" && p.backing ? (c.map((v, i) => (v + p.backing![i]) / 2) as Rgb) : c;
}

// An archetype palette's colours where it lays a palette of the style's
// table: the wall takes the laid palette's far colour, and so does every
// other colour of the palette that equals the wall's (a trim or stone of the
// wall's colour is the same masonry), its named element colours too.
// Unchanged where it lays none.
export function laidPaletteColours<P extends { wall: Rgb; trim: Rgb; stone?: Rgb; laid?: string; colours?: Record<string, Rgb> }>(p: P, table: LaidMasonry | undefined): P {
  const laid = p.laid ? table?.palettes[p.laid] : undefined;
  if (!laid) return p;
  const far = farColour(laid), follow = (c: Rgb): Rgb => (c.every((v, i) => v === p.wall[i]) ? far : c);
  return {
    ...p, wall: far, trim: follow(p.trim), ...(p.stone ? { stone: follow(p.stone) } : {}),
    ...(p.colours ? { colours: Object.fromEntries(Object.entries(p.colours).map(([k, c]) => [k, follow(c)])) } : {}),
  };
}

const STOCK: Record<string, { shades: (number | Rgb)[]; weights: number[] }> = {
  brick: { shades: [1, 0.78, 1.22, 0.6, 1.4, [1.15, 0.95, 0.82]], weights: [4, 3, 3, 2, 1, 1] },
  ashlar: { shades: [1, 0.88, 1.1, [0.84, 0.86, 0.9]], weights: [3, 2, 2, 1] },
  rubble: { shades: [1, 0.8, 1.25, 0.62, [1.1, 1.04, 0.92]], weights: [3, 2, 1, 1, 1] },
};

// A palette whose far colour is `target`: the stock units of its family scaled per channel.
export function laidAround(p: LaidPalette, target: Rgb): LaidPalette {
  if (p.bond === "lattice") throw new MasonryError("laidAround: a lattice is laid from its units (laidPaletteOf), never solved round a colour");
  // The palette's own family names its stock; a palette without one goes by its bond.
  const family = p.family && STOCK[p.family] ? p.family : p.bond === "ashlar" ? "ashlar" : p.bond === "rubble" ? "rubble" : "brick";
  const stock = STOCK[family];
  const units = stock.shades.map((s, i) => ({ colour: (typeof s === "number" ? [s, s, s] : s) as Rgb, weight: stock.weights[i] }));
  const H = mortarShare(p), m = meanUnit(units);
  const k = [0, 1, 2].map((c) => (target[c] - H * p.mortar[c]) / ((1 - H) * m[c]));
  if (k.some((v) => !(v > 0))) throw new MasonryError(`laidAround: mortar ${JSON.stringify(p.mortar)} is too far from ${JSON.stringify(target)} to lay round it`);
  return { ...p, units: units.map((u) => ({ ...u, colour: u.colour.map((v, c) => v * k[c]) as Rgb })) };
}

const u = (r: number, g: number, b: number, weight = 1) => ({ colour: [r, g, b] as Rgb, weight });
export const LAID_MASONRY: Record<string, LaidMasonry> = {
  berlin: {
    palettes: {
      "stadtbahn-red": { bond: "flemish", units: [u(0.55, 0.24, 0.17, 4), u(0.48, 0.2, 0.15, 3), u(0.62, 0.3, 0.2, 2), u(0.4, 0.17, 0.13, 1)], mortar: [0.72, 0.7, 0.65], grime: 0.35, family: "brick" },
      "stadtbahn-infill": { bond: "stretcher", units: [u(0.66, 0.42, 0.3, 3), u(0.58, 0.36, 0.26, 2), u(0.72, 0.5, 0.36, 1)], mortar: [0.75, 0.73, 0.68], grime: 0.25, family: "brick" },
      "klinker-gelb": { bond: "flemish", units: [u(0.82, 0.7, 0.46, 4), u(0.74, 0.62, 0.4, 3), u(0.88, 0.78, 0.55, 2)], mortar: [0.8, 0.78, 0.72], grime: 0.3, family: "brick" },
      "sandstein": { bond: "ashlar", units: [u(0.76, 0.69, 0.57, 3), u(0.7, 0.63, 0.52, 2), u(0.8, 0.74, 0.62, 2)], mortar: [0.72, 0.68, 0.6], grime: 0.45, family: "ashlar" },
      "feldstein": { bond: "rubble", units: [u(0.55, 0.52, 0.48, 3), u(0.62, 0.56, 0.5, 2), u(0.45, 0.43, 0.42, 1), u(0.6, 0.5, 0.42, 1)], mortar: [0.7, 0.68, 0.63], grime: 0.3, family: "rubble" },
      "gitter": { bond: "lattice", family: "lattice", unitM: 0.3, courseM: 0.3, units: [u(0.62, 0.3, 0.22, 1)], mortar: [0.7, 0.68, 0.64], grime: 0.2, backing: [0.12, 0.12, 0.13] },
    },
  },
  london: {
    palettes: {
      "sooty-grey": { bond: "flemish", units: [u(0.42, 0.38, 0.34, 4), u(0.36, 0.33, 0.3, 3), u(0.5, 0.44, 0.38, 2), u(0.55, 0.4, 0.3, 1)], mortar: [0.62, 0.6, 0.56], grime: 0.55, family: "brick" },
      "stock": { bond: "flemish", units: [u(0.74, 0.6, 0.42, 4), u(0.66, 0.52, 0.36, 3), u(0.8, 0.68, 0.5, 2), u(0.55, 0.4, 0.3, 1)], mortar: [0.78, 0.75, 0.68], grime: 0.4, family: "brick" },
      "red-rubbers": { bond: "stretcher", units: [u(0.62, 0.28, 0.2, 3), u(0.7, 0.34, 0.24, 2), u(0.55, 0.24, 0.18, 1)], mortar: [0.8, 0.78, 0.72], grime: 0.3, family: "brick" },
      "portland": { bond: "ashlar", units: [u(0.86, 0.84, 0.78, 3), u(0.8, 0.78, 0.72, 2), u(0.9, 0.88, 0.83, 2)], mortar: [0.78, 0.77, 0.72], grime: 0.5, family: "ashlar" },
      "kentish-rag": { bond: "rubble", units: [u(0.6, 0.58, 0.52, 3), u(0.52, 0.5, 0.46, 2), u(0.68, 0.64, 0.56, 1)], mortar: [0.74, 0.72, 0.66], grime: 0.4, family: "rubble" },
    },
  },
};
