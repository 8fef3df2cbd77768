import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { WorldScene } from "./scene";
import { FINE_TERRAIN_ALL, FRAME_BUDGETS } from "./budgets";
import { joinTileGeometries } from "./terrain-stream";

describe("coarse terrain merged under a light budget", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  const drawnTerrain = (merged: boolean, fineTerrainBlock: number | null = null) => {
    const scene = new WorldScene(world, { viewDistance: "far", groundDetail: "low", log: () => {} });
    scene.budget = { ...FRAME_BUDGETS.light, mergedCoarseTerrain: merged, fineTerrainBlock };
    let passes = 0;
    do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
    const materials = new Set<THREE.Material>(scene.terrain.materials.values());
    const meshes: THREE.Mesh[] = [];
    scene.scene.traverse((o) => { if (o instanceof THREE.Mesh && materials.has(o.material as THREE.Material)) meshes.push(o); });
    const triangles = meshes.reduce((a, m) => a + m.geometry.index!.count / 3, 0);
    return { scene, meshes, triangles };
  };

  it("draws the same ground in fewer meshes: the fine tiles each, the coarser ones one mesh per region", () => {
    const apart = drawnTerrain(false), merged = drawnTerrain(true);
    expect(merged.scene.tiles.size).toBe(apart.scene.tiles.size);
    expect(merged.triangles).toBe(apart.triangles);
    expect(merged.meshes.length).toBeLessThan(apart.meshes.length);
    expect(merged.meshes.length).toBe(merged.scene.terrain.drawnMeshes);
    const coarse = merged.meshes.filter((m) => m.name === "coarse terrain");
    expect(coarse.length).toBeGreaterThan(0);
    expect(new Set(coarse.map((m) => m.userData.region)).size).toBe(coarse.length);
  });

  it("under the richer presets draws the finest tiles too as one mesh per region, laid block by block for each camera to draw the blocks it meets", () => {
    const apart = drawnTerrain(false), merged = drawnTerrain(true, 2);
    expect(merged.triangles).toBe(apart.triangles);
    const joined = merged.meshes.filter((m) => m.name === "fine terrain blocks");
    const fine = [...apart.scene.tiles.values()].filter((m) => m.userData.spacing === 10);
    expect(joined.length).toBeGreaterThan(0);
    expect(new Set(joined.map((m) => m.userData.region)).size).toBe(joined.length);
    expect(merged.meshes.every((m) => m.name === "fine terrain blocks" || m.name === "coarse terrain")).toBe(true);
    expect(joined.reduce((a, m) => a + m.geometry.getAttribute("position").count, 0)).toBe(fine.reduce((a, m) => a + m.geometry.getAttribute("position").count, 0));
    // Each block a range of the index in turn, within its 2 × 2 tiles (and their relief); a camera that meets one block draws it alone.
    const withBlocks = joined.filter((m) => (m.userData.cells as Float32Array).length > 6);
    expect(withBlocks.length).toBeGreaterThan(0);
    for (const m of joined) {
      const cells = m.userData.cells as Float32Array;
      let at = 0;
      for (let c = 0; c < cells.length; c += 6) {
        expect(cells[c]).toBe(at);
        at += cells[c + 1];
        expect(cells[c + 5]).toBeLessThanOrEqual(Math.hypot(640, 640) / 2 + 200);
      }
      expect(at).toBe(m.geometry.index!.count);
    }
    const m = withBlocks[0], cells = m.userData.cells as Float32Array;
    // Straight down on the first block's far side from the second, seeing 100 m of it.
    const [x1, z1, r1, x2, z2] = [cells[2], cells[4], cells[5], cells[8], cells[10]];
    const away = Math.hypot(x1 - x2, z1 - z2), x = x1 + ((x1 - x2) / away) * (r1 - 60), z = z1 + ((z1 - z2) / away) * (r1 - 60);
    const camera = new THREE.PerspectiveCamera(20, 1, 1, 600);
    camera.position.set(x, cells[3] + 300, z + 0.01);
    camera.lookAt(x, cells[3], z);
    camera.updateMatrixWorld();
    m.updateMatrixWorld();
    const frustum = new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
    expect(m.intersectsFrustum!(frustum)).toBe(true);
    m.onBeforeRender!({} as THREE.WebGLRenderer, {} as THREE.Scene, camera, m.geometry, m.material as THREE.Material, {} as THREE.Group);
    expect(m.geometry.drawRange.count).toBeLessThan(m.geometry.index!.count);
    expect(m.geometry.drawRange.start).toBe(0);
  });

  it("with the finest tiles merged too, draws the same ground in one mesh per region of each level", () => {
    const coarse = drawnTerrain(true), all = drawnTerrain(true, FINE_TERRAIN_ALL);
    expect(all.triangles).toBe(coarse.triangles);
    expect(all.meshes.length).toBeLessThan(coarse.meshes.length);
    expect(all.meshes.length).toBe(all.scene.terrain.drawnMeshes);
    for (const name of ["coarse terrain", "fine terrain"]) {
      const meshes = all.meshes.filter((m) => m.name === name);
      expect(meshes.length).toBeGreaterThan(0);
      expect(new Set(meshes.map((m) => m.userData.region)).size).toBe(meshes.length);
    }
    expect(all.meshes.every((m) => m.name === "coarse terrain" || m.name === "fine terrain")).toBe(true);
  });

  it("joins tile geometries with each tile's indices moved past the vertices before it, inside one sphere", () => {
    const tile = (x: number) => {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.BufferAttribute(Float32Array.from([x, 0, 0, x + 1, 0, 0, x, 0, 1]), 3));
      g.setAttribute("normal", new THREE.BufferAttribute(Float32Array.from([0, 1, 0, 0, 1, 0, 0, 1, 0]), 3));
      g.setAttribute("uv", new THREE.BufferAttribute(Float32Array.from([0, 0, 1, 0, 0, 1]), 2));
      g.setIndex(new THREE.BufferAttribute(Uint16Array.from([0, 2, 1]), 1));
      return g;
    };
    const g = joinTileGeometries([tile(0), tile(100)]);
    expect([...g.index!.array]).toEqual([0, 2, 1, 3, 5, 4]);
    expect(g.getAttribute("position").getX(3)).toBe(100);
    expect(g.getAttribute("uv").count).toBe(6);
    const s = g.boundingSphere!;
    for (const x of [0, 101]) expect(s.center.distanceTo(new THREE.Vector3(x, 0, 0))).toBeLessThanOrEqual(s.radius + 1e-6);
  });
});
