// The water: each body's polygon (holes cut out) as a flat sheet just above
// its level, carrying per vertex the level, an edge factor (1 on lakes) and a
// flow direction (none on lakes); and the animated surface that ripples it,
// with more wave trains at higher water quality.

import * as THREE from "three";
import type { WaterBody } from "./water";
import type { RGB } from "./looks";
import { addShaderPatch } from "./shaders";
import { reflectionUniforms } from "./water-reflection";

const LIFT_M = 0.05;

export interface WaterArrays {
  positions: Float32Array;
  indices: Uint32Array;
  level: Float32Array;
  edge: Float32Array;
  flow: Float32Array;      // x, z per vertex
  box: [number, number, number, number, number, number];   // min x, y, z, max x, y, z: for reflections
}

export function waterBodyArrays(body: WaterBody): WaterArrays | undefined {
  if (!Array.isArray(body.polygon) || body.polygon.length < 3) return undefined;
  const contour = body.polygon.map((p) => new THREE.Vector2(p[0], p[1]));
  const holes = (body.holes ?? []).map((h) => h.map((p) => new THREE.Vector2(p[0], p[1])));
  const tris = THREE.ShapeUtils.triangulateShape(contour, holes);
  const all = [...contour, ...holes.flat()];
  const y = body.level_m + LIFT_M;
  const positions = new Float32Array(all.length * 3);
  all.forEach((v, i) => { positions[3 * i] = v.x; positions[3 * i + 1] = y; positions[3 * i + 2] = v.y; });
  // Triangles wound to face up.
  const indices = Uint32Array.from(tris.flatMap((t) => [t[0], t[2], t[1]]));
  const xs = all.map((v) => v.x), zs = all.map((v) => v.y);
  return {
    positions, indices,
    level: new Float32Array(all.length).fill(body.level_m),
    edge: new Float32Array(all.length).fill(1),
    flow: new Float32Array(all.length * 2),
    box: [Math.min(...xs), body.level_m, Math.min(...zs), Math.max(...xs), y, Math.max(...zs)],
  };
}

export const WATER_QUALITY = { low: 0, medium: 1, high: 2 } as const;

export const waterUniforms = {
  waterTime: { value: 0 },
  waterQuality: { value: 1 },
  waterShallow: { value: new THREE.Color() },
  waterDeep: { value: new THREE.Color() },
};

export function setWaterPalette(shallow: RGB, deep: RGB): void {
  waterUniforms.waterShallow.value.setRGB(...shallow);
  waterUniforms.waterDeep.value.setRGB(...deep);
}

// The animated surface over a lit material (the haze patch applied first): the
// normal is bent by wave trains that drift with the flow, and the colour moves
// between the look's deep and shallow water as the surface faces the eye.
export function withWaterSurface<T extends THREE.MeshStandardMaterial>(material: T): T {
  return addShaderPatch(material, "water", (shader) => {
    Object.assign(shader.uniforms, waterUniforms, reflectionUniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", `#include <common>
        attribute float edge;
        attribute vec2 flow;
        varying float vEdge;
        varying vec2 vFlow;
        varying vec2 vWaterXZ;
        varying vec3 vWaterWorld;`)
      .replace("#include <fog_vertex>", `#include <fog_vertex>
        vEdge = edge;
        vFlow = flow;
        vWaterWorld = (modelMatrix * vec4(transformed, 1.0)).xyz;
        vWaterXZ = vWaterWorld.xz;`);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        uniform float waterTime, waterQuality;
        uniform vec3 waterShallow, waterDeep;
        uniform sampler2D waterReflection;
        uniform mat4 waterReflectionMatrix;
        uniform float waterReflectionOn;
        varying float vEdge;
        varying vec2 vFlow;
        varying vec2 vWaterXZ;
        varying vec3 vWaterWorld;
        vec2 waterSlope(vec2 p, float t) {
          vec2 s = vec2(0.0);
          int trains = 2 + 2 * int(waterQuality + 0.5);
          for (int i = 0; i < 6; i++) {
            if (i >= trains) break;
            float fi = float(i);
            float a = fi * 2.399 + 0.7;
            vec2 d = vec2(cos(a), sin(a));
            float k = 0.35 * pow(1.7, fi);
            float w = sqrt(9.81 * k);
            float amp = 0.06 / pow(1.6, fi);
            s += d * k * amp * cos(k * dot(d, p) - w * t);
          }
          return s;
        }`)
      .replace("#include <normal_fragment_maps>", `#include <normal_fragment_maps>
        {
          vec2 drift = vFlow * waterTime;
          vec2 slope = waterSlope(vWaterXZ - drift, waterTime) * mix(0.6, 1.0, vEdge);
          vec3 bent = normalize(vec3(-slope.x, 1.0, -slope.y));
          normal = normalize((viewMatrix * vec4(bent, 0.0)).xyz);
        }`)
      .replace("#include <color_fragment>", `#include <color_fragment>
        {
          vec3 eye = normalize(vHazeRel);
          float facing = clamp(-eye.y, 0.0, 1.0);
          diffuseColor.rgb = mix(waterShallow, waterDeep, facing);
        }`)
      // At "high" the mirrored world, rippled by the same waves, is added as
      // light leaving the surface, more of it at grazing angles.
      .replace("#include <emissivemap_fragment>", `#include <emissivemap_fragment>
        if (waterQuality > 1.5 && waterReflectionOn > 0.5) {
          vec4 rp = waterReflectionMatrix * vec4(vWaterWorld, 1.0);
          vec2 ripple = waterSlope(vWaterXZ - vFlow * waterTime, waterTime) * 0.04;
          vec2 ruv = clamp(rp.xy / max(rp.w, 1e-4) + ripple, 0.001, 0.999);
          vec3 seen = texture2D(waterReflection, ruv).rgb;
          float facing = clamp(-normalize(vHazeRel).y, 0.0, 1.0);
          float fresnel = 0.1 + 0.7 * pow(1.0 - facing, 3.0);
          diffuseColor.rgb *= 1.0 - fresnel;
          totalEmissiveRadiance += seen * fresnel;
        }`);
  });
}
