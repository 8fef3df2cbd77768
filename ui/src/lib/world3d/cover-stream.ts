// The ground cover near the rider: sprites and stones per fine terrain tile,
// asked of the build worker, or built here one tile a pass when nothing else
// is owed.

import * as THREE from "three";
import { type CoverLevel } from "./cover";
import { withCoverAtlas } from "./cover-atlas";
import { coverKey } from "./keys";
import type { WorldContext } from "./protocol";
import type { Delivered } from "./service";
import { withHaze } from "./shaders";
import { tileSpan, type Tile } from "./terrain";
import { tileMeets } from "./terrain-stream";
import { instancedFrom, mergedInstances, runWithin, showInstanceRun } from "./scene-meshes";
import { COVER_BEHIND_M } from "./budgets";
import { routeWindows } from "../world/queries";
import type { StreamHost } from "./stream-host";

const MAX_COVER_SPACING = 12;

const spriteGeometry = (() => {
  const a = new THREE.PlaneGeometry(0.186, 0.3);
  a.translate(0, 0.15, 0);
  const b = a.clone().rotateY(Math.PI / 2);
  const g = new THREE.BufferGeometry();
  const pos = new Float32Array([...a.attributes.position.array, ...b.attributes.position.array]);
  const nrm = new Float32Array(pos.length / 3 * 3).map((_, i) => (i % 3 === 1 ? 1 : 0));
  const uv = new Float32Array([...a.attributes.uv.array, ...b.attributes.uv.array]);
  g.setAttribute("position", new THREE.BufferAttribute(pos, 3));
  g.setAttribute("normal", new THREE.BufferAttribute(nrm, 3));
  g.setAttribute("spriteUv", new THREE.BufferAttribute(uv, 2));
  g.setIndex([0, 2, 1, 2, 3, 1, 4, 6, 5, 6, 7, 5]);
  return g;
})();
const stoneGeometry = new THREE.IcosahedronGeometry(1, 0);

// The ground detail a scene starts at when none is asked for.
export const DEFAULT_GROUND_DETAIL: CoverLevel = "standard";

// Ground cover grows only in "place" worlds, and there at ground detail "low" and above.
export function coverLevelOf(kind: string | undefined, groundDetail: CoverLevel): CoverLevel {
  return kind === "place" && groundDetail !== "off" ? groundDetail : "off";
}

