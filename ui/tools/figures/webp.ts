// A small lossless WebP (VP8L) writer for the kit's design atlases: no
// transforms and no colour cache, one group of prefix codes, and backward
// references to the pixel above or to the left, which is what flat painted
// designs need to stay small. The same pixels give the same bytes.

class Bits {
  private bytes: number[] = [];
  private acc = 0;
  private n = 0;
  put(value: number, count: number): void {
    for (let i = 0; i < count; i++) {
      this.acc |= ((value >>> i) & 1) << this.n;
      if (++this.n === 8) { this.bytes.push(this.acc); this.acc = 0; this.n = 0; }
    }
  }
  // A prefix code is sent first bit first, as deflate does.
  code(code: number, length: number): void {
    for (let i = length - 1; i >= 0; i--) this.put((code >>> i) & 1, 1);
  }
  done(): Uint8Array {
    if (this.n) { this.bytes.push(this.acc); this.acc = 0; this.n = 0; }
    return Uint8Array.from(this.bytes);
  }
}

// Code lengths of a Huffman code over the counts, no longer than `limit`
// (counts are flattened until they fit). Ties break by symbol, so the lengths
// are the same on every run.
export function codeLengths(counts: number[], limit: number): number[] {
  let c = counts.slice();
  for (;;) {
    const used = c.map((n, s) => [n, s]).filter(([n]) => n > 0);
    const lengths = new Array(c.length).fill(0);
    if (used.length === 1) { lengths[used[0][1]] = 1; return lengths; }
    // Nodes: [weight, order, symbols]; the two lightest join, the earlier made first.
    let nodes: { w: number; o: number; syms: number[] }[] = used.map(([n, s]) => ({ w: n, o: s, syms: [s] }));
    let order = c.length;
    while (nodes.length > 1) {
      nodes.sort((a, b) => a.w - b.w || a.o - b.o);
      const [a, b] = nodes;
      for (const s of a.syms) lengths[s]++;
      for (const s of b.syms) lengths[s]++;
      nodes = [{ w: a.w + b.w, o: order++, syms: a.syms.concat(b.syms) }, ...nodes.slice(2)];
    }
    if (Math.max(...lengths) <= limit) return lengths;
    c = c.map((n) => (n > 0 ? Math.max(1, n >> 1) : 0));
  }
}

// Canonical codes from lengths: shorter first, then by symbol.
export function canonical(lengths: number[]): number[] {
  const max = Math.max(0, ...lengths);
  const count = new Array(max + 1).fill(0);
  for (const l of lengths) if (l) count[l]++;
  const next = new Array(max + 2).fill(0);
  let code = 0;
  for (let l = 1; l <= max; l++) { code = (code + count[l - 1]) << 1; next[l] = code; }
  return lengths.map((l) => (l ? next[l]++ : 0));
}

const ORDER = [17, 18, 0, 1, 2, 3, 4, 5, 16, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15];

interface Code { lengths: number[]; codes: number[] }

// Writes a prefix code for the counts and answers it for writing symbols.
function writeCode(w: Bits, counts: number[]): Code {
  const used = counts.map((n, s) => (n > 0 ? s : -1)).filter((s) => s >= 0);
  if (used.length <= 2 && used.every((s) => s < 256)) {
    const syms = used.length ? used : [0];
    w.put(1, 1);
    w.put(syms.length - 1, 1);
    const wide = syms[0] > 1 ? 1 : 0;
    w.put(wide, 1);
    w.put(syms[0], wide ? 8 : 1);
    if (syms.length === 2) w.put(syms[1], 8);
    const lengths = new Array(counts.length).fill(0);
    if (syms.length === 2) { lengths[syms[0]] = 1; lengths[syms[1]] = 1; }
    return { lengths, codes: canonical(lengths) };
  }
  const lengths = codeLengths(counts, 15);
  // A code of one symbol reads no bits, whatever length it is sent with.
  const write = used.length === 1 ? { lengths: new Array(counts.length).fill(0), codes: new Array(counts.length).fill(0) } : undefined;
  // The lengths themselves, sent with a code of their own (no repeat codes).
  const lc = new Array(19).fill(0);
  for (const l of lengths) lc[l]++;
  // Two symbols at least, so the code of the lengths is a whole code.
  if (lc.filter((n) => n > 0).length < 2) lc[lc[0] ? 1 : 0]++;
  const ll = codeLengths(lc, 7);
  let n = 19;
  while (n > 4 && ll[ORDER[n - 1]] === 0) n--;
  w.put(0, 1);
  w.put(n - 4, 4);
  for (let i = 0; i < n; i++) w.put(ll[ORDER[i]], 3);
  w.put(0, 1);
  const lcodes = canonical(ll);
  for (const l of lengths) w.code(lcodes[l], ll[l]);
  return write ?? { lengths, codes: canonical(lengths) };
}

