// What the rider's camera can see of the buildings, baked with the world:
// the walls that face away from every place the camera passes (their
// outside is never in view, so the client draws them flat), and each seen
// wall's largest apparent size on screen for a window cell (the client
// flattens window cells that stay under its threshold), with the camera
// record they were judged for; and the props, buildings, building parts and
// pavement pieces the buildings hide from every place the camera passes.
import type { BuildingIn, PavementIn, PavementVertexIn, PropIn } from "../../src/lib/world/write";
import { RIDER_CAMERA } from "../../src/lib/world3d/unseen";
import { PROP_SHAPES } from "../../src/lib/world3d/props";
import { TREE_SHAPES } from "../../src/lib/world3d/trees";
import { resolveFacade, styleOf } from "../../src/lib/world3d/city/styles";

// The follow camera the marks are judged for, the client's own: behind and
// above the rider, smoothed over this run of road, and its widest horizontal view.
export const RIDER_VIEW = RIDER_CAMERA;
// A window cell's width, and the tallest drawing the rider has (1,080 px through a 58° vertical view).
const WINDOW_CELL_M = 1.2;
const FOCAL_PX = 1080 / (2 * Math.tan((58 / 2) * (Math.PI / 180)));

type P2 = [number, number];
const round = (v: number, places: number) => Math.round(v * 10 ** places) / 10 ** places;

function distanceToSegment(px: number, pz: number, a: P2, b: P2): number {
  const dx = b[0] - a[0], dz = b[1] - a[1], len2 = dx * dx + dz * dz;
  const t = len2 > 0 ? Math.max(0, Math.min(1, ((px - a[0]) * dx + (pz - a[1]) * dz) / len2)) : 0;
  return Math.hypot(px - (a[0] + t * dx), pz - (a[1] + t * dz));
}

// Per wall of a footprint: whether any camera stands on its outer side, and
// its largest apparent window size in pixels from those that do.
export function wallSight(footprint: P2[], cameras: { x: number; z: number }[]): { a: P2; b: P2; seen: boolean; px: number }[] {
  let area = 0;
  for (let i = 0; i < footprint.length; i++) { const [x0, z0] = footprint[i], [x1, z1] = footprint[(i + 1) % footprint.length]; area += x0 * z1 - x1 * z0; }
  const turn = area >= 0 ? 1 : -1;
  return footprint.map((a, i) => {
    const b = footprint[(i + 1) % footprint.length];
    const nx = turn * (b[1] - a[1]), nz = -turn * (b[0] - a[0]);
    let seen = false, px = 0;
    for (const c of cameras) {
      if ((c.x - a[0]) * nx + (c.z - a[1]) * nz <= 0) continue;
      seen = true;
      px = Math.max(px, (WINDOW_CELL_M * FOCAL_PX) / Math.max(1e-3, distanceToSegment(c.x, c.z, a, b)));
    }
    return { a, b, seen, px };
  });
}

// Sets `unseen_walls` and `apparent_sizes` on the buildings without parts
// (whose walls are their footprint's), with `hide` the `unseen_walls` of
// every building part too, and gives the world's rider view record.
// With what stands before the walls (`hide`), a wall the camera faces but
// other buildings hide from every place it passes is marked unseen too: whole,
// or up to the height above its foot under which it stays hidden.
export function markSight(buildings: BuildingIn[], cameras: { x: number; z: number }[], hide?: { eyes: P3[]; blockers: Occluder[]; ground: Ground; defaultStyle: string }): Record<string, unknown> {
  const heights: number[] = [];
  for (const b of buildings) {
    if (typeof b.height_m === "number") heights.push(b.height_m);
    if (b.parts.length && hide) for (const part of b.parts) {
      // A part's walls carry their unseen marks only: no apparent sizes, so its windows keep their relief.
      const ring = part.footprint.length >= 3 ? part.footprint : b.footprint;
      delete part.unseen_walls;
      if (ring.length < 3) continue;
      const from = num(part.min_height_m, 0), foot = Math.min(...ring.map(([x, z]) => hide.ground(x, z))) + from;
      const unseen = wallMarks(ring, cameras, hide, foot, num(part.height_m, 0) - from + PARAPET_REACH_M).unseen;
      if (unseen.length) part.unseen_walls = unseen;
    }
    if (b.parts.length || b.footprint.length < 3) continue;
    const foot = hide ? Math.min(...b.footprint.map(([x, z]) => hide.ground(x, z))) + num(b.min_height_m, 0) : 0;
    const tallest = hide ? heightBounds(b, hide.defaultStyle)[1] - num(b.min_height_m, 0) + PARAPET_REACH_M : 0;
    const { unseen, apparent } = wallMarks(b.footprint, cameras, hide, foot, tallest);
    if (unseen.length) b.unseen_walls = unseen;
    else delete b.unseen_walls;
    if (apparent.length) b.apparent_sizes = apparent;
    else delete b.apparent_sizes;
  }
  return { ...RIDER_VIEW, height_range_m: [Math.min(...heights), Math.max(...heights)] };
}

