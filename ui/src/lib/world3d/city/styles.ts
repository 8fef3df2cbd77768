// The city styles: built-in records of palettes, storey and bay sizes, window
// and door styles, ground plans, roof rules and facade archetypes, and how a
// building's facade is resolved from its use class.

import type { Rgb } from "./colour";
import { hex } from "./colour";
import { ARCHETYPES, type Archetype } from "./archetypes";
import { LAID_MASONRY, type LaidMasonry } from "./masonry";

export type Openings = "windows" | "blank" | "none";
export type Range = [number, number] | "bake";

export interface WindowStyle { widthRatio: number; heightRatio: number; surface: string; glazing: string; cill?: boolean; lintel?: boolean; revealDepthM?: number; arched?: boolean }
export interface DoorStyle { leafColour: Rgb; widthM: number; heightM: number; panel: string; leaves: 1 | 2; knob?: boolean; fanlight?: boolean }
export type Bay = "window" | "shopfront" | "pier";
// A plan's shopfront may set its own sill and head, else the style's hold;
// shopfront.sign: the element lettered over each shopfront, where the plan has one.
export interface GroundPlan { bays: Bay[]; entranceSpacingM: number; shopfront: { widthRatio: number; heightM: number; sillM?: number; headM?: number; sign?: string } }
// A masonry unit's face: its width along the course and the course's height.
export interface MasonryUnit { unitWidthM: number; courseHeightM: number }

export interface Facade {
  openings?: Openings; windowStyles?: number[]; doorStyles?: number[]; surface?: string; wallPalette?: Rgb[];
  outlierPalette?: Rgb[]; outlierShare?: number; heightRange?: Range; storeyHeightM?: number; bayWidthM?: number;
  groundStoreyRatio?: number; groundPlan?: "none" | "shop" | "residential" | "pub" | GroundPlan; entrances?: boolean; shopShare?: number;
}

export interface CityStyle {
  key: string;
  defaultWallPalette: Rgb[]; outlierPalette?: Rgb[]; outlierShare?: number;
  roofColours: Rgb[]; roofCovers?: { grey: Rgb[]; copper: Rgb[]; zones: Record<string, { clay: number; copper: number }> };
  roofTile?: [number, number]; roofInsetM: number; roofPitch: number;
  heightRange: [number, number]; formResponse?: Record<string, { heightRange?: [number, number]; parapetRange?: [number, number] }>;
  plinthHeightM: number; plinthColour: Rgb; storeyHeightM: number; bayWidthM: number; groundStoreyRatio: number;
  minOpeningWallM: number; footprintToleranceM: number; entranceMinWallM: number;
  windowStyles: WindowStyle[]; doorStyles: DoorStyle[]; groundPlans: Partial<Record<"shop" | "residential" | "pub", GroundPlan>>;
  shopShare: number; revealDepthM: number; doorRevealDepthM: number; cillProjectionM: number;
  // A shopfront's glass stands this high above the wall's foot and stops this far below its storey's top.
  shopfrontSillM: number; shopfrontHeadM: number;
  // How strongly a wall's surface (render, brick, ashlar) shows through its colour: 1 as drawn.
  surfaceStrength: number;
  // The unit faces of brick, ashlar and rusticated walls.
  masonry: { brick: MasonryUnit; ashlar: MasonryUnit; rustication: MasonryUnit };
  windowColour: Rgb; frameColour: Rgb; glazingBarColour: Rgb; lampColour: Rgb;
  // The named parts of the style's city that roof covers and archetype fits tell apart.
  zones: string[];
  // Whether open ground between buildings (yards, forecourts) is paved rather than left as it lies.
  pavedGround: boolean;
  // The bridge kit's painted steel and its concrete.
  bridges: { paint: Rgb; concrete: Rgb };
  // The city's stone: quay walls and their copings, weirs, and the bridge kit's stone piers, arches and kerbs.
  quays: { stone: Rgb };
  // Whether the style's street trees stand in pits (grates, setts) rather than in open ground.
  treePits: boolean;
  facades: Record<string, Facade>;
  archetypes: Archetype[]; archetypeClasses: string[]; archetypePick?: "first-fit" | "weighted"; showpieceShare: number;
  // The archetype (or archetypes) a worship building that is not a landmark takes.
  worshipArchetype?: string | string[]; plattenbau?: boolean;
  mansard?: boolean; mansardWhere?: "flat" | "archetype-roof"; gableRoofs?: { pitchDeg: [number, number]; eaveM: [number, number]; vergeM: [number, number]; overrides?: Record<string, { pitchDeg?: number; chimneys?: number; dormers?: number }> };
  // A balustrade on the mansard's parapet: balusters this high, square and
  // spaced, between posts every bay or so (ours).
  mansardBalustrade?: { heightM: number; balusterM: number; spacingM: number; postEveryM: number };
  // Lamps along the copings of quay walls: their model and spacing (ours).
  quayLamps?: { model: string; spacingM: number };
  // A parapet on the copings of quay walls (ours): its height above the coping,
  // its thickness, and its own coping's depth and overhang on both faces.
  quayParapet?: { heightM: number; thicknessM: number; copingM: number; copingOverhangM: number };
  zincSeams?: boolean; plainWindows?: boolean; frontageWindows?: boolean; shopfrontGlazing?: string;
  laidMasonry?: LaidMasonry; viaduct?: ViaductLook;
  // A wall is hidden by the neighbour abutting it only up to that neighbour's top; above it the wall opens.
  neighbourHidesToItsTop?: boolean;
  // Only the walls that face a street carry the archetype's dressing (up to the eave); the others keep plain openings.
  dressToStreetEave?: boolean;
  // A building none of whose walls faces a street (a back building) is dressed all the same.
  dressesBackBuildings?: boolean;
  // A building that stands for a mapped landmark is dressed like its neighbours (else it keeps plain walls).
  dressesMappedLandmarks?: boolean;
  // A wall on open ground opens its windows as a street wall does (styles with frontage windows).
  dressesOpenGroundWalls?: boolean;
  // A way that passes under a building opens a passage through it; elsewhere the cells over it are only blind.
  opensBuildingPassages?: boolean;
  // Tall buildings step their upper storeys back from the street: above `aboveM`, every `everyM`, by `depthM`.
  setbacks?: { aboveM: number; everyM: number; depthM: number; minSideM: number };
  // The glass mirrors a band of skyline above the street's reflection.
  skylineReflection?: boolean;
  // Open squares of the style are paved (the style's open-area paving); elsewhere they stay as the ground lies.
  pavedPlazas?: boolean;
  // At "plain" detail the wall still takes the colour of the archetype and palette the building would pick.
  plainWallFromPick?: boolean;
}

