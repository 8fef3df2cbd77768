// The street network as geometry: ribbons along ways (bands, kerbs, the
// ridden road), their bands, colours and draw order, and centre-line dashes.

import * as THREE from "three";
import type { World } from "../world/read";
import { roadAttributesAt, routeLength, terrainHeightAt, wayAttributesAt, type TerrainTile } from "../world/queries";
import { centrelineAt } from "./keys";
import { isPoint } from "./streams";
import { CITY_PAVINGS, defaultPavingOf, pavingById } from "./paving";
import { pavingLookOf } from "./city-styles";

export const BANDS = ["carriage", "resi", "service", "cycle", "foot"] as const;
export type Band = (typeof BANDS)[number];
export const BAND_COLOURS: Record<Band, number> = { carriage: 0x3b3d45, resi: 0x45474f, service: 0x4f5157, cycle: 0x7d4536, foot: 0x8c8578 };
export const KERB_COLOUR = 0x9aa0a8, CENTRE_LINE_COLOUR = 0xdbd6c8, BUS_LANE_COLOUR = 0x8a4a42;
export const SUB_BANDS = [
  "kerb", "foot", "foot junction", "cycle", "cycle junction", "service", "service junction",
  "resi", "resi markings", "resi junction", "carriage", "carriage markings", "carriage junction",
] as const;
export const RIDDEN_ORDER = 1000;
// The pavements' carriage-coloured aprons are laid just before the ground level's kerbs, over the levels below.
export const APRON_ORDER = drawOrder(0, "kerb") - 0.5;
export const SURFACE_CODES = { none: 0, asphalt: 1, gravel: 2, cobbles: 3, tunnel: 4, junction: 5, kerbed: 6 } as const;

export function bandOf(cls: string | undefined): Band {
  const c = (cls ?? "").replace(/_link$/, "");
  if (["motorway", "trunk", "primary", "secondary", "tertiary"].includes(c)) return "carriage";
  if (["residential", "unclassified", "living_street"].includes(c)) return "resi";
  if (["service", "driveway", "parking_aisle", "emergency_access"].includes(c)) return "service";
  if (c === "cycleway") return "cycle";
  return "foot";
}

export function drawOrder(layer: number, sub: (typeof SUB_BANDS)[number]): number {
  return 2 + (Math.min(7, Math.max(-8, Math.trunc(layer))) + 8) * 13 + SUB_BANDS.indexOf(sub);
}

export function centreLineBand(band: Band): Band {
  if (band !== "carriage" && band !== "resi") throw new Error(`the ${band} band carries no centre line`);
  return band;
}

export interface RibbonOptions {
  widthAt: (arc: number) => number;
  pad?: number;                       // 0 for bands, 0.35 for kerbs
  heights?: number[];                 // per point, when the way carries them
  crossSlope?: number[];
  groundAt?: (x: number, z: number) => number | undefined;
  joints?: boolean;
  colour?: [number, number, number];
  // Ends cut along a direction ([x, z], unit): where a junction fill takes over.
  cutStart?: [number, number];
  cutEnd?: [number, number];
}

export interface Ribbon { positions: number[]; colors: number[]; indices: number[]; along: number[]; across: number[] }

// A ribbon along a polyline of [x, z] points: mitred sides (stretched by
// 1 / cos of the turn while that cosine exceeds 1/2) and round joints.
export function ribbon(points: number[][], o: RibbonOptions): Ribbon {
  const out: Ribbon = { positions: [], colors: [], indices: [], along: [], across: [] };
  if (points.length < 2) return out;
  const colour = o.colour ?? [1, 1, 1];
  const arcs = [0];
  for (let i = 1; i < points.length; i++) arcs.push(arcs[i - 1] + Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]));
  const unit = (x: number, z: number) => { const l = Math.hypot(x, z) || 1; return [x / l, z / l]; };
  let prev: [number, number] | undefined;
  const push = (x: number, y: number, z: number, arc: number, across: number) => {
    out.positions.push(x, y, z);
    out.colors.push(...colour);
    out.along.push(arc);
    out.across.push(across);
    return out.positions.length / 3 - 1;
  };
  for (let i = 0; i < points.length; i++) {
    const a = points[Math.max(0, i - 1)], b = points[i], c = points[Math.min(points.length - 1, i + 1)];
    const din = i > 0 ? unit(b[0] - a[0], b[1] - a[1]) : undefined;
    const dout = i + 1 < points.length ? unit(c[0] - b[0], c[1] - b[1]) : undefined;
    const dir = unit((din?.[0] ?? 0) + (dout?.[0] ?? 0), (din?.[1] ?? 0) + (dout?.[1] ?? 0));
    const side = [-dir[1], dir[0]];
    const half = (o.widthAt(arcs[i]) + (o.pad ?? 0)) / 2;
    let stretch = 1;
    if (din) {
      const cos = side[0] * -din[1] + side[1] * din[0];
      if (cos > 0.5) stretch = 1 / cos;
    }
    const h = half * stretch;
    // A cut end lies on its cut line, unless the cut runs within 60° of the way.
    const cut = i === 0 ? o.cutStart : i === points.length - 1 ? o.cutEnd : undefined;
    const across = cut ? cut[0] * side[0] + cut[1] * side[1] : 0;
    const onCut = cut !== undefined && Math.abs(cut[0] * dir[0] + cut[1] * dir[1]) < 0.5;
    const heightOf = (x: number, z: number, sign: number) => {
      if (o.heights) return o.heights[i] + sign * (o.crossSlope?.[i] ?? 0) * half;
      const g = o.groundAt?.(x, z);
      return g === undefined ? undefined : g + 0.05;
    };
    const [lx, lz, rx, rz] = onCut
      ? [b[0] + (cut![0] * h) / across, b[1] + (cut![1] * h) / across, b[0] - (cut![0] * h) / across, b[1] - (cut![1] * h) / across]
      : [b[0] + side[0] * h, b[1] + side[1] * h, b[0] - side[0] * h, b[1] - side[1] * h];
    const ly = heightOf(lx, lz, 1), ry = heightOf(rx, rz, -1);
    if (ly === undefined || ry === undefined) { prev = undefined; continue; }
    const l = push(lx, ly, lz, arcs[i], h), r = push(rx, ry, rz, arcs[i], -h);
    if (prev) out.indices.push(prev[0], prev[1], l, l, prev[1], r);
    prev = [l, r];
    if (o.joints && i > 0 && i + 1 < points.length) {
      const cy = (ly + ry) / 2;
      const centre = push(b[0], cy, b[1], arcs[i], 0);
      const base = Math.atan2(dir[1], dir[0]);
      let last = -1;
      for (let k = 0; k < 6; k++) {
        const ang = base + ((30 + k * 60) * Math.PI) / 180;
        const v = push(b[0] + Math.cos(ang) * half, cy, b[1] + Math.sin(ang) * half, arcs[i], half);
        if (last >= 0) out.indices.push(centre, v, last);
        last = v;
      }
    }
  }
  return out;
}

// The centre-line dashes of a way: 3 m dashes with 3 m gaps, 0.15 m wide,
// pieces shorter than 0.25 m left out, lifted 0.02 m.
export function centreDashes(arcLength: number): [number, number][] {
  const out: [number, number][] = [];
  for (let a = 0; a < arcLength; a += 6) {
    const b = Math.min(a + 3, arcLength);
    if (b - a >= 0.25) out.push([a, b]);
  }
  return out;
}

