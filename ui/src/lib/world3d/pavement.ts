// Pavement chunks: the baked footways of one 250 m square split into the
// paved top (with its kerbstones and edgings) and the aprons, each keeping
// only the vertices its triangles use. Vertex colours carry flags for the
// paving shader rather than colours: red marks top and kerbstone, green the
// texture layer of the vertex's paving, blue everything but kerbstones.

import type { World } from "../world/read";
import { boundingSphere, type ChunkMesh, type Sphere } from "./mesh";

export const PAVEMENT_CHUNK_M = 250;
export const PAVEMENT_REACH_M = 400;
export const PAVEMENT_PARTS = { top: 0, edging: 2, apron: 3, kerbstone: 4 } as const;
export const PAVEMENT_KINDS = ["pavement", "apron"] as const;
export type PavementKind = (typeof PAVEMENT_KINDS)[number];

// Fewer than this many vertices keep 16-bit indices.
const WIDE_FROM = 65535;

export interface PavementChunk {
  chunk_x: number;
  chunk_z: number;
  tile?: number;
  positions: Float32Array;
  uvs: Float32Array;
  indices: Uint16Array | Uint32Array | number[];
  parts: Uint8Array;
  pavings: Uint8Array;
  paving_table?: string[];
  seen_index_count?: number;
  seen_position_count?: number;
}

export interface PavementRequest {
  chunk_x: number;
  chunk_z: number;
  tile?: number;
  layers?: [string, number][];
  chunk?: PavementChunk;
  seenOnly?: boolean;
}

export interface PavementDelivery { kinds: PavementKind[]; meshes: ChunkMesh[]; spheres: Sphere[]; ms: number }

export function findPavement(world: World, x: number, z: number, tile = 0): PavementChunk | undefined {
  return (world.pavements ?? []).find((p: PavementChunk) => p.chunk_x === x && p.chunk_z === z && (p.tile ?? 0) === tile);
}

export function buildPavementChunk(world: World, r: PavementRequest): PavementDelivery | undefined {
  const t0 = performance.now();
  const chunk = r.chunk ?? findPavement(world, r.chunk_x, r.chunk_z, r.tile ?? 0);
  if (!chunk) return undefined;
  const total = chunk.positions.length / 3;
  const vertexCount = r.seenOnly && chunk.seen_position_count !== undefined ? Math.min(total, chunk.seen_position_count) : total;
  let indexCount = r.seenOnly && chunk.seen_index_count !== undefined ? Math.min(chunk.indices.length, chunk.seen_index_count) : chunk.indices.length;
  indexCount -= indexCount % 3;

  const layers = new Map(r.layers ?? []);
  const table = chunk.paving_table ?? [];
  const normals = pavementNormals(chunk, indexCount);
  const kinds: PavementKind[] = [], meshes: ChunkMesh[] = [], spheres: Sphere[] = [];
  PAVEMENT_KINDS.forEach((kind, material) => {
    const wantApron = kind === "apron";
    const picked: number[] = [];
    for (let t = 0; t < indexCount; t += 3) {
      const a = chunk.indices[t], b = chunk.indices[t + 1], c = chunk.indices[t + 2];
      // A triangle reaching past the seen prefix of positions is not drawn.
      if (a >= vertexCount || b >= vertexCount || c >= vertexCount) continue;
      if ((chunk.parts[a] === PAVEMENT_PARTS.apron) === wantApron) picked.push(a, b, c);
    }
    if (!picked.length) return;
    const remap = new Map<number, number>();
    for (const v of picked) if (!remap.has(v)) remap.set(v, remap.size);
    const n = remap.size;
    const positions = new Float32Array(3 * n), uvs = new Float32Array(2 * n), colors = new Uint8Array(3 * n), packed = new Int16Array(3 * n);
    for (const [v, i] of remap) {
      positions.set(chunk.positions.subarray(3 * v, 3 * v + 3), 3 * i);
      uvs.set(chunk.uvs.subarray(2 * v, 2 * v + 2), 2 * i);
      for (let k = 0; k < 3; k++) packed[3 * i + k] = Math.round(normals[3 * v + k] * 32767);
      colors.set(wantApron ? [255, 255, 255] : vertexFlags(chunk.parts[v], table.length ? table[chunk.pavings[v]] : undefined, table.length > 0, layers), 3 * i);
    }
    const indices = n < WIDE_FROM ? new Uint16Array(picked.length) : new Uint32Array(picked.length);
    picked.forEach((v, i) => { indices[i] = remap.get(v)!; });
    kinds.push(kind);
    meshes.push({ material, positions, colors, uvs, normals: packed, indices });
    spheres.push(boundingSphere(positions));
  });
  return { kinds, meshes, spheres, ms: performance.now() - t0 };
}

