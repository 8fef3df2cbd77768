// Geometry as typed arrays: growing float buckets that builders append
// triangles to, one bucket per material, and the packed `ChunkMesh` they
// finalise into (uint8 colours, int16 normals, 16-bit indices when they fit).

export class GrowingFloats {
  data = new Float32Array(1024);
  length = 0;
  private reserve(more: number): void {
    if (this.length + more <= this.data.length) return;
    let size = this.data.length;
    while (size < this.length + more) size *= 2;
    const next = new Float32Array(size);
    next.set(this.data.subarray(0, this.length));
    this.data = next;
  }
  push(...values: number[]): void {
    this.reserve(values.length);
    for (const v of values) this.data[this.length++] = v;
  }
  append(values: Float32Array): void {
    this.reserve(values.length);
    this.data.set(values, this.length);
    this.length += values.length;
  }
  view(): Float32Array {
    return this.data.subarray(0, this.length);
  }
}

export interface ChunkMesh {
  material: number;
  positions: Float32Array;
  colors: Uint8Array;
  uvs: Float32Array;
  normals: Int16Array;
  indices: Uint16Array | Uint32Array;
  windowKeys?: Uint8Array;
  paneSizes?: Uint8Array;
  laid?: Uint8Array;
  // Drawn only near (railings, trim, ornament, doors, signs).
  fine?: boolean;
  // A mesh joined over cells: six numbers a cell (its first index, its index count, its bounding sphere), in index order.
  cells?: Float32Array;
}

export type Sphere = [number, number, number, number];
export type Vec3 = [number, number, number];

// Unindexed triangles of one material: position, colour and uv per vertex,
// and, once a builder sets them, a window key, pane size or laid code that
// every following vertex carries (earlier vertices carry zeros).
export class Bucket {
  readonly positions = new GrowingFloats();
  readonly colors = new GrowingFloats();
  readonly uvs = new GrowingFloats();
  windowKeys?: GrowingFloats;
  paneSizes?: GrowingFloats;
  laid?: GrowingFloats;
  private key: number[] = [0, 0, 0];
  private pane: number[] = [0, 0];
  private laidCode: number[] = [0, 0, 0];
  constructor(readonly material: number) {}
  get vertexCount(): number {
    return this.positions.length / 3;
  }
  private extra(name: "windowKeys" | "paneSizes" | "laid", width: number): GrowingFloats {
    let g = this[name];
    if (!g) {
      g = this[name] = new GrowingFloats();
      for (let i = 0; i < this.vertexCount * width; i++) g.push(0);
    }
    return g;
  }
  setWindowKey(key: number[] | undefined): void { this.key = key ?? [0, 0, 0]; if (key) this.extra("windowKeys", 3); }
  setPaneSize(size: number[] | undefined): void { this.pane = size ?? [0, 0]; if (size) this.extra("paneSizes", 2); }
  // A laid code is (palette number, seed, table): the table says whose palettes the number counts in.
  setLaid(code: number[] | undefined): void { this.laidCode = code ?? [0, 0, 0]; if (code) this.extra("laid", 3); }
  vertex(p: Vec3, colour: Vec3, u = 0, v = 0): void {
    this.positions.push(p[0], p[1], p[2]);
    this.colors.push(colour[0], colour[1], colour[2]);
    this.uvs.push(u, v);
    this.windowKeys?.push(this.key[0], this.key[1], this.key[2]);
    this.paneSizes?.push(this.pane[0], this.pane[1]);
    this.laid?.push(this.laidCode[0], this.laidCode[1], this.laidCode[2]);
  }
  triangle(a: Vec3, b: Vec3, c: Vec3, colour: Vec3 = [1, 1, 1]): void {
    this.vertex(a, colour); this.vertex(b, colour); this.vertex(c, colour);
  }
  quad(a: Vec3, b: Vec3, c: Vec3, d: Vec3, colour?: Vec3): void {
    this.triangle(a, b, c, colour);
    this.triangle(a, c, d, colour);
  }
  // A box from its eight corners: bottom a b c d, top e f g h (counter-clockwise seen from above).
  box(corners: Vec3[], colour?: Vec3): void {
    const [a, b, c, d, e, f, g, h] = corners;
    this.quad(e, f, g, h, colour);
    this.quad(d, c, b, a, colour);
    this.quad(a, b, f, e, colour);
    this.quad(b, c, g, f, colour);
    this.quad(c, d, h, g, colour);
    this.quad(d, a, e, h, colour);
  }
}

