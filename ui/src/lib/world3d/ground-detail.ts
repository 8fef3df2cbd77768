// The ground's fine detail near the camera: a grain of small value-noise
// taps over the terrain's colour, full out to the ground detail's reach and
// fading over a further 200 m; more taps at the higher levels. One set of
// uniforms for every terrain material, set from the scene's ground detail.

import type * as THREE from "three";
import type { CoverLevel } from "./cover";
import { addShaderPatch } from "./shaders";

export const GROUND_DETAIL: Record<CoverLevel, { reachM: number; samples: number }> = {
  off: { reachM: 0, samples: 1 },
  low: { reachM: 0, samples: 1 },
  standard: { reachM: 60, samples: 8 },
  high: { reachM: 120, samples: 16 },
};
export const GROUND_DETAIL_FADE_M = 200;
const MAX_SAMPLES = 16;

export const groundDetailUniforms = {
  groundDetailReach: { value: GROUND_DETAIL.standard.reachM },
  groundDetailSamples: { value: GROUND_DETAIL.standard.samples },
};

export function setGroundDetailReach(level: CoverLevel): void {
  const d = GROUND_DETAIL[level] ?? GROUND_DETAIL.standard;
  groundDetailUniforms.groundDetailReach.value = d.reachM;
  groundDetailUniforms.groundDetailSamples.value = d.samples;
}

// Needs the haze patch first (it reads the fragment's offset from the camera, `vHazeRel`).
export function withGroundDetail<T extends THREE.Material>(material: T): T {
  return addShaderPatch(material, "ground-detail", (shader) => {
    Object.assign(shader.uniforms, groundDetailUniforms);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        uniform float groundDetailReach; uniform int groundDetailSamples;
        float gdHash(vec2 p) { return fract(sin(dot(p, vec2(127.1, 311.7))) * 43758.5453); }
        float gdNoise(vec2 p) {
          vec2 i = floor(p), f = fract(p); vec2 u = f * f * (3.0 - 2.0 * f);
          return mix(mix(gdHash(i), gdHash(i + vec2(1.0, 0.0)), u.x), mix(gdHash(i + vec2(0.0, 1.0)), gdHash(i + vec2(1.0, 1.0)), u.x), u.y);
        }`)
      .replace("#include <color_fragment>", `#include <color_fragment>
        {
          float gdFade = 1.0 - smoothstep(groundDetailReach, groundDetailReach + ${GROUND_DETAIL_FADE_M.toFixed(1)}, length(vHazeRel));
          if (gdFade > 0.0) {
            vec2 gp = (vHazeRel + cameraPosition).xz;
            float grain = 0.0, scale = 2.0;
            for (int k = 0; k < ${MAX_SAMPLES}; k++) {
              if (k >= groundDetailSamples) break;
              grain += gdNoise(gp * scale + float(k) * 17.0);
              scale *= 1.37;
            }
            grain /= float(max(groundDetailSamples, 1));
            diffuseColor.rgb *= 1.0 + 0.16 * (grain - 0.5) * gdFade;
          }
        }`);
  });
}
