/// <reference types="node" />
// PNG and baseline JPEG writers for the rich body's textures. The PNG's
// deflate stream comes from Node's own zlib at a fixed level, so the same
// pixels give the same bytes on every run of one Node; the JPEG encoder is
// our own (baseline, 4:4:4, the standard Huffman tables).
import { deflateSync } from "node:zlib";

const CRC = (() => {
  const t = new Uint32Array(256);
  for (let n = 0; n < 256; n++) { let c = n; for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1; t[n] = c >>> 0; }
  return t;
})();
function crc32(bytes: Uint8Array): number {
  let c = 0xffffffff;
  for (const b of bytes) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// RGBA (4 channels) or grey (1 channel) pixels, rows top first.
export function encodePng(width: number, height: number, px: Uint8Array, channels: 1 | 3 | 4 = 4): Uint8Array {
  const row = width * channels;
  const raw = new Uint8Array((row + 1) * height);
  for (let y = 0; y < height; y++) {
    // Filter "up" for every row after the first: smooth images shrink well.
    const at = y * (row + 1);
    raw[at] = y ? 2 : 0;
    for (let x = 0; x < row; x++) raw[at + 1 + x] = y ? (px[y * row + x] - px[(y - 1) * row + x]) & 0xff : px[x];
  }
  const chunk = (type: string, data: Uint8Array) => {
    const out = new Uint8Array(12 + data.length);
    const dv = new DataView(out.buffer);
    dv.setUint32(0, data.length);
    out.set(new TextEncoder().encode(type), 4);
    out.set(data, 8);
    dv.setUint32(8 + data.length, crc32(out.subarray(4, 8 + data.length)));
    return out;
  };
  const ihdr = new Uint8Array(13);
  const dv = new DataView(ihdr.buffer);
  dv.setUint32(0, width);
  dv.setUint32(4, height);
  ihdr.set([8, channels === 4 ? 6 : channels === 3 ? 2 : 0, 0, 0, 0], 8);
  const parts = [new Uint8Array([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", ihdr), chunk("IDAT", new Uint8Array(deflateSync(raw, { level: 9 }))), chunk("IEND", new Uint8Array())];
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) { out.set(p, at); at += p.length; }
  return out;
}

// ---- baseline JPEG ----
const ZIGZAG = [0, 1, 8, 16, 9, 2, 3, 10, 17, 24, 32, 25, 18, 11, 4, 5, 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6, 7, 14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63];
const LUMA_Q = [16, 11, 10, 16, 24, 40, 51, 61, 12, 12, 14, 19, 26, 58, 60, 55, 14, 13, 16, 24, 40, 57, 69, 56, 14, 17, 22, 29, 51, 87, 80, 62, 18, 22, 37, 56, 68, 109, 103, 77, 24, 35, 55, 64, 81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99];
const CHROMA_Q = [17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99, ...new Array(32).fill(99)];
// The standard tables: code counts per length 1..16, then the symbols.
const DC_L = { counts: [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0], symbols: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] };
const DC_C = { counts: [0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0], symbols: [0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11] };
const AC_L = { counts: [0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d], symbols: [0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa] };
const AC_C = { counts: [0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77], symbols: [0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa] };
type Table = typeof DC_L;
// Symbol → [code, length].
function codes(t: Table): Map<number, [number, number]> {
  const out = new Map<number, [number, number]>();
  let code = 0, k = 0;
  for (let len = 1; len <= 16; len++) { for (let i = 0; i < t.counts[len - 1]; i++) out.set(t.symbols[k++], [code++, len]); code <<= 1; }
  return out;
}
const scaled = (q: number[], quality: number) => {
  const s = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return q.map((v) => Math.min(255, Math.max(1, Math.floor((v * s + 50) / 100))));
};

// RGBA pixels (alpha ignored) as a baseline JPEG.
export function encodeJpeg(width: number, height: number, px: Uint8Array, quality = 85): Uint8Array {
  const out: number[] = [];
  const word = (v: number) => out.push((v >> 8) & 0xff, v & 0xff);
  const qs = [scaled(LUMA_Q, quality), scaled(CHROMA_Q, quality)];
  out.push(0xff, 0xd8);
  out.push(0xff, 0xe0); word(16); out.push(0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0); word(1); word(1); out.push(0, 0);
  for (const [id, q] of qs.entries()) { out.push(0xff, 0xdb); word(67); out.push(id); for (let i = 0; i < 64; i++) out.push(q[ZIGZAG[i]]); }
  out.push(0xff, 0xc0); word(17); out.push(8); word(height); word(width); out.push(3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1);
  for (const [cls, id, t] of [[0, 0, DC_L], [1, 0, AC_L], [0, 1, DC_C], [1, 1, AC_C]] as [number, number, Table][]) {
    out.push(0xff, 0xc4); word(19 + t.symbols.length); out.push((cls << 4) | id, ...t.counts, ...t.symbols);
  }
  out.push(0xff, 0xda); word(12); out.push(3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0);
  const dc = [codes(DC_L), codes(DC_C)], ac = [codes(AC_L), codes(AC_C)];
  let bits = 0, count = 0;
  const put = (code: number, len: number) => {
    bits = (bits << len) | (code & ((1 << len) - 1)); count += len;
    while (count >= 8) { const b = (bits >> (count - 8)) & 0xff; out.push(b); if (b === 0xff) out.push(0); count -= 8; bits &= (1 << count) - 1; }
  };
  const magnitude = (v: number): [number, number] => { const a = Math.abs(v); let n = 0; while (a >> n) n++; return [v < 0 ? v + (1 << n) - 1 : v, n]; };
  const cos = Array.from({ length: 64 }, (_, k) => Math.cos(((2 * (k & 7) + 1) * (k >> 3) * Math.PI) / 16));
  const prev = [0, 0, 0];
  const block = new Float64Array(64), coef = new Float64Array(64);
  for (let by = 0; by < height; by += 8) for (let bx = 0; bx < width; bx += 8) {
    for (let comp = 0; comp < 3; comp++) {
      for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) {
        const i = 4 * (Math.min(height - 1, by + y) * width + Math.min(width - 1, bx + x));
        const [r, g, b] = [px[i], px[i + 1], px[i + 2]];
        block[y * 8 + x] = (comp === 0 ? 0.299 * r + 0.587 * g + 0.114 * b : comp === 1 ? -0.168736 * r - 0.331264 * g + 0.5 * b + 128 : 0.5 * r - 0.418688 * g - 0.081312 * b + 128) - 128;
      }
      for (let v = 0; v < 8; v++) for (let u = 0; u < 8; u++) {
        let s = 0;
        for (let y = 0; y < 8; y++) for (let x = 0; x < 8; x++) s += block[y * 8 + x] * cos[u * 8 + x] * cos[v * 8 + y];
        coef[v * 8 + u] = 0.25 * (u ? 1 : Math.SQRT1_2) * (v ? 1 : Math.SQRT1_2) * s;
      }
      const t = comp ? 1 : 0, q = qs[t];
      const z = ZIGZAG.map((k) => Math.round(coef[k] / q[k]));
      const [dv, dn] = magnitude(z[0] - prev[comp]);
      prev[comp] = z[0];
      const d = dc[t].get(dn)!; put(d[0], d[1]); if (dn) put(dv, dn);
      let run = 0;
      for (let k = 1; k < 64; k++) {
        if (!z[k]) { run++; continue; }
        while (run > 15) { const e = ac[t].get(0xf0)!; put(e[0], e[1]); run -= 16; }
        const [av, an] = magnitude(z[k]);
        const e = ac[t].get((run << 4) | an)!; put(e[0], e[1]); put(av, an);
        run = 0;
      }
      if (run) { const e = ac[t].get(0)!; put(e[0], e[1]); }
    }
  }
  if (count) put(0x7f, 8 - count);
  out.push(0xff, 0xd9);
  return new Uint8Array(out);
}
