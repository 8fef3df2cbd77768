// Building chunks: every item along the route is placed in a chunk of
// 1,000 m (with pass keys when the route comes back near it); a chunk is
// built by appending its items one at a time, so the build can be sliced.

import type { World } from "../world/read";
import { BRIDGE_PASSES, CHUNK_M, RouteIndex, placeItem, routePoints, type ChunkPlace } from "./keys";
import { Bucket, boundingSphere, finaliseBucket, joinBuckets, type ChunkMesh, type Sphere, type Vec3 } from "./mesh";
import { BRIDGE_PASS_BODIES, MATERIAL, appendQuay, bridgeKit, deckAt, quayPieces, type QuayPiece } from "./structures";
import { appendQuayParapet, quayParapetOpenings, type QuayOpening } from "./quay-parapet";
import { appendViaductPiece, nearViaductPieces, type ViaductPiece } from "./viaducts";
import { groundHeightAt } from "./ways";
import { appendCityBuilding, type BuildingRecord } from "./city/facade";
import { RoofStoneSink, type RoofStoneInstances } from "./city/shingles";
import { frontageOf, type Frontage } from "./city/frontage";
import type { Detail } from "./city/elements";
import { appendLandmark, bridgeBelongs, meetsBox, catalogueEntry, LANDMARK_BUILDERS, landmarkPoint, type TurningDelivery } from "./city/landmarks";
import type { WorldLandmark } from "./city/landmark-kit";
import { CITY_STYLES, styleOf, type CityStyle, type LightGroup } from "./city/styles";
import { ALIKE_FINE_KINDS, SLOT, isFineKey, slotIndex, worldSlots, type SlotEntry } from "./city/slots";
import { checkLaidMasonry } from "./city/masonry";

export interface ChunkItem { kind: "building" | "bridge" | "quay" | "landmark" | "viaduct"; index: number; place: ChunkPlace; cell: number; fineCell: number }

// Within a chunk, items are drawn in square cells of the ground (by the
// same point that places them in their chunk): each cell's triangles are
// meshes of their own, with their own bounding spheres, so that the view
// leaves out the cells behind or beside the camera and can show each
// cell's fine parts by its own distance rather than its whole chunk's.
export const CELL_M = 250;
// A near chunk's fine parts (drawn only within their reach of the rider) are
// laid by smaller squares: a cell shows its fine parts while any of it is
// within the reach, so a 250 m cell would draw cornices and railings up to
// 250 m past it (at 1,900 m into the city, a cell whose near edge lies 160 m
// off drew 70,000 triangles of ornament out to 410 m); a quarter of the side
// overshoots by 60 m at most.
export const FINE_CELL_M = CELL_M / 4;
export function cellOf(x: number, z: number, size = CELL_M): number {
  // Cells counted from a corner far outside any world, so the key is a
  // non-negative integer that sorts the cells the same on every side.
  const cx = Math.floor(x / size) + 32768, cz = Math.floor(z / size) + 32768;
  return cz * 65536 + cx;
}
// The middle of a cell's square.
export function cellCentre(cell: number, size = CELL_M): [number, number] {
  return [((cell % 65536) - 32768 + 0.5) * size, (Math.floor(cell / 65536) - 32768 + 0.5) * size];
}
// The gap in metres between two cells' squares (0 for the same or touching cells).
export function cellGapM(a: number, b: number): number {
  const dx = Math.max(0, Math.abs((a % 65536) - (b % 65536)) - 1), dz = Math.max(0, Math.abs(Math.floor(a / 65536) - Math.floor(b / 65536)) - 1);
  return Math.hypot(dx, dz) * CELL_M;
}
// `farCopy`: the chunk's far copy, its cells drawn as one (a mesh per slot for the whole chunk).
// `joinWalls`: each cell's walls of every surface drawn as one mesh (the surfaces differ only in roughness).
// `blankWalls`: every building's walls flat, without openings (with `farCopy`: the far view's coarser level).
// `openCells`: only the buildings in these cells keep their walls' openings, the others' walls flat (a near chunk's cells far from the rider).
// `joinCells`: the chunk's parts drawn as one over its cells, a mesh per slot (the fine parts apart), laid cell by cell for the view to draw the cells it meets (and, of the fine parts, those within their reach).
export interface ChunkOptions { detail?: string; flatWidths?: unknown; drawUnseen?: boolean; farCopy?: boolean; blankWalls?: boolean; openCells?: number[]; joinWalls?: boolean; joinCells?: boolean }
export interface TurningPart { landmark: string; axle: number[]; about: number[]; period_s: number; wheel: ChunkMesh[]; gondolaCentres: Float32Array; gondola: ChunkMesh[] }

