// Facade elements: one registry of the dressings archetypes put on walls
// (cells round one opening, runs across bays or storeys, parts of the wall
// mass) and of the surfaces they lay. Each element says where it goes and
// writes its own boxes into the wall's buckets.

import { pick, SALT, shareHit } from "./choice";
import type { Rgb } from "./colour";
import { letterText, TYPEFACES, type Typeface } from "./lettering";

export type Detail = "plain" | "standard" | "rich";
export const DETAIL_RANK: Record<Detail, number> = { plain: 0, standard: 1, rich: 2 };
export type Taxonomy = "cell" | "run" | "part";
export type ElementBucket = "trim" | "railing" | "ornament" | "wall" | "signage";
// Elements that letter or front a shop: their trim is drawn as signage.
export const isSignElement = (kind: string): boolean => /sign|flagship|fascia/.test(kind);

// A wall's frame: a point (s along, y up, d out) in the world.
export interface WallFrame { ox: number; oz: number; ax: number; az: number; nx: number; nz: number }
export interface ElementWriter {
  frame: WallFrame;
  box(bucket: ElementBucket, colour: Rgb, s0: number, s1: number, y0: number, y1: number, d0: number, d1: number): void;
  // A flat face d out of the wall, facing out: for thin work such as letters, whose sides are never seen.
  plate(bucket: ElementBucket, colour: Rgb, s0: number, s1: number, y0: number, y1: number, d: number): void;
  colourOf(key: string): Rgb;
}
export interface ElementParams { thin?: boolean }
export interface CellContext { bayWidth: number; width: number; height: number; s0: number; s1: number; y0: number; y1: number; surround: number; params?: ElementParams; street?: boolean }
// id32: the building's, for elements that pick per building; street: whether
// the wall faces a street (lettering is put only on such walls).
export interface RunContext { s0: number; s1: number; y0: number; y1: number; storeyM: number; bays: number[][]; bayWidth: number; wallLength: number; id32?: number; street?: boolean }

export interface FacadeElement {
  kind: string; taxonomy: Taxonomy; minDetail: "standard" | "rich"; fallback?: string;
  surface?: ElementBucket; colour?: string;
  // Drawn once per building (on the first wall that asks), not on every wall.
  once?: boolean;
  place(ctx: CellContext | RunContext): (CellContext | RunContext)[];
  emit(at: CellContext | RunContext, w: ElementWriter): void;
}
export interface SurfaceEntry { kind: string; texture: string; colour: string }

export class ElementRegistry {
  readonly elements = new Map<string, FacadeElement>();
  readonly surfaces = new Map<string, SurfaceEntry>();
  register(e: FacadeElement): void {
    if (this.elements.has(e.kind)) throw new Error(`facade element "${e.kind}" is registered twice`);
    this.elements.set(e.kind, e);
  }
  registerSurface(s: SurfaceEntry): void {
    if (this.surfaces.has(s.kind)) throw new Error(`facade element "${s.kind}" is registered twice`);
    this.surfaces.set(s.kind, s);
  }
  // The element drawn for a kind at a detail: its fallbacks followed (each
  // kind once) until one is allowed; nothing at "plain".
  atDetail(kind: string, detail: Detail): FacadeElement | undefined {
    if (detail === "plain") return undefined;
    const seen = new Set<string>();
    let e = this.elements.get(kind);
    while (e && !seen.has(e.kind)) {
      if (DETAIL_RANK[e.minDetail] <= DETAIL_RANK[detail]) return e;
      seen.add(e.kind);
      e = e.fallback ? this.elements.get(e.fallback) : undefined;
    }
    return undefined;
  }
}

const cellOnly = (ctx: CellContext | RunContext) => [ctx];
const colourKey = (e: { colour?: string }) => e.colour ?? "trim";

// The surround: jambs and a head 0.05 m proud, 0.14 m wide where the bay has
// room for it, else 0.08 m, else none.
export function surroundWidth(bay: number, opening: number, thin = false): number | undefined {
  for (const w of thin ? [0.08] : [0.14, 0.08]) if (bay - opening >= 2 * (w + 0.1) - 1e-9) return w;
  return undefined;
}

// Where a surround goes: round the opening at the first width the bay has
// room for, carried as the placement's surround; nowhere in a bay too narrow.
export function placeSurround(ctx: CellContext | RunContext): CellContext[] {
  const c = ctx as CellContext, sw = surroundWidth(c.bayWidth, c.width, c.params?.thin);
  return sw === undefined ? [] : [{ ...c, surround: sw }];
}

