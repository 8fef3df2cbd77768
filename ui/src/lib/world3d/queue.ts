// The build worker's queue: one queue per kind of job, one step at a time
// on a zero-delay timer, the chunk in flight built in slices of 20 ms so
// that cancels and small jobs interleave with it.

import type { InFlightChunk } from "./chunk";
import { transferList } from "./mesh";
import type { PavementRequest } from "./pavement";
import type { DistantTreesRequest } from "./distant-trees";
import type { PavingTexturesRequest } from "./paving";
import { WorldContext, type ChunkRequest, type CoverRequest, type FromWorker, type JobType, type TerrainRequest, type ToWorker } from "./protocol";

export const SLICE_MS = 20;
type Queued = { type: JobType; id: number; request: Record<string, unknown> };
type Kind = "terrain" | "cover" | "distant" | "pavements" | "skyline" | "chunks";
const kindOf = (t: JobType): Kind =>
  t === "terrain" ? "terrain" : t === "cover" ? "cover" : t === "distant-trees" ? "distant" : t === "pavement" || t === "paving-textures" ? "pavements" : t === "skyline" ? "skyline" : "chunks";

export interface QueueHost {
  post(message: FromWorker, transfer: ArrayBuffer[]): void;
  later(step: () => void): void;
  sliceTimes?: number[];
}

export class BuildQueue {
  private ctx?: WorldContext;
  private early: ToWorker[] = [];
  private queues: Record<Kind, Queued[]> = { terrain: [], cover: [], distant: [], pavements: [], skyline: [], chunks: [] };
  private warm: (() => void)[] = [];
  private inFlight?: { id: number; chunk: InFlightChunk };
  private timer = false;

  constructor(private readonly host: QueueHost, readonly sliceMs = SLICE_MS) {}

  receive(message: ToWorker): void {
    if (message.type === "init") return this.init(message);
    if (message.type === "holdings") return;
    if (!this.ctx) { this.early.push(message); return; }
    if (message.type === "cancel") return this.cancel(message.id);
    // Jobs asked after an edit are built with it; the scene drops and asks again what it changed.
    if (message.type === "water") return this.ctx.editWater(message.edit);
    this.queues[kindOf(message.type)].push(message as Queued);
    this.schedule();
  }

  private init(message: Extract<ToWorker, { type: "init" }>): void {
    try {
      this.ctx = WorldContext.fromBytes(message.file);
    } catch (e) {
      this.host.post({ type: "failed", message: e instanceof Error ? e.message : String(e) }, []);
      return;
    }
    const ctx = this.ctx;
    if (message.warm?.wayEdges) this.warm.push(() => void ctx.wayEdges);
    // The builder the first chunks at the warm-up's style and detail will ask for, readied.
    this.warm.push(() => ctx.chunkBuilder(message.warm?.vernacular, message.warm?.detail)?.warm());
    this.host.post({ type: "ready" }, []);
    const early = this.early;
    this.early = [];
    for (const m of early) this.receive(m);
    this.schedule();
  }

  private cancel(id: number): void {
    for (const q of Object.values(this.queues)) {
      const i = q.findIndex((j) => j.id === id);
      if (i >= 0) { q.splice(i, 1); this.host.post({ type: "cancelled", id }, []); return; }
    }
    if (this.inFlight?.id === id) {
      this.inFlight = undefined;
      this.host.post({ type: "cancelled", id }, []);
    }
  }

  get busy(): boolean {
    return !!this.inFlight || this.warm.length > 0 || Object.values(this.queues).some((q) => q.length > 0);
  }

  private schedule(): void {
    if (this.timer || !this.busy) return;
    this.timer = true;
    this.host.later(() => {
      this.timer = false;
      this.step();
      this.schedule();
    });
  }

  private deliver(job: Queued, delivery: unknown): void {
    this.host.post({ type: job.type, id: job.id, delivery }, delivery === undefined ? [] : transferList(delivery));
  }

  private run(job: Queued, body: () => unknown): void {
    try {
      this.deliver(job, body());
    } catch (e) {
      this.host.post({ type: "error", id: job.id, message: e instanceof Error ? e.message : String(e) }, []);
    }
  }

  // Exactly one piece of work, in priority order.
  step(): void {
    const ctx = this.ctx;
    if (!ctx) return;
    const q = this.queues;
    if (q.terrain.length) { const job = q.terrain.shift()!; return this.run(job, () => ctx.terrain(job.request as unknown as TerrainRequest)); }
    if (this.warm.length) { try { this.warm.shift()!(); } catch { /* a failed warm-up only costs time later */ } return; }
    if (q.distant.length) { const job = q.distant.shift()!; return this.run(job, () => ctx.distantTrees(job.request as unknown as DistantTreesRequest)); }
    if (q.cover.length) { const job = q.cover.shift()!; return this.run(job, () => ctx.cover(job.request as unknown as CoverRequest)); }
    if (q.pavements.length) {
      const job = q.pavements.shift()!;
      return this.run(job, () => (job.type === "pavement" ? ctx.pavement(job.request as unknown as PavementRequest) : ctx.pavingTextures(job.request as unknown as PavingTexturesRequest)));
    }
    if (q.skyline.length) { const job = q.skyline.shift()!; return this.run(job, () => ctx.skyline(job.request as { vernacular?: string })); }
    if (!this.inFlight && q.chunks.length) {
      const job = q.chunks.shift()!;
      const r = job.request as unknown as ChunkRequest;
      try {
        const builder = ctx.chunkBuilder(r.vernacular, r.detail, r.drawUnseen === true);
        if (!builder) return this.deliver(job, undefined);
        this.inFlight = { id: job.id, chunk: builder.begin(r.chunk, r) };
      } catch (e) {
        this.host.post({ type: "error", id: job.id, message: e instanceof Error ? e.message : String(e) }, []);
        return;
      }
    }
    const flight = this.inFlight;
    if (!flight) return;
    try {
      const t0 = performance.now();
      flight.chunk.slice(this.sliceMs);
      this.host.sliceTimes?.push(performance.now() - t0);
      if (flight.chunk.done) {
        this.inFlight = undefined;
        this.deliver({ type: "chunk", id: flight.id, request: {} }, flight.chunk.finalise());
      }
    } catch (e) {
      this.inFlight = undefined;
      this.host.post({ type: "error", id: flight.id, message: e instanceof Error ? e.message : String(e) }, []);
    }
  }
}
