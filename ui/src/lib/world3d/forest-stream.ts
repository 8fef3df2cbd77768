// The distant forest: each wanted far tile's trees packed into one drawing
// per kind of tree, packed again whenever the finer tiles inside it change.

import * as THREE from "three";
import type { Delivered } from "./service";
import { withHaze } from "./shaders";
import type { Tile } from "./terrain";
import { distantKey, distantListOf, midsOf, packDistantTrees, unpackYawScale, type DistantTreesDelivery } from "./distant-trees";
import { instancedFrom } from "./scene-meshes";
import { deliveredOf, failureOf, type StreamHost } from "./stream-host";

const forestGeometry = {
  conifer: new THREE.ConeGeometry(2.4, 9.5, 6).translate(0, 4.75, 0),
  broadleaf: new THREE.IcosahedronGeometry(4.2, 0).scale(1, 0.9, 1).translate(0, 5, 0),
};

export class ForestStream {
  private forest = new Map<string, { key: string; meshes: THREE.InstancedMesh[] }>();   // far tile → its packing
  private asked = new Map<string, string>();
  private failed = new Set<string>();
  readonly materials = {
    conifer: withHaze(new THREE.MeshStandardMaterial({ color: 0x2f7d32, roughness: 1, flatShading: true })),
    broadleaf: withHaze(new THREE.MeshStandardMaterial({ color: 0x4a9e46, roughness: 1, flatShading: true })),
  };

  constructor(private readonly host: StreamHost) {}

  forget(): void {
    this.asked.clear();
    this.failed.clear();
  }

  // None at tree detail "low".
  stream(wantedTiles: Tile[], deliveries: Delivered[]): void {
    const host = this.host, world = host.world;
    const wanted = new Map<string, { tile: Tile; key: string; mids: ReturnType<typeof midsOf> }>();
    if (host.treeDetail !== "low") {
      for (const tile of wantedTiles) {
        if (tile.kind !== "far" || !distantListOf(world, tile.tile_x, tile.tile_z)) continue;
        const mids = midsOf(tile, wantedTiles);
        wanted.set(`${tile.tile_x}:${tile.tile_z}`, { tile, mids, key: distantKey(tile, mids) });
      }
    }
    // A tile still wanted keeps its old packing until the new one lands.
    for (const id of [...this.forest.keys()]) if (!wanted.has(id)) this.drop(id);
    for (const [id, key] of [...this.asked]) if (wanted.get(id)?.key !== key) { host.service?.cancel(key); this.asked.delete(id); }
    for (const del of deliveries) {
      const id = [...wanted].find(([, w]) => w.key === del.key)?.[0];
      if (id === undefined) continue;
      this.asked.delete(id);
      const delivery = deliveredOf<DistantTreesDelivery>(del);
      if (!delivery) {
        host.log(`build worker: distant trees ${del.key} failed (${failureOf(del)}) — packing them here`);
        this.failed.add(del.key);
        continue;
      }
      this.install(id, del.key, delivery);
    }
    for (const [id, w] of wanted) {
      if (this.forest.get(id)?.key === w.key || this.asked.get(id) === w.key) continue;
      const request = { tile_x: w.tile.tile_x, tile_z: w.tile.tile_z, mids: w.mids };
      if (host.service && !this.failed.has(w.key)) {
        host.service.request(w.key, { type: "distant-trees", request });
        this.asked.set(id, w.key);
        host.pending = true;
        continue;
      }
      const packed = packDistantTrees(world, request);
      if (packed) this.install(id, w.key, packed);
    }
  }

  private install(id: string, key: string, delivery: DistantTreesDelivery): void {
    this.drop(id);
    const m = new THREE.Matrix4(), q = new THREE.Quaternion(), up = new THREE.Vector3(0, 1, 0), pos = new THREE.Vector3(), size = new THREE.Vector3();
    // One drawing per kind of tree for the whole tile, however many silhouettes
    // it has: every silhouette's kept trees first, then the rest.
    const kinds = [...new Set(delivery.silhouettes.filter((s) => s.count > 0).map((s) => s.kind))];
    const meshes = kinds.map((kind) => {
      const of = delivery.silhouettes.filter((s) => s.kind === kind && s.count > 0);
      const count = of.reduce((a, s) => a + s.count, 0), kept = of.reduce((a, s) => a + s.kept, 0);
      const matrices = new Float32Array(16 * count);
      let at = 0;
      for (const keptPart of [true, false]) {
        for (const s of of) {
          for (let i = keptPart ? 0 : s.kept; i < (keptPart ? s.kept : s.count); i++, at++) {
            const { yaw, scale } = unpackYawScale(s.trees[4 * i + 3]);
            m.compose(pos.set(s.trees[4 * i], s.trees[4 * i + 1], s.trees[4 * i + 2]), q.setFromAxisAngle(up, yaw), size.setScalar(scale));
            m.toArray(matrices, 16 * at);
          }
        }
      }
      const mesh = instancedFrom(forestGeometry[kind], this.materials[kind], matrices, count);
      // The water's mirror (a small texture) shows the kept trees only.
      mesh.onBeforeRender = (_r, _s, camera) => { mesh.count = camera.userData.mirror === true ? kept : count; };
      mesh.onAfterRender = () => { mesh.count = count; };
      mesh.userData.kept = kept;
      this.host.addStreamed(mesh);
      return mesh;
    });
    this.forest.set(id, { key, meshes });
  }

  private drop(id: string): void {
    for (const mesh of this.forest.get(id)?.meshes ?? []) { mesh.removeFromParent(); mesh.dispose(); }
    this.forest.delete(id);
  }

  // Each far tile's packing (for the tests).
  get packings(): IterableIterator<{ key: string; meshes: THREE.InstancedMesh[] }> {
    return this.forest.values();
  }

  get treesDrawn(): number {
    let n = 0;
    for (const f of this.forest.values()) for (const m of f.meshes) n += m.count;
    return n;
  }

  dispose(): void {
    for (const id of [...this.forest.keys()]) this.drop(id);
  }
}
