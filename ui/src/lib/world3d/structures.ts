// Bridges and quay walls: the structures that carry ways over water and the
// walls where ground meets water. They are appended to the building chunks.

import * as THREE from "three";
import type { World } from "../world/read";
import { BRIDGE_MATERIALS } from "../world/format";
import { BRIDGE_PASSES } from "./keys";
import type { Bucket, Vec3 } from "./mesh";
import { groundHeightAt } from "./ways";
import { ringPiece, type WaterBody } from "./water";
import { laidCodeOf, LAID_STYLES } from "./city/laid-table";
import { LAID_MASONRY } from "./city/masonry";
import { foldedFnv } from "./city/choice";

export const DECK_DEPTH: Record<string, number> = { steel_girder: 1.25, haunched_beam: 0.9, stone_arch: 1, tied_arch: 1.1, steel_truss: 0.8 };
export const QUAY_PIECE_M = 40;
export const MATERIALS = ["wall", "roof", "bridge kit", "stone", "railing", "concrete"] as const;
export const MATERIAL = Object.fromEntries(MATERIALS.map((m, i) => [m, i])) as Record<(typeof MATERIALS)[number], number>;

export interface BridgeKit {
  line: { x: number; y: number; z: number; arc: number }[];   // the deck's centre line with road heights
  width: number;
  kind: string;
  piers: Pier[];
  floor: number;                                                // water level, way or lowest ground
  stoneSpans?: number[];                                        // deck-arch spans laid as stone arches
  archRise?: number;                                            // a deck arch's rise as a share of its span
  // Every road the bridge carries (its runs that resolve, the first run's first): each its deck line and width.
  roads?: BridgeRoad[];
  style?: string;                                               // the city style laying the walls' and aprons' stones
  spans?: [number, number][];                                   // explicit spans (arc ranges) in place of the piers' gaps
  material?: BridgeMaterial;                                    // what the structure's body is made of
  deckOutline?: number[][];                                     // [x, z] polygon the deck slab follows in place of the roads' offsets
  pavingTops?: number[][][];                                    // pavement outlines within reach of the ends, laid over them
  parkArch?: boolean;                                           // a footbridge arching over a park's water
  ends?: [BridgeEnd, BridgeEnd];
}
export type BridgeMaterial = "stone" | "concrete" | "steel";
export interface BridgeEnd { bearing?: number; bank: string; top?: number; face: "square" | "skew" }
// How far beyond the deck's ends a pavement may lie and still be laid over them.
export const PAVING_TOP_REACH_M = 60;
// A park footbridge arches up by this share of its length at mid-span.
export const PARK_ARCH_RISE = 0.08;
export interface BridgeRoad { line: BridgeKit["line"]; width: number }
// A pier under the deck: where its axis crosses the deck line, and the unit
// vector (ax, az) its body runs along, across the deck when it stands square,
// along the stream beneath when it has a bearing. `stretch` is how much longer
// the body is than it would be square, so that it still spans the whole deck.
export interface Pier { x: number; z: number; y: number; arc: number; ax: number; az: number; stretch: number }
// A pier is turned at most this far from square: further, its body would run
// along the deck rather than under it, so a bearing beyond is held here.
export const PIER_SKEW_MAX_DEG = 60;

export const SPAN_FORMS = ["steel_girder", "haunched_beam", "stone_arch", "tied_arch", "steel_truss", "deck_arch"] as const;
export const deckArchRibs = (width: number) => Math.min(8, Math.max(4, Math.round(width / 3.5)));
export const tiedArchRise = (span: number) => Math.max(6.5, 0.16 * span);
// The height over the deck a tied arch's cross braces need to clear the traffic.
export const TIED_BRACE_CLEAR_M = 5.5;
// Where a tied arch of the span [a, b] is braced across: every second hanger
// place where the arch (0.9 m tie plus its parabola) stands above the clearance over the deck.
export function tiedArchBraces(a: number, b: number): number[] {
  const span = b - a, rise = tiedArchRise(span), out: number[] = [];
  for (let s = a + 3.5; s < b - 0.5; s += 7) { const t = (s - a) / span; if (0.9 + rise * 4 * t * (1 - t) > TIED_BRACE_CLEAR_M) out.push(s); }
  return out;
}
export const haunchDepth = (c: number) => 0.9 + 1.0 * (2 * c - 1) ** 2;

// A point of the deck line at an arc, with the unit vector across it.
export function deckAt(kit: BridgeKit, arc: number): { x: number; y: number; z: number; sx: number; sz: number } {
  const L = kit.line;
  let i = 0;
  while (i + 2 < L.length && L[i + 1].arc < arc) i++;
  const a = L[i], b = L[i + 1];
  const f = b.arc === a.arc ? 0 : Math.max(0, Math.min(1, (arc - a.arc) / (b.arc - a.arc)));
  const l = Math.hypot(b.x - a.x, b.z - a.z) || 1;
  return { x: a.x + (b.x - a.x) * f, y: a.y + (b.y - a.y) * f, z: a.z + (b.z - a.z) * f, sx: -(b.z - a.z) / l, sz: (b.x - a.x) / l };
}

// The spans between the bridge's ends and its piers, as arc ranges.
export function spansOf(kit: BridgeKit): [number, number][] {
  if (kit.spans?.length) return kit.spans;
  const ends = [kit.line[0].arc, ...kit.piers.map((p) => p.arc).filter((a) => a > kit.line[0].arc && a < kit.line[kit.line.length - 1].arc).sort((a, b) => a - b), kit.line[kit.line.length - 1].arc];
  const out: [number, number][] = [];
  for (let i = 0; i + 1 < ends.length; i++) if (ends[i + 1] - ends[i] > 1e-6) out.push([ends[i], ends[i + 1]]);
  return out;
}

// A strip between two offsets across the deck from `from` to `to` along
// it, its top and bottom given as heights above the road at each arc.
function profiled(bucket: Bucket, kit: BridgeKit, left: number, right: number, from: number, to: number, top: (arc: number) => number, bottom: (arc: number) => number, stepM = 1): void {
  const n = Math.max(1, Math.ceil((to - from) / stepM));
  for (let k = 0; k < n; k++) {
    const a0 = from + ((to - from) * k) / n, a1 = from + ((to - from) * (k + 1)) / n;
    const p = deckAt(kit, a0), q = deckAt(kit, a1);
    const c = (d: typeof p, off: number, dy: number): Vec3 => [d.x + d.sx * off, d.y + dy, d.z + d.sz * off];
    bucket.box([
      c(p, right, bottom(a0)), c(q, right, bottom(a1)), c(q, left, bottom(a1)), c(p, left, bottom(a0)),
      c(p, right, top(a0)), c(q, right, top(a1)), c(q, left, top(a1)), c(p, left, top(a0)),
    ]);
  }
}

// A square member between two points.
function strut(bucket: Bucket, p: Vec3, q: Vec3, half: number): void {
  const d: Vec3 = [q[0] - p[0], q[1] - p[1], q[2] - p[2]];
  const l = Math.hypot(...d) || 1;
  const u: Vec3 = [d[0] / l, d[1] / l, d[2] / l];
  const ref: Vec3 = Math.abs(u[1]) > 0.9 ? [1, 0, 0] : [0, 1, 0];
  const cross = (a: Vec3, b: Vec3): Vec3 => [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]];
  const v = cross(u, ref), vl = Math.hypot(...v);
  const s: Vec3 = [v[0] / vl * half, v[1] / vl * half, v[2] / vl * half];
  const w0 = cross(u, s);
  const t: Vec3 = [w0[0], w0[1], w0[2]];
  const at = (o: Vec3, a: number, b: number): Vec3 => [o[0] + s[0] * a + t[0] * b, o[1] + s[1] * a + t[1] * b, o[2] + s[2] * a + t[2] * b];
  bucket.box([at(p, -1, -1), at(p, 1, -1), at(p, 1, 1), at(p, -1, 1), at(q, -1, -1), at(q, 1, -1), at(q, 1, 1), at(q, -1, 1)]);
}

