import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { JoinedShadowCasters, SHADOW_ONLY_LAYER, joinedPositions, shadowSourceOf } from "./shadow-casters";

// A chunk's meshes as the chunk stream installs them: in the scene, one per material, some fine, some casting none.
function chunk(scene: THREE.Scene, x: number, kinds: ("cast" | "fine" | "none")[]): THREE.Mesh[] {
  return kinds.map((k, i) => {
    const m = new THREE.Mesh(new THREE.BoxGeometry(1, 1, 1).translate(x, i, 0), new THREE.MeshStandardMaterial());
    m.castShadow = k !== "none";
    if (k === "fine") m.userData.fine = true;
    scene.add(m);
    return m;
  });
}
const joinedOf = (c: JoinedShadowCasters) => c.group.children as THREE.Mesh[];

describe("the chunks' casters joined for the sun's shadow pass", () => {
  it("joins the casting meshes, with and without the fine parts over the same corners, for the shadow camera alone, and leaves a lone caster as it is", () => {
    const scene = new THREE.Scene(), shadow = new THREE.OrthographicCamera();
    const casters = new JoinedShadowCasters(shadow);
    const a = chunk(scene, 0, ["cast", "cast", "fine", "none", "fine", "cast"]), mixed = chunk(scene, 10, ["cast", "none", "fine"]);
    const lone = chunk(scene, 20, ["cast", "none"]), fineOnly = chunk(scene, 30, ["fine", "fine"]);
    casters.update([a, mixed, lone, fineOnly]);
    const joined = joinedOf(casters);
    // Each chunk with both: the copy without the fine parts, then the whole (its corners shared); fine parts alone joined as before.
    expect(joined.map((j) => [j.geometry.getAttribute("position").count, j.geometry.index!.count])).toEqual([[120, 108], [120, 180], [48, 36], [48, 72], [48, 72]]);
    expect(joined[0].geometry.getAttribute("position")).toBe(joined[1].geometry.getAttribute("position"));
    // The copy without them holds the plain meshes' triangles alone: no corner of a fine part (the 4th and 5th boxes laid).
    expect(Math.max(...joined[0].geometry.index!.array)).toBeLessThan(72);
    for (const j of joined) expect([j.castShadow, j.layers.test(shadow.layers), j.layers.test(new THREE.PerspectiveCamera().layers)]).toEqual([true, true, false]);
    expect(joined.map((j) => j.visible)).toEqual([false, true, false, true, true]);
    expect(a.map((o) => o.castShadow)).toEqual([false, false, false, false, false, false]);
    expect(mixed.map((o) => o.castShadow)).toEqual([false, false, false]);
    expect(lone.map((o) => o.castShadow)).toEqual([true, false]);
    // The shadow camera still sees what every view draws.
    expect(shadow.layers.isEnabled(0)).toBe(true);
    expect(shadow.layers.isEnabled(SHADOW_ONLY_LAYER)).toBe(true);
    // The fine parts put out of the view (on a layer no camera draws), or some of their cells past their reach:
    // the copy without them is drawn in the whole's place, the fine parts' own goes.
    for (const o of a) if (o.userData.fine) o.layers.set(1);
    mixed[2].userData.partlyFar = true;
    fineOnly[0].layers.set(1);
    casters.update([a, mixed, lone, fineOnly]);
    expect(joinedOf(casters).map((j) => j.visible)).toEqual([true, false, true, false, false]);
    // Back in reach: the whole again.
    for (const o of a) if (o.userData.fine) o.layers.set(0);
    delete mixed[2].userData.partlyFar;
    casters.update([a, mixed, lone, fineOnly]);
    expect(joinedOf(casters).map((j) => j.visible)).toEqual([false, true, false, true, false]);
    // A held chunk (its meshes hidden) casts by neither copy.
    for (const o of a) o.visible = false;
    casters.update([a, mixed, lone, fineOnly]);
    expect(joinedOf(casters).slice(0, 2).map((j) => j.visible)).toEqual([false, false]);
  });

  it("shows a joined copy while its meshes are drawn: held, replaced and still drawn, then gone", () => {
    const scene = new THREE.Scene();
    const casters = new JoinedShadowCasters(new THREE.OrthographicCamera());
    const old = chunk(scene, 0, ["cast", "cast"]);
    casters.update([old]);
    // The chunk made again: its new meshes held hidden while their programs link, the old copy drawn meanwhile.
    const next = chunk(scene, 0, ["cast", "cast", "cast"]);
    for (const o of next) o.visible = false;
    casters.update([next]);
    expect(joinedOf(casters).map((m) => m.visible)).toEqual([true, false]);
    // The new copy shows and the old one is taken away.
    for (const o of next) o.visible = true;
    for (const o of old) o.removeFromParent();
    casters.update([next]);
    expect(casters.size).toBe(1);
    expect(joinedOf(casters).map((m) => [m.visible, m.geometry.getAttribute("position").count])).toEqual([[true, 72]]);
    // The chunk evicted.
    for (const o of next) o.removeFromParent();
    casters.update([]);
    expect([casters.size, joinedOf(casters).length]).toEqual([0, 0]);
  });

  it("takes each mesh's place in the world and keeps every triangle's corners", () => {
    const a = new THREE.Mesh(new THREE.BufferGeometry().setAttribute("position", new THREE.Float32BufferAttribute([0, 0, 0, 1, 0, 0, 0, 1, 0], 3)));
    const b = new THREE.Mesh(new THREE.BufferGeometry().setAttribute("position", new THREE.Float32BufferAttribute([0, 0, 0, 1, 0, 0, 0, 0, 1, 5, 5, 5], 3)).setIndex([0, 1, 2, 2, 1, 3]));
    b.position.set(100, 0, 0);
    const g = joinedPositions([a, b], [a, b].map((m) => shadowSourceOf(m)!));
    expect([...g.index!.array]).toEqual([0, 1, 2, 3, 4, 5, 5, 4, 6]);
    expect([...g.getAttribute("position").array].slice(9)).toEqual([100, 0, 0, 101, 0, 0, 100, 0, 1, 105, 5, 5]);
    expect(g.boundingSphere!.containsPoint(new THREE.Vector3(105, 5, 5))).toBe(true);
    expect(g.boundingSphere!.containsPoint(new THREE.Vector3(0, 1, 0))).toBe(true);
  });

  it("joins geometry kept only on the GPU from the arrays it was delivered with, once, and leaves a mesh with neither casting by itself", () => {
    const scene = new THREE.Scene();
    const casters = new JoinedShadowCasters(new THREE.OrthographicCamera());
    const onGpu = (kept: boolean) => {
      const g = new THREE.BufferGeometry();
      g.setAttribute("position", new THREE.GLBufferAttribute({} as WebGLBuffer, 0x1406, 3, 4, 3) as unknown as THREE.BufferAttribute);
      g.boundingSphere = new THREE.Sphere(new THREE.Vector3(), 2);
      const m = new THREE.Mesh(g);
      m.castShadow = true;
      if (kept) m.userData.shadowSource = { positions: new Float32Array([0, 0, 0, 1, 0, 0, 0, 1, 0]), indices: new Uint32Array([0, 1, 2]) };
      scene.add(m);
      return m;
    };
    const objects = [onGpu(true), onGpu(true), onGpu(false)];
    casters.update([objects]);
    const [j] = joinedOf(casters);
    expect([...j.geometry.index!.array]).toEqual([0, 1, 2, 3, 4, 5]);
    expect(objects.map((o) => [o.castShadow, "shadowSource" in o.userData])).toEqual([[false, false], [false, false], [true, false]]);
  });
});
