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
  piers: { x: number; z: number; y: number }[];
  floor: number;                                                // water level, way or lowest ground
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
    return { x: q.x + (r.x - q.x) * f, z: q.z + (r.z - q.z) * f, y: q.y + (r.y - q.y) * f };
  });
  return { line, width: Number(way.width_m ?? 6), kind: String(bridge.kind ?? ""), piers, floor };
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
  kit: (kit, bucketOf) => {
    const depth = DECK_DEPTH[kit.kind] ?? 1;
    const h = kit.width / 2;
    const paint = bucketOf(MATERIAL["bridge kit"]);
    // Fascias from the girder bottom to 0.2 m above the deck.
    slab(paint, kit, h, h - 0.05, 0.2, -depth);
    slab(paint, kit, -h + 0.05, -h, 0.2, -depth);
    if (kit.kind === "steel_girder") {
      for (const third of [-kit.width / 6, kit.width / 6]) slab(paint, kit, third + 0.15, third - 0.15, -0.35, -1.15);
    }
    const stone = bucketOf(MATERIAL.stone);
    for (const p of kit.piers) column(stone, p.x, p.z, 0.9, kit.floor - 1, p.y - depth);
  },
  roads: (kit, bucketOf) => slab(bucketOf(MATERIAL.concrete), kit, kit.width / 2, -kit.width / 2, 0.02, -0.35),
  every0: (kit, bucketOf) => {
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
