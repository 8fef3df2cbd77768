// Riders' contact shadows: the sun's shadow map is too coarse to put a rider
// firmly on the road, so each frame the riders near the followed one are
// flattened along the sunlight onto their ground height, drawn white into a
// mask over a 48 m square, blurred, and the road and ground materials darken
// their light by that mask.

import * as THREE from "three";
import { addShaderPatch } from "./shaders";

export const MASK_SQUARE_M = 48;
export const MASK_TEXELS = 1024;
export const CASTER_REACH_M = MASK_SQUARE_M / 2 + 3;
export const GAUSSIAN_WEIGHTS = [0.2270270270, 0.1945945946, 0.1216216216, 0.0540540541, 0.0162162162];
const LOW_SUN = 0.15;
const BLUR_M = 0.05 / 1.75;
const EDGE_FADE = 0.05;

// The square's centre, snapped to whole mask texels so the mask does not shimmer as the rider moves.
export function maskCentre(x: number, z: number): [number, number] {
  const texel = MASK_SQUARE_M / MASK_TEXELS;
  return [Math.round(x / texel) * texel, Math.round(z / texel) * texel];
}

export function isCaster(followed: { x: number; z: number }, other: { x: number; z: number }): boolean {
  return Math.abs(other.x - followed.x) <= CASTER_REACH_M && Math.abs(other.z - followed.z) <= CASTER_REACH_M;
}

// A point moved along the sunlight onto the ground height; `sun` is the unit vector toward the sun.
export function ontoGround(p: [number, number, number], ground: number, sun: [number, number, number]): [number, number] {
  const up = Math.max(sun[1], LOW_SUN);
  return [p[0] - (sun[0] / up) * (p[1] - ground), p[2] - (sun[2] / up) * (p[1] - ground)];
}

// The blur's step across the square, as a share of it.
export const blurStep = () => Math.max(BLUR_M, (0.5 * MASK_SQUARE_M) / MASK_TEXELS) / MASK_SQUARE_M;

// Mask coordinates of a world point (u along x, v against z, as the top-down camera sees it)
// and how much of the mask counts there: nothing outside, fading over the outer 5 %.
export function maskAt(x: number, z: number, centre: [number, number]): { u: number; v: number; weight: number } {
  const u = (x - (centre[0] - MASK_SQUARE_M / 2)) / MASK_SQUARE_M;
  const v = (centre[1] + MASK_SQUARE_M / 2 - z) / MASK_SQUARE_M;
  const edge = 2 * Math.max(Math.abs(u - 0.5), Math.abs(v - 0.5));
  return { u, v, weight: Math.max(0, Math.min(1, (1 - edge) / EDGE_FADE)) };
}

export const contactUniforms = {
  contactMask: { value: null as THREE.Texture | null },
  contactOrigin: { value: new THREE.Vector2() },      // world x of u = 0, world z of v = 0
  contactOn: { value: 0 },
};

