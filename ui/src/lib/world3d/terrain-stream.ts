// The terrain tiles around the route: asked of the build worker, or built
// here within the frame's budget, each place coloured by the cover tile's class there.

import * as THREE from "three";
import { COVER_CLASSES } from "../world/format";
import { terrainKey } from "./keys";
import type { Delivered } from "./service";
import { withHaze } from "./shaders";
import { FINE_TERRAIN_ALL } from "./budgets";
import { drawByCell } from "./cell-draw";
import { withContactShadow } from "./contact-shadow";
import { withGroundDetail } from "./ground-detail";
import { finerTilesOf, tileSpan, type TerrainDelivery, type Tile } from "./terrain";
import { coverRaster } from "./terrain-cover";
import { deliveredOf, type StreamHost } from "./stream-host";
import type { PathPoint, RiddenPath } from "./riders";

// Beside the road the finest tiles reach at least this far under a shorter reach (the cover grows 40 m out).
export const FINE_TERRAIN_MARGIN_M = 120;

export class TerrainStream {
  readonly tiles = new Map<string, THREE.Mesh>();
  private tileKeyOf = new Map<string, string>();    // tile id → installed key
  private asked = new Set<string>();
  private failed = new Set<string>();
  readonly materials = new Map<string, THREE.MeshStandardMaterial>();
  // The looks' cover palette, shared by every terrain material.
  readonly coverPalette = COVER_CLASSES.map(() => new THREE.Color());
  // The tiles wanted at the last pass, for the distant forest.
  lastWanted: Tile[] = [];
  private lastKeys?: Map<string, unknown>;
  // Under a budget that asks for it, the tiles coarser than the finest are
  // drawn as one mesh per material, and the finest ones as one mesh per
  // material and block of tiles (their tile meshes kept, not drawn); a
  // group's meshes are made again only when one of its tiles comes or goes,
  // so streaming the fine ground does not make the coarse ground again.
  private coarseMerged = new Map<string, THREE.Mesh>();
  private changedGroups = new Set<string>();

  constructor(private readonly host: StreamHost) {}

  // Tiles whose jobs failed, built here although a service lives.
  get failedCount(): number { return this.failed.size; }

  // The build service went away: everything not yet here is asked again.
  forget(): void {
    this.asked.clear();
    this.failed.clear();
  }

  // Drops the tiles (built or asked for) whose square meets the box, so the
  // next pass builds them again: after a water edit, with its new cap.
  dropWhere(box: [number, number, number, number]): void {
    const meets = (key: string) => tileMeets(this.host.world, key.slice("terrain:".length).split("#")[0], box);
    for (const key of [...this.tiles.keys()]) if (meets(key)) this.remove(key);
    for (const key of [...this.asked]) if (meets(key)) { this.host.service?.cancel(key); this.asked.delete(key); }
    for (const key of [...this.failed]) if (meets(key)) this.failed.delete(key);
    if (this.changedGroups.size > 0) this.mergeCoarse();
  }

  // The tiles wanted at the last pass, each with its finer tiles: while the
  // same tiles are wanted (most passes), a pass finds them again without
  // pairing every wanted tile with every other.
  private lastAsked?: { tiles: string; keys: Map<string, { tile: Tile; finer: Tile[] }> };

  private wantedKeys(windows: [number, number][], fineWindows?: [number, number][], wholeRoute = false): Map<string, { tile: Tile; finer: Tile[] }> {
    const wanted = this.wantedTiles(windows, fineWindows, wholeRoute);
    const index = this.tileIndex ??= new Map((this.host.world.terrain as Tile[]).map((t, i) => [t, i]));
    const tiles = wanted.map((t) => index.get(t)).join(",");
    if (this.lastAsked?.tiles === tiles) return this.lastAsked.keys;
    const keys = new Map<string, { tile: Tile; finer: Tile[] }>();
    for (const tile of wanted) {
      const finer = finerTilesOf(tile, wanted);
      keys.set(terrainKey(tile, finer), { tile, finer });
    }
    this.lastAsked = { tiles, keys };
    return keys;
  }
  private tileIndex?: Map<Tile, number>;
  private finest?: number;
  private routeBox?: ReturnType<typeof pathBox>;

