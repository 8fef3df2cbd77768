// Per-building variation: height, storeys and their roles, the wall grid,
// parapet, colours, window and door styles, ground plan, archetype and its
// palette, balcony positions and the wash pattern, each drawn from the OSM id.

import { hash, pick, SALT, shareHit, weightedPick } from "./choice";
import type { Rgb } from "./colour";
import type { ArchPalette, Archetype, Fit, MaterialFilter, Role } from "./archetypes";
import type { CityStyle, ResolvedFacade, Bay, GroundPlan } from "./styles";

export const NEUTRAL_WALL: Rgb = [216 / 255, 206 / 255, 189 / 255];

export function buildingHeight(id32: number, baked: number, range: ResolvedFacade["heightRange"], surveyed: boolean): number {
  if (surveyed || !range || range === "bake") return baked;
  const [lo, hi] = range;
  return lo + (hash(id32 ^ SALT.height, 4096) / 4095) * (hi - lo);
}

export function storeyCount(baked: unknown, height: number): number {
  if (typeof baked === "number" && Number.isFinite(baked) && baked >= 1) return Math.floor(baked);
  const cap = height < 17.5 ? 6 : 7;
  return Math.max(1, Math.min(cap, Math.floor(height / 2.4)));
}

function baseRoles(n: number): Role[] {
  if (n <= 1) return ["ground"];
  if (n === 2) return ["ground", "top"];
  if (n === 3) return ["ground", "first", "top"];
  return ["ground", "first", "second", ...Array<Role>(n - 4).fill("middle"), "top"];
}
// With six storeys or more an entresol follows the ground storey, then the
// roles of one storey fewer.
export const storeyRoles = (n: number): Role[] => (n >= 6 ? ["ground", "entresol", ...baseRoles(n - 1).slice(1)] : baseRoles(n));

export function wallGrid(length: number, height: number, storeyM: number, bayM: number, groundRatio: number): { bays: number; storeys: number } {
  return { bays: Math.max(1, Math.round(length / bayM)), storeys: Math.max(1, Math.round((height - storeyM * (groundRatio - 1)) / storeyM)) };
}

export function parapetHeight(id32: number, range: [number, number] | undefined): number {
  if (!range) return 0;
  const [lo, hi] = range;
  if (hi <= lo) return Math.max(0, lo);
  return lo + (hash(id32 ^ SALT.parapet, 6) / 5) * (hi - lo);
}

export function wallColour(id32: number, f: Pick<ResolvedFacade, "wallPalette" | "outlierPalette" | "outlierShare">): Rgb {
  if (f.outlierPalette.length && f.outlierShare > 0 && hash(id32 ^ SALT.outlierRoll, 100) < Math.round(f.outlierShare * 100)) {
    return f.outlierPalette[hash(id32 ^ SALT.outlierPick, f.outlierPalette.length)];
  }
  return f.wallPalette.length ? f.wallPalette[hash(id32 ^ SALT.wallKind, f.wallPalette.length)] : NEUTRAL_WALL;
}

export function roofColour(id32: number, style: CityStyle, flat: boolean, zones: string[] = []): Rgb {
  const base = style.roofColours[hash(id32 ^ SALT.roof, style.roofColours.length)] ?? [0.45, 0.3, 0.25];
  const covers = style.roofCovers;
  if (!covers) return base;
  const grey = covers.grey[hash(id32 ^ SALT.roofGrey, covers.grey.length)];
  if (flat) return grey;
  const zone = zones.find((z) => covers.zones[z]) ?? "elsewhere";
  const shares = covers.zones[zone] ?? { clay: 1, copper: 0 };
  const c = hash(id32 ^ SALT.roofCover, 1000);
  if (c < Math.round(shares.clay * 1000)) return base;
  if (c < Math.round((shares.clay + shares.copper) * 1000)) return covers.copper[hash(id32 ^ SALT.roofCopper, covers.copper.length)];
  return grey;
}

