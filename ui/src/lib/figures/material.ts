// The kit material: one physically based material paints body, garments,
// helmet, glasses and bike from a kit's colours, each pixel taking the
// region its vertices name (or, on the body, the region its seams put it
// in); the jersey print and the frame design from their atlases, the
// frame's height gradient, bar-tape and tread relief, region finishes, and
// the robots' lights. Materials are shared by everything that sets them
// apart; colours are uniforms, so the compiled program depends only on which
// effects are on.
import * as THREE from "three";
import type { KitColours } from "../kit/catalogue";
import { frameDesigns } from "../kit/shipped";
import { markStencil, STENCIL, type Role } from "../world3d/riders-scene";
import { atlasTexture } from "./atlas";

export const REGIONS = ["jersey", "sleeve", "shorts", "skin", "sock", "shoe", "frame", "component", "tyre", "metal", "tape", "helmet", "liner", "glasses"] as const;

const VERTEX_HEAD = /* glsl */ `
attribute float _kit_region;
attribute float _bike_height;
attribute float _bike_relief;
attribute vec3 _kit_above_seams;
attribute vec3 _kit_part_weights;
attribute float _robot_spill;
attribute vec2 uv1;
varying vec4 vKit0; varying vec4 vKit1; varying vec4 vKit2; varying vec4 vKit3;
varying float vBikeHeight; varying float vRelief; varying vec2 vKitUv1; varying vec2 vKitUv0; varying vec3 vKitRest;
varying float vKitBySeams; varying vec3 vKitAbove; varying vec3 vKitParts; varying float vKitSpill;
float kitHot(float i) { return 1.0 - step(0.5, abs(_kit_region - i)); }
`;
const VERTEX_BODY = /* glsl */ `
vKit0 = vec4(kitHot(0.0), kitHot(1.0), kitHot(2.0), kitHot(3.0));
vKit1 = vec4(kitHot(4.0), kitHot(5.0), kitHot(6.0), kitHot(7.0));
vKit2 = vec4(kitHot(8.0), kitHot(9.0), kitHot(10.0), kitHot(11.0));
vKit3 = vec4(kitHot(12.0), kitHot(13.0), 0.0, 0.0);
vBikeHeight = _bike_height; vRelief = _bike_relief; vKitUv1 = uv1; vKitUv0 = uv; vKitRest = position;
vKitBySeams = 1.0 - step(-0.5, _kit_region); vKitAbove = _kit_above_seams; vKitParts = _kit_part_weights; vKitSpill = _robot_spill;
`;
const FRAGMENT_HEAD = /* glsl */ `
uniform vec3 kitPalette[14];
uniform vec3 kitTrim;
uniform float kitTrimmed;
uniform vec4 kitGradH;
uniform vec3 kitGrad[4];
uniform float kitGradOn;
uniform vec3 kitLights;
uniform float kitLamps;
uniform sampler2D kitDesign; uniform float kitDesignOn;
uniform sampler2D kitFrameColour; uniform sampler2D kitFrameFinish; uniform float kitFrameOn;
varying vec4 vKit0; varying vec4 vKit1; varying vec4 vKit2; varying vec4 vKit3;
varying float vBikeHeight; varying float vRelief; varying vec2 vKitUv1; varying vec2 vKitUv0; varying vec3 vKitRest;
varying float vKitBySeams; varying vec3 vKitAbove; varying vec3 vKitParts; varying float vKitSpill;
vec3 kitGradient(float h) {
  vec3 c = kitGrad[0];
  for (int i = 1; i < 4; i++) c = mix(c, kitGrad[i], clamp((h - kitGradH[i - 1]) / max(kitGradH[i] - kitGradH[i - 1], 1e-4), 0.0, 1.0));
  return c;
}
// A pattern fades out once it is finer than a pixel (its rate per pixel above one half).
float kitFade(float rate) { return 1.0 - smoothstep(0.5, 1.0, rate); }
// The normal tilted by a height (metres) across the screen.
vec3 kitBump(vec3 pos, vec3 n, float h) {
  vec3 sx = dFdx(pos), sy = dFdy(pos);
  vec3 r1 = cross(sy, n), r2 = cross(n, sx);
  float det = dot(sx, r1);
  vec3 grad = sign(det) * (dFdx(h) * r1 + dFdy(h) * r2);
  return normalize(abs(det) * n - grad);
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
// Everything sampled or differentiated before the branches below.
vec4 kitPrint = texture2D(kitDesign, vKitUv1);
vec2 kitUvX = dFdx(vKitUv1), kitUvY = dFdy(vKitUv1);
vec3 kitRestX = dFdx(vKitRest), kitRestY = dFdy(vKitRest);
float kitStretch = max(length(kitUvX) / max(length(kitRestX), 1e-7), length(kitUvY) / max(length(kitRestY), 1e-7)) * 1.023448;
vec4 kitFrameC = texture2D(kitFrameColour, vKitUv0);
vec4 kitFrameF = texture2D(kitFrameFinish, vKitUv0);
float kitHemRate = fwidth(vKitAbove.y);
// Relief: bar tape turns (u along in metres, v round the bar).
float kitWrapPhase = (vKitUv1.x + vKitUv1.y * 0.02) / 0.02;
float kitWrapFade = kitFade(fwidth(kitWrapPhase));
float kitWrapT = fract(kitWrapPhase);
float kitWrapH = 0.0012 * kitWrapT + 0.001 * 4.0 * kitWrapT * (1.0 - kitWrapT);
// File tread: diamonds, 640 round the wheel and 30 rows across, in the central band.
vec2 kitFileAt = vec2(vKitUv1.x * 640.0, vKitUv1.y * 30.0);
float kitFileFade = kitFade(max(fwidth(kitFileAt.x), fwidth(kitFileAt.y)));
float kitFileD = abs(fract(kitFileAt.x) - 0.5) + abs(fract(kitFileAt.y + 0.5 * floor(kitFileAt.x)) - 0.5);
float kitFileH = abs(vKitUv1.y) < 0.17 ? 0.00025 * (1.0 - smoothstep(0.3, 0.5, kitFileD)) : 0.0;
// Knobs: a centre row and two shoulder rows, 150 round the wheel, darker grooves between.
float kitKnobAt = vKitUv1.x * 150.0;
float kitKnobFade = kitFade(fwidth(kitKnobAt));
float kitAcross = abs(vKitUv1.y);
float kitCentre = step(kitAcross, 0.035) * step(fract(kitKnobAt), 0.55);
float kitShoulder = step(abs(kitAcross - 0.13), 0.03) * step(fract(kitKnobAt + 0.5), 0.55);
float kitKnob = max(kitCentre, kitShoulder);
float kitReliefH = 0.0, kitShade = 1.0;
if (vRelief > 0.5 && vRelief < 1.5) { kitReliefH = kitWrapH * kitWrapFade; kitShade = mix(1.0, mix(0.78, 1.0, kitWrapT), kitWrapFade); }
else if (vRelief > 1.5 && vRelief < 2.5) { kitReliefH = kitFileH * kitFileFade; kitShade = mix(1.0, mix(0.85, 1.0, kitFileH / 0.00025), kitFileFade); }
else if (vRelief > 2.5) { kitReliefH = 0.0025 * kitKnob * kitKnobFade; kitShade = kitAcross < 0.17 ? mix(1.0, mix(0.72, 1.0, kitKnob), kitKnobFade) : 1.0; }
bool kitPrinted = false;
if (vKitBySeams > 0.5) {
  // The body's garments by their seams: the part is the largest of sleeve, bare arm, neck and trunk.
  float sleeve = vKitParts.x, bare = vKitParts.y, neckW = vKitParts.z, trunk = 1.0 - sleeve - bare - neckW;
  float part = max(max(sleeve, bare), max(neckW, trunk));
  if (bare >= part || neckW >= part) kitRegion = 3;
  else if (sleeve >= part) { kitRegion = 1; kitPrinted = true; }
  else if (vKitAbove.x > 0.0) { kitRegion = 0; kitPrinted = true; }
  else if (vKitAbove.y > 0.0) kitRegion = 2;
  else if (vKitAbove.z > 0.0) kitRegion = 3;
  else kitRegion = 4;
} else kitPrinted = kitRegion <= 1;
vec3 kitColour = kitPalette[kitRegion];
// The shorts' leg gripper takes the trim (a smooth step over one pixel).
if (vKitBySeams > 0.5 && kitRegion == 2) kitColour = mix(kitColour, kitTrim, kitTrimmed * (1.0 - smoothstep(0.025 - kitHemRate, 0.025 + kitHemRate, vKitAbove.y)));
#ifdef KIT_DESIGN
// The print shows where the chart is not stretched.
if (kitPrinted && kitStretch < 3.0) kitColour = mix(kitColour, kitPrint.rgb, kitPrint.a * kitDesignOn);
#endif
float kitRough = -1.0, kitMetal = -1.0;
if (kitRegion >= 6 && kitRegion <= 10) {
#ifdef KIT_FRAME
  if (kitFrameOn > 0.5) {
    kitColour = kitFrameC.rgb;
    if (kitGradOn > 0.5) kitColour = mix(kitColour, kitGradient(vBikeHeight), smoothstep(0.3, 0.7, kitFrameF.r));
    kitRough = kitFrameF.g; kitMetal = kitFrameF.b;
  } else
#endif
  if (kitRegion == 6 && kitGradOn > 0.5) kitColour = kitGradient(vBikeHeight);
}
if (kitRegion == 12 && vKitRest.y < 1.0) kitColour = vec3(0.0110, 0.0110, 0.0137);
#ifdef KIT_ROBOT
if (kitRegion == 13) kitColour *= 0.12;
#endif
diffuseColor.rgb *= kitColour * kitShade;
`;
const FRAGMENT_ROUGH = /* glsl */ `
#ifdef KIT_ROBOT
float kitRoughs[14] = float[14](0.34, 0.45, 0.62, 0.3, 0.85, 0.55, 0.75, 0.75, 0.75, 0.75, 0.75, 0.3, 0.08, 0.6);
roughnessFactor = kitRoughs[kitRegion];
#else
if (kitRegion == 11) roughnessFactor = 0.35;
if (kitRegion == 13) roughnessFactor = 0.2;
if (kitRough >= 0.0) roughnessFactor = kitRough;
#endif
`;
const FRAGMENT_METAL = /* glsl */ `
#ifdef KIT_ROBOT
float kitMetals[14] = float[14](0.0, 0.05, 0.12, 0.28, 0.0, 0.05, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
metalnessFactor = kitMetals[kitRegion];
#else
if (kitRegion == 13) metalnessFactor = 0.4;
if (kitRegion == 11) metalnessFactor = 0.0;
if (kitMetal >= 0.0) metalnessFactor = kitMetal;
#endif
`;
const FRAGMENT_NORMAL = /* glsl */ `
normal = kitBump(-vViewPosition, normal, kitReliefH);
`;
const FRAGMENT_EMISSIVE = /* glsl */ `
#ifdef KIT_ROBOT
{
  float lit = kitRegion == 13 ? 1.0 : 0.0;
  totalEmissiveRadiance += kitLights * (lit * (1.0 + 0.6 * kitLamps) + vKitSpill * (1.0 - lit) * kitLamps * 0.5);
}
if (kitRegion == 12) totalEmissiveRadiance += vec3(0.20, 0.24, 0.30) * pow(1.0 - abs(dot(normalize(vNormal), normalize(vViewPosition))), 2.5);
#endif
`;