export function groundHeightAt(world: World, x: number, z: number): number | undefined {
  let best: { s: number; h: number } | undefined;
  for (const t of world.terrain as (TerrainTile & { kind: string })[]) {
    const h = terrainHeightAt(t, x, z);
    if (h !== undefined && (!best || t.spacing_m < best.s)) best = { s: t.spacing_m, h };
  }
  return best?.h;
}

// The same ground over a box, asked of only the tiles that reach into it:
// for samplers that ask many points of one place.
export function groundSamplerIn(world: World, x0: number, z0: number, x1: number, z1: number): (x: number, z: number) => number | undefined {
  const tiles = (world.terrain as (TerrainTile & { kind: string })[]).filter((t) => {
    const span = t.cells * t.spacing_m;
    return t.tile_x * span <= x1 && (t.tile_x + 1) * span >= x0 && t.tile_z * span <= z1 && (t.tile_z + 1) * span >= z0;
  }).sort((a, b) => a.spacing_m - b.spacing_m);
  return (x, z) => {
    for (const t of tiles) {
      const h = terrainHeightAt(t, x, z);
      if (h !== undefined) return h;
    }
    return undefined;
  };
}

// `unseen`: along a span the bake judged the rider never sees, drawn only while unseen items are.
// `wear`: per vertex along (arc), across (signed offset), half width and surface code, for the wear shader.
export interface WayPiece { order: number; colour: number; ribbon: Ribbon; ridden: boolean; kind: "band" | "kerb" | "markings" | "road" | "path" | "junction" | "paving"; unseen?: boolean; wear?: number[] }

// The ridden route is drawn in the road material, on footways and cycleways in the ridden-path material.
export const riddenKind = (band: Band): "road" | "path" => (band === "foot" || band === "cycle" ? "path" : "road");

// The wear code of a surface: a kerbed asphalt stretch reads "kerbed".
export function surfaceCode(surface: unknown, o: { tunnel?: boolean; kerbed?: boolean } = {}): number {
  if (o.tunnel) return SURFACE_CODES.tunnel;
  const s = String(surface ?? "");
  if (["asphalt", "paved", "concrete", "chipseal"].includes(s)) return o.kerbed ? SURFACE_CODES.kerbed : SURFACE_CODES.asphalt;
  if (["gravel", "fine_gravel", "compacted", "unpaved", "dirt", "ground"].includes(s)) return SURFACE_CODES.gravel;
  if (["cobbles", "cobblestone", "sett", "paving_stones", "unhewn_cobblestone"].includes(s)) return SURFACE_CODES.cobbles;
  return SURFACE_CODES.none;
}

// The wear attribute of a ribbon: its vertices' along and across with the half width and surface code at their arc.
export function wearOf(r: Ribbon, halfAt: (arc: number) => number, codeAt: (arc: number) => number): number[] {
  const out: number[] = [];
  for (let v = 0; v < r.along.length; v++) out.push(r.along[v], r.across[v], halfAt(r.along[v]), codeAt(r.along[v]));
  return out;
}

// Whether a way is drawn at all, and whether it belongs to the ridden route.
function drawnWay(way: Record<string, any>, routeWays: Set<string>): { drawn: boolean; ridden: boolean } {
  const cls = way.class ?? way.kind;
  const ridden = routeWays.has(`${way.id}:${way.piece ?? 0}`);
  if (!Array.isArray(way.polyline) || way.polyline.length < 2) return { drawn: false, ridden };
  if (cls === "crossing" || cls === "crossing_unmarked") return { drawn: false, ridden };
  if ((way.structure === "tunnel" || way.floating || cls === "driveway") && !ridden) return { drawn: false, ridden };
  return { drawn: true, ridden };
}

const routeWaysOf = (world: World) =>
  new Set<string>((world.route?.stretches ?? []).filter((s: { way?: { id: number } }) => s.way).map((s: { way: { id: number; piece: number } }) => `${s.way.id}:${s.way.piece ?? 0}`));

// A filled junction polygon as the ways meeting there see it: its
// triangles and its outline (edges used by one triangle only), in x, z.
export interface JunctionArea { node: unknown; layer: number; tris: number[][]; outline: number[][]; box: [number, number, number, number] }

function junctionArea(node: unknown, layer: number, positions: ArrayLike<number>, kept: number[]): JunctionArea {
  const xz = (i: number) => [positions[3 * i], positions[3 * i + 2]];
  const tris: number[][] = [], uses = new Map<string, number[]>();
  let x0 = Infinity, z0 = Infinity, x1 = -Infinity, z1 = -Infinity;
  for (let t = 0; t < kept.length; t += 3) {
    const [a, b, c] = [xz(kept[t]), xz(kept[t + 1]), xz(kept[t + 2])];
    tris.push([...a, ...b, ...c]);
    for (const p of [a, b, c]) { x0 = Math.min(x0, p[0]); x1 = Math.max(x1, p[0]); z0 = Math.min(z0, p[1]); z1 = Math.max(z1, p[1]); }
    for (const [i, j] of [[kept[t], kept[t + 1]], [kept[t + 1], kept[t + 2]], [kept[t + 2], kept[t]]]) {
      const key = i < j ? `${i}:${j}` : `${j}:${i}`;
      const e = uses.get(key);
      if (e) e[4]++; else uses.set(key, [...xz(i), ...xz(j), 1]);
    }
  }
  const outline = [...uses.values()].filter((e) => e[4] === 1).map((e) => e.slice(0, 4));
  return { node, layer, tris, outline, box: [x0, z0, x1, z1] };
}

function inTriangle(x: number, z: number, t: number[]): boolean {
  const d1 = (x - t[2]) * (t[1] - t[3]) - (t[0] - t[2]) * (z - t[3]);
  const d2 = (x - t[4]) * (t[3] - t[5]) - (t[2] - t[4]) * (z - t[5]);
  const d3 = (x - t[0]) * (t[5] - t[1]) - (t[4] - t[0]) * (z - t[1]);
  return !((d1 < 0 || d2 < 0 || d3 < 0) && (d1 > 0 || d2 > 0 || d3 > 0));
}

const inArea = (a: JunctionArea, x: number, z: number) =>
  x >= a.box[0] && x <= a.box[2] && z >= a.box[1] && z <= a.box[3] && a.tris.some((t) => inTriangle(x, z, t));

// A run of a way outside every junction fill: its points, each with the
// fractional index into the way's polyline it came from, and the outline's
// direction at an end where a fill takes over.
export interface WayRun { points: number[][]; at: number[]; cutStart?: [number, number]; cutEnd?: [number, number] }

