import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { WorldScene } from "./scene";
import { packDistantTrees } from "./distant-trees";

describe("the distant forest in the water's mirror", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  const scene = new WorldScene(world, { viewDistance: "far", groundDetail: "off", treeDetail: "high", log: () => {} });
  let passes = 0;
  do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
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
        const kept = of.reduce((a, s) => a + s.kept, 0), count = mesh.count;
        expect(mesh.userData.kept).toBe(kept);
        expect(kept).toBeLessThan(count);
        // The first `kept` instances stand where the kept trees stand.
        const where = new Set(of.flatMap((s) => Array.from({ length: s.kept }, (_, i) => `${s.trees[4 * i].toFixed(2)}:${s.trees[4 * i + 2].toFixed(2)}`)));
        const m = new THREE.Matrix4(), p = new THREE.Vector3();
        for (let i = 0; i < kept; i++) { mesh.getMatrixAt(i, m); p.setFromMatrixPosition(m); expect(where.has(`${p.x.toFixed(2)}:${p.z.toFixed(2)}`)).toBe(true); }
        mesh.onBeforeRender(renderer, scene.scene, mirror, geometry, material, group);
        expect(mesh.count).toBe(kept);
        mesh.onAfterRender(renderer, scene.scene, mirror, geometry, material, group);
        expect(mesh.count).toBe(count);
        mesh.onBeforeRender(renderer, scene.scene, plain, geometry, material, group);
        expect(mesh.count).toBe(count);
      }
    }
  });
});
