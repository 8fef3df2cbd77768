// Bridges and quay walls: the structures that carry ways over water and the
// walls where ground meets water. They are appended to the building chunks.

import type { World } from "../world/read";
import { BRIDGE_PASSES } from "./keys";
import type { Bucket, Vec3 } from "./mesh";
import { groundHeightAt } from "./ways";
import { ringPiece, type WaterBody } from "./water";

export const DECK_DEPTH: Record<string, number> = { steel_girder: 1.25, haunched_beam: 0.9, stone_arch: 1, tied_arch: 1.1, steel_truss: 0.8 };
export const QUAY_PIECE_M = 40;
export const MATERIALS = ["wall", "roof", "bridge kit", "stone", "railing", "concrete"] as const;
export const MATERIAL = Object.fromEntries(MATERIALS.map((m, i) => [m, i])) as Record<(typeof MATERIALS)[number], number>;

export interface BridgeKit {
  line: { x: number; y: number; z: number; arc: number }[];   // the deck's centre line with road heights
  width: number;
  kind: string;
  piers: { x: number; z: number; y: number; arc: number }[];
  floor: number;                                                // water level, way or lowest ground
  stoneSpans?: number[];                                        // deck-arch spans laid as stone arches
  archRise?: number;                                            // a deck arch's rise as a share of its span
}

export const SPAN_FORMS = ["steel_girder", "haunched_beam", "stone_arch", "tied_arch", "steel_truss", "deck_arch"] as const;
export const deckArchRibs = (width: number) => Math.min(8, Math.max(4, Math.round(width / 3.5)));
export const tiedArchRise = (span: number) => Math.max(6.5, 0.16 * span);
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

// A square column turned by an angle about the vertical.
function turnedColumn(bucket: Bucket, x: number, z: number, half: number, from: number, to: number, angle: number): void {
  const c = Math.cos(angle) * half, s = Math.sin(angle) * half;
  const ring = [[-c + s, -s - c], [c + s, s - c], [c - s, s + c], [-c - s, -s + c]];
  bucket.box([...ring.map(([dx, dz]): Vec3 => [x + dx, from, z + dz]), ...ring.map(([dx, dz]): Vec3 => [x + dx, to, z + dz])]);
}

