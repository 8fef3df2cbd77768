import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { readWorldFile } from "../world/read";
import { buildSkyline, ChunkPlan, SkylineBuilder, type SkylineDelivery } from "./chunk";
import { routeWorld } from "./fixtures.test-helpers";

const square = (x: number, z: number, s: number): [number, number][] => [[x, z], [x + s, z], [x + s, z + s], [x, z + s]];
const tower = (x: number, h: number, far = false) => ({ footprint: square(x, 20, 20), skyline_tower: far ? "far" : true, parts: [{ footprint: square(x, 20, 20), height_m: h }] });

// The groups' spans and spheres alike, and every mesh's arrays byte for byte (a deep compare of these arrays takes seconds).
function expectSameGroup(a: SkylineDelivery, b: SkylineDelivery): void {
  expect(a.spans).toEqual(b.spans);
  expect(a.spheres).toEqual(b.spheres);
  expect(a.meshes.length).toBe(b.meshes.length);
  const bytes = (v: ArrayBufferView) => Buffer.from(v.buffer, v.byteOffset, v.byteLength);
  a.meshes.forEach((m, i) => {
    const n = b.meshes[i] as unknown as Record<string, unknown>;
    expect(Object.keys(m).sort()).toEqual(Object.keys(n).sort());
    for (const [k, v] of Object.entries(m)) {
      if (ArrayBuffer.isView(v)) expect(bytes(v).equals(bytes(n[k] as ArrayBufferView)), `${k} of mesh ${i}`).toBe(true);
      else expect(v).toEqual(n[k]);
    }
  });
}

describe("the skyline built in slices", () => {
  const whole = () => (once ??= buildSkyline(plan));
  let once: SkylineDelivery | undefined;
  const plan = new ChunkPlan(routeWorld([[1500, 0]], { buildings: [tower(100, 60), tower(400, 70), tower(1200, 90, true), { footprint: square(50, 10, 10), parts: [{ footprint: square(50, 10, 10), height_m: 8 }] }] }));
  it.each([
    // how many towers a slice may build before the budget is spent (0: only the one it always builds), and the slices it takes
    { name: "one tower a slice when the budget is spent at once", room: 0, slices: 3 },
    { name: "two towers a slice", room: 1, slices: 2 },
    { name: "all at once with room to spare", room: 10, slices: 1 },
  ])("$name makes the same group as one go", ({ room, slices }) => {
    const builder = new SkylineBuilder(plan);
    let done, n = 0;
    do {
      let left = room;
      done = builder.step(() => left-- <= 0);
      n++;
    } while (!done && n < 10);
    expect(n).toBe(slices);
    expectSameGroup(done!, whole());
  });

  it("is not built whole in the first pass of a scene without a build worker", async () => {
    const { WorldScene } = await import("./scene");
    const world = readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw"))), { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    scene.streamTo(0, 0);
    expect(scene.chunkStream.skylineGroup).toBeUndefined();
    expect(scene.workPending).toBe(true);
    let passes = 1;
    while (!scene.chunkStream.skylineGroup && passes < 500) { scene.streamTo(0, 0); passes++; }
    expect(scene.chunkStream.skylineGroup).toBeDefined();
    expect(passes).toBeGreaterThan(1);
    scene.dispose();
  }, 120_000);
});
