// What a frame may cost at each quality preset, kept in one place: the
// triangles and draw calls of every pass of a frame (the sun's shadow map,
// the riders' contact-shadow mask, a reflection and the view itself), the
// sun's shadow choice, and the distance beyond which the rider figures take
// their far level. The world view applies the shadow choice and the figures'
// far level; its detail levels, far copies and view-based skipping (chosen
// by the same settings) hold the triangles and draws under the rest.
//
// A software renderer (no GPU: the machine signals' "weak" class, which
// starts on `light`) rasterises on the processor, where the costs that grow
// with the view rather than the pixels rule: the sun's shadow map and the
// riders' contact-shadow mask (fixed sizes drawn every frame), the figures'
// near meshes, the rich figure's physically lit cloth, and every instance of
// an instanced draw, which it sets up as a draw of its own (a tile's
// thousands of cover sprites).

export type BudgetPreset = "lightest" | "light" | "balanced" | "best";

export interface FrameBudget {
  preset: BudgetPreset;
  /** Triangles drawn in one frame, every pass counted. */
  triangles: number;
  /** Draw calls of one frame, every pass counted. */
  drawCalls: number;
  /** The sun's shadow map: its side in texels, or 0 for no sun shadows (the riders' contact shadows stay). */
  sunShadowMap: number;
  /** The sun's shadow map is drawn again every this many frames (its casters a frame behind between): fewer shadow passes. */
  sunShadowEvery: number;
  /** Riders farther than this from the camera are drawn at their far level; null keeps the avatar bundle's own distance. */
  figuresFarM: number | null;
  /** Whether the riders cast their contact shadows (a mask of 1,024² texels drawn and blurred every frame). */
  contactShadows: boolean;
  /** Ground cover baked into one plain mesh per tile rather than drawn instanced (a software renderer pays per instance). */
  mergedCover: boolean;
  /** How far ahead of the rider the cover (merged or instanced) is drawn (metres along the route, from just behind the camera); null draws all of it. */
  coverAheadM: number | null;
  /** How far ahead the finest terrain tiles are wanted (the coarser ones draw the ground beyond); null: the whole view. */
  fineTerrainAheadM: number | null;
  /** Building chunks this far along the route from the rider or more are built plain, their fine parts not drawn; null: all at the scene's detail. */
  farChunksFromM: number | null;
  /** Terrain tiles coarser than the finest drawn merged, one mesh per material, rather than one each. */
  mergedCoarseTerrain: boolean;
  /** The finest terrain tiles drawn merged (apart from the coarser ones), one mesh per material: laid by square blocks of this many tiles a side that each camera draws only as far as it meets them, or all as one (`FINE_TERRAIN_ALL`); null: one each. */
  fineTerrainBlock: number | null;
  /** Within the chunks drawn near, a cell's fine parts show only this near the rider; null: as far as the far chunks begin (or the view's own reach). */
  fineCellReachM: number | null;
  /** Whether a chunk at the far level is drawn as one far copy: its cells merged into a mesh per slot, its fine parts left out. */
  farChunkCopies: boolean;
  /** Within the chunks drawn near, only the buildings in cells this near the rider's cell draw their walls' openings, the rest flat; null: all of them. */
  openingsReachM: number | null;
  /** Whether a far copy's walls are drawn flat, without openings (its windows a pixel or less there): its roofs and outline kept. */
  blankFarWalls: boolean;
  /** Whether the chunks drawn near draw each cell's walls of every surface as one mesh (one draw, the first wall's roughness) rather than one per surface. */
  joinedWallSurfaces: boolean;
  /** Street props (lamps, furniture, shrubs, walls) in cells farther than this from the camera are not drawn; null: all of them. */
  propsReachM: number | null;
  /** Whether the props' cells in reach are drawn joined: an instanced drawing per model, a mesh per material of railings and tree pits. */
  joinedPropCells: boolean;
  /** Whether the sun's shadow pass draws each building chunk's casting meshes (all but its fine parts) as one joined mesh rather than one per material, and the props in reach as one per block of cells (those under a texel of the map left out) rather than one per model. */
  joinedShadowCasters: boolean;
  /** Whether the own rider may take the rich figure (cloth with sheen, a face, a dozen textures), where the building detail allows it. */
  richFigures: boolean;
}

