import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { WorldScene } from "./scene";
import { distantListOf, midsOf, packDistantTrees } from "./distant-trees";
import { ForestStream } from "./forest-stream";
import type { StreamHost } from "./stream-host";
import { findTile, type Tile } from "./terrain";
import { ChunkUploads, type UploadGl } from "./uploads";

const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });

const settle = (scene: WorldScene) => {
  let passes = 0;
  do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
};

const treeAttr = (mesh: THREE.Mesh) => mesh.geometry.getAttribute("tree") as THREE.InstancedBufferAttribute;
const instances = (mesh: THREE.Mesh) => (mesh.geometry as THREE.InstancedBufferGeometry).instanceCount;

describe("the distant forest in the water's mirror", () => {
  const scene = new WorldScene(world, { viewDistance: "far", groundDetail: "off", treeDetail: "high", log: () => {} });
  settle(scene);
  const packings = [...scene.forestStream.packings];

  it("puts every silhouette's kept trees first in its kind's drawing, and draws only those for the mirror", () => {
    expect(packings.length).toBeGreaterThan(0);
    const mirror = Object.assign(new THREE.PerspectiveCamera(), { userData: { mirror: true } });
    const plain = new THREE.PerspectiveCamera();
    const renderer = {} as THREE.WebGLRenderer, geometry = new THREE.BufferGeometry(), material = new THREE.MeshBasicMaterial(), group = null as unknown as THREE.Group;
    for (const f of packings) {
      const key = f.key.split("|")[0].split(":");
      const packed = packDistantTrees(world, { tile_x: Number(key[2]), tile_z: Number(key[3]), mids: f.key.split("|")[1] ? f.key.split("|")[1].split(",").map((m) => { const [kind, x, z] = m.split(":"); return { kind, tile_x: Number(x), tile_z: Number(z) }; }) : [] })!;
      for (const mesh of f.meshes) {
        const kind = mesh.material === scene.forestStream.materials.conifer ? "conifer" : "broadleaf";
        const of = packed.silhouettes.filter((s) => s.kind === kind && s.count > 0);
        const kept = of.reduce((a, s) => a + s.kept, 0), count = instances(mesh);
        expect(mesh.userData.kept).toBe(kept);
        expect(kept).toBeLessThan(count);
        // The first `kept` instances are the kept trees, packed floats as delivered.
        const where = new Set(of.flatMap((s) => Array.from({ length: s.kept }, (_, i) => `${s.trees[4 * i]}:${s.trees[4 * i + 2]}:${s.trees[4 * i + 3]}`)));
        const trees = treeAttr(mesh).array as Float32Array;
        for (let i = 0; i < kept; i++) expect(where.has(`${trees[4 * i]}:${trees[4 * i + 2]}:${trees[4 * i + 3]}`)).toBe(true);
        mesh.onBeforeRender(renderer, scene.scene, mirror, geometry, material, group);
        expect(instances(mesh)).toBe(kept);
        mesh.onAfterRender(renderer, scene.scene, mirror, geometry, material, group);
        expect(instances(mesh)).toBe(count);
        mesh.onBeforeRender(renderer, scene.scene, plain, geometry, material, group);
        expect(instances(mesh)).toBe(count);
        // Every tree stands inside the drawing's sphere, so culling never hides one that shows.
        const sphere = mesh.geometry.boundingSphere!;
        for (let i = 0; i < count; i++) expect(sphere.containsPoint(new THREE.Vector3(trees[4 * i], trees[4 * i + 1], trees[4 * i + 2]))).toBe(true);
      }
    }
  });
});

describe("the forest's level and reach as shader inputs", () => {
  it("follows the tree detail without packing again, and its reach follows the fog far", () => {
    const scene = new WorldScene(world, { viewDistance: "far", groundDetail: "off", treeDetail: "standard", log: () => {} });
    settle(scene);
    const forest = scene.forestStream, first = [...forest.packings].flatMap((f) => f.meshes);
    expect(first.length).toBeGreaterThan(0);
    const cases: { detail: string; view?: "near" | "medium" | "far"; high?: number; drawn: boolean }[] = [
      { detail: "high", high: 1, drawn: true },
      { detail: "standard", high: 0, drawn: true },
      { detail: "high", view: "near", high: 1, drawn: true },
      { detail: "standard", view: "medium", high: 0, drawn: true },
      { detail: "low", view: "far", drawn: false },
    ];
    for (const c of cases) {
      scene.setTreeDetail(c.detail);
      if (c.view) scene.setViewDistance(c.view);
      settle(scene);
      expect(forest.uniforms.forestReach.value, `${c.detail} ${c.view}`).toBe(scene.window.fogFarM);
      if (!c.drawn) { expect([...forest.packings]).toEqual([]); expect(scene.distantTreesDrawn).toBe(0); continue; }
      expect(forest.uniforms.forestHigh.value, c.detail).toBe(c.high);
      if (!c.view) expect([...forest.packings].flatMap((f) => f.meshes)).toEqual(first);   // the same drawings: no repacking
    }
    // The reach differs between the view distances, so it is really read.
    scene.setTreeDetail("standard"); scene.setViewDistance("near"); settle(scene);
    const near = forest.uniforms.forestReach.value;
    scene.setViewDistance("far"); settle(scene);
    expect(forest.uniforms.forestReach.value).toBeGreaterThan(near);
    expect(scene.distantTreesDrawn).toBeGreaterThan(0);   // back from "low"
  });

  it("hands both materials the same uniforms, under the forest's own program", () => {
    const forest = new ForestStream(host());
    for (const material of Object.values(forest.materials)) {
      const shader = { uniforms: {} as Record<string, THREE.IUniform>, vertexShader: THREE.ShaderLib.standard.vertexShader, fragmentShader: THREE.ShaderLib.standard.fragmentShader };
      material.onBeforeCompile(shader as unknown as THREE.WebGLProgramParametersWithUniforms, {} as THREE.WebGLRenderer);
      expect(shader.uniforms.forestHigh).toBe(forest.uniforms.forestHigh);
      expect(shader.uniforms.forestReach).toBe(forest.uniforms.forestReach);
      expect(shader.vertexShader).toContain("attribute vec4 tree;");
      expect(shader.vertexShader).not.toContain("#include <begin_vertex>");
      expect(shader.fragmentShader).toContain("diffuseColor.rgb *= vForestShade;");
      expect(material.customProgramCacheKey()).toContain("forest");
    }
  });
});