  // `wholeRoute` (a window of its own: a map picture, the observer's flight):
  // every tile coarser than the finest along the whole route is wanted too, so
  // the coarse ground lies under whatever the window's edge leaves out.
  private wantedTiles(windows: [number, number][], fineWindows?: [number, number][], wholeRoute = false): Tile[] {
    const { world, path } = this.host;
    const boxOf = (ranges: [number, number][]) => pathBox(path, ranges);
    const all = boxOf(windows);
    // A detail level: with a shorter reach for the finest tiles, the coarser
    // tiles under them draw the ground beyond it (their holes close).
    const finest = (this.finest ??= Math.min(...(world.terrain as Tile[]).map((t) => t.spacing_m)));
    const fine = fineWindows ? boxOf(fineWindows) : all;
    const route = wholeRoute ? (this.routeBox ??= boxOf([[0, path.length]])) : undefined;
    return (world.terrain as Tile[]).filter((t) => {
      const s = tileSpan(t), limited = fineWindows !== undefined && t.spacing_m === finest;
      const box = route && t.spacing_m > finest ? route : limited ? fine : all;
      // Every tile's square grown by its span; a finest tile's within its reach by FINE_TERRAIN_MARGIN_M only.
      const g = limited ? Math.min(s, FINE_TERRAIN_MARGIN_M) : s;
      const x0 = t.tile_x * s - g, z0 = t.tile_z * s - g, x1 = (t.tile_x + 1) * s + g, z1 = (t.tile_z + 1) * s + g;
      return x0 <= box.maxX && x1 >= box.minX && z0 <= box.maxZ && z1 >= box.minZ;
    });
  }

  stream(windows: [number, number][], deliveries: Delivered[], overBudget: () => boolean, fineWindows?: [number, number][], wholeRoute = false): void {
    const host = this.host;
    const wantedKeys = this.wantedKeys(windows, fineWindows, wholeRoute);
    if (wantedKeys !== this.lastKeys) { this.lastWanted = [...wantedKeys.values()].map((w) => w.tile); this.lastKeys = wantedKeys; }
    host.wanted.tiles = wantedKeys.size;
    for (const d of deliveries) {
      if (!wantedKeys.has(d.key)) continue;
      const del = deliveredOf<TerrainDelivery>(d);
      if (!del) {
        host.log(`build worker: terrain ${d.key} failed (${"error" in d ? d.error : "no tile"}) — building it here`);
        this.failed.add(d.key);
        continue;
      }
      const w = wantedKeys.get(d.key)!;
      this.install(d.key, w.tile, del);
    }
    let builtHere = 0;
    const service = host.service;
    for (const [key, { tile, finer }] of wantedKeys) {
      if (this.tiles.has(key)) continue;
      if (service && !this.failed.has(key)) {
        if (!service.has(key) && !this.asked.has(key)) {
          service.request(key, { type: "terrain", request: { kind: tile.kind, tile_x: tile.tile_x, tile_z: tile.tile_z, finer: finer.map((f) => ({ kind: f.kind, tile_x: f.tile_x, tile_z: f.tile_z })) } });
          this.asked.add(key);
        }
        if (service.has(key)) host.waiting = true;
        continue;
      }
      if (builtHere > 0 && overBudget()) { host.pending = true; continue; }
      const del = host.ctx.terrain({ kind: tile.kind, tile_x: tile.tile_x, tile_z: tile.tile_z, finer });
      builtHere++;
      if (del) this.install(key, tile, del);
    }
    for (const key of [...this.asked]) {
      if (!wantedKeys.has(key)) { service?.cancel(key); this.asked.delete(key); }
      else if (this.tiles.has(key)) this.asked.delete(key);
    }
    for (const key of [...this.tiles.keys()]) if (!wantedKeys.has(key)) this.remove(key);
    if (this.changedGroups.size > 0) this.mergeCoarse();
  }

  // The merged mesh a tile is drawn in ("coarse", or the finest tiles' block), or undefined: its own.
  private mergeGroup(tile: Tile): string | undefined {
    const budget = this.host.budget;
    const finest = tile.spacing_m <= Math.min(...(this.host.world.terrain as Tile[]).map((t) => t.spacing_m));
    if (!finest) return budget?.mergedCoarseTerrain ? "coarse" : undefined;
    const block = budget?.fineTerrainBlock ?? null;
    if (block === null) return undefined;
    return block === FINE_TERRAIN_ALL ? "fine" : "fine blocks";
  }

