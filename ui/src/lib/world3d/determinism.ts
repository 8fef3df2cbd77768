// Every choice the world builders make is a hash of a stable id with a salt,
// never a random number, so the build worker, the main thread and every run
// draw the same world. These are the only sources of variation they use.

export const FNV_OFFSET = 2166136261;
export const FNV_PRIME = 16777619;

// FNV-1a over 32-bit values, each XORed in whole.
export function fnv1aWords(words: Iterable<number>, seed = FNV_OFFSET): number {
  let h = seed >>> 0;
  for (const w of words) h = Math.imul(h ^ (w >>> 0), FNV_PRIME) >>> 0;
  return h >>> 0;
}

// FNV-1a over the UTF-16 code units of a text (ids are ASCII).
export function fnv1aText(text: string, seed = FNV_OFFSET): number {
  let h = seed >>> 0;
  for (let i = 0; i < text.length; i++) h = Math.imul(h ^ text.charCodeAt(i), FNV_PRIME) >>> 0;
  return h >>> 0;
}

// The MurmurHash3 finaliser.
export function fmix32(x: number): number {
  let h = x >>> 0;
  h ^= h >>> 16;
  h = Math.imul(h, 2246822507) >>> 0;
  h ^= h >>> 13;
  h = Math.imul(h, 3266489909) >>> 0;
  h ^= h >>> 16;
  return h >>> 0;
}

// A value in [0, 1) for two integer coordinates and a salt.
export function hash2(a: number, b: number, salt: number): number {
  return fmix32(Math.imul(a | 0, 668265261) ^ Math.imul(b | 0, 374761393) ^ (salt >>> 0)) / 4294967296;
}

// mulberry32: the state advances by 1831565813 and is mixed into [0, 1).
export function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 1831565813) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// The seed of a paving texture's generator.
export function pavingSeed(id: string): number {
  return fnv1aText(id, (FNV_OFFSET ^ 1871) >>> 0);
}

// The linear congruential step x × 1664525 + 1013904223 mod 2^32, as [0, 1).
export function lcg(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 4294967296;
  };
}

const smooth = (t: number): number => t * t * (3 - 2 * t);

// The lattice hash of the lush/bright noise texture, in [0, 1).
export function latticeHash(x: number, y: number, seed: number): number {
  let h = (Math.imul(x, 374761393) + Math.imul(y, 668265263) + Math.imul(seed, 2147483647)) | 0;
  h = Math.imul(h ^ (h >>> 13), 1274126177);
  h ^= h >>> 16;
  return (h >>> 0) / 4294967296;
}

// A repeating value-noise texture, `size` × `size` × 4 channels in [0, 1]:
// per channel seed 100 + 7 × channel (the same for all its octaves), four
// octaves from a period of 8 cells.
export function lushNoiseTexture(size = 256): Float32Array {
  const out = new Float32Array(size * size * 4);
  for (let ch = 0; ch < 4; ch++) {
    const seed = 100 + 7 * ch;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        let v = 0, amp = 1, total = 0;
        for (let o = 0; o < 4; o++) {
          const period = 8 << o;
          const cell = size / period;
          const fx = x / cell, fy = y / cell;
          const x0 = Math.floor(fx), y0 = Math.floor(fy);
          const tx = smooth(fx - x0), ty = smooth(fy - y0);
          const at = (i: number, j: number) => latticeHash(((i % period) + period) % period, ((j % period) + period) % period, seed);
          const a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
          v += amp * ((a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty);
          total += amp;
          amp *= 0.5;
        }
        out[(y * size + x) * 4 + ch] = v / total;
      }
    }
  }
  return out;
}

// Bilinear read with wrap of one channel of a square texture.
export function sampleWrapped(tex: Float32Array, size: number, channel: number, u: number, v: number): number {
  const x = u * size - 0.5, y = v * size - 0.5;
  const x0 = Math.floor(x), y0 = Math.floor(y);
  const fx = x - x0, fy = y - y0;
  const w = (n: number) => ((n % size) + size) % size;
  const at = (i: number, j: number) => tex[(w(j) * size + w(i)) * 4 + channel];
  const a = at(x0, y0), b = at(x0 + 1, y0), c = at(x0, y0 + 1), d = at(x0 + 1, y0 + 1);
  return (a + (b - a) * fx) * (1 - fy) + (c + (d - c) * fx) * fy;
}

