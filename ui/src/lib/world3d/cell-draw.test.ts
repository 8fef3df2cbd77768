import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { routeWorld } from "./fixtures.test-helpers";
import { CELL_M, ChunkBuilder, ChunkPlan, cellOf } from "./chunk";
import { cellDrawRange, drawByCell, type CellReach } from "./cell-draw";
import { fineShownWithin } from "./chunk-stream";
import { chunkGeometry } from "./scene-meshes";
import type { ChunkMesh } from "./mesh";
import { JoinedShadowCasters } from "./shadow-casters";

// A square building of 12 m centred on (x, z), four storeys.
const house = (id: number, x: number, z: number) => ({ id, osm_id: id, height_m: 12, footprint: [[x - 6, z - 6], [x + 6, z - 6], [x + 6, z + 6], [x - 6, z + 6]] });

// A straight road 1,000 m east (one chunk): a house in each of its four cells along it, and one across the road.
const spots: [number, number][] = [[870, 20], [120, 20], [620, 20], [870, -20], [370, 20]];
const world = routeWorld([[1000, 0]], { buildings: spots.map(([x, z], i) => house(i + 1, x, z)) });
const plan = new ChunkPlan(world);
const builder = new ChunkBuilder(plan);
const near = builder.build(0, { detail: "standard", joinWalls: true, joinCells: true });
const farCopy = builder.build(0, { detail: "plain", farCopy: true });
const apart = builder.build(0, { detail: "standard", joinWalls: true });

const rangesOf = (m: ChunkMesh) => Array.from({ length: m.cells!.length / 6 }, (_, k) => {
  const c = m.cells!.subarray(6 * k, 6 * k + 6);
  return { start: c[0], count: c[1], sphere: [c[2], c[3], c[4], c[5]] };
});
// The cell the triangles of a range stand in (each house stands well inside its own).
const cellOfRange = (m: ChunkMesh, r: { start: number; count: number }) => {
  const v = m.indices[r.start];
  return cellOf(m.positions[3 * v], m.positions[3 * v + 2]);
};
const trianglesByCell = ({ meshes, spheres }: { meshes: ChunkMesh[]; spheres: number[][] }) => {
  const by = new Map<string, number>();
  const add = (key: string, n: number) => by.set(key, (by.get(key) ?? 0) + n);
  meshes.forEach((m, k) => {
    const kind = `${m.material}${m.fine ? " fine" : ""}`;
    if (m.cells) for (const r of rangesOf(m)) add(`${cellOfRange(m, r)}:${kind}`, r.count / 3);
    else add(`${cellOf(spheres[k][0], spheres[k][2])}:${kind}`, m.indices.length / 3);
  });
  return [...by].sort((a, b) => a[0].localeCompare(b[0]));
};

// A camera 2 m up at (x, 0) looking towards (tx, tz), 60° wide, 2 km deep.
const cameraAt = (x: number, tx: number, tz = 0) => {
  const c = new THREE.PerspectiveCamera(60, 16 / 9, 0.5, 2000);
  c.position.set(x, 2, 0);
  c.lookAt(tx, 2, tz);
  c.updateMatrixWorld(true);
  return c;
};
const frustumOf = (c: THREE.Camera) => new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(c.projectionMatrix, c.matrixWorldInverse));
const identity = new THREE.Matrix4();

