// The window look: when and in which colour the panes of each light group are
// lit through the day, with the checks a replacement look must pass, and the
// three-byte window key every pane carries.

import { chain } from "./choice";
import type { Rgb } from "./colour";
import type { LightGroup } from "./styles";

export const GROUPS: LightGroup[] = ["home", "shop", "office", "civic", "late"];
export interface WindowLook {
  groups: Record<LightGroup, { curve: [number, number][]; flatWidth: number }>;
  palette: { colour: Rgb; weight: number }[];
  brightness: [number, number];
  reflection: { strength: number; roughness: number; streetBandHeight: number; streetBandStrength: number };
  interior: { roomDepthM: number; blindShare: number; fadeM: number; daylightShare: number };
  mirror: { metalness: number; roughness: number; tint: Rgb };
}

export const WINDOW_LOOK: WindowLook = {
  groups: {
    home: { curve: [[3, 0.08], [6.5, 0.25], [12, 0.05], [20, 0.7]], flatWidth: 2 },
    shop: { curve: [[8, 0.1], [8.5, 0.9], [20, 0.9], [20.5, 0.1]], flatWidth: 1 },
    office: { curve: [[6, 0.05], [18, 0.6], [22, 0.05]], flatWidth: 6 },
    civic: { curve: [[6, 0.05], [18, 0.3], [22, 0.05]], flatWidth: 3 },
    late: { curve: [[0.5, 0.9], [1, 0.1], [18, 0.1], [19, 0.9]], flatWidth: 1 },
  },
  palette: [{ colour: [1, 0.64, 0.32], weight: 6 }, { colour: [1, 0.9, 0.75], weight: 2 }, { colour: [0.85, 0.93, 1], weight: 1 }, { colour: [0.45, 0.6, 1], weight: 0.3 }],
  brightness: [0.6, 1.2],
  reflection: { strength: 1, roughness: 0.15, streetBandHeight: 0.25, streetBandStrength: 0.6 },
  interior: { roomDepthM: 4, blindShare: 0.3, fadeM: 120, daylightShare: 0.07 },
  mirror: { metalness: 0.9, roughness: 0.03, tint: [0.77, 0.8, 0.83] },
};

// The share of a group's windows lit at an hour.
export function litShare(curve: [number, number][], hour: number): number {
  if (!curve.length) return 0;
  if (curve.length === 1) return curve[0][1];
  const t = ((hour % 24) + 24) % 24;
  for (let i = 0; i + 1 < curve.length; i++) {
    const [h0, s0] = curve[i], [h1, s1] = curve[i + 1];
    if (t >= h0 && t <= h1) return h1 === h0 ? s1 : s0 + ((t - h0) / (h1 - h0)) * (s1 - s0);
  }
  const [hf, sf] = curve[0], [hl, sl] = curve[curve.length - 1];
  const gap = hf + 24 - hl;
  if (gap <= 0) return sl;
  const since = t >= hl ? t - hl : t + 24 - hl;
  return sl + (since / gap) * (sf - sl);
}

export const isLit = (seed: number, share: number): boolean => (seed + 0.5) / 256 < share;

export function litColour(look: WindowLook, tint: number): Rgb {
  const total = look.palette.reduce((a, p) => a + p.weight, 0);
  const pickAt = (tint + 0.5) / 256;
  let acc = 0, entry = look.palette[look.palette.length - 1];
  for (const p of look.palette) { acc += p.weight / total; if (acc > pickAt) { entry = p; break; } }
  const level = (((tint * 159) % 256) + 0.5) / 256;
  const k = look.brightness[0] + (look.brightness[1] - look.brightness[0]) * level;
  return entry.colour.map((c) => c * k) as Rgb;
}

export interface PanePlace { id32: number; part: number; ring: number; edge: number; floor: number; bay: number }
export function windowKey(look: WindowLook, p: PanePlace, group: LightGroup, finish: "ordinary" | "mirror"): [number, number, number] {
  const flat = Math.floor(p.bay / look.groups[group].flatWidth);
  const values = [p.part, p.ring, p.edge, p.floor, flat];
  return [chain(p.id32 ^ 1821285621, values) >>> 24, GROUPS.indexOf(group) + 8 * (finish === "mirror" ? 1 : 0), chain(p.id32 ^ 461845907, values) >>> 24];
}

export class WindowLookError extends Error {
  constructor(message: string) { super(`window look: ${message}`); }
}

const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
function only(v: Record<string, unknown>, keys: string[], where: string): void {
  for (const k of Object.keys(v)) if (!keys.includes(k)) throw new WindowLookError(`${where} has an unknown field ${k}`);
}
function num(v: unknown, name: string, lo: number, hi: number): number {
  if (typeof v !== "number" || !Number.isFinite(v)) throw new WindowLookError(`${name} must be a number`);
  if (v < lo || v > hi) throw new WindowLookError(`${name} is ${v}, outside ${lo}..${hi}`);
  return v;
}
const three = (v: unknown, lo: number, hi: number, msg: string): Rgb => {
  if (!Array.isArray(v) || v.length !== 3 || v.some((c) => typeof c !== "number" || !(c >= lo && c <= hi))) throw new WindowLookError(msg);
  return v as Rgb;
};