export interface ChunkDelivery {
  meshes: ChunkMesh[];
  spheres: Sphere[];
  bridgesDrawn: number[];
  quaysDrawn: number[];
  // The mountain roofs' stones, as instances per stone variant.
  roofStones: RoofStoneInstances[];
  turning: TurningPart[];
  log: { buildings: number; appendMs: number; slowestMs: number; slowestOsmId: string | null; frontageMs: number; slowestBridgeMs: number; slowestBridge: number | null; finaliseMs: number };
}

const mean = (pts: number[][]) => [pts.reduce((a, p) => a + p[0], 0) / pts.length, pts.reduce((a, p) => a + p[1], 0) / pts.length];

// Which chunk keys the world's items fall in.
export class ChunkPlan {
  readonly index: RouteIndex;
  readonly items: ChunkItem[] = [];
  readonly quays: QuayPiece[];
  readonly viaductPieces: ViaductPiece[];
  readonly byKey = new Map<number, ChunkItem[]>();
  readonly ownedBridges = new Set<number>();
  // The bridges each landmark draws itself, by its key, in the world's coordinates.
  readonly landmarkBridges = new Map<string, { line: [number, number, number][]; width: number }[]>();
  // The bridge-kit bridges whose road meets each landmark's box.
  readonly roadZones = new Map<string, { line: [number, number, number][]; width: number }[]>();
  constructor(readonly world: World) {
    this.index = new RouteIndex(routePoints(world));
    (world.buildings ?? []).forEach((b: { footprint: number[][]; skyline_tower?: string }, i: number) => {
      if (!Array.isArray(b.footprint) || b.footprint.length < 3 || b.skyline_tower === "far") return;
      const [x, z] = mean(b.footprint);
      this.add({ kind: "building", index: i, place: placeItem(this.index, x, z) }, [x, z]);
    });
    const landmarks: WorldLandmark[] = (world.landmarks ?? []).filter((l: WorldLandmark) => LANDMARK_BUILDERS[l.key]);
    (world.bridges ?? []).forEach((bridge: Record<string, unknown>, i: number) => {
      const kit = bridgeKit(world, bridge);
      if (!kit) return;
      // A bridge a landmark draws itself gets no bridge kit of its own.
      const line = kit.line.map((p): [number, number] => [p.x, p.z]);
      const owner = landmarks.find((l) => bridgeBelongs(line, l, catalogueEntry(l.key)?.clearing_m ?? 0));
      if (owner) {
        this.ownedBridges.add(i);
        const list = this.landmarkBridges.get(owner.key) ?? [];
        list.push({ line: kit.line.map((p): [number, number, number] => [p.x, p.y, p.z]), width: kit.width });
        this.landmarkBridges.set(owner.key, list);
        return;
      }
      // The middle of its first run by arc (a run's points need not be evenly spaced).
      const mid = deckAt(kit, (kit.line[0].arc + kit.line[kit.line.length - 1].arc) / 2);
      this.add({ kind: "bridge", index: i, place: placeItem(this.index, mid.x, mid.z) }, [mid.x, mid.z]);
      // The landmarks whose box its road meets have it cut out of their pieces.
      for (const l of landmarks) {
        if (!meetsBox(l, line, kit.width / 2)) continue;
        const list = this.roadZones.get(l.key) ?? [];
        list.push({ line: kit.line.map((p): [number, number, number] => [p.x, p.y, p.z]), width: kit.width });
        this.roadZones.set(l.key, list);
      }
    });
    (world.landmarks ?? []).forEach((l: WorldLandmark, i: number) => {
      if (!LANDMARK_BUILDERS[l.key]) return;
      const [x, z] = landmarkPoint(l);
      this.add({ kind: "landmark", index: i, place: placeItem(this.index, x, z) }, [x, z]);
    });
    this.quays = quayPieces(world);
    this.quays.forEach((q, i) => {
      const mid: [number, number] = [q.mid[0], q.mid[1]];
      this.add({ kind: "quay", index: i, place: placeItem(this.index, mid[0], mid[1]) }, mid);
    });
    this.viaductPieces = nearViaductPieces(world, this.index);
    this.viaductPieces.forEach((p, i) => this.add({ kind: "viaduct", index: i, place: placeItem(this.index, p.mid[0], p.mid[1]) }, [p.mid[0], p.mid[1]]));
  }
  private add(item: Omit<ChunkItem, "cell" | "fineCell">, [x, z]: [number, number]): void {
    const placed = { ...item, cell: cellOf(x, z), fineCell: cellOf(x, z, FINE_CELL_M) };
    this.items.push(placed);
    const list = this.byKey.get(item.place.key);
    if (list) list.push(placed); else this.byKey.set(item.place.key, [placed]);
  }
  // Where quay parapets open (bridges, moorings): found once, when a style with a parapet first asks.
  private openings?: QuayOpening[];
  get quayOpenings(): QuayOpening[] {
    return (this.openings ??= quayParapetOpenings(this.world, this.quays));
  }
  keys(): number[] {
    return [...this.byKey.keys()].sort((a, b) => a - b);
  }
  placeOfKey(key: number): ChunkPlace | undefined {
    return this.byKey.get(key)?.[0].place;
  }
}

