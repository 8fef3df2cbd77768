// The drawn map: a tile painted from the world file alone (ground cover,
// water, ways, buildings and the centreline), under the photographs while
// they are taken and in the minimap wherever a tile has no picture.
import type { World } from "../world/read";
import { COVER_CELLS_PER_ROW, COVER_CLASSES } from "../world/format";
import { coverClassAt, type CoverTile } from "../world/queries";
import { LOOKS, type RGB } from "../world3d/looks";
import { PICTURE_PX, TILE_M } from "./tiles";

export const BANDS = 8;
export const BAND_ROWS = PICTURE_PX / BANDS;
const M_PER_PX = TILE_M / PICTURE_PX;
const BUILDING: RGB = [216 / 255, 206 / 255, 189 / 255];
const CENTRELINE: RGB = [80 / 255, 83 / 255, 90 / 255];

const palette = LOOKS.midday.coverPalette;
const colourOf = (cls: string) => palette[COVER_CLASSES.indexOf(cls as (typeof COVER_CLASSES)[number])] ?? palette[COVER_CLASSES.indexOf("grass")];
const paved = colourOf("paved");
const water = colourOf("water");

const put = (px: Uint8ClampedArray, i: number, c: RGB) => {
  px[i] = c[0] * 255; px[i + 1] = c[1] * 255; px[i + 2] = c[2] * 255; px[i + 3] = 255;
};

// Even-odd fill of pixel centres inside the rings, rows [r0, r1).
function fillRings(px: Uint8ClampedArray, rings: number[][][], x0: number, z0: number, r0: number, r1: number, c: RGB): void {
  for (let row = r0; row < r1; row++) {
    const z = z0 + (row + 0.5) * M_PER_PX;
    const xs: number[] = [];
    for (const ring of rings) {
      for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
        const [ax, az] = [ring[j][0], ring[j].length === 3 ? ring[j][2] : ring[j][1]];
        const [bx, bz] = [ring[i][0], ring[i].length === 3 ? ring[i][2] : ring[i][1]];
        if (az > z !== bz > z) xs.push(ax + ((z - az) / (bz - az)) * (bx - ax));
      }
    }
    xs.sort((a, b) => a - b);
    for (let k = 0; k + 1 < xs.length; k += 2) {
      const c0 = Math.max(0, Math.ceil((xs[k] - x0) / M_PER_PX - 0.5)), c1 = Math.min(PICTURE_PX - 1, Math.floor((xs[k + 1] - x0) / M_PER_PX - 0.5));
      for (let col = c0; col <= c1; col++) put(px, (row * PICTURE_PX + col) * 4, c);
    }
  }
}

// Pixels whose centre lies within h of the segment, rows [r0, r1).
function stroke(px: Uint8ClampedArray, ax: number, az: number, bx: number, bz: number, h: number, x0: number, z0: number, r0: number, r1: number, c: RGB): void {
  const cMin = Math.max(0, Math.floor((Math.min(ax, bx) - h - x0) / M_PER_PX)), cMax = Math.min(PICTURE_PX - 1, Math.ceil((Math.max(ax, bx) + h - x0) / M_PER_PX));
  const rMin = Math.max(r0, Math.floor((Math.min(az, bz) - h - z0) / M_PER_PX)), rMax = Math.min(r1 - 1, Math.ceil((Math.max(az, bz) + h - z0) / M_PER_PX));
  const dx = bx - ax, dz = bz - az, l2 = dx * dx + dz * dz;
  for (let row = rMin; row <= rMax; row++) {
    const z = z0 + (row + 0.5) * M_PER_PX;
    for (let col = cMin; col <= cMax; col++) {
      const x = x0 + (col + 0.5) * M_PER_PX;
      const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((x - ax) * dx + (z - az) * dz) / l2));
      if (Math.hypot(x - (ax + t * dx), z - (az + t * dz)) <= h) put(px, (row * PICTURE_PX + col) * 4, c);
    }
  }
}

const zOf = (p: number[]) => (p.length === 3 ? p[2] : p[1]);

// Paints rows [r0, r1) of tile (ix, iz) into 512 × 512 RGBA pixels; the top
// row is the tile's least z, as in the photographs.
export function drawMapRows(world: World, ix: number, iz: number, px: Uint8ClampedArray, r0 = 0, r1 = PICTURE_PX): void {
  const x0 = ix * TILE_M, z0 = iz * TILE_M;
  const covers = ((world.cover ?? []) as (CoverTile & { kind?: string })[]).filter((t) => {
    const size = COVER_CELLS_PER_ROW * t.cell_m;
    return t.tile_x * size < x0 + TILE_M && (t.tile_x + 1) * size > x0 && t.tile_z * size < z0 + TILE_M && (t.tile_z + 1) * size > z0;
  });
  const ordered = [...covers.filter((t) => t.kind === "near"), ...covers.filter((t) => t.kind !== "near")];
  for (let row = r0; row < r1; row++) {
    const z = z0 + (row + 0.5) * M_PER_PX;
    for (let col = 0; col < PICTURE_PX; col++) {
      const x = x0 + (col + 0.5) * M_PER_PX;
      let cls: string | undefined;
      for (const t of ordered) if ((cls = coverClassAt(t, x, z)) !== undefined) break;
      put(px, (row * PICTURE_PX + col) * 4, colourOf(cls ?? "grass"));
    }
  }
  for (const body of (world.water ?? []) as { polygon?: number[][]; holes?: number[][][] }[]) {
    if (Array.isArray(body.polygon)) fillRings(px, [body.polygon, ...(body.holes ?? [])], x0, z0, r0, r1, water);
  }
  for (const way of (world.ways ?? []) as { polyline?: number[][]; width_m?: number }[]) {
    if (!Array.isArray(way.polyline)) continue;
    const h = Number(way.width_m ?? 5) / 2;
    for (let i = 0; i + 1 < way.polyline.length; i++) {
      const a = way.polyline[i], b = way.polyline[i + 1];
      stroke(px, a[0], zOf(a), b[0], zOf(b), h, x0, z0, r0, r1, paved);
    }
  }
  for (const b of (world.buildings ?? []) as { footprint?: number[][] }[]) {
    if (Array.isArray(b.footprint) && b.footprint.length >= 3) fillRings(px, [b.footprint], x0, z0, r0, r1, BUILDING);
  }
  const c = world.centreline;
  for (let i = 0; i + 1 < c.length; i++) stroke(px, c[i].x, c[i].z, c[i + 1].x, c[i + 1].z, M_PER_PX / 2, x0, z0, r0, r1, CENTRELINE);
}
