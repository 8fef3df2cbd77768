// A writer of world files for our own data and tests: the header's content
// keys as given, the count keys computed from the sections. It writes the
// sections our demo world uses; the others are written empty.

import { CENTRELINE_BYTES, COVER_CLASSES, DISTANT_TREE_BYTES, FORMAT_VERSION, MAGIC, PAVEMENT_CHUNK_M, PAVEMENT_VERTEX_BYTES, PROP_BYTES, PROP_KINDS, RIDDEN_PATH_BYTES, WIDE_INDEX_FROM } from "./format";

export interface TerrainTileIn {
  cells: number;
  kind: "near" | "mid" | "far";
  tile_x: number;
  tile_z: number;
  spacing_m: number;
  heights: ArrayLike<number>;
}
export interface PropIn {
  kind: (typeof PROP_KINDS)[number];
  x: number;
  z: number;
  rotation: number;
  scale: number;
  surveyed: boolean;
  unseen?: boolean;
  variant: number;
}
export interface CoverTileIn {
  tile_x: number;
  tile_z: number;
  cell_m: number;
  classes: ArrayLike<number>; // codes, 40 per row
}
type WallMark = [[number, number], [number, number], number?];
export interface BuildingIn {
  footprint: [number, number][];
  parts: { footprint: [number, number][]; [key: string]: unknown }[];
  [key: string]: unknown;
}
export interface JunctionPolygonIn {
  node: number;
  layer: number;
  positions: number[];   // x y z per position
  indices: number[];
}
export interface PavementVertexIn { x: number; y: number; z: number; part: number; paving: number; u: number; v: number }
export interface PavementIn {
  chunk_x: number;
  chunk_z: number;
  height_base_m: number;
  height_step_m: number;
  paving_table: string[];
  vertices: PavementVertexIn[];
  indices: number[];
  // When the bake put the pieces the rider never sees last: how many indices and vertices come before them.
  seen_index_count?: number;
  seen_position_count?: number;
}
export interface DistantTreeIn { x_m: number; z_m: number; scale: number; yaw_rad: number; broadleaf: boolean; variant: number; rank: number }
export interface DistantTreesIn { kind: string; tile_x: number; tile_z: number; span_m: number; trees: DistantTreeIn[] }
export interface WorldIn {
  header: Record<string, unknown>; // content keys without sections
  terrain: TerrainTileIn[];
  terrain_pregrade?: TerrainTileIn[];
  centreline: { distance_m: number; x: number; y: number; z: number }[];
  props?: PropIn[];
  cover?: CoverTileIn[];
  ridden_path: { distance_m: number; x: number; y: number; z: number; leeway_left_m: number; leeway_right_m: number }[];
  buildings?: BuildingIn[];
  junction_polygons?: JunctionPolygonIn[];
  pavements?: PavementIn[];
  distant_trees?: DistantTreesIn[];
}

export function coverCode(name: (typeof COVER_CLASSES)[number]): number {
  return COVER_CLASSES.indexOf(name);
}

