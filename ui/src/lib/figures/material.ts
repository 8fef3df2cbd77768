// The kit material: one physically based material paints body, garments,
// helmet, glasses and bike from a kit's colours, each pixel taking the
// region its vertices name; the frame's height gradient, the bar tape's
// relief, region finishes, and the robots' lit glasses. Materials are shared
// by everything that sets them apart; colours are uniforms, so the compiled
// program depends only on which effects are on.
import * as THREE from "three";
import type { KitColours } from "../kit/catalogue";
import { frameDesigns } from "../kit/shipped";
import { markStencil, STENCIL, type Role } from "../world3d/riders-scene";

export const REGIONS = ["jersey", "sleeve", "shorts", "skin", "sock", "shoe", "frame", "component", "tyre", "metal", "tape", "helmet", "liner", "glasses"] as const;

const VERTEX_HEAD = /* glsl */ `
attribute float _kit_region;
attribute float _bike_height;
attribute float _bike_relief;
attribute vec2 uv1;
varying vec4 vKit0; varying vec4 vKit1; varying vec4 vKit2; varying vec4 vKit3;
varying float vBikeHeight; varying float vRelief; varying vec2 vKitUv1;
float kitHot(float i) { return 1.0 - step(0.5, abs(_kit_region - i)); }
`;
const VERTEX_BODY = /* glsl */ `
vKit0 = vec4(kitHot(0.0), kitHot(1.0), kitHot(2.0), kitHot(3.0));
vKit1 = vec4(kitHot(4.0), kitHot(5.0), kitHot(6.0), kitHot(7.0));
vKit2 = vec4(kitHot(8.0), kitHot(9.0), kitHot(10.0), kitHot(11.0));
vKit3 = vec4(kitHot(12.0), kitHot(13.0), 0.0, 0.0);
vBikeHeight = _bike_height; vRelief = _bike_relief; vKitUv1 = uv1;
`;
const FRAGMENT_HEAD = /* glsl */ `
uniform vec3 kitPalette[14];
uniform vec4 kitGradH;
uniform vec3 kitGrad[4];
uniform float kitGradOn;
uniform vec3 kitLights;
uniform float kitLamps;
varying vec4 vKit0; varying vec4 vKit1; varying vec4 vKit2; varying vec4 vKit3;
varying float vBikeHeight; varying float vRelief; varying vec2 vKitUv1;
vec3 kitGradient(float h) {
  vec3 c = kitGrad[0];
  for (int i = 1; i < 4; i++) c = mix(c, kitGrad[i], clamp((h - kitGradH[i - 1]) / max(kitGradH[i] - kitGradH[i - 1], 1e-4), 0.0, 1.0));
  return c;
}
`;
const FRAGMENT_COLOUR = /* glsl */ `
float kw[14];
kw[0] = vKit0.x; kw[1] = vKit0.y; kw[2] = vKit0.z; kw[3] = vKit0.w;
kw[4] = vKit1.x; kw[5] = vKit1.y; kw[6] = vKit1.z; kw[7] = vKit1.w;
kw[8] = vKit2.x; kw[9] = vKit2.y; kw[10] = vKit2.z; kw[11] = vKit2.w;
kw[12] = vKit3.x; kw[13] = vKit3.y;
int kitRegion = 0; float kitBest = kw[0];
for (int i = 1; i < 14; i++) { if (kw[i] > kitBest) { kitBest = kw[i]; kitRegion = i; } }
vec3 kitColour = kitPalette[kitRegion];
if (kitRegion == 6 && kitGradOn > 0.5) kitColour = kitGradient(vBikeHeight);
#ifdef KIT_ROBOT
if (kitRegion == 13) kitColour *= 0.12;
#endif
// Bar tape: overlapping turns every 2 cm, faded out once finer than a pixel.
if (vRelief > 0.5 && vRelief < 1.5) {
  float turns = vKitUv1.x / 0.02;
  float fade = clamp(1.0 - fwidth(turns) * 2.0, 0.0, 1.0);
  kitColour *= mix(1.0, 0.8 + 0.2 * smoothstep(0.0, 0.85, fract(turns)), fade);
}
// Tyre treads: a fine file or darker grooves between knobs.
if (vRelief > 1.5) {
  float along = vKitUv1.x * (vRelief > 2.5 ? 150.0 : 640.0) / 2.1;
  float fade = clamp(1.0 - fwidth(along) * 2.0, 0.0, 1.0);
  float groove = vRelief > 2.5 ? 0.72 : 0.9;
  kitColour *= mix(1.0, mix(groove, 1.0, step(0.4, fract(along))), fade);
}
diffuseColor.rgb *= kitColour;
`;
const FRAGMENT_ROUGH = /* glsl */ `
#ifdef KIT_ROBOT
float kitRough[14] = float[14](0.34, 0.45, 0.62, 0.3, 0.85, 0.55, 0.75, 0.75, 0.75, 0.75, 0.75, 0.3, 0.08, 0.6);
float kitMetal[14] = float[14](0.0, 0.05, 0.12, 0.28, 0.0, 0.05, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
roughnessFactor = kitRough[kitRegion];
#else
if (kitRegion == 11) roughnessFactor = 0.35;
if (kitRegion == 13) roughnessFactor = 0.2;
#endif
`;
const FRAGMENT_METAL = /* glsl */ `
#ifdef KIT_ROBOT
metalnessFactor = kitMetal[kitRegion];
#else
if (kitRegion == 13) metalnessFactor = 0.4;
if (kitRegion == 11) metalnessFactor = 0.0;
#endif
`;
const FRAGMENT_EMISSIVE = /* glsl */ `
#ifdef KIT_ROBOT
if (kitRegion == 13) totalEmissiveRadiance += kitLights * (1.0 + 0.6 * kitLamps);
if (kitRegion == 12) totalEmissiveRadiance += vec3(0.20, 0.24, 0.30) * pow(1.0 - abs(dot(normalize(vNormal), normalize(vViewPosition))), 2.5);
#endif
`;