// A replacement window look, checked field by field.
export function checkWindowLook(v: unknown): WindowLook {
  if (!isObj(v)) throw new WindowLookError("must be an object");
  only(v, ["groups", "palette", "brightness", "reflection", "interior", "mirror"], "the look");
  if (!isObj(v.groups)) throw new WindowLookError("groups must be an object");
  only(v.groups, GROUPS, "groups");
  const groups = {} as WindowLook["groups"];
  for (const g of GROUPS) {
    const e = v.groups[g];
    if (e === undefined) throw new WindowLookError(`group ${g} is missing`);
    if (!isObj(e)) throw new WindowLookError(`group ${g} must be an object`);
    only(e, ["curve", "flatWidth"], `group ${g}`);
    if (typeof e.flatWidth !== "number" || !Number.isInteger(e.flatWidth)) throw new WindowLookError(`group ${g} flatWidth is ${JSON.stringify(e.flatWidth)}, not a whole number`);
    num(e.flatWidth, `group ${g} flatWidth`, 1, Number.MAX_SAFE_INTEGER);
    const curve = e.curve;
    if (!Array.isArray(curve) || !curve.length) throw new WindowLookError(`group ${g} curve must be at least one [hour, share] point`);
    if (curve.length > 8) throw new WindowLookError(`group ${g} curve has ${curve.length} points, at most 8`);
    curve.forEach((pt: unknown, i: number) => {
      if (!Array.isArray(pt) || pt.length !== 2) throw new WindowLookError(`group ${g} curve point ${i} must be [hour, share]`);
      num(pt[0], `group ${g} curve point ${i} hour`, 0, 24);
      num(pt[1], `group ${g} curve point ${i} share`, 0, 1);
      if (i > 0 && pt[0] < curve[i - 1][0]) throw new WindowLookError(`group ${g} curve hours must ascend, but point ${i} is ${pt[0]} after ${curve[i - 1][0]}`);
    });
    groups[g] = { curve: curve as [number, number][], flatWidth: e.flatWidth };
  }
  if (!Array.isArray(v.palette) || !v.palette.length) throw new WindowLookError("palette must have at least one entry");
  if (v.palette.length > 8) throw new WindowLookError(`palette has ${v.palette.length} entries, at most 8`);
  const palette = v.palette.map((e: unknown, i: number) => {
    if (!isObj(e)) throw new WindowLookError(`palette entry ${i} must be an object`);
    only(e, ["colour", "weight"], `palette entry ${i}`);
    const colour = three(e.colour, 0, 2, `palette entry ${i} colour must be three numbers`);
    if (typeof e.weight !== "number" || !(e.weight > 0)) throw new WindowLookError(`palette entry ${i} weight is ${JSON.stringify(e.weight)}, must be above 0`);
    return { colour, weight: e.weight };
  });
  const b = v.brightness;
  if (!Array.isArray(b) || b.length !== 2 || b.some((x) => typeof x !== "number")) throw new WindowLookError("brightness must be [min, max]");
  if (!(b[0] > 0)) throw new WindowLookError(`brightness min is ${b[0]}, must be above 0`);
  num(b[0], "brightness min", 0, 4); num(b[1], "brightness max", 0, 4);
  if (b[0] > b[1]) throw new WindowLookError(`brightness min ${b[0]} is above its max ${b[1]}`);
  const section = <T extends Record<string, number>>(name: string, ranges: Record<keyof T, [number, number]>): T => {
    const s = v[name];
    if (!isObj(s)) throw new WindowLookError(`${name} must be an object`);
    only(s, Object.keys(ranges), name);
    return Object.fromEntries(Object.entries(ranges).map(([k, [lo, hi]]) => [k, num(s[k], `${name} ${k}`, lo, hi)])) as T;
  };
  const reflection = section<WindowLook["reflection"]>("reflection", { strength: [0, 2], roughness: [0, 1], streetBandHeight: [0, 1], streetBandStrength: [0, 1] });
  const interior = section<WindowLook["interior"]>("interior", { roomDepthM: [0.5, 12], blindShare: [0, 1], fadeM: [10, 1000], daylightShare: [0, 1] });
  if (!isObj(v.mirror)) throw new WindowLookError("mirror must be an object");
  only(v.mirror, ["metalness", "roughness", "tint"], "mirror");
  const mirror = { metalness: num(v.mirror.metalness, "mirror metalness", 0, 1), roughness: num(v.mirror.roughness, "mirror roughness", 0, 1), tint: three(v.mirror.tint, 0, 1, "mirror tint must be three numbers") };
  return { groups, palette, brightness: [b[0], b[1]], reflection, interior, mirror };
}
