// The city's building chunks along the route, and the skyline towers that
// stand in for chunks not loaded: asked of the build worker and uploaded to
// the GPU in slices, or built here one chunk at a time within the budget.

import * as THREE from "three";
import { SkylineBuilder, cellGapM, cellOf, ChunkBuilder, ChunkPlan, towersOwed, type ChunkDelivery, type InFlightChunk, type SkylineDelivery, type SkylineSpan, type TurningPart } from "./chunk";
import { centrelineAt, chunkGap, chunkJobKey, chunkWanted, CHUNK_M, homeOfKey, wantedChunkRanges } from "./keys";
import type { ChunkMesh, Sphere } from "./mesh";
import type { Delivered } from "./service";
import { makeChunkMaterials, TurningParts, warmChunkMaterials } from "./city/materials";
import { unitStone, type RoofStoneInstances } from "./city/shingles";
import { SLOT, slotIndex } from "./city/slots";
import { UPLOAD_BYTES_PER_FRAME, type ChunkUploads, type UploadTicket } from "./uploads";
import { chunkGeometry, meshBytes } from "./scene-meshes";
import { deliveredOf, failureOf, type StreamHost } from "./stream-host";
import { isLoopingWorld, routeLength, wrapRouteDistance } from "../world/queries";
import { capHaze, SKYLINE_HAZE_CAP } from "./shaders";
import { cellsWithin, drawByCell, groundGapM, type CellReach } from "./cell-draw";

// The frame budget the local builder slices its work within.
export const BUDGET_MS = 4;

// The parts of a building chunk too fine to see from the far view (a kerb
// of railings, cornices and frames, doors, ornament, signs, marked so by the
// builder): beyond the budget's reach they stay out of the camera's layer.
const FAR_LAYER = 1;
export function showFineParts(objects: THREE.Mesh[], shown: boolean | ((o: THREE.Mesh) => boolean)): void {
  for (const o of objects) if (o.userData.fine) o.layers.set((typeof shown === "function" ? shown(o) : shown) ? 0 : FAR_LAYER);
}

// Where a preset builds every chunk at the scene's detail, a cell's fine
// parts still stay out of the camera's layer past this: a cornice 0.3 m
// deep is under half a pixel there at 1,920 × 1,080.
export const FINE_CELL_REACH_M = 800;

// How far a chunk mesh's cell lies from a point on the ground (0 within its bounding sphere).
export function metresToCell(o: THREE.Mesh, x: number, z: number): number {
  const s = o.geometry.boundingSphere;
  return s ? groundGapM(s, x, z) : 0;
}

// Whether a near chunk's fine mesh shows within the reach: a mesh of one
// cell by its own distance; one joined over cells while any of them is
// within (it draws those alone), marked `partlyFar` while some are not.
export function fineShownWithin(o: THREE.Mesh, reach: CellReach | undefined): boolean {
  const cells = o.userData.cells as Float32Array | undefined;
  if (!reach) { delete o.userData.partlyFar; return true; }
  if (!cells) return metresToCell(o, reach.x, reach.z) < reach.m;
  const { within, of } = cellsWithin(cells, o.matrixWorld, reach);
  if (within < of) o.userData.partlyFar = true; else delete o.userData.partlyFar;
  return within > 0;
}

// How far along the route a chunk lies from a route distance (0 inside it; either way round a loop).
export function metresToChunk(chunk: number, d: number, world: StreamHost["world"]): number {
  const from = chunk * CHUNK_M, to = from + CHUNK_M;
  const off = (x: number) => Math.max(0, from - x, x - to);
  if (!isLoopingWorld(world)) return off(d);
  const length = routeLength(world), r = wrapRouteDistance(world, d);
  return Math.min(off(r), off(r + length), off(r - length));
}

interface Upload { key: string; chunk: number; meshes: ChunkMesh[]; spheres: Sphere[]; bytes: number; ticket?: UploadTicket; turning?: TurningPart[]; stones?: RoofStoneInstances[] }