// The one lamp level of every robot, set by the scene.
export const robotLamps = { value: 0 };

const cache = new Map<string, THREE.MeshStandardMaterial>();

function keyOf(c: KitColours, role: Role, robot: boolean): string {
  return [...REGIONS.map((r) => c[r]), c.frameDesign ?? "", c.lights ?? "", role, robot ? "robot" : "human"].join(",");
}

// Colour of the lights scaled so its largest channel is 1.
function lightsColour(hex: string | undefined): THREE.Color {
  const c = new THREE.Color(hex ?? "#000000");
  const m = Math.max(c.r, c.g, c.b);
  return m > 0 ? c.multiplyScalar(1 / m) : c;
}

export function kitMaterial(colours: KitColours, role: Role = "rider"): THREE.MeshStandardMaterial {
  const robot = colours.finish === "robot";
  const key = keyOf(colours, role, robot);
  const hit = cache.get(key);
  if (hit) return hit;
  const m = new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.75, metalness: 0 });
  m.name = "kit";
  const palette = REGIONS.map((r) => new THREE.Color(colours[r]));
  // Robots never show a frame design, whatever the kit says.
  const design = robot || !colours.frameDesign ? undefined : frameDesigns()[colours.frameDesign];
  const stops = [...(design?.gradient ?? [])].sort((a, b) => a.h_m - b.h_m);
  while (stops.length && stops.length < 4) stops.push(stops[stops.length - 1]);
  const uniforms = {
    kitPalette: { value: palette },
    kitGradH: { value: new THREE.Vector4(...(stops.length ? stops.map((s) => s.h_m) : [0, 0, 0, 0])) },
    kitGrad: { value: stops.length ? stops.map((s) => new THREE.Color(s.colour)) : [0, 1, 2, 3].map(() => new THREE.Color()) },
    kitGradOn: { value: stops.length ? 1 : 0 },
    kitLights: { value: lightsColour(colours.lights) },
    kitLamps: robotLamps,
  };
  m.userData.kit = uniforms;
  if (robot) m.defines = { KIT_ROBOT: "" };
  m.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = VERTEX_HEAD + shader.vertexShader.replace("#include <begin_vertex>", "#include <begin_vertex>\n" + VERTEX_BODY);
    shader.fragmentShader = FRAGMENT_HEAD + shader.fragmentShader
      .replace("#include <color_fragment>", "#include <color_fragment>\n" + FRAGMENT_COLOUR)
      .replace("#include <roughnessmap_fragment>", "#include <roughnessmap_fragment>\n" + FRAGMENT_ROUGH)
      .replace("#include <metalnessmap_fragment>", "#include <metalnessmap_fragment>\n" + FRAGMENT_METAL)
      .replace("#include <emissivemap_fragment>", "#include <emissivemap_fragment>\n" + FRAGMENT_EMISSIVE);
  };
  m.customProgramCacheKey = () => (robot ? "kit-robot" : "kit");
  markStencil(m, STENCIL[role]);
  cache.set(key, m);
  return m;
}

// How many kit materials exist (for the tests and the benchmark).
export const kitMaterialCount = () => cache.size;