// The body of each span form, under and over the deck.
const FORM_BODIES: Record<(typeof SPAN_FORMS)[number], (kit: BridgeKit, bucketOf: (m: number) => Bucket) => void> = {
  steel_girder: (kit, bucketOf) => {
    const h = kit.width / 2, paint = bucketOf(MATERIAL["bridge kit"]), stone = bucketOf(MATERIAL.stone);
    slab(paint, kit, h, h - 0.05, 0.2, -1.25);
    slab(paint, kit, -h + 0.05, -h, 0.2, -1.25);
    for (const third of [-kit.width / 6, kit.width / 6]) slab(paint, kit, third + 0.15, third - 0.15, -0.35, -1.15);
    for (const p of kit.piers) column(stone, p.x, p.z, 0.9, kit.floor - 1, p.y - 1.25);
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
      const d = deckAt(kit, p.arc), wall = Math.max(0.5, (kit.width - 2) / 2);
      // A pier wall across the deck (its length less 2 m), 3.4 m thick, up to 0.9 m above the floor, carrying two columns.
      profiled(concrete, kit, wall, -wall, p.arc - 1.7, p.arc + 1.7, () => kit.floor + 0.9 - d.y, () => kit.floor - 1 - d.y, 3.4);
      for (const side of [1, -1]) {
        const c = lift(d, side * (h - 1.2), 0);
        column(concrete, c[0], c[2], 0.9, kit.floor + 0.9, p.y - haunchDepth(0));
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
      for (let s = a + 3.5; s < b - 0.5; s += 7) {
        if (arch(s) - 0.9 <= 5.5) continue;
        const d = deckAt(kit, s);
        strut(paint, lift(d, h + 0.4, arch(s) + 0.25), lift(d, -h - 0.4, arch(s) + 0.25), 0.12);
      }
    }
    for (const p of kit.piers) column(bucketOf(MATERIAL.stone), p.x, p.z, 0.9, kit.floor - 1, p.y - 1.1);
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
    for (const p of kit.piers) column(bucketOf(MATERIAL.stone), p.x, p.z, 0.9, kit.floor - 1, p.y - 0.8);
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
      const d = deckAt(kit, p.arc);
      profiled(stone, kit, h, -h, p.arc - 0.9, p.arc + 0.9, () => -0.35, () => kit.floor - 1 - d.y, 1.8);
      for (const side of [1, -1]) {
        const c = lift(d, side * (h + 0.4), 0);
        turnedColumn(stone, c[0], c[2], 0.6, kit.floor - 1, kit.floor + 1.5, Math.PI / 4);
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
  for (const p of piers ? kit.piers : []) {
    const d = deckAt(kit, p.arc);
    profiled(stone, kit, h + 0.1, -h - 0.1, p.arc - 1.3, p.arc + 1.3, () => 0, () => kit.floor - 1 - d.y, 2.6);
    for (const side of [1, -1]) {
      const c = lift(d, side * (h + 0.1), 0);
      turnedColumn(stone, c[0], c[2], 1.3, kit.floor - 1, kit.floor + 1.2, Math.PI / 4);
      const pil = lift(d, side * (h + 0.35), 0);
      column(stone, pil[0], pil[2], 0.35, d.y - 1, d.y + (kit.width > 10 ? 4.2 : 2.4));
    }
  }
}

// The deck line of a bridge from its first run over its way.
export function bridgeKit(world: World, bridge: Record<string, unknown>): BridgeKit | undefined {
  const runs = Array.isArray(bridge.runs) ? bridge.runs : [];
  const run = runs[0];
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
  if (line.length < 2) return undefined;
  let floor = Math.min(...line.map((p) => p.y)) - 4;
  const beneath = bridge.beneath as { water?: { body: number } } | string | undefined;
  if (typeof beneath === "object" && beneath?.water) {
    const body = (world.water ?? [])[beneath.water.body] as WaterBody | undefined;
    if (body) floor = body.level_m;
  } else if (beneath === "ground") {
    floor = Math.min(...line.map((p) => groundHeightAt(world, p.x, p.z) ?? p.y));
  }
  const piers = (Array.isArray(bridge.piers) ? bridge.piers : []).map((p: { arc_m: number }) => {
    const a = Number(p.arc_m);
    const k = line.findIndex((q, i) => i + 1 < line.length && line[i + 1].arc >= a);
    const i = Math.max(0, k);
    const q = line[i], r = line[Math.min(line.length - 1, i + 1)];
    const f = r.arc === q.arc ? 0 : (a - q.arc) / (r.arc - q.arc);
    return { x: q.x + (r.x - q.x) * f, z: q.z + (r.z - q.z) * f, y: q.y + (r.y - q.y) * f, arc: a };
  });
  const stoneSpans = Array.isArray(bridge.stone_spans) ? bridge.stone_spans.map(Number) : [];
  const rise = typeof bridge.arch === "object" && bridge.arch && Number.isFinite(Number((bridge.arch as { rise?: number }).rise)) ? Number((bridge.arch as { rise: number }).rise) : 0.1;
  return { line, width: Number(way.width_m ?? 6), kind: String(bridge.kind ?? ""), piers, floor, stoneSpans, archRise: rise };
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
  kit: (kit, bucketOf) => FORM_BODIES[kit.kind as (typeof SPAN_FORMS)[number]]?.(kit, bucketOf),
  // The haunched beam carries a painted slab of its own; the stone arch is solid.
  roads: (kit, bucketOf) => {
    if (kit.kind !== "haunched_beam" && kit.kind !== "stone_arch") slab(bucketOf(MATERIAL.concrete), kit, kit.width / 2, -kit.width / 2, 0.02, -0.35);
  },
  every0: (kit, bucketOf) => {
    if (kit.kind === "stone_arch" || (kit.kind === "deck_arch" && (kit.stoneSpans?.length ?? 0) > 0 && spansOf(kit).every((_, i) => kit.stoneSpans!.includes(i)))) return balustrade(kit, bucketOf);
    // Railing posts every 1.6 m just outside each edge, and the bar on top.
    const rail = bucketOf(MATERIAL.railing);
    const L = kit.line;
    for (let i = 0; i + 1 < L.length; i++) {
      const a = L[i], b = L[i + 1];
      const len = Math.hypot(b.x - a.x, b.z - a.z);
      if (len === 0) continue;
      const sx = -(b.z - a.z) / len, sz = (b.x - a.x) / len;
      for (let s = 0; s < len; s += 1.6) {
        const f = s / len, y = a.y + (b.y - a.y) * f;
        for (const side of [1, -1]) {
          const off = side * (kit.width / 2 + 0.36);
          column(rail, a.x + (b.x - a.x) * f + sx * off, a.z + (b.z - a.z) * f + sz * off, 0.06, y, y + 1.1);
        }
      }
    }
    slab(rail, kit, kit.width / 2 + 0.42, kit.width / 2 + 0.3, 1.15, 1.05);
    slab(rail, kit, -kit.width / 2 - 0.3, -kit.width / 2 - 0.42, 1.15, 1.05);
  },
  every1: () => {}, every2: () => {}, every3: () => {},
  wallsLaid: () => {},
  walls: (kit, bucketOf) => {
    // Abutment walls under both ends, down to the floor.
    const stone = bucketOf(MATERIAL.stone);
    for (const p of [kit.line[0], kit.line[kit.line.length - 1]]) column(stone, p.x, p.z, kit.width / 2, kit.floor - 1, p.y - 0.35);
  },
  wallsEvery: () => {},
  apron0Roads: () => {}, apron0Laid: () => {},
  apron0: (kit, bucketOf) => apron(kit, bucketOf, 0),
  apron0Every: () => {}, apron1Roads: () => {}, apron1Laid: () => {},
  apron1: (kit, bucketOf) => apron(kit, bucketOf, 1),
  apron1Every: () => {},
};

// Stone balusters 0.14 m square every 0.32 m between posts 0.5 m square every 3.25 m.
function balustrade(kit: BridgeKit, bucketOf: (m: number) => Bucket): void {
  const stone = bucketOf(MATERIAL.stone), h = kit.width / 2;
  const L = kit.line, from = L[0].arc, to = L[L.length - 1].arc;
  for (const side of [1, -1]) {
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
}

function apron(kit: BridgeKit, bucketOf: (m: number) => Bucket, end: 0 | 1): void {
  const L = kit.line;
  const p = end ? L[L.length - 1] : L[0], q = end ? L[L.length - 2] : L[1];
  const l = Math.hypot(p.x - q.x, p.z - q.z) || 1;
  const ux = (p.x - q.x) / l, uz = (p.z - q.z) / l;
  const x = p.x + ux * 1.5, z = p.z + uz * 1.5;
  column(bucketOf(MATERIAL.stone), x, z, kit.width / 2 + 0.5, p.y - 1.5, p.y - 0.05);
}

export interface QuayPiece { body: number; edge: number; a: number[]; b: number[]; kind: string; level: number }

// Every quay or pitched-stone edge cut into pieces of at most 40 m.
export function quayPieces(world: World): QuayPiece[] {
  const out: QuayPiece[] = [];
  (world.water_edges ?? []).forEach((edge: { body: number; kind: string; from?: number; to?: number }, e: number) => {
    if (edge.kind !== "quay" && edge.kind !== "pitched_stone") return;
    const body = (world.water ?? [])[edge.body] as WaterBody | undefined;
    if (!body) return;
    for (const [a, b] of ringPiece(body.polygon, Number(edge.from ?? 0), Number(edge.to ?? Infinity))) {
      const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
      const n = Math.max(1, Math.ceil(len / QUAY_PIECE_M));
      for (let k = 0; k < n; k++) {
        const p = (t: number) => [a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t];
        out.push({ body: edge.body, edge: e, a: p(k / n), b: p((k + 1) / n), kind: edge.kind, level: body.level_m });
      }
    }
  });
  return out;
}

// A wall from the ground down to the water with a coping; pitched stone slopes back.
export function appendQuay(world: World, piece: QuayPiece, bucketOf: (m: number) => Bucket): boolean {
  const [ax, az] = piece.a, [bx, bz] = piece.b;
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
  // Coping: a slab 0.5 m deep on the wall's top.
  const c = (x: number, z: number, g: number, back: number, up: number): Vec3 => [x + nx * back, g + up, z + nz * back];
  stone.box([c(ax, az, ga, -0.1, -0.05), c(bx, bz, gb, -0.1, -0.05), c(bx, bz, gb, 0.5, -0.05), c(ax, az, ga, 0.5, -0.05),
    c(ax, az, ga, -0.1, 0.15), c(bx, bz, gb, -0.1, 0.15), c(bx, bz, gb, 0.5, 0.15), c(ax, az, ga, 0.5, 0.15)]);
  return true;
}