const lift = (d: { x: number; y: number; z: number; sx: number; sz: number }, off: number, up: number): Vec3 => [d.x + d.sx * off, d.y + up, d.z + d.sz * off];

// A box about the vertical through (x, z): `along` half its length on the unit
// vector (ax, az), `thick` half its width across it, from `from` up to a top
// given at each end of its length (-along, +along).
function axisBox(bucket: Bucket, x: number, z: number, ax: number, az: number, along: number, thick: number, from: number, top: (u: number) => number, tint?: Vec3): void {
  const ring = [[-along, -thick], [along, -thick], [along, thick], [-along, thick]];
  const at = ([u, v]: number[], y: number): Vec3 => [x + u * ax - v * az, y, z + u * az + v * ax];
  bucket.box([...ring.map((q) => at(q, from)), ...ring.map((q) => at(q, top(q[0])))], tint);
}

// A square column turned by an angle about the vertical.
function turnedColumn(bucket: Bucket, x: number, z: number, half: number, from: number, to: number, angle: number, tint?: Vec3): void {
  axisBox(bucket, x, z, Math.cos(angle), Math.sin(angle), half, half, from, () => to, tint);
}

// The stones of the piers, over the city's stone colour (ours): a girder
// bridge stands on grey granite, cooler and darker than the city's stone;
// a deck arch on warm sandstone. Other piers are of the city's stone itself.
export const GRANITE_TINT: Vec3 = [0.86, 0.89, 0.94];
export const SANDSTONE_TINT: Vec3 = [1.08, 1, 0.82];

// A point on a pier's axis, `off` from the deck line (across the deck, as if square), and the deck above it.
function onPier(kit: BridgeKit, p: Pier, off: number): { x: number; z: number; deck: number } {
  const x = p.x + p.ax * off * p.stretch, z = p.z + p.az * off * p.stretch;
  const d = deckAt(kit, p.arc);
  // The deck's arc there: the pier's offset along the deck's direction.
  const arc = p.arc + (x - p.x) * d.sz - (z - p.z) * d.sx;
  return { x, z, deck: deckAt(kit, arc).y };
}

// A pier's body: a wall on its axis reaching `half` across the deck either
// side (as if square), `thick` half its thickness, from `from` up to `below`
// under the deck at each end, so the deck rests on it even on a slope or skew.
function pierBody(bucket: Bucket, kit: BridgeKit, p: Pier, half: number, thick: number, from: number, below: number, tint?: Vec3): void {
  const top = (u: number) => onPier(kit, p, u < 0 ? -half : half).deck - below;
  axisBox(bucket, p.x, p.z, p.ax, p.az, half * p.stretch, thick, from, top, tint);
}

// A column at a point of a pier's axis, turned with the pier.
function pierColumn(bucket: Bucket, p: Pier, x: number, z: number, half: number, from: number, to: number): void {
  axisBox(bucket, x, z, p.ax, p.az, half, half, from, () => to);
}

// The body of each span form, under and over the deck.
const FORM_BODIES: Record<(typeof SPAN_FORMS)[number], (kit: BridgeKit, bucketOf: (m: number) => Bucket) => void> = {
  steel_girder: (kit, bucketOf) => {
    const h = kit.width / 2, paint = bucketOf(MATERIAL["bridge kit"]), stone = bucketOf(MATERIAL.stone);
    slab(paint, kit, h, h - 0.05, 0.2, -1.25);
    slab(paint, kit, -h + 0.05, -h, 0.2, -1.25);
    for (const third of [-kit.width / 6, kit.width / 6]) slab(paint, kit, third + 0.15, third - 0.15, -0.35, -1.15);
    // Each pier carries both girders on its top.
    for (const p of kit.piers) pierBody(stone, kit, p, kit.width / 6 + 0.9, 0.9, kit.floor - 1, 1.15, GRANITE_TINT);
    // Stone pylons at the ends of a wide, long bridge.
    const L = kit.line, length = L[L.length - 1].arc - L[0].arc;
    if (kit.width >= 8 && length >= 15) {
      const scale = Math.min(1, kit.width / 14);
      for (const arc of [L[0].arc, L[L.length - 1].arc]) for (const side of [1, -1]) {
        const at = lift(deckAt(kit, arc), side * (h + 0.9 * scale), 0);
        column(stone, at[0], at[2], 0.7 * scale, at[1] - 1.25, at[1] + 4 * scale);
      }
    }
  },
  haunched_beam: (kit, bucketOf) => {
    const h = kit.width / 2, paint = bucketOf(MATERIAL["bridge kit"]), concrete = bucketOf(MATERIAL.concrete);
    for (const [a, b] of spansOf(kit)) {
      const depth = (arc: number) => -haunchDepth((arc - a) / (b - a));
      for (const side of [1, -1]) {
        const off = side * (h - 1.2);
        profiled(paint, kit, off + 0.3, off - 0.3, a, b, () => -0.4, depth);
        profiled(concrete, kit, side > 0 ? h : -h + 0.1, side > 0 ? h - 0.1 : -h, a, b, () => 0.2, depth);
      }
    }
    slab(paint, kit, h, -h, -0.02, -0.4);
    for (const p of kit.piers) {
      const wall = Math.max(0.5, (kit.width - 2) / 2);
      // A pier wall across the deck (its length less 2 m), 3.4 m thick, up to 0.9 m above the floor, carrying two columns under the beams.
      axisBox(concrete, p.x, p.z, p.ax, p.az, wall * p.stretch, 1.7, kit.floor - 1, () => kit.floor + 0.9);
      for (const side of [1, -1]) {
        const c = onPier(kit, p, side * (h - 1.2));
        pierColumn(concrete, p, c.x, c.z, 0.9, kit.floor + 0.9, c.deck - haunchDepth(0));
      }
    }
  },
  stone_arch: (kit, bucketOf) => stoneArches(kit, bucketOf, spansOf(kit), true),
  tied_arch: (kit, bucketOf) => {
    const h = kit.width / 2, paint = bucketOf(MATERIAL["bridge kit"]);
    slab(paint, kit, h, h - 0.05, 0.2, -1.1);
    slab(paint, kit, -h + 0.05, -h, 0.2, -1.1);
    for (const [a, b] of spansOf(kit)) {
      const span = b - a, rise = tiedArchRise(span);
      const arch = (arc: number) => { const t = (arc - a) / span; return 0.9 + rise * 4 * t * (1 - t); };
      for (const side of [1, -1]) {
        const off = side * (h + 0.4);
        profiled(paint, kit, off + 0.3, off - 0.3, a, b, () => 0.9, () => 0);          // the tie
        profiled(paint, kit, off + 0.3, off - 0.3, a, b, (arc) => arch(arc) + 0.5, arch, 1);
        for (let s = a + 3.5; s < b - 0.5; s += 3.5) {
          const d = deckAt(kit, s);
          strut(paint, lift(d, off, 0.9), lift(d, off, arch(s)), 0.05);
        }
      }
      // Cross braces where the arch stands high enough to clear the traffic.
      for (const s of tiedArchBraces(a, b)) {
        const d = deckAt(kit, s);
        strut(paint, lift(d, h + 0.4, arch(s) + 0.25), lift(d, -h - 0.4, arch(s) + 0.25), 0.12);
      }
    }
    // The arch and its tie bear on each pier at both edges.
    for (const p of kit.piers) pierBody(bucketOf(MATERIAL.stone), kit, p, h + 0.7, 0.9, kit.floor - 1, 1.1);
  },
  steel_truss: (kit, bucketOf) => {
    const h = kit.width / 2, paint = bucketOf(MATERIAL["bridge kit"]);
    slab(paint, kit, h, h - 0.05, 0.2, -0.8);
    slab(paint, kit, -h + 0.05, -h, 0.2, -0.8);
    const L = kit.line, from = L[0].arc, to = L[L.length - 1].arc;
    const panels = Math.max(1, Math.round((to - from) / 3.25)), panel = (to - from) / panels;
    for (const side of [1, -1]) {
      const off = side * (h + 0.4);
      profiled(paint, kit, off + 0.2, off - 0.2, from, to, () => 4.6, () => 4.2);     // top chord
      profiled(paint, kit, off + 0.2, off - 0.2, from, to, () => 0.3, () => -0.3);    // bottom chord
      for (let k = 0; k <= panels; k++) {
        const d = deckAt(kit, from + k * panel);
        strut(paint, lift(d, off, 0.3), lift(d, off, 4.2), 0.08);
        if (k < panels) {
          const e = deckAt(kit, from + (k + 1) * panel);
          strut(paint, k % 2 ? lift(d, off, 0.3) : lift(d, off, 4.2), k % 2 ? lift(e, off, 4.2) : lift(e, off, 0.3), 0.14);
        }
      }
    }
    for (let k = 0; k <= panels; k++) {
      const d = deckAt(kit, from + k * panel);
      strut(paint, lift(d, h + 0.4, 4.4), lift(d, -h - 0.4, 4.4), 0.1);                  // top strut
      if (k < panels) {
        const e = deckAt(kit, from + (k + 1) * panel);
        strut(paint, lift(d, h + 0.4, 4.4), lift(e, -h - 0.4, 4.4), 0.06);               // cross bracing
      }
    }
    // The trusses' bottom chords bear on each pier at both edges.
    for (const p of kit.piers) pierBody(bucketOf(MATERIAL.stone), kit, p, h + 0.6, 0.9, kit.floor - 1, 0.3);
  },
  deck_arch: (kit, bucketOf) => {
    const h = kit.width / 2, paint = bucketOf(MATERIAL["bridge kit"]), stone = bucketOf(MATERIAL.stone);
    slab(paint, kit, h, h - 0.05, 0.2, -0.6);
    slab(paint, kit, -h + 0.05, -h, 0.2, -0.6);
    const spans = spansOf(kit);
    const stoneIdx = new Set(kit.stoneSpans ?? []);
    stoneArches(kit, bucketOf, spans.filter((_, i) => stoneIdx.has(i)), false);
    const ribs = deckArchRibs(kit.width);
    spans.forEach(([a, b], i) => {
      if (stoneIdx.has(i)) return;
      const span = b - a, rise = (kit.archRise ?? 0.1) * span;
      const springing = Math.min(deckAt(kit, a).y, deckAt(kit, b).y) - 0.35;
      // The crown is lowered until the rib clears the deck slab.
      const crown = Math.min(springing - 0.5 + rise, Math.min(...[0.25, 0.5, 0.75].map((t) => deckAt(kit, a + t * span).y)) - 0.35);
      const base = crown - rise;
      const intrados = (arc: number) => { const t = (arc - a) / span; return base + rise * 4 * t * (1 - t); };
      const thick = (arc: number) => { const t = Math.abs(2 * (arc - a) / span - 1); return 0.5 + 0.4 * t * t; };
      for (let r = 0; r < ribs; r++) {
        const off = -h + 0.5 + ((kit.width - 1) * r) / Math.max(1, ribs - 1);
        profiled(paint, kit, off + 0.2, off - 0.2, a, b, (arc) => intrados(arc) + thick(arc) - deckAt(kit, arc).y, (arc) => intrados(arc) - deckAt(kit, arc).y);
        for (let s = a + 1.5; s < b - 0.5; s += 3) {
          const d = deckAt(kit, s), top = intrados(s) + thick(s);
          if (d.y - 0.35 - top > 0.1) column(paint, d.x + d.sx * off, d.z + d.sz * off, 0.15, top, d.y - 0.35);
        }
      }
    });
    for (const p of kit.piers) {
      pierBody(stone, kit, p, h, 0.9, kit.floor - 1, 0.35, SANDSTONE_TINT);
      // The cutwaters at both faces, turned 45° to the pier's own axis.
      for (const side of [1, -1]) {
        const c = onPier(kit, p, side * (h + 0.4));
        turnedColumn(stone, c.x, c.z, 0.6, kit.floor - 1, kit.floor + 1.5, Math.atan2(p.az, p.ax) + Math.PI / 4, SANDSTONE_TINT);
      }
    }
  },
};

