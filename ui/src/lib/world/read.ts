// readWorldFile: the world file's bytes into the `World` record. The header
// is untrusted: every count, list length and offset is checked against the
// buffer before a section is read, sums are plain numbers (no wrapping), and
// no "__proto__" key of the header is ever copied onto a record.

import {
  ABUTMENT_FACES, BANK_EDGE_KINDS, BRIDGE_MATERIALS, CENTRELINE_BYTES, COVER_CLASSES, DISTANT_TREE_BYTES, FORMAT_VERSION, GIRDER_COLUMNS,
  KERB_POINT_BYTES, MAGIC, PAVEMENT_CHUNK_M, PAVEMENT_VERTEX_BYTES, PAVING_CUT_BYTES, PROP_BYTES, PROP_KINDS,
  RIDDEN_PATH_BYTES, RING_POINT_BYTES, SUPPORT_KINDS, USE_CLASSES, USE_SOURCES, WIDE_INDEX_FROM,
} from "./format";

export class WorldFileError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "WorldFileError";
  }
}

// The record is open: every header key that is not a count comes through.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type World = Record<string, any>;

export interface ReadOptions {
  pregrade?: boolean;
}

type Json = unknown;
type Obj = Record<string, Json>;

const COUNT_KEYS = new Set([
  "tile_heights", "tile_heights_pregrade", "centreline_count", "prop_count", "cover_classes",
  "junction_polygon_position_counts", "junction_polygon_index_counts", "ridden_path_count",
  "pavement_position_counts", "pavement_index_counts", "pavement_outline_counts", "distant_tree_counts",
  "kerb_point_counts", "paving_cut_counts", "town_ring_counts", "green_ring_counts", "building_geometry_counts",
  "prop_pits",
]);

const fail = (message: string): never => {
  throw new WorldFileError(message);
};