// Smooth value noise at a point of the plane (lattice of unit cells), [0, 1).
export function valueNoise(x: number, z: number, salt: number): number {
  const x0 = Math.floor(x), z0 = Math.floor(z);
  const tx = smooth(x - x0), tz = smooth(z - z0);
  const a = hash2(x0, z0, salt), b = hash2(x0 + 1, z0, salt), c = hash2(x0, z0 + 1, salt), d = hash2(x0 + 1, z0 + 1, salt);
  return (a + (b - a) * tx) * (1 - tz) + (c + (d - c) * tx) * tz;
}

// Three octaves of value noise, normalised to [0, 1).
export function fractalNoise3(x: number, z: number, salt: number): number {
  let v = 0, amp = 1, freq = 1, total = 0;
  for (let o = 0; o < 3; o++) {
    v += amp * valueNoise(x * freq, z * freq, (salt + o * 7919) >>> 0);
    total += amp;
    amp *= 0.5;
    freq *= 2;
  }
  return v / total;
}

// The cloud noise texture: red is five octaves of fractal value noise
// (periods 4 to 64 cells), blue cellular noise over periods 6, 12, 24; both
// repeat across the texture. RGBA bytes.
export function cloudNoiseTexture(size = 256): Uint8Array {
  const red = new Float32Array(size * size), blue = new Float32Array(size * size);
  const periods = [4, 8, 16, 32, 64];
  let ampSum = 0;
  periods.forEach((period, i) => {
    const rand = lcg(11 + 977 * i);
    const grid = new Float32Array(period * period);
    for (let k = 0; k < grid.length; k++) grid[k] = rand();
    const amp = 0.5 ** i;
    ampSum += amp;
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const fx = (x / size) * period, fy = (y / size) * period;
        const x0 = Math.floor(fx), y0 = Math.floor(fy);
        const tx = smooth(fx - x0), ty = smooth(fy - y0);
        const g = (i2: number, j2: number) => grid[(j2 % period) * period + (i2 % period)];
        const a = g(x0, y0), b = g(x0 + 1, y0), c = g(x0, y0 + 1), d = g(x0 + 1, y0 + 1);
        red[y * size + x] += amp * ((a + (b - a) * tx) * (1 - ty) + (c + (d - c) * tx) * ty);
      }
    }
  });
  const cellPeriods = [6, 12, 24], cellAmps = [0.625, 0.25, 0.125];
  cellPeriods.forEach((period, i) => {
    const rand = lcg(77 + 131 * i);
    const pts = new Float32Array(period * period * 2);
    for (let k = 0; k < pts.length; k++) pts[k] = rand();
    for (let y = 0; y < size; y++) {
      for (let x = 0; x < size; x++) {
        const fx = (x / size) * period, fy = (y / size) * period;
        const cx = Math.floor(fx), cy = Math.floor(fy);
        let best = Infinity;
        for (let dy = -1; dy <= 1; dy++) {
          for (let dx = -1; dx <= 1; dx++) {
            const i2 = cx + dx, j2 = cy + dy;
            const k = ((((j2 % period) + period) % period) * period + (((i2 % period) + period) % period)) * 2;
            const px = i2 + pts[k], py = j2 + pts[k + 1];
            best = Math.min(best, Math.hypot(px - fx, py - fy));
          }
        }
        blue[y * size + x] += cellAmps[i] * Math.max(0, 1 - best);
      }
    }
  });
  const out = new Uint8Array(size * size * 4);
  const clamp01 = (v: number) => Math.min(1, Math.max(0, v));
  for (let p = 0; p < size * size; p++) {
    out[4 * p] = Math.round(255 * clamp01((red[p] / ampSum - 0.5) * 2.2 + 0.5));
    out[4 * p + 2] = Math.round(255 * clamp01((blue[p] - 0.5) * 1.6 + 0.5));
    out[4 * p + 3] = 255;
  }
  return out;
}