// Solid stone spans: the body down to a rounded intrados; with `piers`,
// stone piers with cutwaters at both faces and pilasters over them.
function stoneArches(kit: BridgeKit, bucketOf: (m: number) => Bucket, spans: [number, number][], piers: boolean): void {
  const h = kit.width / 2, stone = bucketOf(MATERIAL.stone);
  for (const [a, b] of spans) {
    const span = b - a;
    const springing = kit.floor + 0.5;
    const crownAt = Math.min(deckAt(kit, (a + b) / 2).y - 1, springing + span / 2);
    const intrados = (arc: number) => { const t = (arc - a) / span; return springing + (crownAt - springing) * Math.sqrt(Math.max(0, 1 - (2 * t - 1) ** 2)); };
    profiled(stone, kit, h + 0.1, -h - 0.1, a, b, () => 0, (arc) => intrados(arc) - deckAt(kit, arc).y, 0.5);
  }
  const springing = kit.floor + 0.5;
  for (const p of piers ? kit.piers : []) {
    const d = deckAt(kit, p.arc);
    // Over the springing the pier is the spandrel between two arches, square
    // with them; below it the pier stands on its own axis, along the stream.
    profiled(stone, kit, h + 0.1, -h - 0.1, p.arc - 1.3, p.arc + 1.3, () => 0, () => Math.min(0, springing - d.y), 2.6);
    axisBox(stone, p.x, p.z, p.ax, p.az, (h + 0.1) * p.stretch, 1.3, kit.floor - 1, () => springing);
    for (const side of [1, -1]) {
      const c = onPier(kit, p, side * (h + 0.1));
      turnedColumn(stone, c.x, c.z, 1.3, kit.floor - 1, kit.floor + 1.2, Math.atan2(p.az, p.ax) + Math.PI / 4);
      const pil = lift(d, side * (h + 0.35), 0);
      column(stone, pil[0], pil[2], 0.35, d.y - 1, d.y + (kit.width > 10 ? 4.2 : 2.4));
    }
  }
}

// The deck line of one run over its way, with the way's width.
function runLine(world: World, run: { way?: { id: number; piece?: number }; from_m?: unknown; to_m?: unknown } | undefined): BridgeRoad | undefined {
  if (!run) return undefined;
  const way = (world.ways ?? []).find((w: { id: number; piece?: number }) => w.id === run.way?.id && (w.piece ?? 0) === (run.way?.piece ?? 0));
  if (!way || !Array.isArray(way.polyline) || way.polyline.length < 2) return undefined;
  const pts = way.polyline.map((p: number[], i: number) => ({ x: p[0], z: p.length === 3 ? p[2] : p[1], y: Array.isArray(way.height_m) ? way.height_m[i] : p.length === 3 ? p[1] : groundHeightAt(world, p[0], p[1]) ?? 0 }));
  const line: BridgeKit["line"] = [];
  let arc = 0;
  for (let i = 0; i < pts.length; i++) {
    if (i) arc += Math.hypot(pts[i].x - pts[i - 1].x, pts[i].z - pts[i - 1].z);
    if (arc >= Number(run.from_m) - 1e-6 && arc <= Number(run.to_m) + 1e-6) line.push({ ...pts[i], arc });
  }
  return line.length < 2 ? undefined : { line, width: Number(way.width_m ?? 6) };
}

