import { describe, expect, it } from "vitest";
import { cloudNoiseTexture, fmix32, fnv1aText, fnv1aWords, lcg, mulberry32, pavingSeed } from "./determinism";
import { W } from "./cover";

// Reference forms written with BigInt, apart from the code under test.
const M32 = (1n << 32n) - 1n;
function refFmix(x: bigint): bigint {
  x ^= x >> 16n; x = (x * 2246822507n) & M32; x ^= x >> 13n; x = (x * 3266489909n) & M32; return x ^ (x >> 16n);
}
function refFnv(words: bigint[], seed = 2166136261n): bigint {
  let h = seed;
  for (const w of words) h = ((h ^ w) * 16777619n) & M32;
  return h;
}

describe("hashes", () => {
  it("match published and reference values", () => {
    expect(fnv1aText("")).toBe(2166136261);
    expect(fnv1aText("a")).toBe(0xe40c292c);
    expect(fnv1aText("foobar")).toBe(0xbf9cf968);
    expect(fmix32(0)).toBe(0);
    expect(fmix32(1)).toBe(0x514e28b7);
    for (const x of [7n, 0xdeadbeefn, 4294967295n, 123456789n]) expect(fmix32(Number(x))).toBe(Number(refFmix(x)));
    for (const words of [[5n], [1n, 5n, 9n], [4294967295n, 0n]]) expect(fnv1aWords(words.map(Number))).toBe(Number(refFnv(words)));
  });

  it("seeds a paving from its id and the offset basis XOR 1871", () => {
    expect(pavingSeed("london-flags")).toBe(fnv1aText("london-flags", (2166136261 ^ 1871) >>> 0));
    expect(pavingSeed("london-flags")).not.toBe(fnv1aText("london-flags"));
  });

  it("draws the same numbers for the same seed, in [0, 1)", () => {
    const a = mulberry32(1871), b = mulberry32(1871);
    const xs = Array.from({ length: 1000 }, () => a());
    expect(xs).toEqual(Array.from({ length: 1000 }, () => b()));
    expect(Math.min(...xs)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...xs)).toBeLessThan(1);
    // mulberry32's first step from state 0 mixes 1831565813.
    const first = (() => { let t = 1831565813; t = Math.imul(t ^ (t >>> 15), t | 1); t ^= t + Math.imul(t ^ (t >>> 7), t | 61); return ((t ^ (t >>> 14)) >>> 0) / 4294967296; })();
    expect(mulberry32(0)()).toBe(first);
    const g = lcg(0);
    expect(g()).toBe(1013904223 / 4294967296);
    expect(g()).toBe(Number((1013904223n * 1664525n + 1013904223n) & M32) / 4294967296);
  });

  it("hashes a cover cell from its corner with the salt", () => {
    const salt = 1780431913;
    const ref = Number(refFmix(BigInt(((Math.imul(1234, 668265261) ^ Math.imul(-567, 374761393) ^ salt) >>> 0)))) / 2 ** 32;
    expect(W(1234, -567, salt)).toBe(ref);
    expect(W(1234, -567, salt)).not.toBe(W(1234, -567, 765352823));
  });
});

describe("cloud noise", () => {
  it("is the same on every run and repeats across its edges", () => {
    const a = cloudNoiseTexture(64), b = cloudNoiseTexture(64);
    expect(a).toEqual(b);
    const red = (x: number, y: number) => a[4 * (y * 64 + x)];
    // Neighbours across the wrap differ no more than neighbours inside.
    let across = 0, inside = 0;
    for (let y = 0; y < 64; y++) { across += Math.abs(red(63, y) - red(0, y)); inside += Math.abs(red(31, y) - red(32, y)); }
    expect(across).toBeLessThan(inside * 3 + 64 * 8);
  });
});
