// Landmarks: the registry from catalogue key to builder, the builders of the
// landmarks our worlds place, and how a landmark lands in a chunk's buckets
// (material slots, laid codes from the key's seed, turning parts apart).

import type { Bucket } from "../mesh";
import { foldedFnv } from "./choice";
import type { Rgb } from "./colour";
import type { Detail } from "./elements";
import { footing, footPoint, KitError, LandmarkKit, type Kp, type TurningOut, type WorldLandmark } from "./landmark-kit";
import CATALOGUE from "./landmark-catalogue.json";
import { laidCodeOf } from "./laid-table";
import { landmarkContext, pavementHeight, pavementsNear, planRing, type LandmarkContext, type ViaductEnd } from "./landmark-context";
import { MURAL_FACE_M, MURALS, muralPieces, pieceUv } from "./murals";
import type { World } from "../../world/read";
import { LANDMARK_SLOT, SLOT } from "./slots";

export interface CatalogueEntry { key: string; name: string; wikidata: string; anchor: [number, number]; bearing_deg: number; clearing_m: number; use_class?: string; [k: string]: unknown }
export const LANDMARK_CATALOGUE = CATALOGUE as CatalogueEntry[];
export const catalogueEntry = (key: string) => LANDMARK_CATALOGUE.find((e) => e.key === key);

export type { LandmarkContext };
export type LandmarkBuilder = (kit: LandmarkKit, l: WorldLandmark, detail: Detail, ctx: LandmarkContext) => void;

const CONCRETE: Rgb = [0.62, 0.61, 0.58], SPHERE: Rgb = [0.55, 0.58, 0.62], DARK_GLASS: Rgb = [0.08, 0.1, 0.13];
const RED: Rgb = [0.7, 0.06, 0.05], WHITE: Rgb = [0.9, 0.9, 0.88];

// The television tower: shaft, sphere with its window band, collars and the
// banded antenna, one "wall" piece, the same at every detail.
export const fernsehturm: LandmarkBuilder = (kit) => {
  const centre = 213.78, R = 16;
  const under = centre - Math.sqrt(R * R - 4.5 * 4.5);
  kit.lathe("wall", [[kit.foot(0), 9], [20, 9], [90, 6.95], [165, 5.1], [under, 4.5]], 24, CONCRETE);
  const lats = Array.from({ length: 21 }, (_, i) => centre - R * Math.cos((Math.PI * i) / 20));
  const heights = [...new Set([...lats, 203.78, 211.28])].sort((a, b) => a - b);
  const profile = heights.map((h): [number, number] => [h, Math.sqrt(Math.max(0, R * R - (h - centre) ** 2))]);
  kit.lathe("wall", profile, 32, (h0, h1) => (h0 >= 203.78 - 1e-6 && h1 <= 211.28 + 1e-6 ? DARK_GLASS : SPHERE));
  const topOfSphere = centre + R;
  kit.lathe("wall", [[topOfSphere, 8.2], [253, 8.2]], 24, CONCRETE);
  kit.disc("wall", [0, 0, 253], 8.2, 24, CONCRETE);
  kit.lathe("wall", [[241, 9.5], [244, 9.5]], 24, CONCRETE);
  kit.disc("wall", [0, 0, 244], 9.5, 24, CONCRETE);
  kit.disc("wall", [0, 0, 241], 9.5, 24, CONCRETE);
  const band = (h: number) => (Math.min(6, Math.floor(((h - 253) / 115) * 7)) % 2 === 0 ? RED : WHITE);
  const radius = (h: number) => (h < 268 ? 3.5 : h < 300 ? 1.95 : h < 358 ? 1 : 1 - ((h - 358) / 10) * 0.7);
  const cuts = [...new Set([253, 268, 300, 358, 368, ...Array.from({ length: 8 }, (_, i) => 253 + (115 * i) / 7)])].sort((a, b) => a - b);
  for (let i = 0; i + 1 < cuts.length; i++) {
    const h0 = cuts[i], h1 = cuts[i + 1], mid = (h0 + h1) / 2;
    const r0 = radius(h0 + 1e-6), r1 = h1 <= 358 ? r0 : radius(h1);
    kit.lathe("wall", [[h0, r0], [h1, r1]], 8, band(mid));
  }
  for (const [r, a, b] of [[2.9, 301, 304], [2.4, 326, 329]]) {
    kit.lathe("wall", [[a, r], [b, r]], 8, band((a + b) / 2));
    kit.disc("wall", [0, 0, b], r, 8, band((a + b) / 2));
  }
};

// A great wheel on two raked legs: rim, spokes and gondolas turn about the
// axle once every 30 minutes.
export const greatWheel: LandmarkBuilder = (kit, _l, detail) => {
  const axleH = 36, R = 32, steel: Rgb = [0.86, 0.87, 0.88], legs: Rgb = [0.78, 0.79, 0.8];
  for (const side of [-1, 1]) {
    kit.strut("wall", [0, side * 3, axleH], [-14, side * 12, kit.foot(0)], 0.6, legs);
    kit.strut("wall", [0, side * 3, axleH], [14, side * 12, kit.foot(0)], 0.6, legs);
  }
  kit.block("wall", -16, 16, -13, 13, 0, 0.6, [0.5, 0.5, 0.52]);
  const n = detail === "plain" ? 16 : 32;
  kit.turning([0, 0, axleH], [0, 1, 0], 1800, () => {
    const rim = (t: number, r: number, c: number): [number, number, number] => [r * Math.cos(t), c, axleH + r * Math.sin(t)];
    for (let i = 0; i < n; i++) {
      const t0 = (2 * Math.PI * i) / n, t1 = (2 * Math.PI * (i + 1)) / n;
      for (const c of [-1.5, 1.5]) kit.strut("wall", rim(t0, R, c), rim(t1, R, c), 0.35, steel);
      kit.strut("wall", rim(t0, 1, 0), rim(t0, R, (i % 2 ? 1.5 : -1.5)), 0.08, steel);
      if (detail !== "plain") kit.strut("wall", rim(t0, R, -1.5), rim(t0, R, 1.5), 0.12, steel);
    }
    for (let i = 0; i < 24; i++) {
      const t = (2 * Math.PI * i) / 24, c: [number, number, number] = [(R + 2.2) * Math.cos(t), 0, axleH + (R + 2.2) * Math.sin(t) - 1.5];
      kit.gondola(c, () => {
        kit.block("glass", c[0] - 1.6, c[0] + 1.6, c[1] - 1.2, c[1] + 1.2, c[2] - 1.2, c[2] + 1.2, [0.55, 0.7, 0.8]);
        kit.block("wall", c[0] - 1.7, c[0] + 1.7, c[1] - 1.3, c[1] + 1.3, c[2] + 1.2, c[2] + 1.4, steel);
      });
    }
  });
};

