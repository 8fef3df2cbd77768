// The depth-layer video: the generated test road is what its generator
// makes, reads as the layers' layout, and the reader's rules for frames,
// ranges, blocks and failures.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, it, vi } from "vitest";
import { createFile, MP4BoxBuffer, type Movie } from "mp4box";
import { roadFiles, DISTORTED_LENS, LAYER, LAYER_RATE, SECONDS, layerPicture, undistort, VAN } from "../../../tools/depth-layers/generate";
import { distort } from "./lens";
import { depthCode } from "./depth";
import { blocksWanted, keyBefore, LayerReader, needsReset, NO_DECODER, RANGE_BYTES, sampleAt, sizeText, statusText, type SampleRef } from "./layers";

const folder = join(__dirname, "../../../e2e/filmed/road");
const files = roadFiles();

function movie(bytes: Uint8Array): { info: Movie; samples: { cts: number; timescale: number; is_sync: boolean }[] } {
  const f = createFile();
  let info: Movie | null = null;
  f.onReady = (m) => (info = m);
  f.appendBuffer(MP4BoxBuffer.fromArrayBuffer(bytes.slice().buffer, 0), true);
  const m = info as unknown as Movie;
  return { info: m, samples: f.getTrackById(m.videoTracks[0].id).samples };
}

describe("the filmed test road", () => {
  it("is kept exactly as its generator makes it", () => {
    for (const [name, bytes] of Object.entries(files)) {
      const kept = readFileSync(join(folder, name));
      expect(Buffer.compare(kept, Buffer.from(bytes)), name).toBe(0);
    }
  });

  it("has one H.264 track of both layers side by side, a frame every half second to the end", () => {
    const { info, samples } = movie(files["layers.mp4"] as Uint8Array);
    expect(info.videoTracks.length).toBe(1);
    const t = info.videoTracks[0];
    expect(t.codec.startsWith("avc1.")).toBe(true);
    expect([t.video!.width, t.video!.height]).toEqual([2 * LAYER.width_px, LAYER.height_px]);
    expect(samples.map((s) => s.cts / s.timescale)).toEqual(Array.from({ length: SECONDS * LAYER_RATE + 1 }, (_, i) => i / LAYER_RATE));
    expect(samples.every((s) => s.is_sync)).toBe(true);
    const wrong = movie(files["layers-wrong-size.mp4"] as Uint8Array).info.videoTracks[0];
    expect([wrong.video!.width, wrong.video!.height]).toEqual([LAYER.width_px, LAYER.height_px]);
  });

  it("shows the van on the right at its distance and the sky above", () => {
    // Camera at 25 m: the van's front 11 m ahead, to the right of the centre.
    const p = layerPicture(5);
    const at = (x: number, y: number) => Math.round(((p.luma[y * p.width + x] - 16) * 255) / 219);
    const vanPixel = Math.round(((160 + (240 * 2) / (VAN.along[0] - 25)) / 320) * LAYER.width_px);
    expect(Math.abs(at(vanPixel, 18) - depthCode(11.2))).toBeLessThanOrEqual(1);
    expect(at(5, 2)).toBe(255);
    // Nobody on the right half where the car is not.
    expect(p.luma[2 * p.width + LAYER.width_px + 60]).toBe(16);
  });

  it("through the distorted lens, draws the road where that lens puts it", () => {
    for (const [x, y] of [[0.9, 0.5], [-0.7, -0.4], [0.05, 0.6]] as const) {
      const [ux, uy] = undistort(DISTORTED_LENS, x, y);
      distort(DISTORTED_LENS, ux, uy).forEach((v, i) => expect(v).toBeCloseTo([x, y][i], 9));
    }
    // A layer pixel low on the left, where the barrel is strong: it holds
    // the ground that the ray through the undone distortion meets, several
    // codes from what a pinhole's ray there would meet.
    const p = layerPicture(0, LAYER.width_px, LAYER.height_px, DISTORTED_LENS);
    const at = (x: number, y: number) => Math.round(((p.luma[y * p.width + x] - 16) * 255) / 219);
    const [col, row] = [8, 29];
    const xd = (((col + 0.5) / LAYER.width_px) * 320 - DISTORTED_LENS.cx) / DISTORTED_LENS.fx;
    const yd = (((row + 0.5) / LAYER.height_px) * 180 - DISTORTED_LENS.cy) / DISTORTED_LENS.fy;
    const ground = ([x, y]: readonly number[]) => depthCode((1.5 / y) * Math.hypot(x, y, 1));
    expect(Math.abs(at(col, row) - ground(undistort(DISTORTED_LENS, xd, yd)))).toBeLessThanOrEqual(1);
    expect(Math.abs(at(col, row) - ground([xd, yd]))).toBeGreaterThanOrEqual(4);
  });
});

