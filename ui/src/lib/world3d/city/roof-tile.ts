// The roof tile texture: plain clay tiles with rounded tails, laid in courses
// broken by half a tile, as a shade that multiplies the roof's own colour.
// The roof's texture coordinates count tiles (u along the eave) and courses
// (v up the slope), so one texture repeat holds TILE_REPEAT tiles each way.
// Made by our own code from a fixed seed: the same bytes on every machine.

import { mulberry32 } from "../determinism";

export const TILE_REPEAT = 8;          // tiles across and courses up one repeat
export const TILE_PX = 16;             // texels per tile and per course
export const ROOF_TILE_SIZE = TILE_REPEAT * TILE_PX;
const SEED = 5102731;
// How far up its course a tile's tail curves, how dark the joint between two
// tiles and the shadow a course casts on the one below are (ours).
export const TAIL_DEPTH = 0.25, JOINT_SHADE = 0.55, SHADOW_SHADE = 0.5;
export const TILE_SHADES: [number, number] = [0.8, 1.12];

// The shade of every tile of the repeat, course by course: a seeded draw each.
export function tileShades(): number[][] {
  const rand = mulberry32(SEED);
  return Array.from({ length: TILE_REPEAT }, () => Array.from({ length: TILE_REPEAT }, () => TILE_SHADES[0] + rand() * (TILE_SHADES[1] - TILE_SHADES[0])));
}

// The shade at a point of the repeat, x and y in tiles and courses (y up the slope).
export function tileShadeAt(x: number, y: number, shades = tileShades()): number {
  const course = Math.floor(y), fy = y - course;
  // Odd courses are broken by half a tile, so their joints fall mid-tile of the ones below.
  const sx = x + (course % 2 ? 0.5 : 0), col = Math.floor(sx), fx = sx - col;
  const wrap = (i: number) => ((i % TILE_REPEAT) + TILE_REPEAT) % TILE_REPEAT;
  // Below the rounded tail lies the top of the course beneath, in this course's shadow.
  const tail = TAIL_DEPTH * (1 - Math.sqrt(Math.max(0, 1 - (2 * fx - 1) ** 2)));
  if (fy < tail) {
    const below = course - 1, bx = x + (wrap(below) % 2 ? 0.5 : 0);
    return shades[wrap(below)][wrap(Math.floor(bx))] * SHADOW_SHADE;
  }
  let s = shades[wrap(course)][wrap(col)];
  if (fx < 1 / TILE_PX || fx > 1 - 1 / TILE_PX) s *= JOINT_SHADE;
  // The course above laps over the top of the tile, darkening it a little.
  if (fy > 0.8) s *= 1 - ((fy - 0.8) / 0.2) * 0.2;
  return s;
}

// The texture's RGBA bytes (grey, opaque), shade 1 at 200 so brighter tiles stay in range.
export const SHADE_ONE = 200;
export function roofTilePixels(): Uint8Array {
  const shades = tileShades(), out = new Uint8Array(ROOF_TILE_SIZE * ROOF_TILE_SIZE * 4);
  for (let py = 0; py < ROOF_TILE_SIZE; py++) for (let px = 0; px < ROOF_TILE_SIZE; px++) {
    const v = Math.max(0, Math.min(255, Math.round(tileShadeAt((px + 0.5) / TILE_PX, (py + 0.5) / TILE_PX, shades) * SHADE_ONE)));
    const i = 4 * (py * ROOF_TILE_SIZE + px);
    out[i] = out[i + 1] = out[i + 2] = v;
    out[i + 3] = 255;
  }
  return out;
}
