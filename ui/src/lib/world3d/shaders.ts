// Shader pieces: the aerial haze patched into every fogged material, and
// the sky dome with its gradient, overcast, clouds and stars.

import * as THREE from "three";

// Uniforms shared by every hazed material; the scene writes them once per look.
export const hazeUniforms = {
  hazeDensity: { value: 0.0003 },
  hazeScale: { value: 900 },
  hazeNear: { value: 2400 },
  hazeFar: { value: 3000 },
  hazeSkyTop: { value: new THREE.Color() },
  hazeSkyBottom: { value: new THREE.Color() },
  hazeFogColour: { value: new THREE.Color() },
  hazeTint: { value: new THREE.Color(1, 1, 1) },
  hazeOvercast: { value: 0 },
  hazeSun: { value: 1 },
  hazeOn: { value: 1 },
  edgeFogMap: { value: null as THREE.Texture | null },
  edgeFogOrigin: { value: new THREE.Vector2() },
  edgeFogSize: { value: new THREE.Vector2(1, 1) },
  edgeFogOn: { value: 0 },
};

const HAZE_FRAGMENT = /* glsl */ `
  if (hazeOn > 0.5) {
    vec3 r = vHazeRel;
    float D = length(r);
    float k = max(r.y / hazeScale, -20.0);
    float F = abs(k) < 0.001 ? 1.0 - k / 2.0 + k * k / 6.0 : (1.0 - exp(-k)) / k;
    float along = 1.0 - exp(-hazeDensity * D * F);
    float wall = clamp((D - hazeNear) / max(hazeFar - hazeNear, 1.0), 0.0, 1.0);
    float fogAmount = max(along, wall);
    if (edgeFogOn > 0.5) {
      vec2 euv = ((vHazeRel + cameraPosition).xz - edgeFogOrigin) / edgeFogSize;
      float edge = (euv.x < 0.0 || euv.y < 0.0 || euv.x > 1.0 || euv.y > 1.0) ? 1.0 : texture2D(edgeFogMap, euv).r;
      fogAmount = max(fogAmount, edge);
    }
    float e = r.y / max(D, 1.0);
    vec3 sky = mix(hazeSkyBottom, hazeSkyTop, smoothstep(0.0, 0.6, e));
    if (hazeOvercast > 0.0) {
      float lum = dot(sky, vec3(0.3, 0.59, 0.11));
      sky = mix(sky, mix(vec3(lum), hazeFogColour, 0.35) * mix(1.0, 0.82, hazeSun), hazeOvercast);
    }
    vec3 thick = mix(sky / 12.92, pow((sky + 0.055) / 1.055, vec3(2.4)), step(0.04045, sky)) * mix(vec3(1.0), vec3(0.84, 0.9, 0.97), smoothstep(-0.02, 0.02, e));
    vec3 thin = hazeFogColour * hazeTint;
    vec3 hazeColour = mix(thin, thick, smoothstep(0.45, 1.0, fogAmount));
    gl_FragColor.rgb = mix(gl_FragColor.rgb, hazeColour, fogAmount);
  } else {
    // Arena worlds take the scene's plain fog instead.
    #include <fog_fragment>
  }
`;

// Adds the haze to a built-in material (replacing its fog).
export function withHaze<T extends THREE.Material>(material: T): T {
  material.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, hazeUniforms);
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", "#include <common>\nvarying vec3 vHazeRel;")
      .replace("#include <fog_vertex>", `#include <fog_vertex>
        vec4 hazeWorld = vec4(transformed, 1.0);
        #ifdef USE_INSTANCING
          hazeWorld = instanceMatrix * hazeWorld;
        #endif
        hazeWorld = modelMatrix * hazeWorld;
        vHazeRel = hazeWorld.xyz - cameraPosition;`);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        varying vec3 vHazeRel;
        uniform float hazeDensity, hazeScale, hazeNear, hazeFar, hazeOvercast, hazeSun, hazeOn;
        uniform vec3 hazeSkyTop, hazeSkyBottom, hazeFogColour, hazeTint;
        uniform sampler2D edgeFogMap;
        uniform vec2 edgeFogOrigin, edgeFogSize;
        uniform float edgeFogOn;`)
      .replace("#include <fog_fragment>", HAZE_FRAGMENT);
  };
  material.customProgramCacheKey = () => "haze";
  return material;
}

// Chains a further shader patch after whatever the material already does,
// under a program key of its own.
export type ShaderParts = Parameters<THREE.Material["onBeforeCompile"]>[0];
export function addShaderPatch<T extends THREE.Material>(material: T, name: string, patch: (shader: ShaderParts) => void): T {
  const before = material.onBeforeCompile;
  const key = material.customProgramCacheKey();
  material.onBeforeCompile = (shader, renderer) => {
    before.call(material, shader, renderer);
    patch(shader);
  };
  material.customProgramCacheKey = () => `${key}+${name}`;
  return material;
}

// A material whose haze stops short of hiding it: the skyline's towers stay
// faintly in view beyond the fog.
export const SKYLINE_HAZE_CAP = 0.85;
export function capHaze<T extends THREE.Material>(material: T, cap: number): T {
  return addShaderPatch(material, `haze-cap-${cap}`, (shader) => {
    shader.fragmentShader = shader.fragmentShader.replace("gl_FragColor.rgb = mix(gl_FragColor.rgb, hazeColour, fogAmount);", `gl_FragColor.rgb = mix(gl_FragColor.rgb, hazeColour, min(fogAmount, ${cap.toFixed(3)}));`);
  });
}

export const skyUniforms = {
  skyTop: { value: new THREE.Color() },
  skyBottom: { value: new THREE.Color() },
  fogColour: { value: new THREE.Color() },
  sunColour: { value: new THREE.Color() },
  sunDir: { value: new THREE.Vector3(0, 1, 0) },
  sun: { value: 1 },
  overcast: { value: 0 },
  cover: { value: 0 },
  starWeight: { value: 0 },
  skyGlow: { value: 0 },
  time: { value: 0 },
  litCloud: { value: new THREE.Color() },
  cloudAmbient: { value: new THREE.Color() },
  noise: { value: null as THREE.Texture | null },
};

export const SKY_VERTEX = /* glsl */ `
  varying vec3 vDir;
  void main() {
    vDir = normalize(position);
    vec4 p = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
    gl_Position = p.xyww;
  }
