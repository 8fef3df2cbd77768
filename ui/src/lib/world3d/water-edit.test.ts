import * as THREE from "three";
import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile, type World } from "../world/read";
import type { FromWorker } from "./protocol";
import { BuildQueue } from "./queue";
import { WorldScene } from "./scene";
import { BuildService, type WorkerLike } from "./service";
import type { TerrainDelivery, Tile } from "./terrain";
import { waterEditBox, type WaterBody } from "./water";
import { tileMeets } from "./terrain-stream";

// Lakeside Hills: its lake, a terrain tile under the lake's middle, and the lake lowered by 3 m.
// Generated once for the file: each test reads its own record of it (the service sends a copy).
let file: Uint8Array | undefined;
const bytes = () => (file ??= demoWorld()["demo.qmw"]);
const demo = () => readWorldFile(bytes(), { pregrade: false });
function lakeOf(world: World) {
  const lake = (world.water as WaterBody[])[0];
  const xs = lake.polygon.map((p) => p[0]), zs = lake.polygon.map((p) => p[1]);
  const mid = [(Math.min(...xs) + Math.max(...xs)) / 2, (Math.min(...zs) + Math.max(...zs)) / 2];
  const tile = (world.terrain as Tile[]).find((t) => { const s = t.cells * t.spacing_m; return t.kind === "near" && t.tile_x * s <= mid[0] && mid[0] < (t.tile_x + 1) * s && t.tile_z * s <= mid[1] && mid[1] < (t.tile_z + 1) * s; })!;
  return { lake, mid, tile, lowered: { water: (world.water as WaterBody[]).map((b, i) => (i === 0 ? { ...b, level_m: b.level_m - 3 } : b)) } };
}
const lowest = (d: { positions: ArrayLike<number> }) => { let m = Infinity; for (let i = 1; i < d.positions.length; i += 3) m = Math.min(m, d.positions[i]); return m; };

describe("a water edit", () => {
  it.each([
    ["no water before or after", {}, {}, undefined],
    ["a lake added: its box and the shore's 10 m", {}, { water: [{ level_m: 1, polygon: [[0, 0], [20, 0], [0, 30]] }] }, [-10, -10, 30, 40]],
    ["a lake moved: both places", { water: [{ level_m: 1, polygon: [[0, 0], [20, 0], [0, 30]] }] }, { water: [{ level_m: 1, polygon: [[100, 0], [120, 0], [100, 30]] }] }, [-10, -10, 130, 40]],
    ["a stream: its half-width, banks and the shore", {}, { streams: [{ points: [[0, 0], [50, 0]], width_m: [2, 4], bank_m: 1 }] }, [-13, -13, 63, 13]],
    ["a stream with the default bank", {}, { streams: [{ points: [[0, 0], [50, 0]], width_m: 3 }] }, [-12.7, -12.7, 62.7, 12.7]],
  ])("may change the ground of %s", (_, before, after, box) => {
    const got = waterEditBox(before as World, after);
    if (!box) expect(got).toBeUndefined();
    else got!.forEach((v, i) => expect(v).toBeCloseTo(box[i], 9));
  });

  it("reaches the build worker: a terrain job after it lowers the ground to the new cap", () => {
    const { tile, lowered } = lakeOf(demo());
    const posted: FromWorker[] = [];
    const queue = new BuildQueue({ post: (m) => posted.push(m), later: (f) => f(), sliceTimes: [] });
    const worker: WorkerLike = { onmessage: null, onerror: null, postMessage: (m) => queue.receive(m), terminate() {} };
    const service = new BuildService(bytes(), {}, "copy", () => worker);
    const job = { type: "terrain" as const, request: { kind: tile.kind, tile_x: tile.tile_x, tile_z: tile.tile_z, finer: [] } };
    const terrainOnce = (key: string) => {
      service.request(key, job);
      const d = posted.find((m) => m.type === "terrain" && (m as { id: number }).id === Math.max(...posted.filter((p) => p.type === "terrain").map((p) => (p as { id: number }).id)));
      return (d as { delivery: TerrainDelivery }).delivery;
    };
    const before = lowest(terrainOnce("a"));
    service.post({ type: "water", edit: lowered });
    const after = lowest(terrainOnce("b"));
    expect(after).toBeCloseTo(before - 3, 3);
  }, 120000);      // the world generated and read, slow on a loaded machine

  it("builds the scene's water again and drops the ground and cover it changes, built again under the new cap", () => {
    const world = demo();
    const { lake, mid, tile, lowered } = lakeOf(world);
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    // Stream where the lake is seen from the route.
    const at = scene.ctx.chunkPlan.index.routeDistanceAt(mid[0], mid[1]);
    const settle = () => { let n = 0; do { scene.streamTo(at); n++; } while (scene.workPending && n < 5000); };
    settle();
    const tileKey = [...scene.tiles.keys()].find((k) => k.startsWith(`terrain:${tile.kind}:${tile.tile_x}:${tile.tile_z}`))!;
    expect(tileKey).toBeDefined();
    const ground = () => lowest({ positions: (scene.tiles.get(tileKey)!.geometry.getAttribute("position") as THREE.BufferAttribute).array });
    const waterLevels = () => {
      const out: number[] = [];
      scene.scene.traverse((o) => { const lv = o instanceof THREE.Mesh ? o.geometry.getAttribute("level") : undefined; if (lv) out.push(...(lv.array as Float32Array)); });
      return out;
    };
    // The cover of the tiles the edit may change is dropped (here, all the cover streamed by the lake).
    const box = waterEditBox(world, lowered)!;
    const coverBefore = [...scene.cover.keys()].filter((k) => tileMeets(world, k.split(":").slice(1, 4).join(":"), box));
    expect(coverBefore.length).toBeGreaterThan(0);
    const groundBefore = ground();
    expect(Math.min(...waterLevels())).toBeCloseTo(lake.level_m, 4);
    expect(scene.ctx.step.capAt(mid[0], mid[1])).toBeCloseTo(lake.level_m - 0.5, 6);

    scene.editWater(lowered);
    expect(scene.ctx.step.capAt(mid[0], mid[1])).toBeCloseTo(lake.level_m - 3.5, 6);
    expect(Math.min(...waterLevels())).toBeCloseTo(lake.level_m - 3, 4);
    expect(scene.tiles.has(tileKey)).toBe(false);
    for (const k of coverBefore) expect(scene.cover.has(k)).toBe(false);
    settle();
    expect(ground()).toBeCloseTo(groundBefore - 3, 3);
    for (const k of coverBefore) expect(scene.cover.has(k)).toBe(true);
    expect(scene.tiles.size).toBe(scene.wanted.tiles);
  }, 120000);
});
