// The water's reflection at the highest water quality: the world seen from a
// camera mirrored in the water plane of the body nearest the eye, drawn into
// a texture the water surface reads in projection. Only bodies whose recorded
// box is near enough to be seen are reflected; one plane per frame.

import * as THREE from "three";

export type WaterBox = [number, number, number, number, number, number];   // min x, y, z, max x, y, z

// Bodies farther than this (horizontally, from the eye to the box) are not
// reflected: their surface is a sliver at that distance.
export const REFLECTION_REACH_M = 1500;
export const REFLECTION_SIZE_PX = 512;

// The box whose plane to mirror in: the nearest box in reach that lies below
// the eye (a body above the eye shows its underside, which has no reflection).
// Ties go to the lower index so the choice is stable.
export function reflectedBox(boxes: readonly WaterBox[], eye: { x: number; y: number; z: number }): number | undefined {
  let best: number | undefined, bestD = Infinity;
  boxes.forEach((b, i) => {
    if (eye.y <= b[4]) return;
    const dx = Math.max(b[0] - eye.x, 0, eye.x - b[3]), dz = Math.max(b[2] - eye.z, 0, eye.z - b[5]);
    const d = Math.hypot(dx, dz);
    if (d <= REFLECTION_REACH_M && d < bestD) { best = i; bestD = d; }
  });
  return best;
}

// A body's surface thinner than this many of the view's pixels either way
// (its outline's bounds, before the ripples' margin) shows no reflection one
// could make out: a far river seen edge-on is a row of pixels or less.
export const REFLECTION_MIN_WATER_PX = 1;
export function waterShows(mirror: THREE.PerspectiveCamera, box: WaterBox, viewPixels: { x: number; y: number }): boolean {
  const image = waterImage(mirror, box);
  if (!image) return false;
  const xs = image.map((p) => p[0]), ys = image.map((p) => p[1]);
  return ((Math.max(...xs) - Math.min(...xs)) / 2) * viewPixels.x >= REFLECTION_MIN_WATER_PX && ((Math.max(...ys) - Math.min(...ys)) / 2) * viewPixels.y >= REFLECTION_MIN_WATER_PX;
}

// Mirrors a camera in the horizontal plane y = level: eye and view direction
// flipped, up vector flipped, same projection.
export function mirrorCamera(camera: THREE.PerspectiveCamera, level: number, into: THREE.PerspectiveCamera): THREE.PerspectiveCamera {
  camera.updateMatrixWorld();
  const eye = camera.getWorldPosition(new THREE.Vector3());
  const ahead = camera.getWorldDirection(new THREE.Vector3()).add(eye);
  const up = new THREE.Vector3(0, 1, 0).applyQuaternion(camera.quaternion);
  into.position.set(eye.x, 2 * level - eye.y, eye.z);
  into.up.set(up.x, -up.y, up.z);
  into.lookAt(ahead.x, 2 * level - ahead.y, ahead.z);
  into.fov = camera.fov; into.aspect = camera.aspect; into.near = camera.near; into.far = camera.far;
  into.clearViewOffset();
  into.updateMatrixWorld();
  return into;
}

// World position to reflection texture coordinates (projective: divide by w).
const BIAS = new THREE.Matrix4().set(0.5, 0, 0, 0.5, 0, 0.5, 0, 0.5, 0, 0, 0.5, 0.5, 0, 0, 0, 1);
export function reflectionMatrix(mirror: THREE.PerspectiveCamera, into: THREE.Matrix4): THREE.Matrix4 {
  return into.copy(BIAS).multiply(mirror.projectionMatrix).multiply(mirror.matrixWorldInverse);
}

export const reflectionUniforms = {
  waterReflection: { value: null as THREE.Texture | null },
  waterReflectionMatrix: { value: new THREE.Matrix4() },
  waterReflectionOn: { value: 0 },
  // How many texture widths (and heights) one width of the whole view is: the
  // ripples move the reflection by a share of the view, whatever the crop.
  waterReflectionScale: { value: new THREE.Vector2(1, 1) },
};

// Beyond the water's own outline the crop reaches this far (in the view's
// -1 … 1 units): the ripples push the reflection's reads at most 0.08 × the
// waves' slope out of the outline.
export const REFLECTION_CROP_MARGIN = 0.12;

export interface ReflectionCrop { x0: number; y0: number; x1: number; y1: number }

