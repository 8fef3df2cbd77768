// The rich body's cloth garments' own material: sheen over the garment's
// colour (the jersey print once its atlas loads; the shorts' leg band in the
// trim), the fold maps crossing from seated to standing, the knit normal
// texture on top, the sewn detail of the garment's seams, and the cut that
// trims each garment's edges.
import * as THREE from "three";
import type { KitColours } from "../kit/catalogue";
import { atlasTexture, sampled } from "./atlas";
import { BUMP_GLSL, SEWN_GLSL } from "./material";
import type { Folds } from "./rich";

export type Garment = "jersey" | "shorts";
export const designFailed = (design: string) => `the ${design} design did not load; the jersey is drawn in its colour`;

// The knit texture: 128 × 128 heights h = (1 − 2|l|) × 0.6 + sin(frac(u) × π) × 0.4, with
// a = x/128 × 4, l = frac(a) − 0.5, u = y/128 × 6 + |l| × 1.4; normals from wrapped
// central differences with slope × 3.
export function knitHeights(): Float32Array {
  const h = new Float32Array(128 * 128);
  const frac = (v: number) => v - Math.floor(v);
  for (let y = 0; y < 128; y++) for (let x = 0; x < 128; x++) {
    const a = (x / 128) * 4, l = frac(a) - 0.5, u = (y / 128) * 6 + Math.abs(l) * 1.4;
    h[y * 128 + x] = (1 - 2 * Math.abs(l)) * 0.6 + Math.sin(frac(u) * Math.PI) * 0.4;
  }
  return h;
}
let knit: THREE.DataTexture | undefined;
export function knitTexture(): THREE.DataTexture {
  if (knit) return knit;
  const h = knitHeights();
  const px = new Uint8Array(128 * 128 * 4);
  const at = (x: number, y: number) => h[((y + 128) % 128) * 128 + ((x + 128) % 128)];
  for (let y = 0; y < 128; y++) for (let x = 0; x < 128; x++) {
    const dx = ((at(x + 1, y) - at(x - 1, y)) / 2) * 3, dy = ((at(x, y + 1) - at(x, y - 1)) / 2) * 3;
    const l = Math.hypot(dx, dy, 1);
    px.set([Math.round((0.5 - (0.5 * dx) / l) * 255), Math.round((0.5 - (0.5 * dy) / l) * 255), Math.round((0.5 + 0.5 / l) * 255), 255], 4 * (y * 128 + x));
  }
  knit = sampled(new THREE.DataTexture(px, 128, 128), THREE.RepeatWrapping);
  return knit;
}

// The garment's mean metres per texture unit, over its triangles.
export function metresPerUnit(g: THREE.BufferGeometry): number {
  const pos = g.getAttribute("position"), uv = g.getAttribute("uv"), index = g.getIndex();
  if (!uv) return 1;
  const n = index ? index.count : pos.count;
  const id = (k: number) => (index ? index.getX(k) : k);
  let sum = 0, count = 0;
  const a = new THREE.Vector3(), b = new THREE.Vector3(), c = new THREE.Vector3();
  for (let t = 0; t + 2 < n; t += 3) {
    const [i, j, k] = [id(t), id(t + 1), id(t + 2)];
    a.fromBufferAttribute(pos, i); b.fromBufferAttribute(pos, j); c.fromBufferAttribute(pos, k);
    const area = b.clone().sub(a).cross(c.clone().sub(a)).length() / 2;
    const uvArea = Math.abs((uv.getX(j) - uv.getX(i)) * (uv.getY(k) - uv.getY(i)) - (uv.getX(k) - uv.getX(i)) * (uv.getY(j) - uv.getY(i))) / 2;
    if (area > 0 && uvArea > 1e-9) { sum += Math.sqrt(area / uvArea); count++; }
  }
  return count ? sum / count : 1;
}

const VERTEX = /* glsl */ `
attribute vec4 _garment_cut;
attribute vec3 _kit_above_seams; attribute vec3 _kit_seam_across; attribute vec3 _kit_seam_along; attribute vec3 _kit_seam_side; attribute float _kit_around;
attribute vec2 uv1;
varying vec4 vCut; varying vec3 vKitAbove; varying vec3 vKitAcross; varying vec3 vKitAlong; varying vec3 vKitSide; varying float vKitAround; varying vec3 vKitRest; varying vec2 vKitUv1;
`;
const FRAGMENT_HEAD = /* glsl */ `
uniform float clothFold; uniform sampler2D clothStanding; uniform sampler2D clothKnit; uniform float clothKnitRepeat;
uniform sampler2D clothDesign; uniform float clothDesignOn; uniform vec3 clothTrim; uniform float clothTrimmed;
varying vec4 vCut; varying vec3 vKitAbove; varying vec3 vKitAcross; varying vec3 vKitAlong; varying vec3 vKitSide; varying float vKitAround; varying vec3 vKitRest; varying vec2 vKitUv1;
float kitFade(float rate) { return 1.0 - smoothstep(0.5, 1.0, rate); }
`;