// A brick river bridge on arches with two turreted towers at its middle; it
// carries the way itself, so the bridge kit leaves that bridge out.
export const brickBridge: LandmarkBuilder = (kit, l, detail, ctx) => {
  const brick: Rgb = [0.55, 0.27, 0.2], stone: Rgb = [0.72, 0.68, 0.6];
  // Its length from the bridge it carries when the world gives none.
  const carried = ctx.bridges[0]?.line, alongs = carried?.map((p) => p[0]) ?? [];
  const length = Number(l.length_m ?? (alongs.length ? Math.max(...alongs) - Math.min(...alongs) : 70)), width = Number(l.width_m ?? 14), deck = Number(l.deck_m ?? 5);
  const arches = Math.max(3, Math.round(length / 14));
  const span = length / arches;
  kit.laid("stadtbahn-red", brick, () => {
    for (let i = 0; i < arches; i++) {
      const a0 = -length / 2 + i * span;
      kit.block("wall", a0, a0 + 1.6, -width / 2, width / 2, 0, deck - 0.8, brick);
      kit.arch("wall", a0 + 1.6, a0 + span, -width / 2, width / 2, deck - 0.8 - (span - 1.6) / 2, 0.8, brick, detail === "plain" ? 4 : 8);
    }
    kit.block("wall", length / 2 - 1.6, length / 2, -width / 2, width / 2, 0, deck - 0.8, brick);
    for (const side of [-1, 1]) kit.block("wall", -length / 2, length / 2, side * width / 2 - side * 0.5, side * width / 2, deck - 0.8, deck + 1.1, brick);
    for (const side of [-1, 1]) {
      kit.block("wall", -4, 4, side * (width / 2 + 1) - 4, side * (width / 2 + 1) + 4, deck, deck + 24, brick);
    }
  });
  for (const side of [-1, 1]) {
    const c = side * (width / 2 + 1);
    kit.block("wall", -4.3, 4.3, c - 4.3, c + 4.3, deck + 24, deck + 25, stone);
    kit.frustum("wall", [0, c], 3.2, 0.2, deck + 25, deck + 32, detail === "plain" ? 4 : 8, [0.4, 0.44, 0.42]);
    if (detail !== "plain") for (const a of [-3.6, 3.6]) for (const cc of [-3.6, 3.6]) kit.frustum("wall", [a, c + cc], 0.7, 0.1, deck + 25, deck + 28, 6, [0.4, 0.44, 0.42]);
    kit.block("glass", -4.05, 4.05, c - 1.2, c + 1.2, deck + 16, deck + 20, DARK_GLASS);
  }
  kit.block("paving", -length / 2, length / 2, -width / 2 + 0.5, width / 2 - 0.5, deck - 0.3, deck - 0.05, [0.36, 0.36, 0.37]);
  // A railway that ends at the bridge crosses on an arcade of its own beside the road, from its end to the far bank.
  for (const end of ctx.viaductEnds) upperDeck(kit, end, length, width, deck, detail, brick);
};

// An arcaded rail deck along the bridge's side nearer the viaduct's end,
// at the viaduct's deck height and as wide as its face, from that end to the
// bridge's other end.
export const ARCADE_BAY_M = 4.2;
function upperDeck(kit: LandmarkKit, end: ViaductEnd, length: number, width: number, deck: number, detail: Detail, brick: Rgb): void {
  const side = end.across < 0 ? -1 : 1, c0 = side * (width / 2 - 0.5), c1 = c0 + side * end.span;
  const [lo, hi] = [Math.min(c0, c1), Math.max(c0, c1)];
  const from = Math.max(-length / 2, Math.min(length / 2, end.along)), to = from >= 0 ? -length / 2 : length / 2;
  const a0 = Math.min(from, to), a1 = Math.max(from, to), top = Math.max(end.deck, deck + 5);
  const bays = Math.max(1, Math.round((a1 - a0) / ARCADE_BAY_M)), bay = (a1 - a0) / bays;
  kit.laid("stadtbahn-red", brick, () => {
    for (let i = 0; i <= bays; i++) {
      const a = a0 + i * bay;
      kit.block("wall", a - 0.45, a + 0.45, lo, hi, deck, top - 1.2, brick);
      if (i < bays && detail !== "plain") kit.arch("wall", a + 0.45, a + bay - 0.45, lo, hi, top - 1.2 - (bay - 0.9) / 2, 0.5, brick, 6);
    }
    kit.block("wall", a0 - 0.45, a1 + 0.45, lo, hi, top - 1.2, top, brick);
    for (const c of [lo, hi]) kit.block("wall", a0 - 0.45, a1 + 0.45, c - 0.2, c + 0.2, top, top + 1, brick);
  });
}

// A paved apron round a landmark's foot, on the pavement where one lies
// under it (else the ground), from radius r0 to r1.
function pavedApron(kit: LandmarkKit, ctx: LandmarkContext, r0: number, r1: number, segments: number, colour: Rgb): void {
  const up = (along: number, across: number) => (ctx.pavementAt(along, across) ?? ctx.groundAt(along, across) ?? kit.baseY) - kit.baseY + 0.03;
  for (let i = 0; i < segments; i++) {
    const t0 = (2 * Math.PI * i) / segments, t1 = (2 * Math.PI * (i + 1)) / segments;
    const p = (r: number, t: number): [number, number, number] => { const a = r * Math.cos(t), c = r * Math.sin(t); return [a, c, up(a, c)]; };
    kit.face("paving", [p(r0, t0), p(r1, t0), p(r1, t1), p(r0, t1)], colour);
  }
}

// Whether the footprint edge facing as the wall p→q does (its outside to the
// right of p→q) can be seen; a wall facing no footprint edge counts as seen.
export function faceSeen(l: WorldLandmark, ctx: LandmarkContext, p: [number, number], q: [number, number]): boolean {
  const ring = planRing(l);
  if (!ring) return true;
  const normal = (a: [number, number], b: [number, number]): [number, number] => { const d = Math.hypot(b[0] - a[0], b[1] - a[1]) || 1; return [(b[1] - a[1]) / d, -(b[0] - a[0]) / d]; };
  const area = ring.reduce((s, a, i) => { const b = ring[(i + 1) % ring.length]; return s + a[0] * b[1] - b[0] * a[1]; }, 0);
  const [fa, fc] = normal(p, q);
  let best = -1, at = -1;
  ring.forEach((a, i) => {
    const [na, nc] = normal(a, ring[(i + 1) % ring.length]), k = area > 0 ? 1 : -1;
    const d = k * (na * fa + nc * fc);
    if (d > best) { best = d; at = i; }
  });
  return best < 0.9 || ctx.seenEdges[at] !== false;
}