// The part of the mirrored camera's view (-1 … 1 both ways) that can show
// on the water: the body's surface rectangle at its level, clipped to the
// view, its outline's bounds grown by the margin; undefined when none of the
// surface lies in the view (nothing reflected can be seen). Only what the
// mirror sees there is drawn, and the texture spends its pixels on it.
export function reflectionCrop(mirror: THREE.PerspectiveCamera, box: WaterBox, margin = REFLECTION_CROP_MARGIN): ReflectionCrop | undefined {
  const image = waterImage(mirror, box);
  if (!image) return undefined;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  for (const [x, y] of image) {
    x0 = Math.min(x0, x); x1 = Math.max(x1, x); y0 = Math.min(y0, y); y1 = Math.max(y1, y);
  }
  return { x0: Math.max(-1, x0 - margin), y0: Math.max(-1, y0 - margin), x1: Math.min(1, x1 + margin), y1: Math.min(1, y1 + margin) };
}

// The body's surface rectangle at its level as the camera sees it (-1 … 1
// both ways), clipped to its view: a convex outline, corners in turn;
// undefined when none of it lies in the view.
export function waterImage(camera: THREE.PerspectiveCamera, box: WaterBox): [number, number][] | undefined {
  const m = new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse);
  const level = box[4];
  let poly = [[box[0], box[2]], [box[3], box[2]], [box[3], box[5]], [box[0], box[5]]].map(([x, z]) => new THREE.Vector4(x, level, z, 1).applyMatrix4(m));
  // Clipped in clip space against the sides and the near plane (w ± x, w ± y, w + z at least 0).
  const sides: ((v: THREE.Vector4) => number)[] = [(v) => v.w - v.x, (v) => v.w + v.x, (v) => v.w - v.y, (v) => v.w + v.y, (v) => v.w + v.z];
  for (const side of sides) {
    const kept: THREE.Vector4[] = [];
    poly.forEach((a, i) => {
      const b = poly[(i + 1) % poly.length], da = side(a), db = side(b);
      if (da >= 0) kept.push(a);
      if ((da >= 0) !== (db >= 0)) kept.push(a.clone().lerp(b, da / (da - db)));
    });
    poly = kept;
    if (!poly.length) return undefined;
  }
  return poly.map((v) => [v.x / v.w, v.y / v.w]);
}

// Narrows the mirrored camera to the crop (its frustum, and so what it draws and culls).
export function cropMirror(mirror: THREE.PerspectiveCamera, crop: ReflectionCrop, scale: THREE.Vector2): void {
  // The offset's whole size keeps the camera's aspect (three takes it from there).
  const fullH = 1000, fullW = fullH * mirror.aspect;
  const w = ((crop.x1 - crop.x0) / 2) * fullW, h = ((crop.y1 - crop.y0) / 2) * fullH;
  mirror.setViewOffset(fullW, fullH, ((crop.x0 + 1) / 2) * fullW, ((1 - crop.y1) / 2) * fullH, w, h);
  mirror.updateMatrixWorld();
  scale.set(fullW / w, fullH / h);
}

// What the mirror leaves out of a piece of the scene: of a chunk's meshes,
// its fine parts (railings, trim, signs: a pixel or less in the mirror's
// small texture) and its fountains' water (the pools' caps are water, never
// in a mirror of water; the jets over them are see-through spray that the
// river's ripples would smear to nothing, not worth their pass); any other
// piece (a group, a tile) whole.
export function unreflectedParts(piece: THREE.Object3D | readonly THREE.Mesh[]): THREE.Object3D[] {
  if (!Array.isArray(piece)) return [piece as THREE.Object3D];
  return (piece as readonly THREE.Mesh[]).filter((o) => o.userData.fine || (o.material as THREE.Material | undefined)?.userData?.slot === "jet");
}

// What the mirror leaves out, kept as the pieces it comes from come and go:
// made again only when a piece is added, dropped or replaced (each frame
// only the pieces are walked, not their parts).
export class KeptParts<T> {
  private from: T[] = [];
  private seen: T[] = [];
  private parts: THREE.Object3D[] = [];

  constructor(private readonly partsOf: (piece: T) => Iterable<THREE.Object3D>) {}

  /** The parts of the pieces, walked once (a generator will do). */
  list(pieces: Iterable<T>): readonly THREE.Object3D[] {
    const seen = this.seen;
    seen.length = 0;
    for (const p of pieces) seen.push(p);
    if (seen.length === this.from.length && seen.every((p, i) => p === this.from[i])) return this.parts;
    [this.from, this.seen] = [seen, this.from];
    this.parts = this.from.flatMap((p) => [...this.partsOf(p)]);
    return this.parts;
  }
}