describe("layer frames for a time", () => {
  const samples: SampleRef[] = [0, 0.5, 1, 1.5, 2].map((t, i) => ({ time_s: t, offset: i * 10, size: 10, sync: i % 2 === 0 }));
  it.each([
    [0, 0],
    [0.49, 0],
    [0.49996, 1], // within 0.00005 s of the next
    [1.2, 2],
    [2.4, 4],
    [2.5, 4], // the end of the last frame
    [2.6, -1], // past the end
    [-0.1, -1],
  ])("at %f s: sample %i", (t, n) => {
    expect(sampleAt(samples, t, 2.5)).toBe(n);
  });

  it("restarts from the key frame at or before a sample", () => {
    expect([0, 1, 2, 3, 4].map((n) => keyBefore(samples, n))).toEqual([0, 0, 2, 2, 4]);
  });

  it.each([
    [100, 100, false],
    [60, 100, false],
    [59, 100, true], // more than 40 before
    [160, 100, false],
    [161, 100, true], // more than 60 after
  ])("wanting %i with %i next to decode resets: %s", (n, next, reset) => {
    expect(needsReset(n, next)).toBe(reset);
  });

  it.each([
    [0, 0, 1000, { from: 0, to: 1, keep: -1 }],
    [130, 150, 1000, { from: 2, to: 4, keep: 1 }],
    [590, 600, 620, { from: 9, to: 10, keep: 9 }],
  ])("decoding from %i and wanting %i of %i asks blocks %j", (from, n, count, want) => {
    expect(blocksWanted(from, n, count)).toEqual(want);
  });
});