// The wall of murals: a whitewashed concrete wall 3.6 m high along the
// bearing, its murals one after another on the face a rider sees, each cut
// where the atlas rows end.
export const MURAL_GAP_M = 0.8, MURAL_WALL_M = 0.4;
export const muralWall: LandmarkBuilder = (kit, l, detail, ctx) => {
  const concrete: Rgb = [0.86, 0.85, 0.82], white: Rgb = [1, 1, 1];
  const span = MURALS.reduce((a, m) => a + m.width_m, 0) + MURAL_GAP_M * (MURALS.length + 1);
  const length = Math.max(span, Number(l.length_m ?? 0)), half = MURAL_WALL_M / 2;
  // The face a rider sees; where both or neither are seen, the one the world names (`mural_side`, else across).
  const plus = faceSeen(l, ctx, [length / 2, 1], [-length / 2, 1]), minus = faceSeen(l, ctx, [-length / 2, -1], [length / 2, -1]);
  const side = plus === minus ? (Number(l.mural_side ?? 1) < 0 ? -1 : 1) : plus ? 1 : -1;
  kit.block("wall", -length / 2, length / 2, -half, half, 0, MURAL_FACE_M, concrete);
  if (detail !== "plain") kit.strut("wall", [-length / 2, 0, MURAL_FACE_M + 0.15], [length / 2, 0, MURAL_FACE_M + 0.15], 0.2, concrete);
  let a = -length / 2 + MURAL_GAP_M;
  const face = side * (half + 0.01);
  for (const m of MURALS) {
    for (const p of muralPieces(m)) {
      const { u0, u1, vTop, vFoot } = pieceUv(p), s0 = a + p.f0 * m.width_m, s1 = a + p.f1 * m.width_m;
      // Seen from its side, the strip reads left to right.
      const [x0, x1] = side > 0 ? [s1, s0] : [s0, s1];
      kit.texturedQuad(`mural-${p.page}`, [[x0, face, 0.02], [x1, face, 0.02], [x1, face, MURAL_FACE_M], [x0, face, MURAL_FACE_M]], [[u0, vFoot], [u1, vFoot], [u1, vTop], [u0, vTop]], white);
    }
    a += m.width_m + MURAL_GAP_M;
  }
};

// A square of towers on both sides of the way along the bearing, their faces
// to the square hung with advertising screens (each its own picture, by its
// number in u), window bays from "standard" above the screens and on the
// back faces a rider sees.
export const SCREEN_TOWERS: { along: number; depth: number; front: number; height: number; side: number }[] = [
  { along: -42, depth: 24, front: 16, height: 72, side: 1 }, { along: -14, depth: 26, front: 18, height: 96, side: 1 }, { along: 18, depth: 26, front: 16, height: 64, side: 1 }, { along: 44, depth: 22, front: 17, height: 110, side: 1 },
  { along: -40, depth: 24, front: 16, height: 84, side: -1 }, { along: -10, depth: 26, front: 17, height: 58, side: -1 }, { along: 20, depth: 28, front: 16, height: 102, side: -1 }, { along: 46, depth: 22, front: 18, height: 76, side: -1 },
];
export const screenSquare: LandmarkBuilder = (kit, l, detail, ctx) => {
  const wall: Rgb = [0.42, 0.44, 0.47], roof: Rgb = [0.3, 0.31, 0.33], black: Rgb = [0.05, 0.05, 0.06];
  let screen = 0;
  for (const t of SCREEN_TOWERS) {
    const a0 = t.along - 12, a1 = t.along + 12, inner = t.side * t.front, outer = t.side * (t.front + t.depth);
    const [c0, c1] = [Math.min(inner, outer), Math.max(inner, outer)];
    kit.block("wall", a0, a1, c0, c1, 0, t.height, wall);
    kit.block("wall", a0 + 2, a1 - 2, c0 + 2, c1 - 2, t.height, t.height + 3, roof);
    // The face to the square, outside to the right of p→q.
    const p: [number, number] = t.side > 0 ? [a0, inner] : [a1, inner], q: [number, number] = t.side > 0 ? [a1, inner] : [a0, inner];
    const f = inner - t.side * 0.15, g = inner - t.side * 0.3;
    const screens = detail === "plain" ? 1 : 1 + Math.floor(t.height / 40);
    for (let k = 0; k < screens; k++) {
      const y0 = 7 + k * 14, y1 = y0 + 11, s0 = a0 + 1.5, s1 = a1 - 1.5;
      kit.block("wall", s0 - 0.4, s1 + 0.4, Math.min(f, g), Math.max(f, g), y0 - 0.4, y1 + 0.4, black);
      const [x0, x1] = t.side > 0 ? [s0, s1] : [s1, s0];
      const c = inner - t.side * 0.31;
      kit.texturedQuad("screen", [[x0, c, y0], [x1, c, y0], [x1, c, y1], [x0, c, y1]], [[screen, 0], [screen + 1, 0], [screen + 1, 1], [screen, 1]], [1, 1, 1]);
      screen++;
    }
    // The face to the square looks on the way through it; the back face only where a rider sees it.
    if (detail === "plain") continue;
    kit.bays(p, q, { from: 7 + screens * 14, storeyM: 3.6, count: Math.max(0, Math.floor((t.height - 8 - screens * 14) / 3.6)) }, 3, 1.8, 2.2, DARK_GLASS);
    const bp: [number, number] = [q[0], outer], bq: [number, number] = [p[0], outer];
    if (faceSeen(l, ctx, bp, bq)) kit.bays(bp, bq, { from: 4, storeyM: 3.6, count: Math.floor((t.height - 6) / 3.6) }, 3, 1.8, 2.2, DARK_GLASS);
  }
};


// A clock tower: a stone shaft laid in ashlar, clock faces, a belfry and a spire.
export const clockTower: LandmarkBuilder = (kit, l, detail, ctx) => {
  const stone: Rgb = [0.78, 0.72, 0.58], roof: Rgb = [0.25, 0.3, 0.32], gold: Rgb = [0.78, 0.62, 0.28];
  kit.laid("sandstein", stone, () => {
    kit.block("wall", -6, 6, -6, 6, 0, 55, stone);
    kit.block("wall", -6.6, 6.6, -6.6, 6.6, 55, 58, stone);
  });
  for (const [a, c, n] of [[6.02, 0, 1], [-6.02, 0, 1], [0, 6.02, 0], [0, -6.02, 0]] as const) {
    if (n) kit.block("wall", a - 0.02, a + 0.02, c - 3, c + 3, 45, 51, gold); else kit.block("wall", a - 3, a + 3, c - 0.02, c + 0.02, 45, 51, gold);
  }
  // Window bays up the shaft on all four faces, from "standard".
  const faces: [number, number][] = [[6, -6], [6, 6], [-6, 6], [-6, -6]];
  if (detail !== "plain") faces.forEach((p, i) => { if (faceSeen(l, ctx, p, faces[(i + 1) % 4])) kit.bays(p, faces[(i + 1) % 4], { from: 6, storeyM: 6, count: 6 }, 5, 1.6, 3.5, DARK_GLASS); });
  kit.block("wall", -5, 5, -5, 5, 58, 66, stone);
  kit.lathe("wall", [[66, 7.2], [84, 1.2], [92, 0.1]], 4, roof, [0, 0]);
  for (const a of [-5, 5]) for (const c of [-5, 5]) kit.frustum("wall", [a, c], 0.6, 0.05, 66, 72, 4, roof);
};