export class InFlightChunk {
  // A bucket per material in each cell, by cell.
  private buckets = new Map<number, Map<number, Bucket>>();
  // The same for the parts drawn joined over the chunk's cells (a far copy's, or a near chunk's with joined cells).
  private joined = new Map<number, Map<number, Bucket>>();
  // A near chunk's fine parts joined over its cells, by the smaller squares they are shown by.
  private joinedFine = new Map<number, Map<number, Bucket>>();
  private cell = 0;
  private fineCell = 0;
  private next = 0;
  private readonly started = performance.now();
  private readonly log: ChunkDelivery["log"] = { buildings: 0, appendMs: 0, slowestMs: 0, slowestOsmId: null, frontageMs: 0, slowestBridgeMs: 0, slowestBridge: null, finaliseMs: 0 };
  private bridgesDrawn: number[] = [];
  private quaysDrawn: number[] = [];
  private turning: TurningDelivery[] = [];
  private readonly stones = new RoofStoneSink();
  private readonly detail: Detail;
  private readonly drawUnseen: boolean;
  private readonly farCopy: boolean;
  private readonly blankWalls: boolean;
  private readonly openCells?: Set<number>;
  private readonly joinWalls: boolean;
  private readonly joinCells: boolean;
  private readonly flatWidths?: Partial<Record<LightGroup, number>>;

  constructor(private readonly plan: ChunkPlan, private readonly items: ChunkItem[], private readonly style: CityStyle, options: ChunkOptions = {}, private readonly slots: SlotEntry[] = slotsOfWorld(style, plan.world)) {
    this.detail = (["plain", "standard", "rich"].includes(options.detail ?? "") ? options.detail : "standard") as Detail;
    this.drawUnseen = options.drawUnseen === true;
    this.farCopy = options.farCopy === true;
    this.blankWalls = options.blankWalls === true;
    this.openCells = Array.isArray(options.openCells) ? new Set(options.openCells) : undefined;
    this.joinWalls = options.joinWalls === true;
    this.joinCells = options.joinCells === true;
    this.flatWidths = options.flatWidths && typeof options.flatWidths === "object" ? options.flatWidths as Partial<Record<LightGroup, number>> : undefined;
    // Buildings in the world's order, then bridges, quay pieces, viaduct pieces and landmarks.
    const rank = { building: 0, bridge: 1, quay: 2, viaduct: 3, landmark: 4 };
    this.items = [...items].sort((a, b) => rank[a.kind] - rank[b.kind] || a.index - b.index);
  }

  get done(): boolean {
    return this.next >= this.items.length;
  }