`;

export const SKY_FRAGMENT = /* glsl */ `
  uniform vec3 skyTop, skyBottom, fogColour, sunColour, sunDir, litCloud, cloudAmbient;
  uniform float sun, overcast, cover, starWeight, skyGlow, time;
  uniform sampler2D noise;
  varying vec3 vDir;
  vec3 toLinear(vec3 c) { return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(0.04045, c)); }
  float hash3(vec3 p) { return fract(sin(dot(p, vec3(12.9898, 78.233, 45.164))) * 43758.5453); }
  float stars(vec3 d, float scale, float keep, float gain) {
    vec3 q = d * scale;
    vec3 cell = floor(q);
    float h = hash3(cell);
    if (h > keep) return 0.0;
    vec3 jitter = vec3(hash3(cell + 1.7), hash3(cell + 3.1), hash3(cell + 5.3));
    float dist = length(q - (cell + jitter));
    float mag = pow(hash3(cell + 7.7), 4.0);
    float tw = 0.85 + 0.15 * sin(time * (2.0 + 3.0 * h) + 60.0 * h);
    return gain * (0.25 + 1.6 * mag) * (1.0 - smoothstep(0.0, 0.16, dist)) * tw;
  }
  void main() {
    vec3 d = normalize(vDir);
    float h = d.y;
    vec3 c = mix(skyBottom, skyTop, smoothstep(0.0, 0.6, h));
    float lum = dot(c, vec3(0.3, 0.59, 0.11));
    vec3 grey = mix(vec3(lum), fogColour, 0.35) * mix(1.0, 0.82, sun);
    if (overcast > 0.0) c = mix(c, grey, overcast);
    vec3 sd = normalize(sunDir);
    // The cloud is mixed in after the stars are added, so a cloud hides the stars behind it.
    vec3 cloud = vec3(0.0);
    float density = 0.0;
    if (cover > 0.0 && h > 0.0) {
      vec2 p = d.xz / (h + 0.06) * 0.16;
      vec2 wind = vec2(1.0, 0.35) * time * 0.004;
      float lo = 1.0 - cover;
      vec2 q = p * 0.5 + wind;
      vec4 a = texture2D(noise, q);
      vec4 fine = texture2D(noise, p * 2.3 + wind * 1.7);
      float base = 0.55 * a.r + 0.45 * a.b;
      float n = base - (1.0 - fine.b) * 0.16 * (1.0 - base);
      density = smoothstep(lo - 0.02, lo + 0.07, n) * smoothstep(0.0, 0.14, h);
      float core = smoothstep(lo, lo + 0.3, n);
      float occ = 0.0;
      for (int i = 1; i <= 3; i++) {
        vec4 s = texture2D(noise, q + sd.xz * 0.045 * float(i));
        occ += smoothstep(lo - 0.05, lo + 0.25, 0.55 * s.r + 0.45 * s.b);
      }
      float light = exp(-0.9 * occ) * (1.0 - 0.45 * core) + 0.25 * (1.0 - core);
      float texel = 1.5 / 256.0;
      float bx = texture2D(noise, q + vec2(texel, 0.0)).b - texture2D(noise, q - vec2(texel, 0.0)).b;
      float bz = texture2D(noise, q + vec2(0.0, texel)).b - texture2D(noise, q - vec2(0.0, texel)).b;
      vec3 nrm = normalize(vec3(-bx * 14.0, 1.0, -bz * 14.0));
      float ball = dot(nrm, normalize(vec3(sd.x, 0.55, sd.z))) * 0.5 + 0.5;
      light *= mix(0.35, 1.35, ball);
      float ds = max(dot(d, sd), 0.0);
      cloud = mix(mix(cloudAmbient, grey, 0.5) * mix(0.55, 0.8, cover), litCloud * (1.0 + 0.6 * pow(ds, 6.0)),
                       clamp(light, 0.0, 1.0) * mix(1.0, 0.55, smoothstep(0.6, 0.95, cover)))
                   + sunColour * sun * pow(ds, 10.0) * (1.0 - core) * 0.6;
      cloud = mix(fogColour, cloud, smoothstep(0.0, 0.25, h));
    }
    if (starWeight > 0.0) {
      float s = stars(d, 220.0, 0.07, 1.0) + stars(d, 90.0, 0.025, 1.4);
      c += vec3(0.9, 0.93, 1.0) * s * starWeight * smoothstep(0.02, 0.3, h);
    }
    c = mix(c, cloud, density);
    c += skyGlow * exp(-9.0 * max(h, 0.0));
    gl_FragColor = vec4(toLinear(max(c, 0.0)), 1.0);
    #include <colorspace_fragment>
  }
`;