type Emit = (c: CellContext, w: ElementWriter, col: Rgb, bucket: ElementBucket) => void;
function cell(kind: string, minDetail: "standard" | "rich", emit: Emit, o: { fallback?: string; surface?: ElementBucket; colour?: string; place?: FacadeElement["place"] } = {}): FacadeElement {
  const e: FacadeElement = {
    kind, taxonomy: "cell", minDetail, fallback: o.fallback, surface: o.surface ?? "trim", colour: o.colour,
    place: o.place ?? cellOnly, emit: (at, w) => emit(at as CellContext, w, w.colourOf(colourKey(e)), e.surface ?? "trim"),
  };
  return e;
}
type RunEmit = (r: RunContext, w: ElementWriter, col: Rgb, bucket: ElementBucket) => void;
function run(kind: string, minDetail: "standard" | "rich", emit: RunEmit, o: { fallback?: string; surface?: ElementBucket; colour?: string; taxonomy?: Taxonomy; once?: boolean } = {}): FacadeElement {
  const e: FacadeElement = {
    kind, taxonomy: o.taxonomy ?? "run", minDetail, fallback: o.fallback, surface: o.surface ?? "trim", colour: o.colour, once: o.once,
    place: cellOnly, emit: (at, w) => emit(at as RunContext, w, w.colourOf(colourKey(e)), e.surface ?? "trim"),
  };
  return e;
}

// Drawn at its placement's width; a cell handed over unplaced finds its own.
const surround: Emit = (c, w, col, b) => {
  const sw = c.surround > 0 ? c.surround : surroundWidth(c.bayWidth, c.width, c.params?.thin);
  if (sw === undefined) return;
  w.box(b, col, c.s0 - sw, c.s0, c.y0 - sw, c.y1 + sw, 0, 0.05);
  w.box(b, col, c.s1, c.s1 + sw, c.y0 - sw, c.y1 + sw, 0, 0.05);
  w.box(b, col, c.s0, c.s1, c.y1, c.y1 + sw, 0, 0.05);
};
const capBox = (c: CellContext, w: ElementWriter, col: Rgb, b: ElementBucket, high = 0.16, deep = 0.18) => {
  const width = Math.min(c.width + 2 * (c.surround + 0.11), c.bayWidth), mid = (c.s0 + c.s1) / 2;
  const y = c.y1 + c.surround;
  w.box(b, col, mid - width / 2, mid + width / 2, y, y + high, 0, deep);
};
const cap: Emit = (c, w, col, b) => capBox(c, w, col, b);
// A pediment as stepped boxes rising to its middle.
const pediment = (steps: number, rise: number): Emit => (c, w, col, b) => {
  capBox(c, w, col, b, 0.12, 0.2);
  const width = Math.min(c.width + 2 * (c.surround + 0.11), c.bayWidth), mid = (c.s0 + c.s1) / 2, y = c.y1 + c.surround + 0.12;
  for (let k = 0; k < steps; k++) {
    const half = (width / 2) * (1 - (k + 1) / (steps + 1));
    w.box(b, col, mid - half, mid + half, y + (rise * k) / steps, y + (rise * (k + 1)) / steps, 0, 0.16);
  }
};
const sill: Emit = (c, w, col, b) => w.box(b, col, c.s0 - 0.06, c.s1 + 0.06, c.y0 - 0.08, c.y0, 0, 0.1);
const shutters = (slats: boolean): Emit => (c, w, col, b) => {
  const half = c.width / 2;
  for (const [a, z] of [[c.s0 - half, c.s0], [c.s1, c.s1 + half]]) {
    if (slats) for (let y = c.y0; y < c.y1 - 0.05; y += 0.12) w.box(b, col, a, z, y, y + 0.08, 0.02, 0.05);
    else w.box(b, col, a, z, c.y0, c.y1, 0.01, 0.05);
  }
};
const guard: Emit = (c, w, col) => {
  w.box("railing", col, c.s0, c.s1, c.y0 + 0.85, c.y0 + 0.9, 0.02, 0.08);
  for (let s = c.s0; s <= c.s1 + 1e-6; s += 0.12) w.box("railing", col, s, s + 0.02, c.y0, c.y0 + 0.85, 0.04, 0.06);
};
const arch: Emit = (c, w, col, b) => {
  const mid = (c.s0 + c.s1) / 2, r = c.width / 2;
  for (let k = 0; k < 6; k++) {
    const t0 = (Math.PI * k) / 6, t1 = (Math.PI * (k + 1)) / 6;
    const s0 = mid - r * Math.cos(t0), s1 = mid - r * Math.cos(t1);
    w.box(b, col, Math.min(s0, s1), Math.max(s0, s1), c.y1 + r * Math.min(Math.sin(t0), Math.sin(t1)), c.y1 + r * Math.max(Math.sin(t0), Math.sin(t1)) + 0.12, 0, 0.08);
  }
};
const hood: Emit = (c, w, col, b) => w.box(b, col, c.s0 - 0.05, c.s1 + 0.05, c.y1 + 0.02, c.y1 + 0.14, 0, 0.12);
const panelBelow: Emit = (c, w, col, b) => w.box(b, col, c.s0, c.s1, c.y0 - 0.5, c.y0 - 0.1, 0, 0.04);
const fascia: Emit = (c, w, col, b) => w.box(b, col, c.s0 - 0.1, c.s1 + 0.1, c.y1 + 0.05, c.y1 + 0.55, 0, 0.1);
const steps: Emit = (c, w, col, b) => { for (let k = 0; k < 3; k++) w.box(b, col, c.s0 - 0.2, c.s1 + 0.2, c.y0 - 0.18 * (k + 1), c.y0 - 0.18 * k, 0, 0.35 * (k + 1)); };

