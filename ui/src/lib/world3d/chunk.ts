// Building chunks: every item along the route is placed in a chunk of
// 1,000 m (with pass keys when the route comes back near it); a chunk is
// built by appending its items one at a time, so the build can be sliced.

import type { World } from "../world/read";
import { BRIDGE_PASSES, CHUNK_M, RouteIndex, placeItem, routePoints, type ChunkPlace } from "./keys";
import { Bucket, finaliseBucket, type ChunkMesh, type Sphere, type Vec3 } from "./mesh";
import { BRIDGE_PASS_BODIES, MATERIAL, appendQuay, bridgeKit, quayPieces, type QuayPiece } from "./structures";
import { groundHeightAt } from "./ways";

export interface ChunkItem { kind: "building" | "bridge" | "quay"; index: number; place: ChunkPlace }

export interface ChunkDelivery {
  meshes: ChunkMesh[];
  spheres: Sphere[];
  bridgesDrawn: number[];
  quaysDrawn: number[];
  roofStones: unknown[];
  turning: unknown[];
  log: { buildings: number; appendMs: number; slowestMs: number; slowestOsmId: string | null; frontageMs: number; slowestBridgeMs: number; slowestBridge: number | null; finaliseMs: number };
}

const mean = (pts: number[][]) => [pts.reduce((a, p) => a + p[0], 0) / pts.length, pts.reduce((a, p) => a + p[1], 0) / pts.length];

// Which chunk keys the world's items fall in.
export class ChunkPlan {
  readonly index: RouteIndex;
  readonly items: ChunkItem[] = [];
  readonly quays: QuayPiece[];
  readonly byKey = new Map<number, ChunkItem[]>();
  constructor(readonly world: World) {
    this.index = new RouteIndex(routePoints(world));
    (world.buildings ?? []).forEach((b: { footprint: number[][]; skyline_tower?: string }, i: number) => {
      if (!Array.isArray(b.footprint) || b.footprint.length < 3 || b.skyline_tower === "far") return;
      const [x, z] = mean(b.footprint);
      this.add({ kind: "building", index: i, place: placeItem(this.index, x, z) });
    });
    (world.bridges ?? []).forEach((bridge: Record<string, unknown>, i: number) => {
      const kit = bridgeKit(world, bridge);
      if (!kit) return;
      const mid = kit.line[Math.floor(kit.line.length / 2)];
      this.add({ kind: "bridge", index: i, place: placeItem(this.index, mid.x, mid.z) });
    });
    this.quays = quayPieces(world);
    this.quays.forEach((q, i) => {
      this.add({ kind: "quay", index: i, place: placeItem(this.index, (q.a[0] + q.b[0]) / 2, (q.a[1] + q.b[1]) / 2) });
    });
  }
  private add(item: ChunkItem): void {
    this.items.push(item);
    const list = this.byKey.get(item.place.key);
    if (list) list.push(item); else this.byKey.set(item.place.key, [item]);
  }
  keys(): number[] {
    return [...this.byKey.keys()].sort((a, b) => a - b);
  }
  placeOfKey(key: number): ChunkPlace | undefined {
    return this.byKey.get(key)?.[0].place;
  }
}

export class InFlightChunk {
  private buckets = new Map<number, Bucket>();
  private next = 0;
  private readonly started = performance.now();
  private readonly log: ChunkDelivery["log"] = { buildings: 0, appendMs: 0, slowestMs: 0, slowestOsmId: null, frontageMs: 0, slowestBridgeMs: 0, slowestBridge: null, finaliseMs: 0 };
  private bridgesDrawn: number[] = [];
  private quaysDrawn: number[] = [];

  constructor(private readonly plan: ChunkPlan, private readonly items: ChunkItem[]) {
    // Buildings in the world's order, then bridges, then quay pieces.
    const rank = { building: 0, bridge: 1, quay: 2 };
    this.items = [...items].sort((a, b) => rank[a.kind] - rank[b.kind] || a.index - b.index);
  }

  get done(): boolean {
    return this.next >= this.items.length;
  }

  private bucketOf = (material: number): Bucket => {
    let b = this.buckets.get(material);
    if (!b) this.buckets.set(material, (b = new Bucket(material)));
    return b;
  };

  // Appends items until the budget has passed (the first item always).
  slice(budgetMs: number): void {
    const began = performance.now();
    do {
      if (this.done) return;
      const item = this.items[this.next++];
      const t0 = performance.now();
      this.append(item);
      const ms = performance.now() - t0;
      this.log.appendMs += ms;
      if (item.kind === "building") {
        this.log.buildings++;
        if (ms > this.log.slowestMs) { this.log.slowestMs = ms; this.log.slowestOsmId = String(this.plan.world.buildings[item.index].osm_id ?? item.index); }
      } else if (item.kind === "bridge" && ms > this.log.slowestBridgeMs) {
        this.log.slowestBridgeMs = ms; this.log.slowestBridge = item.index;
      }
    } while (performance.now() - began < budgetMs);
  }