  private bucketOf = (material: number): Bucket => {
    // Joined cells: every part kept by its cell still, to be laid cell by cell in one mesh.
    const fine = this.joinCells && !this.farCopy && isFineKey(material);
    const into = fine ? this.joinedFine : this.farCopy || this.joinCells ? this.joined : this.buckets;
    const at = fine ? this.fineCell : this.cell;
    let cell = into.get(at);
    if (!cell) into.set(at, (cell = new Map()));
    let b = cell.get(material);
    if (!b) cell.set(material, (b = new Bucket(material)));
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
      } else if (item.kind === "landmark" && ms > this.log.slowestMs) {
        this.log.slowestMs = ms; this.log.slowestOsmId = `landmark:${this.plan.world.landmarks[item.index].key}`;
      }
    } while (performance.now() - began < budgetMs);
  }

  // What the buildings' walls look out on, its time (the index made on first
  // use, and every question asked of it) counted as the chunk's frontage time.
  private sight?: Pick<Frontage, "faces" | "streetName" | "openGround">;
  private sightOf(world: World): Pick<Frontage, "faces" | "streetName" | "openGround"> {
    if (this.sight) return this.sight;
    const log = this.log, t0 = performance.now();
    const f = frontageOf(world);
    log.frontageMs += performance.now() - t0;
    return (this.sight = {
      faces: (x, z, nx, nz) => { const t = performance.now(), v = f.faces(x, z, nx, nz); log.frontageMs += performance.now() - t; return v; },
      streetName: (x, z, nx, nz) => { const t = performance.now(), v = f.streetName(x, z, nx, nz); log.frontageMs += performance.now() - t; return v; },
      openGround: (x, z, ax, az, length, nx, nz) => { const t = performance.now(), v = f.openGround(x, z, ax, az, length, nx, nz); log.frontageMs += performance.now() - t; return v; },
    });
  }

  private append(item: ChunkItem): void {
    const world = this.plan.world;
    this.cell = item.cell;
    this.fineCell = item.fineCell;
    if (item.kind === "building") {
      const b = world.buildings[item.index] as BuildingRecord;
      // A building the rider never sees is left out while unseen items are skipped.
      if (b.unseen === true && !this.drawUnseen) return;
      const style = b.vernacular ? styleOf(b.vernacular, this.style.key) : this.style;
      const sight = this.sightOf(world);
      appendCityBuilding(world, b, style, this.bucketOf, { detail: this.detail, flatWidths: this.flatWidths, roofStones: this.stones, streets: sight.faces, streetName: sight.streetName, openGround: sight.openGround, skipUnseen: !this.drawUnseen, blankWalls: this.blankWalls || (!!this.openCells && !this.openCells.has(item.cell)) });
    } else if (item.kind === "landmark") {
      const l = world.landmarks[item.index];
      this.turning.push(...appendLandmark(l, this.detail, (x, z) => groundHeightAt(world, x, z), this.style.key, this.bucketOf, this.plan.landmarkBridges.get(l.key), this.plan.roadZones.get(l.key), { world, drawUnseen: this.drawUnseen }));
    } else if (item.kind === "bridge") {
      const kit = bridgeKit(world, world.bridges[item.index]);
      if (!kit) return;
      // Walking-level worlds lay the bridges' concrete as the landmark paving.
      const bucketOf = world.pavement_source === "walking_level" ? (m: number) => this.bucketOf(m === MATERIAL.concrete ? SLOT.paving : m) : this.bucketOf;
      for (const pass of BRIDGE_PASSES) BRIDGE_PASS_BODIES[pass](kit, bucketOf);
      this.bridgesDrawn.push(item.index);
    } else if (item.kind === "viaduct") {
      appendViaductPiece(world, this.plan.viaductPieces[item.index], { detail: this.detail, style: this.style.key, groundAt: (x, z) => groundHeightAt(world, x, z), bucketOf: this.bucketOf });
    } else if (appendQuay(world, this.plan.quays[item.index], this.bucketOf)) {
      const parapet = this.style.quayParapet;
      if (parapet) appendQuayParapet(world, this.plan.quays[item.index], parapet, this.plan.quayOpenings, this.bucketOf);
      this.quaysDrawn.push(item.index);
    }
  }

  // How far along the route the point nearest a cell's centre lies.
  private routeDistanceOfCell(cell: number, size = CELL_M): number {
    const [x, z] = cellCentre(cell, size);
    return this.plan.index.routeDistanceAt(x, z);
  }

  finalise(): ChunkDelivery {
    const t0 = performance.now();
    const meshes: ChunkMesh[] = [], spheres: Sphere[] = [];
    // Cell by cell, each cell's materials in slot order.
    // A far copy leaves out the fine parts: the far view never draws them.
    const kept = (b: Bucket) => !this.farCopy || !isFineKey(b.material);
    // and draws each kind of slot as its first (walls of every surface as one: their roughness is lost in the distance).
    // Joined walls: every wall surface as the first wall slot, the other kinds apart.
    const firstOfKind = (slot: number) => this.slots.findIndex((s) => s.kind === this.slots[slot].kind);
    // And the fine kinds whose materials are alike as the first of them: a draw for the chunk's doors, trim, ornament and signs, not four.
    const firstAlike = this.slots.findIndex((s) => ALIKE_FINE_KINDS.has(s.kind));
    const joinedSlot = (slot: number) => (this.slots[slot].kind === "wall" ? firstOfKind(slot) : ALIKE_FINE_KINDS.has(this.slots[slot].kind) ? firstAlike : slot);
    const slotOf = this.farCopy ? firstOfKind : this.joinWalls ? joinedSlot : undefined;
    // The joined meshes first, their cells in the order the route passes them, so the cells one view
    // sees lie together in the index and one draw range holds them.
    const along = new Map([...this.joined.keys()].map((cell) => [cell, this.routeDistanceOfCell(cell)]));
    const joinedCells = [...this.joined.keys()].sort((a, b) => along.get(a)! - along.get(b)! || a - b);
    meshesOfCells(joinedCells.map((cell) => [...this.joined.get(cell)!.values()].filter(kept)), this.slots, meshes, spheres, slotOf);
    const fineAlong = new Map([...this.joinedFine.keys()].map((cell) => [cell, this.routeDistanceOfCell(cell, FINE_CELL_M)]));
    const fineCells = [...this.joinedFine.keys()].sort((a, b) => fineAlong.get(a)! - fineAlong.get(b)! || a - b);
    meshesOfCells(fineCells.map((cell) => [...this.joinedFine.get(cell)!.values()]), this.slots, meshes, spheres, slotOf);
    for (const cell of [...this.buckets.keys()].sort((a, b) => a - b)) meshesOfBuckets([...this.buckets.get(cell)!.values()].filter(kept), this.slots, meshes, spheres, slotOf);
    const pack = (list: { material: number; bucket: Bucket }[]) => list.map(({ material, bucket }) => {
      const b = new Bucket(material);
      const P = bucket.positions.view(), C = bucket.colors.view();
      for (let v = 0; v < bucket.vertexCount; v++) b.vertex([P[3 * v], P[3 * v + 1], P[3 * v + 2]], [C[3 * v], C[3 * v + 1], C[3 * v + 2]]);
      return { ...finaliseBucket(b).mesh, material: slotIndex(this.slots, material) };
    });
    const turning = this.turning.map((t) => ({ ...t, wheel: pack(t.wheel), gondola: pack(t.gondola) }));
    this.log.finaliseMs = performance.now() - t0;
    void this.started;
    return { meshes, spheres, bridgesDrawn: this.bridgesDrawn, quaysDrawn: this.quaysDrawn, roofStones: this.stones.delivery(), turning, log: this.log };
  }
}