// How a style's viaducts look: the rhythm of arches and piers, the brick and
// infill colours with the laid palettes that lay them, the infills of the
// arches, the stone and iron, and whether parked trains stand on them. The
// one home of a viaduct's look: the drawing and the laid codes both read it.
export type Infill = "open" | "bricked" | "shuttered" | "glazed";
export interface ViaductLook {
  bayM: number;                // clear span of one arch
  pierM: number;               // thickness of a pier along the line
  rise: number;                // an arch's rise as a share of its span (0.5: a half circle)
  brick: string; brickLaid: string;
  infill: string; infillLaid: string;
  // Shares of the arches filled in each way, in order; what is left stays open.
  infills: [Infill, number][];
  // Windows of a bricked-up infill and the share of infills with a door.
  windows?: { widthM: number; heightM: number; sillM: number; everyM: number; doorShare: number };
  stone: string; iron: string;
  parkedTrains: boolean;
}
export const DEFAULT_VIADUCT: ViaductLook = {
  bayM: 9, pierM: 2.2, rise: 0.5, brick: "#767270", brickLaid: "sooty-grey", infill: "#a08c6c", infillLaid: "stock",
  infills: [["bricked", 0.5]], windows: { widthM: 1.6, heightM: 1.2, sillM: 2, everyM: 3, doorShare: 1 / 4 },
  stone: "#9d9386", iron: "#5b5e60", parkedTrains: true,
};
const BERLIN_VIADUCT: ViaductLook = {
  bayM: 13.45, pierM: 1.45, rise: 0.4, brick: "#6c4d38", brickLaid: "stadtbahn-red", infill: "#8a6c4f", infillLaid: "stadtbahn-infill",
  infills: [["bricked", 3 / 4], ["shuttered", 1 / 8], ["glazed", 1 / 8]],
  windows: { widthM: 2, heightM: 1.3, sillM: 2.2, everyM: 3.6, doorShare: 1 / 6 },
  stone: "#9d9386", iron: "#8e9190", parkedTrains: false,
};