// A chunk's roof stones: one instanced drawing of the unit stone for every
// variant together (they share its shape, so a second draw would buy
// nothing), in the roof's material, its colour per instance.
export function roofStoneMeshes(stones: RoofStoneInstances[] | undefined, material: THREE.Material): THREE.InstancedMesh[] {
  const count = (stones ?? []).reduce((a, s) => a + s.count, 0);
  if (!stones || count === 0) return [];
  const unit = unitStone();
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(unit.positions, 3));
  g.setAttribute("normal", new THREE.BufferAttribute(unit.normals, 3));
  // White vertices: the instance colour alone tints the stone.
  g.setAttribute("color", new THREE.BufferAttribute(new Float32Array(unit.positions.length).fill(1), 3));
  g.setAttribute("uv", new THREE.BufferAttribute(new Float32Array((unit.positions.length / 3) * 2), 2));
  const mesh = new THREE.InstancedMesh(g, material, count);
  const colours = new Float32Array(3 * count);
  let at = 0;
  for (const s of stones) { mesh.instanceMatrix.array.set(s.matrices.subarray(0, 16 * s.count), 16 * at); colours.set(s.colors.subarray(0, 3 * s.count), 3 * at); at += s.count; }
  mesh.instanceColor = new THREE.InstancedBufferAttribute(colours, 3);
  mesh.computeBoundingSphere();
  // Stones a hand high cast nothing the sun's map could show: no draw of theirs in its pass.
  mesh.castShadow = false;
  mesh.receiveShadow = !(material.userData.unshadowed);
  mesh.userData.roofStones = true;
  return [mesh];
}

export class ChunkStream {
  readonly chunks = new Map<number, { key: string; objects: THREE.Mesh[] }>();
  private asked = new Map<number, string>();
  // A chunk's copy still drawn while its replacement is held.
  private replaced = new Map<number, THREE.Mesh[]>();
  private failed = new Set<number>();
  private uploads: Upload[] = [];
  private gpuUploads?: ChunkUploads;
  private localChunk?: { chunk: number; key: string; flight: InFlightChunk };
  private builder: ChunkBuilder;
  readonly materials: THREE.MeshStandardMaterial[];
  // The skyline towers' own: the same, their haze capped.
  readonly skylineMaterials: THREE.MeshStandardMaterial[];
  readonly turningParts: TurningParts;
  private warmChunks?: THREE.Group;
  private skyline?: { group: THREE.Group; towers: { span: SkylineSpan; meshes: THREE.Mesh[] }[] };
  private skylineAsked = false;
  // The skyline built here (no worker, or its job failed), a few towers a frame.
  private skylineHere?: SkylineBuilder;
  // Whether a near chunk's fine mesh shows, as the last pass judged it, and the reach its cells are drawn within.
  private fineShown: (o: THREE.Mesh) => boolean = () => true;
  private fineReach?: CellReach;
  delivered = 0;
  fromWorker = 0;

  // The city style is chosen once (the style asked for if it exists, else the
  // world's default, else the first), so the worker is only ever asked for a style it has.
  constructor(private readonly host: StreamHost, private readonly plan: ChunkPlan, vernacular?: string) {
    this.builder = new ChunkBuilder(plan, vernacular);
    // The world's own slots, alike on both sides of the worker.
    const look = { skylineReflection: this.builder.style.skylineReflection, bridges: this.builder.style.bridges, stone: this.builder.style.quays.stone };
    this.materials = makeChunkMaterials(this.builder.slots, look);
    this.skylineMaterials = makeChunkMaterials(this.builder.slots, look).map((m) => capHaze(m, SKYLINE_HAZE_CAP));
    // Turning parts come in held like the rest of their chunk, and keep turning.
    const into = { add: (o: THREE.Object3D) => host.addStreamed(o, false) } as unknown as THREE.Object3D;
    this.turningParts = new TurningParts(into, this.materials, (m) => chunkGeometry(m, [0, 0, 0, 1e4]));
    host.scene.add((this.warmChunks = warmChunkMaterials(this.materials)));
  }

  // Whether uploads or a local build are still under way.
  get busy(): boolean {
    return this.uploads.length > 0 || !!this.localChunk || !!this.skylineHere;
  }

  // Chunks whose jobs failed, built here although a service lives.
  get failedCount(): number { return this.failed.size; }

