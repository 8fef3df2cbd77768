// The distant forest: each wanted far tile's trees packed into one drawing
// per kind of tree, packed again whenever the finer tiles inside it change.

import * as THREE from "three";
import type { Delivered } from "./service";
import { addShaderPatch, withHaze } from "./shaders";
import type { Tile } from "./terrain";
import { distantKey, distantListOf, midsOf, packDistantTrees, type DistantTreesDelivery } from "./distant-trees";
import { deliveredOf, failureOf, type StreamHost } from "./stream-host";
import type { ChunkUploads, UploadTicket } from "./uploads";
import { TREE_SHAPES, TREE_TOP_M } from "./trees";

// Stretched up from its foot until its top is the height a tree's silhouette reaches at scale 1,
// the same as the near trees' (a coarse ball's top vertex stands lower than its radius).
function reaching(g: THREE.BufferGeometry, top: number): THREE.BufferGeometry {
  g.computeBoundingBox();
  const { min, max } = g.boundingBox!;
  g.translate(0, -min.y, 0).scale(1, (top - min.y) / (max.y - min.y), 1).translate(0, min.y, 0);
  g.computeBoundingBox();
  return g;
}
export const forestGeometry = {
  conifer: reaching(new THREE.ConeGeometry(2.4, 9.5, 6).translate(0, 4.75, 0), TREE_TOP_M.conifer),
  broadleaf: reaching(new THREE.IcosahedronGeometry(4.2, 0).scale(1, 0.9, 1).translate(0, 5, 0), TREE_TOP_M.broadleaf),
};
const FOREST_COLOURS = { conifer: new THREE.Color(TREE_SHAPES.conifer.colour), broadleaf: new THREE.Color(TREE_SHAPES.broadleaf.colour) };
// The most a silhouette reaches from its foot (the tallest cone at the largest scale).
const TREE_REACH_M = 9.5 * 1.8;

// What the forest's shader reads: the level (0 "standard", 1 "high") and the reach (the fog far).
export interface ForestUniforms { forestHigh: { value: number }; forestReach: { value: number } }