  private append(item: ChunkItem): void {
    const world = this.plan.world;
    if (item.kind === "building") {
      appendBuilding(world, world.buildings[item.index], this.bucketOf);
    } else if (item.kind === "bridge") {
      const kit = bridgeKit(world, world.bridges[item.index]);
      if (!kit) return;
      for (const pass of BRIDGE_PASSES) BRIDGE_PASS_BODIES[pass](kit, this.bucketOf);
      this.bridgesDrawn.push(item.index);
    } else if (appendQuay(world, this.plan.quays[item.index], this.bucketOf)) {
      this.quaysDrawn.push(item.index);
    }
  }

  finalise(): ChunkDelivery {
    const t0 = performance.now();
    const meshes: ChunkMesh[] = [], spheres: Sphere[] = [];
    for (const bucket of [...this.buckets.values()].sort((a, b) => a.material - b.material)) {
      if (!bucket.vertexCount) continue;
      const { mesh, sphere } = finaliseBucket(bucket);
      meshes.push(mesh);
      spheres.push(sphere);
    }
    this.log.finaliseMs = performance.now() - t0;
    void this.started;
    return { meshes, spheres, bridgesDrawn: this.bridgesDrawn, quaysDrawn: this.quaysDrawn, roofStones: [], turning: [], log: this.log };
  }
}

// Building bodies are drawn plain here: walls up from the lowest ground under
// the footprint to each part's height, with a flat roof.
export function appendBuilding(world: World, b: { footprint: number[][]; parts?: { footprint?: number[][]; height_m?: number; min_height_m?: number }[] }, bucketOf: (m: number) => Bucket): void {
  const parts = b.parts?.length ? b.parts : [{ footprint: b.footprint, height_m: 8 }];
  for (const part of parts) {
    const fp = part.footprint?.length ? part.footprint : b.footprint;
    if (fp.length < 3) continue;
    const ground = Math.min(...fp.map((p) => groundHeightAt(world, p[0], p[1]) ?? 0));
    const base = ground + Number(part.min_height_m ?? 0) - 0.5, top = ground + Number(part.height_m ?? 8);
    const walls = bucketOf(MATERIAL.wall), roof = bucketOf(MATERIAL.roof);
    const ccw = signedArea(fp) < 0;   // x east, z south: clockwise in x–z reads counter-clockwise from above
    for (let i = 0; i < fp.length; i++) {
      const a = fp[i], c = fp[(i + 1) % fp.length];
      const [p, q] = ccw ? [a, c] : [c, a];
      walls.quad([p[0], base, p[1]], [q[0], base, q[1]], [q[0], top, q[1]], [p[0], top, p[1]]);
    }
    // Fan the roof; footprints are simple and mostly convex.
    const ring = ccw ? fp : [...fp].reverse();
    for (let i = 1; i + 1 < ring.length; i++) {
      const v = (p: number[]): Vec3 => [p[0], top, p[1]];
      roof.triangle(v(ring[0]), v(ring[i + 1]), v(ring[i]));
    }
  }
}

const signedArea = (pts: number[][]) => pts.reduce((a, p, i) => { const q = pts[(i + 1) % pts.length]; return a + p[0] * q[1] - q[0] * p[1]; }, 0) / 2;

export class ChunkBuilder {
  constructor(readonly plan: ChunkPlan) {}
  begin(key: number): InFlightChunk {
    return new InFlightChunk(this.plan, this.plan.byKey.get(key) ?? []);
  }
  build(key: number): ChunkDelivery {
    const c = this.begin(key);
    while (!c.done) c.slice(1e9);
    return c.finalise();
  }
}

export const chunkOfDistance = (d: number) => Math.floor(d / CHUNK_M);

// The skyline group: every tower built once, plain, each its own meshes so
// that it can show while its own chunk is not loaded. A span names a tower
// (its building index), the chunk key it belongs to (none for "far"
// towers, which no chunk draws) and its meshes.
export interface SkylineSpan { building: number; chunkKey: number | null; from: number; count: number }
export interface SkylineDelivery { meshes: ChunkMesh[]; spheres: Sphere[]; spans: SkylineSpan[] }

export function buildSkyline(plan: ChunkPlan): SkylineDelivery {
  const world = plan.world;
  const meshes: ChunkMesh[] = [], spheres: Sphere[] = [], spans: SkylineSpan[] = [];
  (world.buildings ?? []).forEach((b: { footprint?: number[][]; skyline_tower?: unknown }, i: number) => {
    if (!b.skyline_tower || !Array.isArray(b.footprint) || b.footprint.length < 3) return;
    const buckets = new Map<number, Bucket>();
    appendBuilding(world, b as Parameters<typeof appendBuilding>[1], (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
    const from = meshes.length;
    for (const bucket of [...buckets.values()].sort((x, y) => x.material - y.material)) {
      if (!bucket.vertexCount) continue;
      const { mesh, sphere } = finaliseBucket(bucket);
      meshes.push(mesh);
      spheres.push(sphere);
    }
    const item = b.skyline_tower === "far" ? undefined : plan.items.find((it) => it.kind === "building" && it.index === i);
    spans.push({ building: i, chunkKey: item ? item.place.key : null, from, count: meshes.length - from });
  });
  return { meshes, spheres, spans };
}

export const towersOwed = (world: World) => (world.buildings ?? []).some((b: { skyline_tower?: unknown }) => !!b.skyline_tower);