  // The block of tiles a finest tile is laid in within its joined mesh, where the budget asks for blocks.
  private blockOf(tile: Tile): number | undefined {
    const block = this.host.budget?.fineTerrainBlock ?? null;
    // Counted from a corner far outside any world: a key that sorts the blocks row by row.
    return block === null || block === FINE_TERRAIN_ALL ? undefined : (Math.floor(tile.tile_z / block) + 32768) * 65536 + Math.floor(tile.tile_x / block) + 32768;
  }

  // The merged tiles of the groups that changed, by group and material.
  private mergeCoarse(all = false): void {
    const changed = this.changedGroups;
    this.changedGroups = new Set();
    for (const [key, m] of this.coarseMerged) {
      if (!all && !changed.has(key.slice(0, key.lastIndexOf("|")))) continue;
      m.removeFromParent(); m.geometry.dispose(); this.coarseMerged.delete(key);
    }
    const byGroup = new Map<string, { material: THREE.Material; group: string; region: string; list: THREE.BufferGeometry[] }>();
    for (const mesh of this.tiles.values()) {
      const group = mesh.userData.coarse as string | undefined;
      if (group === undefined || (!all && !changed.has(group))) continue;
      const material = mesh.material as THREE.Material, region = mesh.userData.region as string, key = `${group}|${material.uuid}@${region}`;
      const entry = byGroup.get(key);
      if (entry) entry.list.push(mesh.geometry); else byGroup.set(key, { material, group, region, list: [mesh.geometry] });
    }
    for (const [key, { material, group, region, list }] of byGroup) {
      // The finest tiles in blocks: one mesh per region still (a draw, not one per block), its tiles laid block by block
      // so that each camera draws the range of the blocks it meets and a block behind it is still left out.
      const laid = group === "fine blocks" ? layByBlock(list) : undefined;
      const mesh = new THREE.Mesh(joinTileGeometries(laid?.list ?? list), material);
      if (laid) drawByCell(mesh, laid.cells);
      mesh.receiveShadow = true;
      mesh.userData.region = region;
      mesh.name = group === "coarse" ? "coarse terrain" : group === "fine" ? "fine terrain" : "fine terrain blocks";
      this.host.addStreamed(mesh);
      this.coarseMerged.set(key, mesh);
    }
  }

  // Draws: the tile meshes in the scene and the merged coarse ones.
  get drawnMeshes(): number {
    return [...this.tiles.values()].filter((m) => m.userData.coarse === undefined).length + this.coarseMerged.size;
  }

  private install(key: string, tile: Tile, del: TerrainDelivery): void {
    const id = `${tile.kind}:${tile.tile_x}:${tile.tile_z}`;
    const old = this.tileKeyOf.get(id);
    if (old && old !== key) this.remove(old);
    const g = new THREE.BufferGeometry();
    g.setAttribute("position", new THREE.BufferAttribute(del.positions, 3));
    g.setAttribute("normal", new THREE.BufferAttribute(del.normals, 3));
    g.setAttribute("uv", new THREE.BufferAttribute(del.uvs, 2));
    g.setIndex(new THREE.BufferAttribute(del.indices, 1));
    g.boundingSphere = new THREE.Sphere(new THREE.Vector3(del.sphere[0], del.sphere[1], del.sphere[2]), del.sphere[3]);
    const mesh = new THREE.Mesh(g, this.materialFor(tile));
    mesh.receiveShadow = true;
    mesh.userData.spacing = tile.spacing_m;
    mesh.userData.region = regionOf(this.host.world, tile);
    const group = this.mergeGroup(tile);
    const block = this.blockOf(tile);
    if (block !== undefined) g.userData.block = block;
    if (group !== undefined) { mesh.userData.coarse = group; this.changedGroups.add(group); } else this.host.addStreamed(mesh);
    this.tiles.set(key, mesh);
    this.tileKeyOf.set(id, key);
  }

  private remove(key: string): void {
    const mesh = this.tiles.get(key);
    if (!mesh) return;
    if (mesh.userData.coarse !== undefined) this.changedGroups.add(mesh.userData.coarse as string);
    mesh.removeFromParent();
    mesh.geometry.dispose();
    this.tiles.delete(key);
    for (const [id, k] of this.tileKeyOf) if (k === key) this.tileKeyOf.delete(id);
  }