// A building in the world's own style (the skyline's towers use it, plain).
export function appendBuilding(world: World, b: { footprint: number[][] }, bucketOf: (m: number) => Bucket, detail: Detail = "plain"): void {
  const rec = b as BuildingRecord;
  appendCityBuilding(world, rec, styleOf(rec.vernacular, world.vernacular_default), bucketOf, { detail });
}

export class ChunkBuilder {
  readonly style: CityStyle;
  readonly slots: SlotEntry[];
  // The detail and the drawing of unseen items its chunks are built at, unless a chunk's own options say otherwise.
  constructor(readonly plan: ChunkPlan, vernacular?: string, readonly detail?: string, readonly drawUnseen = false) {
    this.style = styleOf(vernacular, plan.world.vernacular_default);
    this.slots = slotsOfWorld(this.style, plan.world);
    // A style whose laid masonry does not hold together builds nothing: the
    // world's own and every style its buildings are built in.
    for (const s of [this.style, ...stylesNamedBy(plan.world)]) checkLaidMasonry(s.laidMasonry, s.archetypes);
  }
  begin(key: number, options: ChunkOptions = {}): InFlightChunk {
    const own = { ...options, detail: options.detail ?? this.detail, drawUnseen: options.drawUnseen ?? this.drawUnseen };
    return new InFlightChunk(this.plan, this.plan.byKey.get(key) ?? [], this.style, own, this.slots);
  }
  // Readies what its first chunk would otherwise make: what the buildings' walls look out on.
  warm(): void {
    frontageOf(this.plan.world);
  }
  build(key: number, options: ChunkOptions = {}): ChunkDelivery {
    const c = this.begin(key, options);
    while (!c.done) c.slice(1e9);
    return c.finalise();
  }
}