// The parts of a polyline outside the given junction areas.
export function runsOutside(points: number[][], areas: JunctionArea[]): WayRun[] {
  if (!areas.length) return [{ points, at: points.map((_, i) => i) }];
  const runs: WayRun[] = [];
  let run: WayRun | undefined;
  const unit = (e: number[]): [number, number] => { const l = Math.hypot(e[2] - e[0], e[3] - e[1]) || 1; return [(e[2] - e[0]) / l, (e[3] - e[1]) / l]; };
  const point = (i: number, t: number) => [points[i][0] + (points[i + 1][0] - points[i][0]) * t, points[i][1] + (points[i + 1][1] - points[i][1]) * t];
  const inside = (p: number[]) => areas.some((a) => inArea(a, p[0], p[1]));
  for (let i = 0; i + 1 < points.length; i++) {
    const [ax, az] = points[i], [bx, bz] = points[i + 1];
    // Where the segment crosses an outline, and that outline edge.
    const cuts: { t: number; edge: number[] }[] = [];
    for (const a of areas) {
      if (Math.max(ax, bx) < a.box[0] || Math.min(ax, bx) > a.box[2] || Math.max(az, bz) < a.box[1] || Math.min(az, bz) > a.box[3]) continue;
      for (const e of a.outline) {
        const dx = bx - ax, dz = bz - az, ex = e[2] - e[0], ez = e[3] - e[1];
        const den = dx * ez - dz * ex;
        if (Math.abs(den) < 1e-12) continue;
        const t = ((e[0] - ax) * ez - (e[1] - az) * ex) / den, u = ((e[0] - ax) * dz - (e[1] - az) * dx) / den;
        if (t > 1e-9 && t < 1 - 1e-9 && u >= 0 && u <= 1) cuts.push({ t, edge: e });
      }
    }
    cuts.sort((p, q) => p.t - q.t);
    const stops = [{ t: 0, edge: undefined as number[] | undefined }, ...cuts, { t: 1, edge: undefined }];
    for (let k = 0; k + 1 < stops.length; k++) {
      const t0 = stops[k].t, t1 = stops[k + 1].t;
      if (t1 - t0 < 1e-9) continue;
      const out = !inside(point(i, (t0 + t1) / 2));
      if (out) {
        if (!run) {
          run = { points: [point(i, t0)], at: [i + t0] };
          if (stops[k].edge) run.cutStart = unit(stops[k].edge!);
        }
        run.points.push(point(i, t1));
        run.at.push(i + t1);
        if (stops[k + 1].edge) { run.cutEnd = unit(stops[k + 1].edge!); runs.push(run); run = undefined; }
      } else if (run) { runs.push(run); run = undefined; }
    }
  }
  if (run) runs.push(run);
  return runs.filter((r) => r.points.length >= 2 && Math.hypot(r.points[r.points.length - 1][0] - r.points[0][0], r.points[r.points.length - 1][1] - r.points[0][1]) > 1e-6);
}

// Sets a run's cut ends so that the ribbon's corners there lie inside the
// fill (or on its outline): a cut along the outline edge the way crosses
// leaves a gap where the way crosses at a corner of the outline, or where
// the outline bends within the ribbon's width. Such an end is drawn square,
// drawn back into the fill until both its corners are covered.
export function seatEnds(run: WayRun, areas: JunctionArea[], half: number): WayRun {
  const covered = (x: number, z: number) => areas.some((a) => inArea(a, x, z) || a.outline.some((e) => segmentDistance2(x, z, e) < 1e-3));
  const out: WayRun = { points: run.points.map((p) => [...p]), at: [...run.at], cutStart: run.cutStart, cutEnd: run.cutEnd };
  const seat = (first: boolean) => {
    const cut = first ? out.cutStart : out.cutEnd;
    if (!cut) return;
    const n = out.points.length;
    const [p, q] = first ? [out.points[0], out.points[1]] : [out.points[n - 1], out.points[n - 2]];
    const [atP, atQ] = first ? [out.at[0], out.at[1]] : [out.at[n - 1], out.at[n - 2]];
    const len = Math.hypot(q[0] - p[0], q[1] - p[1]);
    if (len === 0) return;
    // Out of the fill along the way, and across it.
    const ox = (q[0] - p[0]) / len, oz = (q[1] - p[1]) / len, sx = -oz, sz = ox;
    const corners = (x: number, z: number, c: [number, number] | undefined): number[][] => {
      const across = c ? c[0] * sx + c[1] * sz : 1;
      if (c && Math.abs(c[0] * ox + c[1] * oz) < 0.5) return [[x + (c[0] * half) / across, z + (c[1] * half) / across], [x - (c[0] * half) / across, z - (c[1] * half) / across]];
      return [[x + sx * half, z + sz * half], [x - sx * half, z - sz * half]];
    };
    if (corners(p[0], p[1], cut).every(([x, z]) => covered(x, z))) return;
    for (let back = 0; back <= 4 * half; back += half / 8) {
      const x = p[0] - ox * back, z = p[1] - oz * back;
      if (!corners(x, z, undefined).every(([cx, cz]) => covered(cx, cz))) continue;
      const at = atP - ((atQ - atP) * back) / len;
      if (first) { out.points[0] = [x, z]; out.at[0] = at; out.cutStart = undefined; }
      else { out.points[n - 1] = [x, z]; out.at[n - 1] = at; out.cutEnd = undefined; }
      return;
    }
  };
  seat(true);
  seat(false);
  return out;
}

const segmentDistance2 = (x: number, z: number, e: number[]) => {
  const dx = e[2] - e[0], dz = e[3] - e[1], l2 = dx * dx + dz * dz;
  const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((x - e[0]) * dx + (z - e[1]) * dz) / l2));
  return Math.hypot(x - (e[0] + t * dx), z - (e[1] + t * dz));
};

// Junction polygons, filled per node and layer in the highest-ranking band
// of the drawn ways of that layer meeting there (the road when the ridden
// route meets there). Two bus-lane ways running on into each other are left
// open so their lanes carry through.
interface FilledJunction { area: JunctionArea; band: Band; ridden: boolean; layer: number; positions: ArrayLike<number>; kept: number[] }

function filledJunctions(world: World): FilledJunction[] {
  const routeWays = routeWaysOf(world);
  const meeting = new Map<string, { way: Record<string, any>; ridden: boolean; end: boolean }[]>();
  const covered = pavedWays(world);
  for (const way of world.ways ?? []) {
    const { drawn, ridden } = drawnWay(way, routeWays);
    // A way the pavements cover is not drawn, so it gives no fill its band.
    if (!drawn || !Array.isArray(way.nodes) || covered.has(`${way.id}:${way.piece ?? 0}`)) continue;
    const layer = Math.trunc(Number(way.layer ?? 0));
    way.nodes.forEach((node: unknown, i: number) => {
      const key = `${node}:${layer}`;
      const list = meeting.get(key) ?? [];
      if (!list.some((m) => m.way === way)) list.push({ way, ridden, end: i === 0 || i === way.nodes.length - 1 });
      meeting.set(key, list);
    });
  }
  const out: FilledJunction[] = [];
  for (const j of world.junction_polygons ?? []) {
    const layer = Math.trunc(Number(j.layer ?? 0));
    const ways = meeting.get(`${j.node}:${layer}`) ?? [];
    if (!ways.length || !j.positions || !j.indices) continue;
    if (ways.length === 2 && ways.every((m) => m.way.bus_lanes && m.end)) continue;
    const band = BANDS.find((b) => ways.some((m) => bandOf(m.way.class ?? m.way.kind) === b))!;
    const ridden = ways.some((m) => m.ridden);
    const n = j.positions.length / 3;
    const indices = j.indices as ArrayLike<number>, kept: number[] = [];
    for (let t = 0; t + 2 < indices.length; t += 3) if (indices[t] < n && indices[t + 1] < n && indices[t + 2] < n) kept.push(indices[t], indices[t + 1], indices[t + 2]);
    if (!kept.length) continue;
    out.push({ area: junctionArea(j.node, layer, j.positions, kept), band, ridden, layer, positions: j.positions, kept });
  }
  return out;
}