  // One material for every tile: it reads the world's cover raster, so each
  // place takes the class of the cover tile that holds it (plain grass where none does).
  private materialFor(_tile: Tile): THREE.MeshStandardMaterial {
    const key = "cover";
    let m = this.materials.get(key);
    if (m) return m;
    m = new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.95, flatShading: true });
    // An arena whose ground asks for it is laid glossy (ours: `arena_ground` {`glossy`}).
    if (this.host.world.kind === "arena" && this.host.world.arena_ground?.glossy === true) { m.roughness = 0.22; m.metalness = 0.65; }
    const raster = coverRaster(this.host.world.cover);
    m.userData.cover = raster;
    let classMap: THREE.DataTexture | null = null;
    if (raster) {
      classMap = new THREE.DataTexture(raster.data, raster.width, raster.height, THREE.RedFormat, THREE.UnsignedByteType);
      classMap.magFilter = THREE.NearestFilter; classMap.minFilter = THREE.NearestFilter;
      classMap.unpackAlignment = 1;
      classMap.needsUpdate = true;
    }
    const palette = this.coverPalette;
    const origin = new THREE.Vector2(raster?.originX ?? 0, raster?.originZ ?? 0);
    const size = new THREE.Vector2(raster ? raster.width * raster.cellM : 0, raster ? raster.height * raster.cellM : 0);
    const hazed = withHaze(m);
    const hazePatch = hazed.onBeforeCompile;
    m.onBeforeCompile = (shader, renderer) => {
      hazePatch(shader, renderer);
      shader.uniforms.classMap = { value: classMap };
      shader.uniforms.coverOrigin = { value: origin };
      shader.uniforms.coverSize = { value: size };
      shader.uniforms.coverPalette = { value: palette };
      shader.fragmentShader = shader.fragmentShader
        .replace("#include <common>", `#include <common>
          uniform sampler2D classMap; uniform vec2 coverOrigin; uniform vec2 coverSize; uniform vec3 coverPalette[14];`)
        .replace("#include <color_fragment>", `#include <color_fragment>
          {
            vec3 wpos = vHazeRel + cameraPosition;
            int ci = 4;
            if (coverSize.x > 0.0) {
              vec2 cuv = (wpos.xz - coverOrigin) / coverSize;
              if (cuv.x >= 0.0 && cuv.y >= 0.0 && cuv.x < 1.0 && cuv.y < 1.0) ci = int(texture2D(classMap, cuv).r * 255.0 + 0.5);
            }
            vec3 pc = coverPalette[4];
            for (int i = 0; i < 14; i++) if (i == ci) pc = coverPalette[i];
            diffuseColor.rgb *= pc;
          }`);
    };
    m.customProgramCacheKey = () => "terrain";
    withGroundDetail(m);
    withContactShadow(m);
    this.materials.set(key, m);
    return m;
  }

  dispose(): void {
    for (const key of [...this.tiles.keys()]) this.remove(key);
    this.mergeCoarse(true);
  }
}

// The merged ground is joined by regions, each the first cover tile a tile's
// square meets (or none): every region one mesh, so a view draws the regions
// it meets and not the whole ground of the world, which its one material
// would otherwise join; the draws stay those of a material per cover tile.
function regionOf(world: { cover?: { tile_x: number; tile_z: number; cell_m: number }[] }, tile: Tile): string {
  const span = tileSpan(tile);
  const c = (world.cover ?? []).find((c) => {
    const size = 40 * c.cell_m;
    return c.tile_x * size < (tile.tile_x + 1) * span && (c.tile_x + 1) * size > tile.tile_x * span && c.tile_z * size < (tile.tile_z + 1) * span && (c.tile_z + 1) * size > tile.tile_z * span;
  });
  return c ? `${c.tile_x}:${c.tile_z}` : "none";
}