function isObj(v: Json): v is Obj {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

// A shallow copy without prototype keys.
function copy(v: Obj): Obj {
  const out: Obj = {};
  for (const key of Object.keys(v)) {
    if (key === "__proto__") continue;
    out[key] = v[key];
  }
  return out;
}

// Counts are integers from 0 below 2^32; anything else cannot size a section.
function count(v: Json, what: string): number {
  if (typeof v !== "number" || !Number.isInteger(v) || v < 0 || v > 0xffffffff) {
    fail(`header declares ${JSON.stringify(v) ?? "nothing"} as ${what}; a count is a whole number from 0`);
  }
  return v as number;
}

function countList(header: Obj, key: string): number[] {
  const v = header[key];
  if (v === undefined) return [];
  if (!Array.isArray(v)) return fail(`header key ${key} is not a list of counts`);
  return v.map((c) => count(c, key));
}

function list(header: Obj, key: string): Obj[] {
  const v = header[key];
  if (v === undefined || v === null) return [];
  if (!Array.isArray(v)) return fail(`header key ${key} is not a list`);
  return v.map((e) => (isObj(e) ? copy(e) : fail(`header key ${key} holds an entry that is not an object`)));
}

const sum = (xs: number[]): number => xs.reduce((a, b) => a + b, 0);

const finite = (v: Json): v is number => typeof v === "number" && Number.isFinite(v);

// Streams and weirs are drawn straight from these fields, so a field the
// drawing cannot use stops the read with the stream or weir it belongs to.
function checkStreamsAndWeirs(streams: Obj[], weirs: Obj[]): void {
  streams.forEach((s, i) => {
    const points = s.points;
    if (!Array.isArray(points) || points.length < 2) fail(`stream ${i} has fewer than 2 points`);
    const n = (points as Json[]).length;
    (points as Json[]).forEach((p, k) => {
      if (!Array.isArray(p) || p.length !== 2 || !finite(p[0]) || !finite(p[1])) fail(`stream ${i} point ${k} is not an [x, z] pair of numbers`);
    });
    const width = s.width_m;
    if (Array.isArray(width)) {
      if (width.length !== n) fail(`stream ${i} gives ${width.length} widths for ${n} points`);
      width.forEach((w, k) => { if (!finite(w) || w <= 0) fail(`stream ${i} width ${k} is not a positive number: ${JSON.stringify(w) ?? "nothing"}`); });
    } else if (!finite(width) || width <= 0) fail(`stream ${i} width_m is not a positive number: ${JSON.stringify(width) ?? "nothing"}`);
    if (s.level_m !== undefined) {
      if (!Array.isArray(s.level_m) || s.level_m.length !== n) fail(`stream ${i} level_m is not a list of ${n} levels`);
      (s.level_m as Json[]).forEach((l, k) => { if (!finite(l)) fail(`stream ${i} level ${k} is not a number: ${JSON.stringify(l) ?? "nothing"}`); });
    }
    if (s.bank_m !== undefined && (!finite(s.bank_m) || s.bank_m < 0)) fail(`stream ${i} bank_m is not a number from 0: ${JSON.stringify(s.bank_m)}`);
  });
  weirs.forEach((w, i) => {
    const at = w.stream;
    if (typeof at !== "number" || !Number.isInteger(at) || at < 0 || at >= streams.length) fail(`weir ${i} names stream ${JSON.stringify(at) ?? "nothing"} of ${streams.length}`);
    const n = (streams[at as number].points as Json[]).length;
    if (typeof w.at !== "number" || !Number.isInteger(w.at) || w.at < 0 || w.at >= n) fail(`weir ${i} stands at point ${JSON.stringify(w.at) ?? "nothing"} of stream ${at}'s ${n}`);
    if (w.drop_m !== undefined && (!finite(w.drop_m) || w.drop_m <= 0)) fail(`weir ${i} drop_m is not a positive number: ${JSON.stringify(w.drop_m)}`);
  });
}

// The number of float64 values of the building geometry, from its counts.
function walkBuildings(counts: number[], buildings: Obj[]): number {
  let at = 0;
  const next = (): number => {
    if (at >= counts.length) fail("the building geometry counts end before the buildings do");
    return counts[at++];
  };
  const abutments = (o: Obj): number => (Array.isArray(o.abutments) ? o.abutments.length : 0);
  let values = 0;
  for (const b of buildings) {
    const f = next(), u = next(), a = next();
    values += 2 * f + 5 * u + 5 * a + 4 * abutments(b);
    const parts = Array.isArray(b.parts) ? b.parts : [];
    for (const part of parts) {
      const p = isObj(part) ? part : {};
      values += 2 * next();
      const r = next();
      if (r !== 0) {
        for (let s = 0; s < r - 1; s++) values += 3 * next();
        const k = next();
        for (let h = 0; h < k; h++) {
          const surface = next();
          if (surface >= r - 1) fail(`a roof hole cuts surface ${surface} of ${r - 1}`);
          values += 3 * next();
        }
      }
      values += 5 * next() + 5 * next() + 4 * abutments(p);
    }
  }
  if (at < counts.length) {
    fail(`header declares ${counts.length} building geometry counts, ${counts.length - at} more than its ${buildings.length} buildings have`);
  }
  return values;
}

class Cursor {
  at: number;
  readonly view: DataView;
  constructor(readonly bytes: Uint8Array, start: number) {
    this.at = start;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  }
  // Every read is within the declared length, which was checked against the
  // buffer; this guard keeps a fault of ours from reading past it.
  need(n: number): number {
    const start = this.at;
    if (start + n > this.bytes.length) fail(`world file is truncated at byte ${start}`);
    this.at += n;
    return start;
  }
  f64s(n: number): Float64Array {
    const start = this.need(8 * n);
    const out = new Float64Array(n);
    for (let i = 0; i < n; i++) out[i] = this.view.getFloat64(start + 8 * i, true);
    return out;
  }
  f32s(n: number): Float32Array {
    const start = this.need(4 * n);
    const out = new Float32Array(n);
    for (let i = 0; i < n; i++) out[i] = this.view.getFloat32(start + 4 * i, true);
    return out;
  }
  u32s(n: number): Uint32Array {
    const start = this.need(4 * n);
    const out = new Uint32Array(n);
    for (let i = 0; i < n; i++) out[i] = this.view.getUint32(start + 4 * i, true);
    return out;
  }
  u16s(n: number): Uint16Array {
    const start = this.need(2 * n);
    const out = new Uint16Array(n);
    for (let i = 0; i < n; i++) out[i] = this.view.getUint16(start + 2 * i, true);
    return out;
  }
  bytesCopy(n: number): Uint8Array {
    const start = this.need(n);
    return this.bytes.slice(start, start + n);
  }
}

function checkCounts(label: string, n: number, m: number, tail: string): void {
  if (n !== m) fail(`header declares ${n} ${label} counts for ${m}${tail}`);
}

function terrainTiles(c: Cursor, tiles: Obj[], counts: number[], name: string, decode: boolean): Obj[] {
  const out: Obj[] = [];
  tiles.forEach((tile, i) => {
    const cells = tile.cells;
    if (typeof cells !== "number" || !Number.isInteger(cells) || cells < 1) {
      fail(`${name} tile ${i} declares ${JSON.stringify(cells)} cells; it needs at least one`);
    }
    const needed = ((cells as number) + 1) ** 2;
    if (counts[i] !== needed) fail(`${name} tile ${i} declares ${cells} cells, so ${needed} heights, but holds ${counts[i]}`);
    if (decode) {
      tile.heights = c.f32s(counts[i]);
      out.push(tile);
    } else {
      c.need(4 * counts[i]);
    }
  });
  return out;
}

function ringPoints(c: Cursor, n: number): number[][] {
  const v = c.f64s(2 * n);
  const out: number[][] = [];
  for (let i = 0; i < n; i++) out.push([v[2 * i], v[2 * i + 1]]);
  return out;
}

function xyz(v: Float64Array, from: number, n: number): number[][] {
  const out: number[][] = [];
  for (let i = 0; i < n; i++) out.push([v[from + 3 * i], v[from + 3 * i + 1], v[from + 3 * i + 2]]);
  return out;
}

export function readWorldFile(input: Uint8Array | ArrayBuffer, options: ReadOptions = {}): World {
  const pregrade = options.pregrade ?? true;
  const bytes = input instanceof Uint8Array ? input : new Uint8Array(input);
  // 1-3: magic and header length.
  if (bytes.length < 8) fail("not a world file: too short for a header");
  const magic = new TextDecoder().decode(bytes.subarray(0, 4));
  if (magic !== MAGIC) fail(`not a world file: expected QMW1, found ${magic}`);
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = 8 + view.getUint32(4, true);
  if (bytes.length < end) fail(`world file is truncated: header declares ${end} bytes, ${bytes.length} present`);
  // 4-5: the header.
  const parsed: Json = JSON.parse(new TextDecoder().decode(bytes.subarray(8, end)));
  if (!isObj(parsed)) return fail("the world file's header is not a JSON object");
  const header = parsed;
  if (header.format_version !== FORMAT_VERSION) {
    fail(`world declares format version ${JSON.stringify(header.format_version)}, this build reads 64`);
  }
  if (!Array.isArray(header.terrain)) fail("the world file's header has no terrain list");
  // 6-7: counts.
  const tileHeights = countList(header, "tile_heights");
  const tileHeightsPregrade = countList(header, "tile_heights_pregrade");
  const centrelineCount = count(header.centreline_count ?? 0, "centreline_count");
  const propCount = count(header.prop_count ?? 0, "prop_count");
  const coverClasses = countList(header, "cover_classes");
  const junctionPositions = countList(header, "junction_polygon_position_counts");
  const junctionIndices = countList(header, "junction_polygon_index_counts");
  const riddenPathCount = count(header.ridden_path_count ?? 0, "ridden_path_count");
  const pavementPositions = countList(header, "pavement_position_counts");
  const pavementIndices = countList(header, "pavement_index_counts");
  const pavementOutlines = countList(header, "pavement_outline_counts");
  const distantTreeCounts = countList(header, "distant_tree_counts");
  const kerbCounts = countList(header, "kerb_point_counts");
  const pavingCutCounts = countList(header, "paving_cut_counts");
  const ringCounts = (key: string): number[][] => {
    const v = header[key];
    if (v === undefined) return [];
    if (!Array.isArray(v)) return fail(`header key ${key} is not a list of counts`);
    return v.map((area) => (Array.isArray(area) ? area.map((c) => count(c, key)) : fail(`header key ${key} is not a list of counts`)));
  };
  const townRings = ringCounts("town_ring_counts");
  const greenRings = ringCounts("green_ring_counts");
  const buildingCounts = countList(header, "building_geometry_counts");
  if (riddenPathCount < 2) fail(`world carries ${riddenPathCount} ridden-path points; a format-64 world needs a ridden path`);

  const terrain = list(header, "terrain");
  const terrainPregrade = list(header, "terrain_pregrade");
  const cover = list(header, "cover");
  const junctions = list(header, "junction_polygons");
  const pavements = list(header, "pavements");
  const distantTrees = list(header, "distant_trees");
  const kerb = header.kerb === undefined ? undefined : list(header, "kerb");
  const pavingCut = header.paving_cut === undefined ? undefined : list(header, "paving_cut");
  const town = header.town === undefined ? undefined : list(header, "town");
  const green = header.green === undefined ? undefined : list(header, "green");
  const buildings = list(header, "buildings");

  // 8: count lists against their lists.
  if (tileHeights.length !== terrain.length) fail(`header declares ${tileHeights.length} tile height counts for ${terrain.length} tiles`);
  if (tileHeightsPregrade.length !== terrainPregrade.length) {
    fail(`header declares ${tileHeightsPregrade.length} pre-grading tile height counts for ${terrainPregrade.length} pre-grading tiles`);
  }
  if (coverClasses.length !== cover.length) fail(`header declares ${coverClasses.length} cover class counts for ${cover.length} cover tiles`);
  if (junctionPositions.length !== junctions.length) {
    fail(`header declares ${junctionPositions.length} junction polygon position counts for ${junctions.length} junction polygons`);
  }
  if (junctionIndices.length !== junctions.length) {
    fail(`header declares ${junctionIndices.length} junction polygon index counts for ${junctions.length} junction polygons`);
  }
  if (pavementPositions.length !== pavements.length || pavementIndices.length !== pavements.length) {
    fail(`header declares ${pavementPositions.length} pavement position counts and ${pavementIndices.length} index counts for ${pavements.length} pavement chunks`);
  }
  if (pavementOutlines.length !== 0 && pavementOutlines.length !== pavements.length) {
    fail(`header declares ${pavementOutlines.length} pavement outline counts for ${pavements.length} pavement chunks`);
  }
  if (distantTreeCounts.length !== distantTrees.length) {
    fail(`header declares ${distantTreeCounts.length} distant tree counts for ${distantTrees.length} distant tree lists`);
  }
  checkCounts("kerb point", kerbCounts.length, kerb?.length ?? 0, "");
  checkCounts("paving cut", pavingCutCounts.length, pavingCut?.length ?? 0, "");
  checkCounts("town ring", townRings.length, town?.length ?? 0, "");
  checkCounts("green ring", greenRings.length, green?.length ?? 0, "");
  // 9-10: the building geometry walk.
  if (buildingCounts.length === 0 && buildings.length > 0) fail(`header declares no building geometry counts for ${buildings.length} buildings`);
  const buildingValues = walkBuildings(buildingCounts, buildings);

  // 11: the whole declared length, before anything is decoded.
  const indexWidth = (positions: number): number => (positions < WIDE_INDEX_FROM ? 2 : 4);
  let pavementBytes = 0;
  pavements.forEach((_, i) => {
    const outline = pavementOutlines.length ? pavementOutlines[i] : 0;
    pavementBytes += PAVEMENT_VERTEX_BYTES * pavementPositions[i] + (pavementIndices[i] + 2 * outline) * indexWidth(pavementPositions[i]);
  });
  const declared =
    end + 4 * sum(tileHeights) + 4 * sum(tileHeightsPregrade) + CENTRELINE_BYTES * centrelineCount + PROP_BYTES * propCount +
    sum(coverClasses) + 12 * sum(junctionPositions) + 4 * sum(junctionIndices) + RIDDEN_PATH_BYTES * riddenPathCount +
    pavementBytes + DISTANT_TREE_BYTES * sum(distantTreeCounts) + KERB_POINT_BYTES * sum(kerbCounts) +
    PAVING_CUT_BYTES * sum(pavingCutCounts) + RING_POINT_BYTES * (sum(townRings.flat()) + sum(greenRings.flat())) +
    8 * buildingValues;
  if (bytes.length < declared) fail(`world file is truncated: ${declared} bytes declared, ${bytes.length} present`);

  // 12-: the sections in file order.
  const c = new Cursor(bytes, end);
  const world: World = {};
  for (const key of Object.keys(header)) {
    if (key === "__proto__" || COUNT_KEYS.has(key)) continue;
    world[key] = header[key];
  }
  world.terrain = terrainTiles(c, terrain, tileHeights, "terrain", true);
  world.terrain_pregrade = terrainTiles(c, terrainPregrade, tileHeightsPregrade, "terrain_pregrade", pregrade);

  const centre = c.f64s(4 * centrelineCount);
  world.centreline = [];
  for (let i = 0; i < centrelineCount; i++) {
    world.centreline.push({ distance_m: centre[4 * i], x: centre[4 * i + 1], y: centre[4 * i + 2], z: centre[4 * i + 3] });
  }

  const propStart = c.need(PROP_BYTES * propCount);
  world.props = [];
  for (let i = 0; i < propCount; i++) {
    const o = propStart + PROP_BYTES * i;
    const code = view.getUint8(o);
    if (code >= PROP_KINDS.length) fail(`unknown prop kind code ${code}`);
    const flags = view.getUint8(o + 29);
    const prop: Obj = {
      kind: PROP_KINDS[code], x: view.getFloat64(o + 1, true), z: view.getFloat64(o + 9, true),
      rotation: view.getFloat64(o + 17, true), scale: view.getFloat32(o + 25, true),
      surveyed: (flags & 1) !== 0, variant: view.getUint8(o + 30),
    };
    if (flags & 2) prop.unseen = true;
    world.props.push(prop);
  }
  const pits = header.prop_pits === undefined ? [] : list(header, "prop_pits");
  for (const pit of pits) {
    const index = pit.prop;
    if (typeof index !== "number" || !Number.isInteger(index) || index < 0 || index >= propCount) {
      fail(`a tree pit names prop ${JSON.stringify(index)} of ${propCount}`);
    }
    const rest = copy(pit);
    delete rest.prop;
    world.props[index as number].pit = rest;
  }

  world.cover = cover.map((tile, i) => ({ ...tile, classes: c.bytesCopy(coverClasses[i]) }));
  world.junction_polygons = junctions.map((j) => j);
  junctions.forEach((j, i) => { j.positions = c.f32s(3 * junctionPositions[i]); });
  junctions.forEach((j, i) => { j.indices = c.u32s(junctionIndices[i]); });

  const path = c.f32s(6 * riddenPathCount);
  const column = (k: number): Float32Array => {
    const out = new Float32Array(riddenPathCount);
    for (let i = 0; i < riddenPathCount; i++) out[i] = path[6 * i + k];
    return out;
  };
  world.ridden_path = {
    distance_m: column(0), x: column(1), y: column(2), z: column(3), leeway_left_m: column(4), leeway_right_m: column(5),
  };

  world.pavements = pavements.map((chunk, i) => {
    const n = pavementPositions[i];
    const start = c.need(PAVEMENT_VERTEX_BYTES * n);
    const chunkX = Number(chunk.chunk_x), chunkZ = Number(chunk.chunk_z);
    const base = Math.fround(Number(chunk.height_base_m ?? 0)), step = Math.fround(Number(chunk.height_step_m ?? 0));
    const positions = new Float32Array(3 * n), uvs = new Float32Array(2 * n);
    const parts = new Uint8Array(n), pavings = new Uint8Array(n);
    for (let v = 0; v < n; v++) {
      const o = start + PAVEMENT_VERTEX_BYTES * v;
      const w = view.getUint32(o, true);
      const s = view.getUint16(o + 4, true) | (view.getUint8(o + 6) << 16);
      positions[3 * v] = chunkX * PAVEMENT_CHUNK_M + (w & 0x3ffff) / 1024;
      positions[3 * v + 1] = base + ((s >> 4) & 0x3fff) * step;
      positions[3 * v + 2] = chunkZ * PAVEMENT_CHUNK_M + ((w >>> 18) | ((s & 0xf) << 14)) / 1024;
      parts[v] = (s >> 18) & 7;
      pavings[v] = (s >> 21) & 7;
      uvs[2 * v] = view.getUint16(o + 7, true) / 256;
      uvs[2 * v + 1] = view.getUint16(o + 9, true) / 256;
    }
    const out: Obj = {
      chunk_x: chunk.chunk_x, chunk_z: chunk.chunk_z, height_base_m: chunk.height_base_m ?? 0,
      height_step_m: chunk.height_step_m ?? 0, positions, parts, pavings, uvs,
      paving_table: chunk.paving_table ?? [], paved_ways: chunk.paved_ways ?? [],
    };
    if (chunk.tile !== undefined) out.tile = chunk.tile;
    if (chunk.seen_index_count !== undefined) out.seen_index_count = chunk.seen_index_count;
    if (chunk.seen_position_count !== undefined) out.seen_position_count = chunk.seen_position_count;
    return out;
  });
  pavements.forEach((_, i) => {
    world.pavements[i].indices = pavementPositions[i] < WIDE_INDEX_FROM ? c.u16s(pavementIndices[i]) : c.u32s(pavementIndices[i]);
  });
  if (pavementOutlines.length) {
    pavements.forEach((_, i) => {
      const n = 2 * pavementOutlines[i];
      const outline = pavementPositions[i] < WIDE_INDEX_FROM ? c.u16s(n) : c.u32s(n);
      if (pavementOutlines[i] > 0) world.pavements[i].outline = outline;
    });
  }

  world.distant_trees = distantTrees.map((t, i) => {
    const n = distantTreeCounts[i];
    const start = c.need(DISTANT_TREE_BYTES * n);
    const span = Number(t.span_m), tx = Number(t.tile_x), tz = Number(t.tile_z);
    const out = {
      kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z, span_m: t.span_m, count: n,
      x_m: new Float64Array(n), z_m: new Float64Array(n), scale: new Float32Array(n), yaw_rad: new Float32Array(n),
      broadleaf: new Uint8Array(n), variant: new Uint8Array(n), rank: new Uint8Array(n),
    };
    for (let k = 0; k < n; k++) {
      const o = start + DISTANT_TREE_BYTES * k;
      out.x_m[k] = tx * span + (view.getUint16(o, true) * span) / 65536;
      out.z_m[k] = tz * span + (view.getUint16(o + 2, true) * span) / 65536;
      out.scale[k] = 1.1 + (0.7 * view.getUint8(o + 4)) / 255;
      out.yaw_rad[k] = (view.getUint8(o + 5) / 256) * 2 * Math.PI;
      const flags = view.getUint8(o + 6);
      out.broadleaf[k] = flags >> 7;
      out.variant[k] = flags & 0x7f;
      out.rank[k] = view.getUint8(o + 7);
    }
    return out;
  });

  if (kerb) {
    world.kerb = kerb.map((k, i) => {
      const n = kerbCounts[i];
      const start = c.need(KERB_POINT_BYTES * n);
      const points: number[][] = [], upstand: number[] = [];
      for (let p = 0; p < n; p++) {
        const o = start + KERB_POINT_BYTES * p;
        points.push([view.getFloat64(o, true), view.getFloat64(o + 8, true), view.getFloat64(o + 16, true)]);
        upstand.push(view.getFloat32(o + 24, true));
      }
      return { ...k, points, upstand_m: upstand };
    });
  }
  if (pavingCut) {
    world.paving_cut = pavingCut.map((p, i) => {
      const n = pavingCutCounts[i];
      const start = c.need(PAVING_CUT_BYTES * n);
      const nodes: number[] = [], ground: number[] = [];
      for (let k = 0; k < n; k++) {
        nodes.push(view.getUint32(start + 8 * k, true));
        ground.push(view.getFloat32(start + 8 * k + 4, true));
      }
      return { ...p, nodes, ground_m: ground };
    });
  }
  const areas = (list_: Obj[] | undefined, counts: number[][], key: string): void => {
    if (!list_) return;
    world[key] = list_.map((area, i) => {
      const out = copy(area);
      delete out.holes;
      const rings = counts[i];
      out.outer = rings.length ? ringPoints(c, rings[0]) : [];
      if (rings.length > 1) out.holes = rings.slice(1).map((n) => ringPoints(c, n));
      return out;
    });
  };
  areas(town, townRings, "town");
  areas(green, greenRings, "green");

  // Section 17 in the walk's order.
  const geometry = c.f64s(buildingValues);
  let g = 0, k = 0;
  const next = (): number => buildingCounts[k++];
  const points2 = (n: number): number[][] => {
    const out: number[][] = [];
    for (let i = 0; i < n; i++) out.push([geometry[g + 2 * i], geometry[g + 2 * i + 1]]);
    g += 2 * n;
    return out;
  };
  const walls = (o: Obj, u: number, a: number): void => {
    const unseen: number[][][] = [];
    for (let i = 0; i < u; i++) {
      const [ax, az, bx, bz, cval] = geometry.subarray(g, g + 5);
      g += 5;
      unseen.push((Number.isNaN(cval) ? [[ax, az], [bx, bz]] : [[ax, az], [bx, bz], cval]) as number[][]);
    }
    const sizes: unknown[] = [];
    for (let i = 0; i < a; i++) {
      const v = geometry.subarray(g, g + 5);
      g += 5;
      sizes.push([[v[0], v[1]], [v[2], v[3]], v[4]]);
    }
    if (u > 0) o.unseen_walls = unseen;
    if (a > 0) o.apparent_sizes = sizes;
  };
  const abut = (o: Obj): void => {
    if (!Array.isArray(o.abutments)) return;
    o.abutments = o.abutments.map((ab) => {
      const out = isObj(ab) ? copy(ab) : {};
      out.from = points2(1)[0];
      out.to = points2(1)[0];
      if (isObj(out.by) && isObj(out.by.building)) {
        const b = copy(out.by.building);
        if (!USE_CLASSES.has(b.use_class as string)) b.use_class = "unknown";
        out.by = { ...copy(out.by), building: b };
      }
      return out;
    });
  };
  world.buildings = buildings.map((b) => {
    const f = next(), u = next(), a = next();
    b.footprint = points2(f);
    walls(b, u, a);
    abut(b);
    if (!USE_CLASSES.has(b.use_class as string)) b.use_class = "unknown";
    if (!USE_SOURCES.has(b.use_source as string)) b.use_source = "generated";
    if (Array.isArray(b.parts)) {
      b.parts = b.parts.map((part) => {
        const p = isObj(part) ? copy(part) : {};
        p.footprint = points2(next());
        const r = next();
        if (r !== 0) {
          const surfaces: number[][][] = [];
          for (let s = 0; s < r - 1; s++) {
            const n = next();
            surfaces.push(xyz(geometry, g, n));
            g += 3 * n;
          }
          const holes: unknown[] = [];
          const kHoles = next();
          for (let h = 0; h < kHoles; h++) {
            const surface = next(), n = next();
            holes.push([surface, xyz(geometry, g, n)]);
            g += 3 * n;
          }
          p.roof = kHoles > 0 ? { surfaces, holes } : { surfaces };
        }
        const pu = next(), pa = next();
        walls(p, pu, pa);
        abut(p);
        return p;
      });
    }
    return b;
  });

  // The rest of the header's records.
  const legs = isObj(header.route) && Array.isArray(header.route.legs) ? header.route.legs : [];
  world.route = { ...(isObj(header.route) ? copy(header.route) : {}), legs, stretches: stretchesOf(legs) };
  for (const key of ["corners", "landmarks", "bridges", "water_edges", "weirs", "streams", "squares", "lamp_plates", "parks", "railings", "viaducts"]) {
    if (world[key] === undefined) world[key] = [];
    else if (!Array.isArray(world[key])) fail(`header key ${key} is not a list`);
  }
  for (const edge of world.water_edges as Json[]) {
    const kind = isObj(edge) ? edge.kind : undefined;
    if (!BANK_EDGE_KINDS.has(kind as string)) fail(`unknown bank edge kind ${JSON.stringify(kind) ?? "undefined"}`);
  }
  checkStreamsAndWeirs(list(world, "streams"), list(world, "weirs"));
  for (const bridge of list(world, "bridges")) {
    if (bridge.material !== undefined && !BRIDGE_MATERIALS.has(bridge.material as string)) fail(`a bridge is of no material this build knows: ${bridge.material}`);
    if (bridge.ends !== undefined && (!Array.isArray(bridge.ends) || bridge.ends.length !== 2)) fail("a bridge's ends are not a list of two");
    for (const end of Array.isArray(bridge.ends) ? bridge.ends : []) {
      const e = isObj(end) ? end : {};
      if (e.bank !== undefined && !BANK_EDGE_KINDS.has(e.bank as string)) fail(`a bridge end rests on no bank kind this build knows: ${e.bank}`);
      if (e.face !== undefined && !ABUTMENT_FACES.has(e.face as string)) fail(`a bridge end's face is of no form this build knows: ${e.face}`);
    }
  }
  world.viaducts = list(world, "viaducts").map((v) => {
    const out: Obj = { crossings: [], units: [], fronts: [], ...v };
    for (const span of Array.isArray(out.girder_spans) ? out.girder_spans : []) {
      const girder = isObj(span) ? span : {};
      if (girder.columns !== undefined && !GIRDER_COLUMNS.has(girder.columns as string)) {
        fail(`a girder span's columns are of no form this build knows: ${girder.columns}`);
      }
      for (const support of Array.isArray(girder.supports) ? girder.supports : []) {
        const kind = isObj(support) ? support.kind : undefined;
        if (!SUPPORT_KINDS.has(kind as string)) fail(`a girder span's support line is of no kind this build knows: ${kind}`);
      }
    }
    return out;
  });
  if (isObj(header.park_life)) {
    world.park_life = { boats: [], moorings: [], basking: [], ...copy(header.park_life) };
  }
  world.pavement_source ??= "none";
  world.driving_side ??= "right";
  return world;
}

// The legs of the route laid end to end along route distance.
function stretchesOf(legs: Json[]): Obj[] {
  let t = 0;
  return legs.map((legValue) => {
    const leg = isObj(legValue) ? legValue : {};
    const from = Number(leg.from_arc_m), to = Number(leg.to_arc_m);
    const lo = Math.min(from, to), hi = Math.max(from, to), reversed = to < from;
    const start = t;
    t += hi - lo;
    const toRoute = (p: number): number => (reversed ? start + (hi - p) : start + (p - lo));
    const invented = (Array.isArray(leg.invented_road) ? leg.invented_road : []).map((e: Json) => {
      const span = isObj(e) ? copy(e) : {};
      const a = toRoute(Number(span.from_m)), b = toRoute(Number(span.to_m));
      return { ...span, from_m: Math.min(a, b), to_m: Math.max(a, b) };
    });
    invented.sort((a: Obj, b: Obj) => (a.from_m as number) - (b.from_m as number));
    const stretch: Obj = { from_m: start, to_m: t, from_arc_m: lo, to_arc_m: hi, reversed, source: leg.source, invented_road: invented };
    if (leg.way !== undefined) stretch.way = leg.way;
    if (leg.gap !== undefined) stretch.gap = leg.gap;
    if (leg.invented_road === undefined) leg.invented_road = [];
    return stretch;
  });
}