// A ring's wall marks: the walls facing away from every camera or hidden
// from every camera that faces them (whole, or up to a height above `foot`),
// and the apparent window sizes of the walls that show.
function wallMarks(ring: P2[], cameras: { x: number; z: number }[], hide: { eyes: P3[]; blockers: Occluder[] } | undefined, foot: number, tallest: number): { unseen: WallMark[]; apparent: WallMark[] } {
  const unseen: WallMark[] = [], apparent: WallMark[] = [];
  for (const w of wallSight(ring, cameras)) {
    const to = !w.seen ? Infinity : hide ? wallHiddenTo(w.a, w.b, foot, tallest, facingEyes(w, hide.eyes, ring), hide.blockers) : 0;
    if (to === Infinity) unseen.push([w.a, w.b]);
    else {
      // A wall hidden only below its first metre changes nothing the client draws.
      if (to >= WALL_SAMPLE_UP_M) unseen.push([w.a, w.b, to]);
      apparent.push([w.a, w.b, round(w.px, 1)]);
    }
  }
  return { unseen, apparent };
}

type WallMark = [P2, P2] | [P2, P2, number];
// How far over the tallest wall a parapet may rise, and the spacing of a
// wall's samples along it and up it (its corners and middle always among them).
const PARAPET_REACH_M = 1.5;
const WALL_SAMPLE_ALONG_M = 2;
const WALL_SAMPLE_UP_M = 1;

// The eyes standing on a wall's outer side, the only ones that can see its face.
function facingEyes(w: { a: P2; b: P2 }, eyes: P3[], ring: P2[]): P3[] {
  let area = 0;
  for (let i = 0; i < ring.length; i++) { const [x0, z0] = ring[i], [x1, z1] = ring[(i + 1) % ring.length]; area += x0 * z1 - x1 * z0; }
  const turn = area >= 0 ? 1 : -1, nx = turn * (w.b[1] - w.a[1]), nz = -turn * (w.b[0] - w.a[0]);
  return eyes.filter((e) => (e[0] - w.a[0]) * nx + (e[2] - w.a[1]) * nz > 0);
}