// Beyond this a sprite 0.3 m tall is a pixel or two at the lighter presets' drawing sizes.
export const COVER_AHEAD_M = 90;
// At Balanced's drawing sizes (up to 1,280 × 720) a tuft 0.3 m tall is a pixel 200 m ahead; at Best's (up to
// 1,920 × 1,080) still one at the end of the cover's 260 m, so Best skips only what lies behind the camera.
export const COVER_AHEAD_BALANCED_M = 200;
export const COVER_AHEAD_BEST_M = 260;
// Past this the finest tiles' 10 m cells are a few pixels across: the coarser tiles' will do.
export const FINE_TERRAIN_AHEAD_M = 400;
// Past this a railing or a cornice is under a pixel at the lighter presets' drawing sizes.
export const FAR_CHUNKS_FROM_M = 400;
// Past this a bollard or a bench is a few pixels tall at the lighter presets' drawing sizes, and an 8 m lamp a dozen.
export const PROPS_REACH_M = 150;
// At Balanced's drawing sizes a pixel is 0.44 m across at 300 m and at Best's 0.4 m at 400 m: a bollard, a bin or a
// bench two pixels tall, a lamp's post a fraction of one wide and its lantern a pixel; the props past it are left out.
export const PROPS_REACH_BALANCED_M = 300;
export const PROPS_REACH_BEST_M = 400;
// At the lightest preset's half resolution a pixel is 0.8 m across here: a cornice or a sign a fraction of one.
// From here on its chunks come as far copies: built plain like its near ones, they lack only the fine parts this reach leaves out.
export const FINE_CELL_REACH_LIGHTEST_M = 150;
// At Balanced's drawing sizes (up to 1,280 × 720) a pixel is 0.3 m across here, and at Best's (up to 1,920 × 1,080)
// the same at the farther reach: a cornice a pixel, a railing's bars or a door's frame under one, so a near chunk's cells
// past it draw their walls, roofs and windows only (their fine parts, half the triangles of a street of ornate fronts, left
// out). Farther out, the Paris quarter's fronts held the fine parts of a whole street in view, over the frame's triangles;
// and a chunk whose fine parts are not all drawn casts without them, so the sun's map is spared them too.
export const FINE_CELL_REACH_BALANCED_M = 200;
export const FINE_CELL_REACH_BEST_M = 300;
// At Light's three quarters of Balanced's drawing sizes (up to 960 × 540) a pixel is as wide here as Balanced's at its
// reach; a lighter preset never shows fine parts farther out than a richer one.
export const FINE_CELL_REACH_LIGHT_M = 150;
// At the richer presets every finest tile along the route is drawn: laid in blocks of 2 × 2 (640 m at 10 m cells) a block
// behind the camera is still left out, and the ground costs a draw per material a pass rather than one a tile or block.
export const FINE_TERRAIN_BLOCK = 2;
// At the light presets the finest tiles near the rider are few and all in view: one mesh per material holds them.
export const FINE_TERRAIN_ALL = Number.POSITIVE_INFINITY;
// Behind the rider the camera (8.2 m back) sees none of it.
export const COVER_BEHIND_M = 10;

export const FRAME_BUDGETS: Readonly<Record<BudgetPreset, FrameBudget>> = {
  lightest: { preset: "lightest", triangles: 150_000, drawCalls: 60, fineCellReachM: FINE_CELL_REACH_LIGHTEST_M, sunShadowMap: 0, sunShadowEvery: 1, figuresFarM: 15, contactShadows: false, mergedCover: true, coverAheadM: COVER_AHEAD_M, fineTerrainAheadM: FINE_TERRAIN_AHEAD_M, farChunksFromM: FINE_CELL_REACH_LIGHTEST_M, farChunkCopies: true, blankFarWalls: true, openingsReachM: FINE_CELL_REACH_LIGHTEST_M, joinedWallSurfaces: true, mergedCoarseTerrain: true, fineTerrainBlock: FINE_TERRAIN_ALL, propsReachM: PROPS_REACH_M, joinedPropCells: true, joinedShadowCasters: false, richFigures: false },
  light: { preset: "light", triangles: 250_000, drawCalls: 75, fineCellReachM: FINE_CELL_REACH_LIGHT_M, sunShadowMap: 0, sunShadowEvery: 1, figuresFarM: 25, contactShadows: false, mergedCover: true, coverAheadM: COVER_AHEAD_M, fineTerrainAheadM: FINE_TERRAIN_AHEAD_M, farChunksFromM: FAR_CHUNKS_FROM_M, farChunkCopies: true, blankFarWalls: true, openingsReachM: FAR_CHUNKS_FROM_M, joinedWallSurfaces: true, mergedCoarseTerrain: true, fineTerrainBlock: FINE_TERRAIN_ALL, propsReachM: PROPS_REACH_M, joinedPropCells: true, joinedShadowCasters: false, richFigures: false },
  balanced: { preset: "balanced", triangles: 450_000, drawCalls: 90, fineCellReachM: FINE_CELL_REACH_BALANCED_M, sunShadowMap: 2048, sunShadowEvery: 2, figuresFarM: null, contactShadows: true, mergedCover: false, coverAheadM: COVER_AHEAD_BALANCED_M, fineTerrainAheadM: null, farChunksFromM: null, farChunkCopies: false, blankFarWalls: false, openingsReachM: null, joinedWallSurfaces: true, mergedCoarseTerrain: true, fineTerrainBlock: FINE_TERRAIN_BLOCK, propsReachM: PROPS_REACH_BALANCED_M, joinedPropCells: true, joinedShadowCasters: true, richFigures: true },
  best: { preset: "best", triangles: 650_000, drawCalls: 110, fineCellReachM: FINE_CELL_REACH_BEST_M, sunShadowMap: 2048, sunShadowEvery: 1, figuresFarM: null, contactShadows: true, mergedCover: false, coverAheadM: COVER_AHEAD_BEST_M, fineTerrainAheadM: null, farChunksFromM: null, farChunkCopies: false, blankFarWalls: false, openingsReachM: null, joinedWallSurfaces: true, mergedCoarseTerrain: true, fineTerrainBlock: FINE_TERRAIN_BLOCK, propsReachM: PROPS_REACH_BEST_M, joinedPropCells: true, joinedShadowCasters: true, richFigures: true },
};