// A fountain: a round basin with its rim, a pedestal with two bowls, and
// jets in the "jet" material.
export const fountain: LandmarkBuilder = (kit, _l, detail, ctx) => {
  const stone: Rgb = [0.74, 0.7, 0.62], water: Rgb = [0.62, 0.78, 0.86], bronze: Rgb = [0.28, 0.34, 0.28];
  const segs = detail === "plain" ? 16 : 32;
  pavedApron(kit, ctx, 9, 11.5, segs, stone);
  kit.lathe("wall", [[kit.foot(0), 9], [0.7, 9], [0.7, 8.4], [0.3, 8.4]], segs, stone);
  kit.disc("wall", [0, 0, 0.7], 9, segs, stone);
  kit.disc("jet", [0, 0, 0.5], 8.4, segs, water);
  kit.frustum("wall", [0, 0], 1.2, 0.8, 0, 3.2, segs / 2, stone);
  kit.lathe("wall", [[3.2, 0.8], [3.6, 3.6], [3.9, 3.6]], segs, bronze);
  kit.disc("jet", [0, 0, 3.8], 3.4, segs, water);
  kit.frustum("wall", [0, 0], 0.6, 0.4, 3.9, 6, segs / 2, bronze);
  kit.lathe("wall", [[6, 0.4], [6.3, 1.8], [6.5, 1.8]], segs, bronze);
  for (let i = 0; i < 8; i++) {
    const t = (2 * Math.PI * i) / 8;
    kit.strut("jet", [6.2 * Math.cos(t), 6.2 * Math.sin(t), 0.6], [3.9 * Math.cos(t), 3.9 * Math.sin(t), 2.6], 0.08, water);
  }
  kit.lathe("jet", [[6.5, 0.25], [9, 0.05]], 8, water);
};

// The lattice tower: four legs from their piers to the first platform, merged
// to the second and the top, with its lantern and spire at every detail;
// the platforms' glazed galleries from "standard"; the great arches between
// the legs and the lattice bracing of every stage at "rich".
export const LATTICE_STAGES: { up: number; half: number }[] = [{ up: 0, half: 62 }, { up: 57, half: 36 }, { up: 115, half: 20 }, { up: 276, half: 5 }];
export const LATTICE_SPIRE_M = 312;
export const latticeTower: LandmarkBuilder = (kit, _l, detail) => {
  const paint: Rgb = [0.45, 0.37, 0.3], deck: Rgb = [0.38, 0.31, 0.25];
  const corners = (half: number, up: number): Kp[] => [[-half, -half, up], [half, -half, up], [half, half, up], [-half, half, up]];
  // A leg is drawn a sixth of the way in from each corner of a stage, its width by the stage.
  const legOf = (k: number, s: number): Kp => { const st = LATTICE_STAGES[s], c = corners(st.half, st.up)[k]; return [c[0] * 0.92, c[1] * 0.92, c[2]]; };
  // Piers under the four legs.
  for (const c of corners(LATTICE_STAGES[0].half * 0.92, 0)) kit.block("wall", c[0] - 7, c[0] + 7, c[1] - 7, c[1] + 7, 0, 3, [0.7, 0.66, 0.58]);
  // The legs, stage by stage, thinner as they rise.
  const halves = [5.5, 3.5, 2.2];
  for (let s = 0; s + 1 < LATTICE_STAGES.length; s++) for (let k = 0; k < 4; k++) kit.strut("wall", legOf(k, s), legOf(k, s + 1), halves[s], paint);
  // The platforms: a deck and its rim at each stage above the ground.
  for (let s = 1; s < LATTICE_STAGES.length; s++) {
    const { up, half } = LATTICE_STAGES[s], thick = s === 3 ? 3 : 4;
    kit.block("wall", -half, half, -half, half, up - thick, up, deck);
    if (detail !== "plain") {
      const g = half * 0.85, rows = { from: up + 0.4, storeyM: 3.2, count: s === 3 ? 2 : 1 };
      kit.block("wall", -g, g, -g, g, up, up + rows.count * 3.2 + 0.3, paint);
      const ring: [number, number][] = [[-g, -g], [g, -g], [g, g], [-g, g]];
      // Glazed galleries on every face, outside to the right of each edge walked clockwise.
      ring.forEach((p, i) => kit.bays(ring[(i + 1) % 4], p, rows, 3, 2.2, 2.4, [0.3, 0.36, 0.4]));
    }
  }
  // The top: a lantern and the spire.
  const top = LATTICE_STAGES[3].up;
  kit.frustum("wall", [0, 0], 3, 2.4, top, top + 10, detail === "plain" ? 4 : 8, paint);
  kit.frustum("wall", [0, 0], 1.2, 0.15, top + 10, LATTICE_SPIRE_M, detail === "plain" ? 4 : 8, paint);
  if (detail !== "rich") return;
  // The great arches between the legs under the first platform.
  const base = LATTICE_STAGES[0].half * 0.8, r = base * 0.72, spring = LATTICE_STAGES[1].up - 4 - r - 1.5;
  for (const side of [-1, 1]) {
    kit.arch("wall", -r, r, side * base - 0.8, side * base + 0.8, spring, 1.5, paint, 16);
  }
  // The other two faces' arches, across the bearing: a curve of members.
  for (const side of [-1, 1]) for (let i = 0; i < 16; i++) {
    const t0 = (Math.PI * i) / 16, t1 = (Math.PI * (i + 1)) / 16;
    kit.strut("wall", [side * base, -r * Math.cos(t0), spring + r * Math.sin(t0)], [side * base, -r * Math.cos(t1), spring + r * Math.sin(t1)], 0.8, paint);
  }
  // Lattice bracing up every stage of every leg, and between the legs.
  for (let s = 0; s + 1 < LATTICE_STAGES.length; s++) {
    const steps = s === 2 ? 12 : 5;
    for (let k = 0; k < 4; k++) {
      const a = legOf(k, s), b = legOf(k, s + 1), n = legOf((k + 1) % 4, s), m = legOf((k + 1) % 4, s + 1);
      const lerp = (p: Kp, q: Kp, t: number): Kp => [p[0] + (q[0] - p[0]) * t, p[1] + (q[1] - p[1]) * t, p[2] + (q[2] - p[2]) * t];
      const lower = Array.from({ length: steps }, (_, i) => lerp(a, b, i / steps)), upper = Array.from({ length: steps }, (_, i) => lerp(a, b, (i + 1) / steps));
      kit.lattice("wall", lower, upper, halves[s] * 0.18, paint);
      // Bracing across the face between this leg and the next, above the arches.
      if (s > 0) for (let i = 0; i < steps; i++) kit.strut("wall", lerp(a, b, i / steps), lerp(n, m, (i + 1) / steps), halves[s] * 0.15, paint);
    }
  }
};