// Use classes and their parents.
export const USE_CLASSES = ["unknown", "residential", "house", "apartments", "mixed", "commercial", "office", "retail", "hospitality", "industrial", "storage", "civic", "education", "health", "culture", "worship", "sport", "ancillary", "garage", "canopy", "outbuilding", "structure", "tower", "mast", "chimney", "crane", "tank", "grandstand", "wall", "monument", "bridge", "waterworks"] as const;
const PARENT: Record<string, string> = {
  house: "residential", apartments: "residential", office: "commercial", retail: "commercial", hospitality: "commercial",
  storage: "industrial", education: "civic", health: "civic", culture: "civic", garage: "ancillary", canopy: "ancillary", outbuilding: "ancillary",
  ...Object.fromEntries(["tower", "mast", "chimney", "crane", "tank", "grandstand", "wall", "monument", "bridge", "waterworks"].map((c) => [c, "structure"])),
  ...Object.fromEntries(["residential", "mixed", "commercial", "industrial", "civic", "worship", "sport", "ancillary", "structure"].map((c) => [c, "unknown"])),
};

// The class, its parents, then "unknown".
export function useClassChain(useClass: string | undefined): string[] {
  let c = (USE_CLASSES as readonly string[]).includes(useClass ?? "") ? useClass! : "unknown";
  const out = [c];
  while (c !== "unknown") { c = PARENT[c] ?? "unknown"; out.push(c); }
  return out;
}

export type LightGroup = "home" | "shop" | "office" | "civic" | "late";
const GROUP: Record<string, LightGroup> = {
  residential: "home", mixed: "home", hospitality: "home", unknown: "home", retail: "shop",
  commercial: "office", office: "office", industrial: "office", civic: "civic", worship: "civic", sport: "civic", ancillary: "civic", structure: "civic",
};
export function lightGroupOf(useClass: string | undefined, shopfront = false): LightGroup {
  const chain = useClassChain(useClass);
  if (shopfront) return chain[0] === "hospitality" ? "late" : "shop";
  for (const c of chain) if (GROUP[c]) return GROUP[c];
  return "home";
}

export interface ResolvedFacade {
  openings: Openings; windowStyles: number[]; doorStyles: number[]; surface: string; wallPalette: Rgb[];
  outlierPalette: Rgb[]; outlierShare: number; heightRange: Range | undefined; storeyHeightM: number; bayWidthM: number;
  groundStoreyRatio: number; groundPlan: "none" | "shop" | "residential" | "pub" | GroundPlan; entrances: boolean; shopShare: number;
  tallWindows?: { minBayM: number; maxWindowM: number };
}

// A facade parameter is looked up under the class, its parents, "unknown",
// then the style's own value.
export function resolveFacade(style: CityStyle, useClass: string | undefined, form?: string): ResolvedFacade {
  const chain = useClassChain(useClass);
  const look = <K extends keyof Facade>(k: K): Facade[K] | undefined => {
    for (const c of chain) { const v = style.facades[c]?.[k]; if (v !== undefined) return v; }
    return undefined;
  };
  const openings = look("openings") ?? "windows";
  const formRange = form ? style.formResponse?.[form]?.heightRange : undefined;
  const classRange = chain.slice(0, -1).map((c) => style.facades[c]?.heightRange).find((r) => r !== undefined);
  const out: ResolvedFacade = {
    openings,
    windowStyles: look("windowStyles") ?? style.windowStyles.map((_, i) => i),
    doorStyles: look("doorStyles") ?? style.doorStyles.map((_, i) => i),
    surface: look("surface") ?? "smooth",
    wallPalette: look("wallPalette") ?? style.defaultWallPalette,
    outlierPalette: look("outlierPalette") ?? style.outlierPalette ?? [],
    outlierShare: look("outlierShare") ?? style.outlierShare ?? 0,
    heightRange: classRange ?? formRange ?? style.facades.unknown?.heightRange ?? style.heightRange,
    storeyHeightM: look("storeyHeightM") ?? style.storeyHeightM,
    bayWidthM: look("bayWidthM") ?? style.bayWidthM,
    groundStoreyRatio: look("groundStoreyRatio") ?? style.groundStoreyRatio ?? 1,
    groundPlan: look("groundPlan") ?? (Object.keys(style.groundPlans).length ? "residential" : "none"),
    entrances: look("entrances") ?? openings === "windows",
    shopShare: look("shopShare") ?? style.shopShare,
  };
  if (chain[0] === "worship") out.tallWindows = { minBayM: 6, maxWindowM: 12 };
  return out;
}

