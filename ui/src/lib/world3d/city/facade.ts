// A building of the city: its rings walled with the resolved facade (plinth,
// storeys and bays, windows, doors and shopfronts, the archetype's dressing),
// then its roof, every triangle in its material slot and every pane tagged
// with its window key.

import type { World } from "../../world/read";
import type { Bucket, Vec3 } from "../mesh";
import { groundHeightAt } from "../ways";
import { osmId32, pick, SALT, shareHit } from "./choice";
import { parseHex, scale, type Rgb } from "./colour";
import type { ArchPalette, Role } from "./archetypes";
import { ELEMENTS, isSignElement, type CellContext, type Detail, type ElementBucket, type ElementWriter, type RunContext, type WallFrame } from "./elements";
import { capRing, centroid, cleanRing, insetRing, positive, quadFacing, triFacing, type P2 } from "./geometry";
import { frontageSamples } from "./frontage";
import { RoofStoneSink, shingledSlope } from "./shingles";
import { drawDormers, tileRoofUvs } from "./roofs";
import { laidPaletteColours } from "./masonry";
import { laidCodeOf } from "./laid-table";
import { SLOT, wallKey } from "./slots";
import { PASSAGE_HEAD_M, passageSpans, passagesOf, passageThrough, type Passage } from "./passages";
import { styleOf } from "./styles";
import { lightGroupOf, resolveFacade, type CityStyle, type LightGroup } from "./styles";
import { balconyPositions, buildingHeight, doorStyleOf, groundPlanOf, parapetHeight, pickArchetype, roofColour, shareDraws, storeyCount, storeyRoles, variantOf, wallColour, wallGrid, washAt, windowStyleOf, type PickedArchetype } from "./variation";
import { PANE_EDGE_BIT, PANE_MAX_DM } from "./glazing";
import { windowKey, WINDOW_LOOK, type WindowLook } from "./window-look";

export const ROOF_SHAPES = ["flat", "gabled", "hipped", "pyramidal", "dome", "cone", "onion", "mansard", "skillion", "gambrel", "half-hipped"] as const;
const TURNED: Record<string, number> = { dome: 1, pyramidal: 1, onion: 1.5, cone: 2 };

export interface BuildingRecord {
  osm_id?: string | number; id?: number; footprint: P2[]; height_m?: number; min_height_m?: number; storeys?: number; surveyed_height?: boolean;
  use_class?: string; roof_shape?: string; roof_height_m?: number; form?: string; corner?: boolean; vernacular?: string; streets?: string[]; zones?: string[];
  colour?: string; roof_colour?: string; parts?: { footprint: P2[]; height_m?: number; min_height_m?: number; roof_shape?: string; roof_height_m?: number; colour?: string; roof_colour?: string; unseen_walls?: (P2 | number)[][]; apparent_sizes?: (P2 | number)[][]; unseen?: boolean }[];
  abutments?: { from?: P2; to?: P2; by?: { building?: { id?: number; height_m?: number } } }[];
  // What the map tells of its build: the year (or a date starting with it), wall and roof materials, a listing, a gable turned to the street.
  start_date?: string | number; wall_material?: string; roof_material?: string; listed?: boolean; gable_to_street?: boolean;
  // A building that stands for a mapped landmark.
  landmark?: boolean; skyline_tower?: unknown;
  // The bake found no camera along the route that sees it.
  unseen?: boolean;
  // Wall spans no rider sees ([a, b], or [a, b, height] when seen above that height) and spans' apparent sizes on screen.
  unseen_walls?: (P2 | number)[][]; apparent_sizes?: (P2 | number)[][];
  figures?: { x: number; z: number; base_m: number; top_m: number; colour?: string }[];
}

// `streets` answers whether a street lies in sight within 40 m in front of a wall point (outward normal nx, nz);
// `streetName` names the street straight in front of it.
export interface BuildOptions {
  detail: Detail; look?: WindowLook; flatWidths?: Partial<Record<LightGroup, number>>;
  // Where the roof stones go as instances (else they are written into the roof).
  roofStones?: RoofStoneSink;
  streets?: (x: number, z: number, nx: number, nz: number) => boolean;
  streetName?: (x: number, z: number, nx: number, nz: number) => string | undefined;
  openGround?: (x: number, z: number, ax: number, az: number, length: number, nx: number, nz: number) => boolean;
  // Unseen wall spans are drawn plain and window cells that stay small on screen flat.
  skipUnseen?: boolean;
  // Every wall drawn flat, without openings (a far copy: a window there is a pixel or less).
  blankWalls?: boolean;
}

const DARK: Rgb = [0.16, 0.17, 0.18];
// Flower boxes of mountain houses (ours): a share of their upper storeys, the box's wood and the flowers' colours.
const FLOWER_BOX_SHARE = 0.6, FLOWER_BOX_EXTRA = 900_000;
const FLOWER_BOX: Rgb = [0.4, 0.28, 0.18], FLOWERS: Rgb[] = [[0.78, 0.12, 0.16], [0.86, 0.36, 0.55], [0.9, 0.9, 0.88]];
// Verge boards of mountain roofs: weathered larch, dark-stained, red-brown (ours).
const BOARDS: Rgb[] = [[0.42, 0.33, 0.24], [0.26, 0.2, 0.15], [0.45, 0.25, 0.17]];
const WHITE: Vec3 = [1, 1, 1];

// Everything one building needs while it is walled.
interface Dress {
  id32: number; osmId: string; style: CityStyle; detail: Detail; look: WindowLook; wall: Rgb; roof: Rgb; trim: Rgb; stone: Rgb;
  laid?: number[]; picked?: PickedArchetype;
  // Elements drawn once per building (roof tanks) mark themselves here, over all its rings.
  once: Set<string>;
  // The picked palette's own element colours, those equal to its wall following a laid wall.
  colours?: Record<string, Rgb>;
  bucketOf: (m: number) => Bucket; finish: "ordinary" | "mirror";
  windowStyle: number; useClass: string; group: LightGroup; streets?: BuildOptions["streets"]; openGround?: BuildOptions["openGround"]; skipUnseen: boolean; blankWalls: boolean;
  // The building's wall surface, and the one an archetype lays on a storey role.
  surface: string; roleSurface: (role: Role) => string;
  // The colour of a storey laid in an archetype's surface, where the picked
  // palette names the surface's colour key; else the storey keeps the wall's.
  roleColour: (role: Role) => Rgb | undefined;
  passages: Passage[]; neighbourTop: (a: NonNullable<BuildingRecord["abutments"]>[number]) => number;
  stones?: RoofStoneSink;
}

// The buildings of a world by their id, for the neighbours that abut them.
const BY_ID = new WeakMap<object, Map<number, BuildingRecord>>();
function buildingById(world: World, id: number | undefined): BuildingRecord | undefined {
  if (id === undefined) return undefined;
  let map = BY_ID.get(world);
  if (!map) BY_ID.set(world, (map = new Map(((world.buildings ?? []) as BuildingRecord[]).filter((x) => typeof x.id === "number").map((x) => [x.id!, x]))));
  return map.get(id);
}
// How tall a building is drawn (its parts keep their baked heights).
function drawnHeight(nb: BuildingRecord, style: CityStyle): number {
  const st = nb.vernacular ? styleOf(nb.vernacular, style.key) : style;
  const baked = Number(nb.height_m ?? nb.parts?.[0]?.height_m ?? 8);
  return nb.parts?.length ? baked : buildingHeight(osmId32(nb.osm_id ?? nb.id ?? 0), baked, resolveFacade(st, nb.use_class, nb.form).heightRange, nb.surveyed_height === true);
}

// How many metres of a footprint's walls face a street.
export function streetFrontM(footprint: P2[], streets: NonNullable<BuildOptions["streets"]>): number {
  const fp = positive(footprint);
  let front = 0;
  fp.forEach((p, i) => {
    const fr = frameOf(p, fp[(i + 1) % fp.length]);
    if (frontageSamples(fr.length).some((t) => streets(fr.ox + fr.ax * fr.length * t, fr.oz + fr.az * fr.length * t, fr.nx, fr.nz))) front += fr.length;
  });
  return front;
}

// Whether any of a style's archetypes fits by the street front (measured only then: it asks the streets along every wall).
const asksFront = new WeakMap<CityStyle, boolean>();
const fitsByFront = (style: CityStyle): boolean => {
  let v = asksFront.get(style);
  if (v === undefined) asksFront.set(style, (v = style.archetypes.some((a) => [...a.fits, ...(a.fallbackFits ?? [])].some((f) => f.frontM !== undefined))));
  return v;
};

// The year a building was built, from a year or a date that begins with one.
export function eraOf(v: unknown): number | undefined {
  const m = /^\s*(-?\d{3,4})/.exec(typeof v === "number" ? String(Math.trunc(v)) : typeof v === "string" ? v : "");
  return m ? Number(m[1]) : undefined;
}

// Whether any wall of a footprint faces a street (a building none of whose walls does stands behind others).
function facesAnyStreet(footprint: P2[], streets: NonNullable<BuildOptions["streets"]>): boolean {
  const fp = positive(footprint);
  return fp.some((p, i) => {
    const fr = frameOf(p, fp[(i + 1) % fp.length]);
    return frontageSamples(fr.length).some((t) => streets(fr.ox + fr.ax * fr.length * t, fr.oz + fr.az * fr.length * t, fr.nx, fr.nz));
  });
}

