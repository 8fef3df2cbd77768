// Questions asked of a loaded world from many places; pure, and never failing:
// a question without an answer gives undefined.

import { COVER_CELLS_PER_ROW, COVER_CLASSES } from "./format";
import type { World } from "./read";

const LOOP_CLOSURE_M = 25;

export function routeLength(world: World): number {
  return routeFactsOf(world).length;
}

export function isLoopingWorld(world: World): boolean {
  return routeFactsOf(world).loops;
}

// A route's length and whether it loops, found once per world: riders wrap distances several times
// a frame each, and the loop test measures the centreline. The arrays they come from are checked
// by identity and count on every ask, so a world whose route is replaced is measured again.
interface RouteFacts {
  stretches: unknown[] | undefined; centreline: unknown[] | undefined; stretchCount: number; pointCount: number;
  length: number; loops: boolean;
}
const routeFacts = new WeakMap<World, RouteFacts>();
function routeFactsOf(world: World): RouteFacts {
  const stretches = world.route?.stretches, centreline = world.centreline;
  const stretchCount = stretches?.length ?? 0, pointCount = centreline?.length ?? 0;
  const f = routeFacts.get(world);
  if (f && f.stretches === stretches && f.centreline === centreline && f.stretchCount === stretchCount && f.pointCount === pointCount) return f;
  const facts = { stretches, centreline, stretchCount, pointCount, length: measuredLength(world), loops: measuredLoop(world) };
  routeFacts.set(world, facts);
  return facts;
}

function measuredLength(world: World): number {
  const stretches = world.route?.stretches ?? [];
  if (stretches.length) return stretches[stretches.length - 1].to_m;
  const c = world.centreline ?? [];
  return c.length ? c[c.length - 1].distance_m : 0;
}

function measuredLoop(world: World): boolean {
  const c = world.centreline ?? [];
  if (c.length < 2) return false;
  const a = c[0], b = c[c.length - 1];
  return Math.hypot(b.x - a.x, b.z - a.z) <= LOOP_CLOSURE_M;
}

export function wrapRouteDistance(world: World, d: number): number {
  const { length, loops } = routeFactsOf(world);
  if (length <= 0) return 0;
  if (loops) {
    const r = d % length;
    return r < 0 ? r + length : r;
  }
  return Math.min(Math.max(d, 0), length);
}

export function routeWindows(world: World, d: number, behind: number, ahead: number): [number, number][] {
  const length = routeLength(world);
  if (!isLoopingWorld(world)) return [[Math.max(0, d - behind), Math.min(length, d + ahead)]];
  if (behind + ahead >= length) return [[0, length]];
  const r = wrapRouteDistance(world, d);
  const lo = r - behind, hi = r + ahead;
  if (lo < 0) return [[0, hi], [lo + length, length]];
  if (hi > length) return [[lo, length], [0, hi - length]];
  return [[lo, hi]];
}

export interface Span { from_m: number; to_m: number; attrs?: { width_m?: number; width_end_m?: number } }

export function spanAt<T extends Span>(spans: T[], d: number): T | undefined {
  if (!spans.length) return undefined;
  for (const s of spans) if (s.from_m <= d && d < s.to_m) return s;
  return d < spans[0].from_m ? spans[0] : spans[spans.length - 1];
}

// The span that covers d, or none: a way outside its spans (before the first, after the last or in a
// gap) keeps its own attributes. A span's ends still count as its own within a centimetre when no
// span holds the point, so a span reaching the way's end keeps the last point whatever the rounding
// of the arc measured along the polyline.
const SPAN_END_SLACK_M = 0.01;
export function spanCovering<T extends Span>(spans: T[], d: number): T | undefined {
  for (const s of spans) if (s.from_m <= d && d < s.to_m) return s;
  for (const s of spans) if (s.from_m < s.to_m && d >= s.from_m - SPAN_END_SLACK_M && d <= s.to_m + SPAN_END_SLACK_M) return s;
  return undefined;
}