// A way named beneath a bridge, as its runs name theirs ({way: {id, piece}}) or bare ({id, piece}).
type WayRef = { way?: { id?: unknown; piece?: unknown }; id?: unknown; piece?: unknown };
// The height of the way beneath where it passes nearest a point of the deck:
// the floor the bridge's piers stand on. Undefined when the way is not in the world.
export function wayHeightUnder(world: World, ref: WayRef, at: { x: number; z: number }): number | undefined {
  const id = ref.way?.id ?? ref.id, piece = ref.way?.piece ?? ref.piece ?? 0;
  if (id === undefined) return undefined;
  const way = (world.ways ?? []).find((w: { id: number; piece?: number }) => w.id === id && (w.piece ?? 0) === piece);
  if (!way || !Array.isArray(way.polyline) || way.polyline.length < 2) return undefined;
  const pts = way.polyline.map((p: number[], i: number) => ({ x: p[0], z: p.length === 3 ? p[2] : p[1], y: Array.isArray(way.height_m) ? Number(way.height_m[i]) : p.length === 3 ? p[1] : groundHeightAt(world, p[0], p[1]) }));
  let best = Infinity, y: number | undefined;
  for (let i = 0; i + 1 < pts.length; i++) {
    const a = pts[i], b = pts[i + 1], ex = b.x - a.x, ez = b.z - a.z, l2 = ex * ex + ez * ez || 1;
    const t = Math.max(0, Math.min(1, ((at.x - a.x) * ex + (at.z - a.z) * ez) / l2));
    const d = Math.hypot(a.x + t * ex - at.x, a.z + t * ez - at.z);
    if (d < best && a.y !== undefined && b.y !== undefined && Number.isFinite(a.y) && Number.isFinite(b.y)) { best = d; y = a.y + t * (b.y - a.y); }
  }
  return y;
}

// The deck line of a bridge from its first run over its way.
export function bridgeKit(world: World, bridge: Record<string, unknown>): BridgeKit | undefined {
  const runs = Array.isArray(bridge.runs) ? bridge.runs : [];
  const first = runLine(world, runs[0]);
  if (!first) return undefined;
  const { line } = first;
  let floor = Math.min(...line.map((p) => p.y)) - 4;
  const beneath = bridge.beneath as { water?: { body: number } } | string | undefined;
  if (typeof beneath === "object" && beneath?.water) {
    const body = (world.water ?? [])[beneath.water.body] as WaterBody | undefined;
    if (body) floor = body.level_m;
  } else if (beneath === "ground") {
    floor = Math.min(...line.map((p) => groundHeightAt(world, p.x, p.z) ?? p.y));
  } else if (typeof beneath === "object" && beneath) {
    const mid = (line[0].arc + line[line.length - 1].arc) / 2, k = Math.max(0, line.findIndex((q) => q.arc >= mid) - 1);
    const q = line[k], r = line[Math.min(line.length - 1, k + 1)], f = r.arc === q.arc ? 0 : (mid - q.arc) / (r.arc - q.arc);
    const under = wayHeightUnder(world, beneath as WayRef, { x: q.x + (r.x - q.x) * f, z: q.z + (r.z - q.z) * f });
    if (under !== undefined) floor = under;
  }
  const piers = (Array.isArray(bridge.piers) ? bridge.piers : []).map((p: { arc_m: number; bearing_deg?: unknown }): Pier => {
    const a = Number(p.arc_m);
    const k = line.findIndex((q, i) => i + 1 < line.length && line[i + 1].arc >= a);
    const i = Math.max(0, k);
    const q = line[i], r = line[Math.min(line.length - 1, i + 1)];
    const f = r.arc === q.arc ? 0 : (a - q.arc) / (r.arc - q.arc);
    return { x: q.x + (r.x - q.x) * f, z: q.z + (r.z - q.z) * f, y: q.y + (r.y - q.y) * f, arc: a, ...pierAxis(q, r, p.bearing_deg) };
  });
  const stoneSpans = Array.isArray(bridge.stone_spans) ? bridge.stone_spans.map(Number) : [];
  const rise = typeof bridge.arch === "object" && bridge.arch && Number.isFinite(Number((bridge.arch as { rise?: number }).rise)) ? Number((bridge.arch as { rise: number }).rise) : 0.1;
  const roads = [first, ...runs.slice(1).map((r: Parameters<typeof runLine>[1]) => runLine(world, r)).filter((r): r is BridgeRoad => r !== undefined)];
  const kit: BridgeKit = { line, width: first.width, kind: String(bridge.kind ?? ""), piers, floor, stoneSpans, archRise: rise, roads, style: world.vernacular_default };
  const from = line[0].arc, to = line[line.length - 1].arc;
  const spans = (Array.isArray(bridge.spans_m) ? bridge.spans_m : [])
    .map((sp: { from_m?: unknown; to_m?: unknown }): [number, number] => [Math.max(from, Number(sp?.from_m)), Math.min(to, Number(sp?.to_m))])
    .filter(([a, b]) => Number.isFinite(a) && Number.isFinite(b) && b - a > 1e-6)
    .sort((p, q) => p[0] - q[0]);
  if (spans.length) kit.spans = spans;
  if (typeof bridge.material === "string" && BRIDGE_MATERIALS.has(bridge.material)) kit.material = bridge.material as BridgeMaterial;
  const outline = points2(bridge.deck_outline);
  if (outline.length >= 3) kit.deckOutline = outline;
  const reach = (ring: number[][]) => ring.some(([x, z]) => [line[0], line[line.length - 1]].some((e) => Math.hypot(x - e.x, z - e.z) <= PAVING_TOP_REACH_M));
  const tops = (Array.isArray(bridge.paved) ? bridge.paved : []).map(points2).filter((r) => r.length >= 3 && reach(r));
  if (tops.length) kit.pavingTops = tops;
  if (bridge.park_arch === true) kit.parkArch = true;
  kit.ends = [0, 1].map((k) => endRecord(world, bridge, k as 0 | 1, k ? line[line.length - 1] : line[0])) as [BridgeEnd, BridgeEnd];
  return kit;
}

// The axis a pier's body runs along between two deck points: square across
// the deck without a bearing, else the bearing's line (either way along it),
// held within PIER_SKEW_MAX_DEG of square.
export function pierAxis(q: { x: number; z: number }, r: { x: number; z: number }, bearing: unknown): { ax: number; az: number; stretch: number } {
  const l = Math.hypot(r.x - q.x, r.z - q.z) || 1;
  const sx = -(r.z - q.z) / l, sz = (r.x - q.x) / l;
  if (typeof bearing !== "number" || !Number.isFinite(bearing)) return { ax: sx, az: sz, stretch: 1 };
  const b = (bearing * Math.PI) / 180;
  let vx = Math.sin(b), vz = -Math.cos(b);
  if (vx * sx + vz * sz < 0) { vx = -vx; vz = -vz; }
  const skew = Math.atan2(sx * vz - sz * vx, vx * sx + vz * sz);
  const turn = Math.max(-PIER_SKEW_MAX_DEG, Math.min(PIER_SKEW_MAX_DEG, (skew * 180) / Math.PI)) * (Math.PI / 180);
  return { ax: sx * Math.cos(turn) - sz * Math.sin(turn), az: sx * Math.sin(turn) + sz * Math.cos(turn), stretch: 1 / Math.cos(turn) };
}

const points2 = (v: unknown): number[][] => (Array.isArray(v) ? v.filter((p) => Array.isArray(p) && p.length >= 2 && p.every(Number.isFinite)).map((p) => [Number(p[0]), Number(p[1])]) : []);