// What the mirror need not draw of what the view would: a drawing with
// nothing in it (an instanced one of no instances), a part lying wholly
// under the water (the clipping plane leaves none of it), one outside the
// mirror's cropped view by its box (tighter than the sphere three culls by),
// and one under a pixel of the mirror's texture (the ripples smear more than
// that). A drawing that asks not to be culled (the sky) is always drawn.
export const REFLECTION_MIN_PX = 1;
const drawingSize = new THREE.Vector2(), box = new THREE.Box3(), frustum = new THREE.Frustum(), eye = new THREE.Vector3(), viewProjection = new THREE.Matrix4();
const sphereBox = (s: THREE.Sphere, into: THREE.Box3) => { into.min.copy(s.center).subScalar(s.radius); into.max.copy(s.center).addScalar(s.radius); return into; };

// The part's box in world space: its geometry's own (made once from its
// corners), or around its sphere where the corners were uploaded straight to
// the GPU; undefined where it has neither (it is drawn).
function worldBox(o: THREE.Mesh | THREE.Points | THREE.Line, into: THREE.Box3): THREE.Box3 | undefined {
  // A skinned part's corners move with its bones: its own sphere holds them (none: it is drawn).
  if ((o as THREE.SkinnedMesh).isSkinnedMesh) {
    const own = (o as THREE.SkinnedMesh).boundingSphere;
    return own ? sphereBox(own, into).applyMatrix4(o.matrixWorld) : undefined;
  }
  const g = o.geometry;
  if (!g.boundingBox) {
    const p = g.getAttribute("position") as THREE.BufferAttribute | undefined;
    if (p?.isBufferAttribute && p.array?.length) g.computeBoundingBox();
  }
  if (g.boundingBox) into.copy(g.boundingBox);
  else if (g.boundingSphere && g.boundingSphere.radius >= 0) sphereBox(g.boundingSphere, into);
  else return undefined;
  return into.applyMatrix4(o.matrixWorld);
}

// `viewPixelsHigh`, when given, is the height of the rider's own view in
// pixels: the water shows the mirror's texture at no finer a grain than its
// own pixels, so a part under one of those is left out too, however many of
// the texture's it would fill (a narrow crop magnifies the texture well past
// the screen's grain).
export function unseenInMirror(scene: THREE.Object3D, mirror: THREE.PerspectiveCamera, level: number, pixelsHigh: number, into: THREE.Object3D[] = [], viewPixelsHigh = Infinity): THREE.Object3D[] {
  into.length = 0;
  mirror.updateMatrixWorld();
  frustum.setFromProjectionMatrix(viewProjection.multiplyMatrices(mirror.projectionMatrix, mirror.matrixWorldInverse));
  const from = mirror.getWorldPosition(eye);
  // Pixels of the texture per unit of the cropped view's height at one metre's distance.
  const view = mirror.view;
  const shownShare = view?.enabled ? view.height / view.fullHeight : 1;
  const pxPerRadian = Math.min(pixelsHigh / shownShare, viewPixelsHigh) / (2 * Math.tan(THREE.MathUtils.degToRad(mirror.fov) / 2));
  scene.traverseVisible((o) => {
    const drawn = o as THREE.Mesh;
    // A part with parts of its own is left to three's culling (hiding it would hide them).
    if (o.children.length || !(drawn.isMesh || (o as THREE.Points).isPoints || (o as THREE.Line).isLine) || !o.layers.test(mirror.layers)) return;
    // Instances (of a mesh, or of a geometry's own) are culled by their sphere as a whole, their box unknown here.
    if ((o as THREE.InstancedMesh).isInstancedMesh) { if ((o as THREE.InstancedMesh).count === 0) into.push(o); return; }
    const g = drawn.geometry as THREE.InstancedBufferGeometry;
    if (g.isInstancedBufferGeometry) { if (g.instanceCount === 0) into.push(o); return; }
    // A figure's cloth is never culled by three (it folds past its own corners)
    // but carries its whole figure's sphere, which holds it: judged by that.
    const figure = (o as THREE.SkinnedMesh).isSkinnedMesh && (o as THREE.SkinnedMesh).boundingSphere !== null;
    if (!o.frustumCulled && !figure) return;
    const b = worldBox(drawn, box);
    if (!b || b.isEmpty()) return;
    if (b.max.y < level || !frustum.intersectsBox(b)) { into.push(o); return; }
    const d = b.distanceToPoint(from);
    if (d > 0 && (b.max.distanceTo(b.min) / d) * pxPerRadian < REFLECTION_MIN_PX) into.push(o);
  });
  return into;
}