// Runs.
const band: RunEmit = (r, w, col, b) => w.box(b, col, r.s0, r.s1, r.y0 - 0.12, r.y0 + 0.08, 0, 0.1);
const cornice = (high: number, deep: number): RunEmit => (r, w, col, b) => {
  w.box(b, col, r.s0 - deep, r.s1 + deep, r.y1 - high, r.y1 - high / 2, 0, deep / 2);
  w.box(b, col, r.s0 - deep, r.s1 + deep, r.y1 - high / 2, r.y1, 0, deep);
};
const modillions: RunEmit = (r, w, col, b) => {
  cornice(0.5, 0.45)(r, w, col, b);
  for (let s = r.s0 + 0.2; s < r.s1 - 0.1; s += 0.6) w.box(b, col, s, s + 0.12, r.y1 - 0.7, r.y1 - 0.5, 0, 0.3);
};
const pilasters: RunEmit = (r, w, col, b) => {
  const edges = new Set<number>([r.s0, r.s1]);
  // Bay edges are the wall's own, kept within the stretch the run covers.
  for (const bay of r.bays) { const at = bay[0] * r.bayWidth; if (at >= r.s0 - 1e-6 && at <= r.s1 + 1e-6) edges.add(at); }
  for (const s of edges) w.box(b, col, s - 0.18, s + 0.18, r.y0, r.y1, 0, 0.08);
};
const fins: RunEmit = (r, w, col, b) => { for (let s = r.s0; s <= r.s1 + 1e-6; s += r.bayWidth) w.box(b, col, s - 0.06, s + 0.06, r.y0, r.y1, 0, 0.45); };
const balcony = (deep: number, solid: boolean, rail: boolean): RunEmit => (r, w, col, b) => {
  for (const bays of r.bays) {
    const s0 = r.s0 + bays[0] * r.bayWidth + 0.15, s1 = r.s0 + (bays[bays.length - 1] + 1) * r.bayWidth - 0.15;
    w.box(b, col, s0, s1, r.y0 - 0.16, r.y0, 0, deep);
    if (solid) w.box(b, col, s0, s1, r.y0, r.y0 + 1, deep - 0.08, deep);
    if (rail) {
      w.box("railing", col, s0, s1, r.y0 + 0.95, r.y0 + 1, deep - 0.06, deep);
      for (let s = s0; s <= s1 + 1e-6; s += 0.14) w.box("railing", col, s, s + 0.02, r.y0, r.y0 + 0.95, deep - 0.05, deep - 0.03);
    }
  }
};
const gable: RunEmit = (r, w, col, b) => {
  const mid = (r.s0 + r.s1) / 2, half = Math.min(4, (r.s1 - r.s0) / 3);
  for (let k = 0; k < 5; k++) { const h = half * (1 - k / 5); w.box(b, col, mid - h, mid + h, r.y1 + k * 0.6, r.y1 + (k + 1) * 0.6, 0, 0.3); }
};
// New York's roof water tanks, picked per building: whether there are any,
// how many (one to three, as the wall has room) and wood or steel.
export const WATER_TANK_SHARE = 0.65, WATER_TANK_WOOD_SHARE = 0.7;
export function waterTanksOf(id32: number): { count: number; wood: boolean } {
  if (!shareHit(id32, SALT.nycWaterTank, WATER_TANK_SHARE)) return { count: 0, wood: false };
  return { count: 1 + pick(id32, SALT.nycWaterTankCount, 3), wood: shareHit(id32, SALT.nycWaterTankWood, WATER_TANK_WOOD_SHARE) };
}
// A tank: four legs, the drum and its roof, standing on the roof 1.5 to 4.5 m
// behind the wall; the rich one adds hoops and a stepped cone.
const tank = (rich: boolean): RunEmit => (r, w) => {
  const { count: wanted, wood } = waterTanksOf(r.id32 ?? 0);
  const count = Math.min(wanted, Math.floor((r.s1 - r.s0) / 4));
  if (count <= 0) return;
  const col = w.colourOf(wood ? "nycTankWood" : "nycTankSteel"), frame = w.colourOf("nycTankSteel");
  for (let t = 0; t < count; t++) {
    const mid = r.s0 + ((r.s1 - r.s0) * (t + 1)) / (count + 1), s = mid - 1.5;
    for (const [a, d] of [[0, -1.7], [2.8, -1.7], [0, -4.3], [2.8, -4.3]]) w.box("ornament", frame, s + a, s + a + 0.2, r.y1, r.y1 + 2.5, d - 0.2, d);
    w.box("ornament", col, s - 0.1, s + 3.1, r.y1 + 2.5, r.y1 + 5, -4.6, -1.4);
    w.box("ornament", col, s + 0.2, s + 2.8, r.y1 + 5, r.y1 + 5.5, -4.3, -1.7);
    if (rich) {
      for (const y of [3, 3.8, 4.6]) w.box("ornament", frame, s - 0.14, s + 3.14, r.y1 + y, r.y1 + y + 0.06, -4.64, -1.36);
      for (let k = 0; k < 3; k++) w.box("ornament", col, s + 0.5 + 0.35 * k, s + 2.5 - 0.35 * k, r.y1 + 5.5 + 0.3 * k, r.y1 + 5.8 + 0.3 * k, -4 + 0.35 * k, -2 - 0.35 * k);
    }
  }
};

