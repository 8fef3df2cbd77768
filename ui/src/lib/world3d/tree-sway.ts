// The trees' sway in the wind: every tree of the field (near and far copies,
// and the near ones' shadows) bends a few centimetres at the crown, moved by
// the scene's clock in the vertex shader. The CPU sets one clock per frame;
// each tree's phase is its own (a position hash, an instanced attribute set
// when the field is sorted), so a frame does no work per tree.
//
// The offset is horizontal, in the world's frame (one wind for every tree,
// whatever its yaw, lean and scale), grows with the square of the height
// above the trunk's foot (a cantilever's bend: nothing at the foot), and is
// measured from the tree's rest at clock 0, so a scene at clock 0 is drawn as
// it was before trees swayed, and a pinned clock holds every tree still.

import * as THREE from "three";
import { addShaderPatch } from "./shaders";

export const SWAY = {
  crownM: 0.04,          // along the wind at the crown's height (the field's silhouette top)
  topM: 9.5,             // the height (in the tree's own scale-1 frame) where the bend reaches crownM
  periodS: 3.6,          // along the wind
  crossShare: 0.35,      // across the wind, as a share of crownM
  crossPeriodS: 2.25,    // across the wind
  wind: [0.8, 0.6] as const,   // the wind's direction (x, z), a unit vector
};
// The clock runs over a whole number of both periods (18 s = 5 × 3.6 = 8 × 2.25),
// so it can be wrapped without a jump and keeps its precision however long the scene runs.
export const SWAY_CYCLE_S = 18;

// The phase of a tree's sway from its position hash (in [0, 1)).
export const swayPhase = (hash: number): number => 2 * Math.PI * hash;

// One clock for every tree material (and their shadow casters).
export const swayUniforms = { treeSwayClock: { value: 0 } };

// The clock the shader reads for the scene's seconds.
export function setSwayClock(seconds: number): void {
  const s = seconds % SWAY_CYCLE_S;
  swayUniforms.treeSwayClock.value = s < 0 ? s + SWAY_CYCLE_S : s;
}

// The shader's offset on the CPU: world (x, z) metres for a point `localY`
// above the foot in the tree's scale-1 frame, at the clock, for a phase.
export function swayOffset(localY: number, clock: number, phase: number): [number, number] {
  const w = (Math.max(localY, 0) / SWAY.topM) ** 2;
  const a = (2 * Math.PI * clock) / SWAY.periodS, c = (2 * Math.PI * clock) / SWAY.crossPeriodS;
  const along = (Math.sin(a + phase) - Math.sin(phase)) * SWAY.crownM * w;
  const cross = (Math.sin(c + 2 * phase) - Math.sin(2 * phase)) * SWAY.crownM * SWAY.crossShare * w;
  const [wx, wz] = SWAY.wind;
  return [along * wx - cross * wz, along * wz + cross * wx];
}

const f = (v: number) => v.toFixed(6);
// The same offset in GLSL, added to `transformed` in the instance's own frame:
// an instance matrix M = R·S (a rotation over a scale per axis) takes a world
// offset w back as S⁻² Mᵀ w, each axis being Mᵀw's over its column's squared length.
export const SWAY_VERTEX = `
  {
    float swayW = max(position.y, 0.0) / ${f(SWAY.topM)}; swayW *= swayW;
    float swayAlong = (sin(6.28318530718 * treeSwayClock / ${f(SWAY.periodS)} + swayPhase) - sin(swayPhase)) * ${f(SWAY.crownM)} * swayW;
    float swayCross = (sin(6.28318530718 * treeSwayClock / ${f(SWAY.crossPeriodS)} + 2.0 * swayPhase) - sin(2.0 * swayPhase)) * ${f(SWAY.crownM * SWAY.crossShare)} * swayW;
    vec3 swayWorld = vec3(swayAlong * ${f(SWAY.wind[0])} - swayCross * ${f(SWAY.wind[1])}, 0.0, swayAlong * ${f(SWAY.wind[1])} + swayCross * ${f(SWAY.wind[0])});
    #ifdef USE_INSTANCING
      mat3 swayM = mat3(instanceMatrix);
      transformed += vec3(dot(swayM[0], swayWorld) / dot(swayM[0], swayM[0]), dot(swayM[1], swayWorld) / dot(swayM[1], swayM[1]), dot(swayM[2], swayWorld) / dot(swayM[2], swayM[2]));
    #else
      transformed += swayWorld;
    #endif
  }`;

// A tree material swaying: its geometry carries the per-instance `swayPhase`.
export function withSway<T extends THREE.Material>(material: T): T {
  return addShaderPatch(material, "tree-sway", (shader) => {
    Object.assign(shader.uniforms, swayUniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nuniform float treeSwayClock;\nattribute float swayPhase;")
      .replace("#include <begin_vertex>", `#include <begin_vertex>${SWAY_VERTEX}`);
  });
}

// The shadow caster of swaying trees: the shadow map's own depth material, swaying the same.
export function swayingDepthMaterial(): THREE.MeshDepthMaterial {
  return withSway(new THREE.MeshDepthMaterial());
}
