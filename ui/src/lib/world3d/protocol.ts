// Messages between the main thread and the build worker, and the world
// context both sides build from.

import { readWorldFile, type World } from "../world/read";
import { CITY_STYLES } from "./city/styles";
import { buildSkyline, ChunkBuilder, ChunkPlan, type ChunkDelivery, type SkylineDelivery } from "./chunk";
import { coverDelivery, growCover, inRouteOrder, RoadDistance, wayEdgeRaster, wayEdges, type CoverLevel, type WayEdges } from "./cover";
import { coverKey, terrainKey, type TileRef } from "./keys";
import { buildTerrainTile, findTile, type TerrainDelivery, type Tile } from "./terrain";
import { QuayStep, WATER_EDIT_KEYS, type WaterEdit } from "./water";
import { buildPavementChunk, type PavementDelivery, type PavementRequest } from "./pavement";
import { packDistantTrees, type DistantTreesDelivery, type DistantTreesRequest } from "./distant-trees";
import { buildPavingTextures, type PavingTextures, type PavingTexturesRequest } from "./paving";

export const JOB_TYPES = ["terrain", "cover", "distant-trees", "pavement", "paving-textures", "skyline", "chunk"] as const;
export type JobType = (typeof JOB_TYPES)[number];

export interface TerrainRequest { kind: string; tile_x: number; tile_z: number; finer: TileRef[] }
export interface CoverRequest { kind: string; tile_x: number; tile_z: number; level: CoverLevel | "off"; raster: boolean }
export interface ChunkRequest { chunk: number; detail: string; vernacular?: string; flatWidths?: unknown; drawUnseen?: boolean; farCopy?: boolean; blankWalls?: boolean; openCells?: number[]; joinWalls?: boolean; joinCells?: boolean }
export type JobRequest = TerrainRequest | CoverRequest | ChunkRequest | Record<string, unknown>;
export interface Job { type: JobType; request: JobRequest }

export type ToWorker =
  | { type: "init"; file: ArrayBuffer; warm?: { wayEdges?: boolean; vernacular?: string; detail?: string } }
  | { type: JobType; id: number; request: JobRequest }
  | { type: "cancel"; id: number }
  | { type: "holdings" }
  | { type: "water"; edit: WaterEdit };

export type FromWorker =
  | { type: "ready" }
  | { type: "failed"; message: string }
  | { type: JobType; id: number; delivery: unknown }
  | { type: "error"; id: number; message: string }
  | { type: "cancelled"; id: number };

// Everything a builder needs of one world, made lazily and kept.
export class WorldContext {
  private quayStep?: QuayStep;
  private edges?: WayEdges;
  private road?: RoadDistance;
  private plan?: ChunkPlan;
  private builders = new Map<string, ChunkBuilder>();
  constructor(readonly world: World) {}

  static fromBytes(bytes: ArrayBuffer | Uint8Array): WorldContext {
    return new WorldContext(readWorldFile(bytes, { pregrade: false }));
  }

  get step(): QuayStep { return (this.quayStep ??= new QuayStep(this.world)); }
  // A water edit: the lists it gives replace the world's; the water cap is measured again.
  editWater(edit: WaterEdit): void {
    for (const key of WATER_EDIT_KEYS) if (Array.isArray(edit[key])) this.world[key] = edit[key];
    this.quayStep = undefined;
  }
  get wayEdges(): WayEdges { return (this.edges ??= wayEdges(this.world)); }
  get roadDistance(): RoadDistance { return (this.road ??= new RoadDistance(this.world)); }
  get chunkPlan(): ChunkPlan { return (this.plan ??= new ChunkPlan(this.world)); }
  // The chunk builder of a city style at a detail, drawing unseen items or
  // not (one each, made on first use); a style that does not exist has none.
  chunkBuilder(vernacular?: string, detail?: string, drawUnseen = false): ChunkBuilder | undefined {
    const key = vernacular ?? this.world.vernacular_default ?? CITY_STYLES[0].key;
    if (!CITY_STYLES.some((s) => s.key === key)) return vernacular === undefined ? this.chunkBuilder(CITY_STYLES[0].key, detail, drawUnseen) : undefined;
    const id = `${key}|${detail ?? ""}|${drawUnseen ? "all" : "seen"}`;
    let b = this.builders.get(id);
    if (!b) this.builders.set(id, (b = new ChunkBuilder(this.chunkPlan, key, detail, drawUnseen)));
    return b;
  }

  terrain(r: TerrainRequest): TerrainDelivery | undefined {
    const tile = findTile(this.world, r.kind, r.tile_x, r.tile_z);
    if (!tile) return undefined;
    const finer = r.finer.map((f) => findTile(this.world, f.kind, f.tile_x, f.tile_z));
    if (finer.some((f) => !f)) return undefined;
    const neighbours = (this.world.terrain as Tile[]).filter((t) => t.kind === tile.kind && Math.abs(t.tile_x - tile.tile_x) <= 1 && Math.abs(t.tile_z - tile.tile_z) <= 1 && t !== tile);
    return buildTerrainTile(tile, finer as Tile[], this.step, neighbours);
  }

  cover(r: CoverRequest): Record<string, unknown> | undefined {
    const tile = findTile(this.world, r.kind, r.tile_x, r.tile_z);
    if (!tile) return undefined;
    const span = tile.cells * tile.spacing_m;
    // Every cover tile whose square meets the tile's, in the world's order: a
    // tile lying across two cover tiles reads each point's class from the one holding it.
    const coverTiles = (this.world.cover ?? []).filter((c: { tile_x: number; tile_z: number; cell_m: number }) => {
      const size = 40 * c.cell_m;
      return c.tile_x * size < (tile.tile_x + 1) * span && (c.tile_x + 1) * size > tile.tile_x * span && c.tile_z * size < (tile.tile_z + 1) * span && (c.tile_z + 1) * size > tile.tile_z * span;
    });
    const raster = r.raster ? wayEdgeRaster(tile, this.wayEdges) : undefined;
    const place = this.world.kind !== "arena";
    const level = r.level as CoverLevel;
    const instances = growCover({ tile, coverTiles, level, place, road: this.roadDistance, raster });
    const parts = coverDelivery(instances, level !== "off" && place), along = (x: number, z: number) => this.chunkPlan.index.routeDistanceAt(x, z);
    const out: Record<string, unknown> = { sprites: inRouteOrder(parts.sprites, along), stones: inRouteOrder(parts.stones, along) };
    if (raster) out.raster = raster;
    return out;
  }

  pavement(r: PavementRequest): PavementDelivery | undefined {
    return this.world.kind === "arena" ? undefined : buildPavementChunk(this.world, r);
  }

  distantTrees(r: DistantTreesRequest): DistantTreesDelivery | undefined {
    return packDistantTrees(this.world, r);
  }

  pavingTextures(r: PavingTexturesRequest): PavingTextures {
    return buildPavingTextures(r);
  }

  skyline(r: { vernacular?: string }): SkylineDelivery | undefined {
    // The towers are laid in the named style's slots, as the scene's skyline materials are made from them.
    const builder = this.chunkBuilder(r.vernacular);
    return builder ? buildSkyline(this.chunkPlan, builder.slots) : undefined;
  }

  chunk(r: ChunkRequest): ChunkDelivery | undefined {
    return this.chunkBuilder(r.vernacular, r.detail, r.drawUnseen === true)?.build(r.chunk, r);
  }
}

export const jobKeyOf = { terrain: terrainKey, cover: coverKey };