export function buildJunctions(world: World): WayPiece[] {
  return filledJunctions(world).map(({ band, ridden, layer, positions, kept }) => {
    const n = positions.length / 3;
    const r: Ribbon = { positions: Array.from(positions), colors: new Array(3 * n).fill(1), indices: kept, along: new Array(n).fill(0), across: new Array(n).fill(0) };
    return { order: ridden ? RIDDEN_ORDER : drawOrder(layer, `${band} junction` as (typeof SUB_BANDS)[number]), colour: BAND_COLOURS[band], ridden, kind: ridden ? riddenKind(band) : "junction", ribbon: r, wear: wearOf(r, () => 1, () => SURFACE_CODES.junction) } as WayPiece;
  });
}

// Every way piece the scene draws, and the ridden road along the route's invented stretches.
// Arc lengths at a polyline's points, and the arc at a fractional index.
export function arcsOf(points: number[][]): number[] {
  const arcs = [0];
  for (let i = 1; i < points.length; i++) arcs.push(arcs[i - 1] + Math.hypot(points[i][0] - points[i - 1][0], points[i][1] - points[i - 1][1]));
  return arcs;
}
const arcAtIndex = (arcs: number[], f: number) => { const i = Math.min(arcs.length - 1, Math.floor(f)), t = f - i; return i + 1 < arcs.length ? arcs[i] + (arcs[i + 1] - arcs[i]) * t : arcs[i]; };

// The arc ranges of a way left once its deleted spans are cut out.
export function keptRanges(spans: { from_m: number; to_m: number; attrs?: { deleted?: boolean } }[] | undefined, length: number): [number, number][] {
  const cuts = (spans ?? []).filter((s) => s?.attrs?.deleted === true && s.to_m > s.from_m).map((s) => [Math.max(0, s.from_m), Math.min(length, s.to_m)]).sort((a, b) => a[0] - b[0]);
  const out: [number, number][] = [];
  let from = 0;
  for (const [a, b] of cuts) { if (a > from) out.push([from, a]); from = Math.max(from, b); }
  if (length > from) out.push([from, length]);
  return out.filter(([a, b]) => b - a > 1e-6);
}

// The kept ranges split where the way's unseen spans (ours: `unseen` among a
// span's attributes) lie: the seen ranges and the unseen ones.
export function seenAndUnseen(spans: { from_m: number; to_m: number; attrs?: { deleted?: boolean; unseen?: boolean } }[] | undefined, length: number): { seen: [number, number][]; unseen: [number, number][] } {
  const cut = (r: { from_m: number; to_m: number }[]) => keptRanges(r.map(({ from_m, to_m }) => ({ from_m, to_m, attrs: { deleted: true } })), length);
  const kept = keptRanges(spans, length);
  // What lies outside every unseen span, and its complement.
  const outside = cut((spans ?? []).filter((s) => s?.attrs?.unseen === true));
  const inside = cut(outside.map(([from_m, to_m]) => ({ from_m, to_m })));
  const overlap = (a: [number, number][], b: [number, number][]) => a.flatMap(([a0, a1]) => b.map(([b0, b1]): [number, number] => [Math.max(a0, b0), Math.min(a1, b1)])).filter(([x, y]) => y - x > 1e-6);
  return { seen: overlap(kept, outside), unseen: overlap(kept, inside) };
}

// The way's arc split where its spans change its structure ("road", "bridge",
// "tunnel", …): each piece with the structure it has there. A way without
// such spans is one piece of its own structure.
export function structureRanges(way: Record<string, any>, length: number): { from: number; to: number; structure: string }[] {
  const ends = (way.attr_spans ?? []).filter((s: any) => typeof s?.attrs?.structure === "string" && s.to_m > s.from_m)
    .flatMap((s: { from_m: number; to_m: number }) => [s.from_m, s.to_m]).filter((d: number) => d > 0 && d < length);
  const breaks = [...new Set([0, ...ends, length])].sort((a, b) => a - b);
  const out: { from: number; to: number; structure: string }[] = [];
  for (let i = 1; i < breaks.length; i++) {
    const [a, b] = [breaks[i - 1], breaks[i]];
    if (b - a <= 1e-6) continue;
    const structure = String(wayAttributesAt(way, (a + b) / 2).structure ?? way.structure ?? "road");
    const last = out[out.length - 1];
    if (last && last.structure === structure) last.to = b; else out.push({ from: a, to: b, structure });
  }
  return out;
}

// The pieces of a way's line where its structure (its own, or that of its
// spans) is one `keep` accepts: each piece's points as [x, z, index], the
// index fractional along the way's points (to read its per-point heights),
// the ends of a piece interpolated where a span begins or ends.
export function piecesByStructure(way: Record<string, any>, keep: (structure: string) => boolean): [number, number, number][][] {
  const pts: number[][] = (Array.isArray(way.polyline) ? way.polyline : []).map((p: number[]) => [p[0], p[p.length - 1]]);
  if (pts.length < 2) return [];
  const arcs = arcsOf(pts);
  const ranges = structureRanges(way, arcs[arcs.length - 1]).filter((r) => keep(r.structure)).map((r): [number, number] => [r.from, r.to]);
  return clipRun({ points: pts, at: pts.map((_, i) => i) }, arcs, ranges).map((run) => run.points.map((p, k): [number, number, number] => [p[0], p[1], run.at[k]]));
}

// Arc ranges overlapping both lists.
const overlapRanges = (a: [number, number][], b: [number, number][]) =>
  a.flatMap(([a0, a1]) => b.map(([b0, b1]): [number, number] => [Math.max(a0, b0), Math.min(a1, b1)])).filter(([x, y]) => y - x > 1e-6);

// A run clipped to arc ranges of its way: the pieces inside, their ends
// interpolated; a junction cut is kept only at an end that is not clipped.
// A width the way's spans change is changed where the span says, not eased
// over the way's points around it: each span's ends become points of the run,
// with one more SPAN_TAPER_M outside each end (where the width steps over),
// so a span lying wholly between two of the way's points is drawn as well.
export const SPAN_TAPER_M = 0.5;
export function breakAtSpans(run: WayRun, wayArcs: number[], spans: { from_m: number; to_m: number; attrs?: { width_m?: number } }[] | undefined): WayRun {
  const cuts = (spans ?? []).filter((sp) => sp?.attrs?.width_m !== undefined && sp.to_m > sp.from_m)
    .flatMap((sp) => [sp.from_m - SPAN_TAPER_M, sp.from_m, sp.to_m, sp.to_m + SPAN_TAPER_M]);
  if (!cuts.length) return run;
  const arcs = run.at.map((f) => arcAtIndex(wayArcs, f));
  const out: WayRun = { ...run, points: [run.points[0]], at: [run.at[0]] };
  for (let k = 1; k < arcs.length; k++) {
    const a0 = arcs[k - 1], a1 = arcs[k], lo = Math.min(a0, a1), hi = Math.max(a0, a1);
    const inner = cuts.filter((c) => c > lo + 1e-3 && c < hi - 1e-3).sort((x, y) => (a1 >= a0 ? x - y : y - x));
    for (const c of inner) {
      const t = (c - a0) / (a1 - a0);
      out.points.push([run.points[k - 1][0] + (run.points[k][0] - run.points[k - 1][0]) * t, run.points[k - 1][1] + (run.points[k][1] - run.points[k - 1][1]) * t]);
      out.at.push(run.at[k - 1] + (run.at[k] - run.at[k - 1]) * t);
    }
    out.points.push(run.points[k]);
    out.at.push(run.at[k]);
  }
  return out;
}