export function spanWidthAt(span: Span, d: number): number | undefined {
  const w = span.attrs?.width_m;
  return w === undefined ? undefined : widthAlong(span.from_m, span.to_m, w, span.attrs?.width_end_m, d);
}

// A span's width at d, from its ends' widths: the same for a way's attribute span and a road span,
// and asked with the numbers alone so a rider's frame makes no object for it.
export function widthAlong(from_m: number, to_m: number, width_m: number, width_end_m: number | undefined, d: number): number {
  if (width_end_m === undefined || to_m <= from_m || d <= from_m + 1e-6) return width_m;
  if (d >= to_m - 1e-6) return width_end_m;
  return width_m + ((width_end_m - width_m) * (d - from_m)) / (to_m - from_m);
}

export function liftedHeightAt(world: World, d: number): number | undefined {
  for (const leg of world.lifted_legs ?? []) {
    const ds: number[] = leg.distance_m ?? [], hs: number[] = leg.height_m ?? [];
    const n = Math.min(ds.length, hs.length);
    if (n === 0 || d < ds[0] || d > ds[n - 1]) continue;
    let lo = 0, hi = n - 1;
    while (hi - lo > 1) {
      const mid = Math.floor((lo + hi) / 2);
      if (ds[mid] <= d) lo = mid; else hi = mid;
    }
    const o = ds[hi] <= d ? hi : lo;
    if (ds[o] === d || o === n - 1) return hs[o];
    const span = ds[o + 1] - ds[o];
    const f = span === 0 ? 0 : (d - ds[o]) / span;
    return hs[o] + (hs[o + 1] - hs[o]) * f;
  }
  return undefined;
}

export interface TerrainTile { cells: number; tile_x: number; tile_z: number; spacing_m: number; heights: ArrayLike<number> }

export function terrainHeightAt(tile: TerrainTile, x: number, z: number): number | undefined {
  if (!Number.isFinite(x) || !Number.isFinite(z) || tile.spacing_m <= 0) return undefined;
  const s = tile.cells + 1;
  const span = tile.cells * tile.spacing_m;
  const u = (x - tile.tile_x * span) / tile.spacing_m, v = (z - tile.tile_z * span) / tile.spacing_m;
  if (u < 0 || v < 0 || u > s - 1 || v > s - 1) return undefined;
  const c = Math.min(Math.floor(u), s - 2), r = Math.min(Math.floor(v), s - 2);
  const fu = u - c, fv = v - r;
  const h = (row: number, col: number) => tile.heights[row * s + col];
  const h00 = h(r, c), h01 = h(r, c + 1), h10 = h(r + 1, c), h11 = h(r + 1, c + 1);
  if ([h00, h01, h10, h11].some((x) => x === undefined)) return undefined;
  if (fu + fv <= 1) return h00 + (h01 - h00) * fu + (h10 - h00) * fv;
  return h11 + (h10 - h11) * (1 - fu) + (h01 - h11) * (1 - fv);
}

export interface CoverTile { tile_x: number; tile_z: number; cell_m: number; classes: ArrayLike<number> }

export function coverClassAt(tile: CoverTile, x: number, z: number): string | undefined {
  const size = COVER_CELLS_PER_ROW * tile.cell_m;
  const cx = Math.floor((x - tile.tile_x * size) / tile.cell_m), cz = Math.floor((z - tile.tile_z * size) / tile.cell_m);
  if (!(cx >= 0 && cx < COVER_CELLS_PER_ROW && cz >= 0 && cz < COVER_CELLS_PER_ROW)) return undefined;
  return COVER_CLASSES[tile.classes[cz * COVER_CELLS_PER_ROW + cx]];
}

export function isLandmarkBuilding(b: { landmark?: boolean; use_class?: string }): boolean {
  return b.landmark === true || b.use_class === "monument" || b.use_class === "worship";
}

export function isBankWall(kind: string): boolean {
  return kind === "quay" || kind === "pitched_stone";
}

// Road attributes along the route.

export interface RoadAttributes {
  width_m: number;
  surface: string;
  markings: boolean;
  structure: string;
  lanes?: number;
  deleted?: true;
}