// The fountain of the terraced gardens, drawn from its catalogue entry: each
// pool of `water` as water at its level in a stone rim (raised basins walled
// from the ground), each cut of `carve` as a paved floor at its level inside
// retaining walls, a ramp up from its first edge where it has one; jets in
// the pools from "standard", more at "rich".
const poolsOf = (list: unknown): Pool[] => (Array.isArray(list) ? list : []).filter((p): p is Pool => Array.isArray(p?.ring) && p.ring.length >= 3 && Number.isFinite(p.level_m));
// A wall round a ring from one height to another, facing in or out.
function wallDown(kit: LandmarkKit, ring: [number, number][], from: number, to: number, inward: boolean, colour: Rgb): void {
  ring.forEach((p, i) => {
    const q = ring[(i + 1) % ring.length];
    const quad: Kp[] = [[p[0], p[1], from], [q[0], q[1], from], [q[0], q[1], to], [p[0], p[1], to]];
    kit.face("wall", inward ? quad.reverse() : quad, colour);
  });
}
// The ground cuts of a catalogue entry: a paved floor at each cut's level
// inside retaining walls up to the ground, a ramp out from its first edge
// where it has one.
function drawCuts(kit: LandmarkKit, carve: unknown, stone: Rgb, paving: Rgb): void {
  for (const cut of poolsOf(carve)) {
    kit.cap("paving", cut.ring, cut.level_m, paving);
    wallDown(kit, cut.ring, cut.level_m, 0, true, stone);
    if (cut.ramp_m && cut.ramp_m > 0) {
      const [p, q] = [cut.ring[0], cut.ring[1]], len = Math.hypot(q[0] - p[0], q[1] - p[1]) || 1;
      const na = ((q[1] - p[1]) / len) * cut.ramp_m, nc = (-(q[0] - p[0]) / len) * cut.ramp_m;
      kit.face("paving", [[p[0], p[1], cut.level_m], [q[0], q[1], cut.level_m], [q[0] + na, q[1] + nc, 0], [p[0] + na, p[1] + nc, 0]], paving);
    }
  }
}
export const VARSOVIE_KEY = "fontaine-de-varsovie";
interface Pool { name: string; level_m: number; ramp_m?: number; ring: [number, number][] }
export const fontaineDeVarsovie: LandmarkBuilder = (kit, _l, detail) => {
  const entry = catalogueEntry(VARSOVIE_KEY);
  if (!entry) throw new KitError(`${VARSOVIE_KEY} is not in the registry`);
  const stone: Rgb = [0.8, 0.76, 0.68], paving: Rgb = [0.7, 0.66, 0.58], water: Rgb = [0.55, 0.72, 0.82];
  drawCuts(kit, entry.carve, stone, paving);
  const pools = poolsOf(entry.water);
  for (const pool of pools) {
    const rim = pool.level_m + 0.35;
    if (pool.level_m > 0) kit.extrudeRing("wall", pool.ring, 0, rim, stone); else wallDown(kit, pool.ring, pool.level_m - 0.4, rim, false, stone);
    kit.cap("jet", pool.ring, pool.level_m, water);
  }
  if (detail === "plain") return;
  // Jets: one in every pool, and at "rich" a row along each pool's length.
  for (const pool of pools) {
    const a = pool.ring.map((p) => p[0]), c = pool.ring.map((p) => p[1]);
    const [a0, a1, c0, c1] = [Math.min(...a), Math.max(...a), Math.min(...c), Math.max(...c)];
    const along = a1 - a0 >= c1 - c0, n = detail === "rich" ? Math.max(1, Math.floor(Math.max(a1 - a0, c1 - c0) / 6)) : 1;
    for (let i = 0; i < n; i++) {
      const t = (i + 0.5) / n, pa = along ? a0 + (a1 - a0) * t : (a0 + a1) / 2, pc = along ? (c0 + c1) / 2 : c0 + (c1 - c0) * t;
      const h = pool.name.includes("ring") ? 12 : pool.name.includes("cascade") ? 1.5 : 4;
      kit.strut("jet", [pa, pc, pool.level_m], [pa, pc, pool.level_m + h], 0.12, water);
    }
  }
};


// The glass tower of the round plan: a bulging lathe to its lantern; floor
// bands from "standard"; the diagonal grid of its frame at "rich".
export const GHERKIN_PROFILE: [number, number][] = [[0, 24.5], [20, 26.6], [45, 28.2], [64, 28.3], [90, 27], [115, 24], [140, 19], [160, 13.5], [172, 8], [178, 3.5], [180, 0]];
export const glassRoundTower: LandmarkBuilder = (kit, _l, detail) => {
  const glass: Rgb = [0.3, 0.4, 0.45], frame: Rgb = [0.82, 0.84, 0.86], dark: Rgb = [0.12, 0.16, 0.2];
  const segs = detail === "plain" ? 16 : 32;
  const profile: [number, number][] = [[kit.foot(0), GHERKIN_PROFILE[0][1]], ...GHERKIN_PROFILE.slice(1)];
  kit.lathe("wall", profile, segs, (h0) => (h0 > 160 ? dark : glass));
  if (detail === "plain") return;
  const radiusAt = (h: number) => { for (let i = 0; i + 1 < GHERKIN_PROFILE.length; i++) { const [h0, r0] = GHERKIN_PROFILE[i], [h1, r1] = GHERKIN_PROFILE[i + 1]; if (h <= h1) return r0 + ((r1 - r0) * (h - h0)) / (h1 - h0); } return 0; };
  for (let h = 16; h < 160; h += 16) kit.lathe("wall", [[h - 0.3, radiusAt(h - 0.3) + 0.08], [h + 0.3, radiusAt(h + 0.3) + 0.08]], segs, frame);
  if (detail !== "rich") return;
  const n = 18, steps = 20;
  for (const turn of [1, -1]) for (let k = 0; k < n; k++) for (let i = 0; i < steps; i++) {
    const h0 = (160 * i) / steps, h1 = (160 * (i + 1)) / steps;
    const t0 = (2 * Math.PI * k) / n + (turn * i * Math.PI) / steps, t1 = t0 + (turn * Math.PI) / steps;
    const pt = (h: number, t: number): Kp => [(radiusAt(h) + 0.12) * Math.cos(t), (radiusAt(h) + 0.12) * Math.sin(t), h];
    kit.strut("wall", pt(h0, t0), pt(h1, t1), 0.18, frame);
  }
};

// The angel on its column over terraces cut into the bank: the catalogue's
// cuts, a pedestal and the column with its gilded figure; the dolphin basin
// before it; window-like niches in the pedestal
// from "standard", its arcade and the dolphins at "rich".
export const angelColumn: LandmarkBuilder = (kit, _l, detail) => {
  const entry = catalogueEntry("friedensengel");
  const stone: Rgb = [0.86, 0.83, 0.76], paving: Rgb = [0.72, 0.69, 0.62], gold: Rgb = [0.83, 0.66, 0.3], water: Rgb = [0.55, 0.72, 0.82];
  drawCuts(kit, entry?.carve, stone, paving);
  const segs = detail === "plain" ? 8 : 16;
  kit.block("wall", -7, 7, -7, 7, 0, 7, stone);
  kit.block("wall", -5, 5, -5, 5, 7, 9, stone);
  kit.frustum("wall", [0, 0], 1.6, 1.3, 9, 32, segs, stone);
  kit.frustum("wall", [0, 0], 2, 2, 32, 33, segs, stone);
  kit.lathe("wall", [[33, 0.6], [34.5, 0.9], [36, 0.7], [37.5, 0.3], [38, 0]], segs, gold);
  if (detail !== "plain") for (const side of [-1, 1]) kit.face("wall", [[0, 0, 35.5], [0, side * 2.6, 37.2], [0, side * 1.8, 34.6]], gold);
  {
    // The dolphin basin (the entry takes water): a half-round pool on the side towards the way.
    kit.arcWall("wall", [-12, 0], 6, Math.PI / 2, (3 * Math.PI) / 2, 0, 0.7, 0.5, stone, segs);
    const half: [number, number][] = Array.from({ length: segs + 1 }, (_, i) => { const t = Math.PI / 2 + (Math.PI * i) / segs; return [-12 + 5.8 * Math.cos(t), 5.8 * Math.sin(t)]; });
    kit.cap("jet", half, 0.5, water);
    if (detail !== "plain") kit.strut("jet", [-14, 0, 0.5], [-14, 0, 3], 0.1, water);
    if (detail === "rich") for (const c of [-3, 0, 3]) kit.frustum("wall", [-16, c], 0.5, 0.3, 0.5, 1.6, 6, [0.3, 0.36, 0.3]);
  }
  if (detail === "plain") return;
  const sq: [number, number][] = [[-7, -7], [7, -7], [7, 7], [-7, 7]];
  sq.forEach((p, i) => kit.bays(sq[(i + 1) % 4], p, { from: 1.5, storeyM: 4.5, count: 1 }, 3.5, 1.6, 3.2, [0.2, 0.2, 0.22]));
  if (detail === "rich") for (const c of [-7, 7]) kit.arch("wall", -5.5, 5.5, c - 0.3, c + 0.3, 3, 0.6, stone, 10);
};

