// The rich level of the rider's own figure: the rich body with its face,
// skin detail and cloth garments, the rich bikes, and when a device draws it.
// Everything loads once per process; a failed load is forgotten so the next
// request tries again.
import * as THREE from "three";
import { GLTFLoader } from "three/examples/jsm/loaders/GLTFLoader.js";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";
import type { BikeModel } from "../kit/catalogue";
import { STANDING, type PoseName, type PoseSpec } from "./data";
import { sampled } from "./atlas";

const files = import.meta.glob<string>("./models/*", { query: "?url", import: "default", eager: true });

// The skin texture's mean colour (linear), which the skin is divided by so any tone keeps its detail.
export const SKIN_MEAN = new THREE.Vector3(0.744394, 0.400191, 0.253648);
export const GARMENTS_FAILED = "the garments did not load; the rich body is drawn in its painted kit";
export const SEATED: readonly PoseName[] = ["hoods", "drops", "climb", "tuck"];

export type BuildingDetail = "plain" | "standard" | "rich";
// Whether the rider's own figure is rich: never for plain, always for rich, else on a device that is not a phone or tablet.
export const richAllowed = (detail: BuildingDetail | string | undefined, mobile: boolean): boolean =>
  detail === "plain" ? false : detail === "rich" ? true : !mobile;
// The rich bike only when the setting is rich.
export const richBikeAllowed = (detail: BuildingDetail | string | undefined): boolean => detail === "rich";

export interface RichFace { hair: THREE.Material; brows: THREE.Material; lashes: THREE.Material; eyes: THREE.Material }
export interface RichSkin { colour: THREE.Texture; mask: THREE.Texture; mean: THREE.Vector3 }
export interface Folds { seated: THREE.Texture; standing: THREE.Texture }
export interface RichBody {
  body: THREE.Object3D;
  skin: RichSkin;
  face: RichFace;
  // Absent when the garments did not load: the body is drawn in its painted kit.
  garments?: { model: THREE.Object3D; folds: { jersey: Folds; shorts: Folds } };
}

// What the loads need of the page: a model by file name and a texture by file name (sRGB or linear).
export interface RichIo {
  model(name: string): Promise<THREE.Object3D>;
  texture(name: string, srgb: boolean): Promise<THREE.Texture>;
  log(line: string): void;
}

async function fetchOk(name: string): Promise<Response> {
  const url = files[`./models/${name}`];
  if (!url) throw new Error(`could not load ${name}: 404`);
  const r = await fetch(url);
  if (!r.ok) throw new Error(`could not load ${url}: ${r.status}`);
  return r;
}

export const pageIo: RichIo = {
  async model(name) {
    const bytes = await (await fetchOk(name)).arrayBuffer();
    return (await new GLTFLoader().parseAsync(bytes, "")).scene;
  },
  // Every texture without vertical flip and with anisotropy 8.
  async texture(name, srgb) {
    const blob = await (await fetchOk(name)).blob();
    if (typeof createImageBitmap !== "function") throw new Error(`could not decode ${name}`);
    const image = await createImageBitmap(blob, { imageOrientation: "none", premultiplyAlpha: "none", colorSpaceConversion: "none" });
    const t = new THREE.Texture(image);
    t.name = name;
    t.colorSpace = srgb ? THREE.SRGBColorSpace : THREE.NoColorSpace;
    return sampled(t, THREE.RepeatWrapping);
  },
  log: (line) => console.warn(line),
};

function faceMaterial(map: THREE.Texture, roughness: number, alphaTest: number, normalMap?: THREE.Texture): THREE.MeshStandardMaterial {
  const m = new THREE.MeshStandardMaterial({ map, roughness, metalness: 0, alphaTest, side: alphaTest === 0.35 ? THREE.DoubleSide : THREE.FrontSide, ...(normalMap ? { normalMap } : {}) });
  m.name = "rich_face";
  return m;
}

