// The rich body's textures, painted from fixed numbers: the skin detail and
// its mask, the hair with its normal map, brows, lashes and the eye, and the
// fold normal maps of the cloth garments seated and standing. The patterns
// are ours; the same numbers give the same bytes.
import { encodeJpeg, encodePng } from "./png";

// The skin texture's mean colour (linear), which the material divides by so any tone keeps the detail.
export const SKIN_MEAN = [0.744394, 0.400191, 0.253648] as const;

// A repeatable hash of integer coordinates to 0..1.
function hash(x: number, y: number, seed: number): number {
  let h = (x * 374761393 + y * 668265263 + seed * 2147483647) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}
// Smooth value noise that wraps at `period` cells.
function noise(x: number, y: number, period: number, seed: number): number {
  const x0 = Math.floor(x), y0 = Math.floor(y), fx = x - x0, fy = y - y0;
  const s = (t: number) => t * t * (3 - 2 * t);
  const w = (i: number) => ((i % period) + period) % period;
  const a = hash(w(x0), w(y0), seed), b = hash(w(x0 + 1), w(y0), seed), c = hash(w(x0), w(y0 + 1), seed), d = hash(w(x0 + 1), w(y0 + 1), seed);
  return a + (b - a) * s(fx) + (c - a) * s(fy) + (a - b - c + d) * s(fx) * s(fy);
}
const toSrgb = (l: number) => Math.round(255 * Math.min(1, Math.max(0, l <= 0.0031308 ? 12.92 * l : 1.055 * Math.pow(l, 1 / 2.4) - 0.055)));
const byte = (v: number) => Math.round(255 * Math.min(1, Math.max(0, v)));

// Where the mask marks lips and creases (green) and nails (red and blue), in the skin chart.
const crease = (u: number, v: number) => Math.max(0, 1 - Math.abs(((v * 6) % 1) - 0.5) * 14) * (0.5 + 0.5 * noise(u * 24, v * 6, 24, 7));
const nail = (u: number, v: number) => (v > 0.88 && ((u * 5) % 1) > 0.2 && ((u * 5) % 1) < 0.8 ? 1 : 0);

function skin(size: number): Uint8Array {
  const lin = new Float64Array(size * size * 3);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = x / size, v = y / size;
    const pores = noise(u * 96, v * 96, 96, 1) * 0.6 + noise(u * 24, v * 24, 24, 2) * 0.4;
    const blotch = noise(u * 6, v * 6, 6, 3);
    const k = 3 * (y * size + x);
    const shade = 0.88 + 0.2 * pores - 0.25 * crease(u, v);
    lin[k] = shade * (1 + 0.08 * blotch);
    lin[k + 1] = shade * (1 - 0.05 * blotch) * (1 - 0.2 * crease(u, v));
    lin[k + 2] = shade * (1 - 0.04 * blotch);
  }
  // Scaled so the mean lands on the named mean colour.
  const px = new Uint8Array(size * size * 4);
  for (let c = 0; c < 3; c++) {
    let sum = 0;
    for (let i = c; i < lin.length; i += 3) sum += lin[i];
    const f = SKIN_MEAN[c] / (sum / (size * size));
    for (let i = 0; i < size * size; i++) px[4 * i + c] = toSrgb(lin[3 * i + c] * f);
  }
  for (let i = 0; i < size * size; i++) px[4 * i + 3] = 255;
  return encodeJpeg(size, size, px, 88);
}

function skinMask(size: number): Uint8Array {
  const px = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = x / size, v = y / size, n = nail(u, v);
    px.set([byte(n), byte(crease(u, v)), byte(n * 0.8), 255], 4 * (y * size + x));
  }
  return encodePng(size, size, px);
}

