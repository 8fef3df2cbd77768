// Railway viaducts: brick arches on piers at the city style's rhythm, steel
// girder spans where they cross a street, and, at rich detail, parked trains
// on the tracks. Each viaduct is cut into pieces of six supports (a girder
// span, lengthened 1.8 m at both ends, is a piece of its own); the pieces are
// appended to the building chunk of their middle, like bridges.

import type { World } from "../world/read";
import type { RouteIndex } from "./keys";
import type { Bucket, Vec3 } from "./mesh";
import { MATERIAL } from "./structures";
import { foldedFnv } from "./city/choice";
import { laidBytes, viaductLaidCodes } from "./city/laid-table";
import { styleOf, viaductLookOf, type Infill, type ViaductLook } from "./city/styles";
import { SLOT } from "./city/slots";

export const SUPPORTS_PER_PIECE = 6;
export const GIRDER_LEAD_M = 1.8;
export const VIADUCT_REACH_M = 400;
// The rail deck's thickness above the arch crowns and the parapet's height.
const DECK_M = 1.1, PARAPET_M = 1.0;

type Rgb = [number, number, number];
const hex = (s: string): Rgb => [parseInt(s.slice(1, 3), 16) / 255, parseInt(s.slice(3, 5), 16) / 255, parseInt(s.slice(5, 7), 16) / 255];

// A stable number in [0, 1) per viaduct seed and arch.
function unit(seed: number, k: number, salt: number): number {
  let h = Math.imul(seed ^ Math.imul(k + 1, 0x9e3779b1), 0x85ebca6b) ^ salt;
  h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35);
  return ((h ^ (h >>> 16)) >>> 0) / 4294967296;
}

// How an arch is filled: cumulative shares of the look, by a hash of the arch.
export function infillOf(look: ViaductLook, seed: number, arch: number): Infill {
  const u = unit(seed, arch, 0x1f3d5b79);
  let acc = 0;
  for (const [kind, share] of look.infills) { acc += share; if (u < acc) return kind; }
  return "open";
}

export interface ViaductRecord {
  lines?: string[];
  polyline?: number[][];
  deck_m?: number;             // rail level above the lowest ground along the line
  width_m?: number;
  vernacular?: string;
  girder_spans?: { from_m: number; to_m: number; columns?: string; supports?: { kind: string; arc_m?: number; across_m?: number }[] }[];
}

export interface ViaductLine { pts: { x: number; z: number; arc: number }[]; length: number }

export function viaductLine(v: ViaductRecord): ViaductLine | undefined {
  const poly = Array.isArray(v.polyline) ? v.polyline.filter((p) => Array.isArray(p) && Number.isFinite(p[0]) && Number.isFinite(p[p.length - 1])) : [];
  if (poly.length < 2) return undefined;
  const pts: ViaductLine["pts"] = [];
  let arc = 0;
  poly.forEach((p, i) => {
    const x = p[0], z = p[p.length - 1];
    if (i) arc += Math.hypot(x - pts[i - 1].x, z - pts[i - 1].z);
    pts.push({ x, z, arc });
  });
  return arc > 0 ? { pts, length: arc } : undefined;
}

// The point at an arc with the unit vector along the line and across it (to the left).
export function lineAt(line: ViaductLine, arc: number): { x: number; z: number; ux: number; uz: number; sx: number; sz: number } {
  const P = line.pts;
  let i = 0;
  while (i + 2 < P.length && P[i + 1].arc < arc) i++;
  const a = P[i], b = P[i + 1];
  const l = b.arc - a.arc || 1, f = (arc - a.arc) / l;
  const ux = (b.x - a.x) / l, uz = (b.z - a.z) / l;
  return { x: a.x + (b.x - a.x) * f, z: a.z + (b.z - a.z) * f, ux, uz, sx: uz, sz: -ux };
}

export interface ViaductPiece { viaduct: number; kind: "arches" | "girder"; supports: number[]; from: number; to: number; startsRun: boolean; endsRun: boolean; girder?: number; mid: [number, number] }