// The height above a wall's foot under which no eye sees any of its samples
// past the other buildings: 0 when it shows at its foot, Infinity when it
// stays hidden up to `tallest`. The samples run along the wall every 2 m or
// less (its ends and middle among them) at its foot and every metre up; the
// height given is the last one tried that was hidden everywhere, so the mark
// never reaches over a height some camera sees.
export function wallHiddenTo(a: P2, b: P2, foot: number, tallest: number, eyes: P3[], blockers: Occluder[]): number {
  if (!eyes.length) return Infinity;
  const len = Math.hypot(b[0] - a[0], b[1] - a[1]);
  const steps = 2 * Math.max(1, Math.ceil(len / (2 * WALL_SAMPLE_ALONG_M)));
  const along: P2[] = Array.from({ length: steps + 1 }, (_, i) => [a[0] + ((b[0] - a[0]) * i) / steps, a[1] + ((b[1] - a[1]) * i) / steps]);
  const ups = [0.1];
  for (let h = WALL_SAMPLE_UP_M; h < tallest; h += WALL_SAMPLE_UP_M) ups.push(h);
  ups.push(tallest);
  // Per eye, the blockers whose box meets the sight lines to the wall. The
  // wall's own building stays among them: a sight line ends on its face (a
  // crossing there is the point's own surface), and a wing of it standing
  // before the wall hides it as a neighbour would, at its lowest.
  const mx = (a[0] + b[0]) / 2, mz = (a[1] + b[1]) / 2;
  const order = [...eyes].sort((p, q) => Math.hypot(p[0] - mx, p[2] - mz) - Math.hypot(q[0] - mx, q[2] - mz));
  const near = new Map<P3, Occluder[]>();
  const nearOf = (e: P3) => {
    let list = near.get(e);
    if (!list) {
      const x0 = Math.min(e[0], a[0], b[0]), x1 = Math.max(e[0], a[0], b[0]), z0 = Math.min(e[2], a[1], b[1]), z1 = Math.max(e[2], a[1], b[1]);
      list = blockers.filter((o) => !(o.box[0] > x1 || o.box[2] < x0 || o.box[1] > z1 || o.box[3] < z0));
      near.set(e, list);
    }
    return list;
  };
  let hiddenTo = 0;
  for (const h of ups) {
    const y = foot + h;
    for (const e of order) {
      const list = nearOf(e);
      for (const [x, z] of along) if (!blocked(e, [x, y, z], list)) return hiddenTo;
    }
    hiddenTo = Math.floor(h * 10) / 10;
  }
  return Infinity;
}

// What stands between the camera and an item: a building's footprint, or
// each of its parts', from its underside up to the lowest top the client may
// draw it at (a building whose height the style varies at the low end of its
// use class's range), so an item is marked unseen only when every height the
// client could raise its neighbours to still hides it.
export interface Occluder { ring: P2[]; bottom: number; top: number; box: [number, number, number, number]; building: number; part: number }
export type Ground = (x: number, z: number) => number;
type P3 = [number, number, number];

const boxOf = (ring: P2[]): [number, number, number, number] => [Math.min(...ring.map((p) => p[0])), Math.min(...ring.map((p) => p[1])), Math.max(...ring.map((p) => p[0])), Math.max(...ring.map((p) => p[1]))];
const num = (v: unknown, d: number) => (typeof v === "number" && Number.isFinite(v) ? v : d);

export function occluders(buildings: BuildingIn[], ground: Ground, defaultStyle: string): Occluder[] {
  const out: Occluder[] = [];
  buildings.forEach((b, building) => {
    const rings = b.parts.length ? b.parts.map((p) => ({ ring: p.footprint.length >= 3 ? p.footprint : b.footprint, from: num(p.min_height_m, 0), to: num(p.height_m, 0) }))
      : [{ ring: b.footprint, from: num(b.min_height_m, 0), to: heightBounds(b, defaultStyle)[0] }];
    rings.forEach(({ ring, from, to }, part) => {
      if (ring.length < 3 || to <= from) return;
      const base = Math.min(...ring.map(([x, z]) => ground(x, z)));
      out.push({ ring, bottom: base + from, top: base + to, box: boxOf(ring), building, part: b.parts.length ? part : -1 });
    });
  });
  return out;
}

// The lowest and tallest a building without parts is drawn: its own height
// when it is surveyed or its style leaves heights to the bake, else its
// use class's range (with its own height).
function heightBounds(b: BuildingIn, defaultStyle: string): [number, number] {
  const own = num(b.height_m, 0);
  if (b.surveyed_height === true) return [own, own];
  const style = styleOf(typeof b.vernacular === "string" ? b.vernacular : undefined, defaultStyle);
  const range = resolveFacade(style, typeof b.use_class === "string" ? b.use_class : undefined, typeof b.form === "string" ? b.form : undefined).heightRange;
  return Array.isArray(range) ? [Math.min(own, range[0]), Math.max(own, range[1])] : [own, own];
}