  get uploading(): boolean {
    return this.uploads.length > 0;
  }

  // With WebGL 2, delivered chunks reach the GPU in slices rather than whole.
  attachUploads(uploads: ChunkUploads): void {
    this.gpuUploads = uploads;
  }

  private dropUploads(keep: (u: Upload) => boolean = () => false): void {
    for (const u of this.uploads) if (!keep(u) && u.ticket) this.gpuUploads?.cancel(u.ticket);
    this.uploads = this.uploads.filter(keep);
  }

  // The build service went away: queued uploads are dropped, everything asked again.
  forget(): void {
    this.asked.clear();
    this.skylineAsked = false;
    this.failed.clear();
    this.dropUploads();
  }

  // A restored context: uploads are dropped and chunks asked for again.
  gpuWasReset(): void {
    this.gpuUploads?.cancelAll();
    this.uploads = [];
    for (const chunk of [...this.chunks.keys()]) this.evict(chunk);
    this.asked.clear();
  }

  private places(ranges: [number, number][]): number[] {
    return this.plan.keys().filter((key) => chunkWanted(this.plan.placeOfKey(key)!, ranges));
  }

  stream(d: number, windows: [number, number][], deliveries: Delivered[], overBudget: () => boolean): void {
    const host = this.host, world = host.world;
    const ranges = wantedChunkRanges(windows);
    const wanted = this.places(ranges);
    host.wanted.chunks = wanted.length;
    const wantedSet = new Set(wanted);
    for (const chunk of [...this.chunks.keys()]) if (!wantedSet.has(chunk)) this.evict(chunk);
    this.dropUploads((u) => wantedSet.has(u.chunk));
    const rider = Math.floor(d / CHUNK_M);
    const gap = (key: number) => {
      const place = this.plan.placeOfKey(key)!;
      return Math.min(...[place.home, ...place.passes].map((c) => chunkGap(c, rider, world)));
    };
    // A detail level for the far view: chunks at least the budget's reach
    // away are asked plain, without their fine parts drawn, and asked again at
    // the scene's detail as they near (the far one stays drawn until its
    // replacement is in).
    const farFrom = host.explicitWindow ? null : host.budget?.farChunksFromM ?? null;
    // Judged once a pass for each chunk (the sort and the loops below ask again and again).
    const farOf = new Map<number, boolean>();
    const far = (key: number) => {
      if (farFrom === null) return false;
      let is = farOf.get(key);
      if (is === undefined) {
        const place = this.plan.placeOfKey(key)!;
        farOf.set(key, (is = Math.min(...[place.home, ...place.passes].map((c) => metresToChunk(c, d, world))) >= farFrom));
      }
      return is;
    };
    const detailFor = (chunk: number) => (far(chunk) ? "plain" : host.buildingDetail);
    // Within a near chunk, each cell's fine parts show by the cell's own distance from the rider.
    const reach = host.explicitWindow || !host.budget ? null : host.budget.fineCellReachM ?? farFrom ?? FINE_CELL_REACH_M;
    const at = reach === null ? undefined : centrelineAt(world, isLoopingWorld(world) ? wrapRouteDistance(world, d) : d);
    const fineReach = (this.fineReach = at ? { x: at.x, z: at.z, m: reach! } : undefined);
    this.fineShown = (o) => fineShownWithin(o, fineReach);
    for (const [chunk, c] of this.chunks) showFineParts(c.objects, far(chunk) ? false : this.fineShown);
    // A far chunk under a budget that asks for it comes as one far copy (its cells merged): a draw per slot, not per cell and slot.
    const farCopy = (chunk: number) => !!host.budget?.farChunkCopies && far(chunk);
    // And its walls flat where the budget asks: a window there is a pixel or less, its recess and glass a dozen triangles.
    const blankWalls = (chunk: number) => farCopy(chunk) && !!host.budget?.blankFarWalls;
    // A near chunk's cells away from the rider's draw their walls flat too where the budget asks (the chunk built again as the rider's cell changes which of its cells are near).
    const openingsReach = host.explicitWindow ? null : host.budget?.openingsReachM ?? null;
    const here = openingsReach === null ? undefined : at ?? centrelineAt(world, isLoopingWorld(world) ? wrapRouteDistance(world, d) : d);
    const riderCell = here ? cellOf(here.x, here.z) : 0;
    const openOf = new Map<number, number[] | undefined>();
    const openCells = (chunk: number): number[] | undefined => {
      if (!here || farCopy(chunk)) return undefined;
      if (!openOf.has(chunk)) {
        const cells = [...new Set((this.plan.byKey.get(chunk) ?? []).map((it) => it.cell))].sort((a, b) => a - b);
        const open = cells.filter((c) => cellGapM(c, riderCell) < openingsReach!);
        openOf.set(chunk, open.length === cells.length ? undefined : open);
      }
      return openOf.get(chunk);
    };
    // A near chunk under a budget that asks for it draws each cell's walls of every surface as one.
    const joinWalls = (chunk: number) => !host.explicitWindow && !!host.budget?.joinedWallSurfaces && !farCopy(chunk);
    // And with its walls joined, a near chunk's parts come as one over its cells (the fine parts apart, drawn within their reach): a draw per slot, not per cell and slot.
    const joinCells = joinWalls;
    // A window look with other flat widths keys its panes otherwise: its chunks are other jobs.
    const flats = host.flatWidths, flatsKey = flats ? `:flats${Object.values(flats).join(",")}` : "";
    const keyFor = (chunk: number) => chunkJobKey(chunk, detailFor(chunk), host.unseenDrawn) + (farCopy(chunk) ? (blankWalls(chunk) ? ":blank:far" : ":far") : joinWalls(chunk) ? ":walls" : "") + (openCells(chunk) ? `:open${openCells(chunk)!.join(",")}` : "") + flatsKey;
    for (const del of deliveries) {
      const chunk = Number((del.job.request as { chunk?: number }).chunk);
      this.asked.delete(chunk);
      const delivery = deliveredOf<ChunkDelivery>(del);
      if (!delivery) {
        host.log(`build worker: building chunk ${chunk} failed (${failureOf(del)}) — building it here`);
        this.failed.add(chunk);
        continue;
      }
      if (del.key !== keyFor(chunk) || !wantedSet.has(chunk) || this.chunks.get(chunk)?.key === del.key) continue;
      this.fromWorker++;
      const upload: Upload = { key: del.key, chunk, meshes: delivery.meshes, spheres: delivery.spheres, turning: delivery.turning, stones: delivery.roofStones, bytes: delivery.meshes.reduce((a, m) => a + meshBytes(m), 0) };
      if (this.gpuUploads) upload.ticket = this.gpuUploads.enqueue(upload.meshes, upload.spheres);
      this.uploads.push(upload);
    }
    this.stepUploads(UPLOAD_BYTES_PER_FRAME);
    const gaps = new Map(wanted.map((k) => [k, gap(k)]));
    const ordered = [...wanted].sort((a, b) => gaps.get(a)! - gaps.get(b)! || homeOfKey(a) - homeOfKey(b) || a - b);
    const service = host.service;
    for (const [chunk, key] of [...this.asked]) {
      if (!wantedSet.has(chunk) || key !== keyFor(chunk)) { service?.cancel(key); this.asked.delete(chunk); }
    }
    for (const chunk of ordered) {
      const key = keyFor(chunk);
      const loaded = this.chunks.get(chunk);
      if (loaded?.key === key || this.uploads.some((u) => u.chunk === chunk && u.key === key)) continue;
      if (service && !this.failed.has(chunk)) {
        if (this.asked.get(chunk) !== key) {
          service.request(key, { type: "chunk", request: { chunk, detail: detailFor(chunk), vernacular: this.builder.style.key, ...(host.unseenDrawn ? { drawUnseen: true } : {}), ...(farCopy(chunk) ? { farCopy: true } : {}), ...(blankWalls(chunk) ? { blankWalls: true } : {}), ...(openCells(chunk) ? { openCells: openCells(chunk) } : {}), ...(joinWalls(chunk) ? { joinWalls: true } : {}), ...(joinCells(chunk) ? { joinCells: true } : {}), ...(flats ? { flatWidths: flats } : {}) } });
          this.asked.set(chunk, key);
        }
        host.waiting = true;
        continue;
      }
      // Here: one chunk at a time, in slices within the frame's budget.
      if (!this.localChunk || this.localChunk.key !== key) {
        if (this.localChunk) { host.pending = true; continue; }
        this.localChunk = { chunk, key, flight: this.builder.begin(chunk, { detail: detailFor(chunk), drawUnseen: host.unseenDrawn, farCopy: farCopy(chunk), blankWalls: blankWalls(chunk), openCells: openCells(chunk), joinWalls: joinWalls(chunk), joinCells: joinCells(chunk), flatWidths: flats }) };
      }
      const flight = this.localChunk.flight;
      if (!overBudget()) flight.slice(Math.max(0.1, BUDGET_MS / 2));
      if (flight.done) {
        const del = flight.finalise();
        this.install(chunk, key, del.meshes, del.spheres, undefined, del.turning, del.roofStones);
        this.localChunk = undefined;
      }
      host.pending = true;
    }
    if (this.localChunk && !wantedSet.has(this.localChunk.chunk)) this.localChunk = undefined;
  }