describe("a chunk's joined meshes laid cell by cell", () => {
  it.each([["a near chunk's joined parts", near], ["a far copy", farCopy]])("%s: each mesh's cells tile its index once, in the order the road passes them, each inside its own sphere", (_, del) => {
    const joined = del.meshes.filter((m) => m.cells);
    expect(joined.length).toBeGreaterThan(0);
    for (const m of joined) {
      const ranges = rangesOf(m);
      let next = 0;
      for (const r of ranges) {
        expect(r.start).toBe(next);
        next += r.count;
        const [x, y, z, radius] = r.sphere;
        for (let i = r.start; i < r.start + r.count; i++) {
          const v = m.indices[i];
          expect(Math.hypot(m.positions[3 * v] - x, m.positions[3 * v + 1] - y, m.positions[3 * v + 2] - z)).toBeLessThanOrEqual(radius + 1e-3);
          expect(cellOf(m.positions[3 * v], m.positions[3 * v + 2])).toBe(cellOfRange(m, r));
        }
      }
      expect(next).toBe(m.indices.length);
      // Along the road west to east (not by key: the cell across the road sorts first by key).
      const along = ranges.map((r) => Math.floor(r.sphere[0] / CELL_M));
      expect(along).toEqual([...along].sort((a, b) => a - b));
    }
  });

  it("holds the same triangles in each cell and slot, fine parts apart, as the chunk drawn cell by cell", () => {
    expect(near.meshes.some((m) => m.fine && m.cells)).toBe(true);
    expect(trianglesByCell(near)).toEqual(trianglesByCell(apart));
  });
});

describe("the cells a view draws of a joined mesh", () => {
  const walls = near.meshes.find((m) => m.cells && rangesOf(m).length === 5)!;
  const ranges = rangesOf(walls);
  const cellsIn = (r: { start: number; count: number }) => ranges.filter((c) => c.start >= r.start && c.start + c.count <= r.start + r.count).map((c) => Math.floor(c.sphere[0] / CELL_M));

  it.each([
    { name: "looking east from 500 m", x: 500, tx: 1000, tz: 0, cells: [2, 3, 3] },
    { name: "looking west from 500 m", x: 500, tx: 0, tz: 0, cells: [0, 1] },
    { name: "looking east from the start", x: -50, tx: 1000, tz: 0, cells: [0, 1, 2, 3, 3] },
    { name: "looking north from 500 m, over no house", x: 500, tx: 500, tz: 1000, cells: [] },
  ])("$name draws the cells $cells", ({ x, tx, tz, cells }) => {
    const r = cellDrawRange(walls.cells!, frustumOf(cameraAt(x, tx, tz)), identity);
    expect(cellsIn(r)).toEqual(cells);
    // Every triangle of a cell in the range once, and no part of a cell outside it.
    for (const c of ranges) {
      const inside = c.start >= r.start && c.start + c.count <= r.start + r.count, outside = c.start + c.count <= r.start || c.start >= r.start + r.count;
      expect(inside || outside).toBe(true);
    }
  });

  it("draws a mesh for each camera its own cells, none where it meets none, and brings them back as the camera turns", () => {
    const mesh = new THREE.Mesh(chunkGeometry(walls, near.spheres[near.meshes.indexOf(walls)]), new THREE.MeshBasicMaterial());
    drawByCell(mesh, walls.cells!);
    mesh.updateMatrixWorld(true);
    const g = mesh.geometry, renderer = {} as THREE.WebGLRenderer, scene = new THREE.Scene();
    const drawn = (camera: THREE.Camera) => {
      const seen = mesh.intersectsFrustum(frustumOf(camera));
      mesh.onBeforeRender(renderer, scene, camera, g, mesh.material, null as unknown as THREE.Group);
      return seen ? cellsIn(g.drawRange) : [];
    };
    expect(drawn(cameraAt(500, 1000))).toEqual([2, 3, 3]);
    expect(drawn(cameraAt(500, 500, 1000))).toEqual([]);
    expect(drawn(cameraAt(500, 0))).toEqual([0, 1]);
    expect(drawn(cameraAt(-50, 1000))).toEqual([0, 1, 2, 3, 3]);
    // The renderer judges every object of a view before it draws any (and may draw the sun's pass between):
    // each draw takes its own camera's range, and the sun's the range of the frustum it judged the mesh by.
    const sun = new THREE.OrthographicCamera(-100, 100, 100, -100, 1, 1000);
    sun.position.set(120, 500, 0);
    sun.lookAt(120, 0, 0);
    sun.updateMatrixWorld(true);
    expect(mesh.intersectsFrustum(frustumOf(cameraAt(500, 1000)))).toBe(true);
    expect(mesh.intersectsFrustum(frustumOf(sun))).toBe(true);
    mesh.onBeforeShadow(renderer, scene, cameraAt(500, 1000), sun, g, mesh.material, null as unknown as THREE.Group);
    expect(cellsIn(g.drawRange)).toEqual([0]);
    mesh.onBeforeRender(renderer, scene, cameraAt(500, 1000), g, mesh.material, null as unknown as THREE.Group);
    expect(cellsIn(g.drawRange)).toEqual([2, 3, 3]);
  });
});