// The water edge of a body nearest a point: the one under a bridge's end (a body's ring may hold
// edges of several kinds, a quay on one bank and natural ground on the other).
function edgeUnder(world: World, body: number | undefined, at: { x: number; z: number }): { kind: string } | undefined {
  const ring = body === undefined ? undefined : ((world.water ?? [])[body] as WaterBody | undefined)?.polygon;
  if (!ring) return undefined;
  let best: { kind: string } | undefined, bestD = Infinity;
  for (const edge of (world.water_edges ?? []) as { body: number; kind: string; from?: number; to?: number }[]) {
    if (edge.body !== body) continue;
    for (const [a, b] of ringPiece(ring, Number(edge.from ?? 0), Number(edge.to ?? Infinity))) {
      const dx = b[0] - a[0], dz = b[1] - a[1], l2 = dx * dx + dz * dz;
      const t = l2 > 0 ? Math.max(0, Math.min(1, ((at.x - a[0]) * dx + (at.z - a[1]) * dz) / l2)) : 0;
      const d = Math.hypot(at.x - a[0] - dx * t, at.z - a[1] - dz * t);
      if (d < bestD) { bestD = d; best = edge; }
    }
  }
  return best;
}

// An end of the bridge: the bank it rests on ("quay" when the record says so, else the kind of
// the water edge under it, else natural ground), its top height and how its abutment faces.
function endRecord(world: World, bridge: Record<string, unknown>, k: 0 | 1, at: { x: number; z: number }): BridgeEnd {
  const rec = (Array.isArray(bridge.ends) ? bridge.ends[k] : undefined) as { bearing_deg?: unknown; bank?: unknown; top_m?: unknown; face?: unknown } | undefined;
  const beneath = bridge.beneath as { water?: { body: number } } | undefined;
  const body = typeof beneath === "object" ? beneath?.water?.body : undefined;
  const bank = rec?.bank === "quay" ? "quay" : edgeUnder(world, body, at)?.kind ?? "natural";
  const end: BridgeEnd = { bank, face: rec?.face === "skew" ? "skew" : "square" };
  if (Number.isFinite(Number(rec?.bearing_deg)) && rec?.bearing_deg !== undefined) end.bearing = Number(rec.bearing_deg);
  if (Number.isFinite(Number(rec?.top_m)) && rec?.top_m !== undefined) end.top = Number(rec.top_m);
  return end;
}

// A slab along the deck line between two offsets across and two depths below the road.
function slab(bucket: Bucket, kit: BridgeKit, left: number, right: number, top: number, bottom: number): void {
  const L = kit.line;
  for (let i = 0; i + 1 < L.length; i++) {
    const a = L[i], b = L[i + 1];
    const dx = b.x - a.x, dz = b.z - a.z, l = Math.hypot(dx, dz) || 1;
    const sx = -dz / l, sz = dx / l;
    const corner = (p: typeof a, off: number, dy: number): Vec3 => [p.x + sx * off, p.y + dy, p.z + sz * off];
    bucket.box([
      corner(a, right, bottom), corner(b, right, bottom), corner(b, left, bottom), corner(a, left, bottom),
      corner(a, right, top), corner(b, right, top), corner(b, left, top), corner(a, left, top),
    ]);
  }
}

function column(bucket: Bucket, x: number, z: number, half: number, from: number, to: number): void {
  bucket.box([[x - half, from, z - half], [x + half, from, z - half], [x + half, from, z + half], [x - half, from, z + half],
    [x - half, to, z - half], [x + half, to, z - half], [x + half, to, z + half], [x - half, to, z + half]]);
}

export type BridgePass = (kit: BridgeKit, bucketOf: (material: number) => Bucket) => void;

// The passes in their fixed order; each appends pieces per kit material.
export const BRIDGE_PASS_BODIES: Record<(typeof BRIDGE_PASSES)[number], BridgePass> = {
  // A kind of span this build does not know draws no kit.
  // The body's material, when the record names one, takes the slots the form would paint or cast.
  kit: (kit, bucketOf) => {
    const body = FORM_BODIES[kit.kind as (typeof SPAN_FORMS)[number]];
    if (!body) return;
    const into = kit.material ? (m: number) => bucketOf(MATERIAL_REMAP[kit.material!][m] ?? m) : bucketOf;
    body(kit, into);
    if (kit.parkArch) parkArch(kit, into);
  },
  // The road decks: a concrete slab under every road; the haunched beam
  // carries its first road on a painted slab of its own, the stone arch all on its solid body.
  roads: (kit, bucketOf) => {
    if (kit.kind === "stone_arch") return;
    if (kit.deckOutline) return outlineSlab(bucketOf(MATERIAL.concrete), kit, kit.deckOutline, 0.02, -0.35);
    roadsOf(kit).forEach((road, i) => {
      if (i > 0 || kit.kind !== "haunched_beam") slab(bucketOf(MATERIAL.concrete), onRoad(kit, road), road.width / 2, -road.width / 2, 0.02, -0.35);
    });
  },
  // Up to four roads, each in its own pass: its kerbstones, and its railing
  // (a balustrade on stone) along each edge that no other road adjoins.
  every0: (kit, bucketOf) => everyRoad(kit, bucketOf, 0),
  every1: (kit, bucketOf) => everyRoad(kit, bucketOf, 1),
  every2: (kit, bucketOf) => everyRoad(kit, bucketOf, 2),
  every3: (kit, bucketOf) => everyRoad(kit, bucketOf, 3),
  // Wing walls at both ends, laid in the style's ashlar.
  wallsLaid: (kit, bucketOf) => {
    const wall = bucketOf(MATERIAL.wall);
    wall.setLaid(laidStone(kit, "ashlar"));
    for (const end of [0, 1] as const) {
      const e = endOf(kit, end);
      for (const side of [1, -1]) {
        const off = side * (kit.width / 2 + 0.25);
        laidBox(wall, e, off, 0.5, 0, WING_M, kit.floor - 1, e.y - 0.35);
      }
    }
    wall.setLaid(undefined);
  },
  walls: (kit, bucketOf) => {
    const stone = bucketOf(MATERIAL.stone);
    for (const end of [0, 1] as const) abutment(stone, kit, end);
  },
  // The parapet carried on over the abutments beside every road's outer edges.
  wallsEvery: (kit, bucketOf) => {
    const stone = bucketOf(MATERIAL.stone);
    for (const end of [0, 1] as const) for (const { road, side } of outerEdges(kit)) {
      const e = endOf({ ...kit, line: road.line }, end);
      const off = side * (road.width / 2 + 0.36);
      box2(stone, e, off - 0.2, off + 0.2, 0, WING_M, e.y, e.y + 1.1);
    }
  },
  apron0Roads: (kit, bucketOf) => apronRoads(kit, bucketOf, 0),
  apron0Laid: (kit, bucketOf) => apronLaid(kit, bucketOf, 0),
  apron0: (kit, bucketOf) => apron(kit, bucketOf, 0),
  apron0Every: (kit, bucketOf) => apronEvery(kit, bucketOf, 0),
  apron1Roads: (kit, bucketOf) => apronRoads(kit, bucketOf, 1),
  apron1Laid: (kit, bucketOf) => apronLaid(kit, bucketOf, 1),
  apron1: (kit, bucketOf) => apron(kit, bucketOf, 1),
  apron1Every: (kit, bucketOf) => apronEvery(kit, bucketOf, 1),
};

// How far the wing walls and parapets reach back from each end, and the aprons' length.
export const WING_M = 4, APRON_M = 3, KERBSTONE = { width: 0.3, upstand: 0.15 };

const roadsOf = (kit: BridgeKit): BridgeRoad[] => kit.roads?.length ? kit.roads : [{ line: kit.line, width: kit.width }];
const onRoad = (kit: BridgeKit, road: BridgeRoad): BridgeKit => ({ ...kit, line: road.line, width: road.width });

// The laid code of the style's stone of a bond (its own palette, else the
// first laying style's), numbered in the table of the style that holds it.
function laidStone(kit: BridgeKit, bond: "ashlar" | "rubble"): number[] | undefined {
  const style = kit.style ?? "";
  const holds = (s: string) => Object.entries(LAID_MASONRY[s]?.palettes ?? {}).find(([, p]) => p.bond === bond)?.[0];
  const from = holds(style) !== undefined ? style : LAID_STYLES.find((s) => holds(s) !== undefined);
  return from ? laidCodeOf(from, holds(from)!, foldedFnv(`bridge:${style}:${kit.line[0].x.toFixed(1)}:${kit.line[0].z.toFixed(1)}`) % 256) : undefined;
}