export const windowStyleOf = (id32: number, f: ResolvedFacade): number => f.windowStyles[hash(id32 ^ SALT.style, f.windowStyles.length)] ?? 0;
export const doorStyleOf = (id32: number, f: ResolvedFacade): number => f.doorStyles[hash(id32 ^ SALT.door, f.doorStyles.length)] ?? 0;

// The ground plan: none, a plan given outright, or a named one; its bay
// sequence rotated by a phase, its shopfront's sill and head the plan's own or the style's.
export interface ChosenPlan { kind: "shop" | "residential" | "pub" | "explicit"; bays: Bay[]; entranceSpacingM: number; shopfront: { widthRatio: number; heightM: number; sillM: number; headM: number; sign?: string } }
export function groundPlanOf(id32: number, style: CityStyle, f: ResolvedFacade): ChosenPlan | undefined {
  if (f.groundPlan === "none") return undefined;
  let kind: ChosenPlan["kind"], plan: GroundPlan | undefined;
  if (typeof f.groundPlan === "object") { kind = "explicit"; plan = f.groundPlan; }
  else {
    kind = f.groundPlan === "shop" || f.groundPlan === "pub" ? f.groundPlan
      : hash(id32 ^ SALT.groundUse, 100) < Math.round(f.shopShare * 100) ? "shop" : "residential";
    plan = style.groundPlans[kind] ?? style.groundPlans.residential;
  }
  if (!plan?.bays.length) return undefined;
  const phase = hash(id32 ^ SALT.groundPhase, plan.bays.length);
  const sf = plan.shopfront;
  return {
    kind, bays: [...plan.bays.slice(phase), ...plan.bays.slice(0, phase)], entranceSpacingM: plan.entranceSpacingM,
    shopfront: { widthRatio: sf.widthRatio, heightM: sf.heightM, sillM: sf.sillM ?? style.shopfrontSillM, headM: sf.headM ?? style.shopfrontHeadM, ...(sf.sign ? { sign: sf.sign } : {}) },
  };
}

// ---- archetypes ------------------------------------------------------------

export interface BuildingFacts {
  windowStyle: number; height: number; useClass: string; corner: boolean; streets?: string[]; zones?: string[];
  roofShape?: string; osmId?: string; frontM?: number; longestWallM?: number; era?: number; landmark?: boolean;
  wallMaterial?: string; roofMaterial?: string; listed?: boolean; gableToStreet?: boolean;
}

const materialFits = (f: MaterialFilter | undefined, m: string | undefined): boolean => {
  if (!f) return true;
  if (m === undefined) return f.knownOnly !== true;
  return (!f.anyOf || f.anyOf.includes(m)) && !(f.noneOf ?? []).includes(m);
};

const within = (v: number | undefined, r: [number, number] | undefined) => r === undefined || (v !== undefined && v >= r[0] && v <= r[1]);
export function fitMatches(fit: Fit, b: BuildingFacts): boolean {
  if (!fit.styles.includes(b.windowStyle) || !within(b.height, fit.heightM)) return false;
  if (fit.classes && !fit.classes.includes(b.useClass)) return false;
  if (fit.streets && !(b.streets ?? []).some((s) => fit.streets!.includes(s))) return false;
  if (fit.zones && !(b.zones ?? []).some((z) => fit.zones!.includes(z))) return false;
  if (fit.notZones && (b.zones ?? []).some((z) => fit.notZones!.includes(z))) return false;
  if (fit.roofShapes && !fit.roofShapes.includes(b.roofShape ?? "")) return false;
  if (fit.osmIds && !fit.osmIds.includes(b.osmId ?? "")) return false;
  if (fit.notOsmIds && fit.notOsmIds.includes(b.osmId ?? "")) return false;
  if (!within(b.frontM, fit.frontM) || !within(b.longestWallM, fit.longestWallM)) return false;
  if (!materialFits(fit.wallMaterials, b.wallMaterial) || !materialFits(fit.roofMaterials, b.roofMaterial)) return false;
  // A building not marked listed is not; one whose gable's bearing is not known fails either way.
  if (fit.listed !== undefined && (b.listed === true) !== fit.listed) return false;
  if (fit.gableToStreet !== undefined && b.gableToStreet !== fit.gableToStreet) return false;
  if (fit.era) {
    if (b.era === undefined) return fit.era.unknownFits === true;
    if ((fit.era.from !== undefined && b.era < fit.era.from) || (fit.era.to !== undefined && b.era > fit.era.to)) return false;
  }
  return true;
}

