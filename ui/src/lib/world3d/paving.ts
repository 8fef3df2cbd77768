// Paving textures: one square colour layer and one relief layer per paving,
// drawn from a generator seeded by the paving's id, so that every machine
// lays the same stones. They repeat every `period_m`, which is why every
// noise here is wrapped on a whole number of cells per period.

import catalogue from "./pavings.json";
import { mulberry32, pavingSeed, hash2 } from "./determinism";
import { pavingLookOf, type PavingLook } from "./city-styles";

export type { PavingLook };

export interface Bond {
  kind: "staggered_rows" | "diagonal" | "mosaic" | "plain";
  row_m?: number;
  lengths_m?: number[];
  offset_step_m?: number;
  slab_m?: number;
  angle_deg?: number;
  stone_m?: number;
}
export interface Paving {
  id: string;
  name: string;
  period_m: number;
  bond: Bond;
  kerbstone: { width_m: number; length_m: number; chamfer_m: number; round_m?: number };
  edging: { foot_m: number };
  bands?: { paving: string; kerb_m: number; building_m: number };
}
export interface City {
  default_paving: string;
  open_area_paving: string;
  kerb_upstand_m: number;
  corner_radius_scale: number;
  cycle_track: string;
  paved_plazas?: boolean;
  surfaces: Record<string, string>;
}

export const PAVINGS: Paving[] = catalogue.pavings as Paving[];
export const CITY_PAVINGS: Record<string, City> = catalogue.cities as Record<string, City>;
export const pavingById = (id: string): Paving | undefined => PAVINGS.find((p) => p.id === id);
export const defaultPavingOf = (vernacular: string | undefined): string =>
  (vernacular !== undefined && CITY_PAVINGS[vernacular]?.default_paving) || catalogue.default_paving;


export const PAVING_TEXTURE_SIZES = { standard: 512, high: 1024 } as const;
export const pavingTextureSize = (groundDetail: string): number => (groundDetail === "high" ? 1024 : 512);

export interface PavingTexturesRequest { ids: string[]; vernacular?: string; size: number; looks?: Record<string, PavingLook> }
export interface PavingTextures {
  size: number;
  depth: number;
  data: Uint8Array;
  layerOf: Record<string, number>;     // the colour layer; its relief is the next one
  periods: Record<string, number>;
  looks: Record<string, PavingLook>;
}

// Wrapped value noise: `cells` cells across one period, u and v in [0, 1).
function wrappedNoise(u: number, v: number, cells: number, salt: number): number {
  const x = u * cells, y = v * cells;
  const x0 = Math.floor(x), y0 = Math.floor(y);
  const fx = x - x0, fy = y - y0;
  const sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
  const w = (i: number) => ((i % cells) + cells) % cells;
  const a = hash2(w(x0), w(y0), salt), b = hash2(w(x0 + 1), w(y0), salt), c = hash2(w(x0), w(y0 + 1), salt), d = hash2(w(x0 + 1), w(y0 + 1), salt);
  return (a + (b - a) * sx) * (1 - sy) + (c + (d - c) * sx) * sy;
}

// A stone under a point: its shade, and how far the point lies from its joints (metres).
interface Stone { shade: number; edge: number }

// Rows of stones: each row fills the period with the bond's lengths (counted
// in offset steps), shifted by a whole number of steps.
function staggeredRows(p: Paving, look: PavingLook, rand: () => number): (x: number, y: number) => Stone {
  const b = p.bond, step = b.offset_step_m!, row = b.row_m!;
  const periodSteps = Math.round(p.period_m / step);
  const lengths = b.lengths_m!.map((l) => Math.max(1, Math.round(l / step)));
  // fillable[n]: n steps can be made of the lengths.
  const fillable = [true];
  for (let n = 1; n <= periodSteps; n++) fillable[n] = lengths.some((l) => l <= n && fillable[n - l]);
  const rows = Math.max(1, Math.round(p.period_m / row));
  const start = p.kerbstone.width_m % row;
  const layout = Array.from({ length: rows }, () => {
    const joints: number[] = [], shades: number[] = [];
    let at = 0;
    while (at < periodSteps) {
      const fits = lengths.filter((l) => at + l <= periodSteps && fillable[periodSteps - at - l]);
      const l = fits.length ? fits[Math.floor(rand() * fits.length)] : periodSteps - at;
      joints.push(at);
      shades.push(1 + (rand() - 0.5) * look.variation);
      at += l;
    }
    const offset = Math.floor(rand() * periodSteps);
    void rand();    // the stone's phase
    return { joints, shades, offset };
  });
  return (x, y) => {
    const yy = (((y - start) % p.period_m) + p.period_m) % p.period_m;
    const r = Math.min(rows - 1, Math.floor(yy / row));
    const inRow = yy - r * row;
    const { joints, shades, offset } = layout[r];
    const s = ((((x / step - offset) % periodSteps) + periodSteps) % periodSteps);
    let k = joints.length - 1;
    while (k > 0 && joints[k] > s) k--;
    const next = k + 1 < joints.length ? joints[k + 1] : periodSteps;
    const edge = Math.min((s - joints[k]) * step, (next - s) * step, inRow, row - inRow);
    return { shade: shades[k], edge };
  };
}