// An end of the deck: its point, the unit vector out of the bridge along the way, and across it.
function endOf(kit: BridgeKit, end: 0 | 1): { x: number; y: number; z: number; ox: number; oz: number; sx: number; sz: number } {
  const L = kit.line;
  const p = end ? L[L.length - 1] : L[0], q = end ? L[L.length - 2] : L[1];
  const l = Math.hypot(p.x - q.x, p.z - q.z) || 1;
  const ox = (p.x - q.x) / l, oz = (p.z - q.z) / l;
  // The side vector as the deck's (left of the way's own direction).
  const sx = end ? -oz : oz, sz = end ? ox : -ox;
  return { x: p.x, y: p.y, z: p.z, ox, oz, sx, sz };
}

type End = ReturnType<typeof endOf>;
// The second end's frame (across, out) is mirrored: faces laid out in the first end's
// order are wound back to front there, so their triangles are turned.
const wound = (e: End, order: number[]): number[] => e.sx * e.oz - e.sz * e.ox > 0 ? order : order.map((_, i) => order[i - (i % 3) + [0, 2, 1][i % 3]]);
const at = (e: End, across: number, out: number, y: number): Vec3 => [e.x + e.sx * across + e.ox * out, y, e.z + e.sz * across + e.oz * out];

// A box beyond an end: across [a0, a1], out along the way [o0, o1], heights [y0, y1].
function box2(bucket: Bucket, e: End, a0: number, a1: number, o0: number, o1: number, y0: number, y1: number): void {
  bucket.box([at(e, a0, o0, y0), at(e, a0, o1, y0), at(e, a1, o1, y0), at(e, a1, o0, y0), at(e, a0, o0, y1), at(e, a0, o1, y1), at(e, a1, o1, y1), at(e, a1, o0, y1)]);
}

// The same box with its faces' texture coordinates in metres (along the face, up), for laid stone.
function laidBox(bucket: Bucket, e: End, across: number, thick: number, o0: number, o1: number, y0: number, y1: number): void {
  const a0 = across - thick / 2, a1 = across + thick / 2;
  const order = wound(e, [0, 1, 2, 0, 2, 3]);
  const face = (p: Vec3, q: Vec3, len: number) => {
    const w = [p, q, [q[0], y1, q[2]] as Vec3, [p[0], y1, p[2]] as Vec3];
    const uv = [[0, y0], [len, y0], [len, y1], [0, y1]];
    for (const k of order) bucket.vertex(w[k], [1, 1, 1], uv[k][0], uv[k][1]);
  };
  const c = [at(e, a0, o0, y0), at(e, a0, o1, y0), at(e, a1, o1, y0), at(e, a1, o0, y0)];
  face(c[0], c[1], o1 - o0); face(c[1], c[2], thick); face(c[2], c[3], o1 - o0); face(c[3], c[0], thick);
  const top = c.map((p): Vec3 => [p[0], y1, p[2]]);
  for (const k of order) bucket.vertex(top[k], [1, 1, 1], k === 1 || k === 2 ? o1 - o0 : 0, k >= 2 ? thick : 0);
}

// Each road's edges with no other road beside them (within a metre), as (road, side).
function outerEdges(kit: BridgeKit): { road: BridgeRoad; side: 1 | -1 }[] {
  const roads = roadsOf(kit), out: { road: BridgeRoad; side: 1 | -1 }[] = [];
  for (const road of roads) {
    const mid = deckAt(onRoad(kit, road), (road.line[0].arc + road.line[road.line.length - 1].arc) / 2);
    for (const side of [1, -1] as const) {
      const ex = mid.x + mid.sx * side * (road.width / 2 + 0.5), ez = mid.z + mid.sz * side * (road.width / 2 + 0.5);
      const beside = roads.some((o) => o !== road && o.line.some((p, i) => i + 1 < o.line.length && segmentDistance(ex, ez, p, o.line[i + 1]) <= o.width / 2 + 1));
      if (!beside) out.push({ road, side });
    }
  }
  return out;
}

function segmentDistance(x: number, z: number, a: { x: number; z: number }, b: { x: number; z: number }): number {
  const dx = b.x - a.x, dz = b.z - a.z, l2 = dx * dx + dz * dz;
  const t = l2 ? Math.max(0, Math.min(1, ((x - a.x) * dx + (z - a.z) * dz) / l2)) : 0;
  return Math.hypot(x - a.x - dx * t, z - a.z - dz * t);
}

function everyRoad(kit: BridgeKit, bucketOf: (m: number) => Bucket, k: number): void {
  const road = roadsOf(kit)[k];
  if (!road) return;
  const on = onRoad(kit, road), h = road.width / 2;
  // Kerbstones along both edges, standing their upstand above the deck.
  for (const side of [1, -1]) slab(bucketOf(MATERIAL.stone), on, side * h, side * (h - KERBSTONE.width), KERBSTONE.upstand, 0);
  const sides = outerEdges(kit).filter((e) => e.road === road).map((e) => e.side);
  const stone = kit.kind === "stone_arch" || (kit.kind === "deck_arch" && (kit.stoneSpans?.length ?? 0) > 0 && spansOf(kit).every((_, i) => kit.stoneSpans!.includes(i)));
  for (const side of sides) (stone ? balustrade : railing)(on, bucketOf, side);
}

// Railing posts 0.12 × 0.08 m every 1.6 m, 0.36 m outside one edge, and the bar on top.
function railing(kit: BridgeKit, bucketOf: (m: number) => Bucket, side: 1 | -1): void {
  const rail = bucketOf(MATERIAL.railing);
  const L = kit.line;
  for (let i = 0; i + 1 < L.length; i++) {
    const a = L[i], b = L[i + 1];
    const len = Math.hypot(b.x - a.x, b.z - a.z);
    if (len === 0) continue;
    const ux = (b.x - a.x) / len, uz = (b.z - a.z) / len, sx = -uz, sz = ux;
    for (let s = 0; s < len; s += 1.6) {
      const f = s / len, y = a.y + (b.y - a.y) * f;
      const off = side * (kit.width / 2 + 0.36);
      const x = a.x + (b.x - a.x) * f + sx * off, z = a.z + (b.z - a.z) * f + sz * off;
      // Flat bars: 0.12 m along the railing, 0.08 m across it.
      const corner = (u: number, v: number, h: number): Vec3 => [x + ux * u + sx * v, h, z + uz * u + sz * v];
      rail.box([corner(-0.06, -0.04, y), corner(0.06, -0.04, y), corner(0.06, 0.04, y), corner(-0.06, 0.04, y),
        corner(-0.06, -0.04, y + 1.1), corner(0.06, -0.04, y + 1.1), corner(0.06, 0.04, y + 1.1), corner(-0.06, 0.04, y + 1.1)]);
    }
  }
  if (side > 0) slab(rail, kit, kit.width / 2 + 0.42, kit.width / 2 + 0.3, 1.15, 1.05);
  else slab(rail, kit, -kit.width / 2 - 0.3, -kit.width / 2 - 0.42, 1.15, 1.05);
}

// The approach slab of every road beyond an end.
function apronRoads(kit: BridgeKit, bucketOf: (m: number) => Bucket, end: 0 | 1): void {
  for (const road of roadsOf(kit)) {
    const e = endOf(onRoad(kit, road), end);
    box2(bucketOf(MATERIAL.concrete), e, -road.width / 2, road.width / 2, 0, APRON_M, e.y - 0.3, e.y + 0.02);
  }
  // The pavements that reach this end are laid over it, a thin top at the end's road height.
  const e = endOf(kit, end);
  for (const ring of kit.pavingTops ?? []) {
    if (ring.some(([x, z]) => Math.hypot(x - e.x, z - e.z) <= PAVING_TOP_REACH_M)) flatTop(bucketOf(MATERIAL.concrete), ring, e.y + 0.04, e.y - 0.06);
  }
}

