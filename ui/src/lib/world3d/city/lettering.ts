// Lettering for shop signs and flagship fronts, built as plates in the wall's
// frame so the build worker writes it with the rest of the dressing: no
// fonts are fetched and every machine draws the same letters. Glyphs are
// strokes on a 4 × 6 grid (x across, y up); a typeface turns each stroke
// into plates of its own weight.

import type { Rgb } from "./colour";
import type { ElementBucket, ElementWriter } from "./elements";

export type Typeface = "serif" | "sans" | "didone";
export const TYPEFACES: readonly Typeface[] = ["serif", "sans", "didone"];

type Stroke = readonly [number, number, number, number];
const V = (x: number, y0 = 0, y1 = 6): Stroke => [x, y0, x, y1];
const H = (y: number, x0 = 0, x1 = 4): Stroke => [x0, y, x1, y];
const GLYPHS: Record<string, readonly Stroke[]> = {
  A: [[0, 0, 2, 6], [2, 6, 4, 0], H(2.2, 1, 3)],
  B: [V(0), H(6, 0, 3), H(3, 0, 3.5), H(0, 0, 3.5), V(3, 3, 6), V(3.5, 0, 3)],
  C: [V(0), H(6), H(0)],
  D: [V(0), H(6, 0, 3), H(0, 0, 3), V(4, 1, 5), [3, 6, 4, 5], [3, 0, 4, 1]],
  E: [V(0), H(6), H(3, 0, 3), H(0)],
  F: [V(0), H(6), H(3, 0, 3)],
  G: [V(0), H(6), H(0), V(4, 0, 3), H(3, 2, 4)],
  H: [V(0), V(4), H(3)],
  I: [V(2), H(6, 1, 3), H(0, 1, 3)],
  J: [V(3), H(0, 0, 3), V(0, 0, 2)],
  K: [V(0), [0, 3, 4, 6], [0, 3, 4, 0]],
  L: [V(0), H(0)],
  M: [V(0), V(4), [0, 6, 2, 3], [2, 3, 4, 6]],
  N: [V(0), V(4), [0, 6, 4, 0]],
  O: [V(0), V(4), H(6), H(0)],
  P: [V(0), H(6), H(3), V(4, 3, 6)],
  Q: [V(0), V(4), H(6), H(0), [2.5, 1.5, 4, 0]],
  R: [V(0), H(6), H(3), V(4, 3, 6), [1.5, 3, 4, 0]],
  S: [H(6), V(0, 3, 6), H(3), V(4, 0, 3), H(0)],
  T: [H(6), V(2)],
  U: [V(0), V(4), H(0)],
  V: [[0, 6, 2, 0], [2, 0, 4, 6]],
  W: [[0, 6, 1, 0], [1, 0, 2, 3], [2, 3, 3, 0], [3, 0, 4, 6]],
  X: [[0, 0, 4, 6], [0, 6, 4, 0]],
  Y: [[0, 6, 2, 3], [4, 6, 2, 3], V(2, 0, 3)],
  Z: [H(6), [4, 6, 0, 0], H(0)],
  "&": [H(6, 1, 3), V(1, 4, 6), V(3, 4.5, 6), [3, 4.5, 0, 2], [1, 4, 4, 0], V(0, 0, 2), H(0, 0, 2.5)],
  "-": [H(3, 1, 3)],
  "'": [V(2, 4.8, 6)],
  ".": [V(2, 0, 0.6)],
};
const GLYPH_W = 4, GAP = 1.4, SPACE = 3;

// The glyph of a character: accents dropped (É is drawn as E); anything
// unknown is a space.
function glyphOf(ch: string): readonly Stroke[] | undefined {
  return GLYPHS[ch] ?? GLYPHS[ch.normalize("NFD")[0]];
}

// How wide a text is in grid units.
export function textUnits(text: string): number {
  let w = 0, n = 0;
  for (const ch of text) { w += glyphOf(ch) ? GLYPH_W : SPACE; n++; }
  return n ? w + GAP * (n - 1) : 0;
}

// Stroke weights of a typeface, in grid units: vertical, horizontal and
// slanted strokes, and the serif's length (0: none) and weight.
const WEIGHTS: Record<Typeface, { v: number; h: number; d: number; serif: number; serifW: number }> = {
  sans: { v: 0.9, h: 0.9, d: 0.9, serif: 0, serifW: 0 },
  serif: { v: 0.85, h: 0.7, d: 0.8, serif: 1.9, serifW: 0.45 },
  // High contrast: heavy stems, hairline bars and serifs.
  didone: { v: 1.15, h: 0.32, d: 0.55, serif: 2.2, serifW: 0.25 },
};

// Letters `text` centred in s0..s1 × y0..y1, as flat plates d out of the
// wall (two triangles a piece), as large as fit; slanted strokes are stepped
// in at most `steps` plates. Returns the number of plates written.
export function letterText(w: ElementWriter, bucket: ElementBucket, colour: Rgb, text: string, face: Typeface,
  s0: number, s1: number, y0: number, y1: number, d: number, steps = 4): number {
  const units = textUnits(text);
  if (!(units > 0) || !(s1 > s0) || !(y1 > y0)) return 0;
  const wt = WEIGHTS[face];
  // Room for half a stroke and a serif's overhang round the glyph grid.
  const pad = Math.max(wt.v, wt.serif) / 2;
  const u = Math.min((y1 - y0) / (6 + 2 * pad), (s1 - s0) / (units + 2 * pad));
  const left = (s0 + s1) / 2 - (units * u) / 2, base = (y0 + y1) / 2 - 3 * u;
  let boxes = 0;
  const box = (a: number, b: number, c: number, e: number) => { w.plate(bucket, colour, a, b, c, e, d); boxes++; };
  let x = left;
  for (const ch of text) {
    const g = glyphOf(ch);
    if (!g) { x += (SPACE + GAP) * u; continue; }
    for (const [ax, ay, bx, by] of g) {
      const sa = x + ax * u, sb = x + bx * u, ya = base + ay * u, yb = base + by * u;
      if (ax === bx) {
        const t = (wt.v * u) / 2;
        box(sa - t, sa + t, Math.min(ya, yb), Math.max(ya, yb));
        // Serifs where a stem meets the baseline or the cap line.
        if (wt.serif) for (const y of [Math.min(ay, by), Math.max(ay, by)]) if (y === 0 || y === 6) {
          const yy = base + y * u, sw = (wt.serif * u) / 2, st = wt.serifW * u;
          box(sa - sw, sa + sw, y === 0 ? yy : yy - st, y === 0 ? yy + st : yy);
        }
      } else if (ay === by) {
        const t = (wt.h * u) / 2;
        box(Math.min(sa, sb), Math.max(sa, sb), Math.max(base, ya - t), Math.min(base + 6 * u, ya + t));
      } else {
        // A slanted stroke as a stair of boxes along it.
        const len = Math.hypot(sb - sa, yb - ya), t = wt.d * u;
        const n = Math.max(2, Math.min(steps, Math.ceil(len / (1.2 * t))));
        const ds = (sb - sa) / n, dy = (yb - ya) / n;
        for (let k = 0; k < n; k++) {
          const ps = sa + ds * (k + 0.5), py = ya + dy * (k + 0.5);
          const hs = Math.abs(ds) / 2 + t / 2, hy = Math.abs(dy) / 2;
          box(ps - hs, ps + hs, py - hy, py + hy);
        }
      }
    }
    x += (GLYPH_W + GAP) * u;
  }
  return boxes;
}