export function clipRun(run: WayRun, wayArcs: number[], ranges: [number, number][]): WayRun[] {
  const arcs = run.at.map((f) => arcAtIndex(wayArcs, f));
  const lo = Math.min(arcs[0], arcs[arcs.length - 1]), hi = Math.max(arcs[0], arcs[arcs.length - 1]);
  if (ranges.length === 1 && ranges[0][0] <= lo + 1e-9 && ranges[0][1] >= hi - 1e-9) return [run];
  const out: WayRun[] = [];
  for (const [a, b] of ranges) {
    const piece: WayRun = { points: [], at: [] };
    const lerp = (k: number, arc: number) => {
      const t = (arc - arcs[k]) / (arcs[k + 1] - arcs[k] || 1);
      piece.points.push([run.points[k][0] + (run.points[k + 1][0] - run.points[k][0]) * t, run.points[k][1] + (run.points[k + 1][1] - run.points[k][1]) * t]);
      piece.at.push(run.at[k] + (run.at[k + 1] - run.at[k]) * t);
    };
    for (let k = 0; k < arcs.length; k++) {
      if (k > 0 && arcs[k - 1] < a && arcs[k] > a) lerp(k - 1, a);
      if (arcs[k] >= a - 1e-9 && arcs[k] <= b + 1e-9) { piece.points.push(run.points[k]); piece.at.push(run.at[k]); }
      if (k > 0 && arcs[k - 1] < b && arcs[k] > b) lerp(k - 1, b);
    }
    if (piece.points.length < 2) continue;
    if (run.cutStart && arcs[0] >= a - 1e-9) piece.cutStart = run.cutStart;
    if (run.cutEnd && arcs[arcs.length - 1] <= b + 1e-9) piece.cutEnd = run.cutEnd;
    out.push(piece);
  }
  return out;
}

// The ways the laid pavements cover, named in their `paved_ways` (ours: {id,
// piece} entries, or a way's id alone for its piece 0), as "id:piece".
export function pavedWays(world: World): Set<string> {
  const out = new Set<string>();
  for (const p of (world.pavements ?? []) as { paved_ways?: unknown[] }[]) {
    for (const w of p.paved_ways ?? []) {
      if (typeof w === "number") out.add(`${w}:0`);
      else if (w && typeof w === "object" && Number.isFinite(Number((w as { id?: unknown }).id))) out.add(`${Number((w as { id: number }).id)}:${Number((w as { piece?: number }).piece ?? 0)}`);
    }
  }
  return out;
}

// A way in a walking-level world's paving band: drawn as that paving, not as
// a way band. Its paving is the one its `in_paving` names (ours), else the city's own.
export function pavingOfWay(world: World, way: { in_paving?: unknown }): string | undefined {
  if (world.pavement_source !== "walking_level" || !way.in_paving) return undefined;
  return typeof way.in_paving === "string" && pavingById(way.in_paving) ? way.in_paving : defaultPavingOf(world.vernacular_default);
}

// The pavement squares (250 m, "x:z") whose pavements lay kerbstones of
// their own: a way there draws no kerb ribbon. (Taken square by square, so
// that a world laying pavements along a few streets keeps the others' kerbs.)
export function kerbedSquares(world: World): Set<string> {
  const out = new Set<string>();
  for (const p of (world.pavements ?? []) as { chunk_x: number; chunk_z: number; parts?: ArrayLike<number> }[]) {
    if (Array.prototype.some.call(p.parts ?? [], (v: number) => v === 4)) out.add(`${p.chunk_x}:${p.chunk_z}`);
  }
  return out;
}
const squareOf = (p: number[]) => `${Math.floor(p[0] / 250)}:${Math.floor(p[1] / 250)}`;

// The paving an invented route stretch is laid in: the city's open-area
// paving, where its walking level is laid and the city paves its plazas.
export function plazaPavingOf(world: World): string | undefined {
  const city = CITY_PAVINGS[world.vernacular_default ?? ""];
  return world.pavement_source === "walking_level" && city?.paved_plazas === true && pavingById(city.open_area_paving) ? city.open_area_paving : undefined;
}

const srgbHex = (c: [number, number, number]) => (Math.round(c[0] * 255) << 16) | (Math.round(c[1] * 255) << 8) | Math.round(c[2] * 255);