  // Installs queued chunk deliveries, at most `budget` bytes a frame (at least one chunk).
  stepUploads(budget: number): number {
    if (this.gpuUploads) {
      const spent = this.gpuUploads.step(budget);
      while (this.uploads[0]?.ticket?.done) {
        const u = this.uploads.shift()!;
        this.install(u.chunk, u.key, u.meshes, u.spheres, u.ticket!.geometries, u.turning, u.stones);
      }
      return spent;
    }
    let spent = 0;
    while (this.uploads.length && (spent === 0 || spent + this.uploads[0].bytes <= budget)) {
      const u = this.uploads.shift()!;
      this.install(u.chunk, u.key, u.meshes, u.spheres, undefined, u.turning, u.stones);
      spent += u.bytes;
    }
    return spent;
  }

  private install(chunk: number, key: string, meshes: ChunkMesh[], spheres: Sphere[], uploaded?: THREE.BufferGeometry[], turning?: TurningPart[], stones?: RoofStoneInstances[]): void {
    const fine = !key.includes(":plain") || this.host.buildingDetail === "plain";
    // The copy drawn now stays drawn until every mesh of its replacement
    // shows (the scene holds new meshes while their programs link); a
    // replacement still held when the next one comes is dropped unseen.
    const current = this.chunks.get(chunk);
    const drawn = this.replaced.get(chunk) ?? (current?.objects.every((o) => o.visible) ? current.objects : undefined);
    if (current && current.objects !== drawn) this.dropObjects(current.objects);
    this.turningParts.evict(chunk);
    this.chunks.delete(chunk);
    if (drawn) this.replaced.set(chunk, drawn);
    const entry = { key, objects: [] as THREE.Mesh[] };
    this.chunks.set(chunk, entry);
    let waiting = meshes.length;
    const shown = () => { if (--waiting === 0 && this.chunks.get(chunk) === entry) this.dropReplaced(chunk); };
    if (waiting === 0) this.dropReplaced(chunk);
    const objects = entry.objects;
    for (const [i, m] of meshes.entries()) {
      const g = uploaded?.[i] ?? chunkGeometry(m, spheres[i]);
      const material = this.materials[m.material] ?? this.materials[0];
      const mesh = new THREE.Mesh(g, material);
      if (m.fine) mesh.userData.fine = true;
      if (m.cells) drawByCell(mesh, m.cells, m.fine ? () => this.fineReach : undefined);
      mesh.castShadow = !material.userData.shadowless;
      mesh.receiveShadow = !material.userData.unshadowed;
      // Geometry uploaded straight to the GPU keeps no copy here: the sun's joined casters read the delivered arrays once.
      if (uploaded && mesh.castShadow && this.host.budget?.joinedShadowCasters) mesh.userData.shadowSource = m;
      objects.push(mesh);
      this.host.addStreamed(mesh, true, shown);
    }
    // The roof stones go and come with their chunk.
    for (const mesh of roofStoneMeshes(stones, this.materials[slotIndex(this.builder.slots, SLOT.roof)] ?? this.materials[0])) { objects.push(mesh); this.host.addStreamed(mesh, true); }
    showFineParts(objects, fine ? this.fineShown : false);
    this.turningParts.install(chunk, turning);
    if (this.warmChunks) { this.warmChunks.removeFromParent(); (this.warmChunks.children[0] as THREE.Mesh | undefined)?.geometry.dispose(); this.warmChunks = undefined; }
    this.delivered++;
  }