// What has a coarser copy of itself to show in the mirror (its small, rippled
// texture): swapped to it for the mirror's drawing alone, and back after.
export interface CoarseInMirror { toCoarse(): void; restore(): void }

export class WaterReflection {
  readonly target = new THREE.WebGLRenderTarget(REFLECTION_SIZE_PX, REFLECTION_SIZE_PX, { type: THREE.UnsignedByteType });
  // Marked, so that what draws thinner in the mirror can tell its passes.
  readonly mirror = Object.assign(new THREE.PerspectiveCamera(), { userData: { mirror: true } });
  private plane = new THREE.Plane(new THREE.Vector3(0, 1, 0), 0);
  private unseen: THREE.Object3D[] = [];
  level?: number;
  /** How many drawings the last reflection left out as unseen in it (for the harness). */
  get leftOut(): number { return this.unseen.length; }

  // Draws the reflection for this frame, or turns it off when no body is in
  // reach. `hide` lists what must not appear in its own reflection (the water);
  // `coarse` what is drawn there by its coarse copy.
  render(renderer: THREE.WebGLRenderer, scene: THREE.Scene, camera: THREE.PerspectiveCamera, boxes: readonly WaterBox[], hide: readonly THREE.Object3D[], coarse: readonly CoarseInMirror[] = []): void {
    // The rider's view in pixels (unknown to a stand-in renderer: every body shows).
    const viewPixels = renderer.getDrawingBufferSize?.(drawingSize) ?? { x: Infinity, y: Infinity };
    // Only the nearest body: handing the mirror on to a farther one in view would add its draws where there were none.
    const i = reflectedBox(boxes, camera.position);
    if (i === undefined || !waterShows(mirrorCamera(camera, boxes[i][4], this.mirror), boxes[i], viewPixels)) { this.off(); return; }
    const level = boxes[i][4];
    this.level = level;
    mirrorCamera(camera, level, this.mirror);
    const crop = reflectionCrop(this.mirror, boxes[i]);
    if (!crop) { this.off(); return; }
    cropMirror(this.mirror, crop, reflectionUniforms.waterReflectionScale.value);
    reflectionMatrix(this.mirror, reflectionUniforms.waterReflectionMatrix.value);
    // Clip what lies under the water, so the bed does not show in the mirror.
    this.plane.set(new THREE.Vector3(0, 1, 0), -level);
    // Swapped first, so that what is left out is judged by the copies drawn.
    const swapped: CoarseInMirror[] = [];
    let left: THREE.Object3D[] = [], shown: boolean[] = [];
    const before = { target: renderer.getRenderTarget(), planes: renderer.clippingPlanes, shadows: renderer.shadowMap.autoUpdate };
    try {
      for (const c of coarse) { swapped.push(c); c.toCoarse(); }
      // What is hidden first, so the walk for the unseen skips it and all below it (the props' hundreds of drawings).
      left = [...hide];
      shown = left.map((o) => o.visible);
      left.forEach((o) => { o.visible = false; });
      for (const o of unseenInMirror(scene, this.mirror, level, this.target.height, this.unseen, viewPixels.y)) { left.push(o); shown.push(true); o.visible = false; }
      renderer.clippingPlanes = [this.plane];
      renderer.shadowMap.autoUpdate = false;
      renderer.setRenderTarget(this.target);
      renderer.clear();
      renderer.render(scene, this.mirror);
    } finally {
      renderer.setRenderTarget(before.target);
      renderer.clippingPlanes = before.planes;
      renderer.shadowMap.autoUpdate = before.shadows;
      left.forEach((o, k) => { o.visible = shown[k]; });
      for (const c of swapped.reverse()) c.restore();
    }
    reflectionUniforms.waterReflection.value = this.target.texture;
    reflectionUniforms.waterReflectionOn.value = 1;
  }

  off(): void {
    reflectionUniforms.waterReflectionOn.value = 0;
    this.level = undefined;
  }

  dispose(): void {
    this.off();
    if (reflectionUniforms.waterReflection.value === this.target.texture) reflectionUniforms.waterReflection.value = null;
    this.target.dispose();
  }
}
