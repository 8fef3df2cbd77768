// The depth-layer video of a filmed road, read in the page: fetched in byte
// ranges, demuxed with mp4box.js and decoded with the browser's video
// decoder, a small window of frames kept around the frame the picture shows.
import type { DataStream, ISOFile, Movie, Sample } from "mp4box";
import type { DepthImage } from "./depth";

export const RANGE_BYTES = 256 * 1024;
export const BLOCK_SAMPLES = 60;
export const FETCH_AHEAD = 90;
export const DECODE_AHEAD = 12;
export const MAX_QUEUED = 16;
export const KEEP_BEHIND = 3;
export const RESET_BEFORE = 40;
export const RESET_AFTER = 60;
const TIME_SLACK_S = 0.00005;

export type LayerPhase = "loading" | "decoding" | "unavailable";
export interface LayerSize {
  width_px: number;
  height_px: number;
}
export interface LayerFrame {
  index: number;
  time_s: number;
  image: DepthImage;
  // The decoded picture drawn once, for the drawing passes.
  canvas: OffscreenCanvas | HTMLCanvasElement;
}
export interface SampleRef {
  time_s: number;
  offset: number;
  size: number;
  sync: boolean;
}

export const statusText = (status: number) => `the layer video answered ${status}`;
export const sizeText = (w: number, h: number, layer: LayerSize) =>
  `the layer video is ${w} × ${h}, not ${2 * layer.width_px} × ${layer.height_px}`;
export const NO_DECODER = "this webview has no video decoder";

// The last sample at or before a time; -1 before the first and past the end.
export function sampleAt(samples: readonly SampleRef[], t: number, end_s: number): number {
  if (samples.length === 0 || t > end_s) return -1;
  let lo = 0;
  let hi = samples.length - 1;
  let found = -1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (samples[mid].time_s <= t + TIME_SLACK_S) {
      found = mid;
      lo = mid + 1;
    } else hi = mid - 1;
  }
  return found;
}

// The key frame at or before a sample.
export function keyBefore(samples: readonly SampleRef[], n: number): number {
  for (let i = Math.min(n, samples.length - 1); i >= 0; i--) if (samples[i].sync) return i;
  return 0;
}

// The blocks a wanted sample asks for, from the decoding position on, and
// the oldest block still worth keeping.
export function blocksWanted(decodeFrom: number, n: number, count: number): { from: number; to: number; keep: number } {
  const last = Math.min(count - 1, n + FETCH_AHEAD);
  return { from: Math.floor(Math.min(decodeFrom, n) / BLOCK_SAMPLES), to: Math.floor(last / BLOCK_SAMPLES), keep: Math.floor(n / BLOCK_SAMPLES) - 1 };
}

// Whether the decoder is too far from the wanted sample to catch up.
export const needsReset = (n: number, next: number) => n < next - RESET_BEFORE || n > next + RESET_AFTER;

type Fetcher = (url: string, init: RequestInit) => Promise<Response>;

export class LayerReader {
  phase: LayerPhase = "loading";
  error = "";
  private samples: SampleRef[] = [];
  private end_s = 0;
  private decoder: VideoDecoder | null = null;
  private config: VideoDecoderConfig | null = null;
  private blocks = new Map<number, Uint8Array | "asked">();
  private decoded = new Map<number, VideoFrame>();
  private next = 0; // the next sample to give the decoder
  private wanted = 0;
  private closed = false;
  private shown: LayerFrame | null = null;
  private canvas: OffscreenCanvas | HTMLCanvasElement | null = null;
  private byTimestamp = new Map<number, number>();
  // The latest sample the decoder has handed back.
  private lastOutput = -1;

  constructor(
    private url: string,
    private layer: LayerSize,
    private onChange: (r: LayerReader) => void = () => {},
    private fetcher: Fetcher = (u, i) => fetch(u, i),
  ) {
    if (typeof VideoDecoder === "undefined") this.fail(NO_DECODER);
    else void this.open().catch((e) => this.fail(String((e as Error)?.message ?? e)));
  }

  // A new address of the same file (signed addresses expire).
  readdress(url: string): void {
    this.url = url;
  }

  private fail(text: string): void {
    if (this.closed) return;
    this.phase = "unavailable";
    this.error = text;
    this.release();
    this.onChange(this);
  }

  private async range(from: number, to: number): Promise<{ bytes: Uint8Array; whole: boolean }> {
    const r = await this.fetcher(this.url, { headers: { Range: `bytes=${from}-${to}` } });
    if (!r.ok) throw new Error(statusText(r.status));
    const bytes = new Uint8Array(await r.arrayBuffer());
    // A server that answers the whole body: the range is cut out of it.
    if (r.status === 200) return { bytes, whole: true };
    return { bytes, whole: false };
  }