// Strands along v: colour and coverage from wavy lines; the normal leans across the strands.
function strands(size: number, count: number, thickness: number, seed: number, tone: [number, number, number]): { colour: Uint8Array; normal: Uint8Array } {
  const colour = new Uint8Array(size * size * 4), normal = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = x / size, v = y / size;
    const wave = u * count + 0.6 * Math.sin(v * 2 * Math.PI * 2 + noise(u * 8, 0, 8, seed) * 6);
    const across = (wave % 1) - 0.5;
    const cover = Math.max(0, 1 - Math.abs(across) / thickness) * (0.6 + 0.4 * noise(u * count, v * 4, count, seed + 1));
    const lit = 0.75 + 0.25 * noise(u * count, v * 16, count, seed + 2);
    const i = 4 * (y * size + x);
    colour.set([byte(tone[0] * lit), byte(tone[1] * lit), byte(tone[2] * lit), byte(cover * 1.3)], i);
    normal.set([byte(0.5 + across * 0.6), 128, byte(0.5 + 0.5 * Math.sqrt(Math.max(0, 1 - across * across * 0.36))), 255], i);
  }
  return { colour, normal };
}

function eye(size: number): Uint8Array {
  const px = new Uint8Array(size * size * 4);
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const dx = (x + 0.5) / size - 0.5, dy = (y + 0.5) / size - 0.5, r = Math.hypot(dx, dy) * 2;
    const iris = r < 0.42, pupil = r < 0.16, rim = r > 0.4 && r < 0.46;
    const c: [number, number, number] = pupil ? [10, 10, 12] : rim ? [40, 44, 40] : iris ? [byte(0.28 + 0.1 * noise(Math.atan2(dy, dx) * 6, r * 8, 1 << 20, 9)), 110, 140] : [236, 232, 226];
    px.set([...c, r < 1 ? 255 : 0], 4 * (y * size + x));
  }
  return encodePng(size, size, px);
}

// A fold normal map: creases across the garment (seated: bunched at the hip and the elbow; standing: longer, softer).
function folds(size: number, seated: boolean, seed: number): Uint8Array {
  const px = new Uint8Array(size * size * 4);
  const height = (u: number, v: number) => {
    const band = seated ? Math.exp(-(((v - 0.2) / 0.12) ** 2)) + 0.6 * Math.exp(-(((v - 0.75) / 0.1) ** 2)) : 0.5 + 0.3 * Math.exp(-(((v - 0.5) / 0.3) ** 2));
    const ripple = Math.sin((v * (seated ? 28 : 14) + noise(u * 6, v * 3, 6, seed) * 3) * Math.PI);
    return band * ripple * (0.5 + 0.5 * noise(u * 4, v * 4, 4, seed + 1));
  };
  const e = 1 / size;
  for (let y = 0; y < size; y++) for (let x = 0; x < size; x++) {
    const u = x / size, v = y / size;
    const dx = (height(u + e, v) - height(u - e, v)) * 0.8, dy = (height(u, v + e) - height(u, v - e)) * 0.8;
    const l = Math.hypot(dx, dy, 1);
    px.set([byte(0.5 - (0.5 * dx) / l), byte(0.5 - (0.5 * dy) / l), byte(0.5 + 0.5 / l), 255], 4 * (y * size + x));
  }
  return encodePng(size, size, px);
}

export function richTextureFiles(): Record<string, Uint8Array> {
  const hair = strands(256, 48, 0.45, 11, [0.23, 0.16, 0.11]);
  const brows = strands(64, 16, 0.4, 21, [0.2, 0.14, 0.1]);
  const lashes = strands(64, 24, 0.3, 31, [0.08, 0.07, 0.07]);
  return {
    "skin.jpg": skin(512),
    "skin-mask.png": skinMask(256),
    "hair.png": encodePng(256, 256, hair.colour),
    "hair-normal.png": encodePng(256, 256, hair.normal),
    "brows.png": encodePng(64, 64, brows.colour),
    "lashes.png": encodePng(64, 64, lashes.colour),
    "eye.png": eye(64),
    "jersey-folds-seated.png": folds(256, true, 41),
    "jersey-folds-standing.png": folds(256, false, 43),
    "shorts-folds-seated.png": folds(256, true, 47),
    "shorts-folds-standing.png": folds(256, false, 53),
  };
}