export interface RoadSpan {
  from_m: number;
  to_m: number;
  width_m: number;
  width_end_m?: number;
  surface: string;
  markings: boolean;
  bridge: boolean;
  tunnel: boolean;
  lanes?: number;
  deleted?: true;
}

interface AttrSpan {
  from_m: number;
  to_m: number;
  attrs?: { width_m?: number; width_end_m?: number; surface?: string; markings?: boolean; structure?: string; lanes?: number; deleted?: boolean };
}

export const DEFAULT_ROAD_ATTRIBUTES: Readonly<RoadAttributes> = Object.freeze({ width_m: 5, surface: "asphalt", markings: true, structure: "road" });

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Way = Record<string, any>;
// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Stretch = Record<string, any>;

function merged(base: { width_m: number; surface: string; markings: boolean; structure: string }, spans: AttrSpan[], at: number): RoadAttributes {
  const s = spanCovering(spans, at);
  const a = s?.attrs ?? {};
  const out: RoadAttributes = {
    width_m: (s && spanWidthAt(s, at)) ?? base.width_m,
    surface: a.surface ?? base.surface,
    markings: a.markings ?? base.markings,
    structure: a.structure ?? base.structure,
  };
  if (a.lanes !== undefined) out.lanes = a.lanes;
  if (spans.some((x) => x.from_m <= at && at < x.to_m && x.attrs?.deleted === true)) out.deleted = true;
  return out;
}

export function wayAttributesAt(way: Way, arc: number): RoadAttributes {
  return merged(way as RoadAttributes, way.attr_spans ?? [], arc);
}

const isInvented = (stretch: Stretch) => stretch.source === "invented" || stretch.way === undefined;
const hasArcEnds = (stretch: Stretch) => stretch.from_arc_m !== undefined && stretch.to_arc_m !== undefined;

export function routeToWayArc(stretch: Stretch, d: number): number | undefined {
  if (isInvented(stretch) || !hasArcEnds(stretch)) return undefined;
  const e = stretch.to_m - stretch.from_m;
  const f = e <= 0 ? 0 : (d - stretch.from_m) / e;
  const span = stretch.to_arc_m - stretch.from_arc_m;
  return stretch.reversed ? stretch.to_arc_m - f * span : stretch.from_arc_m + f * span;
}

export function wayArcToRouteDistance(stretch: Stretch, arc: number): number | undefined {
  if (isInvented(stretch) || !hasArcEnds(stretch)) return undefined;
  const e = stretch.to_arc_m - stretch.from_arc_m;
  if (Math.abs(e) <= Number.EPSILON) return undefined;
  const f = Math.min(1, Math.max(0, stretch.reversed ? (stretch.to_arc_m - arc) / e : (arc - stretch.from_arc_m) / e));
  return stretch.from_m + f * (stretch.to_m - stretch.from_m);
}

export function inventedArcAt(stretch: Stretch, d: number): number {
  if (!isInvented(stretch) || !hasArcEnds(stretch)) return d;
  return stretch.reversed ? stretch.to_arc_m - (d - stretch.from_m) : stretch.from_arc_m + (d - stretch.from_m);
}

// Way pieces by (id, piece), kept beside the world like the span cache.
const wayIndex = new WeakMap<object, Map<string, Way>>();
function findWay(world: World, ref: { id?: unknown; piece?: unknown } | undefined): Way | undefined {
  if (!ref) return undefined;
  const ways: Way[] = world.ways ?? [];
  let index = wayIndex.get(ways);
  if (!index) {
    index = new Map(ways.map((w) => [`${w.id}/${w.piece}`, w]));
    wayIndex.set(ways, index);
  }
  return index.get(`${ref.id}/${ref.piece}`);
}

