// An MP4 file of one H.264 video track, index first so that a reader fetching
// the start of the file learns the whole sample table.

const enc = new TextEncoder();

function box(type: string, ...parts: Uint8Array[]): Uint8Array {
  const size = 8 + parts.reduce((a, p) => a + p.length, 0);
  const out = new Uint8Array(size);
  new DataView(out.buffer).setUint32(0, size);
  out.set(enc.encode(type), 4);
  let at = 8;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// Big-endian fields: [value, bytes] pairs.
function fields(...f: [number, 1 | 2 | 4][]): Uint8Array {
  const out = new Uint8Array(f.reduce((a, [, n]) => a + n, 0));
  const v = new DataView(out.buffer);
  let at = 0;
  for (const [x, n] of f) {
    if (n === 1) v.setUint8(at, x);
    else if (n === 2) v.setUint16(at, x);
    else v.setUint32(at, x >>> 0);
    at += n;
  }
  return out;
}
const full = (type: string, version: number, flags: number, ...parts: Uint8Array[]) => box(type, fields([(version << 24) | flags, 4]), ...parts);
const zeros = (n: number) => new Uint8Array(n);
const UNITY = [0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000].map((x) => [x, 4] as [number, 4]);

export interface Track {
  width: number;
  height: number;
  timescale: number;
  // Duration of every sample, in timescale units.
  sampleDuration: number;
  sps: Uint8Array;
  pps: Uint8Array;
  // Each sample: its NAL units, written with 4-byte lengths.
  samples: Uint8Array[][];
  profile: number;
  level: number;
}

function avcC(t: Track): Uint8Array {
  return box(
    "avcC",
    fields([1, 1], [t.profile, 1], [0xc0, 1], [t.level, 1], [0xff, 1], [0xe1, 1], [t.sps.length, 2]),
    t.sps,
    fields([1, 1], [t.pps.length, 2]),
    t.pps,
  );
}

function sampleBytes(s: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(s.reduce((a, n) => a + 4 + n.length, 0));
  let at = 0;
  for (const n of s) {
    new DataView(out.buffer).setUint32(at, n.length);
    out.set(n, at + 4);
    at += 4 + n.length;
  }
  return out;
}

export function mp4(t: Track): Uint8Array {
  const data = t.samples.map(sampleBytes);
  const duration = t.sampleDuration * data.length;
  const ftyp = box("ftyp", enc.encode("isom"), fields([0x200, 4]), enc.encode("isomiso2avc1mp41"));
  const moov = (firstOffset: number) => {
    const offsets: number[] = [];
    let at = firstOffset;
    for (const d of data) {
      offsets.push(at);
      at += d.length;
    }
    const stsd = full(
      "stsd", 0, 0, fields([1, 4]),
      box(
        "avc1",
        zeros(6), fields([1, 2], [0, 2], [0, 2], [0, 4], [0, 4], [0, 4], [t.width, 2], [t.height, 2], [0x480000, 4], [0x480000, 4], [0, 4], [1, 2]),
        zeros(32), fields([0x18, 2], [0xffff, 2]),
        avcC(t),
      ),
    );
    const stbl = box(
      "stbl",
      stsd,
      full("stts", 0, 0, fields([1, 4], [data.length, 4], [t.sampleDuration, 4])),
      full("stsc", 0, 0, fields([1, 4], [1, 4], [1, 4], [1, 4])),
      full("stsz", 0, 0, fields([0, 4], [data.length, 4], ...data.map((d) => [d.length, 4] as [number, 4]))),
      full("stco", 0, 0, fields([offsets.length, 4], ...offsets.map((o) => [o, 4] as [number, 4]))),
    );
    const minf = box(
      "minf",
      full("vmhd", 0, 1, zeros(8)),
      box("dinf", full("dref", 0, 0, fields([1, 4]), full("url ", 0, 1))),
      stbl,
    );
    const mdia = box(
      "mdia",
      full("mdhd", 0, 0, fields([0, 4], [0, 4], [t.timescale, 4], [duration, 4], [0x55c4, 2], [0, 2])),
      full("hdlr", 0, 0, fields([0, 4]), enc.encode("vide"), zeros(12), enc.encode("layers\0")),
      minf,
    );
    const tkhd = full("tkhd", 0, 3, fields([0, 4], [0, 4], [1, 4], [0, 4], [duration, 4], [0, 4], [0, 4], [0, 2], [0, 2], [0, 2], [0, 2]), fields(...UNITY), fields([t.width << 16, 4], [t.height << 16, 4]));
    const mvhd = full("mvhd", 0, 0, fields([0, 4], [0, 4], [t.timescale, 4], [duration, 4], [0x10000, 4], [0x100, 2], [0, 2], [0, 4], [0, 4]), fields(...UNITY), zeros(24), fields([2, 4]));
    return box("moov", mvhd, box("trak", tkhd, mdia));
  };
  const size = moov(0).length;
  const m = moov(ftyp.length + size + 8);
  return concat([ftyp, m, box("mdat", ...data)]);
}

export function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((a, p) => a + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}