// The supports (pier centres, as arcs) at the look's rhythm, none inside a
// lengthened girder span; and the pieces: six supports each, girders alone.
export function viaductPieces(v: ViaductRecord, index: number, look: ViaductLook): ViaductPiece[] {
  const line = viaductLine(v);
  if (!line) return [];
  const girders = (v.girder_spans ?? []).map((g, k) => ({ k, from: Math.max(0, Number(g.from_m) - GIRDER_LEAD_M), to: Math.min(line.length, Number(g.to_m) + GIRDER_LEAD_M) }))
    .filter((g) => Number.isFinite(g.from) && Number.isFinite(g.to) && g.to > g.from).sort((a, b) => a.from - b.from);
  const rhythm = look.bayM + look.pierM;
  const supports: number[] = [];
  for (let s = look.pierM / 2; s <= line.length - look.pierM / 2 + 1e-6; s += rhythm) {
    if (!girders.some((g) => s + look.pierM / 2 > g.from && s - look.pierM / 2 < g.to)) supports.push(s);
  }
  const pieces: ViaductPiece[] = [];
  const mid = (from: number, to: number): [number, number] => { const p = lineAt(line, (from + to) / 2); return [p.x, p.z]; };
  // Runs of supports not broken by a girder span, each from its start (the line's or a girder's end).
  let run: number[] = [], runStart = 0;
  const flush = (end: number) => {
    for (let k = 0; k < run.length; k += SUPPORTS_PER_PIECE) {
      const own = run.slice(k, k + SUPPORTS_PER_PIECE), next = run[k + SUPPORTS_PER_PIECE];
      const from = k === 0 ? runStart : own[0] - look.pierM / 2, to = next !== undefined ? next - look.pierM / 2 : end;
      pieces.push({ viaduct: index, kind: "arches", supports: own, from, to, startsRun: k === 0, endsRun: next === undefined, mid: mid(from, to) });
    }
    run = [];
  };
  const girderPiece = (g: (typeof girders)[number]) => {
    flush(g.from);
    pieces.push({ viaduct: index, kind: "girder", supports: [], from: g.from, to: g.to, girder: g.k, startsRun: true, endsRun: true, mid: mid(g.from, g.to) });
    runStart = g.to;
  };
  let g = 0;
  for (const s of supports) {
    while (g < girders.length && girders[g].to <= s) girderPiece(girders[g++]);
    run.push(s);
  }
  while (g < girders.length) girderPiece(girders[g++]);
  flush(line.length);
  return pieces;
}

// Every viaduct's pieces near enough the route to be seen (the middle within 400 m).
export function nearViaductPieces(world: World, index: RouteIndex): ViaductPiece[] {
  const out: ViaductPiece[] = [];
  ((world.viaducts ?? []) as ViaductRecord[]).forEach((v, i) => {
    for (const p of viaductPieces(v, i, viaductLookOf(v.vernacular ?? world.vernacular_default))) {
      let near = false;
      index.within(p.mid[0], p.mid[1], VIADUCT_REACH_M, () => { near = true; });
      if (near) out.push(p);
    }
  });
  return out;
}

// The rail level of a viaduct: its deck height over the lowest ground along it.
export function viaductTop(v: ViaductRecord, line: ViaductLine, groundAt: (x: number, z: number) => number | undefined): number {
  let low = Infinity;
  for (let a = 0; a <= line.length; a += 5) { const p = lineAt(line, a); const g = groundAt(p.x, p.z); if (g !== undefined) low = Math.min(low, g); }
  return (Number.isFinite(low) ? low : 0) + Number(v.deck_m ?? 8);
}

// The span of an arch between two piers: its springing and crown heights and the intrados.
export function archProfile(look: ViaductLook, top: number, from: number, to: number): { springing: number; crown: number; at: (arc: number) => number } {
  const span = to - from, crown = top - DECK_M, rise = Math.min(look.rise * span, crown - 1);
  const springing = crown - rise;
  return { springing, crown, at: (arc) => { const t = Math.max(0, Math.min(1, (arc - from) / span)); return springing + rise * Math.sqrt(Math.max(0, 1 - (2 * t - 1) ** 2)); } };
}

interface Drawer { quad(a: Vec3, b: Vec3, c: Vec3, d: Vec3, colour: Rgb, uv: [number, number][]): void }