describe("reading the layer video", () => {
  afterEach(() => vi.unstubAllGlobals());
  const settle = () => new Promise((r) => setTimeout(r, 20));
  const answer = (bytes: Uint8Array, status = 206) => new Response(bytes.slice(), { status });
  // Serves ranges of a file; counts the asks.
  const server = (bytes: Uint8Array, whole = false) => {
    const asked: string[] = [];
    const f = vi.fn(async (_url: string, init: RequestInit) => {
      const range = (init.headers as Record<string, string>).Range;
      asked.push(range);
      if (whole) return answer(bytes, 200);
      const [, a, b] = /bytes=(\d+)-(\d+)/.exec(range)!.map(Number);
      return answer(bytes.subarray(a, b + 1));
    });
    return { f, asked };
  };

  it("is unavailable where the webview has no video decoder", () => {
    vi.stubGlobal("VideoDecoder", undefined);
    const r = new LayerReader("x.mp4", LAYER);
    expect([r.phase, r.error]).toEqual(["unavailable", NO_DECODER]);
  });

  // A decoder that hands back every chunk at once when `instant`, as frames
  // that count their closing.
  const made: Fake[] = [];
  let instant = false;
  let open = 0;
  class Fake {
    state = "unconfigured";
    decodeQueueSize = 0;
    chunks: number[] = [];
    constructor(readonly init: { output(f: unknown): void }) { made.push(this); }
    configure() { this.state = "configured"; }
    decode(c: { init: { timestamp: number } }) {
      this.chunks.push(c.init.timestamp);
      if (!instant) { this.decodeQueueSize += 1; return; }
      open += 1;
      this.init.output({ timestamp: c.init.timestamp, displayWidth: 128, displayHeight: 36, close: () => (open -= 1) });
    }
    close() { this.state = "closed"; }
  }
  const decoderStub = (supported = true) => {
    const configured: VideoDecoderConfig[] = [];
    made.length = 0;
    instant = false;
    open = 0;
    class Stub extends Fake {
      static isConfigSupported = async (c: VideoDecoderConfig) => ({ supported, config: c });
      configure(c?: VideoDecoderConfig) { if (c) configured.push(c); super.configure(); }
    }
    vi.stubGlobal("VideoDecoder", Stub);
    vi.stubGlobal("EncodedVideoChunk", class { constructor(readonly init: unknown) {} });
    return configured;
  };

  it.each([
    ["ranged", false],
    ["answered whole", true],
  ])("takes a file of the right size, %s, and configures the decoder from its index", async (_, whole) => {
    const configured = decoderStub();
    const { f, asked } = server(files["layers.mp4"] as Uint8Array, whole);
    const changes: string[] = [];
    const r = new LayerReader("layers.mp4", LAYER, (x) => changes.push(x.phase), f);
    await settle();
    expect(changes).toEqual(["decoding"]);
    expect(asked[0]).toBe(`bytes=0-${RANGE_BYTES - 1}`);
    expect(configured[0].codec).toMatch(/^avc1\./);
    expect([configured[0].codedWidth, configured[0].codedHeight]).toEqual([128, 36]);
    // The configuration box, without its header, begins with its version 1.
    expect((configured[0].description as Uint8Array)[0]).toBe(1);
    r.close();
  });

  it.each<[string, () => { f: ReturnType<typeof vi.fn> }, LayerSizeLike, string]>([
    ["a layer video of the wrong size", () => server(files["layers-wrong-size.mp4"] as Uint8Array), LAYER, sizeText(64, 36, LAYER)],
    ["a layer size the file does not have", () => server(files["layers.mp4"] as Uint8Array), { width_px: 32, height_px: 36 }, sizeText(128, 36, { width_px: 32, height_px: 36 })],
    ["a missing file", () => ({ f: vi.fn(async () => new Response("not here", { status: 404 })) }), LAYER, statusText(404)],
    ["a file that is no MP4", () => ({ f: vi.fn(async () => new Response(new Uint8Array(0), { status: 206 })) }), LAYER, "the layer video ended before its index"],
  ])("%s is unavailable with its reason", async (_, serve, size, text) => {
    decoderStub();
    const r = new LayerReader("layers.mp4", size, () => {}, serve().f as never);
    await settle();
    expect([r.phase, r.error]).toEqual(["unavailable", text]);
    expect(r.frameAt(1)).toBeNull();
  });

  it("refuses a codec the decoder does not take", async () => {
    decoderStub(false);
    const r = new LayerReader("layers.mp4", LAYER, () => {}, server(files["layers.mp4"] as Uint8Array).f);
    await settle();
    expect(r.phase).toBe("unavailable");
    expect(r.error).toMatch(/^the layer video's codec avc1\.\S+ cannot be decoded here$/);
  });

  it("reads damaged or cut files into a reason, never a fault", async () => {
    decoderStub();
    const whole = files["layers.mp4"] as Uint8Array;
    let seed = 7;
    const next = () => ((seed = (seed * 1103515245 + 12345) >>> 0) >>> 8) / 0x1000000;
    const cases: Uint8Array[] = [whole.subarray(0, 100), whole.subarray(0, 700), whole.subarray(0, 0)];
    for (let i = 0; i < 40; i++) {
      const b = whole.slice(0, 3000);
      // Damage the index, where the reader looks.
      for (let k = 0; k < 1 + Math.floor(next() * 6); k++) b[Math.floor(next() * 1200)] = Math.floor(next() * 256);
      cases.push(b);
    }
    for (const bytes of cases) {
      const r = new LayerReader("layers.mp4", LAYER, () => {}, server(bytes).f);
      await settle();
      expect(r.phase === "decoding" || (r.phase === "unavailable" && r.error.length > 0), r.error).toBe(true);
      expect(() => r.frameAt(2)).not.toThrow();
      r.close();
    }
  });

  // A seeded mutation run over the whole kept files, sample data and all:
  // bytes flipped anywhere, the file cut anywhere, answered in ranges or
  // whole, and read on to frames past the damage. Each case is made from its
  // number alone, so a failing one is named and made again.
  it("reads the kept layer files, flipped and cut at random, into frames or a reason", async () => {
    decoderStub();
    const kept = [files["layers.mp4"], files["layers-distorted.mp4"]] as Uint8Array[];
    const ends = new Map<string, number>();
    for (let n = 0; n < 90; n++) {
      let seed = 0x9e3779b9 ^ (n * 2654435761);
      const next = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 8) / 0x1000000;
      const whole = kept[n % kept.length];
      let bytes = whole.slice();
      const kind = n % 3;
      // Flips anywhere, flips in the index, a cut.
      const reach = kind === 1 ? 3000 : bytes.length;
      if (kind !== 2 || next() < 0.5) for (let k = 0, m = 1 + Math.floor(next() * 8); k < m; k++) bytes[Math.floor(next() * reach)] ^= 1 + Math.floor(next() * 255);
      if (kind === 2) bytes = bytes.subarray(0, Math.floor(next() * bytes.length));
      const r = new LayerReader("layers.mp4", LAYER, () => {}, server(bytes, next() < 0.25).f);
      await settle();
      const said = `case ${n}: ${r.phase} ${r.error}`;
      ends.set(r.phase, (ends.get(r.phase) ?? 0) + 1);
      expect(r.phase === "decoding" || (r.phase === "unavailable" && r.error.length > 0), said).toBe(true);
      for (const t of [0, 3.2, 9.7, 15, 20, 40]) expect(() => r.frameAt(t), said).not.toThrow();
      await settle();
      expect(() => r.frameAt(1), said).not.toThrow();
      r.close();
    }
    // Damage that the reader survives and damage that ends it both occur.
    expect(ends.get("decoding")).toBeGreaterThanOrEqual(5);
    expect(ends.get("unavailable")).toBeGreaterThanOrEqual(5);
  }, 30_000);

  it("asks the newest address after a renewal, and lets go of a block that lands after closing", async () => {
    decoderStub();
    // 201 layer frames: four blocks of 60 and a last one.
    const bytes = roadFiles({ seconds: 100, layer: { width_px: 16, height_px: 16 }, rate: 2 })["layers.mp4"] as Uint8Array;
    const urls: string[] = [];
    let release: () => void = () => {};
    const held = new Promise<void>((r) => (release = r));
    const f = vi.fn(async (url: string, init: RequestInit) => {
      urls.push(url);
      const [, a, b] = /bytes=(\d+)-(\d+)/.exec((init.headers as Record<string, string>).Range)!.map(Number);
      if (url.includes("/b/")) await held;
      return answer(bytes.subarray(a, b + 1));
    });
    const r = new LayerReader("https://h/a/layers.mp4?sig=1", LAYER_16, () => {}, f);
    await settle();
    // The index, then blocks 0 and 1 (sample 0 wants up to sample 90).
    expect(urls).toEqual(Array(3).fill("https://h/a/layers.mp4?sig=1"));
    r.readdress("https://h/b/layers.mp4?sig=2");
    r.frameAt(30); // sample 60 wants up to 150: block 2, from the new address
    expect(urls.slice(3)).toEqual(["https://h/b/layers.mp4?sig=2"]);
    r.close();
    release();
    await settle();
    expect(r.window).toEqual({ blocks: 0, decoded: 0 });
  });

  it("keeps 3 decoded frames behind the wanted one, and starts again before a frame it let go", async () => {
    decoderStub();
    instant = true;
    vi.stubGlobal("OffscreenCanvas", class {
      constructor(readonly width: number, readonly height: number) {}
      getContext() { return { drawImage() {}, getImageData: (_x: number, _y: number, w: number, h: number) => ({ data: new Uint8ClampedArray(w * h * 4) }) }; }
    });
    const r = new LayerReader("layers.mp4", LAYER, () => {}, server(files["layers.mp4"] as Uint8Array).f);
    await settle();
    expect(r.frameAt(5)?.index).toBe(10);
    // Samples 7 to 22 held: three behind, twelve ahead.
    expect(r.window.decoded).toBe(16);
    expect(open).toBe(16);
    expect(made.length).toBe(1);
    // Back by 6 frames: frame 4 was let go, so decoding starts again at it.
    expect(r.frameAt(2)).not.toBeNull();
    expect(made.length).toBe(2);
    // Every frame of the test road is a key frame: decoding starts at frame 4 itself.
    expect(made[1].chunks[0]).toBe(2_000_000);
    r.close();
    expect(open).toBe(0);
  });

  it("fetches the blocks ahead of a wanted frame and decodes at most 12 past it, 16 queued at most", async () => {
    decoderStub();
    const { f, asked } = server(files["layers.mp4"] as Uint8Array);
    const r = new LayerReader("layers.mp4", LAYER, () => {}, f);
    await settle();
    expect(r.frameAt(3)).toBeNull(); // not decoded yet: drawn without hiding
    await settle();
    // One range for the index, one for the only block of 41 samples.
    expect(asked.length).toBe(2);
    r.frameAt(3);
    const decoder = (r as unknown as { decoder: { decodeQueueSize: number } }).decoder;
    // Samples 0 to 18 are due (sample 6 wanted), but the queue holds 16.
    expect(decoder.decodeQueueSize).toBe(16);
    decoder.decodeQueueSize = 0;
    r.frameAt(3);
    expect(decoder.decodeQueueSize).toBe(3);
    r.close();
  });
});
const LAYER_16 = { width_px: 16, height_px: 16 };
type LayerSizeLike = { width_px: number; height_px: number };