export async function loadRichBodyWith(io: RichIo): Promise<RichBody> {
  const [body, colour, mask, hair, hairNormal, brows, lashes, eye] = await Promise.all([
    io.model("body-rich.glb"), io.texture("skin.jpg", true), io.texture("skin-mask.png", false), io.texture("hair.png", true),
    io.texture("hair-normal.png", false), io.texture("brows.png", true), io.texture("lashes.png", true), io.texture("eye.png", true),
  ]);
  const face: RichFace = {
    hair: faceMaterial(hair, 0.65, 0.35, hairNormal), brows: faceMaterial(brows, 0.8, 0.35), lashes: faceMaterial(lashes, 0.8, 0.35), eyes: faceMaterial(eye, 0.15, 0.5),
  };
  let garments: RichBody["garments"];
  try {
    const [model, js, jt, ss, st] = await Promise.all([
      io.model("garments-rich.glb"), io.texture("jersey-folds-seated.png", false), io.texture("jersey-folds-standing.png", false),
      io.texture("shorts-folds-seated.png", false), io.texture("shorts-folds-standing.png", false),
    ]);
    garments = { model, folds: { jersey: { seated: js, standing: jt }, shorts: { seated: ss, standing: st } } };
  } catch {
    io.log(GARMENTS_FAILED);
  }
  return { body, skin: { colour, mask, mean: SKIN_MEAN }, face, garments };
}

let rich: Promise<RichBody> | undefined;
// The rich body, loaded once per process; forgotten when it fails.
export function loadRichBody(io: RichIo = pageIo): Promise<RichBody> {
  rich ??= loadRichBodyWith(io).catch((e) => { rich = undefined; throw e; });
  return rich;
}

const richBikes = new Map<BikeModel, Promise<THREE.Object3D>>();
// A bike's rich model; cached per model, a failure forgotten.
export function loadRichBike(m: BikeModel, io: RichIo = pageIo): Promise<THREE.Object3D> {
  let p = richBikes.get(m);
  if (!p) {
    p = io.model(`bike-${m}-rich.glb`);
    p.catch(() => richBikes.delete(m));
    richBikes.set(m, p);
  }
  return p;
}

const skinnedIn = (o: THREE.Object3D, name: string): THREE.SkinnedMesh | undefined => {
  const found = o.getObjectByName(name);
  if (found instanceof THREE.SkinnedMesh) return found;
  let hit: THREE.SkinnedMesh | undefined;
  found?.traverse((c) => { if (!hit && c instanceof THREE.SkinnedMesh) hit = c; });
  return hit;
};

// A copy of the rich body wearing copies of the garments: each garment's skin
// indices remapped from its file's bones to the body's skeleton by bone name,
// added beside `body_rich` as `garment_jersey` and `garment_shorts`, bound to
// its skeleton and never frustum culled.
export function wearGarments(richBody: THREE.Object3D, garments: THREE.Object3D): { body: THREE.Object3D; jersey: THREE.SkinnedMesh; shorts: THREE.SkinnedMesh } {
  const sources = (["jersey", "shorts"] as const).map((name) => {
    const g = skinnedIn(garments, name);
    if (!g) throw new Error(`garments-rich.glb has no ${name}`);
    return g;
  });
  const body = SkeletonUtils.clone(richBody);
  const wearer = skinnedIn(body, "body_rich");
  if (!wearer) throw new Error("no body_rich to wear the garments");
  const byName = new Map(wearer.skeleton.bones.map((b, k) => [b.name, k]));
  const worn = sources.map((g) => {
    const map = g.skeleton.bones.map((b) => {
      const k = byName.get(b.name);
      if (k === undefined) throw new Error(`the rich body has no bone ${b.name} for a garment`);
      return k;
    });
    const geometry = g.geometry.clone();
    const joints = geometry.getAttribute("skinIndex") as THREE.BufferAttribute;
    for (let i = 0; i < joints.count; i++) for (let c = 0; c < joints.itemSize; c++) joints.setComponent(i, c, map[joints.getComponent(i, c)]);
    joints.needsUpdate = true;
    const mesh = new THREE.SkinnedMesh(geometry, g.material);
    mesh.name = `garment_${g.name}`;
    mesh.frustumCulled = false;
    wearer.parent!.add(mesh);
    mesh.bind(wearer.skeleton, wearer.bindMatrix);
    return mesh;
  });
  return { body, jersey: worn[0], shorts: worn[1] };
}