const matchingFit = (a: Archetype, b: BuildingFacts): Fit | undefined => a.fits.find((f) => fitMatches(f, b)) ?? a.fallbackFits?.find((f) => fitMatches(f, b));

export interface PickedArchetype { archetype: Archetype; fit: Fit; palette: ArchPalette; paletteIndex: number; finish: "ordinary" | "mirror" }
export class ArchetypeError extends Error {}

export function pickArchetype(id32: number, style: CityStyle, b: BuildingFacts, plattenbau = false): PickedArchetype | undefined {
  if (!style.archetypeClasses.includes(b.useClass)) return undefined;
  let pool = style.archetypes.filter((a) => (a.kind === "plattenbau") === plattenbau);
  // A worship building that is not a landmark takes the style's worship archetypes, by name.
  const worship = style.worshipArchetype === undefined ? [] : ([] as string[]).concat(style.worshipArchetype);
  if (b.useClass === "worship" && b.landmark !== true && worship.length) pool = pool.filter((a) => worship.includes(a.name));
  let candidates = pool.map((a) => ({ a, fit: matchingFit(a, b) })).filter((c): c is { a: Archetype; fit: Fit } => !!c.fit);
  if (candidates.some((c) => c.fit.streets)) candidates = candidates.filter((c) => c.fit.streets);
  if (!candidates.length) return undefined;
  const roll = shareHit(id32, SALT.archetypeShowpieceRoll, style.showpieceShare);
  let chosen: { a: Archetype; fit: Fit } | undefined;
  if (style.archetypePick === "first-fit") {
    chosen = candidates.find((c) => (c.a.kind !== "corner" || b.corner) && (c.a.kind !== "showpiece" || roll));
  } else {
    const of = (kind: string) => candidates.filter((c) => c.a.kind === kind);
    const draw = (list: typeof candidates, salt: number) => list.length ? list[weightedPick(id32, salt, list.map((c) => c.a.weight))] : undefined;
    if (plattenbau) chosen = draw(candidates, SALT.archetypePlattenbau);
    else if (b.corner && of("corner").length) chosen = draw(of("corner"), SALT.archetypeCorner);
    else if (roll && of("showpiece").length) chosen = draw(of("showpiece"), SALT.archetypeShowpiece);
    else chosen = draw(of("ordinary"), SALT.archetypeOrdinary) ?? draw(of("showpiece"), SALT.archetypeShowpiece);
  }
  if (!chosen) return undefined;
  const { index, palette } = pickPalette(id32, chosen.a, chosen.fit);
  return { archetype: chosen.a, fit: chosen.fit, palette, paletteIndex: index, finish: chosen.a.mirrorPalettes?.includes(index) ? "mirror" : "ordinary" };
}

export function pickPalette(id32: number, a: Archetype, fit: Fit): { index: number; palette: ArchPalette } {
  const indices = fit.palettes ?? a.palettes.map((_, i) => i);
  if (a.paletteWeights) {
    if (a.paletteWeights.length !== a.palettes.length) throw new ArchetypeError(`${a.name}: ${a.paletteWeights.length} palette weights for ${a.palettes.length} palettes`);
    if (a.paletteWeights.some((w) => !(w > 0))) throw new ArchetypeError(`${a.name}: a palette weight is not positive`);
    const index = indices[weightedPick(id32, SALT.archetypePalette, indices.map((i) => a.paletteWeights![i]))];
    return { index, palette: a.palettes[index] };
  }
  const index = indices[hash(id32 ^ SALT.archetypePalette, indices.length)];
  return { index, palette: a.palettes[index] };
}