// The one lamp level of every robot, set by the scene.
export const robotLamps = { value: 0 };

// What a mesh is: part of a body (the jersey print) or of a bike (the frame design and relief).
export type KitPart = "body" | "bike";
export interface KitLook { part?: KitPart; atlas?: number }

const cache = new Map<string, THREE.MeshStandardMaterial>();
let blank: THREE.DataTexture | undefined;
const blankTexture = () => {
  blank ??= new THREE.DataTexture(new Uint8Array([255, 255, 255, 0]), 1, 1);
  blank.needsUpdate = true;
  return blank;
};

function keyOf(c: KitColours, role: Role, robot: boolean, part: KitPart, atlas: number): string {
  return [...REGIONS.map((r) => c[r]), c.trim, part, atlas, part === "body" ? (c.design ?? "") : (c.frameDesign ?? ""), c.lights ?? "", role, robot ? "robot" : "human"].join(",");
}

// Colour of the lights scaled so its largest channel is 1.
function lightsColour(hex: string | undefined): THREE.Color {
  const c = new THREE.Color(hex ?? "#000000");
  const m = Math.max(c.r, c.g, c.b);
  return m > 0 ? c.multiplyScalar(1 / m) : c;
}

// The material of a kit for one part at one atlas size (1024 near, 512 far).
export function kitMaterial(colours: KitColours, role: Role = "rider", look: KitLook = {}): THREE.MeshStandardMaterial {
  const robot = colours.finish === "robot";
  const part = look.part ?? "body", atlas = look.atlas ?? 1024;
  const key = keyOf(colours, role, robot, part, atlas);
  const hit = cache.get(key);
  if (hit) return hit;
  const m = new THREE.MeshStandardMaterial({ color: 0xffffff, roughness: 0.75, metalness: 0 });
  m.name = "kit";
  const palette = REGIONS.map((r) => new THREE.Color(colours[r]));
  // Robots never show a design or a frame design, whatever the kit says.
  const design = !robot && part === "body" && colours.design ? colours.design : undefined;
  const frameName = !robot && part === "bike" && colours.frameDesign ? colours.frameDesign : undefined;
  const frame = frameName ? frameDesigns()[frameName] : undefined;
  const stops = [...(frame?.gradient ?? [])].sort((a, b) => a.h_m - b.h_m);
  while (stops.length && stops.length < 4) stops.push(stops[stops.length - 1]);
  const trim = new THREE.Color(colours.trim);
  const uniforms = {
    kitPalette: { value: palette },
    kitTrim: { value: trim },
    kitTrimmed: { value: colours.trim.toLowerCase() !== colours.jersey.toLowerCase() ? 1 : 0 },
    kitGradH: { value: new THREE.Vector4(...(stops.length ? stops.map((s) => s.h_m) : [0, 0, 0, 0])) },
    kitGrad: { value: stops.length ? stops.map((s) => new THREE.Color(s.colour)) : [0, 1, 2, 3].map(() => new THREE.Color()) },
    kitGradOn: { value: stops.length ? 1 : 0 },
    kitLights: { value: lightsColour(colours.lights) },
    kitLamps: robotLamps,
    kitDesign: { value: blankTexture() as THREE.Texture },
    kitDesignOn: { value: 0 },
    kitFrameColour: { value: blankTexture() as THREE.Texture },
    kitFrameFinish: { value: blankTexture() as THREE.Texture },
    kitFrameOn: { value: 0 },
  };
  m.userData.kit = uniforms;
  m.userData.kitLoaded = Promise.resolve();
  const defines: Record<string, string> = {};
  if (robot) defines.KIT_ROBOT = "";
  if (design) {
    defines.KIT_DESIGN = "";
    // The print shows once its atlas has loaded; a failed atlas leaves the jersey in its colour.
    m.userData.kitLoaded = atlasTexture(design, "design", atlas).then((t) => { uniforms.kitDesign.value = t; uniforms.kitDesignOn.value = 1; }, () => undefined);
  }
  if (frameName) {
    defines.KIT_FRAME = "";
    m.userData.kitLoaded = Promise.all([atlasTexture(frameName, "frame", atlas), atlasTexture(frameName, "finish", atlas)])
      .then(([c, f]) => { uniforms.kitFrameColour.value = c; uniforms.kitFrameFinish.value = f; uniforms.kitFrameOn.value = 1; }, () => undefined);
  }
  m.defines = defines;
  m.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = VERTEX_HEAD + shader.vertexShader.replace("#include <begin_vertex>", "#include <begin_vertex>\n" + VERTEX_BODY);
    shader.fragmentShader = FRAGMENT_HEAD + shader.fragmentShader
      .replace("#include <color_fragment>", "#include <color_fragment>\n" + FRAGMENT_COLOUR)
      .replace("#include <roughnessmap_fragment>", "#include <roughnessmap_fragment>\n" + FRAGMENT_ROUGH)
      .replace("#include <metalnessmap_fragment>", "#include <metalnessmap_fragment>\n" + FRAGMENT_METAL)
      .replace("#include <normal_fragment_maps>", "#include <normal_fragment_maps>\n" + FRAGMENT_NORMAL)
      .replace("#include <emissivemap_fragment>", "#include <emissivemap_fragment>\n" + FRAGMENT_EMISSIVE);
  };
  m.customProgramCacheKey = () => ["kit", robot ? "robot" : "", design ? "design" : "", frameName ? "frame" : ""].join("-");
  markStencil(m, STENCIL[role]);
  cache.set(key, m);
  return m;
}

// How many kit materials exist (for the tests and the benchmark).
export const kitMaterialCount = () => cache.size;