// A New York flagship's look, picked per building.
export const FLAGSHIP_AWNING_SHARE = 0.5, FLAGSHIP_FLAG_SHARE = 0.4;
export function flagshipOf(id32: number): { name: string; font: Typeface; awning: boolean; flag: boolean } {
  return {
    name: FASHION_HOUSES[pick(id32, SALT.nycFlagshipName, FASHION_HOUSES.length)],
    font: TYPEFACES[pick(id32, SALT.nycFlagshipFont, TYPEFACES.length)],
    awning: shareHit(id32, SALT.nycFlagshipAwning, FLAGSHIP_AWNING_SHARE),
    flag: shareHit(id32, SALT.nycFlagshipFlag, FLAGSHIP_FLAG_SHARE),
  };
}
// The flagship ground storey: a fascia along the storey's head lettered with
// the house's name, an awning over the windows and a flag on a pole where
// the building has them; the rich one edges the fascia in gilt.
const flagship = (rich: boolean): RunEmit => (r, w, col, b) => {
  const look = flagshipOf(r.id32 ?? 0), len = r.s1 - r.s0;
  if (len < 2) return;
  const top = r.y1 - 0.15, low = r.y1 - 1.05, gilt = w.colourOf("nycGilt");
  w.box(b, col, r.s0, r.s1, low, top, 0, 0.14);
  if (rich) for (const y of [low, top - 0.05]) w.box(b, gilt, r.s0, r.s1, y, y + 0.05, 0.14, 0.17);
  if (r.street !== false) letterText(w, b, gilt, look.name, look.font, r.s0 + 0.4, r.s1 - 0.4, low + 0.15, top - 0.15, 0.16, rich ? 6 : 3);
  if (look.awning) {
    // Three falling slats read as a sloped canvas from the street.
    const awn = w.colourOf("nycAwning");
    for (let k = 0; k < 3; k++) w.box(b, awn, r.s0 + 0.3, r.s1 - 0.3, low - 0.2 - 0.18 * (k + 1), low - 0.2 - 0.18 * k, 0.15 + 0.45 * k, 0.15 + 0.45 * (k + 1));
    w.box(b, awn, r.s0 + 0.3, r.s1 - 0.3, low - 0.2 - 0.54 - 0.3, low - 0.2 - 0.54, 1.45, 1.5);
  }
  if (look.flag) {
    const s = r.s0 + Math.min(1.2, len / 4), y = r.y1 + 0.5, pole = w.colourOf("nycTankSteel");
    w.box("ornament", pole, s - 0.03, s + 0.03, y - 0.03, y + 0.03, 0, 2.2);
    w.box("ornament", w.colourOf("nycFlag"), s - 0.015, s + 0.015, y - 1, y - 0.03, 0.9, 2.1);
  }
};
// A shop's sign over its shopfront: (bay − 0.3 m) × 0.92 wide, lettered in
// sans with the name its position picks; the rich one gets a gilt frame.
export const shopSignWidth = (bayWidth: number): number => (bayWidth - 0.3) * 0.92;
const shopSign = (rich: boolean): Emit => (c, w, col, b) => {
  const width = shopSignWidth(c.bayWidth), mid = (c.s0 + c.s1) / 2;
  if (!(width > 0.5)) return;
  const s0 = mid - width / 2, s1 = mid + width / 2, y0 = c.y1 + 0.05, y1 = c.y1 + 0.55, f = w.frame;
  w.box(b, col, s0, s1, y0, y1, 0, 0.1);
  const letters = w.colourOf("signLetter");
  if (rich) for (const [a, e, lo, hi] of [[s0, s1, y0, y0 + 0.04], [s0, s1, y1 - 0.04, y1], [s0, s0 + 0.04, y0, y1], [s1 - 0.04, s1, y0, y1]]) w.box(b, w.colourOf("nycGilt"), a, e, lo, hi, 0.1, 0.12);
  if (c.street !== false) letterText(w, b, letters, shopSignName(f.ox + f.ax * mid, f.oz + f.az * mid), "sans", s0 + 0.1, s1 - 0.1, y0 + 0.08, y1 - 0.08, 0.12, rich ? 5 : 3);
};
const partBox = (deep: number, widthShare: number): RunEmit => (r, w, col, b) => {
  const mid = (r.s0 + r.s1) / 2, half = ((r.s1 - r.s0) * widthShare) / 2;
  w.box(b, col, mid - half, mid + half, r.y0, r.y1, 0, deep);
};