export function writeWorldFile(world: WorldIn): Uint8Array {
  const tileMeta = (t: TerrainTileIn) => ({ cells: t.cells, kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z, spacing_m: t.spacing_m });
  const pregrade = world.terrain_pregrade ?? [];
  const props = world.props ?? [];
  const cover = world.cover ?? [];
  const buildings = world.buildings ?? [];
  const junctions = world.junction_polygons ?? [];
  const pavements = world.pavements ?? [];
  const distant = world.distant_trees ?? [];
  const buildingCounts: number[] = [];
  const geometry: number[] = [];
  for (const b of buildings) {
    const unseen = (b.unseen_walls ?? []) as WallMark[], apparent = (b.apparent_sizes ?? []) as WallMark[];
    buildingCounts.push(b.footprint.length, unseen.length, apparent.length);
    for (const [x, z] of b.footprint) geometry.push(x, z);
    // A wall span: its two ends and its value (an unseen span's height, NaN for the whole wall; an apparent size in pixels).
    for (const [[ax, az], [bx, bz], value] of [...unseen, ...apparent]) geometry.push(ax, az, bx, bz, value ?? NaN);
    // Abutments carry their shared edge in the geometry, after the footprint.
    for (const a of (b.abutments ?? []) as { from: [number, number]; to: [number, number] }[]) geometry.push(a.from[0], a.from[1], a.to[0], a.to[1]);
    for (const part of b.parts) {
      const pu = (part.unseen_walls ?? []) as WallMark[], pa = (part.apparent_sizes ?? []) as WallMark[];
      buildingCounts.push(part.footprint.length, 0, pu.length, pa.length);
      for (const [x, z] of part.footprint) geometry.push(x, z);
      for (const [[ax, az], [bx, bz], value] of [...pu, ...pa]) geometry.push(ax, az, bx, bz, value ?? NaN);
    }
  }
  const header = {
    ...world.header,
    format_version: FORMAT_VERSION,
    terrain: world.terrain.map(tileMeta),
    tile_heights: world.terrain.map((t) => t.heights.length),
    terrain_pregrade: pregrade.map(tileMeta),
    tile_heights_pregrade: pregrade.map((t) => t.heights.length),
    centreline_count: world.centreline.length,
    prop_count: props.length,
    cover: cover.map((c) => ({ tile_x: c.tile_x, tile_z: c.tile_z, cell_m: c.cell_m })),
    cover_classes: cover.map((c) => c.classes.length),
    ridden_path_count: world.ridden_path.length,
    junction_polygons: junctions.map((j) => ({ node: j.node, layer: j.layer })),
    junction_polygon_position_counts: junctions.map((j) => j.positions.length / 3),
    junction_polygon_index_counts: junctions.map((j) => j.indices.length),
    pavements: pavements.map((p) => ({ chunk_x: p.chunk_x, chunk_z: p.chunk_z, height_base_m: p.height_base_m, height_step_m: p.height_step_m, paving_table: p.paving_table,
      ...(p.seen_index_count !== undefined ? { seen_index_count: p.seen_index_count, seen_position_count: p.seen_position_count } : {}) })),
    pavement_position_counts: pavements.map((p) => p.vertices.length),
    pavement_index_counts: pavements.map((p) => p.indices.length),
    distant_trees: distant.map((d) => ({ kind: d.kind, tile_x: d.tile_x, tile_z: d.tile_z, span_m: d.span_m })),
    distant_tree_counts: distant.map((d) => d.trees.length),
    buildings: buildings.map(({ footprint: _f, parts, abutments, unseen_walls: _u, apparent_sizes: _a, ...rest }) => ({
      ...rest, ...(Array.isArray(abutments) ? { abutments: abutments.map(({ from: _a, to: _b, ...r }: { from: unknown; to: unknown }) => r) } : {}), parts: parts.map(({ footprint: _p, unseen_walls: _pu, apparent_sizes: _pa, ...r }) => r),
    })),
    building_geometry_counts: buildingCounts,
  };
  const headerBytes = new TextEncoder().encode(JSON.stringify(header));
  const size =
    8 + headerBytes.length + 4 * world.terrain.reduce((a, t) => a + t.heights.length, 0) +
    4 * pregrade.reduce((a, t) => a + t.heights.length, 0) + CENTRELINE_BYTES * world.centreline.length +
    PROP_BYTES * props.length + cover.reduce((a, c) => a + c.classes.length, 0) +
    RIDDEN_PATH_BYTES * world.ridden_path.length + 8 * geometry.length +
    junctions.reduce((a, j) => a + 4 * j.positions.length + 4 * j.indices.length, 0) +
    pavements.reduce((a, p) => a + PAVEMENT_VERTEX_BYTES * p.vertices.length + p.indices.length * (p.vertices.length < WIDE_INDEX_FROM ? 2 : 4), 0) +
    DISTANT_TREE_BYTES * distant.reduce((a, d) => a + d.trees.length, 0);
  const out = new Uint8Array(size);
  const view = new DataView(out.buffer);
  out.set(new TextEncoder().encode(MAGIC), 0);
  view.setUint32(4, headerBytes.length, true);
  out.set(headerBytes, 8);
  let at = 8 + headerBytes.length;
  const f32 = (v: number) => { view.setFloat32(at, v, true); at += 4; };
  const f64 = (v: number) => { view.setFloat64(at, v, true); at += 8; };
  for (const t of [...world.terrain, ...pregrade]) for (let i = 0; i < t.heights.length; i++) f32(t.heights[i]);
  for (const p of world.centreline) { f64(p.distance_m); f64(p.x); f64(p.y); f64(p.z); }
  for (const p of props) {
    view.setUint8(at, PROP_KINDS.indexOf(p.kind));
    view.setFloat64(at + 1, p.x, true);
    view.setFloat64(at + 9, p.z, true);
    view.setFloat64(at + 17, p.rotation, true);
    view.setFloat32(at + 25, p.scale, true);
    view.setUint8(at + 29, (p.surveyed ? 1 : 0) | (p.unseen ? 2 : 0));
    view.setUint8(at + 30, p.variant);
    at += PROP_BYTES;
  }
  for (const c of cover) for (let i = 0; i < c.classes.length; i++) view.setUint8(at++, c.classes[i]);
  for (const j of junctions) for (const v of j.positions) f32(v);
  for (const j of junctions) for (const i of j.indices) { view.setUint32(at, i, true); at += 4; }
  for (const p of world.ridden_path) { f32(p.distance_m); f32(p.x); f32(p.y); f32(p.z); f32(p.leeway_left_m); f32(p.leeway_right_m); }
  for (const p of pavements) for (const v of p.vertices) {
    // The packed vertex: 18-bit x and z steps of 1/1024 m from the square's corner, a 14-bit height step, part and paving.
    const xs = Math.round((v.x - p.chunk_x * PAVEMENT_CHUNK_M) * 1024), zs = Math.round((v.z - p.chunk_z * PAVEMENT_CHUNK_M) * 1024);
    const hs = p.height_step_m > 0 ? Math.round((v.y - p.height_base_m) / p.height_step_m) : 0;
    if (xs < 0 || xs >= 1 << 18 || zs < 0 || zs >= 1 << 18 || hs < 0 || hs >= 1 << 14) throw new Error(`a pavement vertex lies outside its square: ${JSON.stringify(v)}`);
    view.setUint32(at, (xs | (zs << 18)) >>> 0, true);
    const word = (zs >>> 14) | (hs << 4) | (v.part << 18) | (v.paving << 21);
    view.setUint16(at + 4, word & 0xffff, true);
    view.setUint8(at + 6, word >>> 16);
    view.setUint16(at + 7, Math.round(v.u * 256), true);
    view.setUint16(at + 9, Math.round(v.v * 256), true);
    at += PAVEMENT_VERTEX_BYTES;
  }
  for (const p of pavements) for (const i of p.indices) {
    if (p.vertices.length < WIDE_INDEX_FROM) { view.setUint16(at, i, true); at += 2; } else { view.setUint32(at, i, true); at += 4; }
  }
  for (const d of distant) for (const t of d.trees) {
    const frac = (v: number, origin: number) => Math.max(0, Math.min(65535, Math.round(((v - origin) / d.span_m) * 65536)));
    view.setUint16(at, frac(t.x_m, d.tile_x * d.span_m), true);
    view.setUint16(at + 2, frac(t.z_m, d.tile_z * d.span_m), true);
    view.setUint8(at + 4, Math.max(0, Math.min(255, Math.round(((t.scale - 1.1) / 0.7) * 255))));
    view.setUint8(at + 5, Math.round((t.yaw_rad / (2 * Math.PI)) * 256) & 255);
    view.setUint8(at + 6, (t.broadleaf ? 0x80 : 0) | (t.variant & 0x7f));
    view.setUint8(at + 7, t.rank);
    at += DISTANT_TREE_BYTES;
  }
  for (const v of geometry) f64(v);
  return out;
}
