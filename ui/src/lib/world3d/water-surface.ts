// The water: each body's polygon (holes cut out) as a flat sheet just above
// its level, carrying per vertex the level, an edge factor (1 on lakes) and a
// flow direction (none on lakes); and the animated surface that ripples it,
// with more wave trains at higher water quality.

import * as THREE from "three";
import { pointInRing, type QuayStep, type WaterBody } from "./water";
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

// The ground map: how deep the water stands over the drawn ground (the
// ground as the quay step caps it), sampled on one grid over every body's
// box, in 0.025 m steps up to 6.375 m, so the surface can show its shallows.
// Outside every body the depth is 0.
export const GROUND_MAP_STEP_M = 0.025;
const GROUND_MAP_MAX = 512;
const GROUND_MAP_MIN_CELL_M = 1;

export interface WaterGroundMap {
  data: Uint8Array;
  width: number;
  height: number;
  x0: number;
  z0: number;
  cell: number;
}

export function waterGroundMap(bodies: WaterBody[], step: QuayStep, groundAt: (x: number, z: number) => number | undefined): WaterGroundMap | undefined {
  const drawn = bodies.filter((b) => Array.isArray(b.polygon) && b.polygon.length >= 3);
  if (!drawn.length) return undefined;
  let minX = Infinity, minZ = Infinity, maxX = -Infinity, maxZ = -Infinity;
  for (const b of drawn) for (const [x, z] of b.polygon) { minX = Math.min(minX, x); maxX = Math.max(maxX, x); minZ = Math.min(minZ, z); maxZ = Math.max(maxZ, z); }
  if (!Number.isFinite(minX + maxX + minZ + maxZ)) return undefined;
  const cell = Math.max(GROUND_MAP_MIN_CELL_M, Math.max(maxX - minX, maxZ - minZ) / GROUND_MAP_MAX);
  const width = Math.min(GROUND_MAP_MAX, Math.max(1, Math.ceil((maxX - minX) / cell)));
  const height = Math.min(GROUND_MAP_MAX, Math.max(1, Math.ceil((maxZ - minZ) / cell)));
  const data = new Uint8Array(width * height);
  for (let j = 0; j < height; j++) {
    const z = minZ + (j + 0.5) * cell;
    for (let i = 0; i < width; i++) {
      const x = minX + (i + 0.5) * cell;
      // The highest water standing here, as the sheets draw it.
      let level = -Infinity;
      for (const b of drawn) {
        if (b.level_m > level && pointInRing(b.polygon, x, z) && !(b.holes ?? []).some((h) => pointInRing(h, x, z))) level = b.level_m;
      }
      if (level === -Infinity) continue;
      const ground = groundAt(x, z);
      if (ground === undefined) continue;
      const depth = level - step.drawnGroundAt(x, z, ground);
      data[j * width + i] = Math.max(0, Math.min(255, Math.round(depth / GROUND_MAP_STEP_M)));
    }
  }
  return { data, width, height, x0: minX, z0: minZ, cell };
}

export const WATER_QUALITY = { low: 0, medium: 1, high: 2 } as const;

export const waterUniforms = {
  waterTime: { value: 0 },
  waterQuality: { value: 1 },
  waterShallow: { value: new THREE.Color() },
  waterDeep: { value: new THREE.Color() },
  waterGround: { value: null as THREE.Texture | null },
  waterGroundOn: { value: 0 },
  // x0, z0, 1 / (width × cell), 1 / (height × cell)
  waterGroundBox: { value: new THREE.Vector4(0, 0, 1, 1) },
};

// The ground map as a texture for the surface; undefined puts it away.
export function setWaterGround(map: WaterGroundMap | undefined): THREE.DataTexture | undefined {
  (waterUniforms.waterGround.value as THREE.Texture | null)?.dispose();
  if (!map) {
    waterUniforms.waterGround.value = null;
    waterUniforms.waterGroundOn.value = 0;
    return undefined;
  }
  const t = new THREE.DataTexture(map.data, map.width, map.height, THREE.RedFormat, THREE.UnsignedByteType);
  t.magFilter = t.minFilter = THREE.LinearFilter;
  t.wrapS = t.wrapT = THREE.ClampToEdgeWrapping;
  t.needsUpdate = true;
  waterUniforms.waterGround.value = t;
  waterUniforms.waterGroundOn.value = 1;
  waterUniforms.waterGroundBox.value.set(map.x0, map.z0, 1 / (map.width * map.cell), 1 / (map.height * map.cell));
  return t;
}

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
        uniform sampler2D waterGround;
        uniform float waterGroundOn;
        uniform vec4 waterGroundBox;
        uniform sampler2D waterReflection;
        uniform mat4 waterReflectionMatrix;
        uniform float waterReflectionOn;
        uniform vec2 waterReflectionScale;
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
          // Over shallow ground the water takes the shallow colour, and
          // lightens where it runs out at a plain shore.
          if (waterGroundOn > 0.5) {
            vec2 guv = (vWaterXZ - waterGroundBox.xy) * waterGroundBox.zw;
            float depth = texture2D(waterGround, guv).r * ${(255 * GROUND_MAP_STEP_M).toFixed(3)};
            float shallows = 1.0 - smoothstep(0.0, 2.0, depth);
            diffuseColor.rgb = mix(diffuseColor.rgb, waterShallow * 1.15, shallows * 0.7);
          }
        }`)
      // At "high" the mirrored world, rippled by the same waves, is added as
      // light leaving the surface, more of it at grazing angles.
      .replace("#include <emissivemap_fragment>", `#include <emissivemap_fragment>
        if (waterQuality > 1.5 && waterReflectionOn > 0.5) {
          vec4 rp = waterReflectionMatrix * vec4(vWaterWorld, 1.0);
          vec2 ripple = waterSlope(vWaterXZ - vFlow * waterTime, waterTime) * 0.04 * waterReflectionScale;
          vec2 ruv = clamp(rp.xy / max(rp.w, 1e-4) + ripple, 0.001, 0.999);
          vec3 seen = texture2D(waterReflection, ruv).rgb;
          float facing = clamp(-normalize(vHazeRel).y, 0.0, 1.0);
          float fresnel = 0.1 + 0.7 * pow(1.0 - facing, 3.0);
          diffuseColor.rgb *= 1.0 - fresnel;
          totalEmissiveRadiance += seen * fresnel;
        }`);
  });
}