export function buildWays(world: World): WayPiece[] {
  const pieces: WayPiece[] = [];
  const routeWays = routeWaysOf(world);
  const covered = pavedWays(world), ownKerbs = kerbedSquares(world);
  // The fills each way meets, by node and layer: its spans inside them are cut out.
  const fills = new Map<string, JunctionArea[]>();
  for (const f of filledJunctions(world)) {
    const key = `${f.area.node}:${f.layer}`;
    fills.set(key, [...(fills.get(key) ?? []), f.area]);
  }
  const groundAt = (x: number, z: number) => groundHeightAt(world, x, z);
  for (const way of world.ways ?? []) {
    const { drawn, ridden } = drawnWay(way, routeWays);
    if (!drawn || covered.has(`${way.id}:${way.piece ?? 0}`)) continue;
    // The ridden route keeps the road's material, in a paving band too.
    const paving = ridden ? undefined : pavingOfWay(world, way);
    const cls = way.class ?? way.kind;
    const pts = way.polyline.map((p: number[]) => (p.length === 3 ? [p[0], p[2]] : [p[0], p[1]]));
    const band = bandOf(cls);
    const layer = Number(way.layer ?? 0);
    const width = Number(way.width_m ?? 5);
    const areas = Array.isArray(way.nodes) ? [...new Set(way.nodes as unknown[])].flatMap((n) => fills.get(`${n}:${Math.trunc(layer)}`) ?? []) : [];
    // Widths from the way's attribute spans; its deleted spans are cut out.
    const wayArcs = arcsOf(pts);
    const ranges = seenAndUnseen(way.attr_spans, wayArcs[wayArcs.length - 1]);
    const outside = runsOutside(pts, areas).map((r) => seatEnds(r, areas, width / 2 + (band === "carriage" || band === "resi" ? 0.175 : 0)));
    // Tunnel spans are drawn only on the ridden route, where they are darkened like a tunnel way.
    const pieceRuns = (kept: [number, number][], unseen: boolean) => structureRanges(way, wayArcs[wayArcs.length - 1])
      .filter((r) => ridden || r.structure !== "tunnel")
      .flatMap((r) => {
        const within = overlapRanges(kept, [[r.from, r.to]]);
        return within.length ? outside.flatMap((o) => clipRun(o, wayArcs, within)).map((run) => ({ run: breakAtSpans(run, wayArcs, way.attr_spans), unseen, tunnel: r.structure === "tunnel" })) : [];
      });
    const runs = [...pieceRuns(ranges.seen, false), ...(ranges.unseen.length ? pieceRuns(ranges.unseen, true) : [])];
    for (const { run, unseen, tunnel } of runs) {
      const colour: [number, number, number] = tunnel ? [0.12 / 0.25, 0.12 / 0.26, 0.13 / 0.28] : way.red_surface ? [0.32 / 0.23, 0.2 / 0.24, 0.17 / 0.27] : [1, 1, 1];
      const first = pieces.length;
      const heights = valuesAt(way.height_m, run.at, wayArcs), crossSlope = valuesAt(way.cross_slope, run.at);
      const cuts = { cutStart: run.cutStart, cutEnd: run.cutEnd };
      const start = arcAtIndex(wayArcs, run.at[0]), back = run.at[run.at.length - 1] < run.at[0];
      const widthAt = (arc: number) => Number(wayAttributesAt(way, back ? start - arc : start + arc).width_m ?? width) || width;
      const codeAt = (arc: number) => surfaceCode(wayAttributesAt(way, back ? start - arc : start + arc).surface ?? way.surface, { tunnel, kerbed: way.kerbed === true });
      const worn = (r: Ribbon) => ({ ribbon: r, wear: wearOf(r, (arc) => widthAt(arc) / 2, codeAt) });
      if (paving) {
        // Drawn from its paving band: the paving's colour as the city lays it, with no kerb, line or lane.
        const colour = srgbHex(pavingLookOf(world.vernacular_default, paving).average);
        pieces.push({ order: drawOrder(layer, "foot"), colour, ridden, kind: "paving", unseen: unseen || undefined, ...worn(ribbon(run.points, { widthAt, heights, crossSlope, groundAt, joints: true, ...cuts })) });
        continue;
      }
      pieces.push({ order: ridden ? RIDDEN_ORDER : drawOrder(layer, band), colour: BAND_COLOURS[band], ridden, kind: ridden ? riddenKind(band) : "band", ...worn(ribbon(run.points, { widthAt, heights, crossSlope, groundAt, joints: true, colour, ...cuts })) });
      if (band === "carriage" || band === "resi") {
        if (!ownKerbs.has(squareOf(run.points[Math.floor(run.points.length / 2)]))) pieces.push({ order: drawOrder(layer, "kerb"), colour: KERB_COLOUR, ridden: false, kind: "kerb", ribbon: ribbon(run.points, { widthAt, pad: 0.35, heights, groundAt, ...cuts }) });
        // Dashes where the way is marked and at least 4.5 m wide (its spans may say otherwise along it).
        const marked = (arc: number) => widthAt(arc) >= 4.5 && (wayAttributesAt(way, back ? start - arc : start + arc).markings ?? way.markings) !== false;
        pieces.push(...dashesAlong(run.points, heights, groundAt, drawOrder(layer, `${band} markings` as (typeof SUB_BANDS)[number]), marked));
      }
      if (way.bus_lanes && !areas.length) pieces.push(...busLanesAlong(run.points, arcsOf(run.points).map(widthAt), busLaneSides(way.bus_lanes), heights, groundAt, drawOrder(layer, `${band === "carriage" ? "carriage" : "resi"} markings`)));
      if (unseen) for (let i = first; i < pieces.length; i++) pieces[i].unseen = true;
    }
  }
  pieces.push(...buildSquares(world, groundAt));
  // The ridden road on invented stretches: a ribbon with kerbs and centre line.
  const length = routeLength(world);
  for (const stretch of world.route?.stretches ?? []) {
    if (stretch.way !== undefined) continue;
    const pts: number[][] = [], hs: number[] = [];
    for (let d = stretch.from_m; ; d += 5) {
      const at = Math.min(d, stretch.to_m, length);
      const p = centrelineAt(world, at);
      if (p) { pts.push([p.x, p.z]); hs.push(p.y + 0.08); }
      if (at >= Math.min(stretch.to_m, length)) break;
    }
    if (pts.length < 2) continue;
    // The stretch's own attributes over the defaults (5 m of asphalt with markings).
    const attrsAt = (arc: number) => roadAttributesAt(world, Math.min(stretch.from_m + arc, stretch.to_m - 1e-6));
    const widthAt = (arc: number) => attrsAt(arc)?.width_m ?? 5;
    const road = ribbon(pts, { widthAt, heights: hs, joints: false });
    const plaza = plazaPavingOf(world);
    if (plaza) {
      // A city that paves its plazas lays the invented stretch as its open-area paving: no kerbs, no centre line.
      pieces.push({ order: RIDDEN_ORDER, colour: srgbHex(pavingLookOf(world.vernacular_default, plaza).average), ridden: true, kind: "paving", ribbon: road });
      continue;
    }
    pieces.push({ order: RIDDEN_ORDER, colour: BAND_COLOURS.carriage, ridden: true, kind: "road", ribbon: road, wear: wearOf(road, (arc) => widthAt(arc) / 2, (arc) => surfaceCode(attrsAt(arc)?.surface ?? "asphalt")) });
    pieces.push({ order: drawOrder(0, "kerb"), colour: KERB_COLOUR, ridden: false, kind: "kerb", ribbon: ribbon(pts, { widthAt, pad: 0.35, heights: hs.map((h) => h - 0.02) }) });
    pieces.push(...dashesAlong(pts, hs, undefined, RIDDEN_ORDER + 1, (arc) => attrsAt(arc)?.markings !== false && widthAt(arc) >= 4.5));
  }
  return pieces;
}

// Per-point values of a way (heights, cross slopes) at fractional indices
// into its polyline. Past an end (a cut end drawn back into its junction's
// fill) a height is extrapolated from the way's last 5 m, by at most 0.4 ×
// the change over that run; other values keep the end's value.
export function valuesAt(values: unknown, at: number[], arcs?: number[]): number[] | undefined {
  if (!Array.isArray(values) || !values.length) return undefined;
  const v = values as number[], n = v.length;
  const inside = (f: number) => {
    const i = Math.max(0, Math.min(n - 1, Math.floor(f))), t = Math.max(0, f - i);
    return i + 1 < n ? v[i] + (v[i + 1] - v[i]) * Math.min(1, t) : v[i];
  };
  const atArc = (a: number) => {
    if (!arcs) return undefined;
    let i = 0;
    while (i + 2 < arcs.length && arcs[i + 1] < a) i++;
    return i + (arcs[i + 1] === arcs[i] ? 0 : Math.max(0, Math.min(1, (a - arcs[i]) / (arcs[i + 1] - arcs[i]))));
  };
  return at.map((f) => {
    if ((f >= 0 && f <= n - 1) || !arcs || n < 2) return inside(f);
    const start = f < 0, total = arcs[arcs.length - 1];
    const endValue = start ? v[0] : v[n - 1];
    // How far past the end, in metres along the way's first or last segment.
    const seg = start ? arcs[1] - arcs[0] : arcs[n - 1] - arcs[n - 2];
    const beyond = (start ? -f : f - (n - 1)) * seg;
    const run = Math.min(5, total);
    const inner = inside(atArc(start ? run : total - run)!);
    const change = endValue - inner;
    const extra = run > 0 ? (change / run) * beyond : 0;
    return endValue + Math.max(-0.4 * Math.abs(change), Math.min(0.4 * Math.abs(change), extra));
  });
}