export class CoverStream {
  readonly cover = new Map<string, THREE.Object3D>();
  private asked = new Set<string>();
  private failed = new Set<string>();
  readonly coverMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x6a9a3a, roughness: 1, side: THREE.DoubleSide }));
  // Ranked cover draws its sprites from the atlas; level "off" stays plain.
  readonly coverAtlasMaterial = withCoverAtlas(withHaze(new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 1, side: THREE.DoubleSide })));
  readonly stoneMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x8c8577, roughness: 0.9 }));
  // Stones baked into one mesh carry their grey on their vertices.
  readonly mergedStoneMaterial = withHaze(new THREE.MeshStandardMaterial({ color: 0x8c8577, roughness: 0.9, vertexColors: true }));

  constructor(private readonly host: StreamHost) {
    // The stones' programs (with and without instance colours) are built with
    // the scene's at start, not when the first stones stream in after ready.
    for (const coloured of [false, true]) {
      const warm = new THREE.InstancedMesh(stoneGeometry, this.stoneMaterial, 0);
      if (coloured) warm.instanceColor = new THREE.InstancedBufferAttribute(new Float32Array(3), 3);
      warm.visible = false;
      warm.name = "cover stones warm-up";
      host.scene.add(warm);
    }
  }

  // Tiles whose jobs failed, built here although a service lives.
  get failedCount(): number { return this.failed.size; }

  forget(): void {
    this.asked.clear();
    this.failed.clear();
  }

  // Drops the cover (built or asked for) of the tiles whose square meets the
  // box, so the next pass grows it again: after a water edit.
  dropWhere(box: [number, number, number, number]): void {
    const meets = (key: string) => tileMeets(this.host.world, key.split(":").slice(1, 4).join(":"), box);
    for (const key of [...this.cover.keys()]) if (meets(key)) this.drop(key);
    for (const key of [...this.asked]) if (meets(key)) { this.host.service?.cancel(key); this.asked.delete(key); }
    for (const key of [...this.failed]) if (meets(key)) this.failed.delete(key);
  }

  // Every tile drops, for a new ground detail.
  dropAll(): void {
    for (const key of [...this.cover.keys()]) this.drop(key);
  }

  // The cover materials under the look's palette tint.
  tint(tint: number[]): void {
    this.coverMaterial.color.setRGB(0.42 * tint[0], 0.6 * tint[1], 0.25 * tint[2]);
    this.coverAtlasMaterial.color.setRGB(tint[0], tint[1], tint[2]);
    this.stoneMaterial.color.setRGB(0.55 * tint[0], 0.52 * tint[1], 0.47 * tint[2]);
    this.mergedStoneMaterial.color.copy(this.stoneMaterial.color);
  }

  stream(d: number, deliveries: Delivered[], overBudget: () => boolean): void {
    const host = this.host, world = host.world, path = host.path;
    const here = path.at(d);
    if (!here) return;
    const level = coverLevelOf(world.kind, host.groundDetail);
    const raster = level !== "off";
    const behind = path.at(d - 90), ahead = path.at(d + Math.min(260, host.window.aheadM));
    const pts = [here, behind, ahead].filter(Boolean) as { x: number; z: number }[];
    for (let s = d - 90; s <= d + 260; s += 10) { const p = path.at(s); if (p) pts.push(p); }
    const minX = Math.min(...pts.map((p) => p.x)), maxX = Math.max(...pts.map((p) => p.x));
    const minZ = Math.min(...pts.map((p) => p.z)), maxZ = Math.max(...pts.map((p) => p.z));
    const tiles = (world.terrain as Tile[]).filter((t) => {
      if (t.spacing_m > MAX_COVER_SPACING) return false;
      const s = tileSpan(t);
      return t.tile_x * s <= maxX && (t.tile_x + 1) * s >= minX && t.tile_z * s <= maxZ && (t.tile_z + 1) * s >= minZ;
    });
    const centre = (t: Tile) => { const s = tileSpan(t); return Math.hypot((t.tile_x + 0.5) * s - here.x, (t.tile_z + 0.5) * s - here.z); };
    tiles.sort((a, b) => centre(a) - centre(b));
    const wanted = new Map(tiles.map((t) => [coverKey(t, level, raster), t]));
    host.wanted.cover = wanted.size;
    for (const del of deliveries) {
      this.asked.delete(del.key);
      if (!wanted.has(del.key)) continue;
      if ("error" in del || !del.delivery) {
        host.log(`build worker: ground cover for ${del.key} failed (${"error" in del ? del.error : "no tile"}) — building it here`);
        this.failed.add(del.key);
        continue;
      }
      this.install(del.key, del.delivery as ReturnType<WorldContext["cover"]>);
    }
    let built = false;
    const service = host.service;
    for (const [key, t] of wanted) {
      if (this.cover.has(key)) continue;
      if (service && !this.failed.has(key)) {
        if (!this.asked.has(key)) {
          service.request(key, { type: "cover", request: { kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z, level, raster } });
          this.asked.add(key);
        }
        host.waiting = true;
        continue;
      }
      // Here at most one tile per pass, only when nothing else is pending
      // (a tile whose job failed is built in the next pass that has room).
      if (built || (host.pending && !this.failed.has(key)) || overBudget()) { host.pending = true; continue; }
      this.install(key, host.ctx.cover({ kind: t.kind, tile_x: t.tile_x, tile_z: t.tile_z, level, raster }));
      built = true;
    }
    for (const key of [...this.asked]) if (!wanted.has(key)) { service?.cancel(key); this.asked.delete(key); }
    for (const key of [...this.cover.keys()]) if (!wanted.has(key)) this.drop(key);
    this.skipOutOfReach(d);
  }

  // View-based skipping of the cover: only the run of each tile's sprites and
  // stones (merged, or instanced) between just behind the rider and the
  // budget's reach ahead is drawn.
  private skipOutOfReach(d: number): void {
    const ahead = this.host.budget?.coverAheadM;
    if (ahead === null || ahead === undefined) return;
    // A window of its own (the map pictures, the free camera) sees all of it.
    const windows = this.host.explicitWindow ? [[-Infinity, Infinity] as [number, number]] : routeWindows(this.host.world, d, COVER_BEHIND_M, ahead);
    for (const group of this.cover.values()) {
      for (const o of group.children) {
        const distances = o.userData.distances as Float64Array | undefined;
        if (!(o instanceof THREE.Mesh) || !distances) continue;
        const [first, end] = runWithin(distances, windows);
        if (o instanceof THREE.InstancedMesh) { showInstanceRun(o, first, end); continue; }
        const per = o.userData.perInstance as number;
        o.geometry.setDrawRange(first * per, (end - first) * per);
        o.visible = end > first;
      }
    }
  }

  private install(key: string, del: Record<string, unknown> | undefined): void {
    const group = new THREE.Group();
    type Part = { count: number; matrices: Float32Array; colors?: Float32Array; distances: Float64Array };
    // Where the frame's budget asks for merged cover, each tile's sprites
    // and stones are one plain mesh apiece rather than instanced draws.
    const merged = this.host.budget?.mergedCover === true;
    const add = (part: Part | undefined, geometry: THREE.BufferGeometry, material: THREE.Material) => {
      if (!part || !part.count) return;
      // Delivered in route order, so that the stretch ahead of the rider is one run of the index (or of the instances).
      const ordered = { distances: part.distances, matrices: part.matrices, per: part.colors };
      if (merged) {
        const atlas = material === this.coverAtlasMaterial;
        const colours = ordered.per ? { name: atlas ? "coverPick" : "color", array: ordered.per, itemSize: 3 } : undefined;
        const mesh = new THREE.Mesh(mergedInstances(geometry, ordered.matrices, part.count, colours), !atlas && part.colors ? this.mergedStoneMaterial : material);
        mesh.userData.ownGeometry = true;
        mesh.userData.distances = ordered.distances;
        mesh.userData.perInstance = geometry.getIndex()?.count ?? geometry.getAttribute("position").count;
        group.add(mesh);
        return;
      }
      const mesh = instancedFrom(geometry, material, ordered.matrices, part.count);
      mesh.userData.distances = ordered.distances;
      if (ordered.per && material === this.coverAtlasMaterial) {
        // The sprite's atlas column, lush and bright: on a per-mesh copy of
        // the shared geometry, so each tile carries its own instances.
        mesh.geometry = geometry.clone();
        mesh.geometry.setAttribute("coverPick", new THREE.InstancedBufferAttribute(ordered.per, 3));
        mesh.userData.ownGeometry = true;
      } else if (ordered.per) {
        mesh.instanceColor = new THREE.InstancedBufferAttribute(ordered.per, 3);
      }
      group.add(mesh);
    };
    const sprites = del?.sprites as Part | undefined;
    add(sprites, spriteGeometry, sprites?.colors ? this.coverAtlasMaterial : this.coverMaterial);
    add(del?.stones as Part | undefined, stoneGeometry, this.stoneMaterial);
    this.host.addStreamed(group);
    this.cover.set(key, group);
  }

  private drop(key: string): void {
    const g = this.cover.get(key);
    if (!g) return;
    g.removeFromParent();
    g.traverse((o) => {
      if (!(o instanceof THREE.Mesh)) return;
      if (o.userData.ownGeometry) o.geometry.dispose();
      if (o instanceof THREE.InstancedMesh) { showInstanceRun(o, 0, 0); o.dispose(); }
    });
    this.cover.delete(key);
  }

  dispose(): void {
    this.dropAll();
  }
}