// A tall building of a style with setbacks in tiers: the street ring up to
// the first setback, then rings inset by the setback's depth every so many
// metres, as long as every side stays long enough; the last tier reaches the
// building's top. One tier when the building is not tall enough.
export function setbackTiers(ring: P2[], height: number, sb: NonNullable<CityStyle["setbacks"]>): { ring: P2[]; bottom: number; top: number }[] {
  const out: { ring: P2[]; bottom: number; top: number }[] = [];
  let r = ring, bottom = 0, top = sb.aboveM;
  const sides = (q: P2[]) => Math.min(...q.map((p, i) => Math.hypot(q[(i + 1) % q.length][0] - p[0], q[(i + 1) % q.length][1] - p[1])));
  while (top < height - 1e-6) {
    const next = insetRing(r, sb.depthM);
    if (!next || next.inset < sb.depthM - 1e-9 || sides(next.ring) < sb.minSideM) break;
    out.push({ ring: r, bottom, top });
    r = next.ring; bottom = top; top += sb.everyM;
  }
  out.push({ ring: r, bottom, top: height });
  return out;
}

export function appendCityBuilding(world: World, b: BuildingRecord, style: CityStyle, bucketOf: (m: number) => Bucket, o: BuildOptions): void {
  const id32 = osmId32(b.osm_id ?? b.id ?? 0);
  const useClass = b.use_class ?? "unknown";
  const facade = resolveFacade(style, useClass, b.form);
  const rings = b.parts?.length ? b.parts.map((p) => ({ ...p, footprint: p.footprint?.length ? p.footprint : b.footprint })) : [{ footprint: b.footprint, height_m: b.height_m, min_height_m: b.min_height_m, roof_shape: b.roof_shape, roof_height_m: b.roof_height_m, colour: b.colour, roof_colour: b.roof_colour, unseen_walls: b.unseen_walls, apparent_sizes: b.apparent_sizes }];
  const baked = Number(b.height_m ?? rings[0].height_m ?? 8);
  // Parts keep their own heights; a building without parts takes its class's range.
  const height = b.parts?.length ? baked : buildingHeight(id32, baked, facade.heightRange, b.surveyed_height === true);
  const windowStyle = windowStyleOf(id32, facade);
  let wall = wallColour(id32, facade);
  const streets = b.streets ?? (o.streetName ? wallStreets(b.footprint, o.streetName) : undefined);
  const longest = Math.max(...b.footprint.map((p, i) => { const q = b.footprint[(i + 1) % b.footprint.length]; return Math.hypot(q[0] - p[0], q[1] - p[1]); }));
  // The dressing is drawn from "standard" (or in styles with plain windows);
  // styles whose plain walls keep their pick still choose the archetype there, for its colour alone.
  const dressable = o.detail !== "plain" || !!style.plainWindows;
  const mayPick = style.archetypeClasses.includes(useClass) && (dressable || !!style.plainWallFromPick)
    && (b.landmark !== true || !!style.dressesMappedLandmarks)
    && (!!style.dressesBackBuildings || !o.streets || facesAnyStreet(b.footprint, o.streets));
  const chosen = mayPick
    ? pickArchetype(id32, style, {
      windowStyle, height, useClass, corner: !!b.corner, streets, zones: b.zones, roofShape: b.roof_shape, osmId: String(b.osm_id ?? ""), longestWallM: longest,
      frontM: o.streets && fitsByFront(style) ? streetFrontM(b.footprint, o.streets) : undefined, era: eraOf(b.start_date), landmark: b.landmark === true,
      wallMaterial: b.wall_material, roofMaterial: b.roof_material, listed: b.listed, gableToStreet: b.gable_to_street,
    }, style.plattenbau === true && height >= 12 && facade.openings === "windows" && shareHit(id32, SALT.archetypePlattenbau, 0.18, 7))
    : undefined;
  const picked = dressable ? chosen : undefined;
  let laid: number[] | undefined;
  const palette: ArchPalette | undefined = picked && laidPaletteColours(picked.palette, style.laidMasonry);
  if (chosen) {
    const laidName = chosen.palette.laid;
    wall = laidPaletteColours(chosen.palette, style.laidMasonry).wall;
    if (picked && laidName) laid = laidCodeOf(style.key, laidName, pick(id32, SALT.laidSeed, 256), style.laidMasonry);
  }
  // Only a mapped landmark's parts keep their own mapped colours; every other
  // building is coloured by its style, so a city reads as one place whatever
  // colours the map happens to carry (the map pictures still draw those).
  const picks = wall;
  const ownColours = b.landmark === true;
  const wallOf = (part: { colour?: string }): Rgb => (ownColours ? parseHex(part.colour ?? b.colour) : undefined) ?? picks;
  wall = wallOf(rings[0]);
  const openings = palette?.openings === "blank" ? "blank" : facade.openings;
  facade.openings = openings;
  // Walls in the window style's surface, or the use class's for walls without windows.
  const surface = openings === "windows" && style.windowStyles[windowStyle] ? style.windowStyles[windowStyle].surface : facade.surface;
  const archSurfaces = picked ? picked.archetype.surfaces : [];
  const surfaceHits = shareDraws(id32, SALT.archetypeSurface, archSurfaces);
  const roleEntry = (role: Role) => archSurfaces.find((x, k) => surfaceHits[k] && x.bays !== "wash" && (!x.roles || x.roles.includes(role)));
  const roleSurface = (role: Role): string => roleEntry(role)?.surface ?? surface;
  const roleColour = (role: Role): Rgb | undefined => {
    const key = ELEMENTS.surfaces.get(roleEntry(role)?.surface ?? "")?.colour;
    return !palette || !key || key === "wall" ? undefined : key === "trim" ? palette.trim : key === "stone" ? palette.stone : palette.colours?.[key];
  };
  // How high above the ground a neighbour covers the wall it abuts: its own drawn height, or the whole wall when unknown.
  const neighbourTop = (a: NonNullable<BuildingRecord["abutments"]>[number]): number => {
    const nb = a.by?.building;
    const h = Number(nb?.height_m ?? NaN);
    if (Number.isFinite(h)) return h;
    const found = buildingById(world, nb?.id);
    return found ? drawnHeight(found, style) : Infinity;
  };
  const dress: Dress = {
    id32, osmId: String(b.osm_id ?? ""), style, detail: o.detail, look: o.look ?? WINDOW_LOOK, wall, trim: palette?.trim ?? scale(wall, 1.08), stone: palette?.stone ?? palette?.trim ?? scale(wall, 0.92),
    roof: [0, 0, 0], laid, picked, once: new Set<string>(), colours: palette?.colours, bucketOf, finish: picked?.finish ?? "ordinary", windowStyle, useClass, group: lightGroupOf(useClass), streets: o.streets, openGround: o.openGround, skipUnseen: o.skipUnseen === true, blankWalls: o.blankWalls === true,
    surface, roleSurface, roleColour, passages: passagesOf(world), neighbourTop, stones: o.roofStones,
  };
  if (o.flatWidths) dress.look = { ...dress.look, groups: Object.fromEntries(Object.entries(dress.look.groups).map(([g, v]) => [g, { ...v, flatWidth: o.flatWidths![g as LightGroup] ?? v.flatWidth }])) as WindowLook["groups"] };

  // Figures on the plot: tapered eight-sided columns in their colour, else the plinth's.
  for (const f of b.figures ?? []) {
    const ground = groundHeightAt(world, f.x, f.z) ?? 0, h = f.top_m - f.base_m;
    if (!(h > 0)) continue;
    const r0 = Math.max(0.8, Math.min(6, 0.4 * h)) / 2, r1 = 0.8 * r0, col = parseHex(f.colour) ?? style.plinthColour;
    const wallFig = bucketOf(SLOT.wall);
    wallFig.setLaid(undefined);
    const ring = (r: number): P2[] => Array.from({ length: 8 }, (_, i) => [f.x + r * Math.cos((i * Math.PI) / 4), f.z + r * Math.sin((i * Math.PI) / 4)]);
    const lo = ring(r0), hi = ring(r1), y0 = ground + f.base_m, y1 = ground + f.top_m;
    for (let i = 0; i < 8; i++) {
      const j = (i + 1) % 8;
      quadFacing(wallFig, [lo[i][0], y0, lo[i][1]], [lo[j][0], y0, lo[j][1]], [hi[j][0], y1, hi[j][1]], [hi[i][0], y1, hi[i][1]], [(lo[i][0] + lo[j][0]) / 2 - f.x, 0, (lo[i][1] + lo[j][1]) / 2 - f.z], col);
    }
    capRing(wallFig, positive(hi), y1, col);
    capRing(wallFig, positive(lo), y0, col, true);
  }
  // Tall buildings of styles with setbacks step back in tiers, each walled as a part of its own.
  const street = positive(cleanRing(b.footprint as P2[], style.footprintToleranceM));
  const tiers = !b.parts?.length && style.setbacks && street.length >= 3 ? setbackTiers(street, height, style.setbacks) : [];
  const tierGround = tiers.length > 1 ? Math.min(...street.map((p) => groundHeightAt(world, p[0], p[1]) ?? 0)) : 0;
  if (tiers.length > 1) rings.splice(0, rings.length, ...tiers.map((t, k) => ({ ...rings[0], footprint: t.ring, height_m: t.top, min_height_m: t.bottom, roof_shape: k < tiers.length - 1 ? "flat" : rings[0].roof_shape })));
  rings.forEach((part, partIndex) => {
    // A part the rider never sees is left out while unseen items are skipped.
    if (o.skipUnseen && "unseen" in part && part.unseen === true) return;
    const tier = tiers.length > 1;
    const fp = positive(cleanRing(part.footprint as P2[], style.footprintToleranceM));
    if (fp.length < 3) return;
    const ground = tier ? tierGround : Math.min(...fp.map((p) => groundHeightAt(world, p[0], p[1]) ?? 0));
    const base = ground + Number(part.min_height_m ?? 0) - (part.min_height_m ? 0 : 0.5);
    const partHeight = b.parts?.length || tier ? Number(part.height_m ?? height) : height;
    const top = ground + partHeight;
    const shape = part.roof_shape ?? b.roof_shape ?? (style.gableRoofs ? "gabled" : "flat");
    const flat = shape === "flat";
    dress.roof = (ownColours ? parseHex(part.roof_colour ?? b.roof_colour) : undefined) ?? roofColour(id32, style, flat, b.zones);
    const partWall = wallOf(part);
    Object.assign(dress, { wall: partWall, trim: palette?.trim ?? scale(partWall, 1.08), stone: palette?.stone ?? palette?.trim ?? scale(partWall, 0.92) });
    const mansard = flat && (style.mansardWhere === "archetype-roof" ? picked?.archetype.roof === "mansard" : !!style.mansard) || shape === "mansard";
    const form = b.form ?? (b.abutments?.length ? "terraced" : undefined);
    const parapet = flat && !mansard ? parapetHeight(id32, form ? style.formResponse?.[form]?.parapetRange : undefined) : 0;
    // Storeys and the wall grid count from the building's own height, not from the wall's foot below ground.
    const ownHeight = top - (ground + Number(part.min_height_m ?? 0));
    const storeys = storeyCount(tier ? undefined : b.storeys, ownHeight);
    // A part raised off the ground (a bridge between wings, an overhang) has an underside and no plinth.
    const underside = !tier && Number(part.min_height_m ?? 0) > 0;
    wallRing(world, b, dress, fp, { ground, base, top, ownHeight, parapet, partIndex: rings.length > 1 ? partIndex + 1 : 0, storeys, facade, open: true, underside, unseen: part.unseen_walls, apparent: part.apparent_sizes });
    if (underside) capRing(bucketOf(wallKey(dress.surface)), fp, base, scale(dress.wall, 0.8), true);
    const roofB = dress.bucketOf(SLOT.roof), roofFrom = roofB.vertexCount;
    roofRing(dress, fp, { top, shape, parapet, mansard, partHeight, roofHeight: part.roof_height_m, partIndex: rings.length > 1 ? partIndex + 1 : 0, barn: isBarn(style, facade.openings, windowStyle) });
    if (style.roofTile) tileRoofUvs(roofB, roofFrom, style.roofTile);
  });
}