describe("a near chunk's fine parts joined over its cells, drawn only near", () => {
  // The fine meshes as the chunk stream installs them, each camera's drawn triangles as the renderer would take them.
  const fineObjects = (d: typeof near, reach: () => CellReach | undefined) => d.meshes.flatMap((m, k) => {
    if (!m.fine) return [];
    const mesh = new THREE.Mesh(chunkGeometry(m, d.spheres[k]), new THREE.MeshBasicMaterial());
    if (m.cells) drawByCell(mesh, m.cells, reach);
    mesh.updateMatrixWorld(true);
    return [mesh];
  });
  let reach: CellReach | undefined;
  const joined = fineObjects(near, () => reach), before = fineObjects(apart, () => reach);
  const drawnFine = (objects: THREE.Mesh[], camera: THREE.Camera) => objects.flatMap((o) => {
    if (!fineShownWithin(o, reach) || !o.intersectsFrustum(frustumOf(camera))) return [];
    o.onBeforeRender({} as THREE.WebGLRenderer, new THREE.Scene(), camera, o.geometry, o.material as THREE.Material, null as unknown as THREE.Group);
    const idx = o.geometry.index!.array, P = o.geometry.getAttribute("position").array, r = o.geometry.drawRange;
    const out: string[] = [];
    for (let t = r.start; t < Math.min(idx.length, r.start + r.count); t += 3) out.push([0, 1, 2].map((c) => [0, 1, 2].map((k) => P[3 * idx[t + c] + k].toFixed(3)).join(",")).join("|"));
    return out;
  });
  const cellsOf = (tris: string[]) => [...new Set(tris.map((t) => Math.floor(Number(t.split(",")[0]) / CELL_M)))].sort();

  it.each([
    { name: "from the start, 300 m, looking east", at: { x: 0, z: 0, m: 300 }, x: -50, tx: 1000, cells: [0] },
    { name: "from 500 m, 300 m, looking east", at: { x: 500, z: 0, m: 300 }, x: 500, tx: 1000, cells: [2] },
    { name: "from 500 m, 300 m, looking west", at: { x: 500, z: 0, m: 300 }, x: 500, tx: 0, cells: [1] },
    { name: "from the start, 2 km, looking east", at: { x: 0, z: 0, m: 2000 }, x: -50, tx: 1000, cells: [0, 1, 2, 3] },
    { name: "with no reach, looking east", at: undefined, x: -50, tx: 1000, cells: [0, 1, 2, 3] },
    { name: "from 5 km away", at: { x: 5000, z: 0, m: 300 }, x: -50, tx: 1000, cells: [] },
  ])("$name: the cells $cells, the same triangles as the chunk drawn cell by cell", ({ at, x, tx, cells }) => {
    reach = at;
    const camera = cameraAt(x, tx);
    const drawn = drawnFine(joined, camera);
    expect(cellsOf(drawn)).toEqual(cells);
    expect(drawn.sort()).toEqual(drawnFine(before, camera).sort());
    // A joined fine mesh some of whose cells lie past the reach is marked so: the sun's joined casters leave it out.
    const partly = joined.filter((o) => o.userData.cells).some((o) => o.userData.partlyFar);
    expect(partly).toBe(cells.length < 4);
  });
});