// The world's material slots: those of its style, then of the other styles
// its buildings name, in the order they first appear.
export function slotsOfWorld(style: CityStyle, world: World): SlotEntry[] {
  return worldSlots(style, world, stylesNamedBy(world));
}
// The styles a world's buildings name, in the order they first appear.
function stylesNamedBy(world: World): CityStyle[] {
  const named = [...new Set((world.buildings ?? []).map((b: { vernacular?: string }) => b.vernacular).filter((v: unknown): v is string => typeof v === "string"))];
  return named.map((k) => CITY_STYLES.find((s) => s.key === k)).filter((s): s is CityStyle => !!s);
}

// Every non-empty bucket as one mesh of the world's slot it lands in, in
// the order of the buckets' keys; the fine parts marked as such.
export function meshesOfBuckets(buckets: Iterable<Bucket>, slots: SlotEntry[], meshes: ChunkMesh[], spheres: Sphere[], slotOf: (slot: number) => number = (slot) => slot): void {
  // Buckets the list gives one slot (a surface or a kind it lacks) are drawn
  // as one mesh, the fine parts apart from the rest so the far view can hide them.
  const groups = new Map<string, { slot: number; fine: boolean; list: Bucket[] }>();
  for (const bucket of [...buckets].sort((a, b) => a.material - b.material)) {
    if (!bucket.vertexCount) continue;
    const slot = slotOf(slotIndex(slots, bucket.material)), fine = isFineKey(bucket.material);
    const key = `${slot}:${fine}`;
    const g = groups.get(key);
    if (g) g.list.push(bucket); else groups.set(key, { slot, fine, list: [bucket] });
  }
  for (const { slot, fine, list } of groups.values()) {
    const { mesh, sphere } = finaliseBucket(joinBuckets(list));
    mesh.material = slot;
    if (fine) mesh.fine = true;
    meshes.push(mesh);
    spheres.push(sphere);
  }
}

// Each cell's buckets (in the order given) joined as one mesh per slot over
// the cells, like `meshesOfBuckets` of all of them together, each cell's
// triangles laid together in the index: where a mesh holds more than one
// cell, its `cells` give each one's index range and bounding sphere, so the
// view draws only the range of the cells it meets.
export function meshesOfCells(cells: Bucket[][], slots: SlotEntry[], meshes: ChunkMesh[], spheres: Sphere[], slotOf: (slot: number) => number = (slot) => slot): void {
  const groups = new Map<string, { slot: number; fine: boolean; byCell: Bucket[][] }>();
  cells.forEach((buckets, c) => {
    for (const bucket of [...buckets].sort((a, b) => a.material - b.material)) {
      if (!bucket.vertexCount) continue;
      const slot = slotOf(slotIndex(slots, bucket.material)), fine = isFineKey(bucket.material);
      const key = `${slot}:${fine}`;
      let g = groups.get(key);
      if (!g) groups.set(key, (g = { slot, fine, byCell: cells.map(() => []) }));
      g.byCell[c].push(bucket);
    }
  });
  for (const { slot, fine, byCell } of groups.values()) {
    const held = byCell.filter((list) => list.length);
    const all = joinBuckets(held.flat());
    const ranges: number[] = [];
    let start = 0;
    const P = all.positions.view();
    for (const list of held) {
      // A bucket is unindexed: its index, once packed, has one entry per vertex, in order.
      const count = list.reduce((a, b) => a + b.vertexCount, 0);
      ranges.push(start, count, ...boundingSphere(P.subarray(3 * start, 3 * (start + count))));
      start += count;
    }
    const { mesh, sphere } = finaliseBucket(all);
    mesh.material = slot;
    if (fine) mesh.fine = true;
    if (held.length > 1) mesh.cells = Float32Array.from(ranges);
    meshes.push(mesh);
    spheres.push(sphere);
  }
}