interface WallSpec { ground?: number; base: number; top: number; ownHeight?: number; parapet: number; partIndex: number; storeys: number; facade: ReturnType<typeof resolveFacade>; open: boolean; underside?: boolean; unseen?: (P2 | number)[][]; apparent?: (P2 | number)[][] }

// The names of the streets the building's walls look out on, each once.
export function wallStreets(footprint: P2[], name: NonNullable<BuildOptions["streetName"]>): string[] {
  const fp = positive(footprint), out = new Set<string>();
  fp.forEach((p, i) => {
    const f = frameOf(p, fp[(i + 1) % fp.length]), n = name(f.ox + f.ax * f.length / 2, f.oz + f.az * f.length / 2, f.nx, f.nz);
    if (n !== undefined) out.add(n);
  });
  return [...out];
}

function frameOf(p: P2, q: P2): WallFrame & { length: number } {
  const l = Math.hypot(q[0] - p[0], q[1] - p[1]) || 1;
  const ax = (q[0] - p[0]) / l, az = (q[1] - p[1]) / l;
  return { ox: p[0], oz: p[1], ax, az, nx: az, nz: -ax, length: l };
}
const at = (f: WallFrame, s: number, y: number, d: number): Vec3 => [f.ox + f.ax * s + f.nx * d, y, f.oz + f.az * s + f.nz * d];

// A box in a wall's frame, every face wound outward.
// The door bays of a wall: n doors spread evenly over its bays, each moved
// to a neighbouring "pier" bay when that keeps every door at least 0.75 ×
// the spacing from the others; a door in a blind bay passes to the nearest
// free bay; doors that would then crowd closer than that are left out.
export function placeDoors(bays: number, bw: number, n: number, spacing: number, kindOf: (bay: number) => string, blind: (bay: number) => boolean): Set<number> {
  const min = 0.75 * spacing;
  const at = Array.from({ length: n }, (_, k) => Math.floor(((k + 0.5) * bays) / n));
  const apart = (bay: number, skip: number) => at.every((o, j) => j === skip || Math.abs(o - bay) * bw >= min - 1e-9);
  at.forEach((bay, k) => {
    if (kindOf(bay) === "pier") return;
    for (const next of [bay - 1, bay + 1]) {
      if (next >= 0 && next < bays && kindOf(next) === "pier" && !blind(next) && apart(next, k)) { at[k] = next; return; }
    }
  });
  const out: number[] = [];
  for (const bay of at) {
    let free = bay;
    if (blind(bay)) {
      free = -1;
      for (let r = 1; r < bays && free < 0; r++) for (const c of [bay - r, bay + r]) if (free < 0 && c >= 0 && c < bays && !blind(c) && !out.includes(c)) free = c;
    }
    if (free < 0 || out.some((o) => Math.abs(o - free) * bw < min - 1e-9)) continue;
    out.push(free);
  }
  return new Set(out);
}

// A lintel's height and its reach past the opening either side (ours).
export const LINTEL_HEIGHT_M = 0.16, LINTEL_OVERHANG_M = 0.08;

function frameBox(bucket: Bucket, f: WallFrame, colour: Rgb, s0: number, s1: number, y0: number, y1: number, d0: number, d1: number): void {
  const c = (s: number, y: number, d: number) => at(f, s, y, d);
  const out: Vec3 = [f.nx, 0, f.nz], along: Vec3 = [f.ax, 0, f.az];
  quadFacing(bucket, c(s0, y0, d1), c(s1, y0, d1), c(s1, y1, d1), c(s0, y1, d1), out, colour);
  quadFacing(bucket, c(s0, y1, d0), c(s1, y1, d0), c(s1, y1, d1), c(s0, y1, d1), [0, 1, 0], colour);
  quadFacing(bucket, c(s0, y0, d0), c(s1, y0, d0), c(s1, y0, d1), c(s0, y0, d1), [0, -1, 0], colour);
  quadFacing(bucket, c(s0, y0, d0), c(s0, y0, d1), c(s0, y1, d1), c(s0, y1, d0), [-along[0], 0, -along[2]], colour);
  quadFacing(bucket, c(s1, y0, d0), c(s1, y0, d1), c(s1, y1, d1), c(s1, y1, d0), along, colour);
}

// The vertices of a pane at its far end along the wall (u there is os1) carry
// the edge bit in their width byte: the glass shader reads across the pane from it.
function markPaneEnd(glass: Bucket, from: number, s0: number, s1: number): void {
  const U = glass.uvs.data, S = glass.paneSizes!.data;
  for (let v = from; v < glass.vertexCount; v++) if (Math.abs(U[2 * v] - s1) < Math.abs(U[2 * v] - s0)) S[2 * v] += PANE_EDGE_BIT;
}

// A flat piece of wall in the frame at depth d, uv in wall metres.
function wallQuad(bucket: Bucket, f: WallFrame, colour: Rgb, s0: number, s1: number, y0: number, y1: number, d: number, u0: number, base: number, facing?: Vec3): void {
  if (s1 - s0 < 1e-4 || y1 - y0 < 1e-4) return;
  quadFacing(bucket, at(f, s0, y0, d), at(f, s1, y0, d), at(f, s1, y1, d), at(f, s0, y1, d), facing ?? [f.nx, 0, f.nz], colour,
    [[u0 + s0, y0 - base], [u0 + s1, y0 - base], [u0 + s1, y1 - base], [u0 + s0, y1 - base]]);
}

// The spans of a wall that abutting neighbours cover, each up to the height
// (above the ground) its neighbour hides it to: Infinity, the whole wall, unless the style says otherwise.
function abutCover(f: WallFrame & { length: number }, abutments: BuildingRecord["abutments"], topOf: (a: NonNullable<BuildingRecord["abutments"]>[number]) => number = () => Infinity): { s0: number; s1: number; top: number }[] {
  const out: { s0: number; s1: number; top: number }[] = [];
  for (const a of abutments ?? []) {
    if (!a.from || !a.to) continue;
    const proj = (p: P2) => ({ s: (p[0] - f.ox) * f.ax + (p[1] - f.oz) * f.az, d: (p[0] - f.ox) * f.nx + (p[1] - f.oz) * f.nz });
    const u = proj(a.from), v = proj(a.to);
    if (Math.abs(u.d) > 0.6 || Math.abs(v.d) > 0.6) continue;
    const s0 = Math.max(0, Math.min(u.s, v.s)), s1 = Math.min(f.length, Math.max(u.s, v.s));
    if (s1 > s0) out.push({ s0, s1, top: topOf(a) });
  }
  return out;
}

// The pieces of a stretch of wall from y0 to y1 left showing once what hides
// or opens it is taken out: each hole covers s0..s1 up to its top (metres
// above the wall's foot, Infinity for the whole wall).
export function wallPieces(s0: number, s1: number, y0: number, y1: number, holes: { s0: number; s1: number; top: number }[]): [number, number, number, number][] {
  const cuts = holes.filter((h) => h.s1 > s0 && h.s0 < s1 && h.top > y0);
  if (!cuts.length) return [[s0, s1, y0, y1]];
  const at = [...new Set([s0, s1, ...cuts.flatMap((h) => [h.s0, h.s1]).filter((x) => x > s0 && x < s1)])].sort((a, b) => a - b);
  const out: [number, number, number, number][] = [];
  for (let i = 0; i + 1 < at.length; i++) {
    const a = at[i], b = at[i + 1], mid = (a + b) / 2;
    const floor = Math.max(y0, ...cuts.filter((h) => h.s0 <= mid && h.s1 >= mid).map((h) => h.top));
    if (floor < y1 - 1e-6 && b - a > 1e-4) {
      const last = out[out.length - 1];
      if (last && Math.abs(last[1] - a) < 1e-9 && last[2] === floor) last[1] = b; else out.push([a, b, floor, y1]);
    }
  }
  return out;
}