// A length or distance value (1 and up) as its prefix symbol and extra bits.
export function prefixOf(value: number): [number, number, number] {
  const d = value - 1;
  if (d < 4) return [d, 0, 0];
  const h = 31 - Math.clz32(d);
  const s = (d >> (h - 1)) & 1;
  return [2 * h + s, h - 1, d & ((1 << (h - 1)) - 1)];
}

type Token = { lit: number } | { len: number; dist: 1 | 2 };

// Lossless WebP of RGBA pixels (row by row, 4 bytes each).
export function encodeWebp(width: number, height: number, rgba: Uint8Array): Uint8Array {
  if (width < 1 || height < 1 || width > 16384 || height > 16384 || rgba.length !== width * height * 4) throw new Error("webp: bad image size");
  const n = width * height;
  const px = new Uint32Array(n);
  let alpha = false;
  for (let i = 0; i < n; i++) {
    px[i] = ((rgba[4 * i + 3] << 24) | (rgba[4 * i] << 16) | (rgba[4 * i + 1] << 8) | rgba[4 * i + 2]) >>> 0;
    if (rgba[4 * i + 3] !== 255) alpha = true;
  }
  // Backward references: the longest run equal to the row above (plane code 1) or the pixel to the left (2).
  const tokens: Token[] = [];
  const run = (i: number, back: number) => {
    let k = 0;
    while (k < 4096 && i + k < n && px[i + k] === px[i + k - back]) k++;
    return k;
  };
  for (let i = 0; i < n;) {
    const up = i >= width ? run(i, width) : 0, left = i >= 1 ? run(i, 1) : 0;
    const best = Math.max(up, left);
    if (best >= 3) { tokens.push({ len: best, dist: up >= left ? 1 : 2 }); i += best; } else tokens.push({ lit: px[i++] });
  }
  const green = new Array(280).fill(0), red = new Array(256).fill(0), blue = new Array(256).fill(0), al = new Array(256).fill(0), dist = new Array(40).fill(0);
  for (const t of tokens) {
    if ("lit" in t) { green[(t.lit >>> 8) & 255]++; red[(t.lit >>> 16) & 255]++; blue[t.lit & 255]++; al[t.lit >>> 24]++; } else { green[256 + prefixOf(t.len)[0]]++; dist[prefixOf(t.dist)[0]]++; }
  }
  const w = new Bits();
  w.put(0x2f, 8);
  w.put(width - 1, 14);
  w.put(height - 1, 14);
  w.put(alpha ? 1 : 0, 1);
  w.put(0, 3);
  w.put(0, 1); // no transform
  w.put(0, 1); // no colour cache
  w.put(0, 1); // one group of prefix codes
  const cg = writeCode(w, green), cr = writeCode(w, red), cb = writeCode(w, blue), ca = writeCode(w, al), cd = writeCode(w, dist);
  const sym = (c: Code, s: number) => w.code(c.codes[s], c.lengths[s]);
  for (const t of tokens) {
    if ("lit" in t) { sym(cg, (t.lit >>> 8) & 255); sym(cr, (t.lit >>> 16) & 255); sym(cb, t.lit & 255); sym(ca, t.lit >>> 24); } else {
      const [lp, lb, le] = prefixOf(t.len);
      sym(cg, 256 + lp); w.put(le, lb);
      const [dp, db, de] = prefixOf(t.dist);
      sym(cd, dp); w.put(de, db);
    }
  }
  const data = w.done();
  const chunk = data.length + (data.length & 1);
  const out = new Uint8Array(20 + chunk);
  const dv = new DataView(out.buffer);
  out.set([0x52, 0x49, 0x46, 0x46], 0);
  dv.setUint32(4, 12 + chunk, true);
  out.set([0x57, 0x45, 0x42, 0x50, 0x56, 0x50, 0x38, 0x4c], 8);
  dv.setUint32(16, data.length, true);
  out.set(data, 20);
  return out;
}
