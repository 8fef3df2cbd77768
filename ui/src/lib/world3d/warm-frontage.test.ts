import { afterEach, describe, expect, it, vi } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { ChunkBuilder, ChunkPlan } from "./chunk";
import { WorldContext, type FromWorker } from "./protocol";
import { BuildQueue } from "./queue";

afterEach(() => { vi.restoreAllMocks(); });

describe("the build worker's warm-up", () => {
  it("readies the chunk builder of its style and detail, the very one the first chunk at that detail then gets", () => {
    const warmed = vi.spyOn(ChunkBuilder.prototype, "warm");
    const posted: FromWorker[] = [], steps: (() => void)[] = [];
    const queue = new BuildQueue({ post: (m) => posted.push(m), later: (f) => steps.push(f) });
    const bytes = demoWorld()["demo.qmw"];
    queue.receive({ type: "init", file: bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength) as ArrayBuffer, warm: { wayEdges: false, vernacular: "london", detail: "rich" } });
    while (steps.length) steps.shift()!();
    expect(posted).toEqual([{ type: "ready" }]);
    expect(warmed).toHaveBeenCalledTimes(1);
    const builder = warmed.mock.contexts[0] as ChunkBuilder;
    expect([builder.style.key, builder.detail, builder.drawUnseen]).toEqual(["london", "rich", false]);
    const ctx = (queue as unknown as { ctx: WorldContext }).ctx;
    expect(ctx.chunkBuilder("london", "rich")).toBe(builder);
    // Another detail, or unseen items drawn, is a builder of its own.
    expect(ctx.chunkBuilder("london", "plain")).not.toBe(builder);
    expect(ctx.chunkBuilder("london", "rich", true)?.drawUnseen).toBe(true);
    expect(ctx.chunkBuilder("nowhere", "rich")).toBeUndefined();
  });

  it("a builder's chunks take its detail unless their own options name one", () => {
    const plan = new ChunkPlan(readWorldFile(demoWorld()["demo.qmw"], { pregrade: false }));
    const key = plan.keys().find((k) => plan.byKey.get(k)!.some((i) => i.kind === "building"))!;
    const plain = new ChunkBuilder(plan, undefined, "plain");
    const rich = new ChunkBuilder(plan, undefined, "rich");
    const asRich = rich.build(key), asPlainAsked = rich.build(key, { detail: "plain" }), asPlain = plain.build(key);
    expect(asPlainAsked.meshes.map((m) => m.positions.length)).toEqual(asPlain.meshes.map((m) => m.positions.length));
    expect(asRich.meshes.map((m) => m.positions.length)).not.toEqual(asPlain.meshes.map((m) => m.positions.length));
  });
});

describe("a chunk's build log", () => {
  it("counts the time spent on what the walls look out on", () => {
    const plan = new ChunkPlan(readWorldFile(demoWorld()["demo.qmw"], { pregrade: false }));
    const key = plan.keys().find((k) => plan.byKey.get(k)!.some((i) => i.kind === "building"))!;
    // A clock that moves a millisecond each time it is read: every timed stretch counts.
    let t = 0;
    vi.spyOn(performance, "now").mockImplementation(() => ++t);
    const { log } = new ChunkBuilder(plan).build(key);
    expect(log.buildings).toBeGreaterThan(0);
    expect(log.frontageMs).toBeGreaterThan(0);
    expect(log.frontageMs).toBeLessThan(log.appendMs);
  });
});
