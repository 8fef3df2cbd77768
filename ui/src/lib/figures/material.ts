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

const CROWD_VERTEX_GLSL = /* glsl */ `
// A rider of a crowd: its bones are two rows of the baked pedal cycle (one row a
// crank bucket) blended by the instance's share, its kit a row of the kits texture.
// One attribute holds it all (row, share, kit row, wheel turn): a vertex has only
// sixteen, and the instance's placement takes four.
attribute vec4 skinIndex; attribute vec4 skinWeight;
attribute vec4 crowdAt;
uniform highp sampler2D crowdBones; uniform float crowdBoneBase; uniform float crowdBuckets;
uniform vec2 crowdWheelBone; uniform vec3 crowdWheelC[2]; uniform vec3 crowdWheelU[2];
mat4 crowdRow(int x, int y) {
  return mat4(texelFetch(crowdBones, ivec2(x, y), 0), texelFetch(crowdBones, ivec2(x + 1, y), 0), texelFetch(crowdBones, ivec2(x + 2, y), 0), texelFetch(crowdBones, ivec2(x + 3, y), 0));
}
mat4 crowdBone(float i) {
  int x = 4 * int(crowdBoneBase + i + 0.5), n = int(crowdBuckets + 0.5);
  // The next bucket of the same pose, a turn wrapping to its first.
  int row = int(crowdAt.x + 0.5), k = row % n;
  mat4 a = crowdRow(x, row), b = crowdRow(x, row - k + (k + 1) % n);
  return a + (b - a) * crowdAt.y;
}
// A point turned by an angle about the axis u through c (right-handed, as a node's rotation).
vec3 crowdTurn(vec3 p, vec3 c, vec3 u, float a) {
  vec3 d = p - c;
  return c + d * cos(a) + cross(u, d) * sin(a) + u * dot(u, d) * (1.0 - cos(a));
}
// Where a crowd rider's vertex stands in its pose: the wheels turned by the rider's own
// distance, not the cycle's (the normal n with them), into \`p\`; the blended bones' matrix
// that then carries both is returned. Every drawing of a crowd rider (its kit and the
// pacer's see-through twin) places its vertices through this one.
mat4 crowdSkinned(inout vec3 n, out vec3 p) {
  p = position;
  for (int j = 0; j < 2; j++) {
    if (crowdWheelBone[j] >= 0.0 && abs(skinIndex.x - crowdWheelBone[j]) < 0.5) {
      p = crowdTurn(position, crowdWheelC[j], crowdWheelU[j], crowdAt.w);
      n = crowdTurn(n, vec3(0.0), crowdWheelU[j], crowdAt.w);
    }
  }
  return skinWeight.x * crowdBone(skinIndex.x) + skinWeight.y * crowdBone(skinIndex.y) + skinWeight.z * crowdBone(skinIndex.z) + skinWeight.w * crowdBone(skinIndex.w);
}
`;
const VERTEX_HEAD = /* glsl */ `
attribute float _kit_region;
attribute float _bike_height;
attribute float _bike_relief;
attribute vec3 _kit_above_seams;
attribute vec3 _kit_part_weights;
#ifndef KIT_CROWD
attribute float _robot_spill;
#endif
attribute vec2 uv1;
#ifdef KIT_SEWN
attribute vec3 _kit_seam_across;
attribute vec3 _kit_seam_along;
attribute vec3 _kit_seam_side;
attribute float _kit_around;
varying vec3 vKitAcross; varying vec3 vKitAlong; varying vec3 vKitSide; varying float vKitAround;
#endif
varying vec4 vKit0; varying vec4 vKit1; varying vec4 vKit2; varying vec4 vKit3;
varying float vBikeHeight; varying float vRelief; varying vec2 vKitUv1; varying vec2 vKitUv0; varying vec3 vKitRest;
varying float vKitBySeams; varying vec3 vKitAbove; varying vec3 vKitParts; varying float vKitSpill;
float kitHot(float i) { return 1.0 - step(0.5, abs(_kit_region - i)); }
#ifdef KIT_CROWD
${CROWD_VERTEX_GLSL}varying float vKitRow;
#endif
`;
const VERTEX_CROWD_NORMAL = /* glsl */ `
#ifdef KIT_CROWD
vec3 crowdPos;
mat4 crowdSkin = crowdSkinned(objectNormal, crowdPos);
objectNormal = normalize(mat3(crowdSkin) * objectNormal);
vKitRow = crowdAt.z;
#endif
`;
const VERTEX_CROWD_POSITION = /* glsl */ `
#ifdef KIT_CROWD
transformed = (crowdSkin * vec4(crowdPos, 1.0)).xyz;
#endif
`;
const VERTEX_BODY = /* glsl */ `
vKit0 = vec4(kitHot(0.0), kitHot(1.0), kitHot(2.0), kitHot(3.0));
vKit1 = vec4(kitHot(4.0), kitHot(5.0), kitHot(6.0), kitHot(7.0));
vKit2 = vec4(kitHot(8.0), kitHot(9.0), kitHot(10.0), kitHot(11.0));
vKit3 = vec4(kitHot(12.0), kitHot(13.0), 0.0, 0.0);
vBikeHeight = _bike_height; vRelief = _bike_relief; vKitUv1 = uv1; vKitUv0 = uv; vKitRest = position;
vKitBySeams = 1.0 - step(-0.5, _kit_region); vKitAbove = _kit_above_seams; vKitParts = _kit_part_weights;
#if defined(KIT_CROWD) && defined(KIT_CROWD_SPILL)
// A robot body of a crowd carries its lamps' spill where a bike carries its height
// (a vertex has no room for both): its frame gradient has no height to read.
vKitSpill = _bike_height; vBikeHeight = 0.0;
#elif defined(KIT_CROWD)
vKitSpill = 0.0;
#else
vKitSpill = _robot_spill;
#endif
#ifdef KIT_SEWN
vKitAcross = _kit_seam_across; vKitAlong = _kit_seam_along; vKitSide = _kit_seam_side; vKitAround = _kit_around;
#endif
`;
// The normal tilted by a height (metres) across the screen.
export const BUMP_GLSL = /* glsl */ `
vec3 kitBump(vec3 pos, vec3 n, float h) {
  vec3 sx = dFdx(pos), sy = dFdy(pos);
  vec3 r1 = cross(sy, n), r2 = cross(n, sx);
  float det = dot(sx, r1);
  vec3 grad = sign(det) * (dFdx(h) * r1 + dFdy(h) * r2);
  return normalize(abs(det) * n - grad);
}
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
#ifdef KIT_CROWD
uniform highp sampler2D crowdKits;
varying float vKitRow;
#define KIT_PALETTE(i) texelFetch(crowdKits, ivec2(i, int(vKitRow + 0.5)), 0).rgb
#define KIT_TRIM texelFetch(crowdKits, ivec2(14, int(vKitRow + 0.5)), 0).rgb
#define KIT_TRIMMED texelFetch(crowdKits, ivec2(14, int(vKitRow + 0.5)), 0).a
#else
#define KIT_PALETTE(i) kitPalette[i]
#define KIT_TRIM kitTrim
#define KIT_TRIMMED kitTrimmed
#endif
#ifdef KIT_SKIN
uniform sampler2D kitSkin; uniform sampler2D kitSkinMask; uniform vec3 kitSkinMean;
#endif
#ifdef KIT_SEWN
varying vec3 vKitAcross; varying vec3 vKitAlong; varying vec3 vKitSide; varying float vKitAround;
#endif
vec3 kitGradient(float h) {
  vec3 c = kitGrad[0];
  for (int i = 1; i < 4; i++) c = mix(c, kitGrad[i], clamp((h - kitGradH[i - 1]) / max(kitGradH[i] - kitGradH[i - 1], 1e-4), 0.0, 1.0));
  return c;
}
// A pattern fades out once it is finer than a pixel (its rate per pixel above one half).
float kitFade(float rate) { return 1.0 - smoothstep(0.5, 1.0, rate); }
${BUMP_GLSL}`;
// Sewn and knit detail of the rich body and its garments: a height (metres,
// perturbing the normal), a colour factor and a roughness (−1: the fabric's
// own), each pattern fading once it is finer than a pixel.
export const SEWN_GLSL = /* glsl */ `
float sewBand(float d, float lo, float hi) { float w = max(fwidth(d), 1e-6); return smoothstep(lo - w, lo + w, d) * (1.0 - smoothstep(hi - w, hi + w, d)); }
float sewLine(float d, float at, float half_) { float w = max(fwidth(d), 1e-6); return 1.0 - smoothstep(half_ - w, half_ + w, abs(d - at)); }
// A row of stitches: line half width 0.00035, dashes every 0.0032 (62 % on).
float sewStitch(float d, float at, float along) {
  float dash = step(fract(along / 0.0032), 0.62) * kitFade(fwidth(along / 0.0032));
  return sewLine(d, at, 0.00035) * mix(0.62, dash, kitFade(fwidth(along / 0.0032)));
}
struct Sewn { float h; float shade; float rough; float mixTo; float teeth; };
void sewSeam(inout Sewn s, float d, float at) { float k = sewLine(d, at, 0.0006); s.h -= 0.0003 * k; s.shade *= 1.0 - 0.25 * k; }
void sewStitches(inout Sewn s, float k) { s.h += 0.00022 * k; s.mixTo = max(s.mixTo, 0.85 * k); }
void sewGrip(inout Sewn s, float k, float shade, float add) { s.h += 0.0002 * k; s.shade = mix(s.shade, s.shade * shade + add, k); if (k > 0.5) s.rough = 0.42; }
// fabric: 0 jersey, 1 sleeve, 2 shorts, 3 sock; cloth: the cloth jersey's own hem.
Sewn kitSewn(int fabric, vec3 across, vec3 along, vec3 side, vec3 above, float around, vec3 rest, bool cloth) {
  Sewn s = Sewn(0.0, 1.0, -1.0, 0.0, 0.0);
  if (fabric == 0) {
    // Collar binding, its seam and two coverstitch rows.
    float c = across.x;
    float bind = sewBand(c, -0.002, 0.011);
    s.shade *= mix(1.0, 0.92, bind);
    s.h += 0.0002 * bind * (0.5 + 0.5 * sin(along.x * 2.0 * 3.14159 / 0.002)) * kitFade(fwidth(along.x / 0.002));
    sewSeam(s, c, 0.011);
    sewStitches(s, max(sewStitch(c, 0.0135, along.x), sewStitch(c, 0.0165, along.x)));
    // Flatlocked armhole and side seams, each with stitches either side.
    if (abs(across.z) < 0.012) { sewSeam(s, across.z, 0.0); sewStitches(s, max(sewStitch(across.z, -0.003, along.z), sewStitch(across.z, 0.003, along.z))); }
    if (rest.y < 1.32 && abs(side.x) < 0.012) { sewSeam(s, side.x, 0.0); sewStitches(s, max(sewStitch(side.x, -0.003, rest.y), sewStitch(side.x, 0.003, rest.y))); }
    // The hem gripper.
    float lo = cloth ? -0.03 : -0.002, hi = cloth ? -0.008 : 0.018, st = cloth ? -0.0055 : 0.0205;
    sewGrip(s, sewBand(above.x, lo, hi), 0.86, 0.02);
    sewStitches(s, sewStitch(above.x, st, side.y));
    // The zip down the front, below the collar by more than 0.004.
    if (rest.z > 0.0 && c > 0.004) {
      float x = rest.x;
      float tape = sewLine(x, 0.0, 0.0045), teeth = sewLine(x, 0.0, 0.0016) * step(fract(rest.y / 0.0022), 0.55);
      s.h += 0.0004 * tape + 0.0002 * teeth;
      s.shade = mix(s.shade, 0.45 * s.shade, tape);
      s.teeth = max(s.teeth, teeth);
      if (teeth > 0.5) s.rough = 0.42;
      sewStitches(s, max(sewStitch(x, 0.0056, rest.y), sewStitch(x, -0.0056, rest.y)));
    }
  } else if (fabric == 1) {
    // The cuff's distance into the sleeve (the attribute runs down the arm).
    float c = -across.y;
    sewGrip(s, sewBand(c, -0.002, 0.022), 0.86, 0.02);
    sewStitches(s, max(sewStitch(c, 0.0245, along.y), sewStitch(c, 0.0275, along.y)));
    if (abs(across.z) < 0.012) { sewSeam(s, across.z, 0.0); sewStitches(s, max(sewStitch(across.z, -0.003, along.z), sewStitch(across.z, 0.003, along.z))); }
  } else if (fabric == 2) {
    sewGrip(s, sewBand(above.y, -0.002, 0.03), 0.86, 0.02);
    sewStitches(s, sewStitch(above.y, 0.0325, side.y));
  } else {
    // Socks: 56 ribs round the leg (112 on the cuff), a rolled top, soft rings above the shoe, darker toward its collar.
    float cuffBand = step(above.z, 0.0) * step(-0.03, above.z);
    float ribs = mix(56.0, 112.0, cuffBand) * around / 6.28318;
    s.h += 0.0002 * (0.5 + 0.5 * cos(ribs * 6.28318)) * kitFade(fwidth(ribs));
    s.h += 0.0005 * sewBand(above.z, -0.005, 0.0);
    float ring = rest.y - 0.108;
    s.h += 0.0005 * sewBand(rest.y, 0.108, 0.135) * (0.5 + 0.5 * cos(ring / 0.009 * 6.28318)) * kitFade(fwidth(ring / 0.009));
    s.shade *= mix(0.8, 1.0, smoothstep(0.108, 0.135, rest.y));
    s.rough = 0.9;
  }
  // Knit: fine waves of 5712 and 6981 per metre, gone before they would shimmer.
  if (fabric <= 2) {
    float a = rest.x * 5712.0 + rest.y * 6981.0, b = rest.y * 5712.0 - rest.z * 6981.0;
    float k = (sin(a * 6.28318) + sin(b * 6.28318)) * 0.5 * kitFade(max(fwidth(a), fwidth(b)));
    s.h += (fabric == 2 ? 0.00002 : 0.00005) * k;
  }
  return s;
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
vec3 kitColour = KIT_PALETTE(kitRegion);
// The shorts' leg gripper takes the trim (a smooth step over one pixel).
if (vKitBySeams > 0.5 && kitRegion == 2) kitColour = mix(kitColour, KIT_TRIM, KIT_TRIMMED * (1.0 - smoothstep(0.025 - kitHemRate, 0.025 + kitHemRate, vKitAbove.y)));
#ifdef KIT_DESIGN
// The print shows where the chart is not stretched.
if (kitPrinted && kitStretch < 3.0) kitColour = mix(kitColour, kitPrint.rgb, kitPrint.a * kitDesignOn);
#endif
float kitRough = -1.0, kitMetal = -1.0;
#ifdef KIT_SKIN
if (kitRegion == 3) {
  vec3 kitSkinTex = texture2D(kitSkin, vKitUv0).rgb;
  vec4 kitMask = texture2D(kitSkinMask, vKitUv0);
  kitColour *= kitSkinTex / kitSkinMean;
  kitRough = mix(0.58, 0.42, kitMask.g);
  if (max(kitMask.r, kitMask.b) > 0.5) kitRough = 0.28;
}
#endif
#ifdef KIT_GARMENTS
// The cloth garments show instead of the body's own jersey, sleeves and shorts beyond 0.006 m past collar, cuff and hem.
if (vKitBySeams > 0.5 && kitRegion <= 2) {
  bool covered = kitRegion == 2 ? vKitAbove.y > 0.006 : (kitRegion == 1 ? vKitAcross.y < -0.006 : vKitAcross.x > 0.006);
  if (covered) discard;
}
#endif
#ifdef KIT_SEWN
if (vKitBySeams > 0.5 && (kitRegion <= 2 || kitRegion == 4)) {
  Sewn kitSew = kitSewn(kitRegion == 4 ? 3 : kitRegion, vKitAcross, vKitAlong, vKitSide, vKitAbove, vKitAround, vKitRest, false);
  kitColour = mix(mix(kitColour * kitSew.shade, kitColour * 0.55 + 0.03, kitSew.mixTo), vec3(0.16), kitSew.teeth);
  kitReliefH += kitSew.h;
  kitRough = kitSew.rough >= 0.0 ? kitSew.rough : (kitRegion <= 1 ? 0.84 : kitRegion == 2 ? 0.5 : 0.9);
}
#endif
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
// `skin`: the rich body's skin textures (with sewn detail); `garments`: the cloth garments are worn over it.
export interface KitLook { part?: KitPart; atlas?: number; skin?: { colour: THREE.Texture; mask: THREE.Texture; mean: THREE.Vector3 }; garments?: boolean; crowd?: CrowdLook }
// A crowd's drawing: its own baked bones and kits texture; the kit's palette and trim
// are read per instance there, so only the designs and the frame gradient are the material's.
export interface CrowdLook { id: string; uniforms: Record<string, THREE.IUniform>; spill?: boolean }

const cache = new Map<string, THREE.MeshStandardMaterial>();
let blank: THREE.DataTexture | undefined;
const blankTexture = () => {
  blank ??= new THREE.DataTexture(new Uint8Array([255, 255, 255, 0]), 1, 1);
  blank.needsUpdate = true;
  return blank;
};

function keyOf(c: KitColours, role: Role, robot: boolean, part: KitPart, atlas: number, look: KitLook): string {
  if (look.crowd) return ["crowd", look.crowd.id, part, atlas, part === "body" ? (c.design ?? "") : (c.frameDesign ?? ""), role].join(",");
  return [...REGIONS.map((r) => c[r]), c.trim, part, atlas, part === "body" ? (c.design ?? "") : (c.frameDesign ?? ""), c.lights ?? "", role, robot ? "robot" : "human",
    look.skin ? `skin:${look.skin.colour.uuid}` : "", look.garments ? "garments" : "bare"].join(",");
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
  const key = keyOf(colours, role, robot, part, atlas, look);
  // The rich skin and its sewn detail belong to a human body only.
  const skin = !robot && part === "body" ? look.skin : undefined;
  const garments = !!skin && !!look.garments;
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
  // The colour arrays as flat numbers: three sends an array of colours by copying each into one every draw.
  const flat = (cs: THREE.Color[]) => Float32Array.from(cs.flatMap((c) => c.toArray()));
  const uniforms = {
    kitPalette: { value: flat(palette) },
    kitTrim: { value: trim },
    kitTrimmed: { value: colours.trim.toLowerCase() !== colours.jersey.toLowerCase() ? 1 : 0 },
    kitGradH: { value: new THREE.Vector4(...(stops.length ? stops.map((s) => s.h_m) : [0, 0, 0, 0])) },
    kitGrad: { value: flat(stops.length ? stops.map((s) => new THREE.Color(s.colour)) : [0, 1, 2, 3].map(() => new THREE.Color())) },
    kitGradOn: { value: stops.length ? 1 : 0 },
    kitLights: { value: lightsColour(colours.lights) },
    kitLamps: robotLamps,
    kitDesign: { value: blankTexture() as THREE.Texture },
    kitDesignOn: { value: 0 },
    kitFrameColour: { value: blankTexture() as THREE.Texture },
    kitFrameFinish: { value: blankTexture() as THREE.Texture },
    kitFrameOn: { value: 0 },
    kitSkin: { value: skin?.colour ?? (blankTexture() as THREE.Texture) },
    kitSkinMask: { value: skin?.mask ?? (blankTexture() as THREE.Texture) },
    kitSkinMean: { value: skin?.mean ?? new THREE.Vector3(1, 1, 1) },
  };
  if (look.crowd) Object.assign(uniforms, look.crowd.uniforms);
  m.userData.kit = uniforms;
  m.userData.kitLoaded = Promise.resolve();
  const defines: Record<string, string> = {};
  if (robot) defines.KIT_ROBOT = "";
  if (skin) { defines.KIT_SKIN = ""; defines.KIT_SEWN = ""; }
  if (garments) defines.KIT_GARMENTS = "";
  if (look.crowd) defines.KIT_CROWD = "";
  const spill = !!look.crowd?.spill && robot;
  if (spill) defines.KIT_CROWD_SPILL = "";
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
    shader.vertexShader = VERTEX_HEAD + shader.vertexShader
      .replace("#include <beginnormal_vertex>", "#include <beginnormal_vertex>\n" + VERTEX_CROWD_NORMAL)
      .replace("#include <begin_vertex>", "#include <begin_vertex>\n" + VERTEX_CROWD_POSITION + VERTEX_BODY);
    shader.fragmentShader = FRAGMENT_HEAD + (skin ? SEWN_GLSL : "") + shader.fragmentShader
      .replace("#include <color_fragment>", "#include <color_fragment>\n" + FRAGMENT_COLOUR)
      .replace("#include <roughnessmap_fragment>", "#include <roughnessmap_fragment>\n" + FRAGMENT_ROUGH)
      .replace("#include <metalnessmap_fragment>", "#include <metalnessmap_fragment>\n" + FRAGMENT_METAL)
      .replace("#include <normal_fragment_maps>", "#include <normal_fragment_maps>\n" + FRAGMENT_NORMAL)
      .replace("#include <emissivemap_fragment>", "#include <emissivemap_fragment>\n" + FRAGMENT_EMISSIVE);
  };
  m.customProgramCacheKey = () => ["kit", robot ? "robot" : "", design ? "design" : "", frameName ? "frame" : "", skin ? "skin" : "", garments ? "garments" : "", ...(look.crowd ? ["crowd"] : []), ...(spill ? ["spill"] : [])].join("-");
  markStencil(m, STENCIL[role]);
  cache.set(key, m);
  return m;
}

// How many kit materials exist (for the tests and the benchmark).
export const kitMaterialCount = () => cache.size;

// The see-through twin of a pacer drawn in a crowd: the crowd's placement and baked cycle
// (wheels turned), in one flat colour; `base` carries the colour, opacity, depth and
// stencil settings, and `uniforms` the crowd draw's own (its cycle, bone base and wheels).
// Its vertices stand where the kit's would: the same placement, the normal unused (flat colour).
const TINT_VERTEX = /* glsl */ `
vec3 crowdPos, crowdNormal = vec3(0.0, 0.0, 1.0);
// Two statements: the placement is read only once the call has filled it in.
mat4 crowdSkin = crowdSkinned(crowdNormal, crowdPos);
vec3 transformed = (crowdSkin * vec4(crowdPos, 1.0)).xyz;
`;
export function crowdTintMaterial(base: THREE.MeshBasicMaterial, uniforms: Record<string, THREE.IUniform>): THREE.MeshBasicMaterial {
  const m = base.clone();
  m.name = "crowd see-through";
  m.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = CROWD_VERTEX_GLSL + shader.vertexShader.replace("#include <begin_vertex>", TINT_VERTEX);
  };
  m.customProgramCacheKey = () => "crowd-tint";
  return m;
}
