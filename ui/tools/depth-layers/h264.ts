// A deliberately simple H.264 writer for generated pictures: every frame is
// one IDR slice of I_PCM macroblocks (the samples stored as they are), so the
// output is exact, needs no encoder and any decoder reads it. Baseline
// profile, 4:2:0; pictures whose size is not a multiple of 16 are padded and
// cropped back in the sequence header.

class Bits {
  private bytes: number[] = [];
  private cur = 0;
  private n = 0;
  bit(b: number): void {
    this.cur = (this.cur << 1) | (b & 1);
    if (++this.n === 8) {
      this.bytes.push(this.cur);
      this.cur = 0;
      this.n = 0;
    }
  }
  u(v: number, width: number): void {
    for (let i = width - 1; i >= 0; i--) this.bit((v >>> i) & 1);
  }
  ue(v: number): void {
    const x = v + 1;
    const len = 32 - Math.clz32(x);
    this.u(0, len - 1);
    this.u(x, len);
  }
  se(v: number): void {
    this.ue(v <= 0 ? -2 * v : 2 * v - 1);
  }
  get aligned(): boolean {
    return this.n === 0;
  }
  align0(): void {
    while (this.n !== 0) this.bit(0);
  }
  raw(b: Uint8Array): void {
    if (this.n !== 0) throw new Error("raw bytes need a byte boundary");
    for (const x of b) this.bytes.push(x);
  }
  trailing(): Uint8Array {
    this.bit(1);
    this.align0();
    return Uint8Array.from(this.bytes);
  }
}

// The NAL unit of an RBSP, with emulation prevention bytes.
function nal(header: number, rbsp: Uint8Array): Uint8Array {
  const out: number[] = [header];
  let zeros = 0;
  for (const b of rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(b);
    zeros = b === 0 ? zeros + 1 : 0;
  }
  return Uint8Array.from(out);
}

export const PROFILE_BASELINE = 66;
export const LEVEL = 30;

export interface Picture {
  width: number;
  height: number;
  // One byte per pixel, rows top to bottom: the luma; chroma is neutral.
  luma: Uint8Array;
}

const mbs = (px: number) => Math.ceil(px / 16);

export function sps(width: number, height: number): Uint8Array {
  if (width % 2 || height % 2) throw new Error("4:2:0 pictures need even sizes");
  const b = new Bits();
  b.u(PROFILE_BASELINE, 8);
  b.u(0xc0, 8); // constraint_set0 and 1: baseline and main decoders alike
  b.u(LEVEL, 8);
  b.ue(0); // sps id
  b.ue(0); // log2_max_frame_num - 4
  b.ue(2); // picture order from frame order
  b.ue(0); // no reference frames: every picture is an IDR
  b.u(0, 1);
  b.ue(mbs(width) - 1);
  b.ue(mbs(height) - 1);
  b.u(1, 1); // frames only
  b.u(1, 1); // direct 8x8 inference
  const cropRight = (mbs(width) * 16 - width) / 2;
  const cropBottom = (mbs(height) * 16 - height) / 2;
  const crop = cropRight > 0 || cropBottom > 0;
  b.u(crop ? 1 : 0, 1);
  if (crop) {
    b.ue(0);
    b.ue(cropRight);
    b.ue(0);
    b.ue(cropBottom);
  }
  b.u(0, 1); // no VUI
  return nal(0x67, b.trailing());
}

export function pps(): Uint8Array {
  const b = new Bits();
  b.ue(0);
  b.ue(0);
  b.u(0, 1); // CAVLC
  b.u(0, 1);
  b.ue(0); // one slice group
  b.ue(0);
  b.ue(0);
  b.u(0, 1);
  b.u(0, 2);
  b.se(0);
  b.se(0);
  b.se(0);
  b.u(1, 1); // deblocking control present: the slices turn it off
  b.u(0, 1);
  b.u(0, 1);
  return nal(0x68, b.trailing());
}

// One picture as an IDR slice NAL unit.
export function idrSlice(p: Picture, idrId: number): Uint8Array {
  const b = new Bits();
  b.ue(0); // first macroblock
  b.ue(7); // I slice, all slices of the picture alike
  b.ue(0); // pps id
  b.u(0, 4); // frame_num
  b.ue(idrId & 0xffff);
  b.u(0, 1); // dec_ref_pic_marking: no_output_of_prior_pics
  b.u(0, 1); // long_term_reference
  b.se(0); // slice qp delta
  b.ue(1); // no deblocking
  const mw = mbs(p.width);
  const mh = mbs(p.height);
  const block = new Uint8Array(384);
  for (let my = 0; my < mh; my++) {
    for (let mx = 0; mx < mw; mx++) {
      b.ue(25); // I_PCM
      b.align0();
      for (let y = 0; y < 16; y++) {
        const sy = Math.min(p.height - 1, my * 16 + y);
        for (let x = 0; x < 16; x++) {
          const sx = Math.min(p.width - 1, mx * 16 + x);
          // Samples of 0 are kept out, as the first decoders asked.
          block[y * 16 + x] = Math.max(1, p.luma[sy * p.width + sx]);
        }
      }
      block.fill(128, 256);
      b.raw(block);
    }
  }
  return nal(0x65, b.trailing());
}
