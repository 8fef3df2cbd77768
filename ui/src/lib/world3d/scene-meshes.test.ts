import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { mergedInstances, runWithin, showInstanceRun } from "./scene-meshes";
import { orderByDistance } from "./cover";

// Two instances of a one-triangle geometry: one moved, one turned a quarter about y.
function fixture() {
  const g = new THREE.BufferGeometry();
  g.setAttribute("position", new THREE.BufferAttribute(new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]), 3));
  g.setAttribute("normal", new THREE.BufferAttribute(new Float32Array([0, 0, 1, 0, 0, 1, 0, 0, 1]), 3));
  g.setAttribute("spriteUv", new THREE.BufferAttribute(new Float32Array([0, 0, 1, 0, 0, 1]), 2));
  g.setIndex([0, 1, 2]);
  const a = new THREE.Matrix4().makeTranslation(10, 0, 5);
  const b = new THREE.Matrix4().makeRotationY(Math.PI / 2).premultiply(new THREE.Matrix4().makeTranslation(-3, 2, 0));
  const matrices = new Float32Array(32);
  a.toArray(matrices, 0);
  b.toArray(matrices, 16);
  return { g, matrices };
}

describe("instances baked into one mesh", () => {
  it("moves and turns every copy, repeats its own attribute on its vertices and offsets its indices", () => {
    const { g, matrices } = fixture();
    const m = mergedInstances(g, matrices, 2, { name: "coverPick", array: new Float32Array([0.1, 0.2, 0.3, 0.7, 0.8, 0.9]), itemSize: 3 });
    const p = Array.from(m.getAttribute("position").array as Float32Array).map((x) => Math.round(x * 1e4) / 1e4 + 0);
    expect(p).toEqual([10, 0, 5, 11, 0, 5, 10, 1, 5, -3, 2, 0, -3, 2, -1, -3, 3, 0]);
    // The normal turns with the second copy (z toward +x) and is packed to bytes.
    const n = m.getAttribute("normal");
    expect(n.array).toBeInstanceOf(Int8Array);
    expect([n.getX(3), n.getY(3), n.getZ(3)].map((x) => Math.round(x * 100) / 100)).toEqual([1, 0, 0]);
    expect(Array.from(m.getIndex()!.array)).toEqual([0, 1, 2, 3, 4, 5]);
    expect(Array.from(m.getAttribute("coverPick").array as Float32Array).map((x) => Math.round(x * 10) / 10)).toEqual([0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3, 0.7, 0.8, 0.9, 0.7, 0.8, 0.9, 0.7, 0.8, 0.9]);
    expect(Array.from(m.getAttribute("spriteUv").array as Float32Array)).toEqual([0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1]);
  });

  it("takes 32-bit indices once the vertices pass what 16 bits can name", () => {
    const { g } = fixture();
    const count = 21846;   // 65,538 vertices
    const matrices = new Float32Array(16 * count);
    for (let i = 0; i < count; i++) new THREE.Matrix4().toArray(matrices, 16 * i);
    expect(mergedInstances(g, matrices, count).getIndex()!.array).toBeInstanceOf(Uint32Array);
    expect(mergedInstances(g, matrices, 100).getIndex()!.array).toBeInstanceOf(Uint16Array);
  });

  it("orders instances by route distance, their matrices and colours with them", () => {
    const m = new Float32Array(48);
    [7, 3, 5].forEach((x, i) => { m[16 * i + 12] = x; });
    const o = orderByDistance([700, 300, 500], m, new Float32Array([7, 7, 7, 3, 3, 3, 5, 5, 5]));
    expect(Array.from(o.distances)).toEqual([300, 500, 700]);
    expect([o.matrices[12], o.matrices[28], o.matrices[44]]).toEqual([3, 5, 7]);
    expect(Array.from(o.per!)).toEqual([3, 3, 3, 5, 5, 5, 7, 7, 7]);
  });

  it.each([
    ["a window inside the run", [[250, 650]], [2, 6]],
    ["ends counted in", [[200, 600]], [1, 6]],
    ["a window past every instance draws nothing", [[900, 1000]], [0, 0]],
    ["a window before every instance draws nothing", [[0, 50]], [0, 0]],
    ["a loop's seam: both windows reach in, the hull is drawn", [[0, 150], [750, 800]], [0, 8]],
    ["a loop's seam with one window empty", [[0, 50], [750, 800]], [7, 8]],
  ] as [string, [number, number][], [number, number]][])("the run of sorted instances within the route windows: %s", (_, windows, want) => {
    expect(runWithin([100, 200, 300, 400, 500, 600, 700, 800], windows)).toEqual(want);
  });
});

describe("a run of an instanced drawing", () => {
  // Six instances, each matrix's x and colour its index, and an attribute of the geometry's own.
  const make = () => {
    const matrices = new Float32Array(96), colours = new Float32Array(18), pick = new Float32Array(18);
    for (let i = 0; i < 6; i++) { new THREE.Matrix4().makeTranslation(i, 0, 0).toArray(matrices, 16 * i); colours.fill(i, 3 * i, 3 * i + 3); pick.fill(10 + i, 3 * i, 3 * i + 3); }
    const g = new THREE.BoxGeometry();
    g.setAttribute("pick", new THREE.InstancedBufferAttribute(pick, 3));
    const mesh = new THREE.InstancedMesh(g, undefined, 6);
    mesh.instanceMatrix = new THREE.InstancedBufferAttribute(matrices, 16);
    mesh.instanceColor = new THREE.InstancedBufferAttribute(colours, 3);
    return mesh;
  };
  // What the GPU reads for the drawing's k-th instance: from the view's offset on, one item a step.
  type Read = THREE.BufferAttribute | THREE.InterleavedBufferAttribute;
  const read = (a: Read, k: number, c = 0) => a.array[((a as THREE.InterleavedBufferAttribute).offset ?? 0) + a.itemSize * k + c];
  const instances = (m: THREE.InstancedMesh) => Array.from({ length: m.count }, (_, k) => [read(m.instanceMatrix, k, 12), read(m.instanceColor!, k), read(m.geometry.getAttribute("pick") as Read, k)]);

  it.each([
    ["a run inside", [[2, 5]], [[2, 2, 12], [3, 3, 13], [4, 4, 14]]],
    ["a run from the first", [[0, 2]], [[0, 0, 10], [1, 1, 11]]],
    ["runs one after another, the last read from its own first", [[1, 3], [4, 6]], [[4, 4, 14], [5, 5, 15]]],
    ["the same first, longer", [[3, 4], [3, 6]], [[3, 3, 13], [4, 4, 14], [5, 5, 15]]],
    ["an empty run hides the drawing", [[2, 5], [0, 0]], []],
  ] as [string, [number, number][], number[][]][])("%s", (_, runs, want) => {
    const mesh = make(), own = [mesh.instanceMatrix, mesh.instanceColor, mesh.geometry.getAttribute("pick")];
    for (const [a, b] of runs) showInstanceRun(mesh, a, b);
    expect(instances(mesh)).toEqual(want);
    expect(mesh.visible).toBe(want.length > 0);
    // Back to a run from 0: the drawing's own attributes (the ones disposed with it).
    showInstanceRun(mesh, 0, 6);
    expect([mesh.instanceMatrix, mesh.instanceColor, mesh.geometry.getAttribute("pick")]).toEqual(own);
    expect(mesh.instanceMatrix).toBe(own[0]);
  });
});
