// The main thread's side of the build worker: requests by key, answers
// matched by id so a late answer to a cancelled or replaced job is dropped.

import type { FromWorker, Job, ToWorker } from "./protocol";

export interface WorkerLike {
  postMessage(message: ToWorker, transfer?: Transferable[]): void;
  terminate(): void;
  onmessage: ((e: { data: FromWorker }) => void) | null;
  onerror: ((e: { message?: string }) => void) | null;
}

export type Delivered = { key: string; job: Job; delivery: unknown } | { key: string; job: Job; error: string };

export function startModuleWorker(): WorkerLike {
  return new Worker(new URL("./build-worker.ts", import.meta.url), { type: "module" }) as unknown as WorkerLike;
}

export class BuildService {
  private worker?: WorkerLike;
  private nextId = 1;
  private idOfKey = new Map<string, number>();
  private keyOfId = new Map<number, { key: string; job: Job }>();
  private delivered: Delivered[] = [];
  ready = false;
  failed = false;
  private log: (line: string) => void;

  constructor(bytes: ArrayBuffer | Uint8Array, warm: Record<string, unknown>, hand: "give" | "copy", start: () => WorkerLike = startModuleWorker, log: (line: string) => void = console.warn) {
    this.log = log;
    const worker = start();
    this.worker = worker;
    worker.onmessage = (e) => this.receive(e.data);
    worker.onerror = (e) => this.break(e?.message || "the build worker failed");
    let buffer: ArrayBuffer;
    if (hand === "give" && !(bytes instanceof Uint8Array && (bytes.byteOffset !== 0 || bytes.byteLength !== bytes.buffer.byteLength))) {
      buffer = (bytes instanceof Uint8Array ? bytes.buffer : bytes) as ArrayBuffer;
    } else {
      buffer = (bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes)).slice().buffer;
    }
    worker.postMessage({ type: "init", file: buffer, warm }, [buffer]);
  }

  get broken(): boolean {
    return this.failed;
  }

  get outstanding(): number {
    return this.idOfKey.size;
  }

  has(key: string): boolean {
    return this.idOfKey.has(key);
  }

  request(key: string, job: Job): void {
    if (this.failed || !this.worker || this.idOfKey.has(key)) return;
    const id = this.nextId++;
    this.idOfKey.set(key, id);
    this.keyOfId.set(id, { key, job });
    this.worker.postMessage({ type: job.type, id, request: job.request } as ToWorker);
  }

  cancel(key: string): void {
    const id = this.idOfKey.get(key);
    if (id === undefined) return;
    this.idOfKey.delete(key);
    this.worker?.postMessage({ type: "cancel", id });
  }

  take(): Delivered[] {
    const out = this.delivered;
    this.delivered = [];
    return out;
  }

  post(message: unknown): void {
    this.worker?.postMessage(message as ToWorker);
  }

  dispose(): void {
    this.worker?.terminate();
    this.worker = undefined;
    this.failed = true;
    this.idOfKey.clear();
    this.keyOfId.clear();
    this.delivered = [];
  }

  private break(reason: string): void {
    if (this.failed) return;
    this.log(`build worker: ${reason} — building on the main thread`);
    this.dispose();
  }

  receive(message: FromWorker): void {
    if (message.type === "ready") { this.ready = true; return; }
    if (message.type === "failed") { this.break(message.message); return; }
    const entry = this.keyOfId.get(message.id);
    this.keyOfId.delete(message.id);
    if (!entry || this.idOfKey.get(entry.key) !== message.id) return;
    this.idOfKey.delete(entry.key);
    if (message.type === "cancelled") return;
    if (message.type === "error") this.delivered.push({ key: entry.key, job: entry.job, error: message.message });
    else this.delivered.push({ key: entry.key, job: entry.job, delivery: message.delivery });
  }
}