// Darkens a lit material's light by the mask: direct light by 0.85, indirect by 0.55 at full mask.
// Needs the world position the haze patch gives (`vHazeRel`).
export function withContactShadow<T extends THREE.Material>(material: T): T {
  return addShaderPatch(material, "contact", (shader) => {
    Object.assign(shader.uniforms, contactUniforms);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        uniform sampler2D contactMask;
        uniform vec2 contactOrigin;
        uniform float contactOn;`)
      .replace("#include <lights_fragment_end>", `#include <lights_fragment_end>
        if (contactOn > 0.5) {
          vec3 cw = vHazeRel + cameraPosition;
          vec2 cuv = vec2(cw.x - contactOrigin.x, contactOrigin.y - cw.z) / ${MASK_SQUARE_M.toFixed(1)};
          float cedge = 2.0 * max(abs(cuv.x - 0.5), abs(cuv.y - 0.5));
          float cmask = texture2D(contactMask, clamp(cuv, 0.0, 1.0)).r * clamp((1.0 - cedge) / ${EDGE_FADE}, 0.0, 1.0);
          reflectedLight.directDiffuse *= 1.0 - 0.85 * cmask;
          reflectedLight.directSpecular *= 1.0 - 0.85 * cmask;
          reflectedLight.indirectDiffuse *= 1.0 - 0.55 * cmask;
        }`);
  });
}

const FLATTEN_VERTEX = /* glsl */ `
uniform vec3 sunDir;
uniform float groundY;
#include <skinning_pars_vertex>
void main() {
  #include <skinbase_vertex>
  #include <begin_vertex>
  #include <skinning_vertex>
  vec4 w = modelMatrix * vec4(transformed, 1.0);
  float up = max(sunDir.y, ${LOW_SUN});
  w.xz -= sunDir.xz / up * (w.y - groundY);
  w.y = groundY;
  gl_Position = projectionMatrix * viewMatrix * w;
}`;
const WHITE_FRAGMENT = /* glsl */ `void main() { gl_FragColor = vec4(1.0); }`;
const BLUR_VERTEX = /* glsl */ `varying vec2 vUv; void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }`;
const BLUR_FRAGMENT = /* glsl */ `
uniform sampler2D src;
uniform vec2 dir;
uniform float w[5];
varying vec2 vUv;
void main() {
  float s = texture2D(src, vUv).r * w[0];
  for (int i = 1; i < 5; i++) {
    s += texture2D(src, vUv + dir * float(i)).r * w[i];
    s += texture2D(src, vUv - dir * float(i)).r * w[i];
  }
  gl_FragColor = vec4(s, s, s, 1.0);
}`;

export interface Caster { object: THREE.Object3D; groundY: number }

// A caster's meshes that add nothing to its shadow: a skinned mesh worn on a
// larger one on the same bones (a garment, hair, the eyes and lashes on a
// figure's body), lying within its posed bounding sphere. Its flattened shape
// lies on the body's within a texel of the mask (4.7 cm), under the blur.
export function wornOn(meshes: THREE.Mesh[], scratch: WornScratch = new WornScratch()): Set<THREE.Mesh> {
  const { worn, roots, around, sphere } = scratch;
  worn.clear();
  roots.length = 0;
  // By the skeleton's first bone: a figure's parts may each hold a skeleton of their own over the same bones.
  for (const m of meshes) roots.push(m instanceof THREE.SkinnedMesh ? m.skeleton?.bones[0] : undefined);
  const vertices = (j: number) => meshes[j].geometry.attributes.position.count;
  for (let i = 0; i < meshes.length; i++) {
    const root = roots[i];
    // Each skeleton once, from its first mesh; its body is the mesh of most vertices (the first of a tie).
    if (!root || roots.indexOf(root) < i) continue;
    let body = i, count = 0;
    for (let j = i; j < meshes.length; j++) if (roots[j] === root) { count++; if (vertices(j) > vertices(body)) body = j; }
    if (count < 2) continue;
    sphereOf(meshes[body] as THREE.SkinnedMesh, around);
    for (let j = i; j < meshes.length; j++) {
      if (roots[j] !== root || j === body) continue;
      sphereOf(meshes[j] as THREE.SkinnedMesh, sphere);
      if (sphere.center.distanceTo(around.center) + sphere.radius <= around.radius) worn.add(meshes[j]);
    }
  }
  return worn;
}

// What wornOn works in, kept by the shadow so its casters make no objects a frame; the set it
// returns is this one's, good until the next call.
export class WornScratch {
  readonly worn = new Set<THREE.Mesh>();
  readonly roots: (THREE.Bone | undefined)[] = [];
  readonly around = new THREE.Sphere();
  readonly sphere = new THREE.Sphere();
}

function sphereOf(m: THREE.SkinnedMesh, out: THREE.Sphere): THREE.Sphere {
  if (!m.boundingSphere) m.computeBoundingSphere();
  return out.copy(m.boundingSphere!).applyMatrix4(m.matrixWorld);
}

// Where a caster's flattened shadow can fall: the box (x0, z0, x1, z1) of a
// bounding sphere moved along the sunlight onto the ground height, as the
// mask's vertex shader moves every point of it.
export function footprintBox(c: [number, number, number], radius: number, ground: number, sun: [number, number, number]): [number, number, number, number] {
  const up = Math.max(sun[1], LOW_SUN);
  const lo = c[1] - radius - ground, hi = c[1] + radius - ground;
  const ox = [(-sun[0] / up) * lo, (-sun[0] / up) * hi], oz = [(-sun[2] / up) * lo, (-sun[2] / up) * hi];
  return [c[0] - radius + Math.min(...ox), c[2] - radius + Math.min(...oz), c[0] + radius + Math.max(...ox), c[2] + radius + Math.max(...oz)];
}

// Whether a footprint (x0, z0, x1, z1) on the ground near `ground` can show
// in a view: the mask darkens only the ground, and a shadow behind the
// camera or off the side of its view darkens none of what it draws (the
// water's mirror neither: it sees the ground its reflection puts in view,
// ahead). The ground is taken as lying within `GROUND_SPREAD_M` of the
// caster's height; the blur's reach is added round the box.
export const GROUND_SPREAD_M = 6;
const seenBox = new THREE.Box3();
export function footprintSeen(box: readonly [number, number, number, number], ground: number, frustum: THREE.Frustum): boolean {
  seenBox.min.set(box[0] - BLUR_REACH_M, ground - GROUND_SPREAD_M, box[1] - BLUR_REACH_M);
  seenBox.max.set(box[2] + BLUR_REACH_M, ground + GROUND_SPREAD_M, box[3] + BLUR_REACH_M);
  return frustum.intersectsBox(seenBox);
}

// The mask texels (x, y from the bottom left, width, height) a set of
// footprints can touch once blurred, within the square; undefined when none.
export const BLUR_REACH_M = 0.5;
export function maskRect(boxes: [number, number, number, number][], centre: [number, number]): [number, number, number, number] | undefined {
  if (!boxes.length) return undefined;
  const x0 = Math.min(...boxes.map((b) => b[0])) - BLUR_REACH_M, x1 = Math.max(...boxes.map((b) => b[2])) + BLUR_REACH_M;
  const z0 = Math.min(...boxes.map((b) => b[1])) - BLUR_REACH_M, z1 = Math.max(...boxes.map((b) => b[3])) + BLUR_REACH_M;
  const a = maskAt(x0, z1, centre), b = maskAt(x1, z0, centre);
  const clamp = (t: number) => Math.max(0, Math.min(MASK_TEXELS, t));
  const left = clamp(Math.floor(a.u * MASK_TEXELS) - 1), right = clamp(Math.ceil(b.u * MASK_TEXELS) + 1);
  const bottom = clamp(Math.floor(a.v * MASK_TEXELS) - 1), top = clamp(Math.ceil(b.v * MASK_TEXELS) + 1);
  return right > left && top > bottom ? [left, bottom, right - left, top - bottom] : undefined;
}

export function unionRect(a: [number, number, number, number] | undefined, b: [number, number, number, number] | undefined): [number, number, number, number] | undefined {
  if (!a || !b) return a ?? b;
  const x = Math.min(a[0], b[0]), y = Math.min(a[1], b[1]);
  return [x, y, Math.max(a[0] + a[2], b[0] + b[2]) - x, Math.max(a[1] + a[3], b[1] + b[3]) - y];
}

export class ContactShadow {
  private mask = new THREE.WebGLRenderTarget(MASK_TEXELS, MASK_TEXELS, { samples: 4, depthBuffer: false });
  private across = new THREE.WebGLRenderTarget(MASK_TEXELS, MASK_TEXELS, { depthBuffer: false });
  private done = new THREE.WebGLRenderTarget(MASK_TEXELS, MASK_TEXELS, { depthBuffer: false });
  private camera = new THREE.OrthographicCamera(-MASK_SQUARE_M / 2, MASK_SQUARE_M / 2, MASK_SQUARE_M / 2, -MASK_SQUARE_M / 2, 0.1, 4000);
  private flatten = new THREE.ShaderMaterial({
    uniforms: { sunDir: { value: new THREE.Vector3(0, 1, 0) }, groundY: { value: 0 } },
    vertexShader: FLATTEN_VERTEX, fragmentShader: WHITE_FRAGMENT, side: THREE.DoubleSide, depthTest: false, depthWrite: false,
  });
  private blur = new THREE.ShaderMaterial({
    uniforms: { src: { value: null as THREE.Texture | null }, dir: { value: new THREE.Vector2() }, w: { value: GAUSSIAN_WEIGHTS } },
    vertexShader: BLUR_VERTEX, fragmentShader: BLUR_FRAGMENT, depthTest: false, depthWrite: false,
  });
  private quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), this.blur);
  // The casters' meshes are drawn as stand-ins sharing their geometry, all
  // in one render into the mask (one multisample resolve, not one per
  // caster); each stand-in sets its caster's ground height as it is drawn.
  private stage = new THREE.Scene();
  private standIns: THREE.Mesh[] = [];
  // A skinned caster (a posed rider figure) casts through a skinned stand-in on its skeleton.
  private skinnedStandIns: THREE.SkinnedMesh[] = [];
  private clearColour = new THREE.Color();
  private boxes: [number, number, number, number][] = [];
  private sphereAt = new THREE.Vector3();
  private meshesOf: THREE.Mesh[] = [];
  private wornScratch = new WornScratch();
  private viewFrustum = new THREE.Frustum();
  private viewMatrix = new THREE.Matrix4();
  private lastRect?: [number, number, number, number];
  constructor() {
    this.camera.up.set(0, 0, -1);
    this.quad.frustumCulled = false;
    for (const t of [this.mask, this.across, this.done]) t.texture.minFilter = t.texture.magFilter = THREE.LinearFilter;
  }

  // Draws the mask around `centre` (already snapped) and hands it to the materials; with a `view`,
  // only of the casters' meshes whose shadows can show in it.
  render(renderer: THREE.WebGLRenderer, centre: [number, number], centreY: number, sun: THREE.Vector3, casters: Caster[], view?: THREE.Camera): void {
    const was = renderer.getRenderTarget(), clearAlpha = renderer.getClearAlpha(), clearColour = renderer.getClearColor(this.clearColour);
    const autoClear = renderer.autoClear, shadows = renderer.shadowMap.autoUpdate;
    renderer.shadowMap.autoUpdate = false;
    this.camera.position.set(centre[0], centreY + 1000, centre[1]);
    this.camera.lookAt(centre[0], centreY, centre[1]);
    this.camera.updateMatrixWorld();
    this.flatten.uniforms.sunDir.value.copy(sun).normalize();
    let used = 0, usedSkinned = 0;
    const sunArray = this.flatten.uniforms.sunDir.value.toArray() as [number, number, number];
    this.boxes.length = 0;
    if (view) {
      view.updateMatrixWorld();
      this.viewMatrix.multiplyMatrices(view.projectionMatrix, view.matrixWorldInverse);
      this.viewFrustum.setFromProjectionMatrix(this.viewMatrix, view.coordinateSystem, view.reversedDepth);
    }
    for (const c of casters) {
      c.object.updateMatrixWorld();
      const meshes = this.meshesOf;
      meshes.length = 0;
      c.object.traverseVisible((o) => { if (o instanceof THREE.Mesh) meshes.push(o); });
      const worn = wornOn(meshes, this.wornScratch);
      for (const o of meshes) {
        if (worn.has(o)) continue;
        if (!o.geometry.boundingSphere) o.geometry.computeBoundingSphere();
        // A posed figure's own culling sphere holds it on its bike, where its rest pose does not.
        const sphere = (o instanceof THREE.SkinnedMesh && o.boundingSphere) || o.geometry.boundingSphere!;
        const at = this.sphereAt.copy(sphere.center).applyMatrix4(o.matrixWorld);
        const box = footprintBox([at.x, at.y, at.z], sphere.radius * o.matrixWorld.getMaxScaleOnAxis(), c.groundY, sunArray);
        if (view && !footprintSeen(box, c.groundY, this.viewFrustum)) continue;
        this.boxes.push(box);
        let m: THREE.Mesh;
        if (o instanceof THREE.SkinnedMesh) {
          const k = this.skinnedStandIns[usedSkinned] ?? this.skinnedStandIn();
          k.skeleton = o.skeleton;
          k.bindMode = o.bindMode;
          k.bindMatrix.copy(o.bindMatrix);
          k.bindMatrixInverse.copy(o.bindMatrixInverse);
          m = k;
          usedSkinned++;
        } else {
          m = this.standIns[used] ?? this.standIn();
          used++;
        }
        m.geometry = o.geometry;
        m.matrixWorld.copy(o.matrixWorld);
        m.userData.groundY = c.groundY;
        m.visible = true;
      }
    }
    for (let i = used; i < this.standIns.length; i++) this.standIns[i].visible = false;
    for (let i = usedSkinned; i < this.skinnedStandIns.length; i++) this.skinnedStandIns[i].visible = false;
    // Only the texels the shadows can reach, and those the last frame's
    // reached (to clear them), are drawn and blurred; the rest stay black.
    const rect = maskRect(this.boxes, centre);
    const area = unionRect(rect, this.lastRect);
    this.lastRect = rect;
    for (const t of [this.mask, this.across, this.done]) {
      t.scissorTest = area !== undefined;
      if (area) t.scissor.set(...area);
    }
    renderer.setRenderTarget(this.mask);
    renderer.setClearColor(0x000000, 1);
    renderer.clear(true, false, false);
    renderer.autoClear = false;
    renderer.render(this.stage, this.camera);
    const step = blurStep();
    this.pass(renderer, this.mask.texture, this.across, step, 0);
    this.pass(renderer, this.across.texture, this.done, 0, step);
    renderer.setRenderTarget(was);
    renderer.setClearColor(clearColour, clearAlpha);
    renderer.autoClear = autoClear;
    renderer.shadowMap.autoUpdate = shadows;
    contactUniforms.contactMask.value = this.done.texture;
    contactUniforms.contactOrigin.value.set(centre[0] - MASK_SQUARE_M / 2, centre[1] + MASK_SQUARE_M / 2);
    contactUniforms.contactOn.value = 1;
  }

  private standIn(): THREE.Mesh {
    return this.staged(new THREE.Mesh(undefined, this.flatten), this.standIns);
  }
  private skinnedStandIn(): THREE.SkinnedMesh {
    return this.staged(new THREE.SkinnedMesh(undefined, this.flatten), this.skinnedStandIns);
  }
  private staged<M extends THREE.Mesh>(m: M, pool: M[]): M {
    m.matrixAutoUpdate = false;
    m.matrixWorldAutoUpdate = false;
    m.frustumCulled = false;
    m.onBeforeRender = () => {
      this.flatten.uniforms.groundY.value = m.userData.groundY;
      this.flatten.uniformsNeedUpdate = true;
    };
    pool.push(m);
    this.stage.add(m);
    return m;
  }

  private pass(renderer: THREE.WebGLRenderer, src: THREE.Texture, dst: THREE.WebGLRenderTarget, dx: number, dy: number): void {
    this.blur.uniforms.src.value = src;
    this.blur.uniforms.dir.value.set(dx, dy);
    renderer.setRenderTarget(dst);
    renderer.render(this.quad, this.camera);
  }

  off(): void {
    contactUniforms.contactOn.value = 0;
  }

  dispose(): void {
    this.off();
    contactUniforms.contactMask.value = null;
    for (const t of [this.mask, this.across, this.done]) t.dispose();
    this.flatten.dispose(); this.blur.dispose(); this.quad.geometry.dispose();
  }
}