// A long palace on its terrace over the river: the catalogue's cuts, a wing
// of two arcaded storeys either side of a taller middle, window bays from
// "standard", the arcades' arches and the middle's crowning at "rich".
export const terracePalace: LandmarkBuilder = (kit, l, detail) => {
  const entry = catalogueEntry(l.key);
  const stone: Rgb = [0.82, 0.68, 0.52], roof: Rgb = [0.42, 0.46, 0.44], paving: Rgb = [0.7, 0.67, 0.6];
  drawCuts(kit, entry?.carve, stone, paving);
  const width = 140, deep = 18, h = 22;
  kit.block("wall", -deep / 2, deep / 2, -width / 2, width / 2, 0, h, stone);
  kit.block("wall", -deep / 2 - 2, deep / 2, -14, 14, 0, h + 8, stone);
  kit.roofOnRect("wall", "hipped", -deep / 2, deep / 2, -width / 2, width / 2, h, 4, roof);
  if (detail === "plain") return;
  const front: [number, number] = [-deep / 2, width / 2], end: [number, number] = [-deep / 2, -width / 2];
  kit.bays(front, end, { from: 2, storeyM: 7, count: 3 }, 5.5, 2.2, 4.2, [0.2, 0.22, 0.25]);
  if (detail !== "rich") return;
  for (let c = -width / 2 + 3; c + 5 <= width / 2 - 3; c += 5.5) if (Math.abs(c + 2.5) > 14) kit.arch("wall", c, c + 5, -deep / 2 - 0.6, -deep / 2, 7, 0.5, stone, 8);
  kit.frustum("wall", [-deep / 2 + 2, 0], 5, 0.5, h + 8, h + 16, 12, roof);
};

// A long barracks front of three storeys with a columned portico in its
// middle: window bays from "standard", the portico's columns and pediment at "rich".
export const barracksFront: LandmarkBuilder = (kit, _l, detail) => {
  const render: Rgb = [0.9, 0.87, 0.8], roof: Rgb = [0.36, 0.38, 0.4];
  const width = 180, deep = 14, h = 15;
  kit.block("wall", -deep / 2, deep / 2, -width / 2, width / 2, 0, h, render);
  kit.roofOnRect("wall", "hipped", -deep / 2, deep / 2, -width / 2, width / 2, h, 3, roof);
  kit.block("wall", -deep / 2 - 6, -deep / 2, -12, 12, 0, 1, render);
  kit.block("wall", -deep / 2 - 6, -deep / 2, -12, 12, h - 1.5, h, render);
  if (detail === "plain") return;
  kit.bays([-deep / 2, width / 2], [-deep / 2, -width / 2], { from: 1.2, storeyM: 4.5, count: 3 }, 4, 1.5, 2.6, [0.18, 0.2, 0.22]);
  if (detail !== "rich") return;
  for (let c = -10.5; c <= 10.5; c += 3.5) kit.frustum("wall", [-deep / 2 - 5, c], 0.55, 0.45, 1, h - 1.5, 12, render);
  kit.face("wall", [[-deep / 2 - 6, -12.5, h], [-deep / 2 - 6, 12.5, h], [-deep / 2 - 6, 0, h + 4]], render);
};

// The bascule bridge between two towers: piers in the river, the towers in
// stone over steel, the paved deck (its entry's deck_paved), the high
// walkways between the towers, suspension chains to the banks; window bays
// in the towers from "standard", turrets and the chains' lattice at "rich".
export const towerBridge: LandmarkBuilder = (kit, l, detail, ctx) => {
  const stone: Rgb = [0.78, 0.74, 0.66], blue: Rgb = [0.36, 0.55, 0.68], slate: Rgb = [0.3, 0.33, 0.36];
  const alongs = ctx.bridges[0]?.line.map((p) => p[0]) ?? [];
  const length = Number(l.length_m ?? (alongs.length ? Math.max(...alongs) - Math.min(...alongs) : 240)), width = Number(l.width_m ?? 18), deck = Number(l.deck_m ?? 9);
  const towerAt = length * 0.19;
  for (const side of [-1, 1]) {
    const a = side * towerAt;
    kit.block("wall", a - 14, a + 14, -width / 2 - 3, width / 2 + 3, 0, deck, stone);
    for (const c of [-1, 1]) kit.block("wall", a - 9, a + 9, c * (width / 2 + 1) - 4, c * (width / 2 + 1) + 4, deck, deck + 52, stone);
    kit.block("wall", a - 9, a + 9, -width / 2 - 5, width / 2 + 5, deck + 34, deck + 52, stone);
    kit.roofOnRect("wall", "pyramidal", a - 9, a + 9, -width / 2 - 5, width / 2 + 5, deck + 52, 9, slate);
    if (detail !== "plain") for (const c of [-1, 1]) kit.bays([a - 9, c * (width / 2 + 5)], [a + 9, c * (width / 2 + 5)], { from: deck + 8, storeyM: 8, count: 5 }, 4.5, 1.4, 3.6, [0.18, 0.2, 0.22]);
    if (detail === "rich") for (const da of [-8.5, 8.5]) for (const c of [-1, 1]) kit.frustum("wall", [a + da, c * (width / 2 + 4.5)], 1.2, 0.1, deck + 52, deck + 60, 8, slate);
    // The chains from the tower's top to the bank.
    const bank = side * length / 2;
    for (const c of [-1, 1]) kit.strut("wall", [a + side * 9, c * width / 2, deck + 30], [bank, c * width / 2, deck + 2], 0.6, blue);
  }
  // The high walkways between the towers.
  for (const c of [-4, 4]) kit.block("wall", -towerAt + 9, towerAt - 9, c - 1.6, c + 1.6, deck + 40, deck + 44, blue);
  kit.block("wall", -length / 2, length / 2, -width / 2, width / 2, deck - 1.4, deck - 0.3, blue);
  kit.block("paving", -length / 2, length / 2, -width / 2 + 0.5, width / 2 - 0.5, deck - 0.3, deck - 0.05, [0.36, 0.36, 0.37]);
  if (detail === "rich") for (const side of [-1, 1]) for (const c of [-1, 1]) {
    const a0 = side * (towerAt + 9), a1 = side * length / 2;
    kit.lattice("wall", Array.from({ length: 10 }, (_, i): Kp => [a0 + ((a1 - a0) * i) / 10, c * width / 2, deck]), Array.from({ length: 10 }, (_, i): Kp => { const t = (i + 1) / 10; return [a0 + (a1 - a0) * t, c * width / 2, deck + 30 - 28 * t]; }), 0.15, blue);
  }
};

