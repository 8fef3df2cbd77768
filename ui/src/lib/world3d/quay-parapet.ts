// A parapet along the quay walls of styles that set one (London's river
// walls): a stone wall standing on the coping at the water's edge, capped by
// its own coping, in the city's quay stone. It opens where a bridge's deck
// meets the quay (the bridge carries its own parapet on) and at a boat's
// mooring beside the wall, so nothing walks or rides into it.

import type { World } from "../world/read";
import type { CityStyle } from "./city/styles";
import type { Bucket, Vec3 } from "./mesh";
import { bridgeKit, MATERIAL, type QuayPiece } from "./structures";
import { groundHeightAt } from "./ways";

export type QuayParapet = NonNullable<CityStyle["quayParapet"]>;

// The quay wall's coping (drawn with the wall): its top stands this far above the ground.
export const QUAY_COPING_TOP_M = 0.15;
// The opening kept where a bridge's deck meets the quay: beyond the deck's half width (ours).
export const BRIDGE_OPENING_M = 0.5;
// A mooring this close to a quay wall opens the parapet this wide, centred on the boat (ours).
export const MOORING_REACH_M = 4;
export const MOORING_OPENING_M = 2.4;
// The parapet's body reaches this far below the ground on the land side.
const PARAPET_FOOT_M = 0.05;
// Openings are found by stepping along each side of the wall this finely.
const STEP_M = 0.25;

// A place the parapet opens: within r of the segment a–b (a point when a equals b).
export interface QuayOpening { ax: number; az: number; bx: number; bz: number; r: number }

function distance(o: QuayOpening, x: number, z: number): number {
  const dx = o.bx - o.ax, dz = o.bz - o.az, l2 = dx * dx + dz * dz;
  const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((x - o.ax) * dx + (z - o.az) * dz) / l2));
  return Math.hypot(o.ax + dx * t - x, o.az + dz * t - z);
}
export const inOpening = (openings: QuayOpening[], x: number, z: number): boolean => openings.some((o) => distance(o, x, z) <= o.r);

function inside(ring: number[][], x: number, z: number): boolean {
  let hit = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [ax, az] = ring[i], [bx, bz] = ring[j];
    if ((az > z) !== (bz > z) && x < ((bx - ax) * (z - az)) / (bz - az) + ax) hit = !hit;
  }
  return hit;
}

// The unit normal of the side a–b of a water body's edge that points onto
// the land, away from the body, whichever way its ring runs.
export function landSide(world: World, body: number, a: number[], b: number[]): [number, number] {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]) || 1;
  const ux = (b[0] - a[0]) / len, uz = (b[1] - a[1]) / len;
  const ring = ((world.water ?? [])[body] as { polygon?: number[][] } | undefined)?.polygon ?? [];
  const sign = inside(ring, (a[0] + b[0]) / 2 - uz, (a[1] + b[1]) / 2 + ux) ? -1 : 1;
  return [-uz * sign, ux * sign];
}

// Where the world's quay parapets open: every bridge deck (a landmark's own
// bridges too) and every mooring near a quay piece.
export function quayParapetOpenings(world: World, pieces: QuayPiece[]): QuayOpening[] {
  const out: QuayOpening[] = [];
  for (const b of (world.bridges ?? []) as Record<string, unknown>[]) {
    const kit = bridgeKit(world, b);
    if (!kit) continue;
    for (let i = 0; i + 1 < kit.line.length; i++) {
      const p = kit.line[i], q = kit.line[i + 1];
      out.push({ ax: p.x, az: p.z, bx: q.x, bz: q.z, r: kit.width / 2 + BRIDGE_OPENING_M });
    }
  }
  const moorings = ((world as { park_life?: { moorings?: { x: number; z: number }[] } }).park_life?.moorings ?? []);
  for (const m of moorings) {
    if (!Number.isFinite(m.x) || !Number.isFinite(m.z)) continue;
    // The point of the nearest wall the boat lies beside.
    let best: { d: number; x: number; z: number } | undefined;
    for (const piece of pieces) for (let i = 0; i + 1 < piece.points.length; i++) {
      const [ax, az] = piece.points[i], [bx, bz] = piece.points[i + 1];
      const dx = bx - ax, dz = bz - az, l2 = dx * dx + dz * dz;
      const t = l2 === 0 ? 0 : Math.max(0, Math.min(1, ((m.x - ax) * dx + (m.z - az) * dz) / l2));
      const x = ax + dx * t, z = az + dz * t, d = Math.hypot(x - m.x, z - m.z);
      if (!best || d < best.d) best = { d, x, z };
    }
    if (best && best.d <= MOORING_REACH_M) out.push({ ax: best.x, az: best.z, bx: best.x, bz: best.z, r: MOORING_OPENING_M / 2 });
  }
  return out;
}