// Spans [a, b, value] of a record lying along a wall (within 0.6 m of it), in wall metres.
function spansOn(f: WallFrame & { length: number }, entries: (P2 | number)[][] | undefined): { s0: number; s1: number; value: number }[] {
  const out: { s0: number; s1: number; value: number }[] = [];
  for (const e of entries ?? []) {
    const [a, b2, v] = e as [P2, P2, number | undefined];
    if (!Array.isArray(a) || !Array.isArray(b2)) continue;
    const proj = (p: P2) => ({ s: (p[0] - f.ox) * f.ax + (p[1] - f.oz) * f.az, d: (p[0] - f.ox) * f.nx + (p[1] - f.oz) * f.nz });
    const u = proj(a), w = proj(b2);
    if (Math.abs(u.d) > 0.6 || Math.abs(w.d) > 0.6) continue;
    const s0 = Math.max(0, Math.min(u.s, w.s)), s1 = Math.min(f.length, Math.max(u.s, w.s));
    if (s1 > s0) out.push({ s0, s1, value: typeof v === "number" && Number.isFinite(v) ? v : Infinity });
  }
  return out;
}
// How high above the wall's foot the unseen spans reach over all of s0..s1 (0 where any of it is seen).
function unseenTo(spans: { s0: number; s1: number; value: number }[], s0: number, s1: number): number {
  let at = s0, top = Infinity;
  for (const sp of [...spans].sort((a, b) => a.s0 - b.s0)) {
    if (sp.s0 > at + 1e-6) break;
    if (sp.s1 <= at) continue;
    top = Math.min(top, sp.value);
    at = sp.s1;
    if (at >= s1 - 1e-6) return top;
  }
  return 0;
}
// The stretches of 0..length not under an unseen span reaching at least `height` (none shorter than 0.5 m).
export function seenStretches(spans: { s0: number; s1: number; value: number }[], length: number, height: number): [number, number][] {
  const out: [number, number][] = [];
  let at = 0;
  for (const sp of spans.filter((x) => x.value >= height).sort((a, b) => a.s0 - b.s0)) {
    if (sp.s0 > at) out.push([at, sp.s0]);
    at = Math.max(at, sp.s1);
  }
  if (at < length) out.push([at, length]);
  return out.filter(([a, b]) => b - a >= 0.5);
}
// The apparent size on screen (pixels) under which a window cell is drawn flat.
export const FLAT_WINDOW_PX = 24;