// ---- the styles' data ----------------------------------------------------

const w = (widthRatio: number, heightRatio: number, surface = "smooth", o: Partial<WindowStyle> = {}): WindowStyle => ({ widthRatio, heightRatio, surface, glazing: "sash", ...o });
const door = (leaf: string, widthM = 1.2, heightM = 2.4, leaves: 1 | 2 = 1, o: Partial<DoorStyle> = {}): DoorStyle => ({ leafColour: hex(leaf), widthM, heightM, panel: "raised", leaves, ...o });
const pal = (...h: string[]) => h.map(hex);
const shop = (bays: Bay[], spacing = 12): GroundPlan => ({ bays, entranceSpacingM: spacing, shopfront: { widthRatio: 0.86, heightM: 3.1 } });
const withSign = (plan: GroundPlan, sign: string): GroundPlan => ({ ...plan, shopfront: { ...plan.shopfront, sign } });
const GLASS: Rgb = [0.16, 0.2, 0.24];

const BASE = {
  outlierShare: 0, plinthColour: hex("#7b756c"), minOpeningWallM: 3.5, footprintToleranceM: 0.3, entranceMinWallM: 8,
  revealDepthM: 0.16, doorRevealDepthM: 0.22, cillProjectionM: 0.06, windowColour: GLASS, frameColour: hex("#f0ece4"), glazingBarColour: hex("#f0ece4"), lampColour: hex("#ffd9a0"),
  archetypes: [], archetypeClasses: [], showpieceShare: 0, groundPlans: {}, shopShare: 0,
  shopfrontSillM: 0.4, shopfrontHeadM: 0.35, surfaceStrength: 1,
  masonry: { brick: { unitWidthM: 0.24, courseHeightM: 0.083 }, ashlar: { unitWidthM: 0.9, courseHeightM: 0.4 }, rustication: { unitWidthM: 1.2, courseHeightM: 0.45 } },
  zones: [], pavedGround: false, treePits: false,
  bridges: { paint: hex("#4f6a5a"), concrete: hex("#9a9a96") },
  quays: { stone: hex("#a59d8c") },
};