// Quads with wall coordinates (along, up) in metres, which the laid masonry reads.
function drawer(bucket: Bucket): Drawer {
  return {
    quad(a, b, c, d, colour, uv) {
      const v = (p: Vec3, k: number) => bucket.vertex(p, colour, uv[k][0], uv[k][1]);
      v(a, 0); v(b, 1); v(c, 2); v(a, 0); v(c, 2); v(d, 3);
    },
  };
}

export interface ViaductContext { detail: string; style: string; groundAt: (x: number, z: number) => number | undefined; bucketOf: (m: number) => Bucket }

// Appends one piece; false when its viaduct has no line.
export function appendViaductPiece(world: World, piece: ViaductPiece, ctx: ViaductContext): boolean {
  const v = ((world.viaducts ?? []) as ViaductRecord[])[piece.viaduct];
  const line = v && viaductLine(v);
  if (!line) return false;
  const style = v.vernacular ?? ctx.style;
  const look = viaductLookOf(style);
  const top = viaductTop(v, line, ctx.groundAt);
  const half = Number(v.width_m ?? 10) / 2;
  const seed = foldedFnv(`viaduct:${v.lines?.[0] ?? ""}`);
  // The laid codes in the viaduct's own style; a style without those palettes lays none.
  const codes = viaductLaidCodes(styleOf(style), v.lines);
  const brickLaid = laidBytes(codes.brick, codes.table), infillLaid = laidBytes(codes.infill, codes.table);
  const wall = ctx.bucketOf(MATERIAL.wall);
  const W = drawer(wall);
  const brick = hex(look.brick), infill = hex(look.infill), stone = hex(look.stone), iron = hex(look.iron);
  const at = (arc: number, across: number, y: number): Vec3 => { const p = lineAt(line, arc); return [p.x + p.sx * across, y, p.z + p.sz * across]; };
  const foot = (arc: number) => { const p = lineAt(line, arc); return (ctx.groundAt(p.x, p.z) ?? top - Number(v.deck_m ?? 8)) - 0.5; };
  // Both faces of the body between two arcs, from a lower edge to the top, in steps.
  const faces = (from: number, to: number, lower: (arc: number) => number, upper: number, colour: Rgb, steps: number) => {
    for (let k = 0; k < steps; k++) {
      const a0 = from + ((to - from) * k) / steps, a1 = from + ((to - from) * (k + 1)) / steps;
      const y0 = lower(a0), y1 = lower(a1);
      W.quad(at(a0, -half, y0), at(a1, -half, y1), at(a1, -half, upper), at(a0, -half, upper), colour, [[a0, y0], [a1, y1], [a1, upper], [a0, upper]]);
      W.quad(at(a1, half, y1), at(a0, half, y0), at(a0, half, upper), at(a1, half, upper), colour, [[-a1, y1], [-a0, y0], [-a0, upper], [-a1, upper]]);
      // The underside across.
      W.quad(at(a0, half, y0), at(a1, half, y1), at(a1, -half, y1), at(a0, -half, y0), colour, [[-half, a0], [-half, a1], [half, a1], [half, a0]]);
    }
  };
  // A face across the body at an arc, looking along the line (facing 1) or back (-1).
  const ends = (arc: number, lowY: number, upper: number, colour: Rgb, facing: 1 | -1) => {
    const a = at(arc, facing * half, lowY), b = at(arc, -facing * half, lowY), c = at(arc, -facing * half, upper), d = at(arc, facing * half, upper);
    W.quad(b, a, d, c, colour, [[half, lowY], [-half, lowY], [-half, upper], [half, upper]]);
  };
  const steps = ctx.detail === "plain" ? 4 : ctx.detail === "rich" ? 12 : 8;
  wall.setLaid(brickLaid);
  if (piece.kind === "arches") {
    const first = piece.supports[0] - look.pierM / 2;
    // A run starts and ends in a solid abutment.
    if (first - piece.from > 0.05) faces(piece.from, first, () => foot((piece.from + first) / 2), top, brick, 1);
    if (piece.startsRun) ends(piece.from, foot(piece.from), top, brick, -1);
    piece.supports.forEach((s, k) => {
      const a = s - look.pierM / 2, b = s + look.pierM / 2;
      faces(a, b, () => foot(s), top, brick, 1);
      // The pier is a closed solid: its faces toward the arches on either side, from the foot to the springing.
      const prev = piece.supports[k - 1];
      if (prev !== undefined || !piece.startsRun) ends(a, foot(s), archProfile(look, top, prev !== undefined ? prev + look.pierM / 2 : a - look.bayM, a).springing, brick, -1);
      const next = piece.supports[k + 1];
      const archEnd = next !== undefined ? next - look.pierM / 2 : piece.to;
      if (archEnd - b < 0.05) return;
      if (next === undefined && piece.endsRun) faces(b, archEnd, () => foot((b + archEnd) / 2), top, brick, 1);
      else {
        const arch = archProfile(look, top, b, archEnd);
        ends(b, foot(s), arch.springing, brick, 1);
        faces(b, archEnd, arch.at, top, brick, steps);
      }
    });
    if (piece.endsRun) ends(piece.to, foot(piece.to), top, brick, 1);
  }
  wall.setLaid(undefined);
  // Arch infills, set back 0.5 m within each face.
  if (piece.kind === "arches") {
    piece.supports.forEach((s, k) => {
      const b = s + look.pierM / 2, next = piece.supports[k + 1];
      if (next === undefined && piece.endsRun) return;
      const e = next !== undefined ? next - look.pierM / 2 : piece.to, arch = archProfile(look, top, b, e);
      const archNo = Math.round(s / (look.bayM + look.pierM));
      const kind = infillOf(look, seed, archNo);
      if (kind === "open") return;
      const inset = half - 0.5;
      const g = foot((b + e) / 2) + 0.5;
      const into = kind === "bricked" ? wall : ctx.bucketOf(kind === "glazed" ? SLOT.glass : MATERIAL.railing);
      if (kind === "bricked") into.setLaid(infillLaid);
      const D = drawer(into);
      const colour = kind === "bricked" ? infill : kind === "shuttered" ? iron : [0.5, 0.58, 0.62] as Rgb;
      for (let q = 0; q < steps; q++) {
        const a0 = b + ((e - b) * q) / steps, a1 = b + ((e - b) * (q + 1)) / steps;
        for (const side of [-1, 1]) {
          const off = side * inset;
          const p = [at(a0, off, g), at(a1, off, g), at(a1, off, arch.at(a1)), at(a0, off, arch.at(a0))] as Vec3[];
          const uv: [number, number][] = [[a0, g], [a1, g], [a1, arch.at(a1)], [a0, arch.at(a0)]];
          if (side > 0) D.quad(p[1], p[0], p[3], p[2], colour, [uv[1], uv[0], uv[3], uv[2]]); else D.quad(p[0], p[1], p[2], p[3], colour, uv);
        }
      }
      if (kind === "bricked") into.setLaid(undefined);
      // Windows (and now and then a door) in the bricked-up infills.
      if (kind === "bricked" && look.windows && ctx.detail !== "plain") {
        const w = look.windows, glass = drawer(ctx.bucketOf(SLOT.glass)), dark: Rgb = [0.22, 0.26, 0.3];
        const door = unit(seed, archNo, 0x6d2b79f5) < w.doorShare;
        const count = Math.max(1, Math.floor((e - b - 1) / w.everyM));
        for (let n = 0; n < count; n++) {
          const c = b + (e - b) * (n + 0.5) / count;
          const isDoor = door && n === Math.floor(count / 2);
          const y0 = isDoor ? g : g + w.sillM - 0.5, y1 = isDoor ? g + 2.3 : y0 + w.heightM;
          const hw = (isDoor ? 1.1 : w.widthM) / 2;
          if (y1 > arch.at(c) - 0.3) continue;
          for (const side of [-1, 1]) {
            const off = side * (inset + 0.02);
            const p = [at(c - hw, off, y0), at(c + hw, off, y0), at(c + hw, off, y1), at(c - hw, off, y1)] as Vec3[];
            const uv: [number, number][] = [[0, 0], [1, 0], [1, 1], [0, 1]];
            if (side > 0) glass.quad(p[1], p[0], p[3], p[2], dark, uv); else glass.quad(p[0], p[1], p[2], p[3], dark, uv);
          }
        }
      }
    });
  }
  const stoneB = ctx.bucketOf(MATERIAL.stone), S = drawer(stoneB);
  const box = (B: Drawer, a0: number, a1: number, l: number, r: number, y0: number, y1: number, colour: Rgb) => {
    const c = (arc: number, off: number, y: number) => at(arc, off, y);
    const uv = (u0: number, u1: number, v0: number, v1: number): [number, number][] => [[u0, v0], [u1, v0], [u1, v1], [u0, v1]];
    B.quad(c(a0, l, y1), c(a1, l, y1), c(a1, r, y1), c(a0, r, y1), colour, uv(a0, a1, l, r));
    B.quad(c(a0, r, y0), c(a1, r, y0), c(a1, l, y0), c(a0, l, y0), colour, uv(a0, a1, r, l));
    B.quad(c(a0, l, y0), c(a1, l, y0), c(a1, l, y1), c(a0, l, y1), colour, uv(a0, a1, y0, y1));
    B.quad(c(a1, r, y0), c(a0, r, y0), c(a0, r, y1), c(a1, r, y1), colour, uv(a1, a0, y0, y1));
    B.quad(c(a0, r, y0), c(a0, l, y0), c(a0, l, y1), c(a0, r, y1), colour, uv(r, l, y0, y1));
    B.quad(c(a1, l, y0), c(a1, r, y0), c(a1, r, y1), c(a1, l, y1), colour, uv(l, r, y0, y1));
  };
  if (piece.kind === "girder") {
    const span = (v.girder_spans ?? [])[piece.girder ?? 0];
    const railB = drawer(ctx.bucketOf(MATERIAL.railing));
    // Two plate girders under the rails and the deck plate between them.
    for (const side of [-1, 1]) box(railB, piece.from, piece.to, side * half, side * (half - 0.5), top - 2.2, top + PARAPET_M * 0.4, iron);
    box(railB, piece.from, piece.to, half - 0.5, -half + 0.5, top - 0.6, top - 0.2, iron);
    // Columns on the support lines: each support is a row of columns across (or one column on an island).
    const columns = span?.columns ?? "pier";
    for (const sup of span?.supports ?? []) {
      const arc = Number.isFinite(Number(sup.arc_m)) ? Number(sup.arc_m) : (piece.from + piece.to) / 2;
      const across = sup.kind === "island" ? [Number(sup.across_m ?? 0)] : [-half + 1.2, 0, half - 1.2];
      for (const off of across) {
        const y0 = foot(arc), y1 = top - 2.2;
        if (columns === "pier") box(S, arc - 0.6, arc + 0.6, off + 0.6, off - 0.6, y0, y1, stone);
        else {
          const r = columns === "drum" ? 0.45 : columns === "hartung" ? 0.22 : 0.18;
          box(railB, arc - r, arc + r, off + r, off - r, y0, y1, iron);
          // Cast-iron and Hartung columns flare into a capital under the girder.
          if (columns !== "drum") box(railB, arc - 2 * r, arc + 2 * r, off + 2 * r, off - 2 * r, y1 - 0.6, y1, iron);
        }
      }
    }
  }
  // The parapet and the coping on both sides.
  for (const side of [-1, 1]) box(S, piece.from, piece.to, side * half, side * (half - 0.35), top, top + PARAPET_M, stone);
  // Parked trains on the tracks at rich detail, where the style keeps them.
  if (ctx.detail === "rich" && look.parkedTrains && piece.kind === "arches" && unit(seed, Math.round(piece.from), 0x2545f491) < 0.5) {
    const T = drawer(ctx.bucketOf(MATERIAL.railing)), car: Rgb = [0.62, 0.16, 0.12], roof: Rgb = [0.3, 0.3, 0.32];
    const track = half > 3.5 ? -half / 2 + 0.5 : 0;
    for (let a = piece.from + 2; a + 19 < piece.to; a += 20.5) {
      box(T, a, a + 19.5, track + 1.4, track - 1.4, top + 0.9, top + 3.9, car);
      box(T, a + 0.4, a + 19.1, track + 1.2, track - 1.2, top + 3.9, top + 4.2, roof);
    }
  }
  return true;
}