  private evict(chunk: number): void {
    this.dropReplaced(chunk);
    const c = this.chunks.get(chunk);
    if (!c) return;
    this.dropObjects(c.objects);
    this.turningParts.evict(chunk);
    this.chunks.delete(chunk);
  }

  private dropReplaced(chunk: number): void {
    const old = this.replaced.get(chunk);
    if (!old) return;
    this.replaced.delete(chunk);
    this.dropObjects(old);
  }

  private dropObjects(objects: THREE.Mesh[]): void {
    for (const o of objects) { o.removeFromParent(); this.gpuUploads?.release(o.geometry); o.geometry.dispose(); }
  }

  // The chunks whose old copy is still drawn while their new one's programs link.
  get replacing(): number { return this.replaced.size; }

  // The skyline towers, asked for once; built here in slices within the
  // frame's budget without a worker or when its job fails.
  streamSkyline(deliveries: Delivered[], overBudget: () => boolean = () => false): void {
    const host = this.host;
    if (this.skyline || !towersOwed(host.world)) return;
    for (const del of deliveries) {
      const delivery = deliveredOf<SkylineDelivery>(del);
      if (delivery) { this.skylineHere = undefined; return this.installSkyline(delivery); }
      host.log(`build worker: the skyline group failed (${failureOf(del)}) — building it here`);
      this.skylineHere ??= new SkylineBuilder(this.plan, this.builder.slots);
    }
    if (!host.service) this.skylineHere ??= new SkylineBuilder(this.plan, this.builder.slots);
    if (this.skylineHere) {
      const done = this.skylineHere.step(overBudget);
      if (!done) { host.pending = true; return; }
      this.skylineHere = undefined;
      return this.installSkyline(done);
    }
    if (!host.service) return;
    if (!this.skylineAsked) {
      host.service.request("skyline", { type: "skyline", request: { vernacular: this.builder.style.key } });
      this.skylineAsked = true;
    }
    host.waiting = true;
  }