export function defaultRegistry(): ElementRegistry {
  const reg = new ElementRegistry();
  const std = (kinds: string[], emit: Emit, o?: Parameters<typeof cell>[3]) => kinds.forEach((k) => reg.register(cell(k, "standard", emit, o)));
  reg.register(cell("surround", "standard", surround, { place: placeSurround }));
  reg.register(cell("cap", "standard", cap));
  reg.register(cell("pediment-triangle", "standard", pediment(4, 0.5)));
  reg.register(cell("pediment-segment", "standard", pediment(3, 0.3)));
  reg.register(cell("guard", "standard", guard, { surface: "railing", colour: "railing" }));
  reg.register(cell("balconette", "standard", guard, { surface: "railing", colour: "railing" }));
  reg.register(cell("window-frame", "standard", surround, { place: placeSurround }));
  reg.register(cell("louvred-shutters", "standard", shutters(false), { colour: "shutter" }));
  std(["fasche", "ldn-gauged-arch", "ldn-polychrome-head", "nyc-pointed-head", "ldn-hoist-hood"], hood);
  std(["shop-arch", "ldn-porch", "pub-doorway", "nyc-rose"], arch);
  std(["pub-front", "nyc-shop-fascia"], fascia, { colour: "fascia0" });
  reg.register(cell("nyc-shop-sign", "standard", shopSign(false), { colour: "fascia0" }));
  std(["ldn-loading-rail", "ldn-area-railings", "pub-basket"], guard, { surface: "railing", colour: "railing" });
  std(["ldn-loading-doors"], panelBelow);
  std(["nyc-stoop", "nyc-door-steps"], steps, { colour: "stone" });
  reg.register(cell("bracket", "rich", (c, w, col, b) => { cap(c, w, col, b); for (const s of [c.s0 - 0.1, c.s1]) w.box(b, col, s, s + 0.1, c.y1 - 0.25, c.y1 + c.surround, 0, 0.14); }, { fallback: "cap" }));
  reg.register(cell("aedicule", "rich", (c, w, col, b) => { surround({ ...c, surround: 0 }, w, col, b); pediment(4, 0.45)({ ...c, surround: surroundWidth(c.bayWidth, c.width, c.params?.thin) ?? 0 }, w, col, b); for (const s of [c.s0 - 0.28, c.s1 + 0.14]) w.box(b, col, s, s + 0.14, c.y0, c.y1, 0, 0.1); }, { fallback: "cap" }));
  reg.register(cell("arch", "rich", arch));
  reg.register(cell("relief", "rich", panelBelow, { surface: "ornament", colour: "stone" }));
  reg.register(cell("sill-balustrade", "rich", (c, w, col) => { for (let s = c.s0; s < c.s1; s += 0.2) w.box("ornament", col, s, s + 0.1, c.y0 - 0.7, c.y0, 0.02, 0.12); }, { surface: "ornament" }));
  reg.register(cell("shutters", "rich", shutters(false), { colour: "shutter" }));
  reg.register(cell("devanture", "rich", fascia, { colour: "fascia0" }));
  reg.register(cell("louvred-slats", "rich", shutters(true), { fallback: "louvred-shutters", colour: "shutter" }));
  for (const k of ["ldn-segmental-arch", "ldn-round-arch", "nyc-hood-mould", "nyc-rose-tracery"]) reg.register(cell(k, "rich", arch));
  for (const k of ["ldn-iron-lintel", "ldn-hoist-beam", "nyc-hood", "nyc-lintel", "nyc-gilt-spandrel"]) reg.register(cell(k, "rich", hood, k === "nyc-gilt-spandrel" ? { colour: "nycGilt" } : {}));
  reg.register(cell("nyc-sill", "rich", sill));
  reg.register(cell("nyc-shop-piers", "rich", (c, w, col, b) => { w.box(b, col, c.s0 - 0.3, c.s0, c.y0, c.y1, 0, 0.12); w.box(b, col, c.s1, c.s1 + 0.3, c.y0, c.y1, 0, 0.12); }, { colour: "shopPier" }));
  reg.register(cell("nyc-shop-sign-rich", "rich", shopSign(true), { fallback: "nyc-shop-sign", colour: "fascia0" }));

  const runStd = (kinds: string[], emit: RunEmit, o?: Parameters<typeof run>[3]) => kinds.forEach((k) => reg.register(run(k, "standard", emit, o)));
  runStd(["band", "strip", "nyc-course", "pub-fascia", "corbel-frieze", "nyc-transom"], band);
  runStd(["cornice", "nyc-cornice"], cornice(0.35, 0.3));
  runStd(["nyc-heavy-cornice"], cornice(0.7, 0.6));
  runStd(["pilaster", "nyc-pier", "nyc-mullion", "erker-console"], pilasters);
  runStd(["balcony-slab"], balcony(1.2, false, true), { surface: "railing", colour: "railing" });
  runStd(["balcony-iron"], balcony(0.8, false, true), { surface: "railing", colour: "railing" });
  runStd(["balcony-stone"], balcony(0.9, true, false), { surface: "railing", colour: "stone" });
  runStd(["balcony-loggia", "balcony-band", "balcony-deck"], balcony(1.4, true, false));
  runStd(["arcade-gallery", "arcade-lobby"], partBox(0.4, 0.9));
  runStd(["rotonde-pyramid", "erker-helm"], gable, { colour: "roof" });
  runStd(["street-gable", "zwerchhaus-gable", "surveyed-dormer"], gable);
  runStd(["madonna-niche"], partBox(0.2, 0.08), { colour: "stone" });
  runStd(["nyc-water-tank"], tank(false), { colour: "nycTankSteel", once: true });
  runStd(["nyc-flagship"], flagship(false), { colour: "fascia0" });
  const runRich = (kind: string, emit: RunEmit, o?: Parameters<typeof run>[3]) => reg.register(run(kind, "rich", emit, o));
  runRich("balcony-round", balcony(0.9, false, true), { surface: "railing", colour: "railing" });
  runRich("balcony-curve", balcony(0.9, false, true), { surface: "railing", colour: "railing" });
  runRich("balcony-balustrade", balcony(1, true, false), { surface: "ornament", colour: "stone" });
  runRich("risalit-gable", gable);
  runRich("erker-dome", gable, { colour: "roof" });
  runRich("fin", fins, { colour: "frit" });
  runRich("cornice-modillions", modillions);
  runRich("arcade-archivolt", partBox(0.3, 0.9));
  runRich("rotonde-dome", gable, { fallback: "rotonde-pyramid", colour: "roof" });
  runRich("street-gable-rich", gable, { fallback: "street-gable" });
  runRich("surveyed-dormer-rich", gable, { fallback: "surveyed-dormer" });
  runRich("roof-light", band);
  for (const k of ["nyc-cornice-brackets", "nyc-heavy-cornice-brackets"]) runRich(k, modillions);
  for (const k of ["nyc-string-course", "nyc-chevrons", "nyc-ribbon-sill"]) runRich(k, band);
  runRich("nyc-frit", fins, { colour: "frit" });
  runRich("nyc-water-tank-rich", tank(true), { fallback: "nyc-water-tank", colour: "nycTankSteel", once: true });
  runRich("nyc-flagship-rich", flagship(true), { fallback: "nyc-flagship", colour: "fascia0" });
  for (const [k, deep, share] of [["risalit", 0.5, 0.34], ["corner-bay", 0.9, 0.3], ["bow-window", 0.7, 0.25], ["arcade", 0.3, 1]] as const) {
    reg.register(run(k, "standard", partBox(deep, share), { taxonomy: "part", surface: "wall", colour: "wall" }));
  }
  for (const [kind, texture, colour] of [["brick", "brick", "brick"], ["rustication", "rustication", "stone"], ["panel", "panel", "wall"], ["wash-a", "panel", "washA"], ["wash-b", "panel", "washB"],
    ["ashlar", "ashlar", "wall"], ["timber-logs", "logs", "timber"], ["timber-boards", "boards", "timber"], ["lime-rubble", "lime-rubble", "wall"], ["barn-framing", "boards", "recess"],
    ["cladding", "panel", "wall"], ["nyc-stone", "smooth", "stone"], ["nyc-terracotta", "smooth", "trim"]]) reg.registerSurface({ kind, texture, colour });
  return reg;
}