// Square slabs on a grid turned by the bond's angle.
function diagonal(p: Paving, look: PavingLook): (x: number, y: number) => Stone {
  const slab = p.bond.slab_m!, a = ((p.bond.angle_deg ?? 45) * Math.PI) / 180;
  const c = Math.cos(a), s = Math.sin(a);
  return (x, y) => {
    const u = (x * c + y * s) / slab, v = (-x * s + y * c) / slab;
    const iu = Math.floor(u), iv = Math.floor(v);
    const edge = Math.min(u - iu, 1 - (u - iu), v - iv, 1 - (v - iv)) * slab;
    const per = Math.max(1, Math.round(p.period_m / (slab * Math.SQRT2)));
    const shade = 1 + (hash2(((iu % per) + per) % per, ((iv % per) + per) % per, 0x5eed) - 0.5) * look.variation;
    return { shade, edge };
  };
}

// Small stones on a jittered grid.
function mosaic(p: Paving, look: PavingLook): (x: number, y: number) => Stone {
  const cells = Math.max(1, Math.round(p.period_m / p.bond.stone_m!)), cell = p.period_m / cells;
  const w = (i: number) => ((i % cells) + cells) % cells;
  return (x, y) => {
    const u = x / cell, v = y / cell;
    let best = Infinity, second = Infinity, shade = 1;
    const iu = Math.floor(u), iv = Math.floor(v);
    for (let du = -1; du <= 1; du++) for (let dv = -1; dv <= 1; dv++) {
      const cu = iu + du, cv = iv + dv;
      const px = cu + 0.2 + 0.6 * hash2(w(cu), w(cv), 11), py = cv + 0.2 + 0.6 * hash2(w(cu), w(cv), 12);
      const d = Math.hypot(u - px, v - py);
      if (d < best) { second = best; best = d; shade = 1 + (hash2(w(cu), w(cv), 13) - 0.5) * look.variation; }
      else if (d < second) second = d;
    }
    return { shade, edge: ((second - best) / 2) * cell };
  };
}

// One paving's colour and relief layers, `size` × `size` RGBA each.
export function drawPaving(p: Paving, look: PavingLook, size: number, colour: Uint8Array, relief: Uint8Array): void {
  const rand = mulberry32(pavingSeed(p.id));
  const stoneAt =
    p.bond.kind === "staggered_rows" ? staggeredRows(p, look, rand)
    : p.bond.kind === "diagonal" ? diagonal(p, look)
    : p.bond.kind === "mosaic" ? mosaic(p, look)
    : undefined;
  const fineCells = Math.max(1, Math.round(p.period_m / 0.014)), coarseCells = Math.max(1, Math.round(p.period_m / 0.6));
  const salt = pavingSeed(p.id);
  const grit = look.grit ?? 0.04;
  const chips = look.chips ?? 0;
  const byte = (v: number) => Math.max(0, Math.min(255, Math.round(v * 255)));
  for (let j = 0; j < size; j++) {
    for (let i = 0; i < size; i++) {
      const u = (i + 0.5) / size, v = (j + 0.5) / size;
      const x = u * p.period_m, y = v * p.period_m;
      const fine = wrappedNoise(u, v, fineCells, salt) - 0.5, coarse = wrappedNoise(u, v, coarseCells, salt ^ 0x9e3779b9) - 0.5;
      let shade = 1, height = 1;
      if (stoneAt) {
        const stone = stoneAt(x, y);
        shade = stone.shade * (1 + 0.12 * fine + 0.16 * coarse);
        if (stone.edge < look.jointM / 2) { shade *= look.jointShade; height = 0; }
        else if (stone.edge < look.jointM / 2 + look.bevelM) {
          const t = (stone.edge - look.jointM / 2) / look.bevelM;
          shade *= look.jointShade + (1 - look.jointShade) * t;
          height = t;
        }
      } else {
        shade = 1 + 2 * grit * fine + 0.16 * coarse;
        if (chips > 0 && hash2(Math.floor(u * fineCells), Math.floor(v * fineCells), salt ^ 0xc41) < chips) shade *= 0.8;
      }
      const o = 4 * (j * size + i);
      colour[o] = byte(look.colour[0] * shade); colour[o + 1] = byte(look.colour[1] * shade); colour[o + 2] = byte(look.colour[2] * shade); colour[o + 3] = 255;
      const h = byte(height * (0.85 + 0.3 * fine));
      relief[o] = h; relief[o + 1] = h; relief[o + 2] = h; relief[o + 3] = 255;
    }
  }
}

// The layer of each paving in the texture array: the asked ids the
// catalogue knows, then the city's default, two layers each. The scene
// computes the same map for its pavement requests before the array arrives.
export function pavingLayers(ids: string[], vernacular?: string): Record<string, number> {
  const out: Record<string, number> = {};
  let k = 0;
  for (const id of [...ids, defaultPavingOf(vernacular)]) if (!(id in out) && pavingById(id)) out[id] = 2 * k++;
  return out;
}

// The worker job: the asked pavings plus the city's default, as one texture array.
export function buildPavingTextures(r: PavingTexturesRequest): PavingTextures {
  const ids = Object.keys(pavingLayers(r.ids, r.vernacular));
  const size = r.size, layerBytes = size * size * 4;
  const data = new Uint8Array(layerBytes * 2 * ids.length);
  const layerOf: Record<string, number> = {}, periods: Record<string, number> = {}, looks: Record<string, PavingLook> = {};
  ids.forEach((id, k) => {
    const p = pavingById(id)!;
    const look = r.looks?.[id] ?? pavingLookOf(r.vernacular, id);
    drawPaving(p, look, size, data.subarray(2 * k * layerBytes, (2 * k + 1) * layerBytes), data.subarray((2 * k + 1) * layerBytes, (2 * k + 2) * layerBytes));
    layerOf[id] = 2 * k;
    periods[id] = p.period_m;
    looks[id] = look;
  });
  return { size, depth: 2 * ids.length, data, layerOf, periods, looks };
}