function vertexFlags(part: number, paving: string | undefined, hasTable: boolean, layers: Map<string, number>): [number, number, number] {
  if (!hasTable) return part === PAVEMENT_PARTS.top ? [255, 255, 255] : [0, 0, 0];
  const kerbstone = part === PAVEMENT_PARTS.kerbstone;
  const layer = paving === undefined ? undefined : layers.get(paving);
  return [part === PAVEMENT_PARTS.top || kerbstone ? 255 : 0, layer === undefined ? 255 : Math.max(0, Math.min(255, layer)), kerbstone ? 0 : 255];
}

// Summed face normals; top vertices at one position share their sum so the
// paving reads as one surface across the baked seams.
function pavementNormals(chunk: PavementChunk, indexCount: number): Float32Array {
  const p = chunk.positions, n = new Float32Array(p.length);
  for (let t = 0; t < indexCount; t += 3) {
    const ia = chunk.indices[t] * 3, ib = chunk.indices[t + 1] * 3, ic = chunk.indices[t + 2] * 3;
    if (ia + 2 >= p.length || ib + 2 >= p.length || ic + 2 >= p.length) continue;
    const ux = p[ib] - p[ia], uy = p[ib + 1] - p[ia + 1], uz = p[ib + 2] - p[ia + 2];
    const vx = p[ic] - p[ia], vy = p[ic + 1] - p[ia + 1], vz = p[ic + 2] - p[ia + 2];
    const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    for (const i of [ia, ib, ic]) { n[i] += nx; n[i + 1] += ny; n[i + 2] += nz; }
  }
  const shared = new Map<string, number[]>();
  for (let v = 0; v < chunk.parts.length; v++) {
    if (chunk.parts[v] !== PAVEMENT_PARTS.top) continue;
    const key = `${p[3 * v]},${p[3 * v + 1]},${p[3 * v + 2]}`;
    const list = shared.get(key);
    if (list) list.push(v); else shared.set(key, [v]);
  }
  for (const group of shared.values()) {
    if (group.length < 2) continue;
    let sx = 0, sy = 0, sz = 0;
    for (const v of group) { sx += n[3 * v]; sy += n[3 * v + 1]; sz += n[3 * v + 2]; }
    for (const v of group) { n[3 * v] = sx; n[3 * v + 1] = sy; n[3 * v + 2] = sz; }
  }
  for (let i = 0; i < n.length; i += 3) {
    const l = Math.hypot(n[i], n[i + 1], n[i + 2]);
    if (l > 0) { n[i] /= l; n[i + 1] /= l; n[i + 2] /= l; } else { n[i] = 0; n[i + 1] = 1; n[i + 2] = 0; }
  }
  return n;
}

// The pavement squares whose area lies within the reach of the rider, nearest centre first.
export function wantedPavements(world: World, x: number, z: number, reach = PAVEMENT_REACH_M): PavementChunk[] {
  const s = PAVEMENT_CHUNK_M;
  const near = (world.pavements ?? []).filter((p: PavementChunk) => {
    const dx = Math.max(p.chunk_x * s - x, 0, x - (p.chunk_x + 1) * s);
    const dz = Math.max(p.chunk_z * s - z, 0, z - (p.chunk_z + 1) * s);
    return Math.hypot(dx, dz) <= reach;
  }) as PavementChunk[];
  const centre = (p: PavementChunk) => Math.hypot((p.chunk_x + 0.5) * s - x, (p.chunk_z + 0.5) * s - z);
  return near.sort((a, b) => centre(a) - centre(b));
}