export const variantOf = (id32: number, choice: { by: "bay-parity" | "hash"; elements: string[] }, bay: number, cell: number): string =>
  choice.by === "bay-parity" ? choice.elements[bay % choice.elements.length] : choice.elements[pick(id32, SALT.archetypeVariant, choice.elements.length, cell)];

// Shares of surfaces and parts: alternatives sharing an `alt` split one draw.
export function shareDraws(id32: number, salt: number, items: { share?: number; alt?: string }[]): boolean[] {
  const out = items.map(() => false);
  const seen = new Set<string>();
  items.forEach((it, i) => {
    if (it.alt === undefined) { out[i] = it.share === undefined || pick(id32, salt, 1000, i) < Math.round(it.share * 1000); return; }
    if (seen.has(it.alt)) return;
    seen.add(it.alt);
    const group = items.map((x, j) => [x, j] as const).filter(([x]) => x.alt === it.alt);
    const d = pick(id32, salt, 1000, 1000 + i);
    let acc = 0;
    for (const [x, j] of group) { acc += Math.round((x.share ?? 0) * 1000); if (d < acc) { out[j] = true; break; } }
  });
  return out;
}

// Balcony positions over n bays: each entry is a run of bays drawn as one balcony.
export function balconyPositions(position: string, n: number): number[][] {
  const [form, arg] = position.split(":");
  const K = Number(arg);
  const clamp = (v: number, lo: number, hi: number) => Math.max(lo, Math.min(hi, v));
  switch (form) {
    case "centre": return n % 2 ? [[(n - 1) / 2]] : [[n / 2 - 1, n / 2]];
    case "run": return [Array.from({ length: n }, (_, i) => i)];
    case "ends": return n >= 5 ? [[1], [n - 2]] : [];
    case "every-other": { const out: number[][] = []; for (let b = 1; b < n; b += 2) out.push([b]); return out; }
    case "pairs": {
      if (arg !== undefined) {
        const count = Math.max(1, Math.floor(n / K)), out: number[][] = [], seen = new Set<number>();
        for (let h = 0; h < count; h++) {
          const s = clamp(Math.round(((h + 0.5) * n) / count - 1), 0, Math.max(0, n - 2));
          if (seen.has(s)) continue;
          seen.add(s);
          out.push(n >= 2 ? [s, s + 1] : [s]);
        }
        return out;
      }
      const a = n - 2;
      if (a < 2) return [];
      const l = Math.floor((a + 1) / 3), i = 1 + Math.floor((a - (3 * l - 1)) / 2), out: number[][] = [];
      for (let f = 0; f < l; f++) out.push([i + 3 * f, i + 3 * f + 1]);
      return out;
    }
    case "per": {
      if (n < 3) return [];
      const count = clamp(Math.round(n / K), 1, n - 2), out: number[][] = [];
      for (let f = 0; f < count; f++) out.push([1 + Math.round(((f + 0.5) * (n - 2)) / count - 0.5)]);
      return out;
    }
    case "stack": {
      const out: number[][] = [];
      for (let a = 0; a < K; a++) out.push([Math.round(((a + 0.5) * n) / K - 0.5) || 0]);
      return out;
    }
    default: return [];
  }
}

// The wash of slab blocks: "a", "b" or none for floor f and bay b.
export function washAt(id32: number, f: number, b: number): "a" | "b" | undefined {
  const s = (0.42 * f + 0.35 * b) / (2 * Math.PI) + pick(id32, SALT.washPhase, 4096) / 4096;
  const e = b + 0.55 * f + 1.6 * Math.sin(2 * Math.PI * s);
  const c = Math.floor(((e % 7) + 7) % 7);
  const wash = c === 1 || c === 2 ? "a" : c === 4 ? "b" : undefined;
  return wash && pick(id32, SALT.washRagged, 1000, f * 65536 + b) < 820 ? wash : undefined;
}