  private async open(): Promise<void> {
    // The MP4 reader is loaded with the first filmed road that has layers.
    const mp4box = await import("mp4box");
    if (this.closed) return;
    const file: ISOFile = mp4box.createFile();
    let movie: Movie | null = null;
    file.onReady = (m: Movie) => (movie = m);
    file.onError = (_module: string, message: string) => {
      throw new Error(`the layer video does not read: ${message}`);
    };
    let at = 0;
    let whole: Uint8Array | null = null;
    while (!movie) {
      const got = await this.range(at, at + RANGE_BYTES - 1);
      if (this.closed) return;
      const chunk = got.whole ? got.bytes.subarray(at) : got.bytes;
      if (got.whole) whole = got.bytes;
      if (chunk.length === 0) throw new Error("the layer video ended before its index");
      const buffer = mp4box.MP4BoxBuffer.fromArrayBuffer(chunk.slice().buffer, at);
      const want = file.appendBuffer(buffer, got.whole);
      if (movie || got.whole) break;
      at = typeof want === "number" && want > at ? want : at + chunk.length;
    }
    if (!movie) throw new Error("the layer video has no index");
    const info = movie as Movie;
    const track = info.videoTracks[0];
    if (!track) throw new Error("the layer video has no video track");
    const w = track.video?.width ?? track.track_width;
    const h = track.video?.height ?? track.track_height;
    if (w !== 2 * this.layer.width_px || h !== this.layer.height_px) throw new Error(sizeText(w, h, this.layer));
    const trak = file.getTrackById(track.id);
    const samples: Sample[] = trak.samples ?? [];
    this.samples = samples.map((s) => ({ time_s: s.cts / s.timescale, offset: s.offset, size: s.size, sync: s.is_sync }));
    const last = samples[samples.length - 1];
    this.end_s = last ? (last.cts + last.duration) / last.timescale : 0;
    const config: VideoDecoderConfig = { codec: track.codec, codedWidth: w, codedHeight: h, description: description(trak, () => new mp4box.DataStream(undefined, 0, mp4box.Endianness.BIG_ENDIAN)), optimizeForLatency: true };
    const ok = await VideoDecoder.isConfigSupported(config);
    if (this.closed) return;
    if (!ok.supported) throw new Error(`the layer video's codec ${track.codec} cannot be decoded here`);
    this.config = config;
    if (whole) for (let b = 0; b * BLOCK_SAMPLES < this.samples.length; b++) this.blocks.set(b, this.blockOf(b, whole));
    this.startDecoder(0);
    this.phase = "decoding";
    this.onChange(this);
    this.pump();
  }

  // A block's bytes cut out of a whole file, from its first sample on.
  private blockOf(b: number, bytes: Uint8Array): Uint8Array {
    const [first, last] = this.blockSpan(b);
    return bytes.subarray(this.samples[first].offset, this.samples[last].offset + this.samples[last].size);
  }
  private blockSpan(b: number): [number, number] {
    return [b * BLOCK_SAMPLES, Math.min(this.samples.length, (b + 1) * BLOCK_SAMPLES) - 1];
  }

  private startDecoder(from: number): void {
    this.decoder?.close();
    for (const f of this.decoded.values()) f.close();
    this.decoded.clear();
    this.byTimestamp.clear();
    this.lastOutput = -1;
    const d = new VideoDecoder({
      output: (frame) => {
        const n = this.byTimestamp.get(frame.timestamp);
        if (n !== undefined && d === this.decoder) this.lastOutput = Math.max(this.lastOutput, n);
        if (this.closed || d !== this.decoder || n === undefined || n < this.wanted - KEEP_BEHIND) {
          frame.close();
          return;
        }
        this.decoded.get(n)?.close();
        this.decoded.set(n, frame);
        this.pump();
      },
      error: (e) => this.fail(`the layer video does not decode: ${e.message}`),
    });
    d.configure(this.config!);
    this.decoder = d;
    this.next = keyBefore(this.samples, from);
  }

  private fetchBlock(b: number): void {
    if (this.blocks.has(b)) return;
    this.blocks.set(b, "asked");
    const [first, last] = this.blockSpan(b);
    const from = this.samples[first].offset;
    const to = this.samples[last].offset + this.samples[last].size - 1;
    this.range(from, to).then(
      ({ bytes, whole }) => {
        // A fetch that lands after closing, or for a block since dropped, is let go.
        if (this.closed || this.blocks.get(b) !== "asked") return;
        this.blocks.set(b, whole ? bytes.subarray(from, to + 1) : bytes);
        this.pump();
      },
      (e) => {
        if (this.closed) return;
        this.blocks.delete(b);
        this.fail(String((e as Error)?.message ?? e));
      },
    );
  }

