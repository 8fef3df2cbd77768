// The ground's colour map: every cover tile of the world painted into one
// class raster, so one terrain material colours each place by the cover tile
// that holds it (the first in the world's list, as the ground cover reads
// them), a tile lying across several cover tiles included.

import { COVER_CELLS_PER_ROW, COVER_CLASSES } from "../world/format";
import type { CoverTile } from "../world/queries";

// A raster cell no cover tile holds (drawn plain grass).
export const NO_COVER = 255;
// The raster's largest side; a larger world is painted at a coarser cell (ours).
export const COVER_RASTER_MAX = 4096;

// `data[row × width + col]`: the class index of the cell whose corner is
// (originX + col × cellM, originZ + row × cellM), or NO_COVER.
export interface CoverRaster { data: Uint8Array; width: number; height: number; originX: number; originZ: number; cellM: number }

// Painted at the finest cover cell of the world: exact wherever the coarser
// tiles' cells are whole multiples of it (their corners then fall on its grid).
export function coverRaster(tiles: readonly CoverTile[] | undefined): CoverRaster | undefined {
  const ok = (tiles ?? []).filter((t) => Number.isFinite(t.tile_x) && Number.isFinite(t.tile_z) && t.cell_m > 0 && t.classes?.length >= COVER_CELLS_PER_ROW * COVER_CELLS_PER_ROW);
  if (ok.length === 0) return undefined;
  let x0 = Infinity, z0 = Infinity, x1 = -Infinity, z1 = -Infinity, cellM = Infinity;
  for (const t of ok) {
    const size = COVER_CELLS_PER_ROW * t.cell_m;
    x0 = Math.min(x0, t.tile_x * size); z0 = Math.min(z0, t.tile_z * size);
    x1 = Math.max(x1, (t.tile_x + 1) * size); z1 = Math.max(z1, (t.tile_z + 1) * size);
    cellM = Math.min(cellM, t.cell_m);
  }
  while (Math.max(x1 - x0, z1 - z0) / cellM > COVER_RASTER_MAX) cellM *= 2;
  const width = Math.max(1, Math.ceil((x1 - x0) / cellM - 1e-6)), height = Math.max(1, Math.ceil((z1 - z0) / cellM - 1e-6));
  const data = new Uint8Array(width * height).fill(NO_COVER);
  // Last tile first, so the first tile holding a cell paints it last.
  for (let k = ok.length - 1; k >= 0; k--) {
    const t = ok[k], size = COVER_CELLS_PER_ROW * t.cell_m, tx = t.tile_x * size, tz = t.tile_z * size;
    const c0 = Math.max(0, Math.floor((tx - x0) / cellM)), c1 = Math.min(width, Math.ceil((tx + size - x0) / cellM));
    const r0 = Math.max(0, Math.floor((tz - z0) / cellM)), r1 = Math.min(height, Math.ceil((tz + size - z0) / cellM));
    for (let r = r0; r < r1; r++) {
      // Each raster cell by its centre.
      const cz = Math.floor((z0 + (r + 0.5) * cellM - tz) / t.cell_m);
      if (cz < 0 || cz >= COVER_CELLS_PER_ROW) continue;
      for (let c = c0; c < c1; c++) {
        const cx = Math.floor((x0 + (c + 0.5) * cellM - tx) / t.cell_m);
        if (cx < 0 || cx >= COVER_CELLS_PER_ROW) continue;
        const v = t.classes[cz * COVER_CELLS_PER_ROW + cx];
        // A byte naming no class leaves the place to the tiles after it.
        if (v < COVER_CLASSES.length) data[r * width + c] = v;
      }
    }
  }
  return { data, width, height, originX: x0, originZ: z0, cellM };
}

// The class index the raster gives a place, or NO_COVER.
export function coverRasterAt(r: CoverRaster, x: number, z: number): number {
  const c = Math.floor((x - r.originX) / r.cellM), row = Math.floor((z - r.originZ) / r.cellM);
  return c >= 0 && c < r.width && row >= 0 && row < r.height ? r.data[row * r.width + c] : NO_COVER;
}
