// The mural wall's atlas: one long picture strip cut into rows and laid on
// five pages, each page its own material. The pictures are painted here by
// our own deterministic painter from each mural's number; the layout (page
// and row sizes, gutters, the strip's length) is that of the full-size atlas,
// so a texture coordinate is the same at whatever size the pages are drawn.

import { MURAL_CATALOGUE, STRIP_PX, type MuralEntry } from "../../credits/murals";

export const PAGE_W = 4096, PAGE_H = 3640, ROW_PX = 512, ROWS_PER_PAGE = 7, GUTTER_PX = 4, PAGES = 5;
export const MURAL_FACE_M = 3.6;
export { STRIP_PX };
export const MURALS: readonly MuralEntry[] = MURAL_CATALOGUE;

// The top of a row on its page, in pixels from the page's top.
export const rowTop = (row: number) => GUTTER_PX + row * (ROW_PX + GUTTER_PX);

// Where a strip pixel lies: its page, its row on the page and its x.
export function stripPlace(px: number): { page: number; row: number; x: number } {
  const perPage = ROWS_PER_PAGE * PAGE_W, page = Math.floor(px / perPage), rowAll = Math.floor((px % perPage) / PAGE_W);
  return { page, row: rowAll, x: px % PAGE_W };
}

// A mural's stretch of the strip cut where rows end: each piece with its
// page, row, x range and the share of the mural's width it covers.
export interface MuralPiece { page: number; row: number; x0: number; x1: number; f0: number; f1: number }
export function muralPieces(m: Pick<MuralEntry, "strip_px">): MuralPiece[] {
  const [start, length] = m.strip_px, out: MuralPiece[] = [];
  let s = start;
  while (s < start + length) {
    const { page, row, x } = stripPlace(s);
    const take = Math.min(PAGE_W - x, start + length - s);
    out.push({ page, row, x0: x, x1: x + take, f0: (s - start) / length, f1: (s + take - start) / length });
    s += take;
  }
  return out;
}

// The texture coordinates of a piece's corners (u from the left, v from the page's top).
export function pieceUv(p: MuralPiece): { u0: number; u1: number; vTop: number; vFoot: number } {
  return { u0: p.x0 / PAGE_W, u1: p.x1 / PAGE_W, vTop: rowTop(p.row) / PAGE_H, vFoot: (rowTop(p.row) + ROW_PX) / PAGE_H };
}

// A stable number in [0, 1) from a mural and a salt.
function h01(n: number, salt: number): number {
  let h = Math.imul(n ^ 0x5bd1e995, 0x9e3779b1) ^ Math.imul(salt + 1, 0x85ebca6b);
  h = Math.imul(h ^ (h >>> 15), 0xc2b2ae35);
  return ((h ^ (h >>> 13)) >>> 0) / 4294967296;
}
type Rgb = [number, number, number];
const INKS: Rgb[] = [[222, 52, 44], [250, 196, 40], [36, 110, 200], [40, 160, 90], [240, 120, 170], [30, 30, 36], [250, 250, 240], [120, 60, 160], [255, 140, 30], [80, 200, 210]];
const WHITEWASH: Rgb = [226, 224, 216];

interface Shape { kind: number; x: number; y: number; r: number; ink: Rgb }
interface Painting { ground: Rgb; band: Rgb; shapes: Shape[]; stripes: number }
function paintingOf(n: number): Painting {
  const ink = (s: number) => INKS[Math.floor(h01(n, s) * INKS.length)];
  const shapes = Array.from({ length: 4 + Math.floor(h01(n, 1) * 5) }, (_, i) => ({
    kind: Math.floor(h01(n, 10 + i) * 3), x: h01(n, 20 + i), y: 0.15 + 0.7 * h01(n, 30 + i), r: 0.08 + 0.22 * h01(n, 40 + i), ink: ink(50 + i),
  }));
  return { ground: ink(2), band: ink(3), shapes, stripes: 3 + Math.floor(h01(n, 4) * 9) };
}
// The colour of a painting at (u along its width, v up its height; both 0..1) for a mural `aspect` wide per unit high.
function paintAt(p: Painting, u: number, v: number, aspect: number): Rgb {
  let c: Rgb = p.ground;
  if (Math.floor((u * aspect + v) * p.stripes) % 4 === 0) c = p.band;
  for (const s of p.shapes) {
    const dx = (u - s.x) * aspect, dy = v - s.y;
    const inside = s.kind === 0 ? dx * dx + dy * dy < s.r * s.r : s.kind === 1 ? Math.abs(dx) < s.r && Math.abs(dy) < s.r * 0.6 : Math.abs(dx) + Math.abs(dy) < s.r;
    if (inside) c = s.ink;
  }
  // Weather: the foot of the wall greyed by splash.
  return v < 0.06 ? (c.map((x) => x * 0.7 + 40) as Rgb) : c;
}