// Whether the sight line from an eye to a point passes through an occluder
// (other than those `skip` says are the item's own) between its underside and
// its top. Crossings within 5 cm of the point are its own surface.
export function blocked(eye: P3, at: P3, blockers: Occluder[], skip?: (o: Occluder) => boolean): boolean {
  const dx = at[0] - eye[0], dz = at[2] - eye[2], len = Math.hypot(dx, dz);
  if (len < 1e-6) return false;
  const near = 1 - 0.05 / len;
  const x0 = Math.min(eye[0], at[0]), x1 = Math.max(eye[0], at[0]), z0 = Math.min(eye[2], at[2]), z1 = Math.max(eye[2], at[2]);
  for (const o of blockers) {
    if (o.box[0] > x1 || o.box[2] < x0 || o.box[1] > z1 || o.box[3] < z0 || (skip && skip(o))) continue;
    const r = o.ring;
    for (let i = 0; i < r.length; i++) {
      const a = r[i], b = r[(i + 1) % r.length], ex = b[0] - a[0], ez = b[1] - a[1];
      const den = dx * ez - dz * ex;
      if (Math.abs(den) < 1e-12) continue;
      const wx = a[0] - eye[0], wz = a[1] - eye[2];
      const t = (wx * ez - wz * ex) / den, u = (wx * dz - wz * dx) / den;
      if (t <= 0 || t >= near || u < 0 || u > 1) continue;
      const y = eye[1] + t * (at[1] - eye[1]);
      if (y > o.bottom && y < o.top) return true;
    }
  }
  return false;
}

// Whether any camera sees any of the points. Cameras are tried nearest first.
function seenFrom(points: P3[], eyes: P3[], blockers: Occluder[], skip?: (o: Occluder) => boolean): boolean {
  if (!points.length) return false;
  const [cx, , cz] = points[0];
  const order = eyes.map((e, i) => [Math.hypot(e[0] - cx, e[2] - cz), i]).sort((p, q) => p[0] - q[0]);
  for (const [, i] of order) for (const p of points) if (!blocked(eyes[i], p, blockers, skip)) return true;
  return false;
}

export const eyesOf = (cameras: { x: number; z: number }[], ground: Ground): P3[] => cameras.map((c) => [c.x, ground(c.x, c.z) + RIDER_VIEW.up_m, c.z]);

// How tall and wide a prop may be drawn at scale 1: trees by their
// silhouettes, the rest by their shapes; with room for the client's spread and lean.
const PROP_REACH_MARGIN = 1.3;
function propPoints(p: PropIn, ground: Ground): P3[] {
  const shape = p.kind === "conifer" || p.kind === "broadleaf" ? TREE_SHAPES[p.kind] : PROP_SHAPES[p.kind];
  const s = Math.max(1, p.scale);
  const top = ground(p.x, p.z) + shape.height * s * PROP_REACH_MARGIN;
  const r = shape.radius * (p.kind === "wall" ? Math.max(1, p.scale) : s) * PROP_REACH_MARGIN;
  return [[p.x, top, p.z], [p.x + r, top, p.z], [p.x - r, top, p.z], [p.x, top, p.z + r], [p.x, top, p.z - r]];
}

// Marks the props no camera sees past the buildings (flag bit 1); returns how many.
export function markUnseenProps(props: PropIn[], eyes: P3[], blockers: Occluder[], ground: Ground): number {
  let n = 0;
  for (const p of props) {
    delete p.unseen;
    if (!seenFrom(propPoints(p, ground), eyes, blockers)) { p.unseen = true; n++; }
  }
  return n;
}