function wallRing(world: World, b: BuildingRecord, dr: Dress, ring: P2[], w: WallSpec): void {
  const { style } = dr;
  const mainWall = dr.bucketOf(wallKey(dr.surface)), glass = dr.bucketOf(SLOT.glass), door = dr.bucketOf(SLOT.door);
  let wallB = mainWall;
  const trimB = dr.bucketOf(SLOT.trim);
  const f = w.facade;
  const arche = dr.picked?.archetype;
  const storeyM = arche?.grid?.storeyHeightM ?? f.storeyHeightM, bayM0 = arche?.grid?.bayWidthM ?? f.bayWidthM, groundRatio = arche?.grid?.groundStoreyRatio ?? f.groundStoreyRatio;
  const bayM = f.tallWindows ? Math.max(f.tallWindows.minBayM, bayM0) : bayM0;
  const plinth = style.plinthHeightM > 0 && !w.underside ? Math.min(style.plinthHeightM, 0.4 * (w.top - w.base)) : 0;
  const ws = style.windowStyles[dr.windowStyle];
  const doorStyle = style.doorStyles[doorStyleOf(dr.id32, f)];
  const plan = groundPlanOf(dr.id32, style, f);
  const wallTop = w.top + w.parapet;
  const keyed = dr.detail !== "plain";
  const elementBucket = (bucket: ElementBucket) => dr.bucketOf(bucket === "railing" ? SLOT.railing : bucket === "ornament" ? SLOT.ornament : bucket === "wall" ? wallKey(dr.surface) : bucket === "signage" ? SLOT.signage : SLOT.trim);
  const writer = (fr: WallFrame): ElementWriter => ({
    frame: fr,
    box: (bucket: ElementBucket, colour, s0, s1, y0, y1, d0, d1) => frameBox(elementBucket(bucket), fr, colour, s0, s1, y0, y1, d0, d1),
    plate: (bucket: ElementBucket, colour, s0, s1, y0, y1, d) => quadFacing(elementBucket(bucket), at(fr, s0, y0, d), at(fr, s1, y0, d), at(fr, s1, y1, d), at(fr, s0, y1, d), [fr.nx, 0, fr.nz], colour),
    // An element's colour key: the archetype palette's own colour of that name, else the shared default.
    colourOf: (key) => key === "wall" ? dr.wall : key === "stone" ? dr.stone : key === "roof" ? dr.roof : dr.colours?.[key] ?? ELEMENT_COLOURS[key] ?? dr.trim,
  });
  // A passage's head: the way's clearance, else our height, at most the ground storey.
  const groundStoreyH = Math.min(storeyM * groundRatio, (w.top - w.base) / 2);
  const headOf = (headM?: number) => Math.min(headM ?? PASSAGE_HEAD_M, groundStoreyH);
  const opens = !!style.opensBuildingPassages;
  const hides = !!style.neighbourHidesToItsTop;
  // Which walls are sculpted, and where the doors go.
  const edges = ring.map((p, i) => {
    const fr = frameOf(p, ring[(i + 1) % ring.length]);
    const grid = wallGrid(fr.length, w.ownHeight ?? w.top - w.base, storeyM, bayM, groundRatio);
    // Neighbours hide the wall to their top (above the wall's foot); passages are blind up to their head.
    const footToGround = w.base - (w.ground ?? w.base);
    const cover = abutCover(fr, b.abutments, dr.neighbourTop).map((c) => ({ ...c, top: c.top === Infinity ? Infinity : c.top - footToGround }));
    const passes = dr.passages.length ? passageSpans(p, ring[(i + 1) % ring.length], dr.passages).map((x) => ({ s0: x.s0, s1: x.s1, top: headOf(x.headM) })) : [];
    // What is left out of the wall: the parts neighbours hide (where the style says so) and opened passages.
    const holes = [...(hides ? cover : []), ...(opens ? passes : [])];
    const covered = cover.filter((c) => c.top >= w.top - w.base - 1e-6).reduce((a, c) => a + c.s1 - c.s0, 0) / fr.length;
    // A wall faces the street when one of its sample points has a street in sight in front.
    const faces = !dr.streets ? true : frontageSamples(fr.length).some((t) => dr.streets!(fr.ox + fr.ax * fr.length * t, fr.oz + fr.az * fr.length * t, fr.nx, fr.nz));
    // Styles that open only their fronts open a wall on a street or on open ground.
    const front = !style.frontageWindows || faces || (!!style.dressesOpenGroundWalls && !!dr.openGround?.(fr.ox, fr.oz, fr.ax, fr.az, fr.length, fr.nx, fr.nz));
    const unseen = dr.skipUnseen ? spansOn(fr, w.unseen) : [], apparent = dr.skipUnseen && dr.detail !== "plain" ? spansOn(fr, w.apparent) : [];
    // A wall unseen along its whole length, to its top, is drawn flat.
    const hidden = unseen.length > 0 && unseenTo(unseen, 0, fr.length) >= wallTop - w.base;
    const sculpted = !dr.blankWalls && w.open && f.openings === "windows" && !!ws && fr.length >= style.minOpeningWallM && covered < 0.5 && (w.top - w.base) > 2 && front && !hidden;
    return { fr, grid, cover, passes, holes, sculpted, faces, unseen, apparent };
  });
  const doors = new Map<number, Set<number>>();
  if (f.entrances && doorStyle) {
    const spacing = plan?.entranceSpacingM ?? 12;
    // A bay is blind where a neighbour covers it or a passage runs through it.
    const blindOf = (e: (typeof edges)[number]) => {
      const bw = e.fr.length / e.grid.bays;
      return (bay: number) => e.cover.some((c) => (bay + 0.5) * bw > c.s0 && (bay + 0.5) * bw < c.s1 && c.top > 0.3) || e.passes.some((x) => bay * bw < x.s1 - 0.05 && (bay + 1) * bw > x.s0 + 0.05);
    };
    const allBlind = (e: (typeof edges)[number]) => { const blind = blindOf(e); return Array.from({ length: e.grid.bays }, (_, bay) => bay).every(blind); };
    let cands = edges.map((e, i) => ({ e, i, one: false })).filter(({ e }) => e.sculpted && e.fr.length >= style.entranceMinWallM && !allBlind(e));
    if (cands.some(({ e }) => e.faces)) cands = cands.filter(({ e }) => e.faces);
    // Without candidates the longest sculpted wall gets one door.
    if (!cands.length) { const best = edges.map((e, i) => ({ e, i, one: true })).filter(({ e }) => e.sculpted).sort((x, y) => y.e.fr.length - x.e.fr.length)[0]; cands = best ? [best] : []; }
    for (const { e, i, one } of cands) {
      const n = one ? 1 : Math.max(1, Math.min(e.grid.bays, Math.round(e.fr.length / spacing)));
      doors.set(i, placeDoors(e.grid.bays, e.fr.length / e.grid.bays, n, spacing, (bay) => (plan ? plan.bays[bay % plan.bays.length] : "window"), blindOf(e)));
    }
  }
  const roles = storeyRoles(w.storeys);
  const sign = plan?.shopfront.sign;
  let arc = 0;
  edges.forEach((e, edgeIndex) => {
    const fr = e.fr, L = fr.length, u0 = arc;
    arc += L;
    wallB = mainWall;
    // Laid codes go on the wall's own colour: not on a storey in another.
    let laidHere = true;
    const setLaid = (on: boolean) => wallB.setLaid(on && laidHere && dr.laid ? dr.laid : undefined);
    // Wall from y0 to y1 over s0..s1, less what neighbours hide and passages open.
    const plain = (colour: Rgb, s0: number, s1: number, y0: number, y1: number) => {
      for (const [a, c, lo, hi] of wallPieces(s0, s1, y0 - w.base, y1 - w.base, e.holes)) wallQuad(wallB, fr, colour, a, c, w.base + lo, w.base + hi, 0, u0, w.base);
    };
    // Plinth, then the wall above it.
    const y0 = w.base + plinth;
    if (plinth > 0 && !e.sculpted) { setLaid(false); plain(style.plinthColour, 0, L, w.base, y0); }
    setLaid(true);
    if (w.parapet > 0) plain(dr.wall, 0, L, w.top, wallTop);
    if (!e.sculpted) { plain(dr.wall, 0, L, y0, w.top); setLaid(false); return; }
    const { bays } = e.grid;
    const groundH = Math.min(storeyM * groundRatio, (w.top - w.base) / 2);
    const upper = Math.max(1, e.grid.storeys - 1);
    const upperH = (w.top - w.base - groundH) / upper;
    const floors = 1 + upper;
    const bw = L / bays;
    // A cell is blind where a neighbour covers its bay above the cell's foot, or a passage runs under it.
    const blind = (bay: number, fy0: number) => e.cover.some((c) => (bay + 0.5) * bw > c.s0 && (bay + 0.5) * bw < c.s1 && c.top > fy0 - w.base + 1e-6)
      || e.passes.some((x) => bay * bw < x.s1 - 0.05 && (bay + 1) * bw > x.s0 + 0.05 && x.top > fy0 - w.base + 1e-6);
    const doorBays = doors.get(edgeIndex) ?? new Set<number>();
    // The ground storey under an archetype's arcade is its open bays, so no plinth runs there.
    const arcaded = edgeIndex === 0 && !!arche && dr.detail !== "plain" && dr.picked?.palette.dress !== false && (!style.dressToStreetEave || e.faces) && drawsArcade(dr, e.unseen, L, w.top - w.base);
    const cells: DressCell[] = [];
    for (let fl = 0; fl < floors; fl++) {
      const fy0 = fl === 0 ? w.base : w.base + groundH + (fl - 1) * upperH, fy1 = fl === 0 ? w.base + groundH : fy0 + upperH;
      const role = roles[Math.min(roles.length - 1, Math.round((fl / Math.max(1, floors - 1)) * (roles.length - 1)))] ?? "middle";
      // The storey's wall in the surface its archetype lays on its role.
      wallB = dr.bucketOf(wallKey(dr.roleSurface(role)));
      // ... in the colour that surface names, where the palette has one.
      const storeyWall = dr.roleColour(role) ?? dr.wall;
      laidHere = storeyWall.every((v, k) => v === dr.wall[k]);
      setLaid(true);
      for (let bay = 0; bay < bays; bay++) {
        const s0 = bay * bw, s1 = s0 + bw;
        const cy0 = Math.max(fy0, y0);
        if (blind(bay, fy0)) {
          if (fl === 0 && plinth > 0) { setLaid(false); plain(style.plinthColour, s0, s1, w.base, y0); setLaid(true); }
          plain(storeyWall, s0, s1, cy0, fy1);
          continue;
        }
        const kind = fl === 0 ? (doorBays.has(bay) ? "door" : plan ? plan.bays[bay % plan.bays.length] : "window") : "window";
        // The plinth runs along the wall, broken under doors, shopfronts and arcades.
        if (fl === 0 && plinth > 0 && !arcaded) {
          const gap = kind === "door" ? Math.min(doorStyle.widthM, 0.9 * bw) : kind === "shopfront" ? (plan?.shopfront.widthRatio ?? 0.86) * bw : 0;
          wallB.setLaid(undefined);
          wallQuad(wallB, fr, style.plinthColour, s0, s0 + (bw - gap) / 2, w.base, y0, 0, u0, w.base);
          wallQuad(wallB, fr, style.plinthColour, s1 - (bw - gap) / 2, s1, w.base, y0, 0, u0, w.base);
          setLaid(true);
        }
        // A cell wholly under an unseen span, up to its storey's top, is plain wall.
        if (kind === "pier" || (kind !== "door" && unseenTo(e.unseen, s0, s1) >= fy1 - w.base)) { wallQuad(wallB, fr, storeyWall, s0, s1, cy0, fy1, 0, u0, w.base); continue; }
        const flat = kind === "window" && e.apparent.some((a) => a.s0 <= s0 + bw / 2 && a.s1 >= s0 + bw / 2 && a.value < FLAT_WINDOW_PX);
        // The opening of the cell.
        let ow: number, oy0: number, oy1: number;
        const storeyH = fy1 - fy0;
        if (kind === "door") { ow = Math.min(doorStyle.widthM, 0.9 * bw); oy0 = w.base + 0.05; oy1 = Math.min(fy1 - 0.2, w.base + doorStyle.heightM); }
        else if (kind === "shopfront" && plan) { const sf = plan.shopfront; ow = sf.widthRatio * bw; oy0 = w.base + sf.sillM; oy1 = Math.min(fy1 - sf.headM, w.base + sf.heightM); }
        else {
          ow = Math.max(0.05, Math.min(0.95, ws.widthRatio)) * bw;
          let oh = Math.max(0.05, Math.min(0.95, ws.heightRatio)) * storeyH;
          if (f.tallWindows) oh = Math.min(oh, f.tallWindows.maxWindowM);
          oy0 = fy0 + (storeyH - oh) * 0.55; oy1 = oy0 + oh;
          if (fl === 0) oy0 = Math.max(oy0, y0 + 0.2);
        }
        if (oy1 - oy0 < 0.3) { wallQuad(wallB, fr, storeyWall, s0, s1, cy0, fy1, 0, u0, w.base); continue; }
        const os0 = s0 + (bw - ow) / 2, os1 = os0 + ow;
        // The wall round the opening and its reveals.
        const under = kind === "window" ? cy0 : w.base;
        if (kind !== "window" && fl === 0 && plinth > 0) { /* the plinth runs under the door or shopfront */ }
        wallQuad(wallB, fr, storeyWall, s0, os0, cy0, fy1, 0, u0, w.base);
        wallQuad(wallB, fr, storeyWall, os1, s1, cy0, fy1, 0, u0, w.base);
        wallQuad(wallB, fr, storeyWall, os0, os1, oy1, fy1, 0, u0, w.base);
        if (oy0 > under) wallQuad(wallB, fr, storeyWall, os0, os1, Math.max(cy0, under), oy0, 0, u0, w.base);
        if (flat) {
          // Small on screen: a painted pane on the wall, without reveals, cill or dressing.
          if (oy0 > under) wallQuad(wallB, fr, storeyWall, os0, os1, Math.max(cy0, under), oy0, 0, u0, w.base);
          setLaid(false);
          glass.setWindowKey(keyed ? windowKey(dr.look, { id32: dr.id32, part: w.partIndex, ring: 0, edge: edgeIndex, floor: fl, bay }, dr.group, dr.finish) : undefined);
          glass.setPaneSize(undefined);
          wallQuad(glass, fr, style.windowColour, os0, os1, oy0, oy1, 0.005, 0, oy0);
          setLaid(true);
          continue;
        }
        const reveal = kind === "door" ? style.doorRevealDepthM : (dr.picked?.archetype.window?.revealDepthM ?? ws.revealDepthM ?? style.revealDepthM);
        setLaid(false);
        wallQuad(wallB, fr, scale(storeyWall, 0.82), os0, os1, oy0, oy0, 0, u0, w.base);
        quadFacing(wallB, at(fr, os0, oy0, 0), at(fr, os0, oy0, -reveal), at(fr, os0, oy1, -reveal), at(fr, os0, oy1, 0), [fr.ax, 0, fr.az], scale(storeyWall, 0.8));
        quadFacing(wallB, at(fr, os1, oy0, 0), at(fr, os1, oy0, -reveal), at(fr, os1, oy1, -reveal), at(fr, os1, oy1, 0), [-fr.ax, 0, -fr.az], scale(storeyWall, 0.8));
        quadFacing(wallB, at(fr, os0, oy1, 0), at(fr, os1, oy1, 0), at(fr, os1, oy1, -reveal), at(fr, os0, oy1, -reveal), [0, -1, 0], scale(storeyWall, 0.7));
        quadFacing(wallB, at(fr, os0, oy0, 0), at(fr, os1, oy0, 0), at(fr, os1, oy0, -reveal), at(fr, os0, oy0, -reveal), [0, 1, 0], scale(storeyWall, 0.9));
        setLaid(true);
        if (kind === "door") {
          wallQuad(door, fr, doorStyle.leafColour, os0, os1, oy0, oy1, -reveal, 0, w.base);
          continue;
        }
        const group = kind === "shopfront" ? lightGroupOf(dr.useClass, true) : dr.group;
        glass.setWindowKey(keyed ? windowKey(dr.look, { id32: dr.id32, part: w.partIndex, ring: 0, edge: edgeIndex, floor: fl, bay }, group, dr.finish) : undefined);
        const sized = dr.detail === "rich", paneFrom = glass.vertexCount;
        glass.setPaneSize(sized ? [Math.min(PANE_MAX_DM, Math.round(ow * 10)), Math.min(255, Math.round((oy1 - oy0) * 10))] : undefined);
        wallQuad(glass, fr, style.windowColour, os0, os1, oy0, oy1, -reveal, 0, oy0);
        if (sized) markPaneEnd(glass, paneFrom, os0, os1);
        if (ws.cill && kind === "window" && dr.detail !== "plain") frameBox(trimB, fr, dr.trim, os0 - 0.05, os1 + 0.05, oy0 - 0.07, oy0, 0, style.cillProjectionM);
        // Mountain houses hang flower boxes under a share of their upper windows.
        if (style.gableRoofs && kind === "window" && fl > 0 && ws.glazing !== "barn" && dr.detail !== "plain" && pick(dr.id32, SALT.gableScatter, 1000, FLOWER_BOX_EXTRA + fl) < FLOWER_BOX_SHARE * 1000) {
          frameBox(trimB, fr, FLOWER_BOX, os0 - 0.1, os1 + 0.1, oy0 - 0.3, oy0 - 0.05, 0, 0.28);
          frameBox(dr.bucketOf(SLOT.ornament), fr, FLOWERS[pick(dr.id32, SALT.gableScatter, FLOWERS.length, FLOWER_BOX_EXTRA + 100 + fl)], os0 - 0.05, os1 + 0.05, oy0 - 0.05, oy0 + 0.12, 0.03, 0.25);
        }
        // A lintel over the opening, projecting as the cill does.
        if (ws.lintel && kind === "window" && dr.detail !== "plain") frameBox(trimB, fr, dr.trim, os0 - LINTEL_OVERHANG_M, os1 + LINTEL_OVERHANG_M, oy1, oy1 + LINTEL_HEIGHT_M, 0, style.cillProjectionM);
        cells.push({ s0: os0, s1: os1, y0: oy0, y1: oy1, floor: fl, bay, role, shopfront: kind === "shopfront" });
      }
    }
    glass.setWindowKey(undefined);
    glass.setPaneSize(undefined);
    setLaid(false);
    laidHere = true;
    wallB = mainWall;
    // Styles that dress to the street eave dress only their street walls.
    if (arche && dr.detail !== "plain" && dr.picked?.palette.dress !== false && (!style.dressToStreetEave || e.faces)) dressWall(dr, fr, writer(fr), cells, { bays, bw, floors, groundH, upperH, base: w.base, top: w.top, roles, edgeIndex, u0, unseen: e.unseen, holes: e.holes, once: dr.once, sign, street: e.faces });
  });
  // An opened passage is lined through the building: its two sides and its ceiling, in the wall's shade.
  if (opens && w.open) for (const ps of dr.passages) {
    const through = passageThrough(ring, ps);
    if (!through) continue;
    const head = w.base + headOf(through.headM);
    const dx = through.to[0] - through.from[0], dz = through.to[1] - through.from[1], l = Math.hypot(dx, dz) || 1;
    const fr: WallFrame & { length: number } = { ox: through.from[0], oz: through.from[1], ax: dx / l, az: dz / l, nx: dz / l, nz: -dx / l, length: l };
    mainWall.setLaid(undefined);
    const side = scale(dr.wall, 0.72), half = through.width / 2;
    wallQuad(mainWall, fr, side, 0, l, w.base, head, half, 0, w.base, [-fr.nx, 0, -fr.nz]);
    wallQuad(mainWall, fr, side, 0, l, w.base, head, -half, 0, w.base, [fr.nx, 0, fr.nz]);
    quadFacing(mainWall, at(fr, 0, head, -half), at(fr, l, head, -half), at(fr, l, head, half), at(fr, 0, head, half), [0, -1, 0], scale(dr.wall, 0.55));
  }
}