// A context that only hands out buffers and counts the bytes written.
function fakeGl() {
  let next = 1;
  const live = new Set<number>();
  const gl: UploadGl = {
    ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88e4,
    createBuffer: () => { live.add(next); return next++ as unknown as WebGLBuffer; },
    deleteBuffer: (b) => { live.delete(b as unknown as number); },
    bindBuffer: () => {}, bufferData: () => {}, bufferSubData: () => {}, bindVertexArray: () => {},
  };
  return { gl, live };
}

function host(): StreamHost & { added: THREE.Object3D[] } {
  const added: THREE.Object3D[] = [];
  const scene = new THREE.Scene();
  return {
    world, scene, log: () => {}, pending: false, treeDetail: "standard", window: { behindM: 500, aheadM: 2000, fogFarM: 3000 },
    addStreamed: (o: THREE.Object3D) => { scene.add(o); added.push(o); }, added,
  } as unknown as StreamHost & { added: THREE.Object3D[] };
}

describe("the forest's arrays through the upload queue", () => {
  const tiles = world.terrain as Tile[];
  const far = tiles.find((t) => t.kind === "far" && distantListOf(world, t.tile_x, t.tile_z))!;
  // A finer tile inside the far one: drawing it changes the finer tiles, so the far tile is packed again.
  const inside = midsOf(far, tiles)[0];
  const mid = inside && findTile(world, inside.kind, inside.tile_x, inside.tile_z);

  it("draws a packing only once uploaded, keeping the old one until the new one lands", () => {
    expect(far).toBeDefined();
    expect(mid).toBeDefined();
    const h = host(), { gl } = fakeGl(), uploads = new ChunkUploads(gl), forest = new ForestStream(h);
    forest.attachUploads(uploads);
    forest.stream([far], []);
    expect(forest.uploading).toBe(1);
    expect([...forest.packings]).toEqual([]);
    expect(h.pending).toBe(true);                       // the passes keep coming while it uploads
    uploads.step(64);                                   // a slice, not the whole
    forest.stream([far], []);
    expect([...forest.packings]).toEqual([]);
    while (uploads.pending) uploads.step(64);
    forest.stream([far], []);
    const old = [...forest.packings];
    expect(old.length).toBe(1);
    expect(forest.uploading).toBe(0);
    for (const m of old[0].meshes) expect(m.geometry.getAttribute("tree")).toBeInstanceOf(THREE.GLBufferAttribute);
    const drawn = forest.treesDrawn;
    expect(drawn).toBeGreaterThan(0);

    forest.stream([far, mid!], []);
    expect(forest.uploading).toBe(1);
    expect([...forest.packings]).toEqual(old);          // still the old packing
    expect(old[0].meshes.every((m) => m.parent)).toBe(true);
    while (uploads.pending) uploads.step(64);
    forest.stream([far, mid!], []);
    const now = [...forest.packings];
    expect(now.length).toBe(1);
    expect(now[0].key).not.toBe(old[0].key);
    expect(old[0].meshes.every((m) => !m.parent)).toBe(true);
    expect(now[0].meshes.every((m) => m.parent)).toBe(true);
  });

  it("never shows a tile dropped while its upload is queued, and frees its buffers", () => {
    const h = host(), { gl, live } = fakeGl(), uploads = new ChunkUploads(gl), forest = new ForestStream(h);
    forest.attachUploads(uploads);
    forest.stream([far], []);
    uploads.step(64);                                   // part written, buffers allocated
    expect(live.size).toBeGreaterThan(0);
    forest.stream([], []);
    expect(forest.uploading).toBe(0);
    expect(uploads.pending).toBe(0);
    expect(live.size).toBe(0);
    while (uploads.pending) uploads.step();
    forest.stream([], []);
    expect([...forest.packings]).toEqual([]);
    expect(h.added).toEqual([]);
    // Tree detail "low" drops a queued upload the same way.
    forest.stream([far], []);
    (h as { treeDetail: string }).treeDetail = "low";
    forest.stream([far], []);
    expect(uploads.pending).toBe(0);
    expect([...forest.packings]).toEqual([]);
  });

  it("packs again after a restored context, whose uploads were dropped", () => {
    const h = host(), { gl } = fakeGl(), uploads = new ChunkUploads(gl), forest = new ForestStream(h);
    forest.attachUploads(uploads);
    forest.stream([far], []);
    while (uploads.pending) uploads.step();
    forest.stream([far], []);
    expect([...forest.packings].length).toBe(1);
    uploads.cancelAll();
    forest.gpuWasReset();
    expect([...forest.packings]).toEqual([]);
    forest.stream([far], []);
    expect(forest.uploading).toBe(1);
    while (uploads.pending) uploads.step();
    forest.stream([far], []);
    expect([...forest.packings].length).toBe(1);
  });
});
