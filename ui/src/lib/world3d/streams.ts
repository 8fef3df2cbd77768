// Streams and weirs: a stream is a ribbon of water along its polyline, its
// level, edge factor (0 at the banks, 1 mid-stream) and flow direction per
// vertex for the water surface, with a bank strip either side drawn before
// the water; a weir is a stone sill across its stream and a sheet of white
// water falling from it.
//
// Records (the world file keeps them as given): a stream is {points: [[x, z]…],
// width_m (one or per point), level_m (per point, else the ground under each
// point), bank_m (default 1.2)}; a weir is {stream (index), at (point index),
// drop_m (default 0.5)}.

// A record's [x, z] point as the world file gives it, when it is one.
export function isPoint(v: unknown): v is [number, number] {
  return Array.isArray(v) && v.length >= 2 && Number.isFinite(v[0]) && Number.isFinite(v[1]);
}

export const BANK_M = 1.2, WEIR_DROP_M = 0.5, WEIR_SILL_M = 0.8, WHITE_WATER_M = 2.5;

export interface StreamRecord { points?: [number, number][]; width_m?: number | number[]; level_m?: number[]; bank_m?: number }
export interface WeirRecord { stream?: number; at?: number; drop_m?: number }

export interface StreamArrays {
  water: { positions: Float32Array; indices: Uint32Array; level: Float32Array; edge: Float32Array; flow: Float32Array };
  bank: { positions: Float32Array; indices: Uint32Array };
}

type Ground = (x: number, z: number) => number | undefined;

// Each point's level, unit direction downstream and side (to the right of the flow).
function frames(s: StreamRecord, groundAt: Ground): { x: number; z: number; level: number; half: number; dx: number; dz: number; sx: number; sz: number }[] | undefined {
  const pts = s && Array.isArray(s.points) ? s.points : [];
  if (pts.length < 2 || !pts.every(isPoint)) return undefined;
  const out = [];
  for (let i = 0; i < pts.length; i++) {
    const [x, z] = pts[i];
    const level = s.level_m?.[i] ?? groundAt(x, z);
    if (level === undefined || !Number.isFinite(level)) return undefined;
    const a = pts[Math.max(0, i - 1)], b = pts[Math.min(pts.length - 1, i + 1)];
    const l = Math.hypot(b[0] - a[0], b[1] - a[1]) || 1;
    const dx = (b[0] - a[0]) / l, dz = (b[1] - a[1]) / l;
    const width = Array.isArray(s.width_m) ? s.width_m[i] ?? s.width_m[s.width_m.length - 1] : s.width_m ?? 3;
    out.push({ x, z, level, half: Math.max(0.1, Number(width) / 2), dx, dz, sx: -dz, sz: dx });
  }
  return out;
}

// A stream's water ribbon (three vertices a point: left bank, middle, right
// bank) and its bank strips rising from the water's edge to the ground.
export function streamArrays(s: StreamRecord, groundAt: Ground): StreamArrays | undefined {
  const f = frames(s, groundAt);
  if (!f) return undefined;
  const n = f.length, bank = s.bank_m ?? BANK_M;
  const positions = new Float32Array(9 * n), level = new Float32Array(3 * n), edge = new Float32Array(3 * n), flow = new Float32Array(6 * n);
  const bankPos = new Float32Array(12 * n);
  f.forEach((p, i) => {
    [-1, 0, 1].forEach((side, k) => {
      const v = 3 * i + k;
      positions.set([p.x + side * p.half * p.sx, p.level, p.z + side * p.half * p.sz], 3 * v);
      level[v] = p.level;
      edge[v] = side === 0 ? 1 : 0;
      flow.set([p.dx, p.dz], 2 * v);
    });
    // Per side an inner vertex at the water's edge, an outer one on the ground beyond.
    [-1, 1].forEach((side, k) => {
      const ox = p.x + side * (p.half + bank) * p.sx, oz = p.z + side * (p.half + bank) * p.sz;
      const g = groundAt(ox, oz) ?? p.level;
      bankPos.set([p.x + side * p.half * p.sx, p.level - 0.02, p.z + side * p.half * p.sz, ox, Math.max(g, p.level) + 0.03, oz], 6 * (2 * i + k));
    });
  });
  const water: number[] = [], banks: number[] = [];
  for (let i = 0; i + 1 < n; i++) {
    for (let k = 0; k < 2; k++) {
      const a = 3 * i + k, b = a + 1, c = a + 3, d = b + 3;
      water.push(a, b, c, b, d, c);
    }
    // Wound to face up: the left bank from its outer edge in, the right from its inner edge out.
    for (let k = 0; k < 2; k++) {
      const a = 2 * (2 * i + k), b = a + 1, c = a + 4, d = b + 4;
      if (k === 0) banks.push(a, c, b, b, c, d);
      else banks.push(a, b, c, b, d, c);
    }
  }
  return {
    water: { positions, indices: Uint32Array.from(water), level, edge, flow },
    bank: { positions: bankPos, indices: Uint32Array.from(banks) },
  };
}

// A weir's sill: its corners across the stream at the weir's point, and the
// white water's four corners falling drop_m over WHITE_WATER_M downstream.
export function weirOutline(w: WeirRecord, streams: StreamRecord[], groundAt: Ground): { sill: number[][]; top: number; bottom: number; white: number[][] } | undefined {
  if (!w || typeof w !== "object") return undefined;
  const s = streams[w.stream ?? -1];
  const f = s && frames(s, groundAt);
  const i = Math.round(w.at ?? -1);
  if (!f || i < 0 || i >= f.length) return undefined;
  const p = f[i], drop = w.drop_m ?? WEIR_DROP_M, half = p.half + 0.3;
  const at = (along: number, across: number) => [p.x + p.dx * along + p.sx * across, p.z + p.dz * along + p.sz * across];
  return {
    sill: [at(-WEIR_SILL_M / 2, -half), at(WEIR_SILL_M / 2, -half), at(WEIR_SILL_M / 2, half), at(-WEIR_SILL_M / 2, half)],
    top: p.level + 0.08, bottom: p.level - drop - 0.6,
    white: [at(WEIR_SILL_M / 2, -p.half), at(WEIR_SILL_M / 2 + WHITE_WATER_M, -p.half), at(WEIR_SILL_M / 2 + WHITE_WATER_M, p.half), at(WEIR_SILL_M / 2, p.half)].map(([x, z], k) => [x, k === 1 || k === 2 ? p.level - drop + 0.06 : p.level + 0.08, z]),
  };
}