/** The detail settings the world view is made with (the minimap is not its own). */
export interface ViewDetail {
  viewDistance?: string;
  buildingDetail?: string;
  treeDetail?: string;
  groundDetail?: string;
  waterQuality?: string;
}

// Each setting's levels, least work first, and each preset's level of it.
const LEVELS: Record<keyof ViewDetail, readonly string[]> = {
  viewDistance: ["near", "medium", "far"],
  buildingDetail: ["plain", "standard", "rich"],
  treeDetail: ["low", "standard", "high"],
  groundDetail: ["off", "low", "standard", "high"],
  waterQuality: ["basic", "low", "medium", "high"],
};
const PRESET_DETAIL: Record<BudgetPreset, Required<ViewDetail>> = {
  lightest: { viewDistance: "near", buildingDetail: "plain", treeDetail: "low", groundDetail: "off", waterQuality: "basic" },
  light: { viewDistance: "far", buildingDetail: "standard", treeDetail: "low", groundDetail: "off", waterQuality: "medium" },
  balanced: { viewDistance: "far", buildingDetail: "standard", treeDetail: "standard", groundDetail: "standard", waterQuality: "medium" },
  best: { viewDistance: "far", buildingDetail: "rich", treeDetail: "high", groundDetail: "high", waterQuality: "high" },
};
// The world view's own defaults for a setting it is not given.
const VIEW_DEFAULTS: Required<ViewDetail> = { viewDistance: "far", buildingDetail: "standard", treeDetail: "standard", groundDetail: "standard", waterQuality: "medium" };
const ORDER: readonly BudgetPreset[] = ["lightest", "light", "balanced", "best"];

const level = (key: keyof ViewDetail, value: string | undefined): number => {
  const at = LEVELS[key].indexOf(value ?? VIEW_DEFAULTS[key]);
  return at >= 0 ? at : LEVELS[key].indexOf(VIEW_DEFAULTS[key]);
};

/**
 * The budget for the given detail: the lightest preset that asks at least
 * as much of every setting, so that custom settings get the room of the
 * preset they reach (a single setting above every preset's but the
 * richest gets the richest's).
 */
export function budgetFor(detail: ViewDetail): FrameBudget {
  const keys = Object.keys(LEVELS) as (keyof ViewDetail)[];
  const fits = (p: BudgetPreset) => keys.every((k) => level(k, detail[k]) <= level(k, PRESET_DETAIL[p][k]));
  return FRAME_BUDGETS[ORDER.find(fits) ?? "best"];
}

/** What a measured frame spent beyond its budget, as short phrases (none when within it). */
export function overBudget(budget: FrameBudget, frame: { triangles: number; drawCalls: number }): string[] {
  const over: string[] = [];
  if (frame.triangles > budget.triangles) over.push(`${frame.triangles} triangles over ${budget.triangles}`);
  if (frame.drawCalls > budget.drawCalls) over.push(`${frame.drawCalls} draw calls over ${budget.drawCalls}`);
  return over;
}

/** The near/far switch of the figures under a budget: the far distance, and the band back to near below it. */
export function figuresFarLevel(budget: FrameBudget, bundleFarM: number, bundleBandM: number): { farM: number; bandM: number } {
  const farM = budget.figuresFarM === null ? bundleFarM : Math.min(bundleFarM, budget.figuresFarM);
  return { farM, bandM: Math.min(bundleBandM, farM / 2) };
}
