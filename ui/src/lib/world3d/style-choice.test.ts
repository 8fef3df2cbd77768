import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { WorldContext } from "./protocol";
import { WorldScene } from "./scene";
import { workerWarmUp } from "./view";

// The city district, with its default style renamed where a case asks.
const bytes = readFileSync(join(__dirname, "../../../../worlds/city.qmw"));
const cityWith = (vernacular_default: string) => { const w = readWorldFile(bytes, { pregrade: false }); w.vernacular_default = vernacular_default; return w; };

describe("the city style a scene builds in", () => {
  it.each([
    // interface names, world default, style the worker is asked for
    [undefined, "berlin", "berlin"],
    ["paris", "berlin", "paris"],
    ["atlantis", "london", "london"],
    [undefined, "atlantis", "alpine"],
    ["atlantis", "atlantis", "alpine"],
  ])("named %s over a world default %s is %s, and the worker has a builder for it", (named, worldDefault, key) => {
    const world = cityWith(worldDefault);
    expect(workerWarmUp({ world, vernacular: named }).vernacular).toBe(key);
    const scene = new WorldScene(world, { viewDistance: "near", log: () => {}, vernacular: named });
    const asked: { type: string; request: { vernacular?: string } }[] = [];
    scene.attachBuildService({ ready: false, broken: false, failed: false, outstanding: 0, take: () => [], has: () => false,
      request: (_key: string, job: (typeof asked)[number]) => asked.push(job), cancel: () => {}, dispose: () => {} } as never);
    scene.streamTo(500);
    const chunks = asked.filter((j) => j.type === "chunk" || j.type === "skyline");
    expect(chunks.length).toBeGreaterThan(0);
    for (const j of chunks) expect(j.request.vernacular).toBe(key);
    // The worker side: the key asked for always has its builder (an unknown one delivers nothing).
    const ctx = new WorldContext(world);
    expect(ctx.chunkBuilder(key)?.style.key).toBe(key);
    scene.dispose();
  });
});

describe("the skyline of a style the interface names", () => {
  it("is laid in that style's material slots, as the scene's skyline materials are made", () => {
    const world = cityWith("berlin");
    const ctx = new WorldContext(world);
    const named = ctx.skyline({ vernacular: "paris" })!, own = ctx.skyline({ vernacular: "berlin" })!;
    const slotsOf = (d: typeof named) => d.meshes.map((m) => m.material);
    expect(named.meshes.length).toBe(own.meshes.length);
    // Each mesh names a slot of the builder it was asked of.
    const parisSlots = ctx.chunkBuilder("paris")!.slots.length, berlinSlots = ctx.chunkBuilder("berlin")!.slots.length;
    for (const m of slotsOf(named)) expect(m).toBeLessThan(parisSlots);
    for (const m of slotsOf(own)) expect(m).toBeLessThan(berlinSlots);
    expect(slotsOf(named)).not.toEqual(slotsOf(own));
  });
});