  // Keeps the block cache, the decoder and the decoded window around the wanted sample.
  private pumping = false;
  private pump(): void {
    const d = this.decoder;
    // A decoder that answers at once calls back in here; the loop below goes on.
    if (this.closed || this.pumping || !d || d.state !== "configured") return;
    this.pumping = true;
    try {
      this.pumpWith(d);
    } finally {
      this.pumping = false;
    }
  }
  private pumpWith(d: VideoDecoder): void {
    const n = this.wanted;
    const want = blocksWanted(this.next, n, this.samples.length);
    for (const b of this.blocks.keys()) if (b < want.keep && b < Math.floor(this.next / BLOCK_SAMPLES)) this.blocks.delete(b);
    for (let b = want.from; b <= want.to; b++) this.fetchBlock(b);
    for (const [i, f] of this.decoded) {
      if (i < n - KEEP_BEHIND) {
        f.close();
        this.decoded.delete(i);
      }
    }
    const last = Math.min(this.samples.length - 1, n + DECODE_AHEAD);
    while (this.next <= last && d.decodeQueueSize < MAX_QUEUED) {
      const b = Math.floor(this.next / BLOCK_SAMPLES);
      const block = this.blocks.get(b);
      if (!(block instanceof Uint8Array)) break;
      const s = this.samples[this.next];
      const start = s.offset - this.samples[b * BLOCK_SAMPLES].offset;
      const timestamp = Math.round(s.time_s * 1e6);
      this.byTimestamp.set(timestamp, this.next);
      d.decode(new EncodedVideoChunk({ type: s.sync ? "key" : "delta", timestamp, data: block.subarray(start, start + s.size) }));
      this.next += 1;
    }
  }

  // Layer frames between the one a time wants and the newest decoded before
  // it: 0 when it is there, Infinity when none is.
  behind(t: number): number {
    const n = sampleAt(this.samples, t, this.end_s);
    if (n < 0 || this.shown?.index === n || this.decoded.has(n)) return 0;
    let newest = -1;
    for (const i of this.decoded.keys()) if (i <= n && i > newest) newest = i;
    if (this.shown && this.shown.index <= n) newest = Math.max(newest, this.shown.index);
    return newest < 0 ? Infinity : n - newest;
  }

  // The layer frame for a video time, when it is decoded; asks for what comes next.
  frameAt(t: number): LayerFrame | null {
    if (this.phase !== "decoding") return null;
    const n = sampleAt(this.samples, t, this.end_s);
    if (n < 0) return null;
    this.wanted = n;
    // Far from the decoder, or a frame it already handed back and that was let
    // go (the picture went back a little): decoding starts again before it.
    const gone = n <= this.lastOutput && !this.decoded.has(n) && this.shown?.index !== n;
    if (needsReset(n, this.next) || gone) this.startDecoder(n);
    this.pump();
    if (this.shown?.index === n) return this.shown;
    const frame = this.decoded.get(n);
    if (!frame) return null;
    this.shown = { index: n, time_s: this.samples[n].time_s, image: this.readBack(frame), canvas: this.canvas! };
    return this.shown;
  }

  private readBack(frame: VideoFrame): DepthImage {
    const w = frame.displayWidth;
    const h = frame.displayHeight;
    if (!this.canvas || this.canvas.width !== w || this.canvas.height !== h) {
      this.canvas = typeof OffscreenCanvas !== "undefined" ? new OffscreenCanvas(w, h) : Object.assign(document.createElement("canvas"), { width: w, height: h });
    }
    const g = this.canvas.getContext("2d", { willReadFrequently: true }) as CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;
    g.drawImage(frame, 0, 0, w, h);
    return { width: w / 2, height: h, rgba: g.getImageData(0, 0, w, h).data };
  }

  get window(): { blocks: number; decoded: number } {
    return { blocks: [...this.blocks.values()].filter((b) => b instanceof Uint8Array).length, decoded: this.decoded.size };
  }

  private release(): void {
    if (this.decoder && this.decoder.state !== "closed") this.decoder.close();
    this.decoder = null;
    for (const f of this.decoded.values()) f.close();
    this.decoded.clear();
    this.blocks.clear();
  }

  close(): void {
    this.closed = true;
    this.release();
  }
}

// The decoder's codec description: the sample entry's configuration box
// without its box header.
function description(trak: ReturnType<ISOFile["getTrackById"]>, newStream: () => DataStream): Uint8Array {
  const entry = trak.mdia.minf.stbl.stsd.entries[0] as unknown as Record<string, { write(s: DataStream): void } | undefined>;
  const box = entry.avcC ?? entry.hvcC ?? entry.vpcC ?? entry.av1C;
  if (!box) throw new Error("the layer video has no codec configuration");
  const stream = newStream();
  box.write(stream);
  return new Uint8Array(stream.buffer, 8);
}