// Colours of element keys that an archetype's palette does not set.
const ELEMENT_COLOURS: Record<string, Rgb> = {
  railing: DARK, nycTankSteel: DARK, nycTankWood: [0.42, 0.3, 0.2], shutter: [0.25, 0.36, 0.3], fascia0: [0.2, 0.26, 0.34], nycGilt: [0.75, 0.6, 0.3],
  brick: [0.55, 0.28, 0.2], washA: [0.82, 0.66, 0.48], washB: [0.62, 0.7, 0.6], nycAwning: [0.32, 0.12, 0.12], nycFlag: [0.9, 0.88, 0.82], signLetter: [0.93, 0.9, 0.8],
};
// The least wall length on which an element drawn once per building is stood.
const ONCE_ROOM_M = 8;
interface DressCell { s0: number; s1: number; y0: number; y1: number; floor: number; bay: number; role: Role; shopfront?: boolean }

function dressWall(dr: Dress, fr: WallFrame & { length: number }, w: ElementWriter, cells: DressCell[],
  g: { bays: number; bw: number; floors: number; groundH: number; upperH: number; base: number; top: number; roles: Role[]; edgeIndex: number; u0: number; unseen: { s0: number; s1: number; value: number }[]; holes: { s0: number; s1: number; top: number }[]; once: Set<string>; sign?: string; street: boolean }): void {
  const a = dr.picked!.archetype;
  // Signs and shop fronts draw their trim as signage.
  const signs: ElementWriter = { ...w, box: (bucket, ...rest) => w.box(bucket === "trim" ? "signage" : bucket, ...rest), plate: (bucket, ...rest) => w.plate(bucket === "trim" ? "signage" : bucket, ...rest) };
  const writerOf = (kind: string) => (isSignElement(kind) ? signs : w);
  const floorY = (fl: number) => (fl === 0 ? g.base : g.base + g.groundH + (fl - 1) * g.upperH);
  const roleOfFloor = (fl: number) => cells.find((c) => c.floor === fl)?.role;
  cells.forEach((c, index) => {
    const cell = a.cells[c.role];
    if (!cell) return;
    const kind = cell.pick ? variantOf(dr.id32, cell.pick, c.bay, index) : cell.element;
    const el = kind ? ELEMENTS.atDetail(kind, dr.detail) : undefined;
    if (!el) return;
    // A cell holds one element, so nothing is yet placed round its opening.
    const ctx: CellContext = { bayWidth: g.bw, width: c.s1 - c.s0, height: c.y1 - c.y0, s0: c.s0, s1: c.s1, y0: c.y0, y1: c.y1, surround: 0, params: cell.params };
    for (const place of el.place(ctx)) el.emit(place, writerOf(el.kind));
  });
  // The ground plan's sign over each shopfront.
  const signEl = g.sign ? ELEMENTS.atDetail(g.sign, dr.detail) : undefined;
  if (signEl) for (const c of cells) if (c.shopfront) {
    const ctx: CellContext = { bayWidth: g.bw, width: c.s1 - c.s0, height: c.y1 - c.y0, s0: c.s0, s1: c.s1, y0: c.y0, y1: c.y1, surround: 0, street: g.street };
    for (const place of signEl.place(ctx)) signEl.emit(place, writerOf(signEl.kind));
  }
  const floorsOf = (role?: Role) => Array.from({ length: g.floors }, (_, fl) => fl).filter((fl) => roleOfFloor(fl) === role);
  for (const r of a.runs) {
    const el = ELEMENTS.atDetail(r.element, dr.detail);
    if (!el || (el.once && g.once.has(el.kind))) continue;
    let y0: number, y1: number;
    if (r.from || r.to) { const f0 = floorsOf(r.from ?? "ground")[0] ?? 0, f1 = floorsOf(r.to ?? "top").slice(-1)[0] ?? g.floors - 1; y0 = floorY(f0); y1 = floorY(f1 + 1 > g.floors - 1 ? g.floors : f1 + 1); if (f1 + 1 >= g.floors) y1 = g.top; }
    else { const fl = floorsOf(r.at ?? "top")[0]; if (fl === undefined) continue; y0 = floorY(fl); y1 = r.at === "top" ? g.top : floorY(fl + 1); }
    // A run is dropped where it crosses unseen spans reaching over its top,
    // and stands only above what the wall leaves out (an opened passage, a hidden part).
    const pieces = seenStretches(g.unseen, fr.length, y1 - g.base).flatMap(([t0, t1]) => wallPieces(t0, t1, y0 - g.base, y1 - g.base, g.holes));
    if (el.once) {
      // A once-per-building element stands on the wall's longest piece, and
      // waits for a wall with room for it (ONCE_ROOM_M) when this one has none.
      const longest = pieces.reduce<typeof pieces[number] | undefined>((m, p) => (!m || p[1] - p[0] > m[1] - m[0] ? p : m), undefined);
      if (!longest || longest[1] - longest[0] < ONCE_ROOM_M) continue;
      g.once.add(el.kind);
      pieces.splice(0, pieces.length, longest);
    }
    for (const [s0, s1, lo, hi] of pieces) {
      const ctx: RunContext = { s0, s1, y0: g.base + lo, y1: g.base + hi, storeyM: g.upperH, bays: Array.from({ length: g.bays }, (_, i) => [i]), bayWidth: g.bw, wallLength: fr.length, id32: dr.id32, street: g.street };
      for (const place of el.place(ctx)) el.emit(place, writerOf(el.kind));
    }
  }
  const hits = shareDraws(dr.id32, SALT.archetypeBalcony, a.balconies);
  a.balconies.forEach((bal, i) => {
    if (!hits[i]) return;
    const el = ELEMENTS.atDetail(bal.type, dr.detail);
    if (!el) return;
    for (const role of bal.roles) for (const fl of floorsOf(role)) {
      if (fl === 0) continue;
      const ctx: RunContext = { s0: 0, s1: fr.length, y0: floorY(fl), y1: floorY(fl) + g.upperH, storeyM: g.upperH, bays: balconyPositions(bal.position, g.bays), bayWidth: g.bw, wallLength: fr.length, id32: dr.id32 };
      for (const place of el.place(ctx)) el.emit(place, w);
    }
  });
  // Wash panels on slab blocks, and parts on the first sculpted wall.
  for (const s of a.surfaces) {
    if (s.bays !== "wash") continue;
    const colourA = w.colourOf(ELEMENTS.surfaces.get(s.surface)?.colour ?? "washA");
    for (const c of cells) {
      const wash = washAt(dr.id32, c.floor, c.bay);
      if ((wash === "a" && s.surface === "wash-a") || (wash === "b" && s.surface === "wash-b")) frameBox(dr.bucketOf(SLOT.wall), fr, colourA, c.bay * g.bw + 0.05, (c.bay + 1) * g.bw - 0.05, c.y1 + 0.1, c.y1 + 0.5, 0, 0.02);
    }
  }
  const partHits = shareDraws(dr.id32, SALT.archetypePart, a.parts);
  // The archetype's dressing parts (masses standing out of the wall) are left
  // out, while unseen items are skipped, on a wall hidden up to its top.
  const partsHidden = g.unseen.length > 0 && unseenTo(g.unseen, 0, fr.length) >= g.top - g.base;
  if (g.edgeIndex === 0 && !partsHidden) a.parts.forEach((p, i) => {
    const el = partHits[i] ? ELEMENTS.atDetail(p.element, dr.detail) : undefined;
    if (el) el.emit({ s0: 0, s1: fr.length, y0: g.base + g.groundH, y1: g.top, storeyM: g.upperH, bays: [], bayWidth: g.bw, wallLength: fr.length, id32: dr.id32 }, writerOf(el.kind));
  });
}