// An iron arch bridge of seven spans on stone piers, painted green, its deck
// paved (its entry's deck_paved); the arches' ribs from "standard", the
// spandrel lattice and the lamp standards at "rich".
export const ironArchBridge: LandmarkBuilder = (kit, l, detail, ctx) => {
  const stone: Rgb = [0.74, 0.72, 0.66], green: Rgb = [0.22, 0.42, 0.3];
  const alongs = ctx.bridges[0]?.line.map((p) => p[0]) ?? [];
  const length = Number(l.length_m ?? (alongs.length ? Math.max(...alongs) - Math.min(...alongs) : 250)), width = Number(l.width_m ?? 26), deck = Number(l.deck_m ?? 8);
  const spans = 7, span = length / spans;
  for (let i = 0; i <= spans; i++) kit.block("wall", -length / 2 + i * span - 2.5, -length / 2 + i * span + 2.5, -width / 2 - 1, width / 2 + 1, 0, deck - 0.4, stone);
  kit.block("wall", -length / 2, length / 2, -width / 2, width / 2, deck - 1.2, deck - 0.3, green);
  for (const c of [-1, 1]) kit.block("wall", -length / 2, length / 2, c * width / 2 - 0.15, c * width / 2 + 0.15, deck - 0.3, deck + 1.1, green);
  kit.block("paving", -length / 2, length / 2, -width / 2 + 0.5, width / 2 - 0.5, deck - 0.3, deck - 0.05, [0.36, 0.36, 0.37]);
  if (detail === "plain") return;
  for (let i = 0; i < spans; i++) {
    const a0 = -length / 2 + i * span + 2.5, a1 = a0 + span - 5;
    for (const c of [-width / 2 + 2, 0, width / 2 - 2]) kit.arch("wall", a0, a1, c - 0.4, c + 0.4, deck - 1.2 - (a1 - a0) / 2, 0.8, green, detail === "rich" ? 12 : 6);
    if (detail === "rich") for (const c of [-1, 1]) kit.upright("wall", [a0 + (a1 - a0) / 2, c * (width / 2 - 0.3)], 0.12, deck, deck + 6, green);
  }
};

export const LANDMARK_BUILDERS: Record<string, LandmarkBuilder> = {
  "30-st-mary-axe": glassRoundTower, friedensengel: angelColumn, maximilianeum: terracePalace, "wellington-barracks": barracksFront,
  "tower-bridge": towerBridge, "westminster-bridge": ironArchBridge,
  "eiffel-tower": latticeTower, [VARSOVIE_KEY]: fontaineDeVarsovie,
  fernsehturm, "london-eye": greatWheel, oberbaumbruecke: brickBridge, "elizabeth-tower": clockTower, "fontaine-des-mers": fountain,
  "east-side-gallery": muralWall, "times-square": screenSquare,
};

// The point a landmark is placed by: the mean of its first footprint ring
// with three points or more, else its position.
export function landmarkPoint(l: WorldLandmark): [number, number] {
  const ring = (l.footprint ?? []).find((r) => r.length >= 3);
  if (!ring) return [l.x, l.z];
  const pts = ring.map(([x, z]) => footPoint(l, x, z));
  return [pts.reduce((a, p) => a + p[0], 0) / pts.length, pts.reduce((a, p) => a + p[1], 0) / pts.length];
}

// Whether a line comes within `reach` of a landmark's box (its footprint's, else its position).
export function meetsBox(l: WorldLandmark, line: [number, number][], reach: number): boolean {
  const pts = (l.footprint ?? []).flat().map(([x, z]) => footPoint(l, x, z));
  if (!pts.length) pts.push([l.x, l.z]);
  const x0 = Math.min(...pts.map((p) => p[0])) - reach, x1 = Math.max(...pts.map((p) => p[0])) + reach;
  const z0 = Math.min(...pts.map((p) => p[1])) - reach, z1 = Math.max(...pts.map((p) => p[1])) + reach;
  return line.some((p, i) => {
    if (p[0] >= x0 && p[0] <= x1 && p[1] >= z0 && p[1] <= z1) return true;
    const q = line[i + 1];
    if (!q) return false;
    // A segment that crosses the box without a point inside it.
    const n = Math.ceil(Math.hypot(q[0] - p[0], q[1] - p[1]) / 1);
    for (let k = 1; k < n; k++) { const x = p[0] + ((q[0] - p[0]) * k) / n, z = p[1] + ((q[1] - p[1]) * k) / n; if (x >= x0 && x <= x1 && z >= z0 && z <= z1) return true; }
    return false;
  });
}

// A bridge belongs to a landmark when every point sampled along its first
// run (at most 2 m apart) lies within the landmark's clearing, or within 1 m
// of (or inside) one of its footprint rings.
export function bridgeBelongs(line: [number, number][], l: WorldLandmark, clearingM: number): boolean {
  const samples: [number, number][] = [];
  for (let i = 0; i + 1 < line.length; i++) {
    const [a, b] = [line[i], line[i + 1]];
    const n = Math.max(1, Math.ceil(Math.hypot(b[0] - a[0], b[1] - a[1]) / 2));
    for (let k = 0; k < n; k++) samples.push([a[0] + ((b[0] - a[0]) * k) / n, a[1] + ((b[1] - a[1]) * k) / n]);
  }
  if (line.length) samples.push(line[line.length - 1]);
  if (samples.every((p) => Math.hypot(p[0] - l.x, p[1] - l.z) <= clearingM)) return true;
  return (l.footprint ?? []).filter((r) => r.length >= 3).some((r) => {
    const ring = r.map(([x, z]) => footPoint(l, x, z));
    return samples.every((p) => insideOrNear(p, ring, 1));
  });
}
function insideOrNear(p: [number, number], ring: [number, number][], d: number): boolean {
  let inside = false;
  for (let i = 0, j = ring.length - 1; i < ring.length; j = i++) {
    const [a, b] = [ring[i], ring[j]];
    if ((a[1] > p[1]) !== (b[1] > p[1]) && p[0] < ((b[0] - a[0]) * (p[1] - a[1])) / (b[1] - a[1]) + a[0]) inside = !inside;
    const ex = b[0] - a[0], ez = b[1] - a[1], l2 = ex * ex + ez * ez || 1;
    const t = Math.max(0, Math.min(1, ((p[0] - a[0]) * ex + (p[1] - a[1]) * ez) / l2));
    if (Math.hypot(p[0] - a[0] - t * ex, p[1] - a[1] - t * ez) <= d) return true;
  }
  return inside;
}

export interface TurningDelivery { landmark: string; axle: number[]; about: number[]; period_s: number; wheel: { material: number; bucket: Bucket }[]; gondolaCentres: Float32Array; gondola: { material: number; bucket: Bucket }[] }