export const chunkOfDistance = (d: number) => Math.floor(d / CHUNK_M);

// The skyline group: every tower built once, plain, each its own meshes so
// that it can show while its own chunk is not loaded. A span names a tower
// (its building index, or −1 − a landmark's index), the chunk key it belongs to (none for "far"
// towers, which no chunk draws) and its meshes.
export interface SkylineSpan { building: number; chunkKey: number | null; from: number; count: number }
export interface SkylineDelivery { meshes: ChunkMesh[]; spheres: Sphere[]; spans: SkylineSpan[] }

export function buildSkyline(plan: ChunkPlan, slots?: SlotEntry[]): SkylineDelivery {
  const builder = new SkylineBuilder(plan, slots);
  let done: SkylineDelivery | undefined;
  while (!(done = builder.step(() => false)));
  return done;
}

// The skyline group built a few towers at a time (on the main thread, within
// a frame's budget), the same group `buildSkyline` makes in one go.
export class SkylineBuilder {
  private readonly meshes: ChunkMesh[] = [];
  private readonly spheres: Sphere[] = [];
  private readonly spans: SkylineSpan[] = [];
  // Each tower still to build: a building's index, or −1 − a landmark's.
  private readonly towers: number[] = [];
  private next = 0;

  constructor(private readonly plan: ChunkPlan, private readonly slots: SlotEntry[] = slotsOfWorld(styleOf(undefined, plan.world.vernacular_default), plan.world)) {
    const world = plan.world;
    (world.buildings ?? []).forEach((b: { footprint?: number[][]; skyline_tower?: unknown }, i: number) => {
      if (b.skyline_tower && Array.isArray(b.footprint) && b.footprint.length >= 3) this.towers.push(i);
    });
    // Landmarks that reach the skyline, plain, shown while their chunk is not loaded.
    (world.landmarks ?? []).forEach((l: WorldLandmark, i: number) => {
      if (l.skyline_tower === true && LANDMARK_BUILDERS[l.key]) this.towers.push(-1 - i);
    });
  }

  // Builds towers until `overBudget` says so (always one); answers the group once every tower is built.
  step(overBudget: () => boolean): SkylineDelivery | undefined {
    while (this.next < this.towers.length) {
      this.build(this.towers[this.next++]);
      if (overBudget()) break;
    }
    return this.next < this.towers.length ? undefined : { meshes: this.meshes, spheres: this.spheres, spans: this.spans };
  }

  private build(tower: number): void {
    const { plan, meshes } = this, world = plan.world;
    const buckets = new Map<number, Bucket>();
    const bucketOf = (m: number) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!);
    const from = meshes.length;
    let item: ChunkPlan["items"][number] | undefined;
    if (tower >= 0) {
      const b = world.buildings[tower] as Parameters<typeof appendBuilding>[1] & { skyline_tower?: unknown };
      appendBuilding(world, b, bucketOf);
      item = b.skyline_tower === "far" ? undefined : plan.items.find((it) => it.kind === "building" && it.index === tower);
    } else {
      const i = -1 - tower;
      appendLandmark(world.landmarks[i], "plain", (x, z) => groundHeightAt(world, x, z), styleOf(undefined, world.vernacular_default).key, bucketOf);
      item = plan.items.find((it) => it.kind === "landmark" && it.index === i);
    }
    meshesOfBuckets(buckets.values(), this.slots, meshes, this.spheres);
    this.spans.push({ building: tower, chunkKey: item ? item.place.key : null, from, count: meshes.length - from });
  }
}

export const towersOwed = (world: World) => (world.buildings ?? []).some((b: { skyline_tower?: unknown }) => !!b.skyline_tower) || (world.landmarks ?? []).some((l: WorldLandmark) => l.skyline_tower === true);