describe("the sun's joined casters of a chunk drawn by cell", () => {
  it("lay every caster's triangles once, square by square, and the sun's box draws only the squares it meets", () => {
    const scene = new THREE.Scene(), sun = new THREE.OrthographicCamera(-100, 100, 100, -100, 1, 1000);
    // As the chunk stream installs them: a mesh per delivered mesh, the joined ones drawn by cell.
    const objects = near.meshes.map((m, k) => {
      const mesh = new THREE.Mesh(chunkGeometry(m, near.spheres[k]), new THREE.MeshStandardMaterial());
      mesh.castShadow = true;
      if (m.fine) mesh.userData.fine = true;
      if (m.cells) drawByCell(mesh, m.cells);
      scene.add(mesh);
      return mesh;
    });
    scene.updateMatrixWorld(true);
    const casters = new JoinedShadowCasters(sun, CELL_M);
    casters.update([objects]);
    const joined = casters.group.children as THREE.Mesh[];
    const triangles = (idx: ArrayLike<number>, P: ArrayLike<number>, from = 0, to = idx.length) => {
      const out: string[] = [];
      for (let t = from; t < to; t += 3) out.push([0, 1, 2].map((c) => [0, 1, 2].map((k) => P[3 * idx[t + c] + k].toFixed(3)).join(",")).join("|"));
      return out;
    };
    // The coarse parts' caster, then the whole chunk's (the fine parts with them).
    expect(joined.length).toBe(2);
    for (const [k, j] of joined.entries()) {
      const withFine = k === 1;
      const cells = j.userData.cells as Float32Array;
      expect(cells.length / 6).toBeGreaterThan(1);
      const P = j.geometry.getAttribute("position").array, idx = j.geometry.index!.array;
      const want = objects.filter((o) => withFine || !o.userData.fine).flatMap((o) => triangles(o.geometry.index!.array, o.geometry.getAttribute("position").array));
      expect(triangles(idx, P).sort()).toEqual(want.sort());
      let next = 0;
      for (let c = 0; c < cells.length; c += 6) {
        expect(cells[c]).toBe(next);
        next += cells[c + 1];
        for (let i = cells[c]; i < cells[c] + cells[c + 1]; i++) expect(Math.hypot(P[3 * idx[i]] - cells[c + 2], P[3 * idx[i] + 1] - cells[c + 3], P[3 * idx[i] + 2] - cells[c + 4])).toBeLessThanOrEqual(cells[c + 5] + 1e-3);
      }
      expect(next).toBe(idx.length);
      // The sun's box over the house at 620 m alone: its square's triangles drawn, no other's.
      sun.position.set(620, 500, 20);
      sun.lookAt(620, 0, 20);
      sun.updateMatrixWorld(true);
      expect(j.intersectsFrustum(frustumOf(sun))).toBe(true);
      j.onBeforeShadow(null as unknown as THREE.WebGLRenderer, scene, sun, sun, j.geometry, j.material as THREE.Material, null as unknown as THREE.Group);
      const drawn = triangles(idx, P, j.geometry.drawRange.start, j.geometry.drawRange.start + j.geometry.drawRange.count);
      expect(drawn.length).toBeGreaterThan(0);
      expect(drawn.every((t) => Math.floor(Number(t.split(",")[0]) / CELL_M) === 2)).toBe(true);
      // Over open ground south of the road: not drawn at all.
      sun.position.set(620, 500, -600);
      sun.lookAt(620, 0, -600);
      sun.updateMatrixWorld(true);
      expect(j.intersectsFrustum(frustumOf(sun))).toBe(false);
    }
    // The fine parts cast (the whole drawn) while every cell of theirs is drawn, none (the coarse parts' alone) while some lie past their reach.
    casters.update([objects]);
    expect(joined.map((j) => j.visible)).toEqual([false, true]);
    objects.find((o) => o.userData.fine && o.userData.cells)!.userData.partlyFar = true;
    casters.update([objects]);
    expect(joined.map((j) => j.visible)).toEqual([true, false]);
  });
});