const toByte = (v: number) => Math.max(0, Math.min(255, Math.round(v * 255)));
const toShort = (v: number) => Math.max(-32767, Math.min(32767, Math.round(v * 32767)));

export function packIndices(indices: ArrayLike<number>, vertexCount: number): Uint16Array | Uint32Array {
  return vertexCount - 1 >= 65535 ? Uint32Array.from(indices) : Uint16Array.from(indices);
}

// Smooth normals accumulated from face normals, scaled to unit length.
export function faceNormals(positions: ArrayLike<number>, indices: ArrayLike<number>): Float32Array {
  const n = new Float32Array(positions.length);
  for (let t = 0; t + 2 < indices.length; t += 3) {
    const ia = indices[t] * 3, ib = indices[t + 1] * 3, ic = indices[t + 2] * 3;
    const ux = positions[ib] - positions[ia], uy = positions[ib + 1] - positions[ia + 1], uz = positions[ib + 2] - positions[ia + 2];
    const vx = positions[ic] - positions[ia], vy = positions[ic + 1] - positions[ia + 1], vz = positions[ic + 2] - positions[ia + 2];
    const nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
    for (const i of [ia, ib, ic]) { n[i] += nx; n[i + 1] += ny; n[i + 2] += nz; }
  }
  for (let i = 0; i < n.length; i += 3) {
    const l = Math.hypot(n[i], n[i + 1], n[i + 2]);
    if (l > 0) { n[i] /= l; n[i + 1] /= l; n[i + 2] /= l; } else { n[i + 1] = 1; }
  }
  return n;
}

export function boundingSphere(positions: ArrayLike<number>): Sphere {
  let minX = Infinity, minY = Infinity, minZ = Infinity, maxX = -Infinity, maxY = -Infinity, maxZ = -Infinity;
  for (let i = 0; i < positions.length; i += 3) {
    minX = Math.min(minX, positions[i]); maxX = Math.max(maxX, positions[i]);
    minY = Math.min(minY, positions[i + 1]); maxY = Math.max(maxY, positions[i + 1]);
    minZ = Math.min(minZ, positions[i + 2]); maxZ = Math.max(maxZ, positions[i + 2]);
  }
  if (minX > maxX) return [0, 0, 0, 0];
  const cx = (minX + maxX) / 2, cy = (minY + maxY) / 2, cz = (minZ + maxZ) / 2;
  let r2 = 0;
  for (let i = 0; i < positions.length; i += 3) r2 = Math.max(r2, (positions[i] - cx) ** 2 + (positions[i + 1] - cy) ** 2 + (positions[i + 2] - cz) ** 2);
  return [cx, cy, cz, Math.sqrt(r2)];
}

// A bucket into a packed mesh. Triangles keep their own corners, so each
// face is lit flat, as walls and decks should be; only the two triangles of
// one flat quad (a triangle and the one before it, in one plane) share the
// corners they have in common.
// Buckets that are drawn with one material joined into one, so they cost one
// draw; a stream only some of them carry is zero for the others' vertices.
export function joinBuckets(list: Bucket[]): Bucket {
  if (list.length === 1) return list[0];
  const out = new Bucket(list[0].material);
  const extras = [["windowKeys", 3], ["paneSizes", 2], ["laid", 3]] as const;
  for (const [name] of extras) if (list.some((b) => b[name])) out[name] = new GrowingFloats();
  for (const b of list) {
    out.positions.append(b.positions.view());
    out.colors.append(b.colors.view());
    out.uvs.append(b.uvs.view());
    for (const [name, width] of extras) {
      const to = out[name];
      if (!to) continue;
      const from = b[name];
      to.append(from ? from.view() : new Float32Array(b.vertexCount * width));
    }
  }
  return out;
}