export const CITY_STYLES: CityStyle[] = [
  {
    ...BASE, key: "alpine", defaultWallPalette: pal("#efe6d6", "#e8dcc4", "#f3efe6", "#dccfb6"), roofColours: pal("#5e4a3c", "#6b5444", "#55504c"),
    roofInsetM: 2.8, roofPitch: 1.15, heightRange: [7, 12], plinthHeightM: 0, storeyHeightM: 2.9, bayWidthM: 3.2, groundStoreyRatio: 1,
    windowStyles: [w(0.42, 0.5, "smooth", { cill: true })], doorStyles: [door("#6b4a2e")],
    facades: {
      residential: { wallPalette: pal("#efe6d6", "#e9dfcb") }, house: { wallPalette: pal("#f2ead9", "#e4d5ba", "#efe2cf") },
      worship: { wallPalette: pal("#f4f1ea") }, industrial: { wallPalette: pal("#c9c3b8", "#b8b1a5") },
      ancillary: { wallPalette: pal("#8a6b4c", "#7a5d42"), openings: "none" },
    },
  },
  {
    ...BASE, key: "berlin", defaultWallPalette: pal("#e4d7bf", "#d9cbb0", "#e8e0d0", "#cfc2a8", "#dcd3c3"),
    outlierPalette: pal("#b98a6a", "#9fae9c", "#c7a56c", "#a9b8c6"), outlierShare: 0.12,
    roofColours: pal("#8a4b36", "#7d4432", "#5b5450"), roofInsetM: 2.2, roofPitch: 1.4, heightRange: [15, 21],
    formResponse: { terraced: { heightRange: [18, 24], parapetRange: [0.4, 1.6] } },
    plinthHeightM: 0.9, plinthColour: hex("#6e675e"), storeyHeightM: 3, bayWidthM: 4.6, groundStoreyRatio: 2,
    shopShare: 0.35, showpieceShare: 0.125, entranceMinWallM: 12, minOpeningWallM: 3.5,
    windowStyles: [
      w(0.38, 0.58, "smooth", { cill: true }), w(0.42, 0.6, "render", { cill: true, lintel: true }), w(0.34, 0.62, "smooth", { glazing: "casement" }),
      w(0.36, 0.52, "smooth", { cill: true }), w(0.44, 0.56, "render"), w(0.4, 0.64, "ashlar", { lintel: true }),
      w(0.7, 0.62, "panel", { glazing: "band" }), w(0.8, 0.7, "panel", { glazing: "curtain" }), w(0.6, 0.45, "brick", { glazing: "steel" }),
      w(0.46, 0.66, "ashlar", { arched: true }), w(0.3, 0.8, "brick", { arched: true, glazing: "lancet" }),
    ],
    doorStyles: [door("#4a3426", 1.4, 3, 2, { fanlight: true }), door("#2f3c46", 1.3, 2.8, 2), door("#5a2e24", 1.2, 2.6), door("#394a3a", 1.4, 3, 2, { fanlight: true }),
      door("#3c3c3c", 1.1, 2.4), door("#6a4b2c", 1.5, 3.1, 2, { knob: true }), door("#27313a", 1.2, 2.5), door("#7a3a2a", 1.3, 2.8, 2), door("#3a2e26", 1.2, 2.7, 1, { fanlight: true })],
    groundPlans: { shop: shop(["shopfront", "shopfront", "pier", "window"]), residential: shop(["window", "window", "window"], 16), pub: shop(["shopfront", "window", "shopfront"], 10) },
    facades: {
      unknown: { windowStyles: [0, 1, 2, 3, 4, 5] },
      residential: { wallPalette: pal("#e6dcc8", "#ddd0b6", "#ece4d4", "#d8ccb4"), windowStyles: [0, 1, 2, 4, 5] },
      house: { storeyHeightM: 2.8, bayWidthM: 3.5, groundStoreyRatio: 1, shopShare: 0, heightRange: "bake", windowStyles: [3] },
      mixed: { groundPlan: "shop" },
      commercial: { groundPlan: "shop", windowStyles: [6, 7], storeyHeightM: 3.6, bayWidthM: 2.7, groundStoreyRatio: 1.3, outlierShare: 0 },
      retail: { storeyHeightM: 4.5 }, hospitality: { windowStyles: [1, 4] },
      industrial: { windowStyles: [8], storeyHeightM: 5, bayWidthM: 6, groundPlan: "none", entrances: true },
      storage: { openings: "blank", surface: "brick", entrances: false },
      civic: { windowStyles: [9], storeyHeightM: 4.2, bayWidthM: 3.6 },
      worship: { windowStyles: [10], storeyHeightM: 9, bayWidthM: 4.5 }, sport: { windowStyles: [6], storeyHeightM: 7 },
      ancillary: { openings: "none", heightRange: "bake" }, structure: { openings: "none", heightRange: "bake" },
    },
    archetypes: ARCHETYPES.berlin, archetypeClasses: ["residential", "house", "apartments", "mixed", "commercial", "office", "retail", "hospitality", "unknown"],
    archetypePick: "weighted", plattenbau: true, laidMasonry: LAID_MASONRY.berlin, viaduct: BERLIN_VIADUCT,
    // Berlin's blocks show bare fire walls above lower neighbours; its plain walls keep their picked colours.
    neighbourHidesToItsTop: true, plainWallFromPick: true,
    quayLamps: { model: "schinkel", spacingM: 25 },
  },
  {
    ...BASE, key: "paris", defaultWallPalette: pal("#e9dcc2", "#e3d3b5", "#eee4d0", "#dccaa8"), roofColours: pal("#6f7a82", "#7c868c"),
    roofInsetM: 1.2, roofPitch: 2.75, heightRange: [16, 22], formResponse: { terraced: { heightRange: [18, 22], parapetRange: [0.3, 0.9] } },
    plinthHeightM: 0.5, plinthColour: hex("#a99c86"), storeyHeightM: 3, bayWidthM: 3, groundStoreyRatio: 1.4, shopShare: 0,
    windowStyles: [w(0.46, 0.68, "ashlar", { cill: true }), w(0.5, 0.7, "ashlar", { cill: true, lintel: true }), w(0.44, 0.64, "smooth")],
    doorStyles: [door("#2c3a4a", 1.6, 3.4, 2, { fanlight: true }), door("#3a2a22", 1.5, 3.2, 2), door("#1f3a2c", 1.6, 3.4, 2, { fanlight: true })],
    groundPlans: { shop: shop(["shopfront", "shopfront", "pier"]), residential: shop(["window", "window", "pier"], 14) },
    facades: { commercial: { groundPlan: "shop" }, mixed: { groundPlan: "shop" }, retail: { groundPlan: "shop" }, ancillary: { openings: "none", heightRange: "bake" } },
    archetypes: ARCHETYPES.paris, archetypeClasses: ["residential", "apartments", "mixed", "commercial", "office", "retail", "hospitality", "unknown"],
    archetypePick: "first-fit", showpieceShare: 0.15, mansard: true, mansardWhere: "flat", zincSeams: true, shopfrontGlazing: "shop", plainWindows: true,
    mansardBalustrade: { heightM: 0.8, balusterM: 0.1, spacingM: 0.28, postEveryM: 3 }, quayLamps: { model: "candelabre", spacingM: 24 },
    // The dressed street front, up to the eave, and plain courtyard walls.
    dressToStreetEave: true,
    // Pale limestone quays and bridge piers along the river.
    quays: { stone: hex("#c8bea6") },
  },
  {
    ...BASE, key: "vinschgau", defaultWallPalette: pal("#f1ece2", "#e7dfcf", "#ece3d2"), roofColours: pal("#6a5a4c", "#5e5650"),
    roofInsetM: 3.2, roofPitch: 0.6, heightRange: [6, 10], plinthHeightM: 0.6, storeyHeightM: 2.8, bayWidthM: 3, groundStoreyRatio: 1,
    windowStyles: [w(0.32, 0.46, "lime-rubble", { cill: true }), w(0.4, 0.5, "smooth"), w(0.5, 0.3, "boards", { glazing: "barn" })],
    doorStyles: [door("#5b3d26", 1.1, 2.2), door("#6e4a2e", 2.4, 3, 2)],
    facades: { ancillary: { windowStyles: [2] }, outbuilding: { openings: "none" } },
    archetypes: ARCHETYPES.vinschgau, archetypeClasses: ["residential", "house", "hospitality", "ancillary", "outbuilding", "unknown"], archetypePick: "first-fit",
    // Hand-set roofs by OSM id: the inn of the shipped district's hamlet (ours).
    gableRoofs: { pitchDeg: [18, 25], eaveM: [1, 1.6], vergeM: [1, 1.4], overrides: { "5200209458": { pitchDeg: 22, chimneys: 2, dormers: 2 } } },
    // Farmsteads stand on their own yards: every one is dressed, on a street or not.
    dressesBackBuildings: true,
  },
  {
    ...BASE, key: "munich", defaultWallPalette: pal("#eee2c6", "#e8d4b0", "#efe6d8", "#e2cfa6", "#d9e0d2"), roofColours: pal("#9a5238", "#8c4a34"),
    roofCovers: { grey: pal("#6a6a68", "#74726e"), copper: pal("#6f9c86", "#5f8d78"), zones: { altstadt: { clay: 0.75, copper: 0.08 }, elsewhere: { clay: 0.6, copper: 0.02 } } },
    // Plain tiles 0.25 m wide in courses of 0.4 m (ours).
    roofTile: [0.25, 0.4], roofInsetM: 2.2, roofPitch: 1.4, heightRange: [14, 20], plinthHeightM: 0.5, storeyHeightM: 3.6, bayWidthM: 3, groundStoreyRatio: 1.2,
    windowStyles: [w(0.42, 0.56, "render", { cill: true }), w(0.46, 0.6, "render", { lintel: true }), w(0.6, 0.6, "smooth", { glazing: "band" })],
    doorStyles: [door("#4b3526", 1.4, 2.9, 2), door("#2f3d33", 1.3, 2.7, 2)],
    groundPlans: { shop: shop(["shopfront", "pier", "shopfront"]), residential: shop(["window", "window"], 14) },
    facades: { commercial: { groundPlan: "shop" }, worship: { windowStyles: [1] } },
    archetypes: ARCHETYPES.munich, archetypeClasses: ["residential", "apartments", "mixed", "commercial", "office", "retail", "worship", "civic", "unknown"],
    archetypePick: "first-fit", worshipArchetype: "muc-kirche", showpieceShare: 0.2, pavedPlazas: true, zones: ["altstadt"], pavedGround: true,
    quayLamps: { model: "aufsatz", spacingM: 28 },
  },
  {
    ...BASE, key: "london", defaultWallPalette: pal("#b8876a", "#a9765c", "#c9a27e", "#e8e1d2"), roofColours: pal("#4f5458", "#5a5e60"),
    roofInsetM: 2.2, roofPitch: 1, heightRange: [10, 18], plinthHeightM: 0.6, plinthColour: hex("#4a4744"), storeyHeightM: 3.35, bayWidthM: 2.6, groundStoreyRatio: 1.15,
    windowStyles: [w(0.46, 0.62, "brick", { cill: true, glazing: "sash" }), w(0.5, 0.64, "render", { cill: true }), w(0.56, 0.58, "ashlar", { lintel: true }), w(0.7, 0.66, "panel", { glazing: "curtain" })],
    doorStyles: [door("#1c2a3a", 1.1, 2.6, 1, { fanlight: true }), door("#5a1f1f", 1.1, 2.6, 1, { fanlight: true }), door("#1f3a2a", 1.2, 2.6), door("#202020", 1.1, 2.5, 1, { knob: true })],
    groundPlans: { shop: shop(["shopfront", "shopfront", "pier"]), residential: shop(["window", "window"], 10), pub: shop(["shopfront", "window", "shopfront"], 8) },
    shopShare: 0.2, facades: { commercial: { groundPlan: "shop" }, hospitality: { groundPlan: "pub" }, mixed: { groundPlan: "shop" } },
    archetypes: ARCHETYPES.london, archetypeClasses: ["residential", "house", "apartments", "mixed", "commercial", "office", "retail", "hospitality", "industrial", "worship", "unknown"],
    archetypePick: "first-fit", worshipArchetype: ["ldn-wren-church", "ldn-gothic-church"], mansardWhere: "archetype-roof", laidMasonry: LAID_MASONRY.london, viaduct: DEFAULT_VIADUCT, frontageWindows: true,
    opensBuildingPassages: true, dressesBackBuildings: true, dressesMappedLandmarks: true, dressesOpenGroundWalls: true,
    zones: ["city", "westminster"], pavedGround: true, treePits: true,
    // Grey granite river walls, with a granite parapet along them that carries the lamps.
    quays: { stone: hex("#8f8c86") },
    quayLamps: { model: "lyre", spacingM: 20 },
    quayParapet: { heightM: 1.05, thicknessM: 0.5, copingM: 0.16, copingOverhangM: 0.05 },
  },
  {
    ...BASE, key: "nyc", defaultWallPalette: pal("#a56a4f", "#c9b79a", "#8e5a44", "#d6cfc2"), roofColours: pal("#4a4a4a"),
    roofInsetM: 2.2, roofPitch: 1.4, heightRange: [18, 40], plinthHeightM: 0, storeyHeightM: 3.7, bayWidthM: 2.8, groundStoreyRatio: 1.3,
    windowStyles: [w(0.5, 0.6, "brick", { cill: true, lintel: true }), w(0.56, 0.62, "smooth"), w(0.8, 0.7, "panel", { glazing: "curtain" })],
    doorStyles: [door("#3b2a20", 1.3, 2.8, 2), door("#202428", 1.6, 3, 2)],
    groundPlans: { shop: withSign(shop(["shopfront", "shopfront", "shopfront", "pier"], 16), "nyc-shop-sign-rich"), residential: shop(["window", "window"], 16) },
    shopShare: 0.5, facades: { commercial: { groundPlan: "shop" }, mixed: { groundPlan: "shop" } },
    archetypes: ARCHETYPES.nyc, archetypeClasses: ["residential", "apartments", "mixed", "commercial", "office", "retail", "worship", "unknown"],
    archetypePick: "first-fit", worshipArchetype: "nyc-church",
    setbacks: { aboveM: 36, everyM: 24, depthM: 3, minSideM: 12 }, skylineReflection: true,
    quayLamps: { model: "park_acorn", spacingM: 30 },
  },
];

// The style a key names: an unknown key falls back to the world's default
// style, then to the first style.
export function styleOf(key: string | undefined, worldDefault?: string): CityStyle {
  return CITY_STYLES.find((s) => s.key === key) ?? CITY_STYLES.find((s) => s.key === worldDefault) ?? CITY_STYLES[0];
}

// The look of a style's viaducts: its own, else the default (a key naming no style too).
export const viaductLookOf = (key: string | undefined): ViaductLook => CITY_STYLES.find((s) => s.key === key)?.viaduct ?? DEFAULT_VIADUCT;