export const ELEMENTS = defaultRegistry();

// The invented names of New York's shop signs and flagship houses.
export const SHOP_NAMES = ["KOWALSKI HARDWARE", "DELANEY BAKERY", "MORETTI TAILORS", "OKAFOR PHARMACY", "LINDQVIST BOOKS", "HALLORAN DELI", "PETROV SHOES", "AMARAL FLORIST",
  "BRENNAN OPTICIANS", "NAKAMURA STATIONERY", "FISCHER LOCKSMITH", "ROSSI CAMERAS", "DUBOIS CHEESE", "MARKOVIC RADIO", "QUINTERO TOYS", "SULLIVAN WINES", "HOFFMANN CLOCKS",
  "ADEYEMI GROCERY", "CALLAHAN CLEANERS", "VARGA PIANOS"];
export const FASHION_HOUSES = ["MAISON VERLAINE", "ORSOLINI", "HALVARD & CO", "BELCASTRO", "NOVEMBRE", "ASTRID KJELL", "CORVAINE", "LUMIÈRE DUVAL", "ESTERHAZ", "MONTEBRUNO",
  "SILVANE", "RADCLIFFE ROW", "VIOLETTE NOIR", "KASIMIR", "AUBERVAL", "DANTESCA", "ELISÉE", "GRANVILLE & ASH", "OSTRAVA", "PALOMINE", "SAINT-ALBRAY", "TESSARO", "VANTREAU", "ZEPHYRINE"];

// A shop sign's name, picked by the sign's position.
export function shopSignName(x: number, z: number): string {
  let h = (Math.imul(Math.round(10 * x) ^ 11633, 2654435761) ^ Math.imul(Math.round(10 * z), 2246822507)) >>> 0;
  h ^= h >>> 16; h = Math.imul(h, 2246822507) >>> 0;
  h ^= h >>> 13; h = Math.imul(h, 3266489909) >>> 0;
  h ^= h >>> 16;
  return SHOP_NAMES[(h >>> 0) % 20];
}