  private installSkyline(d: SkylineDelivery): void {
    const group = new THREE.Group();
    const towers = d.spans.map((span) => ({
      span,
      meshes: d.meshes.slice(span.from, span.from + span.count).map((m, k) => {
        const mesh = new THREE.Mesh(chunkGeometry(m, d.spheres[span.from + k]), this.skylineMaterials[m.material] ?? this.skylineMaterials[0]);
        mesh.castShadow = true;
        group.add(mesh);
        return mesh;
      }),
    }));
    // Held as one piece inside a holder, so that the map capture may still hide and show the group itself.
    const holder = new THREE.Group();
    holder.add(group);
    this.host.addStreamed(holder);
    this.skyline = { group, towers };
    this.showSkylineTowers();
  }

  // A tower shows while its own chunk is not loaded; "far" towers always.
  showSkylineTowers(): void {
    for (const t of this.skyline?.towers ?? []) {
      const shown = t.span.chunkKey === null || !this.chunks.has(t.span.chunkKey);
      for (const m of t.meshes) m.visible = shown;
    }
  }

  get skylineTowersShown(): number {
    return (this.skyline?.towers ?? []).filter((t) => t.meshes.some((m) => m.visible)).length;
  }

  // The skyline group, hidden while the map is photographed.
  get skylineGroup(): THREE.Group | undefined {
    return this.skyline?.group;
  }

  dispose(): void {
    for (const chunk of [...this.chunks.keys()]) this.evict(chunk);
    if (this.skyline) { for (const t of this.skyline.towers) for (const m of t.meshes) m.geometry.dispose(); (this.skyline.group.parent ?? this.skyline.group).removeFromParent(); this.skyline = undefined; }
  }
}