export function roadAttributesAt(world: World, d: number): RoadAttributes | undefined {
  const stretch = spanAt<Stretch & Span>(world.route?.stretches ?? [], d);
  if (!stretch) return undefined;
  if (isInvented(stretch)) return merged(DEFAULT_ROAD_ATTRIBUTES, stretch.invented_road ?? [], d);
  const arc = routeToWayArc(stretch, d);
  if (arc === undefined) return { ...DEFAULT_ROAD_ATTRIBUTES };
  const way = findWay(world, stretch.way);
  return way ? wayAttributesAt(way, arc) : { ...DEFAULT_ROAD_ATTRIBUTES };
}

const ROAD_SPANS = Symbol("roadSpans");

export function clearRoadSpans(world: World): void {
  delete (world as Record<symbol, unknown>)[ROAD_SPANS];
}

export function roadSpans(world: World): RoadSpan[] {
  const cached = (world as Record<symbol, RoadSpan[] | undefined>)[ROAD_SPANS];
  if (cached) return cached;
  const spans = buildRoadSpans(world);
  Object.defineProperty(world, ROAD_SPANS, { value: spans, enumerable: false, configurable: true, writable: true });
  return spans;
}

export function roadSpanAt(world: World, d: number): RoadSpan | undefined {
  return spanAt(roadSpans(world), d);
}

function widthEnds(world: World, a: number, c: number): [number, number] | undefined {
  const m = (a + c) / 2;
  const stretch = spanAt<Stretch & Span>(world.route?.stretches ?? [], m);
  if (!stretch) return undefined;
  let span: AttrSpan | undefined, first: number, second: number;
  if (isInvented(stretch)) {
    span = spanCovering(stretch.invented_road ?? [], m);
    first = a;
    second = c;
  } else {
    const way = findWay(world, stretch.way);
    const am = routeToWayArc(stretch, m), aa = routeToWayArc(stretch, a), ac = routeToWayArc(stretch, c);
    if (!way || am === undefined || aa === undefined || ac === undefined) return undefined;
    span = spanCovering(way.attr_spans ?? [], am);
    first = aa;
    second = ac;
  }
  if (!span || span.attrs?.width_end_m === undefined) return undefined;
  const w1 = spanWidthAt(span, first), w2 = spanWidthAt(span, second);
  return w1 === undefined || w2 === undefined ? undefined : [w1, w2];
}

function buildRoadSpans(world: World): RoadSpan[] {
  const stretches: Stretch[] = world.route?.stretches ?? [];
  const length = routeLength(world);
  if (!stretches.length || length <= 0) return [];
  const clamp = (x: number) => Math.min(length, Math.max(0, x));
  const breaks = new Set<number>([0, length]);
  for (const s of stretches) {
    breaks.add(clamp(s.from_m));
    breaks.add(clamp(s.to_m));
    if (isInvented(s)) {
      for (const r of s.invented_road ?? []) {
        for (const x of [r.from_m, r.to_m]) breaks.add(clamp(Math.min(s.to_m, Math.max(s.from_m, x))));
      }
    } else {
      const way = findWay(world, s.way);
      for (const r of way?.attr_spans ?? []) {
        for (const arc of [r.from_m, r.to_m]) {
          const d = wayArcToRouteDistance(s, arc);
          if (d !== undefined) breaks.add(clamp(d));
        }
      }
    }
  }
  const points = [...breaks].sort((x, y) => x - y);
  const out: RoadSpan[] = [];
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i], c = points[i + 1];
    if (!(c > a)) continue;
    const attrs = roadAttributesAt(world, (a + c) / 2) ?? { ...DEFAULT_ROAD_ATTRIBUTES };
    const ends = widthEnds(world, a, c);
    const span: RoadSpan = {
      from_m: a, to_m: c, width_m: ends ? ends[0] : attrs.width_m, surface: attrs.surface, markings: attrs.markings,
      bridge: attrs.structure === "bridge", tunnel: attrs.structure === "tunnel",
    };
    if (ends && ends[0] !== ends[1]) span.width_end_m = ends[1];
    if (attrs.lanes !== undefined) span.lanes = attrs.lanes;
    if (attrs.deleted) span.deleted = true;
    out.push(span);
  }
  return out;
}
