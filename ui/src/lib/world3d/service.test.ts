import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import type { ChunkDelivery } from "./chunk";
import type { FromWorker, ToWorker } from "./protocol";
import { BuildQueue } from "./queue";
import { BuildService, type WorkerLike } from "./service";
import type { TerrainDelivery } from "./terrain";

// The worker replaced by the same queue on this thread; steps run when the test says.
function mainThreadWorker() {
  const steps: (() => void)[] = [];
  const posted: FromWorker[] = [];
  const received: ToWorker[] = [];
  const worker: WorkerLike & { run(): void; hold: boolean } = {
    onmessage: null, onerror: null, hold: false,
    postMessage(m) { received.push(m); if (!worker.hold) queue.receive(m); },
    terminate() {},
    run() { while (steps.length) steps.shift()!(); },
  };
  const queue = new BuildQueue({
    post: (m) => { posted.push(m); worker.onmessage?.({ data: m }); },
    later: (f) => steps.push(f),
    sliceTimes: [],
  });
  return { worker, queue, posted, received };
}

const bytes = () => demoWorld()["demo.qmw"];
const terrainJob = { type: "terrain" as const, request: { kind: "near", tile_x: 0, tile_z: 0, finer: [] } };

describe("the build service with its worker on the main thread", () => {
  it("queues jobs sent before init and answers them in order once ready", () => {
    const w = mainThreadWorker();
    w.worker.hold = true;
    const service = new BuildService(bytes(), { wayEdges: true }, "copy", () => w.worker);
    service.request("terrain:near:0:0", terrainJob);
    service.request("terrain:near:-1:0", { type: "terrain", request: { kind: "near", tile_x: -1, tile_z: 0, finer: [] } });
    // The job reaches the queue before init does.
    w.worker.hold = false;
    w.queue.receive(w.received[1]);
    w.queue.receive(w.received[2]);
    expect(service.ready).toBe(false);
    w.queue.receive(w.received[0]);
    expect(service.ready).toBe(true);
    w.worker.run();
    const got = service.take();
    expect(got.map((g) => g.key)).toEqual(["terrain:near:0:0", "terrain:near:-1:0"]);
    const d = (got[0] as { delivery: TerrainDelivery }).delivery;
    expect(d.positions).toBeInstanceOf(Float32Array);
    expect(d.indices.length % 3).toBe(0);
    expect(service.outstanding).toBe(0);
  });

  it("asks for a key once, and drops a late answer to a cancelled job", () => {
    const w = mainThreadWorker();
    const service = new BuildService(bytes(), {}, "copy", () => w.worker);
    service.request("k", terrainJob);
    service.request("k", terrainJob);
    expect(service.outstanding).toBe(1);
    w.worker.hold = true;            // the cancel is still on its way when the answer comes
    service.cancel("k");
    service.request("k", terrainJob);
    w.worker.run();                  // answers id 1
    expect(service.take()).toEqual([]);
    expect(service.has("k")).toBe(true);
    w.worker.hold = false;
    w.queue.receive(w.received[w.received.length - 1]);
    w.worker.run();
    expect(service.take().map((g) => g.key)).toEqual(["k"]);
  });

  it("builds a chunk in slices and delivers typed arrays; a missing tile delivers nothing", () => {
    const w = mainThreadWorker();
    const service = new BuildService(bytes(), { vernacular: "alpine" }, "copy", () => w.worker);
    service.request("chunk:1:standard", { type: "chunk", request: { chunk: 1, detail: "standard", vernacular: "alpine" } });
    service.request("terrain:near:99:99", { type: "terrain", request: { kind: "near", tile_x: 99, tile_z: 99, finer: [] } });
    service.request("chunk:1:standard:other", { type: "chunk", request: { chunk: 1, detail: "standard", vernacular: "gothic" } });
    w.worker.run();
    const got = new Map(service.take().map((g) => [g.key, g]));
    const chunk = (got.get("chunk:1:standard") as { delivery: ChunkDelivery }).delivery;
    expect(chunk.bridgesDrawn).toEqual([0]);
    expect(chunk.meshes.every((m) => m.positions instanceof Float32Array && m.normals instanceof Int16Array)).toBe(true);
    expect((got.get("terrain:near:99:99") as { delivery: unknown }).delivery).toBeUndefined();
    expect((got.get("chunk:1:standard:other") as { delivery: unknown }).delivery).toBeUndefined();
  });

  it("cancels a queued job with an answer, and a chunk in flight", () => {
    const w = mainThreadWorker();
    const service = new BuildService(bytes(), {}, "copy", () => w.worker);
    w.worker.run();
    service.request("a", { type: "chunk", request: { chunk: 2, detail: "standard" } });
    service.cancel("a");
    expect(w.posted.filter((m) => m.type === "cancelled")).toHaveLength(1);
    w.queue.receive({ type: "cancel", id: 77 });
    expect(w.posted.filter((m) => m.type === "cancelled")).toHaveLength(1);
  });

  it("breaks on a world it cannot read, and builds nothing more", () => {
    const w = mainThreadWorker();
    const lines: string[] = [];
    const service = new BuildService(new Uint8Array([1, 2, 3, 4, 5, 6, 7, 8, 9]), {}, "copy", () => w.worker, (l) => lines.push(l));
    expect(service.broken).toBe(true);
    expect(lines).toEqual(["build worker: not a world file: expected QMW1, found \u0001\u0002\u0003\u0004 — building on the main thread"]);
    service.request("k", terrainJob);
    expect(service.outstanding).toBe(0);
  });

  it("gives its own buffer away or sends a copy", () => {
    const w = mainThreadWorker();
    const mine = bytes();
    new BuildService(mine, {}, "copy", () => w.worker);
    expect(mine.byteLength).toBeGreaterThan(0);
    const init = w.received[0] as { file: ArrayBuffer };
    expect(init.file).not.toBe(mine.buffer);
    const w2 = mainThreadWorker();
    const given = bytes();
    new BuildService(given, {}, "give", () => w2.worker);
    expect((w2.received[0] as { file: ArrayBuffer }).file).toBe(given.buffer);
  });
});