function dashesAlong(pts: number[][], heights: number[] | undefined, groundAt: ((x: number, z: number) => number | undefined) | undefined, order: number, marked: (arc: number) => boolean = () => true): WayPiece[] {
  const arcs = [0];
  for (let i = 1; i < pts.length; i++) arcs.push(arcs[i - 1] + Math.hypot(pts[i][0] - pts[i - 1][0], pts[i][1] - pts[i - 1][1]));
  const at = (s: number) => {
    let i = 1;
    while (i < arcs.length - 1 && arcs[i] < s) i++;
    const f = arcs[i] === arcs[i - 1] ? 0 : (s - arcs[i - 1]) / (arcs[i] - arcs[i - 1]);
    const h = heights ? heights[i - 1] + (heights[i] - heights[i - 1]) * f : undefined;
    return { p: [pts[i - 1][0] + (pts[i][0] - pts[i - 1][0]) * f, pts[i - 1][1] + (pts[i][1] - pts[i - 1][1]) * f], h };
  };
  const merged: Ribbon = { positions: [], colors: [], indices: [], along: [], across: [] };
  for (const [a, b] of centreDashes(arcs[arcs.length - 1])) {
    if (!marked((a + b) / 2)) continue;
    const p = at(a), q = at(b);
    const r = ribbon([p.p, q.p], { widthAt: () => 0.15, heights: p.h !== undefined && q.h !== undefined ? [p.h + 0.02, q.h + 0.02] : undefined, groundAt: groundAt && ((x, z) => { const g = groundAt(x, z); return g === undefined ? undefined : g + 0.02; }) });
    const base = merged.positions.length / 3;
    merged.positions.push(...r.positions); merged.colors.push(...r.colors); merged.along.push(...r.along); merged.across.push(...r.across);
    merged.indices.push(...r.indices.map((i) => i + base));
  }
  return merged.indices.length ? [{ order, colour: CENTRE_LINE_COLOUR, ridden: false, kind: "markings", ribbon: merged }] : [];
}

// ---- bus lanes, squares and zebra crossings --------------------------------

export const BUS_LANE_M = 3.2, BUS_EDGE_LINE_M = 0.25, ZEBRA_STRIPE_M = 0.5, ZEBRA_GAP_M = 0.5;
const WHITE = 0xf2f0e8;

// The sides a way's bus lanes run on: "left", "right" or "both" (true is both).
export function busLaneSides(v: unknown): (-1 | 1)[] {
  if (v === "left") return [-1];
  if (v === "right") return [1];
  return v ? [-1, 1] : [];
}

// A polyline moved sideways by `offset` (positive to the right of its direction), mitred like a ribbon's sides.
export function offsetLine(pts: number[][], by: number | ((i: number) => number)): number[][] {
  return pts.map((p, i) => {
    const a = pts[Math.max(0, i - 1)], b = pts[Math.min(pts.length - 1, i + 1)];
    const inx = p[0] - a[0], inz = p[1] - a[1], outx = b[0] - p[0], outz = b[1] - p[1];
    const li = Math.hypot(inx, inz) || 1, lo = Math.hypot(outx, outz) || 1;
    let dx = (i > 0 ? inx / li : 0) + (i + 1 < pts.length ? outx / lo : 0), dz = (i > 0 ? inz / li : 0) + (i + 1 < pts.length ? outz / lo : 0);
    const l = Math.hypot(dx, dz) || 1;
    dx /= l; dz /= l;
    // The side is the direction turned a quarter to the right (x east, z south).
    const sx = -dz, sz = dx;
    const seg = i > 0 ? [inx / li, inz / li] : [outx / lo, outz / lo];
    const cos = sx * -seg[1] + sz * seg[0];
    const k = cos > 0.5 ? 1 / cos : 1;
    const offset = typeof by === "number" ? by : by(i);
    return [p[0] + sx * offset * k, p[1] + sz * offset * k];
  });
}

// A bus lane on each of its sides: its surface along the way's edge and a solid edge line on its inner side.
// The way's width at each point (its spans may widen or narrow it) sets where the lane lies.
function busLanesAlong(pts: number[][], widths: number[], sides: (-1 | 1)[], heights: number[] | undefined, groundAt: ((x: number, z: number) => number | undefined) | undefined, order: number): WayPiece[] {
  const pieces: WayPiece[] = [];
  const lane = Math.min(BUS_LANE_M, Math.min(...widths) / 2);
  const lift = (h: number) => heights?.map((v) => v + h);
  const liftedGround = (h: number) => groundAt && ((x: number, z: number) => { const g = groundAt(x, z); return g === undefined ? undefined : g + h; });
  for (const side of sides) {
    const centre = offsetLine(pts, (i) => side * (widths[i] / 2 - lane / 2));
    pieces.push({ order, colour: BUS_LANE_COLOUR, ridden: false, kind: "band", ribbon: ribbon(centre, { widthAt: () => lane, heights: lift(0.01), groundAt: liftedGround(0.01) }) });
    const edge = offsetLine(pts, (i) => side * (widths[i] / 2 - lane));
    pieces.push({ order: order + 0.5, colour: WHITE, ridden: false, kind: "band", ribbon: ribbon(edge, { widthAt: () => BUS_EDGE_LINE_M, heights: lift(0.025), groundAt: liftedGround(0.025) }) });
  }
  return pieces;
}

interface Zebra { from: [number, number]; to: [number, number]; width_m?: number }
interface Square { outline?: [number, number][]; zebras?: Zebra[]; layer?: number }

// The stripes of a zebra crossing from kerb to kerb: bars ZEBRA_STRIPE_M wide
// every stripe and gap across the road, each as long as the crossing is wide,
// the first and last a gap in from the kerbs. Each stripe's four corners in [x, z].
export function zebraStripes(z: Zebra): number[][][] {
  const [x0, z0] = z.from, [x1, z1] = z.to;
  const len = Math.hypot(x1 - x0, z1 - z0);
  if (len < ZEBRA_STRIPE_M + 2 * ZEBRA_GAP_M) return [];
  const ux = (x1 - x0) / len, uz = (z1 - z0) / len, half = (z.width_m ?? 3) / 2;
  const n = Math.floor((len - ZEBRA_GAP_M) / (ZEBRA_STRIPE_M + ZEBRA_GAP_M));
  // Centred between the kerbs.
  const start = (len - (n * ZEBRA_STRIPE_M + (n - 1) * ZEBRA_GAP_M)) / 2;
  const out: number[][][] = [];
  for (let k = 0; k < n; k++) {
    const a = start + k * (ZEBRA_STRIPE_M + ZEBRA_GAP_M), b = a + ZEBRA_STRIPE_M;
    const at = (s: number, w: number) => [x0 + ux * s - uz * w, z0 + uz * s + ux * w];
    out.push([at(a, -half), at(b, -half), at(b, half), at(a, half)]);
  }
  return out;
}