// What each named body material makes of the slots a form draws in.
const MATERIAL_REMAP: Record<BridgeMaterial, Record<number, number>> = {
  stone: { [MATERIAL["bridge kit"]]: MATERIAL.stone, [MATERIAL.concrete]: MATERIAL.stone },
  concrete: { [MATERIAL["bridge kit"]]: MATERIAL.concrete, [MATERIAL.stone]: MATERIAL.concrete },
  steel: { [MATERIAL.stone]: MATERIAL["bridge kit"], [MATERIAL.concrete]: MATERIAL["bridge kit"] },
};

// The road height of the deck nearest a point.
function deckHeightNear(kit: BridgeKit, x: number, z: number): number {
  const L = kit.line;
  let best = Infinity, y = L[0].y;
  for (let i = 0; i + 1 < L.length; i++) {
    const a = L[i], b = L[i + 1], dx = b.x - a.x, dz = b.z - a.z, l2 = dx * dx + dz * dz;
    const t = l2 ? Math.max(0, Math.min(1, ((x - a.x) * dx + (z - a.z) * dz) / l2)) : 0;
    const d = Math.hypot(x - a.x - dx * t, z - a.z - dz * t);
    if (d < best) { best = d; y = a.y + (b.y - a.y) * t; }
  }
  return y;
}

// A polygon's triangles, wound counter-clockwise seen from above.
function ringTriangles(ring: number[][]): number[][] {
  return THREE.ShapeUtils.triangulateShape(ring.map(([x, z]) => new THREE.Vector2(x, z)), []);
}

// A slab under a polygon, its top following the deck's road height, sides all round.
function outlineSlab(bucket: Bucket, kit: BridgeKit, ring: number[][], top: number, bottom: number): void {
  const h = ring.map(([x, z]) => deckHeightNear(kit, x, z));
  prism(bucket, ring, (i) => h[i] + top, (i) => h[i] + bottom);
}

// A flat slab under a polygon between two heights.
function flatTop(bucket: Bucket, ring: number[][], top: number, bottom: number): void {
  prism(bucket, ring, () => top, () => bottom);
}

function prism(bucket: Bucket, ring: number[][], top: (i: number) => number, bottom: (i: number) => number): void {
  const up = (i: number): Vec3 => [ring[i][0], top(i), ring[i][1]], down = (i: number): Vec3 => [ring[i][0], bottom(i), ring[i][1]];
  // Whichever way the ring and the triangulation run, the top faces up, the bottom down and the sides out.
  const cross = (a: number, b: number, c: number) => (ring[b][0] - ring[a][0]) * (ring[c][1] - ring[a][1]) - (ring[b][1] - ring[a][1]) * (ring[c][0] - ring[a][0]);
  for (const [a, b, c] of ringTriangles(ring)) {
    const [p, q] = cross(a, b, c) < 0 ? [b, c] : [c, b];
    bucket.triangle(up(a), up(p), up(q));
    bucket.triangle(down(a), down(q), down(p));
  }
  let area = 0;
  for (let i = 0; i < ring.length; i++) { const j = (i + 1) % ring.length; area += ring[i][0] * ring[j][1] - ring[j][0] * ring[i][1]; }
  for (let i = 0; i < ring.length; i++) {
    const j = (i + 1) % ring.length;
    if (area > 0) bucket.quad(down(j), down(i), up(i), up(j));
    else bucket.quad(down(i), down(j), up(j), up(i));
  }
}

// A footbridge arch: the deck's fascias sweep down from mid-span to the banks as painted ribs under both edges.
function parkArch(kit: BridgeKit, bucketOf: (m: number) => Bucket): void {
  const L = kit.line, from = L[0].arc, to = L[L.length - 1].arc, span = to - from, h = kit.width / 2;
  const rise = PARK_ARCH_RISE * span;
  const below = (arc: number) => { const t = (arc - from) / span; return -rise * (1 - 4 * t * (1 - t)) - 0.3; };
  for (const side of [1, -1]) profiled(bucketOf(MATERIAL["bridge kit"]), kit, side * h + 0.1, side * h - 0.1, from, to, () => 0, below, 1);
}

// The abutment under one end: on a quay a wall down to the floor; on pitched stone a wall sloping
// back one unit per unit of height; on natural ground a bank seat 2.5 m deep under its top. A skew
// face turns the wall to the bank's bearing instead of square across the deck.
export const BANK_SEAT_M = 2.5;
function abutment(bucket: Bucket, kit: BridgeKit, end: 0 | 1): void {
  const e = endOf(kit, end), rec = kit.ends?.[end];
  const top = rec?.top ?? e.y - 0.35;
  const bank = rec?.bank ?? "quay";
  const foot = bank === "natural" ? top - BANK_SEAT_M : kit.floor - 1;
  let ax = e.sx, az = e.sz;
  if (rec?.face === "skew" && rec.bearing !== undefined) {
    const b = (rec.bearing * Math.PI) / 180;
    ax = Math.sin(b); az = -Math.cos(b);
    // Keep the across vector's sense so the box stays wound the same way.
    if (ax * e.sx + az * e.sz < 0) { ax = -ax; az = -az; }
    if (Math.abs(ax * e.ox + az * e.oz) > 0.95) { ax = e.sx; az = e.sz; }   // a bearing along the way cannot face the water
  }
  const half = kit.width / 2, slope = bank === "pitched_stone" ? top - foot : 0;
  const c = (across: number, out: number, y: number): Vec3 => [e.x + ax * across + e.ox * out, y, e.z + az * across + e.oz * out];
  // The face stands at the deck's end; the wall reaches back 1.5 m under the approach.
  bucket.box([c(-half, -slope, foot), c(-half, 1.5, foot), c(half, 1.5, foot), c(half, -slope, foot),
    c(-half, 0, top), c(-half, 1.5, top), c(half, 1.5, top), c(half, 0, top)]);
}

// A band of laid setts across the whole end where the deck meets the approach.
function apronLaid(kit: BridgeKit, bucketOf: (m: number) => Bucket, end: 0 | 1): void {
  const wall = bucketOf(MATERIAL.wall);
  wall.setLaid(laidStone(kit, "rubble"));
  const e = endOf(kit, end), across = roadsOf(kit).reduce((m, r) => Math.max(m, r.width / 2), kit.width / 2);
  const c = [at(e, -across, 0, e.y + 0.03), at(e, -across, 0.6, e.y + 0.03), at(e, across, 0.6, e.y + 0.03), at(e, across, 0, e.y + 0.03)];
  const uv = [[0, 0], [0, 0.6], [2 * across, 0.6], [2 * across, 0]];
  for (const k of wound(e, [0, 1, 2, 0, 2, 3])) wall.vertex(c[k], [1, 1, 1], uv[k][0], uv[k][1]);
  wall.setLaid(undefined);
}

// Stone end posts 0.5 m square, 1.3 m high, at both edges of every road's end.
function apronEvery(kit: BridgeKit, bucketOf: (m: number) => Bucket, end: 0 | 1): void {
  for (const road of roadsOf(kit)) {
    const e = endOf(onRoad(kit, road), end);
    for (const side of [1, -1]) {
      const p = at(e, side * (road.width / 2 + 0.36), 0.25, e.y);
      column(bucketOf(MATERIAL.stone), p[0], p[2], 0.25, e.y - 0.35, e.y + 1.3);
    }
  }
}

