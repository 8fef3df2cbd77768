// The deterministic choices of the city: every per-building draw is a hash of
// the building's OSM id with a salt per purpose, so the worker, the main
// thread and every run dress a building the same way.

export const SALT = {
  style: 2654435769, wallKind: 2246822507, roof: 374761393, parapet: 3550635116, height: 4251993797,
  outlierRoll: 1542469173, outlierPick: 668265263, groundUse: 2146121005, groundPhase: 2221713035, door: 3042594569,
  archetypeShowpieceRoll: 739982445, archetypeShowpiece: 695872825, archetypeOrdinary: 1779033703,
  archetypePalette: 3144134277, archetypeVariant: 1013904242, archetypeBalcony: 2773480762, archetypeCorner: 1359893119,
  archetypeDome: 2600822924, archetypePlattenbau: 528734635, washPhase: 1541459225, washRagged: 3238371032,
  mansardStack: 914150663, bridgePaint: 2085255997, gablePitch: 798746317, gableEave: 1821285621, gableVerge: 2830356967,
  gableShingle: 1287188899, gableBoard: 2447445413, gableMetal: 986839495, gableChimney: 3605593784,
  gableScatter: 1550794273, gableRecent: 3819993677, gableStones: 529291955, gableMoss: 2278737429, gablePoles: 3041800087,
  archetypeSurface: 1864186757, archetypePart: 1294757372, laidSeed: 2479122403, roofCover: 710905367,
  roofGrey: 2082294675, roofCopper: 3836163595, groundUseLook: 189752225, groundUseColour: 4046813931,
  archetypeFit: 1518500249, nycWaterTank: 2400959708, nycWaterTankCount: 3395469782, nycWaterTankWood: 994998825,
  nycFlagshipName: 1804476237, nycFlagshipFont: 3531381301, nycFlagshipAwning: 1312798743, nycFlagshipFlag: 2443625187,
} as const;

// An OSM id (a decimal text that may pass 32 bits, or a number) as a signed
// 32-bit integer by two's-complement truncation; anything unreadable is 0.
export function osmId32(id: unknown): number {
  const text = typeof id === "number" ? (Number.isInteger(id) ? BigInt(id).toString() : "") : typeof id === "bigint" ? id.toString() : String(id ?? "");
  if (!/^-?\d+$/.test(text.trim())) return 0;
  return Number(BigInt.asIntN(32, BigInt(text.trim())));
}

export function hash(x: number, n: number): number {
  if (n <= 0) return 0;
  let h = Math.abs(x | 0) | 0;
  h = Math.imul(h ^ (h >>> 16), 73244475);
  h = Math.imul(h ^ (h >>> 16), 73244475);
  h = (h ^ (h >>> 16)) >>> 0;
  return h % n;
}

export function pick(id32: number, salt: number, n: number, extra = 0): number {
  return hash(id32 ^ salt ^ Math.imul(extra, 2654435761), n);
}

// A share test: true for about `share` of all ids.
export const shareHit = (id32: number, salt: number, share: number, extra = 0): boolean =>
  pick(id32, salt, 1000, extra) < Math.round(share * 1000);

// A weighted pick: the weights are taken × 1000 and rounded, and the draw
// walks their cumulative sums.
export function weightedPick(id32: number, salt: number, weights: number[], extra = 0): number {
  const w = weights.map((x) => Math.round(x * 1000));
  const total = w.reduce((a, b) => a + b, 0);
  if (total <= 0) return 0;
  const r = pick(id32, salt, total, extra);
  let acc = 0;
  for (let i = 0; i < w.length; i++) { acc += w[i]; if (r < acc) return i; }
  return w.length - 1;
}

// The step of the window-key chain.
export function chainStep(a: number, b: number): number {
  let h = (Math.imul(a, 668265261) ^ Math.imul((b + 374761393) | 0, 2654435761)) >>> 0;
  h ^= h >>> 15; h = Math.imul(h, 2246822507) >>> 0;
  h ^= h >>> 13; h = Math.imul(h, 3266489909) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

export const chain = (start: number, values: number[]): number => values.reduce((h, v) => chainStep(h, v), start >>> 0);

// A text's 32-bit FNV-1a (over its UTF-8 bytes) folded to a byte: the seed
// of a landmark's or a viaduct's laid walls.
const UTF8 = new TextEncoder();
export function foldedFnv(text: string): number {
  let h = 2166136261;
  for (const byte of UTF8.encode(text)) h = Math.imul(h ^ byte, 16777619) >>> 0;
  return (h ^ (h >>> 8) ^ (h >>> 16) ^ (h >>> 24)) & 255;
}
