import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { routeWorld, tile } from "./fixtures.test-helpers";
import { placeTrees, treeHash, TreeField } from "./trees";
import { setSwayClock, SWAY, SWAY_CYCLE_S, SWAY_VERTEX, swayOffset, swayPhase, swayUniforms } from "./tree-sway";
import { WorldScene } from "./scene";
import type { ShaderParts } from "./shaders";

const prop = (kind: string, x: number, z: number, extra: Record<string, unknown> = {}) =>
  ({ kind, x, z, rotation: 0, scale: 1, surveyed: false, variant: 0, ...extra });
const size = ([x, z]: [number, number]) => Math.hypot(x, z);

describe("the trees' sway", () => {
  it("is nothing at the foot and at clock 0, a few centimetres at the crown, and grows with height", () => {
    const cases: [string, number, number, number][] = [
      // what, height in the tree's frame, clock, phase
      ["foot", 0, 1.3, 0.7], ["below the foot", -0.5, 2.9, 4.1], ["crown at clock 0", SWAY.topM, 0, 2.2], ["trunk top at clock 0", 3.4, 0, 5.9],
    ];
    for (const [what, y, clock, phase] of cases) expect(size(swayOffset(y, clock, phase)), what).toBe(0);
    // Over a whole cycle the crown moves by some centimetres, never more than both swings together.
    let most = 0;
    for (let t = 0; t < SWAY_CYCLE_S; t += 0.05) most = Math.max(most, size(swayOffset(SWAY.topM, t, 1.1)));
    expect(most).toBeGreaterThan(0.02);
    expect(most).toBeLessThanOrEqual(2 * SWAY.crownM * Math.hypot(1, SWAY.crossShare) + 1e-9);
    // The bend grows with the square of the height: half way up, a quarter of the crown's.
    const crown = swayOffset(SWAY.topM, 1.7, 0.4), half = swayOffset(SWAY.topM / 2, 1.7, 0.4);
    expect(half[0]).toBeCloseTo(crown[0] / 4, 12);
    expect(half[1]).toBeCloseTo(crown[1] / 4, 12);
    // The clock wraps over whole periods, without a jump.
    expect(swayOffset(SWAY.topM, 3.3 + SWAY_CYCLE_S, 0.9)[0]).toBeCloseTo(swayOffset(SWAY.topM, 3.3, 0.9)[0], 12);
  });

  it("is the shader's term, taken back through an instance's yaw, lean and scale to the same world offset", () => {
    const shader = { uniforms: {}, vertexShader: "#include <common>\nvoid main() {\n#include <begin_vertex>\n}", fragmentShader: "" } as unknown as ShaderParts;
    const field = new TreeField([]);   // no trees: its materials alone
    (field as unknown as { nearMaterial: THREE.Material }).nearMaterial.onBeforeCompile(shader, {} as THREE.WebGLRenderer);
    expect(shader.vertexShader).toContain(SWAY_VERTEX);
    expect(shader.vertexShader).toContain("attribute float swayPhase;");
    expect((shader.uniforms as Record<string, unknown>).treeSwayClock).toBe(swayUniforms.treeSwayClock);
    expect(shader.vertexShader.indexOf(SWAY_VERTEX)).toBeGreaterThan(shader.vertexShader.indexOf("#include <begin_vertex>"));
    field.dispose();
    // The shader's way back to the instance's frame (S⁻² Mᵀ w), done here on the CPU.
    const m = new THREE.Matrix4().compose(new THREE.Vector3(5, 2, -3),
      new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0.6, 0, 0.8), 0.05).multiply(new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), 1.2)),
      new THREE.Vector3(1.6 * 1.2, 1.6, 1.6 * 1.2));
    const e = m.elements, cols = [0, 1, 2].map((c) => new THREE.Vector3(e[4 * c], e[4 * c + 1], e[4 * c + 2]));
    const [dx, dz] = swayOffset(7, 1.4, 2.5), w = new THREE.Vector3(dx, 0, dz);
    const local = new THREE.Vector3(...cols.map((c) => c.dot(w) / c.dot(c)) as [number, number, number]);
    const p = new THREE.Vector3(0.3, 7, -0.2);
    const moved = p.clone().add(local).applyMatrix4(m).sub(p.clone().applyMatrix4(m));
    expect(moved.x).toBeCloseTo(dx, 9); expect(moved.y).toBeCloseTo(0, 9); expect(moved.z).toBeCloseTo(dz, 9);
  });

  it("gives each drawn tree its own phase by its place, near and far, and the near shadows sway the same", () => {
    const world = routeWorld([[0, 100]], {
      terrain: [tile("near", 0, 0, 10, 10)],
      props: [prop("conifer", 20, 30), prop("conifer", 70, 30), prop("conifer", 40, 80)],
    });
    const trees = placeTrees(world);
    const field = new TreeField(trees);
    const at = (x: number) => ({ x, z: 30, azimuth: Math.PI / 2, half: 0.6, all: true });
    field.sort(at(20), 30, false);      // the first near, the others far
    const [near, far] = field.group.children as THREE.InstancedMesh[];
    const phases = (im: THREE.InstancedMesh) => [...(im.geometry.getAttribute("swayPhase").array as Float32Array).subarray(0, im.count)];
    const own = (i: number) => Math.fround(swayPhase(treeHash(trees[i].x, trees[i].z, 4)));
    expect(phases(near)).toEqual([own(0)]);
    expect(phases(far)).toEqual([own(1), own(2)]);
    field.sort(at(70), 30, false);
    expect(phases(near)).toEqual([own(1)]);
    expect(phases(far)).toEqual([own(0), own(2)]);
    // The mirror's coarse drawing lays the near trees' phases after the far ones'.
    field.toCoarse();
    expect(phases(far)).toEqual([own(0), own(2), own(1)]);
    field.restore();
    expect(new Set(phases(far)).size).toBe(2);
    // Only the near copies cast shadows, through a depth material swaying the same.
    expect(near.castShadow).toBe(true);
    const depth = near.customDepthMaterial!;
    expect(depth).toBeInstanceOf(THREE.MeshDepthMaterial);
    const shader = { uniforms: {}, vertexShader: "#include <common>\n#include <begin_vertex>", fragmentShader: "" } as unknown as ShaderParts;
    depth.onBeforeCompile(shader, {} as THREE.WebGLRenderer);
    expect(shader.vertexShader).toContain(SWAY_VERTEX);
    expect(far.customDepthMaterial).toBeUndefined();
    field.dispose();
  });

  it("is moved by the scene's clock each frame and held still by a pinned one", () => {
    const world = routeWorld([[0, 100]], { terrain: [tile("near", 0, 0, 10, 10)], props: [prop("broadleaf", 20, 30)] });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    scene.animate(0);
    expect(swayUniforms.treeSwayClock.value).toBe(0);
    scene.animate(2.5);
    expect(swayUniforms.treeSwayClock.value).toBe(2.5);
    scene.animate(SWAY_CYCLE_S + 1);
    expect(swayUniforms.treeSwayClock.value).toBeCloseTo(1, 9);
    scene.turningParts.pinned = 7;
    scene.animate(40); scene.animate(41.5);
    expect(swayUniforms.treeSwayClock.value).toBe(7);
    scene.turningParts.pinned = undefined;
    scene.animate(42);
    expect(swayUniforms.treeSwayClock.value).toBeCloseTo(42 - 2 * SWAY_CYCLE_S, 9);
    setSwayClock(-1);
    expect(swayUniforms.treeSwayClock.value).toBeCloseTo(SWAY_CYCLE_S - 1, 9);
    setSwayClock(0);
    scene.dispose();
  });
});