// The box round the route positions sampled every 5 m over stretches of
// route distance, each position written into one kept point: a pass made
// some 600 position records for it and let them go again.
const sample: PathPoint = { x: 0, y: 0, z: 0, hx: 0, hz: 0, leewayLeft: 0, leewayRight: 0 };
export function pathBox(path: RiddenPath, ranges: [number, number][]): { minX: number; maxX: number; minZ: number; maxZ: number } {
  const box = { minX: Infinity, maxX: -Infinity, minZ: Infinity, maxZ: -Infinity };
  for (const [a, b] of ranges) {
    for (let s = a; s <= b + 1e-6; s += 5) {
      const p = path.at(Math.min(s, b), sample);
      if (!p) return box;
      box.minX = Math.min(box.minX, p.x); box.maxX = Math.max(box.maxX, p.x); box.minZ = Math.min(box.minZ, p.z); box.maxZ = Math.max(box.maxZ, p.z);
    }
  }
  return box;
}

// Tile geometries (each marked with its block) in block order, and each
// block's index range and sphere (`ChunkMesh.cells`' layout) once joined.
export function layByBlock(list: THREE.BufferGeometry[]): { list: THREE.BufferGeometry[]; cells: Float32Array } {
  const blockOf = (g: THREE.BufferGeometry) => Number(g.userData.block ?? 0);
  const sorted = [...list].sort((a, b) => blockOf(a) - blockOf(b));
  const cells: number[] = [];
  const sphere = new THREE.Sphere();
  let start = 0;
  for (let k = 0; k < sorted.length;) {
    const block = blockOf(sorted[k]);
    let count = 0;
    sphere.makeEmpty();
    for (; k < sorted.length && blockOf(sorted[k]) === block; k++) {
      const g = sorted[k];
      if (!g.boundingSphere) g.computeBoundingSphere();
      sphere.union(g.boundingSphere!);
      count += g.index!.count;
    }
    cells.push(start, count, sphere.center.x, sphere.center.y, sphere.center.z, sphere.radius);
    start += count;
  }
  return { list: sorted, cells: Float32Array.from(cells) };
}

// Tile geometries (position, normal, uv, index) as one, bounded by one sphere.
export function joinTileGeometries(list: THREE.BufferGeometry[]): THREE.BufferGeometry {
  const count = (g: THREE.BufferGeometry) => g.getAttribute("position").count;
  const vertices = list.reduce((a, g) => a + count(g), 0);
  const P = new Float32Array(3 * vertices), N = new Float32Array(3 * vertices), U = new Float32Array(2 * vertices);
  const I = new Uint32Array(list.reduce((a, g) => a + (g.index?.count ?? 0), 0));
  let v = 0, i = 0;
  for (const g of list) {
    P.set(g.getAttribute("position").array as Float32Array, 3 * v);
    N.set(g.getAttribute("normal").array as Float32Array, 3 * v);
    U.set(g.getAttribute("uv").array as Float32Array, 2 * v);
    const idx = g.index!.array;
    for (let k = 0; k < idx.length; k++) I[i + k] = idx[k] + v;
    i += idx.length;
    v += count(g);
  }
  const out = new THREE.BufferGeometry();
  out.setAttribute("position", new THREE.BufferAttribute(P, 3));
  out.setAttribute("normal", new THREE.BufferAttribute(N, 3));
  out.setAttribute("uv", new THREE.BufferAttribute(U, 2));
  out.setIndex(new THREE.BufferAttribute(I, 1));
  // The tiles' own spheres joined: walking every vertex of the merged ground
  // again held the frame that merged it for over 100 ms in the city.
  const sphere = new THREE.Sphere().makeEmpty();
  for (const g of list) {
    if (!g.boundingSphere) g.computeBoundingSphere();
    sphere.union(g.boundingSphere!);
  }
  out.boundingSphere = sphere;
  return out;
}

// Whether the terrain tile a "kind:x:z" id names has a square meeting the box.
export function tileMeets(world: { terrain?: unknown[] }, id: string, box: [number, number, number, number]): boolean {
  const [kind, x, z] = id.split(":");
  const tile = ((world.terrain ?? []) as Tile[]).find((t) => t.kind === kind && t.tile_x === Number(x) && t.tile_z === Number(z));
  if (!tile) return false;
  const span = tileSpan(tile), x0 = tile.tile_x * span, z0 = tile.tile_z * span;
  return x0 <= box[2] && x0 + span >= box[0] && z0 <= box[3] && z0 + span >= box[1];
}