// Each tree is its packed four floats (an instanced attribute); the shader
// turns, scales and places the silhouette and drops trees past the reach.
// At "high" the silhouettes get a second shade (a darker half of the trees,
// by a hash of their place) and shrink away over the last eighth of the
// reach rather than being cut off at its edge.
function forestMaterial(colour: THREE.Color, uniforms: ForestUniforms): THREE.MeshStandardMaterial {
  const material = withHaze(new THREE.MeshStandardMaterial({ color: colour.clone(), roughness: 1, flatShading: true }));
  return addShaderPatch(material, "forest", (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", `#include <common>
        attribute vec4 tree;
        uniform float forestHigh, forestReach;
        varying float vForestShade;`)
      .replace("#include <begin_vertex>", `
        float yawByte = floor(tree.w);
        float treeYaw = yawByte / 256.0 * 6.28318530718;
        float treeScale = 1.1 + 0.7 * floor((tree.w - yawByte) * 256.0 + 0.5) / 255.0;
        float treeAlong = length((modelMatrix * vec4(tree.xyz, 1.0)).xyz - cameraPosition);
        float treeBand = forestHigh > 0.5 ? clamp((forestReach - treeAlong) / (0.125 * forestReach), 0.0, 1.0) : step(treeAlong, forestReach);
        float treeC = cos(treeYaw), treeS = sin(treeYaw);
        vec3 transformed = vec3(treeC * position.x + treeS * position.z, position.y, treeC * position.z - treeS * position.x) * (treeScale * treeBand) + tree.xyz;
        vForestShade = forestHigh > 0.5 && fract(sin(dot(tree.xz, vec2(12.9898, 78.233))) * 43758.5453) < 0.5 ? 0.78 : 1.0;`);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", "#include <common>\nvarying float vForestShade;")
      .replace("#include <color_fragment>", "#include <color_fragment>\ndiffuseColor.rgb *= vForestShade;");
  });
}

// One kind of tree's drawing for a tile: its trees (kept first) and how many are kept.
interface KindPart { kind: keyof typeof forestGeometry; trees: Float32Array; count: number; kept: number; sphere: THREE.Sphere }

interface Packing { key: string; meshes: THREE.Mesh[]; ticket?: UploadTicket }

export class ForestStream {
  private forest = new Map<string, Packing>();   // far tile → its packing drawn
  // far tile → a newer packing on its way to the GPU (the one drawn stays until it lands)
  private queued = new Map<string, { key: string; parts: KindPart[]; ticket: UploadTicket }>();
  private asked = new Map<string, string>();
  private failed = new Set<string>();
  private gpuUploads?: ChunkUploads;
  readonly uniforms: ForestUniforms = { forestHigh: { value: 0 }, forestReach: { value: Infinity } };
  readonly materials = {
    conifer: forestMaterial(FOREST_COLOURS.conifer, this.uniforms),
    broadleaf: forestMaterial(FOREST_COLOURS.broadleaf, this.uniforms),
  };

  constructor(private readonly host: StreamHost) {}

  // The look's tint over each kind's colour.
  tint(tint: readonly number[]): void {
    for (const kind of ["conifer", "broadleaf"] as const) {
      const base = FOREST_COLOURS[kind];
      this.materials[kind].color.setRGB(base.r * tint[0], base.g * tint[1], base.b * tint[2]);
    }
  }

  // With WebGL 2, the packed trees reach the GPU through the chunks' upload queue.
  attachUploads(uploads: ChunkUploads): void {
    this.gpuUploads = uploads;
  }

  forget(): void {
    this.asked.clear();
    this.failed.clear();
  }

  // A restored context: the uploaded packings lost their buffers and are packed again.
  gpuWasReset(): void {
    this.queued.clear();
    for (const [id, f] of [...this.forest]) if (f.ticket) this.drop(id);
  }

  // None at tree detail "low".
  stream(wantedTiles: Tile[], deliveries: Delivered[]): void {
    const host = this.host, world = host.world;
    this.uniforms.forestHigh.value = host.treeDetail === "high" ? 1 : 0;
    this.uniforms.forestReach.value = host.window.fogFarM;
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
    for (const [id, q] of [...this.queued]) if (wanted.get(id)?.key !== q.key) this.unqueue(id);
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
      this.place(id, del.key, delivery);
    }
    for (const [id, w] of wanted) {
      if (this.forest.get(id)?.key === w.key || this.queued.get(id)?.key === w.key || this.asked.get(id) === w.key) continue;
      const request = { tile_x: w.tile.tile_x, tile_z: w.tile.tile_z, mids: w.mids };
      if (host.service && !this.failed.has(w.key)) {
        host.service.request(w.key, { type: "distant-trees", request });
        this.asked.set(id, w.key);
        host.waiting = true;
        continue;
      }
      const packed = packDistantTrees(world, request);
      if (packed) this.place(id, w.key, packed);
    }
    this.showUploaded();
  }

  // The packings whose upload finished replace the ones drawn; the rest keep the passes coming.
  showUploaded(): void {
    for (const [id, q] of [...this.queued]) {
      if (!q.ticket.done) continue;
      this.queued.delete(id);
      this.show(id, q.key, q.parts, q.ticket);
    }
    if (this.queued.size > 0) this.host.pending = true;
  }

  // One drawing per kind of tree for the whole tile, however many silhouettes
  // it has: every silhouette's kept trees first, then the rest.
  private place(id: string, key: string, delivery: DistantTreesDelivery): void {
    const kinds = [...new Set(delivery.silhouettes.filter((s) => s.count > 0).map((s) => s.kind))];
    const parts = kinds.map((kind): KindPart => {
      const of = delivery.silhouettes.filter((s) => s.kind === kind && s.count > 0);
      const count = of.reduce((a, s) => a + s.count, 0), kept = of.reduce((a, s) => a + s.kept, 0);
      const trees = new Float32Array(4 * count);
      let at = 0;
      for (const s of of) { trees.set(s.trees.subarray(0, 4 * s.kept), at); at += 4 * s.kept; }
      for (const s of of) { trees.set(s.trees.subarray(4 * s.kept, 4 * s.count), at); at += 4 * (s.count - s.kept); }
      return { kind, trees, count, kept, sphere: sphereOf(trees) };
    });
    this.unqueue(id);
    if (!this.gpuUploads) { this.show(id, key, parts); return; }
    const ticket = this.gpuUploads.enqueueBuffers(parts.map((p) => ({ data: p.trees })));
    this.queued.set(id, { key, parts, ticket });
    this.host.pending = true;
  }

  private show(id: string, key: string, parts: KindPart[], ticket?: UploadTicket): void {
    this.drop(id);
    const meshes = parts.map((p, i) => {
      const g = new THREE.InstancedBufferGeometry().copy(forestGeometry[p.kind] as unknown as THREE.InstancedBufferGeometry);
      if (ticket) {
        const buffer = ticket.arrays[i].buffer!;
        const attr = Object.assign(new THREE.GLBufferAttribute(buffer, 0x1406 /* FLOAT */, 4, 4, p.count), { isInstancedBufferAttribute: true, meshPerAttribute: 1 });
        g.setAttribute("tree", attr as unknown as THREE.BufferAttribute);
      } else {
        g.setAttribute("tree", new THREE.InstancedBufferAttribute(p.trees, 4));
      }
      const { count, kept } = p;
      g.instanceCount = count;
      g.boundingSphere = p.sphere;
      const mesh = new THREE.Mesh(g, this.materials[p.kind]);
      // The water's mirror (a small texture) shows the kept trees only.
      mesh.onBeforeRender = (_r, _s, camera) => { g.instanceCount = camera.userData.mirror === true ? kept : count; };
      mesh.onAfterRender = () => { g.instanceCount = count; };
      mesh.userData.kept = kept;
      this.host.addStreamed(mesh);
      return mesh;
    });
    this.forest.set(id, { key, meshes, ticket });
  }

  private unqueue(id: string): void {
    const q = this.queued.get(id);
    if (q) this.gpuUploads?.cancelBuffers(q.ticket);
    this.queued.delete(id);
  }

  private drop(id: string): void {
    const f = this.forest.get(id);
    if (!f) return;
    for (const mesh of f.meshes) { mesh.removeFromParent(); mesh.geometry.dispose(); }
    if (f.ticket) this.gpuUploads?.cancelBuffers(f.ticket);
    this.forest.delete(id);
  }

  // Each far tile's packing drawn, and those still uploading (for the tests).
  get packings(): IterableIterator<Packing> {
    return this.forest.values();
  }
  get uploading(): number {
    return this.queued.size;
  }

  get tilesDrawn(): number {
    return this.forest.size;
  }

  get treesDrawn(): number {
    let n = 0;
    for (const f of this.forest.values()) for (const m of f.meshes) n += (m.geometry as THREE.InstancedBufferGeometry).instanceCount;
    return n;
  }

  dispose(): void {
    for (const id of [...this.queued.keys()]) this.unqueue(id);
    for (const id of [...this.forest.keys()]) this.drop(id);
  }
}

// Around a tile's trees, with room for the tallest silhouette.
function sphereOf(trees: Float32Array): THREE.Sphere {
  const box = new THREE.Box3(), p = new THREE.Vector3();
  for (let i = 0; i < trees.length; i += 4) box.expandByPoint(p.set(trees[i], trees[i + 1], trees[i + 2]));
  const sphere = box.getBoundingSphere(new THREE.Sphere());
  sphere.radius += TREE_REACH_M;
  return sphere;
}