// The five pages as RGBA bytes, each `PAGE_W / scale` × `PAGE_H / scale`,
// rows from the page's top; the strip outside the murals is whitewash.
export function paintMuralPages(scale: number, murals: readonly MuralEntry[] = MURALS): { width: number; height: number; pages: Uint8Array[] } {
  const width = Math.floor(PAGE_W / scale), height = Math.floor(PAGE_H / scale);
  const pages = Array.from({ length: PAGES }, () => new Uint8Array(width * height * 4).fill(255));
  const paintings = murals.map((m) => paintingOf(m.n));
  for (let page = 0; page < PAGES; page++) {
    const D = pages[page];
    for (let y = 0; y < height; y++) {
      const py = (y + 0.5) * scale, row = Math.floor((py - GUTTER_PX) / (ROW_PX + GUTTER_PX)), ry = py - rowTop(row);
      const rowStart = page * ROWS_PER_PAGE * PAGE_W + row * PAGE_W;
      // Rows no mural reaches are whitewash throughout.
      const inRow = row >= 0 && row < ROWS_PER_PAGE && ry >= 0 && ry < ROW_PX && murals.some((m) => m.strip_px[0] < rowStart + PAGE_W && m.strip_px[0] + m.strip_px[1] > rowStart);
      for (let x = 0; x < width; x++) {
        let c: Rgb = WHITEWASH;
        if (inRow) {
          const s = rowStart + (x + 0.5) * scale;
          const k = murals.findIndex((m) => s >= m.strip_px[0] && s < m.strip_px[0] + m.strip_px[1]);
          if (k >= 0) {
            const m = murals[k];
            c = paintAt(paintings[k], (s - m.strip_px[0]) / m.strip_px[1], 1 - ry / ROW_PX, m.width_m / MURAL_FACE_M);
          }
        }
        const o = 4 * (y * width + x);
        D[o] = c[0]; D[o + 1] = c[1]; D[o + 2] = c[2];
      }
    }
  }
  return { width, height, pages };
}

// The advertising screens' pictures (ours), by screen and clock: each screen
// shows one of three spots, changing every 8 s with a hashed start, each
// spot moving: scrolling bands, a pulsing disc on a sweep, a ticker of blocks.
// u's whole part numbers the screen; its fraction and v run across it.
export const SCREEN_SPOT_S = 8;
export const SCREEN_FRAGMENT = /* glsl */ `
  float scrHash(float n) { return fract(sin(n * 127.1 + 311.7) * 43758.5453); }
  vec3 scrInk(float n) { return 0.55 + 0.45 * cos(6.2831 * (vec3(0.0, 0.33, 0.67) + scrHash(n))); }
  vec3 screenPicture(vec2 uv, float clock) {
    float id = floor(uv.x), u = fract(uv.x), v = uv.y;
    float t = clock + scrHash(id) * 40.0;
    float slot = floor(t / ${SCREEN_SPOT_S.toFixed(1)});
    float spot = mod(floor(scrHash(id * 7.0 + slot) * 3.0), 3.0);
    vec3 a = scrInk(id + slot), b = scrInk(id + slot + 0.5);
    vec3 c;
    if (spot < 0.5) c = mix(a, b, step(0.5, fract(v * 4.0 + t * 0.6)));
    else if (spot < 1.5) { float r = 0.25 + 0.08 * sin(t * 3.0); c = mix(b * (0.4 + 0.6 * u), a, step(length(vec2(u - 0.5, (v - 0.5) * 0.8)), r)); }
    else { float col = floor(u * 12.0 + t * 4.0); c = mix(a * 0.25, b, step(0.35, abs(v - 0.5)) < 0.5 && scrHash(col + id) > 0.4 ? 1.0 : 0.0); }
    // A dark bezel round every screen.
    float edge = min(min(u, 1.0 - u), min(v, 1.0 - v));
    return c * smoothstep(0.0, 0.03, edge);
  }`;