export function finaliseBucket(bucket: Bucket): { mesh: ChunkMesh; sphere: Sphere } {
  const P = bucket.positions.view(), C = bucket.colors.view(), U = bucket.uvs.view();
  const K = bucket.windowKeys?.view(), S = bucket.paneSizes?.view(), L = bucket.laid?.view();
  const n = bucket.vertexCount;
  const same = (a: number, b: number): boolean => {
    for (let k = 0; k < 3; k++) if (P[3 * a + k] !== P[3 * b + k] || C[3 * a + k] !== C[3 * b + k] || (K && K[3 * a + k] !== K[3 * b + k])) return false;
    return U[2 * a] === U[2 * b] && U[2 * a + 1] === U[2 * b + 1] && (!S || (S[2 * a] === S[2 * b] && S[2 * a + 1] === S[2 * b + 1])) && (!L || (L[3 * a] === L[3 * b] && L[3 * a + 1] === L[3 * b + 1] && L[3 * a + 2] === L[3 * b + 2]));
  };
  const normalOf = (t: number): [number, number, number] => {
    const a = 9 * t;
    const ux = P[a + 3] - P[a], uy = P[a + 4] - P[a + 1], uz = P[a + 5] - P[a + 2], vx = P[a + 6] - P[a], vy = P[a + 7] - P[a + 1], vz = P[a + 8] - P[a + 2];
    const x = uy * vz - uz * vy, y = uz * vx - ux * vz, z = ux * vy - uy * vx, l = Math.hypot(x, y, z) || 1;
    return [x / l, y / l, z / l];
  };
  const kept: number[] = [], indices = new Array<number>(n);
  let previous: [number, number, number] | undefined;
  for (let t = 0; 3 * t + 2 < n; t++) {
    const normal = normalOf(t);
    const coplanar = previous !== undefined && normal[0] * previous[0] + normal[1] * previous[1] + normal[2] * previous[2] > 0.99999;
    for (let c = 0; c < 3; c++) {
      const v = 3 * t + c;
      let at = -1;
      if (coplanar) for (let q = 3 * (t - 1); q < 3 * t; q++) if (same(v, q)) { at = indices[q]; break; }
      indices[v] = at >= 0 ? at : (kept.push(v), kept.length - 1);
    }
    previous = normal;
  }
  const pick = (src: Float32Array, width: number) => { const out = new Float32Array(kept.length * width); kept.forEach((v, i) => { for (let k = 0; k < width; k++) out[i * width + k] = src[v * width + k]; }); return out; };
  const positions = pick(P, 3);
  const normals = faceNormals(positions, indices);
  const mesh: ChunkMesh = {
    material: bucket.material,
    positions,
    colors: Uint8Array.from(pick(C, 3), toByte),
    uvs: pick(U, 2),
    normals: Int16Array.from(normals, toShort),
    indices: packIndices(indices, kept.length),
  };
  const bytes = (g: Float32Array | undefined, width: number) => (g ? Uint8Array.from(pick(g, width), (v) => Math.max(0, Math.min(255, Math.round(v)))) : undefined);
  const windowKeys = bytes(K, 3), paneSizes = bytes(S, 2), laid = bytes(L, 3);
  if (windowKeys) mesh.windowKeys = windowKeys;
  if (paneSizes) mesh.paneSizes = paneSizes;
  if (laid) mesh.laid = laid;
  return { mesh, sphere: boundingSphere(positions) };
}

// Every distinct buffer of a delivery, once, for the transfer list.
export function transferList(value: unknown, out: Set<ArrayBuffer> = new Set()): ArrayBuffer[] {
  if (ArrayBuffer.isView(value)) out.add(value.buffer as ArrayBuffer);
  else if (value instanceof ArrayBuffer) out.add(value);
  else if (Array.isArray(value)) for (const v of value) transferList(v, out);
  else if (value && typeof value === "object") for (const v of Object.values(value)) transferList(v, out);
  return [...out];
}