// The stretches [from, to] (metres along a side of length len) where the parapet stands.
export function parapetRuns(a: number[], b: number[], openings: QuayOpening[]): [number, number][] {
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  if (!(len > 1e-6)) return [];
  const near = openings.filter((o) => {
    const r = o.r + len;
    return Math.min(o.ax, o.bx) - r <= Math.max(a[0], b[0]) && Math.max(o.ax, o.bx) + r >= Math.min(a[0], b[0])
      && Math.min(o.az, o.bz) - r <= Math.max(a[1], b[1]) && Math.max(o.az, o.bz) + r >= Math.min(a[1], b[1]);
  });
  if (near.length === 0) return [[0, len]];
  const n = Math.max(1, Math.ceil(len / STEP_M));
  const runs: [number, number][] = [];
  let start: number | undefined;
  for (let k = 0; k <= n; k++) {
    const s = (len * k) / n, f = s / len;
    const open = inOpening(near, a[0] + (b[0] - a[0]) * f, a[1] + (b[1] - a[1]) * f);
    if (!open && start === undefined) start = k === 0 ? 0 : s - STEP_M / 2;
    if (open && start !== undefined) { if (s - STEP_M / 2 > start) runs.push([start, s - STEP_M / 2]); start = undefined; }
  }
  if (start !== undefined && len > start) runs.push([start, len]);
  return runs;
}

// The parapet of a quay piece ("quay" edges only: pitched stone slopes back
// from the water and carries none). At a corner inside the
// piece it runs on by half its thickness so the corner is closed. Its water
// face stands over the water's edge, its body on the land side.
export function appendQuayParapet(world: World, piece: QuayPiece, cfg: QuayParapet, openings: QuayOpening[], bucketOf: (m: number) => Bucket): boolean {
  if (piece.kind !== "quay" || !(cfg.heightM > 0) || !(cfg.thicknessM > 0)) return false;
  const stone = bucketOf(MATERIAL.stone);
  let drawn = false;
  const pts = piece.points;
  for (let i = 0; i + 1 < pts.length; i++) {
    const a = pts[i], b = pts[i + 1];
    const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
    if (len < 1e-6) continue;
    const ga = groundHeightAt(world, a[0], a[1]), gb = groundHeightAt(world, b[0], b[1]);
    if (ga === undefined || gb === undefined) continue;
    const ux = (b[0] - a[0]) / len, uz = (b[1] - a[1]) / len;
    const [nx, nz] = landSide(world, piece.body, a, b);
    for (const [s0, s1] of parapetRuns(a, b, openings)) {
      const e0 = s0 === 0 && i > 0 ? -cfg.thicknessM / 2 : 0;
      const e1 = s1 >= len - 1e-9 && i + 2 < pts.length ? cfg.thicknessM / 2 : 0;
      // Heights from the coping's top; the body starts a little below the ground so no gap shows on the land side.
      const at = (s: number, back: number, up: number): Vec3 => {
        const f = Math.min(1, Math.max(0, s / len));
        return [a[0] + ux * s + nx * back, ga + (gb - ga) * f + QUAY_COPING_TOP_M + up, a[1] + uz * s + nz * back];
      };
      const body = (p: number, q: number, back0: number, back1: number, y0: number, y1: number): Vec3[] =>
        [at(p, back0, y0), at(q, back0, y0), at(q, back1, y0), at(p, back1, y0), at(p, back0, y1), at(q, back0, y1), at(q, back1, y1), at(p, back1, y1)];
      const wallTop = cfg.heightM - cfg.copingM;
      stone.box(body(s0 + e0, s1 + e1, 0, cfg.thicknessM, -QUAY_COPING_TOP_M - PARAPET_FOOT_M, wallTop));
      if (cfg.copingM > 0) stone.box(body(s0 + e0, s1 + e1, -cfg.copingOverhangM, cfg.thicknessM + cfg.copingOverhangM, wallTop, cfg.heightM));
      drawn = true;
    }
  }
  return drawn;
}