// How far the fold maps have crossed from seated to standing: the pose's rock over the smallest rock among the standing poses.
export function foldWeight(poses: Record<PoseName, PoseSpec>, rock: number): number {
  for (const p of SEATED) if (poses[p].rock !== 0) throw new Error("a seated pose rocks: the fold maps' crossfade reads a posture's rock as how far it stands");
  for (const p of STANDING) if (!(poses[p].rock > 0)) throw new Error("a standing pose does not rock: the fold maps' crossfade cannot tell it from a seated one");
  const least = Math.min(...STANDING.map((p) => poses[p].rock));
  return Math.min(1, Math.max(0, rock / least));
}

// The lens material of a glasses colour: a mirror when its saturation is above 0.35, else a tint.
export function lensMaterial(glasses: string): THREE.MeshStandardMaterial {
  const c = new THREE.Color(glasses);
  const hsl = { h: 0, s: 0, l: 0 };
  c.getHSL(hsl);
  const mirror = hsl.s > 0.35;
  const m = new THREE.MeshStandardMaterial({
    color: mirror ? c.clone().multiplyScalar(0.35) : c, opacity: mirror ? 0.82 : 0.62, roughness: 0.06, metalness: 0,
    // Each lens a single sheet, seen once where it is seen at all: both faces in one draw, not back then front.
    transparent: true, side: THREE.DoubleSide, depthWrite: false, forceSinglePass: true,
  });
  m.name = "rich_lens";
  const mirrored = mirror ? c.clone() : new THREE.Color(0.55, 0.55, 0.55);
  m.userData.mirrored = mirrored;
  m.onBeforeCompile = (shader) => {
    shader.uniforms.lensMirrored = { value: mirrored };
    shader.fragmentShader = "uniform vec3 lensMirrored;\n" + shader.fragmentShader.replace("#include <opaque_fragment>", /* glsl */ `
{
  // The view reflected about the normal, in world space: ground, horizon and sky.
  vec3 wn = normalize(inverseTransformDirection(normal, viewMatrix));
  vec3 wv = normalize(inverseTransformDirection(normalize(vViewPosition), viewMatrix));
  vec3 r = reflect(-wv, wn);
  vec3 sky = mix(vec3(0.95, 0.95, 0.92), vec3(0.55, 0.7, 0.9), smoothstep(0.1, 0.8, r.y));
  vec3 around = mix(vec3(0.16, 0.16, 0.15), sky, smoothstep(-0.15, 0.5, r.y));
  float fresnel = 0.12 + 0.88 * pow(1.0 - abs(dot(normal, normalize(vViewPosition))), 4.0);
  outgoingLight += around * lensMirrored * fresnel;
  diffuseColor.a = mix(diffuseColor.a, 1.0, 0.6 * fresnel);
}
#include <opaque_fragment>`);
  };
  m.customProgramCacheKey = () => "rich-lens";
  return m;
}

// The rich level for a figure of this device and setting, or nothing when
// the figure stays plain (the setting, or a rich body that did not load:
// `failed` is logged then). The rich bike joins when the setting is rich and
// its model loads; else the near bike is drawn.
export async function richLookFor(opts: {
  detail: BuildingDetail | string | undefined; mobile: boolean; bike: { model: BikeModel; rich?: THREE.Object3D }; failed: string; io?: RichIo;
  // The rich body's load (the process's one, unless a caller brings its own).
  load?: (io: RichIo) => Promise<RichBody>;
}): Promise<{ body: RichBody; jerseyAtlas: 1024 | 2048; bike: boolean } | undefined> {
  const io = opts.io ?? pageIo;
  if (!richAllowed(opts.detail, opts.mobile)) return undefined;
  let body: RichBody;
  try {
    body = await (opts.load ?? loadRichBody)(io);
  } catch {
    io.log(opts.failed);
    return undefined;
  }
  let bike = false;
  if (richBikeAllowed(opts.detail)) {
    try {
      opts.bike.rich ??= await loadRichBike(opts.bike.model, io);
      bike = true;
    } catch {
      io.log(`the ${opts.bike.model} bike's rich model did not load; its riders ride the race bike`);
    }
  }
  return { body, jerseyAtlas: opts.mobile ? 1024 : 2048, bike };
}