// Stone balusters 0.14 m square every 0.32 m between posts 0.5 m square every 3.25 m, along one edge.
function balustrade(kit: BridgeKit, bucketOf: (m: number) => Bucket, side: 1 | -1): void {
  const stone = bucketOf(MATERIAL.stone), h = kit.width / 2;
  const L = kit.line, from = L[0].arc, to = L[L.length - 1].arc;
  const off = side * (h - 0.25);
  for (let s = from; s <= to + 1e-6; s += 3.25) {
    const d = lift(deckAt(kit, s), off, 0);
    column(stone, d[0], d[2], 0.25, d[1] + 0.12, d[1] + 1.32);
  }
  for (let s = from + 0.16; s < to; s += 0.32) {
    const d = lift(deckAt(kit, s), off, 0);
    column(stone, d[0], d[2], 0.07, d[1] + 0.32, d[1] + 0.95);
  }
  profiled(stone, kit, off + 0.2, off - 0.2, from, to, () => 1.1, () => 0.95, 2);
}

function apron(kit: BridgeKit, bucketOf: (m: number) => Bucket, end: 0 | 1): void {
  const L = kit.line;
  const p = end ? L[L.length - 1] : L[0], q = end ? L[L.length - 2] : L[1];
  const l = Math.hypot(p.x - q.x, p.z - q.z) || 1;
  const ux = (p.x - q.x) / l, uz = (p.z - q.z) / l;
  const x = p.x + ux * 1.5, z = p.z + uz * 1.5;
  column(bucketOf(MATERIAL.stone), x, z, kit.width / 2 + 0.5, p.y - 1.5, p.y - 0.05);
}

// The heights of a pitched-stone wall's courses: every 0.9 m from its foot, below its top.
export const PITCHED_COURSE_M = 0.9;
export function pitchedCourses(foot: number, top: number): number[] {
  const out: number[] = [];
  for (let h = foot + PITCHED_COURSE_M; h < top - 1e-6; h += PITCHED_COURSE_M) out.push(h);
  return out;
}

// A piece of a quay edge: its ends a and b, the ring's corners between them (points, a first and b
// last) and the point halfway along it, whose chunk it belongs to.
export interface QuayPiece { body: number; edge: number; a: number[]; b: number[]; points: number[][]; mid: number[]; kind: string; level: number }

// Every quay or pitched-stone edge cut into n equal pieces along its whole length, n = max(1,
// ceil(length / 40 m)): a piece may turn a corner of the ring, so an edge of many short sides is
// not cut into as many pieces as it has sides.
export function quayPieces(world: World): QuayPiece[] {
  const out: QuayPiece[] = [];
  (world.water_edges ?? []).forEach((edge: { body: number; kind: string; from?: number; to?: number }, e: number) => {
    if (edge.kind !== "quay" && edge.kind !== "pitched_stone") return;
    const body = (world.water ?? [])[edge.body] as WaterBody | undefined;
    if (!body) return;
    const sides = ringPiece(body.polygon, Number(edge.from ?? 0), Number(edge.to ?? Infinity));
    const lengths = sides.map(([a, b]) => Math.hypot(b[0] - a[0], b[1] - a[1]));
    const total = lengths.reduce((x, y) => x + y, 0);
    if (!(total > 0)) return;
    // The point at arc s of the edge, with the side it lies on.
    let side = 0, before = 0;
    const at = (s: number): [number[], number] => {
      while (side + 1 < sides.length && s > before + lengths[side] + 1e-9) { before += lengths[side]; side++; }
      const [a, b] = sides[side], f = lengths[side] > 0 ? Math.min(1, Math.max(0, (s - before) / lengths[side])) : 0;
      return [[a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f], side];
    };
    const n = Math.max(1, Math.ceil(total / QUAY_PIECE_M));
    let [start, from] = at(0);
    for (let k = 1; k <= n; k++) {
      const [end, to] = at((total * k) / n);
      // The corners passed on the way (a cut falling on a corner adds no side of no length).
      const points = [start];
      const add = (p: number[]) => { const q = points[points.length - 1]; if (Math.hypot(p[0] - q[0], p[1] - q[1]) > 1e-6) points.push(p); };
      for (let i = from; i < to; i++) add(sides[i][1]);
      add(end);
      const mid = pointAlong(points, 0.5);
      out.push({ body: edge.body, edge: e, a: start, b: end, points, mid, kind: edge.kind, level: body.level_m });
      start = end; from = to;
    }
  });
  return out;
}

// The point a share f of the way along a polyline.
function pointAlong(points: number[][], f: number): number[] {
  let total = 0;
  for (let i = 0; i + 1 < points.length; i++) total += Math.hypot(points[i + 1][0] - points[i][0], points[i + 1][1] - points[i][1]);
  let left = total * f;
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i], b = points[i + 1], l = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (left <= l && l > 0) return [a[0] + ((b[0] - a[0]) * left) / l, a[1] + ((b[1] - a[1]) * left) / l];
    left -= l;
  }
  return points[points.length - 1];
}

// A wall from the ground down to the water with a coping; pitched stone slopes back.
export function appendQuay(world: World, piece: QuayPiece, bucketOf: (m: number) => Bucket): boolean {
  let drawn = false;
  for (let i = 0; i + 1 < piece.points.length; i++) {
    const a = piece.points[i], b = piece.points[i + 1];
    if (Math.hypot(b[0] - a[0], b[1] - a[1]) < 1e-6) continue;
    if (appendQuaySide(world, piece, a, b, bucketOf)) drawn = true;
  }
  return drawn;
}

function appendQuaySide(world: World, piece: QuayPiece, a: number[], b: number[], bucketOf: (m: number) => Bucket): boolean {
  const [ax, az] = a, [bx, bz] = b;
  const ga = groundHeightAt(world, ax, az), gb = groundHeightAt(world, bx, bz);
  if (ga === undefined || gb === undefined) return false;
  const len = Math.hypot(bx - ax, bz - az) || 1;
  const nx = -(bz - az) / len, nz = (bx - ax) / len;   // towards the land side of a counter-clockwise ring
  const low = piece.level - 0.6;
  const slope = piece.kind === "pitched_stone" ? 1 : 0;
  const stone = bucketOf(MATERIAL.stone);
  const top = (x: number, z: number, g: number, back: number): Vec3 => [x + nx * back, g, z + nz * back];
  const foot = (x: number, z: number, g: number): Vec3 => [x - nx * slope * (g - low), low, z - nz * slope * (g - low)];
  stone.quad(foot(ax, az, ga), foot(bx, bz, gb), top(bx, bz, gb, 0), top(ax, az, ga, 0));
  stone.quad(top(ax, az, ga, 0), top(bx, bz, gb, 0), foot(bx, bz, gb), foot(ax, az, ga));
  // Pitched stone is laid in courses: a joint standing proud every 0.9 m above the water.
  if (slope) for (const h of pitchedCourses(low, Math.min(ga, gb))) {
    const on = (x: number, z: number, g: number, y: number, proud: number): Vec3 => [x - nx * (slope * (g - y) + proud), y, z - nz * (slope * (g - y) + proud)];
    stone.box([on(ax, az, ga, h - 0.04, 0), on(bx, bz, gb, h - 0.04, 0), on(bx, bz, gb, h - 0.04, 0.05), on(ax, az, ga, h - 0.04, 0.05),
      on(ax, az, ga, h + 0.04, 0), on(bx, bz, gb, h + 0.04, 0), on(bx, bz, gb, h + 0.04, 0.05), on(ax, az, ga, h + 0.04, 0.05)]);
  }
  // Coping: a slab 0.5 m deep on the wall's top.
  const c = (x: number, z: number, g: number, back: number, up: number): Vec3 => [x + nx * back, g + up, z + nz * back];
  stone.box([c(ax, az, ga, -0.1, -0.05), c(bx, bz, gb, -0.1, -0.05), c(bx, bz, gb, 0.5, -0.05), c(ax, az, ga, 0.5, -0.05),
    c(ax, az, ga, -0.1, 0.15), c(bx, bz, gb, -0.1, 0.15), c(bx, bz, gb, 0.5, 0.15), c(ax, az, ga, 0.5, 0.15)]);
  return true;
}