// The normal map's chunk with the fold maps crossing from seated to standing
// and the knit on top (the chunk is expanded here: includes are expanded only
// after a material's own changes).
const MAP_LINE = "vec3 mapN = texture2D( normalMap, vNormalMapUv ).xyz * 2.0 - 1.0;";
if (!THREE.ShaderChunk.normal_fragment_maps.includes(MAP_LINE)) throw new Error("the normal map chunk no longer reads its map as the cloth expects");
const CLOTH_NORMALS = THREE.ShaderChunk.normal_fragment_maps.replace(MAP_LINE, `vec3 mapN = mix(texture2D( normalMap, vNormalMapUv ).xyz, texture2D( clothStanding, vNormalMapUv ).xyz, clothFold) * 2.0 - 1.0;
vec3 clothKnitN = texture2D(clothKnit, vNormalMapUv * clothKnitRepeat).xyz * 2.0 - 1.0;
mapN = normalize(vec3(mapN.xy + clothKnitN.xy * 0.35, mapN.z));`);

const cache = new Map<string, THREE.MeshPhysicalMaterial>();

// The material of one garment in one look.
export function clothMaterial(kind: Garment, colours: KitColours, folds: Folds, repeatPerUnit: number, log: (line: string) => void = (l) => console.warn(l)): THREE.MeshPhysicalMaterial {
  const design = kind === "jersey" ? colours.design ?? undefined : undefined;
  const key = [kind, colours.jersey, colours.shorts, colours.trim, design ?? "", folds.seated.uuid, repeatPerUnit.toFixed(3)].join(",");
  const hit = cache.get(key);
  if (hit) return hit;
  const jersey = kind === "jersey";
  const m = new THREE.MeshPhysicalMaterial({
    color: new THREE.Color(jersey ? colours.jersey : colours.shorts), roughness: jersey ? 0.78 : 0.55, metalness: 0,
    sheen: jersey ? 0.35 : 0.5, sheenRoughness: 0.45, sheenColor: new THREE.Color(1, 1, 1), side: THREE.DoubleSide, normalMap: folds.seated,
  });
  m.name = `cloth_${kind}`;
  const uniforms = {
    clothFold: { value: 0 },
    clothStanding: { value: folds.standing },
    clothKnit: { value: knitTexture() as THREE.Texture },
    clothKnitRepeat: { value: repeatPerUnit },
    clothDesign: { value: knitTexture() as THREE.Texture },
    clothDesignOn: { value: 0 },
    clothTrim: { value: new THREE.Color(colours.trim) },
    clothTrimmed: { value: colours.trim.toLowerCase() !== colours.jersey.toLowerCase() ? 1 : 0 },
  };
  m.userData.cloth = uniforms;
  m.userData.loaded = Promise.resolve();
  if (design) {
    m.userData.loaded = atlasTexture(design, "design", 2048).then((t) => { uniforms.clothDesign.value = t; uniforms.clothDesignOn.value = 1; }, () => log(designFailed(design)));
  }
  m.onBeforeCompile = (shader) => {
    Object.assign(shader.uniforms, uniforms);
    shader.vertexShader = VERTEX + shader.vertexShader.replace("#include <begin_vertex>", `#include <begin_vertex>
vCut = _garment_cut; vKitAbove = _kit_above_seams; vKitAcross = _kit_seam_across; vKitAlong = _kit_seam_along; vKitSide = _kit_seam_side; vKitAround = _kit_around; vKitRest = position; vKitUv1 = uv1;`);
    shader.fragmentShader = FRAGMENT_HEAD + BUMP_GLSL + SEWN_GLSL + shader.fragmentShader
      .replace("#include <clipping_planes_fragment>", `#include <clipping_planes_fragment>
${jersey ? "if (vCut.x < 0.0 || vCut.y < 0.0 || vCut.z < -0.03) discard;" : "if (vCut.w < 0.0 || vCut.z > 0.03) discard;"}`)
      .replace("#include <color_fragment>", `#include <color_fragment>
${jersey ? "vec4 clothPrint = texture2D(clothDesign, vKitUv1); diffuseColor.rgb = mix(diffuseColor.rgb, clothPrint.rgb, clothPrint.a * clothDesignOn);"
    : "diffuseColor.rgb = mix(diffuseColor.rgb, clothTrim, clothTrimmed * step(-1.0, vKitAbove.y) * (1.0 - step(0.025, vKitAbove.y)));"}
Sewn clothSew = kitSewn(${jersey ? "vCut.y < 0.99 ? 1 : 0" : "2"}, vKitAcross, vKitAlong, vKitSide, vKitAbove, vKitAround, vKitRest, true);
diffuseColor.rgb = mix(mix(diffuseColor.rgb * clothSew.shade, diffuseColor.rgb * 0.55 + 0.03, clothSew.mixTo), vec3(0.16), clothSew.teeth);
// Edges near the cut darken; back faces show dimmer.
float clothEdge = ${jersey ? "min(min(vCut.x, vCut.y), vCut.z + 0.03)" : "min(vCut.w, 0.03 - vCut.z)"};
diffuseColor.rgb *= mix(0.7, 1.0, smoothstep(0.0, 0.004, clothEdge));
if (!gl_FrontFacing) diffuseColor.rgb *= 0.35;`)
      .replace("#include <roughnessmap_fragment>", "#include <roughnessmap_fragment>\nif (clothSew.rough >= 0.0) roughnessFactor = clothSew.rough;")
      .replace("#include <normal_fragment_maps>", `${CLOTH_NORMALS}\n// Then the sewn detail's height on top.\nnormal = kitBump(-vViewPosition, normal, clothSew.h);`);
  };
  m.customProgramCacheKey = () => `cloth-${kind}`;
  cache.set(key, m);
  return m;
}