// A world point (x, y, z) in landmark metres (along, across, up from the footing top).
export function toLandmark(l: { x: number; z: number; bearing_deg?: number }, baseY: number, p: [number, number, number]): [number, number, number] {
  const b = ((l.bearing_deg ?? 0) * Math.PI) / 180, dx = p[0] - l.x, dz = p[2] - l.z;
  const lx = dx * Math.cos(b) + dz * Math.sin(b), lz = -dx * Math.sin(b) + dz * Math.cos(b);
  return [-lz, lx, p[1] - baseY];
}

// A bridge's road zone: within half its width of its line, from 0.3 m under
// its deck to 5 m over it (the band we cut; ours).
export const ROAD_ZONE_BELOW_M = 0.3, ROAD_ZONE_ABOVE_M = 5;
export function inRoadZone(zones: LandmarkContext["bridges"], x: number, y: number, z: number): boolean {
  return zones.some(({ line, width }) => line.slice(1).some((q, i) => {
    const p = line[i], dx = q[0] - p[0], dz = q[2] - p[2], l2 = dx * dx + dz * dz;
    // Square at the line's ends: a point past either end is off the road.
    const t = l2 > 0 ? ((x - p[0]) * dx + (z - p[2]) * dz) / l2 : -1;
    if (t < 0 || t > 1) return false;
    const deck = p[1] + (q[1] - p[1]) * t;
    return Math.hypot(x - p[0] - t * dx, z - p[2] - t * dz) <= width / 2 && y >= deck - ROAD_ZONE_BELOW_M && y <= deck + ROAD_ZONE_ABOVE_M;
  }));
}

// A triangle's masonry axes: metres along the wall (level, across the
// face's normal) and up the face (in its plane, square to the first). A
// vertical wall goes up in plain height; a level face (a top or a cap) takes
// the ground's x and z. `out` holds the two axes (along, then up), each x y z.
export type WallFrame = [number, number, number, number, number, number];
export function wallFrame(P: ArrayLike<number>, v: number, out: WallFrame): WallFrame {
  const a = 3 * v;
  const ux = P[a + 3] - P[a], uy = P[a + 4] - P[a + 1], uz = P[a + 5] - P[a + 2], vx = P[a + 6] - P[a], vy = P[a + 7] - P[a + 1], vz = P[a + 8] - P[a + 2];
  const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx, n = Math.hypot(nx, ny, nz);
  const level = Math.hypot(nx, nz);
  if (!(n > 0) || level < 1e-3 * n) { out[0] = 1; out[1] = 0; out[2] = 0; out[3] = 0; out[4] = 0; out[5] = 1; return out; }
  // Along: up × normal, level; up: normal × along, in the face's plane with a rising height.
  const tx = nz / level, tz = -nx / level;
  let sx = ny * tz, sy = nz * tx - nx * tz, sz = -ny * tx;
  const s = Math.hypot(sx, sy, sz) * (sy < 0 ? -1 : 1);
  sx /= s; sy /= s; sz /= s;
  out[0] = tx; out[1] = 0; out[2] = tz; out[3] = sx; out[4] = sy; out[5] = sz;
  return out;
}

// Builds a landmark and writes its pieces into the chunk's buckets; `bridges`
// are those it draws itself, handed to its builder in landmark metres;
// `roadZones` the bridges of the bridge kit that meet its box, cut out of
// every piece but the paving.
// `world` gives the pavements, the route, the buildings and the viaducts
// around it (without one the context holds none); with `drawUnseen` every
// footprint edge counts as seen.
export function appendLandmark(l: WorldLandmark, detail: Detail, groundAt: (x: number, z: number) => number | undefined, laidStyle: string, bucketOf: (m: number) => Bucket, bridges: LandmarkContext["bridges"] = [], roadZones: LandmarkContext["bridges"] = [], around: { world?: World; drawUnseen?: boolean } = {}): TurningDelivery[] {
  const builder = LANDMARK_BUILDERS[l.key];
  if (!builder) return [];
  const pavements = around.world ? pavementsNear(around.world, l.x, l.z) : [];
  const { baseY, groundMinY } = footing(l, groundAt, (x, z) => pavementHeight(pavements, x, z));
  const kit = new LandmarkKit(l, baseY, groundMinY);
  const own = bridges.map((br) => ({ width: br.width, line: br.line.map((p) => toLandmark(l, baseY, p)) }));
  builder(kit, l, detail, landmarkContext(around.world, l, { baseY, clearingM: catalogueEntry(l.key)?.clearing_m ?? 0, bridges: own, groundAt, drawUnseen: around.drawUnseen }));
  const { pieces, turning } = kit.finish();
  const seed = foldedFnv(l.key);
  for (const [name, piece] of pieces) {
    const slot = SLOT[LANDMARK_SLOT[name] ?? "landmark wall"];
    const into = bucketOf(slot);
    const P = piece.bucket.positions.data, C = piece.bucket.colors.data, U = piece.bucket.uvs.data;
    const cut = name !== "paving" && roadZones.length > 0;
    const frame: WallFrame = [0, 0, 0, 0, 0, 0];
    for (let v = 0; v < piece.bucket.vertexCount; v++) {
      // A triangle over a bridge's road is left out, so the deck shows through.
      if (cut && v % 3 === 0 && v + 2 < piece.bucket.vertexCount && inRoadZone(roadZones, (P[3 * v] + P[3 * v + 3] + P[3 * v + 6]) / 3, (P[3 * v + 1] + P[3 * v + 4] + P[3 * v + 7]) / 3, (P[3 * v + 2] + P[3 * v + 5] + P[3 * v + 8]) / 3)) { v += 2; continue; }
      const run = name === "wall" ? piece.laidRuns.find((r) => v >= r.from && v < r.to && Math.abs(C[3 * v] - r.colour[0]) < 1e-6 && Math.abs(C[3 * v + 1] - r.colour[1]) < 1e-6 && Math.abs(C[3 * v + 2] - r.colour[2]) < 1e-6) : undefined;
      const code = run ? laidCodeOf(laidStyle, run.key, seed) : undefined;
      into.setLaid(code ?? (into.laid ? [0, 0, 0] : undefined));
      // Textured pieces keep their own coordinates; the rest take wall metres for the masonry.
      if (piece.textured) into.vertex([P[3 * v], P[3 * v + 1], P[3 * v + 2]], [C[3 * v], C[3 * v + 1], C[3 * v + 2]], U[2 * v], U[2 * v + 1]);
      else {
        if (v % 3 === 0) wallFrame(P, v, frame);
        const x = P[3 * v], y = P[3 * v + 1], z = P[3 * v + 2];
        into.vertex([x, y, z], [C[3 * v], C[3 * v + 1], C[3 * v + 2]], x * frame[0] + y * frame[1] + z * frame[2], x * frame[3] + y * frame[4] + z * frame[5]);
      }
    }
    into.setLaid(undefined);
  }
  return turning.map((t: TurningOut) => ({
    landmark: l.key, axle: t.axle, about: t.about, period_s: t.period_s,
    wheel: [...t.wheel].map(([name, bucket]) => ({ material: SLOT[LANDMARK_SLOT[name] ?? "landmark wall"], bucket })),
    gondolaCentres: Float32Array.from(t.gondolaCentres),
    gondola: [...t.gondola].map(([name, bucket]) => ({ material: SLOT[LANDMARK_SLOT[name] ?? "landmark wall"], bucket })),
  }));
}