// Whether the archetype's dressing stands an arcade along the wall (its first
// edge, as the dressing places its parts): drawn at this detail, hit by the
// building's draw, and not left out on a wall unseen to its top.
function drawsArcade(dr: Dress, unseen: { s0: number; s1: number; value: number }[], length: number, height: number): boolean {
  const a = dr.picked?.archetype;
  if (!a || !a.parts.some((p) => p.element === "arcade")) return false;
  if (unseen.length > 0 && unseenTo(unseen, 0, length) >= height) return false;
  const hits = shareDraws(dr.id32, SALT.archetypePart, a.parts);
  return a.parts.some((p, i) => p.element === "arcade" && hits[i] && !!ELEMENTS.atDetail(p.element, dr.detail));
}

// The key's part index (0 for the main ring, else part number + 1), and whether the building is roofed as a barn.
interface RoofSpec { top: number; shape: string; parapet: number; mansard: boolean; partHeight: number; roofHeight?: number; partIndex: number; barn: boolean }

// A gable roof is a barn's over a building without openings or with a barn
// window style; every other building's gable is a house's.
export function isBarn(style: CityStyle, openings: string, windowStyle: number): boolean {
  return openings !== "windows" || style.windowStyles[windowStyle]?.glazing === "barn";
}

function roofRing(dr: Dress, ring: P2[], r: RoofSpec): void {
  const roofB = dr.bucketOf(SLOT.roof), wallB = dr.bucketOf(SLOT.wall);
  const style = dr.style;
  if (r.mansard) return mansardRoof(dr, ring, r.top, r.partIndex);
  if (r.shape === "flat") {
    capRing(roofB, ring, r.top, r.parapet > 0 ? dr.wall : dr.roof);
    if (r.parapet > 0) parapetCap(dr, ring, r.top + r.parapet);
    return;
  }
  const c = centroid(ring);
  const meanR = ring.reduce((a, p) => a + Math.hypot(p[0] - c[0], p[1] - c[1]), 0) / ring.length;
  if (TURNED[r.shape]) {
    const rise = Math.min(r.partHeight, r.roofHeight ?? TURNED[r.shape] * meanR);
    const profile: [number, number][] = r.shape === "dome" ? Array.from({ length: 7 }, (_, i) => { const t = (i / 6) * (Math.PI / 2); return [Math.sin(t), Math.cos(t)]; })
      : r.shape === "onion" ? [[0, 1], [0.2, 1.15], [0.35, 1.05], [0.5, 0.75], [0.62, 0.45], [0.74, 0.25], [0.85, 0.12], [0.94, 0.04], [1, 0]] : [[0, 1], [1, 0]];
    const keepCorners = r.shape === "cone" || r.shape === "pyramidal";
    const rim: P2[] = keepCorners ? ring.map((p) => [p[0] - c[0], p[1] - c[1]]) : Array.from({ length: 12 }, (_, i) => [meanR * Math.cos((2 * Math.PI * i) / 12), meanR * Math.sin((2 * Math.PI * i) / 12)]);
    if (!keepCorners) capRing(roofB, ring, r.top, dr.roof);
    for (let k = 0; k + 1 < profile.length; k++) {
      const [h0, s0] = profile[k], [h1, s1] = profile[k + 1];
      for (let i = 0; i < rim.length; i++) {
        const p = rim[i], q = rim[(i + 1) % rim.length];
        const v = (pt: P2, s: number, h: number): Vec3 => [c[0] + pt[0] * s, r.top + h * rise, c[1] + pt[1] * s];
        const out: Vec3 = [(p[0] + q[0]) / 2, 0.3, (p[1] + q[1]) / 2];
        quadFacing(roofB, v(p, s0, h0), v(q, s0, h0), v(q, s1, h1), v(p, s1, h1), out, dr.roof);
      }
    }
    return;
  }
  // Only styles with gable roofs lay true gables; a "gabled" roof elsewhere is the inset roof.
  if (style.gableRoofs) return gableRoof(dr, ring, r.top, r.barn, r.partIndex);
  // Any other shape: slopes up to a ring inset by the style's inset, a flat top inside.
  const inset = insetRing(ring, style.roofInsetM);
  if (!inset) { capRing(roofB, ring, r.top, dr.roof); return; }
  const rise = inset.inset * style.roofPitch;
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i], q = ring[(i + 1) % ring.length], pi = inset.ring[i], qi = inset.ring[(i + 1) % ring.length];
    const fr = frameOf(p, q);
    quadFacing(roofB, [p[0], r.top, p[1]], [q[0], r.top, q[1]], [qi[0], r.top + rise, qi[1]], [pi[0], r.top + rise, pi[1]], [fr.nx, 1, fr.nz], dr.roof);
  }
  capRing(roofB, inset.ring, r.top + rise, dr.roof);
  void wallB;
}

function parapetCap(dr: Dress, ring: P2[], y: number): void {
  const trim = dr.bucketOf(SLOT.trim);
  for (let i = 0; i < ring.length; i++) {
    const fr = frameOf(ring[i], ring[(i + 1) % ring.length]);
    frameBox(trim, fr, scale(dr.trim, 0.95), 0, fr.length, y, y + 0.08, -0.3, 0.04);
    // The parapet's inner face.
    wallQuad(dr.bucketOf(wallKey(dr.surface)), fr, scale(dr.wall, 0.85), 0, fr.length, y - 2, y, -0.3, 0, 0, [-fr.nx, 0, -fr.nz]);
  }
}