// The world's squares filled in the road material, and their zebra crossings lifted 0.02 m above what lies under them.
export function buildSquares(world: World, groundAt: (x: number, z: number) => number | undefined): WayPiece[] {
  const pieces: WayPiece[] = [];
  for (const sq of (world.squares ?? []) as Square[]) {
    if (!sq || typeof sq !== "object") continue;
    const layer = Number(sq.layer ?? 0);
    const outline = Array.isArray(sq.outline) && sq.outline.every(isPoint) ? sq.outline : [];
    if (outline.length >= 3) {
      const heights = outline.map(([x, z]) => groundAt(x, z));
      if (heights.every((h) => h !== undefined)) {
        const tris = THREE.ShapeUtils.triangulateShape(outline.map(([x, z]) => new THREE.Vector2(x, z)), []);
        const r: Ribbon = { positions: outline.flatMap(([x, z], i) => [x, heights[i]! + 0.05, z]), colors: new Array(3 * outline.length).fill(1), indices: tris.flat(), along: new Array(outline.length).fill(0), across: new Array(outline.length).fill(0) };
        // Every square is the road's, in paved-plaza cities too: their plaza paving is for invented route stretches.
        pieces.push({ order: drawOrder(layer, "carriage junction"), colour: BAND_COLOURS.carriage, ridden: false, kind: "road", ribbon: r });
      }
    }
    const stripes: Ribbon = { positions: [], colors: [], indices: [], along: [], across: [] };
    for (const z of Array.isArray(sq.zebras) ? sq.zebras : []) {
      if (!isPoint(z?.from) || !isPoint(z?.to)) continue;
      for (const quad of zebraStripes(z)) {
        const hs = quad.map(([x, zz]) => groundAt(x, zz));
        if (hs.some((h) => h === undefined)) continue;
        const base = stripes.positions.length / 3;
        quad.forEach(([x, zz], i) => { stripes.positions.push(x, hs[i]! + 0.07, zz); stripes.colors.push(1, 1, 1); stripes.along.push(0); stripes.across.push(0); });
        stripes.indices.push(base, base + 1, base + 2, base, base + 2, base + 3);
      }
    }
    if (stripes.indices.length) pieces.push({ order: RIDDEN_ORDER + 2, colour: WHITE, ridden: false, kind: "markings", ribbon: stripes });
  }
  return pieces;
}

// ---- the ways joined for drawing ------------------------------------------

// Ways laid as one vertex stream: every piece's triangles in draw order (a
// draw lays its triangles in the order they come, so a later piece covers an
// earlier one as a later draw would), each vertex carrying its piece's tint,
// wear and colour slot (the piece's kind and colour, which the look recolours).
// `seenIndices` leaves out the pieces along unseen spans.
export interface JoinedWays {
  order: number;
  positions: number[];
  tints: number[];
  wear: number[];
  slots: number[];
  indices: number[];
  seenIndices: number[];
  unseenPieces: number;
}

export interface WaySlot { kind: WayPiece["kind"]; colour: number }

/**
 * The pieces joined in draw order, a join for each run of orders between the
 * given `breaks` (orders at which something else is laid between the ways:
 * a piece at or past a break goes to the next join). `slotOf` names a piece's
 * colour slot.
 */
export function joinWays(pieces: readonly WayPiece[], slotOf: (p: WayPiece) => number, breaks: readonly number[] = []): JoinedWays[] {
  const sorted = pieces.map((p, i) => ({ p, i })).filter(({ p }) => p.ribbon.indices.length > 0)
    .sort((a, b) => a.p.order - b.p.order || a.i - b.i).map(({ p }) => p);
  const cuts = [...breaks].sort((a, b) => a - b);
  const joins = new Map<number, JoinedWays>();
  for (const p of sorted) {
    const at = cuts.filter((c) => p.order >= c).length;
    let j = joins.get(at);
    if (!j) { j = { order: p.order, positions: [], tints: [], wear: [], slots: [], indices: [], seenIndices: [], unseenPieces: 0 }; joins.set(at, j); }
    const r = p.ribbon, base = j.positions.length / 3, count = r.positions.length / 3, slot = slotOf(p);
    for (const v of r.positions) j.positions.push(v);
    for (const v of r.colors) j.tints.push(v);
    if (p.wear) for (const v of p.wear) j.wear.push(v);
    else for (let v = 0; v < 4 * count; v++) j.wear.push(0);
    for (let v = 0; v < count; v++) j.slots.push(slot);
    for (const i of r.indices) j.indices.push(base + i);
    if (p.unseen) j.unseenPieces++;
    else for (const i of r.indices) j.seenIndices.push(base + i);
  }
  return [...joins.entries()].sort((a, b) => a[0] - b[0]).map(([, j]) => j);
}

// The drawn ways as lines with their half-widths at every point, for the
// way-edge raster: bridges and tunnels left out, the spans inside junction
// fills and the deleted spans cut out, each width from the way's attribute
// spans there; `paving` marks a way drawn from its walking-level paving band.
// The junction fills come with them, since the cut spans are drawn by them.
// `cycled`: the way's class is one that is cycled on (its band is the cycle band).
export interface DrawnWayLine { points: number[][]; half: number[]; paving: boolean; cycled: boolean }
// The bands whose ways are cycled on: cycleways. A rider's wheels keep a margin
// off such a way's edge, which the way-edge raster adds (half on each side).
export const CYCLED_BANDS: readonly Band[] = ["cycle"];
export const CYCLE_MARGIN_M = 0.5;
export function drawnWayLines(world: World): { lines: DrawnWayLine[]; fills: JunctionArea[] } {
  const routeWays = routeWaysOf(world), covered = pavedWays(world);
  const fills = filledJunctions(world).map((f) => f.area);
  const byNode = new Map<string, JunctionArea[]>();
  for (const a of fills) byNode.set(`${a.node}:${a.layer}`, [...(byNode.get(`${a.node}:${a.layer}`) ?? []), a]);
  const lines: DrawnWayLine[] = [];
  for (const way of world.ways ?? []) {
    const { drawn, ridden } = drawnWay(way, routeWays);
    if (!drawn || way.structure === "bridge" || way.structure === "tunnel" || covered.has(`${way.id}:${way.piece ?? 0}`)) continue;
    const pts: number[][] = way.polyline.map((p: number[]) => (p.length === 3 ? [p[0], p[2]] : [p[0], p[1]]));
    const layer = Math.trunc(Number(way.layer ?? 0)), width = Number(way.width_m ?? 5);
    const areas = Array.isArray(way.nodes) ? [...new Set(way.nodes as unknown[])].flatMap((n) => byNode.get(`${n}:${layer}`) ?? []) : [];
    const wayArcs = arcsOf(pts);
    // Bridge and tunnel spans are left out as bridge and tunnel ways are.
    const level = structureRanges(way, wayArcs[wayArcs.length - 1]).filter((r) => r.structure !== "bridge" && r.structure !== "tunnel").map((r): [number, number] => [r.from, r.to]);
    const ranges = overlapRanges(keptRanges(way.attr_spans, wayArcs[wayArcs.length - 1]), level);
    const paving = !ridden && pavingOfWay(world, way) !== undefined;
    const cycled = CYCLED_BANDS.includes(bandOf(way.class));
    for (const run of runsOutside(pts, areas).flatMap((r) => clipRun(r, wayArcs, ranges)).map((r) => breakAtSpans(r, wayArcs, way.attr_spans))) {
      const half = run.at.map((f) => (Number(wayAttributesAt(way, arcAtIndex(wayArcs, f)).width_m ?? width) || width) / 2);
      lines.push({ points: run.points, half, paving, cycled });
    }
  }
  return { lines, fills };
}