// Marks the building parts no camera sees any corner or wall middle of, at
// their top, past the other parts and buildings; returns how many.
export function markUnseenParts(buildings: BuildingIn[], eyes: P3[], blockers: Occluder[], ground: Ground): number {
  let n = 0;
  buildings.forEach((b, building) => b.parts.forEach((part, k) => {
    delete part.unseen;
    const ring = part.footprint.length >= 3 ? part.footprint : b.footprint;
    if (ring.length < 3) return;
    const top = Math.min(...ring.map(([x, z]) => ground(x, z))) + num(part.height_m, 0) + num(part.roof_height_m, 0);
    if (!seenFrom(ringTops(ring, top), eyes, blockers, (o) => o.building === building && o.part === k)) { part.unseen = true; n++; }
  }));
  return n;
}

// Marks the buildings without parts no camera sees any corner or wall middle
// of, at the tallest the client may draw them, past the others; returns how many.
export function markUnseenBuildings(buildings: BuildingIn[], eyes: P3[], blockers: Occluder[], ground: Ground, defaultStyle: string): number {
  let n = 0;
  buildings.forEach((b, building) => {
    delete b.unseen;
    if (b.parts.length || b.footprint.length < 3) return;
    const top = Math.min(...b.footprint.map(([x, z]) => ground(x, z))) + heightBounds(b, defaultStyle)[1] + num(b.roof_height_m, 0);
    if (!seenFrom(ringTops(b.footprint, top), eyes, blockers, (o) => o.building === building)) { b.unseen = true; n++; }
  });
  return n;
}

const ringTops = (ring: P2[], top: number): P3[] => ring.flatMap((a, i) => { const c = ring[(i + 1) % ring.length]; return [[a[0], top, a[1]], [(a[0] + c[0]) / 2, top, (a[1] + c[1]) / 2]] as P3[]; });

// Puts each pavement's triangles no camera sees any corner of (lifted 0.2 m)
// after the seen ones, their vertices after every vertex a seen triangle uses,
// and records the seen counts; returns the unseen triangles.
export function markUnseenPavement(pavement: PavementIn, eyes: P3[], blockers: Occluder[]): number {
  const { vertices, indices } = pavement;
  delete pavement.seen_index_count; delete pavement.seen_position_count;
  const visible = vertices.map((v) => seenFrom([[v.x, v.y + 0.2, v.z]], eyes, blockers));
  const seen: number[] = [], unseen: number[] = [];
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const tri = [indices[t], indices[t + 1], indices[t + 2]];
    (tri.some((i) => visible[i]) ? seen : unseen).push(...tri);
  }
  if (!unseen.length) return 0;
  const order = new Map<number, number>();
  for (const i of seen) if (!order.has(i)) order.set(i, order.size);
  const seenVertices = order.size;
  for (let i = 0; i < vertices.length; i++) if (!order.has(i)) order.set(i, order.size);
  const moved: PavementVertexIn[] = new Array(vertices.length);
  for (const [from, to] of order) moved[to] = vertices[from];
  pavement.vertices = moved;
  pavement.indices = [...seen, ...unseen].map((i) => order.get(i)!);
  pavement.seen_position_count = seenVertices;
  pavement.seen_index_count = seen.length;
  return unseen.length / 3;
}

// Every mark of what the rider never sees, from cameras along the route:
// the walls, then the props, buildings, building parts and pavement pieces
// hidden behind the buildings. Returns the counts of each.
export function markUnseen(world: { props?: PropIn[]; buildings?: BuildingIn[]; pavements?: PavementIn[] }, cameras: { x: number; z: number }[], ground: Ground, defaultStyle: string): { props: number; buildings: number; parts: number; pavementTriangles: number } {
  const buildings = world.buildings ?? [];
  const blockers = occluders(buildings, ground, defaultStyle), eyes = eyesOf(cameras, ground);
  markSight(buildings, cameras, { eyes, blockers, ground, defaultStyle });
  return {
    props: markUnseenProps(world.props ?? [], eyes, blockers, ground),
    buildings: markUnseenBuildings(buildings, eyes, blockers, ground, defaultStyle),
    parts: markUnseenParts(buildings, eyes, blockers, ground),
    pavementTriangles: (world.pavements ?? []).reduce((a, p) => a + markUnseenPavement(p, eyes, blockers), 0),
  };
}
