import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import type { FromWorker, ToWorker } from "./protocol";
import { BuildQueue } from "./queue";
import { WorldScene } from "./scene";
import { BuildService, type WorkerLike } from "./service";
import { ChunkUploads, UPLOAD_BYTES_PER_FRAME, type UploadGl } from "./uploads";

// The build worker's queue on this thread, its steps run only when the test says.
function heldWorker() {
  const steps: (() => void)[] = [];
  const worker: WorkerLike & { run(): void } = {
    onmessage: null, onerror: null,
    postMessage(m: ToWorker) { queue.receive(m); },
    terminate() {},
    run() { while (steps.length) steps.shift()!(); },
  };
  const queue = new BuildQueue({ post: (m: FromWorker) => worker.onmessage?.({ data: m }), later: (f) => steps.push(f) });
  return worker;
}

describe("the streaming passes while the build worker works", () => {
  it("make no pass while the worker owes everything asked and the rider stays, one when it delivers or the rider moves on; the uploads go on between passes", () => {
    const bytes = demoWorld()["city.qmw"];
    const world = readWorldFile(bytes, { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    const frameBytes: number[] = [];
    let written = 0;
    const gl: UploadGl = {
      ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88e4,
      createBuffer: () => ({}) as WebGLBuffer, deleteBuffer: () => {}, bindBuffer: () => {}, bufferData: () => {}, bindVertexArray: () => {},
      bufferSubData: (_t, _o, src, _s, length) => { written += length * (src as Float32Array).BYTES_PER_ELEMENT; },
    };
    scene.attachChunkUploads(new ChunkUploads(gl));
    const worker = heldWorker();
    const service = new BuildService(bytes, {}, "copy", () => worker);
    worker.run();                                    // the worker holds the world
    scene.attachBuildService(service);
    let passes = 0;
    const stream = scene.chunkStream.stream.bind(scene.chunkStream);
    scene.chunkStream.stream = (...a) => { passes++; stream(...a); };
    const frame = (d: number) => { written = 0; scene.streamTo(d); frameBytes.push(written); };

    frame(300);
    expect(passes).toBe(1);
    expect(service.outstanding).toBeGreaterThan(0);
    for (let i = 0; i < 20; i++) frame(301);         // within 4 m, nothing delivered
    expect(passes).toBe(1);
    expect(scene.workPending).toBe(true);
    frame(305);                                     // 5 m on: a pass
    expect(passes).toBe(2);

    worker.run();                                    // everything asked is delivered
    frame(305);
    expect(passes).toBe(3);
    expect(scene.chunkStream.uploading).toBe(true);
    // The chunks' bytes reach the GPU frame by frame, within the frame's budget, with no pass over the streams.
    const before = passes;
    let frames = 0;
    while (scene.chunkStream.uploading && frames++ < 500) frame(305);
    expect(scene.chunkStream.uploading).toBe(false);
    expect(frames).toBeGreaterThan(1);
    expect(Math.max(...frameBytes)).toBeLessThanOrEqual(UPLOAD_BYTES_PER_FRAME);
    expect(passes - before).toBeLessThan(frames);
    // Settled: every wanted piece is in, nothing owed.
    for (let i = 0; i < 200 && scene.workPending; i++) { worker.run(); frame(305); }
    expect(scene.workPending).toBe(false);
    expect(scene.chunks.size).toBe(scene.wanted.chunks);
    expect(scene.tiles.size).toBe(scene.wanted.tiles);
    expect(scene.cover.size).toBe(scene.wanted.cover);
    const settled = passes;
    for (let i = 0; i < 10; i++) frame(305);
    expect(passes).toBe(settled);
    scene.dispose();
  }, 60000);
});