// A true gable over a four-cornered ring: the ridge along its longer sides,
// eaves and verges overhanging.
function gableRoof(dr: Dress, ring: P2[], top: number, barn: boolean, partIndex: number): void {
  const roofB = dr.bucketOf(SLOT.roof), wallB = dr.bucketOf(wallKey(dr.surface));
  const g = dr.style.gableRoofs;
  const lerp = (r: [number, number], salt: number) => r[0] + (pick(dr.id32, salt, 1000) / 999) * (r[1] - r[0]);
  const hand = g?.overrides?.[dr.osmId];
  const pitch = ((hand?.pitchDeg ?? (g ? lerp(g.pitchDeg, SALT.gablePitch) : 35)) * Math.PI) / 180;
  const eave = g ? lerp(g.eaveM, SALT.gableEave) : 0.4, verge = g ? lerp(g.vergeM, SALT.gableVerge) : 0.3;
  const pts = ring.length === 4 ? ring : (() => {
    const xs = ring.map((p) => p[0]), zs = ring.map((p) => p[1]);
    return [[Math.min(...xs), Math.min(...zs)], [Math.max(...xs), Math.min(...zs)], [Math.max(...xs), Math.max(...zs)], [Math.min(...xs), Math.max(...zs)]] as P2[];
  })();
  const e = (i: number) => Math.hypot(pts[(i + 1) % 4][0] - pts[i][0], pts[(i + 1) % 4][1] - pts[i][1]);
  const k = e(0) + e(2) >= e(1) + e(3) ? 0 : 1;           // the eave sides are k and k + 2
  const [A, B, C, D] = [pts[k], pts[(k + 1) % 4], pts[(k + 2) % 4], pts[(k + 3) % 4]];
  const mid = (p: P2, q: P2): P2 => [(p[0] + q[0]) / 2, (p[1] + q[1]) / 2];
  const span = Math.hypot(D[0] - A[0], D[1] - A[1]) / 2;
  const rise = span * Math.tan(pitch);
  const m1 = mid(A, D), m2 = mid(B, C);
  const ux = (B[0] - A[0]) / (e(k) || 1), uz = (B[1] - A[1]) / (e(k) || 1);
  const ext = (p: P2, s: number, out: P2, t: number): P2 => [p[0] + ux * s + out[0] * t, p[1] + uz * s + out[1] * t];
  const outA: P2 = [(A[0] - D[0]) / (2 * span || 1), (A[1] - D[1]) / (2 * span || 1)];
  const drop = eave * Math.tan(pitch);
  const v = (p: P2, y: number): Vec3 => [p[0], y, p[1]];
  const r1 = ext(m1, -verge, [0, 0], 0), r2 = ext(m2, verge, [0, 0], 0);
  const metal = !g ? false : barn && shareHit(dr.id32, SALT.gableMetal, 1 / 8);
  const roofColour = metal ? [0.55, 0.57, 0.58] as Rgb : dr.roof;
  for (const [P, Q, out] of [[A, B, outA], [C, D, [-outA[0], -outA[1]] as P2]] as [P2, P2, P2][]) {
    const sgn = P === A ? 1 : -1;
    const p = ext(P, -verge * sgn, out, eave), q = ext(Q, verge * sgn, out, eave);
    const [ra, rb] = P === A ? [r1, r2] : [r2, r1];
    // Mountain roofs lay shingles in courses, with stones on houses, from "standard".
    if (g && !metal && dr.detail !== "plain") {
      const n: Vec3 = [out[0] * Math.sin(pitch), Math.cos(pitch), out[1] * Math.sin(pitch)];
      shingledSlope(roofB, dr.id32, P === A ? 0 : 1, v(p, top - drop), v(q, top - drop), v(ra, top + rise), v(rb, top + rise), n, roofColour, !barn, dr.stones);
    } else quadFacing(roofB, v(p, top - drop), v(q, top - drop), v(rb, top + rise), v(ra, top + rise), [out[0], 1, out[1]], roofColour);
    quadFacing(roofB, v(p, top - drop - 0.02), v(q, top - drop - 0.02), v(rb, top + rise - 0.02), v(ra, top + rise - 0.02), [-out[0], -1, -out[1]], scale(roofColour, 0.6));
  }
  // The gable walls.
  triFacing(wallB, v(A, top), v(D, top), v(m1, top + rise), [-ux, 0, -uz], dr.wall);
  triFacing(wallB, v(B, top), v(C, top), v(m2, top + rise), [ux, 0, uz], dr.wall);
  // Boards along both verges, their wood by the building: from each eave corner up to the ridge's end.
  if (g && dr.detail !== "plain") {
    const board = BOARDS[pick(dr.id32, SALT.gableBoard, BOARDS.length)], back: P2 = [-outA[0], -outA[1]];
    for (const [c0, c1, ridge, sgn] of [[ext(A, -verge, outA, eave), ext(D, -verge, back, eave), r1, -1], [ext(B, verge, outA, eave), ext(C, verge, back, eave), r2, 1]] as [P2, P2, P2, number][]) {
      // A board is seen from both sides (from along the eaves, its inner side), so it has a face each way.
      for (const c of [c0, c1]) for (const f of [1, -1]) quadFacing(wallB, v(c, top - drop - 0.25), v(ridge, top + rise - 0.25), v(ridge, top + rise + 0.02), v(c, top - drop + 0.02), [f * ux * sgn, 0, f * uz * sgn], board);
    }
  }
  // A hand-set roof's dormers stand on its first slope.
  if (hand?.dormers) {
    const glass = dr.bucketOf(SLOT.glass);
    drawDormers({ a: A, b: B, out: outA, top, pitch, depth: span }, hand.dormers, {
      wall: wallB, roof: roofB, glass, wallColour: dr.wall, roofColour, glassColour: dr.style.windowColour,
      key: (bay) => (dr.detail !== "plain" ? windowKey(dr.look, { id32: dr.id32, part: partIndex, ring: 1, edge: k, floor: 98, bay }, dr.group, "ordinary") : undefined),
    });
  }
  // Chimneys along the ridge: half the roofs have one, a hand-set roof its own count.
  const chimneys = hand?.chimneys ?? (g && shareHit(dr.id32, SALT.gableChimney, 0.5) ? 1 : 0);
  for (let k = 0; k < chimneys; k++) {
    const t = (k + 1) / (chimneys + 1), c: P2 = [m1[0] + (m2[0] - m1[0]) * t, m1[1] + (m2[1] - m1[1]) * t];
    frameBox(dr.bucketOf(SLOT.trim), { ox: c[0], oz: c[1], ax: ux, az: uz, nx: uz, nz: -ux }, [0.85, 0.84, 0.8], -0.3, 0.3, top + rise - 1, top + rise + 0.9, -0.3, 0.3);
  }
}

// A mansard: a steep lower slope in zinc with dormer panes, a shallow top,
// chimney stacks with pots.
function mansardRoof(dr: Dress, ring: P2[], top: number, partIndex: number): void {
  const zinc = dr.bucketOf(dr.detail !== "plain" && dr.style.zincSeams ? SLOT.zinc : SLOT.roof), glass = dr.bucketOf(SLOT.glass), trim = dr.bucketOf(SLOT.trim);
  const roofColour = dr.style.zincSeams ? ([0.45, 0.5, 0.54] as Rgb) : dr.roof;
  const lower = insetRing(ring, 0.8), upper = lower && insetRing(lower.ring, 2.2);
  const h1 = 2.9, h2 = 1.1;
  if (!lower) { capRing(zinc, ring, top, roofColour); return; }
  parapetCap(dr, ring, top + 0.5);
  if (dr.style.mansardBalustrade) mansardBalustrade(dr, ring, top + 0.58, dr.style.mansardBalustrade);
  for (let i = 0; i < ring.length; i++) {
    const p = ring[i], q = ring[(i + 1) % ring.length], pi = lower.ring[i], qi = lower.ring[(i + 1) % ring.length];
    const fr = frameOf(p, q);
    quadFacing(zinc, [p[0], top, p[1]], [q[0], top, q[1]], [qi[0], top + h1, qi[1]], [pi[0], top + h1, pi[1]], [fr.nx, 0.3, fr.nz], roofColour);
    // Dormers every bay along the slope.
    const bays = Math.floor(fr.length / dr.style.bayWidthM);
    for (let bay = 0; bay < bays && fr.length > 4; bay++) {
      const s = (bay + 0.5) * (fr.length / bays);
      frameBox(trim, fr, dr.trim, s - 0.55, s + 0.55, top + 0.4, top + 2.1, -0.9, -0.15);
      frameBox(zinc, fr, roofColour, s - 0.65, s + 0.65, top + 2.1, top + 2.35, -1, -0.05);
      glass.setWindowKey(dr.detail !== "plain" ? windowKey(dr.look, { id32: dr.id32, part: partIndex, ring: 1, edge: i, floor: 99, bay }, dr.group, "ordinary") : undefined);
      wallQuad(glass, fr, dr.style.windowColour, s - 0.4, s + 0.4, top + 0.55, top + 1.95, -0.1, 0, 0);
    }
  }
  glass.setWindowKey(undefined);
  if (upper) {
    for (let i = 0; i < lower.ring.length; i++) {
      const p = lower.ring[i], q = lower.ring[(i + 1) % lower.ring.length], pi = upper.ring[i], qi = upper.ring[(i + 1) % lower.ring.length];
      const fr = frameOf(p, q);
      quadFacing(zinc, [p[0], top + h1, p[1]], [q[0], top + h1, q[1]], [qi[0], top + h1 + h2, qi[1]], [pi[0], top + h1 + h2, pi[1]], [fr.nx, 1, fr.nz], scale(roofColour, 0.92));
    }
    capRing(zinc, upper.ring, top + h1 + h2, scale(roofColour, 0.88));
  } else capRing(zinc, lower.ring, top + h1, roofColour);
  // Chimney stacks with pots on the party edges.
  const stacks = 1 + pick(dr.id32, SALT.mansardStack, 3);
  for (let k = 0; k < stacks; k++) {
    const p = lower.ring[(k * 2) % lower.ring.length];
    const fr = frameOf(p, lower.ring[((k * 2) + 1) % lower.ring.length]);
    frameBox(trim, fr, [0.78, 0.72, 0.64], 0.2, 1.6, top + h1 - 0.5, top + h1 + h2 + 1.2, -0.7, -0.1);
    for (let pot = 0; pot < 3; pot++) frameBox(trim, fr, [0.62, 0.38, 0.28], 0.35 + pot * 0.42, 0.6 + pot * 0.42, top + h1 + h2 + 1.2, top + h1 + h2 + 1.6, -0.5, -0.3);
  }
}

// The balustrade on a mansard's parapet, along every edge of the ring in the
// trim's stone: posts at the corners and every `postEveryM` or so, balusters
// between them from "standard" (a solid band at "plain"), a handrail over all.
function mansardBalustrade(dr: Dress, ring: P2[], y: number, b: NonNullable<CityStyle["mansardBalustrade"]>): void {
  const into = dr.bucketOf(SLOT.ornament), stone = scale(dr.trim, 0.97), rail = y + b.heightM;
  const d0 = -0.24, d1 = -0.04, half = b.balusterM / 2;
  for (let i = 0; i < ring.length; i++) {
    const fr = frameOf(ring[i], ring[(i + 1) % ring.length]);
    if (fr.length < 1) continue;
    const posts = Math.max(1, Math.round(fr.length / b.postEveryM));
    for (let k = 0; k <= posts; k++) {
      const s = Math.min(fr.length - 0.15, Math.max(0.15, (k * fr.length) / posts));
      frameBox(into, fr, stone, s - 0.15, s + 0.15, y, rail, d0 - 0.03, d1 + 0.03);
    }
    if (dr.detail === "plain") frameBox(into, fr, stone, 0, fr.length, y, rail - 0.1, d0 + 0.04, d1 - 0.04);
    else for (let k = 0; k < posts; k++) {
      const s0 = (k * fr.length) / posts + 0.15, s1 = ((k + 1) * fr.length) / posts - 0.15;
      const n = Math.max(0, Math.floor((s1 - s0) / b.spacingM));
      for (let j = 0; j < n; j++) {
        const s = s0 + ((j + 0.5) * (s1 - s0)) / n;
        frameBox(into, fr, stone, s - half, s + half, y, rail - 0.1, d0 + 0.04, d1 - 0.04);
      }
    }
    frameBox(into, fr, stone, 0, fr.length, rail - 0.1, rail, d0, d1);
  }
}

void WHITE;
