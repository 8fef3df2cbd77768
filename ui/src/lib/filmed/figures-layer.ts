// The figure layer of the filmed-road player: the riders as 3D figures in
// the filmed picture, placed on the camera track, hidden behind what the
// footage shows in front of them, lit by the recipe's light and drawn
// through the camera's lens. One draw per drawn video frame.
import * as THREE from "three";
import type { KitColours } from "../kit/catalogue";
import { kits } from "../kit/shipped";
import { FigureRiderModels, loadAvatarBundle, type AvatarBundle, type RiderFigure } from "../figures/figure";
import { ROAD_USER_FLOOR } from "./depth";
import { LayerReader, type LayerFrame, type LayerSize } from "./layers";
import { postureStepAfter } from "./ahead";
import { coveredShare, newCover, sampleFigure, stepCover, type Cover } from "./hiding";
import { lightAt, type LightingKey } from "./light";
import { project, toCamera, type Lens, type Pose } from "./lens";
import { FIGURE_HEIGHT_M, onFigure, placeFigures, type DrawRangeKey, type Placed, type RiderIn } from "./placement";
import type { Box } from "./layout";
import type { CameraPose, CameraTrack } from "./track";
import type { Snapshot } from "../api/ride";
import type { PoseInputs } from "../figures/posture";

// The figures are drawn over a wider picture than the lens shows, so that
// the distortion has something to pull in at the edges.
export const OVERDRAW = 1.5;
const LONGEST_SIDE_PX = 4096;
const NEAR_M = 0.1;
const FAR_M = 3000;
const CATCHER_M = 6;
// Above the feet, everything a rider on a bike reaches.
const FIGURE_TOP_M = 2;
const MAX_PIXEL_RATIO = 2;
// The visibility average settles over this time.
const VISIBILITY_S = 0.04;

// The part of a ride's snapshot (or the route editor's preview frame) the
// layer reads: where each rider is and what it puts out, so that a figure
// sprints, climbs or tucks as its rider does.
type SnapshotRider = Snapshot["riders"][number];
export type LayerRider = RiderIn & Partial<Pick<SnapshotRider, "gradient" | "power_w">>;
export interface LayerSnapshot {
  self_id: number;
  riders: LayerRider[];
  kits?: unknown;
  ftps?: Snapshot["ftps"];
  draft_cut?: number | null;
}

// What the posture rules read of one rider: speed, gradient, power and
// cadence as reported, its own threshold power where the snapshot knows it,
// and for the own rider the draft cut as a share of all the air. A figure
// whose power is not reported fails the power conditions instead of counting
// as coasting at 0 W, which would tuck it on every descent.
export function postureInputs(r: LayerRider, s: LayerSnapshot): PoseInputs {
  const ftp = s.ftps?.[String(r.id)];
  const own = r.id === s.self_id && s.draft_cut != null && Number.isFinite(s.draft_cut);
  return {
    speed: r.speed_ms,
    gradient: r.gradient ?? Number.NaN,
    power: r.power_w ?? Number.NaN,
    cadence: r.cadence_rpm ?? 0,
    ftp: ftp !== undefined && Number.isFinite(ftp) && ftp > 0 ? ftp : null,
    draftCut: own ? s.draft_cut! / 255 : null,
  };
}
export interface FigureLayerInputs {
  element: HTMLElement;
  track: CameraTrack;
  layersUrl: string;
  selfKit?: unknown;
  lighting?: readonly LightingKey[];
  drawRange?: readonly DrawRangeKey[];
}

export interface DrawnRider {
  id: number;
  self: boolean;
  aheadM: number;
  visible: boolean;
  share: number;
  x: number;
  y: number;
  height: number;
}

const VERTEX = /* glsl */ `
varying vec2 vUv;
void main() { vUv = uv; gl_Position = vec4(position.xy, 0.0, 1.0); }
`;
// Picture pixel of the output, through the inverse of the lens distortion, to
// the undistorted drawing.
const LENS_GLSL = /* glsl */ `
uniform vec2 picture; uniform vec4 focal; uniform vec4 dist; uniform vec4 extent;
vec2 undistort(vec2 d) {
  vec2 u = d;
#if DISTORTED
  for (int i = 0; i < 6; i++) {
    float r2 = dot(u, u);
    float radial = 1.0 + dist.x * r2 + dist.y * r2 * r2;
    vec2 tang = vec2(2.0 * dist.z * u.x * u.y + dist.w * (r2 + 2.0 * u.x * u.x), dist.z * (r2 + 2.0 * u.y * u.y) + 2.0 * dist.w * u.x * u.y);
    u = (d - tang) / radial;
  }
#endif
  return u;
}
// Normalised undistorted coordinates (y down) of an output texel.
vec2 normalised(vec2 uv) {
  vec2 px = vec2(uv.x, 1.0 - uv.y) * picture;
  return undistort((px - focal.zw) / focal.xy);
}
vec2 drawingUv(vec2 n) { return vec2((n.x - extent.x) / extent.z, 1.0 - (n.y - extent.y) / extent.w); }
`;
// Run over the drawing's own pixels (fewer than the screen's): each figure
// pixel against the footage depth where the lens shows it.
const VISIBILITY = /* glsl */ `
${LENS_GLSL}
uniform sampler2D figure; uniform sampler2D figureDepth; uniform sampler2D layers; uniform sampler2D previous;
uniform float hasLayers; uniform float weight; uniform vec2 clip; uniform vec2 texel;
varying vec2 vUv;
float metres(float code) { return exp(code * log(200.0)); }
vec2 distorted(vec2 u) {
#if DISTORTED
  float r2 = dot(u, u);
  float radial = 1.0 + dist.x * r2 + dist.y * r2 * r2;
  return u * radial + vec2(2.0 * dist.z * u.x * u.y + dist.w * (r2 + 2.0 * u.x * u.x), dist.z * (r2 + 2.0 * u.y * u.y) + 2.0 * dist.w * u.x * u.y);
#else
  return u;
#endif
}
void main() {
  float seen = 1.0;
  // A pixel just off a figure takes its neighbour's state: the picture
  // blends the figure's edge with it, which must not show a hidden figure's outline.
  vec2 uv = vUv;
  bool on = texture2D(figure, uv).a > 0.0;
  for (int i = 0; i < 4; i++) {
    if (on) break;
    vec2 o = i == 0 ? vec2(texel.x, 0.0) : i == 1 ? vec2(-texel.x, 0.0) : i == 2 ? vec2(0.0, texel.y) : vec2(0.0, -texel.y);
    on = texture2D(figure, vUv + o).a > 0.0;
    if (on) uv = vUv + o;
  }
  if (hasLayers > 0.5 && on) {
    // Normalised undistorted coordinates (y down) of this drawing pixel, then the picture's.
    vec2 n = extent.xy + vec2(uv.x, 1.0 - uv.y) * extent.zw;
    vec2 at = (distorted(n) * focal.xy + focal.zw) / picture;
    if (at.x >= 0.0 && at.y >= 0.0 && at.x <= 1.0 && at.y <= 1.0) {
      float d = texture2D(figureDepth, uv).x;
      float z = clip.x * clip.y / (clip.y - d * (clip.y - clip.x));
      float along = z * sqrt(1.0 + dot(n, n));
      float footage = metres(texture2D(layers, vec2(at.x * 0.5, 1.0 - at.y)).r);
      float userCode = texture2D(layers, vec2(0.5 + at.x * 0.5, 1.0 - at.y)).r;
      float user = userCode * 255.0 < ${ROAD_USER_FLOOR}.0 ? 1e9 : metres(userCode);
      // Half a metre and a few per cent for the depth code's steps.
      float margin = 0.5 + 0.05 * along;
      seen = min(footage, user) < along - margin ? 0.0 : 1.0;
    }
  }
  float before = texture2D(previous, vUv).r;
  gl_FragColor = vec4(mix(before, seen, weight), 0.0, 0.0, 1.0);
}
`;
const COMPOSITE = /* glsl */ `
${LENS_GLSL}
uniform sampler2D figure; uniform sampler2D visibility;
varying vec2 vUv;
vec3 srgb(vec3 c) { return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(0.0031308, c)); }
void main() {
  vec2 fuv = drawingUv(normalised(vUv));
  if (fuv.x < 0.0 || fuv.y < 0.0 || fuv.x > 1.0 || fuv.y > 1.0) discard;
  vec4 c = texture2D(figure, fuv);
  float keep = c.a * texture2D(visibility, fuv).r;
  if (keep <= 0.0) discard;
  vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  gl_FragColor = vec4(srgb(clamp(straight, 0.0, 1.0)) * keep, keep);
}
`;

// A figure's shadow: every mesh of the figure again, each vertex carried
// along the sun's rays down onto the road plane at the feet, cut to the
// catcher square around them. Drawn after the figures with their depth, so a
// figure covers its own shadow, and blended by the maximum, so the body's and
// the bike's shadows overlapping do not darken twice.
const SHADOW_VERTEX = /* glsl */ `
#include <common>
#include <skinning_pars_vertex>
uniform vec3 sunDir; uniform vec3 feet;
varying vec2 vOnCatcher;
void main() {
  #include <skinbase_vertex>
  #include <begin_vertex>
  #include <skinning_vertex>
  vec4 world = modelMatrix * vec4(transformed, 1.0);
  world.xyz -= sunDir * ((world.y - feet.y) / sunDir.y);
  vOnCatcher = world.xz - feet.xz;
  gl_Position = projectionMatrix * viewMatrix * world;
}
`;
const SHADOW_FRAGMENT = /* glsl */ `
uniform float strength; uniform float reach;
varying vec2 vOnCatcher;
void main() {
  if (abs(vOnCatcher.x) > reach || abs(vOnCatcher.y) > reach) discard;
  gl_FragColor = vec4(0.0, 0.0, 0.0, strength);
}
`;
// The sun nearer the horizon than this throws its shadows along this slope,
// not off to the catcher's edge and beyond.
const LOWEST_SUN_Y = 0.05;

// A small figure's shadow: its bike and its body as two strokes on the road,
// each the stretch between two points of the figure carried along the sun's
// rays down to the road (relative to the feet, across the road x and along
// it z), as wide as the radius. A twin of every mesh costs the software
// renderer as much again as the figure's own skinning; a figure drawn a few
// dozen pixels tall shows no more of its shadow than these strokes.
const FLAT_SHADOW_VERTEX = /* glsl */ `
uniform vec3 feet;
varying vec2 vOnCatcher;
void main() {
  vec4 world = modelMatrix * vec4(position, 1.0);
  world.y = feet.y;
  vOnCatcher = world.xz - feet.xz;
  gl_Position = projectionMatrix * viewMatrix * world;
}
`;
const FLAT_SHADOW_FRAGMENT = /* glsl */ `
uniform float strength; uniform float reach;
uniform vec4 bike; uniform vec4 body; uniform vec2 radius;
varying vec2 vOnCatcher;
float off(vec2 p, vec4 s) {
  vec2 d = s.zw - s.xy;
  float h = clamp(dot(p - s.xy, d) / max(dot(d, d), 1e-6), 0.0, 1.0);
  return length(p - s.xy - d * h);
}
void main() {
  vec2 p = vOnCatcher;
  if (abs(p.x) > reach || abs(p.y) > reach) discard;
  if (off(p, bike) > radius.x && off(p, body) > radius.y) discard;
  gl_FragColor = vec4(0.0, 0.0, 0.0, strength);
}
`;
// The strokes: the wheels' hubs fore and aft, the body from the top tube to the head.
const FLAT_BIKE = { up: 0.35, forward: 0.5, radius: 0.35 };
const FLAT_BODY = { from: 0.6, to: 1.5, radius: 0.2 };
export interface FlatShadow {
  // Start and end of each stroke, x and z relative to the feet.
  bike: [number, number, number, number];
  body: [number, number, number, number];
}

// The flat shadow of a placed figure under the sun (towards it, its height
// kept to the lowest the twins take), cut to the catcher as the twins are.
export function flatShadow(p: Pick<Placed, "feet" | "basis">, sun: readonly number[]): FlatShadow {
  const sy = Math.max(LOWEST_SUN_Y, sun[1]);
  const reach = CATCHER_M / 2;
  const clamp = (v: number) => Math.max(-reach, Math.min(reach, v));
  const ground = (up: number, forward: number): [number, number] => {
    const w = onFigure(p, 0, up, forward);
    const down = (w[1] - p.feet[1]) / sy;
    return [clamp(w[0] - sun[0] * down - p.feet[0]), clamp(w[2] - sun[2] * down - p.feet[2])];
  };
  return {
    bike: [...ground(FLAT_BIKE.up, -FLAT_BIKE.forward), ...ground(FLAT_BIKE.up, FLAT_BIKE.forward)],
    body: [...ground(FLAT_BODY.from, 0), ...ground(FLAT_BODY.to, 0)],
  };
}

// Figures drawn at least this tall (drawing pixels, feet to head) throw
// their whole shape's shadow, smaller ones the flat one; the band between
// keeps what a figure has, so one at the boundary does not flip every frame.
export const TWIN_SHADOW_PX = 48;
const TWIN_SHADOW_BAND_PX = 8;
export function shadowKind(current: "twin" | "flat", heightPx: number): "twin" | "flat" {
  return current === "twin" ? (heightPx < TWIN_SHADOW_PX - TWIN_SHADOW_BAND_PX ? "flat" : "twin") : heightPx >= TWIN_SHADOW_PX ? "twin" : "flat";
}

// The detail level of a figure at a distance from the camera: far beyond
// the far distance, near again only once well inside it, so that a figure
// riding at the boundary does not flip every frame.
export function figureLevel(current: "near" | "far", distanceM: number, farM: number, bandM: number): "near" | "far" {
  return current === "near" ? (distanceM > farM ? "far" : "near") : distanceM < farM - bandM ? "near" : "far";
}

// The undistorted extent the drawing covers: left, top, width, height in
// normalised lens coordinates (y down).
export function drawingExtent(l: Lens): [number, number, number, number] {
  const cx = (l.width_px / 2 - l.cx) / l.fx;
  const cy = (l.height_px / 2 - l.cy) / l.fy;
  const hx = (OVERDRAW * l.width_px) / 2 / l.fx;
  const hy = (OVERDRAW * l.height_px) / 2 / l.fy;
  return [cx - hx, cy - hy, 2 * hx, 2 * hy];
}

// The drawing's size: the lens picture's pixels, one and a half times over,
// the longer side at most 4096.
export function drawingSize(width: number, height: number): [number, number] {
  const w = width * OVERDRAW;
  const h = height * OVERDRAW;
  const s = Math.min(1, LONGEST_SIDE_PX / Math.max(w, h, 1));
  return [Math.max(1, Math.round(w * s)), Math.max(1, Math.round(h * s))];
}

// The drawing for a lens shown at a screen size: the picture as finely as the
// screen shows it, never finer than the footage itself, one and a half times over.
export function drawingFor(lens: Lens, outW: number, outH: number): [number, number] {
  const s = Math.min(1, outW / lens.width_px, outH / lens.height_px);
  return drawingSize(lens.width_px * s, lens.height_px * s);
}

// The figures' canvas for a lens shown at a screen size: the screen's
// pixels, never finer than the footage. The drawing holds no finer detail,
// and with software compositing the page waits every frame for the canvas
// to be read back whole, so a small film on a big screen is composited at
// its own size and the browser scales it up.
export function canvasFor(lens: Lens, outW: number, outH: number): [number, number] {
  const s = Math.min(1, lens.width_px / Math.max(1, outW), lens.height_px / Math.max(1, outH));
  return [Math.max(1, Math.round(outW * s)), Math.max(1, Math.round(outH * s))];
}

// The ride scene's camera: 58° high over a screen of 1080 lines, its focal
// length in pixels. The avatar's level distances hold for figures seen that large.
const RIDE_SCREEN_FOCAL_PX = 1080 / 2 / Math.tan((58 / 2) * (Math.PI / 180));

// Whether a figure is drawn in the far riders' shared drawing: its bones
// come from the baked cycle, so it costs no skinning of its own. Only a far
// figure shown this frame (a hidden one is left out of it) whose shadow is
// the flat one or none: the shared drawing has no shadow twins. The own
// figure is always drawn on its own, posed live.
export function drawnTogether(f: { self: boolean; lod: string; visible: boolean; shadow: "twin" | "flat"; shadowsOn: boolean }): boolean {
  return !f.self && f.visible && f.lod === "far" && (f.shadow === "flat" || !f.shadowsOn);
}

const turn = new THREE.Matrix4();
const axes = [new THREE.Vector3(), new THREE.Vector3(), new THREE.Vector3()] as const;
// A figure stood where it is placed: its feet, turned to the road's heading and leaned.
export function standFigure(o: THREE.Object3D, p: Pick<Placed, "feet" | "basis">): void {
  o.position.set(p.feet[0], p.feet[1], p.feet[2]);
  const [l, u, f] = axes;
  l.fromArray(p.basis.left);
  u.fromArray(p.basis.up);
  f.fromArray(p.basis.forward);
  o.quaternion.setFromRotationMatrix(turn.makeBasis(l, u, f));
}

// The distance at which a figure drawn at a focal length (drawing pixels)
// would look as large on the ride screen: a coarse drawing shows a near
// figure with no more detail than the far level carries.
export function levelDistance(distanceM: number, drawingFocalPx: number): number {
  return distanceM * Math.max(1, RIDE_SCREEN_FOCAL_PX / Math.max(1e-6, drawingFocalPx));
}

// Main-thread milliseconds of the latest draws of any layer, and how many
// layer frames the decoder was behind at each, for the benchmark.
export const recentDrawMs: number[] = [];
// For the benchmark: each draw reads one pixel back, so that its time holds
// the renderer's own work (software rendering does it outside the page's code).
export const timing = { waitForDrawing: false };
const onePixel = new Uint8Array(4);
export const recentLayerLag: number[] = [];
// Both kept to the latest minute or so of draws.
const keepRecent = (list: number[], value: number) => {
  list.push(value);
  if (list.length > 3600) list.shift();
};
// A frame drawn ahead is shown for the video frame at its time, within this.
const SAME_FRAME_S = 0.001;
interface Ahead {
  t: number;
  // Drawn to the layer's targets, waiting for its frame.
  ready: boolean;
  shown: Map<string, string>;
  lag: number | null;
  covers: Map<number, Cover>;
  ms: number;
  // The step its postures and cranks were moved by.
  step: number;
}
// The renderer's draws and triangles in the latest drawn frame, for the benchmark.
// And of the drawn frames, those shown from a drawing made ahead and the
// drawings made ahead for a time the picture did not show.
export const drawCounts = { calls: 0, triangles: 0, together: 0, ahead: 0, dropped: 0 };

export const litText = (intensity: number, shadow: number) => `${intensity.toFixed(2)},${shadow.toFixed(2)}`;

export type Rect = [number, number, number, number];
// The box a rider on a bike fills, about its feet: across, forward.
const FIGURE_ACROSS_M = 0.45;
const FIGURE_LENGTH_M = 1.1;
const BOX: readonly (readonly [number, number, number])[] = [-1, 1].flatMap((a) => [-1, 1].flatMap((f) => [0, FIGURE_TOP_M].map((u) => [a * FIGURE_ACROSS_M, u, f * FIGURE_LENGTH_M] as const)));

// Where the figures and their shadows can be: a rectangle (x, y from the
// bottom, width, height) in the output and one in the drawing, grown from
// each figure's box and, when the sun throws shadows (`sun`, towards it),
// the part of the catcher its shadow can reach. Both whole when a corner
// lies behind the camera; empty when nothing falls inside.
export function figuresRects(
  lens: Lens, pose: Pose, placed: readonly Placed[], output: readonly [number, number], drawing: readonly [number, number], sun: readonly number[] | null,
): { output: Rect; drawing: Rect } {
  const [outW, outH] = output;
  const [dw, dh] = drawing;
  const whole = { output: [0, 0, outW, outH] as Rect, drawing: [0, 0, dw, dh] as Rect };
  const [ex, ey, ew, eh] = drawingExtent(lens);
  const sx = outW / lens.width_px;
  const sy = outH / lens.height_px;
  const o = [Infinity, Infinity, -Infinity, -Infinity];
  const d = [Infinity, Infinity, -Infinity, -Infinity];
  const grow = (b: number[], x: number, y: number) => {
    b[0] = Math.min(b[0], x);
    b[1] = Math.min(b[1], y);
    b[2] = Math.max(b[2], x);
    b[3] = Math.max(b[3], y);
  };
  // False when the point is behind the camera.
  const take = (w: readonly number[]): boolean => {
    const c = toCamera(pose, w);
    const s = project(lens, pose, w);
    if (!s || c[2] >= -1e-6) return false;
    grow(o, s.x * sx, s.y * sy);
    grow(d, ((c[0] / -c[2] - ex) / ew) * dw, ((-c[1] / -c[2] - ey) / eh) * dh);
    return true;
  };
  const reach = CATCHER_M / 2;
  for (const p of placed) {
    // The shadow's footprint: the box's corners along the sun down to the road, kept to the catcher.
    let x0 = Infinity, z0 = Infinity, x1 = -Infinity, z1 = -Infinity;
    for (const [a, u, f] of BOX) {
      const w = onFigure(p, a, u, f);
      if (!take(w)) return whole;
      if (!sun) continue;
      const down = (w[1] - p.feet[1]) / Math.max(LOWEST_SUN_Y, sun[1]);
      const gx = w[0] - sun[0] * down;
      const gz = w[2] - sun[2] * down;
      x0 = Math.min(x0, gx); x1 = Math.max(x1, gx);
      z0 = Math.min(z0, gz); z1 = Math.max(z1, gz);
    }
    if (!sun) continue;
    const clampX = (x: number) => Math.max(p.feet[0] - reach, Math.min(p.feet[0] + reach, x));
    const clampZ = (z: number) => Math.max(p.feet[2] - reach, Math.min(p.feet[2] + reach, z));
    for (const [gx, gz] of [[x0, z0], [x0, z1], [x1, z0], [x1, z1]]) if (!take([clampX(gx), p.feet[1], clampZ(gz)])) return whole;
  }
  // Whole pixels and a little over, y counted from the bottom.
  const rect = (b: number[], w: number, h: number): Rect => {
    const left = Math.max(0, Math.floor(b[0]) - 2);
    const right = Math.min(w, Math.ceil(b[2]) + 2);
    const top = Math.max(0, Math.floor(b[1]) - 2);
    const bottom = Math.min(h, Math.ceil(b[3]) + 2);
    return right > left && bottom > top ? [left, h - bottom, right - left, bottom - top] : [0, 0, 0, 0];
  };
  return { output: rect(o, outW, outH), drawing: rect(d, dw, dh) };
}

function colourOf(kit: unknown, fallback: KitColours): KitColours {
  if (!kit || typeof kit !== "object") return fallback;
  const values = Object.values(kit as Record<string, unknown>);
  // Numbers as the snapshot carries them; item ids as the rider's choice is kept.
  if (values.some((v) => typeof v === "string")) return kits().colours(kit as Record<string, string>);
  return kits().coloursOfNumbers(kit as Record<string, unknown>);
}

interface Figure {
  model: RiderFigure;
  kitKey: string;
  // The figure's shadow material, its feet the road plane the shadow falls on.
  shadow: THREE.ShaderMaterial;
  // The level whose meshes carry shadow twins.
  shadowed: THREE.Object3D | null;
  // The shadow the figure throws at its drawn size, and the flat one's mesh.
  shadowKind: "twin" | "flat";
  flat: THREE.Mesh<THREE.BufferGeometry, THREE.ShaderMaterial>;
}

const jointsOf = (m: THREE.SkinnedMesh) => m.skeleton.bones.map((b) => b.name).join(",");
const sameMatrices = (a: readonly THREE.Matrix4[], b: readonly THREE.Matrix4[]) =>
  a.length === b.length && a.every((m, i) => m.elements.every((x, k) => Math.abs(x - b[i].elements[k]) < 1e-4));

// The far level's skinned meshes by their joints: a shadow at the road's
// scale shows no more than their fewer triangles do, and those are bound to
// the same bones in the same rest pose, so the near skeleton poses them.
export function lighterMeshes(roots: readonly THREE.Object3D[]): Map<string, THREE.SkinnedMesh> {
  const out = new Map<string, THREE.SkinnedMesh>();
  for (const r of roots) {
    r.updateMatrixWorld(true);
    r.traverse((o) => {
      if ((o as THREE.SkinnedMesh).isSkinnedMesh) out.set(jointsOf(o as THREE.SkinnedMesh), o as THREE.SkinnedMesh);
    });
  }
  return out;
}

// The geometry a skinned mesh's shadow draws: the lighter one when it rests on the same bones the same way.
function shadowGeometry(m: THREE.SkinnedMesh, lighter: ReadonlyMap<string, THREE.SkinnedMesh>): THREE.BufferGeometry {
  const l = lighter.get(jointsOf(m));
  if (!l || l.geometry === m.geometry) return m.geometry;
  return sameMatrices(l.skeleton.boneInverses, m.skeleton.boneInverses) && sameMatrices([l.bindMatrix], [m.bindMatrix]) ? l.geometry : m.geometry;
}

// Each mesh of a figure gets a twin drawn with the shadow material, sharing
// its skeleton: the figure and its shadow are posed by the same bones in one
// pass, with no shadow map to draw and none to sample.
function addShadowTwins(root: THREE.Object3D, shadow: THREE.ShaderMaterial, lighter: ReadonlyMap<string, THREE.SkinnedMesh>): void {
  const meshes: THREE.Mesh[] = [];
  root.traverse((o) => {
    if ((o as THREE.Mesh).isMesh && !o.userData.shadowTwin && !o.userData.isShadowTwin) meshes.push(o as THREE.Mesh);
  });
  for (const m of meshes) {
    let twin: THREE.Mesh;
    if ((m as THREE.SkinnedMesh).isSkinnedMesh) {
      const skinned = m as THREE.SkinnedMesh;
      const t = new THREE.SkinnedMesh(shadowGeometry(skinned, lighter), shadow);
      t.bindMode = skinned.bindMode;
      t.bind(skinned.skeleton, skinned.bindMatrix);
      twin = t;
    } else twin = new THREE.Mesh(m.geometry, shadow);
    // The shadow lies off the figure's bounds; the figure's own culling decides.
    twin.frustumCulled = false;
    twin.userData.isShadowTwin = true;
    m.userData.shadowTwin = twin;
    m.add(twin);
  }
}

// The layers' picture as the renderer's texture. It goes up once per layer
// frame, not per drawn frame: a film drawn at 30 fps over layers at 15
// uploads half as often. The reader draws every layer frame into the same
// canvas, so a new frame, not a new canvas, owes the upload.
export class LayerUpload {
  private texture: THREE.CanvasTexture | null = null;
  private frame: LayerFrame | null = null;

  take(frame: LayerFrame): THREE.CanvasTexture {
    if (!this.texture) {
      this.texture = new THREE.CanvasTexture(frame.canvas as HTMLCanvasElement);
      this.texture.minFilter = THREE.NearestFilter;
      this.texture.magFilter = THREE.NearestFilter;
      this.texture.generateMipmaps = false;
      this.texture.colorSpace = THREE.NoColorSpace;
      this.frame = frame;
    } else if (this.frame !== frame) {
      this.texture.image = frame.canvas as HTMLCanvasElement;
      this.texture.needsUpdate = true;
      this.frame = frame;
    }
    return this.texture;
  }

  dispose(): void {
    this.texture?.dispose();
    this.texture = null;
    this.frame = null;
  }
}

export class FigureLayer {
  readonly canvas = document.createElement("canvas");
  private renderer: THREE.WebGLRenderer | null = null;
  private reader: LayerReader | null = null;
  private models: FigureRiderModels | null = null;
  private bundle: AvatarBundle | null = null;
  private figures = new Map<number, Figure>();
  private covers = new Map<number, Cover>();
  private scene = new THREE.Scene();
  private camera = new THREE.PerspectiveCamera();
  private sun = new THREE.DirectionalLight(0xffffff, 2.6);
  private sky = new THREE.HemisphereLight(0xffffff, 0x808080, 1.4);
  // Towards the sun, and the shadows' opacity: one value for every figure's shadow.
  private sunDir = { value: new THREE.Vector3(0, 1, 0) };
  private shadowStrength = { value: 0.5 };
  private shadowsOn = true;
  private drawn: DrawnRider[] = [];
  private lighter = new Map<string, THREE.SkinnedMesh>();
  private lighterBody = new Map<string, THREE.SkinnedMesh>();
  private flatSquare: THREE.BufferGeometry | null = null;
  private drawing: THREE.WebGLRenderTarget | null = null;
  private visibility: [THREE.WebGLRenderTarget, THREE.WebGLRenderTarget] | null = null;
  private quad: THREE.Mesh | null = null;
  private quadScene = new THREE.Scene();
  private quadCamera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  private visMaterial: THREE.ShaderMaterial | null = null;
  private compositeMaterial: THREE.ShaderMaterial | null = null;
  private layers = new LayerUpload();
  private snapshot: LayerSnapshot | null = null;
  private lastDraw = 0;
  // The wall time between the latest two drawn frames: the step of a frame drawn ahead.
  private lastStep = 0;
  // The media time of the latest drawn frame.
  private lastT = -Infinity;
  // The frame being drawn ahead of its time, or drawn and waiting for it:
  // its attributes, its decoder lag, and what to put back when it is not shown.
  private ahead: Ahead | null = null;
  private box: Box = { left: 0, top: 0, width: 0, height: 0 };
  private gone = false;
  private lens: Lens | null;
  private layerSize: LayerSize | null;
  private flip = 0;
  private shownVisibility: THREE.WebGLRenderTarget | null = null;
  // Where the figures and their shadows can be, in output and drawing pixels (from the bottom).
  private rects: { output: Rect; drawing: Rect } = { output: [0, 0, 1, 1], drawing: [0, 0, 1, 1] };

  constructor(private inputs: FigureLayerInputs) {
    const t = inputs.track as CameraTrack & { lens?: Lens; layer_size?: LayerSize };
    this.lens = t.lens ?? null;
    this.layerSize = t.layer_size ?? null;
    this.canvas.className = "figures";
    this.canvas.setAttribute("aria-hidden", "true");
    this.canvas.dataset.testid = "video-figures";
    Object.assign(this.canvas.style, { position: "absolute", pointerEvents: "none" });
    inputs.element.appendChild(this.canvas);
    this.publish("data-layers", "unavailable");
    this.publish("data-avatars", "0");
    if (inputs.layersUrl && this.layerSize) {
      this.reader = new LayerReader(inputs.layersUrl, this.layerSize, (r) => {
        this.publish("data-layers", r.phase === "decoding" ? "decoding" : "unavailable");
        if (r.phase === "unavailable") this.publish("data-layer-error", r.error);
      });
    } else this.publish("data-layer-error", "the road has no depth layers");
    loadAvatarBundle().then(
      (b) => {
        if (this.gone) return;
        this.bundle = b;
        // The far riders drawn together write the drawing's depth as the others do, so the
        // footage hides them pixel by pixel in the same pass; the shared drawing is asked for
        // rider by rider (`drawnTogether`), so a figure with shadow twins keeps its own meshes.
        this.models = new FigureRiderModels(b);
        this.scene.add(this.models.shared);
        this.lighter = lighterMeshes([b.template.body.far, b.template.race.far]);
        this.lighterBody = lighterMeshes([b.template.body.far]);
        this.models.camera = this.camera;
      },
      (e) => console.warn(`the rider figures did not load: ${String((e as Error)?.message ?? e)}`),
    );
    this.scene.add(this.sun, this.sun.target, this.sky);
    this.sun.castShadow = false;
  }

  // An attribute of the drawn frame: held back with a frame drawn ahead until it is shown.
  private show(name: string, value: string): void {
    if (this.ahead) this.ahead.shown.set(name, value);
    else this.publish(name, value);
  }

  private publish(name: string, value: string): void {
    if (this.inputs.element.getAttribute(name) !== value) this.inputs.element.setAttribute(name, value);
  }

  setSnapshot(s: LayerSnapshot): void {
    this.snapshot = s;
  }
  setKit(kit: unknown): void {
    this.inputs.selfKit = kit;
  }
  setKeys(lighting?: readonly LightingKey[], drawRange?: readonly DrawRangeKey[]): void {
    this.inputs.lighting = lighting;
    this.inputs.drawRange = drawRange;
  }
  readdress(url: string): void {
    this.reader?.readdress(url);
  }

  // The picture rectangle in the view; the drawing surface covers it.
  resize(box: Box): void {
    this.box = box;
    Object.assign(this.canvas.style, { left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px` });
  }

  private ensureRenderer(): THREE.WebGLRenderer | null {
    if (this.renderer) return this.renderer;
    try {
      const r = new THREE.WebGLRenderer({ canvas: this.canvas, alpha: true, premultipliedAlpha: true, antialias: false });
      r.setClearColor(0x000000, 0);
      r.autoClear = false;
      // Counted over a whole drawn frame's passes.
      r.info.autoReset = false;
      this.renderer = r;
    } catch (e) {
      console.warn(`the figure layer has no WebGL: ${String((e as Error)?.message ?? e)}`);
      this.renderer = null;
    }
    return this.renderer;
  }

  private ensureTargets(lens: Lens, outW: number, outH: number): void {
    // Software rendering pays for every pixel: none finer than the screen or the footage shows.
    const [dw, dh] = drawingFor(lens, outW, outH);
    if (!this.drawing || this.drawing.width !== dw || this.drawing.height !== dh) {
      this.drawing?.dispose();
      this.drawing = new THREE.WebGLRenderTarget(dw, dh, { depthTexture: new THREE.DepthTexture(dw, dh), samples: 0 });
    }
    if (!this.visibility || this.visibility[0].width !== dw || this.visibility[0].height !== dh) {
      this.visibility?.forEach((v) => v.dispose());
      const make = () => new THREE.WebGLRenderTarget(dw, dh, { depthBuffer: false });
      this.visibility = [make(), make()];
      // A fresh average starts seen.
      for (const v of this.visibility) {
        this.renderer!.setRenderTarget(v);
        this.renderer!.setClearColor(0xff0000, 1);
        this.renderer!.clear();
      }
      this.renderer!.setClearColor(0x000000, 0);
      this.renderer!.setRenderTarget(null);
    }
    if (!this.visMaterial) {
      const [ex, ey, ew, eh] = drawingExtent(lens);
      const common = {
        picture: { value: new THREE.Vector2(lens.width_px, lens.height_px) },
        focal: { value: new THREE.Vector4(lens.fx, lens.fy, lens.cx, lens.cy) },
        dist: { value: new THREE.Vector4(lens.k1, lens.k2, lens.p1, lens.p2) },
        extent: { value: new THREE.Vector4(ex, ey, ew, eh) },
      };
      // A lens without distortion skips its inversion: software rendering pays for every pixel.
      const defines = { DISTORTED: lens.k1 || lens.k2 || lens.p1 || lens.p2 ? 1 : 0 };
      this.visMaterial = new THREE.ShaderMaterial({
        defines,
        vertexShader: VERTEX,
        fragmentShader: VISIBILITY,
        uniforms: { ...common, figure: { value: null }, figureDepth: { value: null }, layers: { value: null }, previous: { value: null }, hasLayers: { value: 0 }, weight: { value: 1 }, clip: { value: new THREE.Vector2(NEAR_M, FAR_M) }, texel: { value: new THREE.Vector2(1 / dw, 1 / dh) } },
        depthTest: false,
        depthWrite: false,
      });
      this.compositeMaterial = new THREE.ShaderMaterial({
        defines,
        vertexShader: VERTEX,
        fragmentShader: COMPOSITE,
        uniforms: { ...common, figure: { value: null }, visibility: { value: null } },
        depthTest: false,
        depthWrite: false,
        transparent: true,
        blending: THREE.CustomBlending,
        blendSrc: THREE.OneFactor,
        blendDst: THREE.OneMinusSrcAlphaFactor,
      });
      this.quad = new THREE.Mesh(new THREE.PlaneGeometry(2, 2), this.visMaterial);
      this.quad.frustumCulled = false;
      this.quadScene.add(this.quad);
    }
  }

  // The camera through which the figures are drawn: the pose, and a pinhole
  // over the drawing's undistorted extent.
  private aim(pose: CameraPose, lens: Lens): void {
    const [ex, ey, ew, eh] = drawingExtent(lens);
    const c = this.camera;
    c.position.set(pose.position_m[0], pose.position_m[1], pose.position_m[2]);
    c.quaternion.set(pose.rotation[0], pose.rotation[1], pose.rotation[2], pose.rotation[3]);
    c.near = NEAR_M;
    c.far = FAR_M;
    c.projectionMatrix.makePerspective(ex * NEAR_M, (ex + ew) * NEAR_M, -ey * NEAR_M, -(ey + eh) * NEAR_M, NEAR_M, FAR_M);
    c.projectionMatrixInverse.copy(c.projectionMatrix).invert();
    c.updateMatrixWorld(true);
  }

  private dress(placed: readonly Placed[], s: LayerSnapshot): void {
    const models = this.models!;
    // The own figure is posed live, with its own draft, as the own avatar
    // of the ride scene is; a figure made before the own id was known is
    // made again.
    const own = models.followed !== s.self_id;
    if (own) models.follow(s.self_id);
    const here = new Set(placed.map((p) => p.id));
    for (const [id, f] of this.figures) {
      if (here.has(id) && !own) continue;
      this.drop(f);
      this.figures.delete(id);
    }
    for (const p of placed) {
      const kit = p.self ? this.inputs.selfKit : (s.kits as Record<string, unknown> | undefined)?.[String(p.id)];
      const kitKey = JSON.stringify(kit ?? null);
      let f = this.figures.get(p.id);
      if (!f) {
        const model = models.create(p.id, null) as RiderFigure;
        this.scene.add(model.object);
        f = { model, kitKey: "", shadow: this.shadowMaterial(), shadowed: null, shadowKind: "twin", flat: this.flatShadowMesh() };
        model.object.add(f.flat);
        this.figures.set(p.id, f);
      }
      if (f.kitKey !== kitKey) {
        f.kitKey = kitKey;
        f.model.setKit(colourOf(kit, models.coloursOf(p.id, null)));
      }
    }
    this.show("data-avatars", String(this.figures.size));
  }

  private shadowMaterial(): THREE.ShaderMaterial {
    return new THREE.ShaderMaterial({
      vertexShader: SHADOW_VERTEX,
      fragmentShader: SHADOW_FRAGMENT,
      uniforms: { sunDir: this.sunDir, strength: this.shadowStrength, reach: { value: CATCHER_M / 2 }, feet: { value: new THREE.Vector3() } },
      transparent: true,
      depthTest: true,
      depthWrite: true,
      side: THREE.FrontSide,
      blending: THREE.CustomBlending,
      blendEquation: THREE.MaxEquation,
      blendEquationAlpha: THREE.MaxEquation,
    });
  }

  // A square on the road at the feet, the catcher and more so that turned
  // and leaned with the figure it still covers it; the strokes are cut out of it.
  private flatShadowMesh(): THREE.Mesh<THREE.BufferGeometry, THREE.ShaderMaterial> {
    this.flatSquare ??= new THREE.PlaneGeometry(CATCHER_M * 1.5, CATCHER_M * 1.5).rotateX(-Math.PI / 2);
    const m = new THREE.Mesh(
      this.flatSquare,
      new THREE.ShaderMaterial({
        vertexShader: FLAT_SHADOW_VERTEX,
        fragmentShader: FLAT_SHADOW_FRAGMENT,
        uniforms: {
          strength: this.shadowStrength, reach: { value: CATCHER_M / 2 }, feet: { value: new THREE.Vector3() },
          bike: { value: new THREE.Vector4() }, body: { value: new THREE.Vector4() }, radius: { value: new THREE.Vector2(FLAT_BIKE.radius, FLAT_BODY.radius) },
        },
        transparent: true,
        depthTest: true,
        depthWrite: true,
        side: THREE.DoubleSide,
        blending: THREE.CustomBlending,
        blendEquation: THREE.MaxEquation,
        blendEquationAlpha: THREE.MaxEquation,
      }),
    );
    m.frustumCulled = false;
    m.visible = false;
    return m;
  }

  private drop(f: Figure): void {
    f.model.object.remove(f.flat);
    f.flat.material.dispose();
    f.model.dispose();
    f.shadow.dispose();
  }

  // One drawn video frame: shown from the drawing made ahead for its time
  // when there is one, drawn now otherwise.
  draw(t: number, pose: CameraPose | null): void {
    if (this.gone) return;
    const started = performance.now();
    const made = this.ahead;
    this.ahead = null;
    let ms = 0;
    try {
      if (made?.ready && pose && Math.abs(made.t - t) <= SAME_FRAME_S && this.renderer) {
        ms = made.ms;
        this.lastStep = this.lastDraw ? (started - this.lastDraw) / 1000 : 0;
        for (const [name, value] of made.shown) this.publish(name, value);
        if (made.lag !== null) keepRecent(recentLayerLag, made.lag);
        drawCounts.ahead++;
        this.composite(this.renderer);
      } else {
        if (made) {
          // Drawn for a time the picture did not show: its step of the visibility average is taken back.
          ms = made.ms;
          drawCounts.dropped++;
          if (made.ready) this.flip ^= 1;
          this.covers = made.covers;
        }
        const dt = this.lastDraw ? (started - this.lastDraw) / 1000 : 0;
        this.lastStep = dt;
        this.drawFrame(t, pose, dt, made?.ready ? postureStepAfter(dt, made.step) : dt);
      }
    } catch (e) {
      // A fault of the figures never stops the picture.
      console.warn(`the figure layer failed: ${String((e as Error)?.message ?? e)}`);
    }
    this.lastDraw = started;
    this.lastT = t;
    if (timing.waitForDrawing && this.renderer) {
      const gl = this.renderer.getContext();
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, onePixel);
    }
    keepRecent(recentDrawMs, ms + performance.now() - started);
  }

  // The next video frame drawn ahead, off the frame's own time: the page
  // shows a canvas only once the renderer has finished it, so a drawing made
  // at the frame's own time makes the frame wait for the software renderer,
  // one made in the gap before it does not. Shown by `draw` at that time;
  // dropped when the picture shows another.
  drawAhead(t: number, pose: CameraPose | null): void {
    // Late on a busy page: that frame is drawn already.
    if (this.gone || !pose || t <= this.lastT + SAME_FRAME_S) return;
    const started = performance.now();
    this.ahead = { t, ready: false, shown: new Map(), lag: null, covers: new Map(this.covers), ms: 0, step: this.lastStep };
    try {
      this.drawFrame(t, pose, this.lastStep);
    } catch (e) {
      console.warn(`the figure layer failed: ${String((e as Error)?.message ?? e)}`);
      this.ahead.ready = false;
    }
    // Handed to the renderer now, not held until the frame's commit asks for
    // it: a flush alone leaves the software renderer's work queued, a fence
    // behind it has it done.
    if (this.ahead.ready && this.renderer) {
      const gl = this.renderer.getContext() as WebGL2RenderingContext;
      const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
      gl.flush();
      if (fence) gl.deleteSync(fence);
    }
    this.ahead.ms = performance.now() - started;
  }

  // `dt` steps the covers and the visibility average; `postureDt` the figures' postures and cranks.
  private drawFrame(t: number, pose: CameraPose | null, dt: number, postureDt = dt): void {
    const lens = this.lens;
    const s = this.snapshot;
    const frame: LayerFrame | null = this.reader?.frameAt(t) ?? null;
    if (this.reader?.phase === "decoding") {
      const lag = frame ? 0 : this.reader.behind(t);
      if (this.ahead) this.ahead.lag = lag;
      else keepRecent(recentLayerLag, lag);
    }
    if (frame) {
      this.show("data-layer-frame", String(frame.index));
      this.show("data-layer-error", (frame.time_s - t).toFixed(4));
    } else if (this.reader?.phase === "decoding") {
      this.show("data-layer-frame", "");
      this.show("data-layer-error", "");
    }
    const light = lightAt((this.inputs.lighting ?? (this.inputs.track.lighting as LightingKey[] | undefined) ?? []) as LightingKey[], t);
    this.show("data-lit", litText(light.intensity, light.shadow_strength));
    if (!lens || !pose || !s || !this.models || !this.bundle) return this.clear();
    const drawRange = (this.inputs.drawRange ?? (this.inputs.track.draw_range as DrawRangeKey[] | undefined) ?? []) as DrawRangeKey[];
    const placed = placeFigures(this.inputs.track, lens, pose, t, s.riders, s.self_id, drawRange);
    if (placed.length === 0) return this.clear();
    this.dress(placed, s);
    const renderer = this.ensureRenderer();
    if (!renderer) return;
    const ratio = Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
    const [outW, outH] = canvasFor(lens, Math.max(1, Math.round(this.box.width * ratio)), Math.max(1, Math.round(this.box.height * ratio)));
    if (this.canvas.width !== outW || this.canvas.height !== outH) {
      // A canvas resized shows empty at once: only a frame at its own time resizes it.
      if (this.ahead) return;
      renderer.setSize(outW, outH, false);
    }
    this.ensureTargets(lens, outW, outH);
    this.aim(pose, lens);

    const drawn = this.drawn;
    drawn.length = 0;
    // Every shadow falls the same way and as dark; the sun at or below the horizon throws none.
    this.shadowsOn = light.shadow_strength > 0 && light.direction[1] > 0;
    this.sunDir.value.set(light.direction[0], Math.max(LOWEST_SUN_Y, light.direction[1]), light.direction[2]);
    this.shadowStrength.value = light.shadow_strength;
    const models = this.models;
    // The drawing's focal length in its own pixels, for the figures' detail level.
    const drawingFocal = (lens.fy * this.drawing!.height) / (OVERDRAW * lens.height_px);
    // This frame's view for the culling, and the shared drawing emptied before the figures fill it.
    models.advance();
    for (const p of placed) {
      const f = this.figures.get(p.id)!;
      let cover = this.covers.get(p.id) ?? newCover();
      let fresh = 0;
      if (frame) {
        const sampled = sampleFigure(lens, pose, p, frame.image);
        fresh = coveredShare(sampled.body, sampled.ground).share;
        cover = stepCover(cover, fresh, dt);
      }
      this.covers.set(p.id, cover);
      // A frame whose layers are not decoded yet draws its figures unhidden.
      const visible = !frame || cover.shown;
      const o = f.model.object;
      standFigure(o, p);
      o.visible = visible;
      // Riders far off are drawn with the far level's fewer triangles.
      if (!p.self) {
        const level = figureLevel(f.model.lod === "far" ? "far" : "near", levelDistance(this.away(pose, p), drawingFocal), models.lodFarM, models.lodBandM);
        if (level !== f.model.lod) f.model.showDrawing(level);
      }
      const group = f.model.drawn?.group ?? null;
      if (group && group !== f.shadowed) {
        // The far race bike stands in only for the race bike.
        addShadowTwins(group, f.shadow, f.model.bikeModel === "race" ? this.lighter : this.lighterBody);
        f.shadowed = group;
      }
      (f.shadow.uniforms.feet.value as THREE.Vector3).set(p.feet[0], p.feet[1] + 0.005, p.feet[2]);
      // The figure's height drawn, for the shadow it throws.
      f.shadowKind = shadowKind(f.shadowKind, (FIGURE_HEIGHT_M * drawingFocal) / Math.max(NEAR_M, this.away(pose, p)));
      f.shadow.visible = this.shadowsOn && f.shadowKind === "twin";
      f.flat.visible = this.shadowsOn && f.shadowKind === "flat";
      if (f.flat.visible) {
        const flat = flatShadow(p, light.direction);
        const u = f.flat.material.uniforms;
        (u.feet.value as THREE.Vector3).set(p.feet[0], p.feet[1] + 0.005, p.feet[2]);
        (u.bike.value as THREE.Vector4).fromArray(flat.bike);
        (u.body.value as THREE.Vector4).fromArray(flat.body);
      }
      let r = s.riders[0];
      for (const x of s.riders) if (x.id === p.id) r = x;
      // The frame interval, not a display refresh, is the step the rules
      // dwell and smooth over: a 30 fps film steps half as often as 60 Hz.
      const step = Math.max(0, Math.min(0.1, postureDt));
      const q = postureInputs(r, s);
      f.model.pickPose(q.speed, q.gradient, q.power, q.cadence, q.draftCut, q.ftp, step);
      models.drawFarTogether = drawnTogether({ self: p.self, lod: f.model.lod, visible, shadow: f.shadowKind, shadowsOn: this.shadowsOn });
      f.model.pose(p.cadence_rpm, p.distance_m, step);
      const foot = project(lens, pose, p.feet);
      const head = project(lens, pose, [p.feet[0], p.feet[1] + FIGURE_HEIGHT_M, p.feet[2]]);
      const sx = this.box.width / lens.width_px;
      const sy = this.box.height / lens.height_px;
      drawn.push({
        id: p.id, self: p.self, aheadM: Number(p.ahead_m.toFixed(2)), visible, share: Number(cover.share.toFixed(2)),
        x: foot ? Number((this.box.left + foot.x * sx).toFixed(1)) : 0,
        y: foot ? Number((this.box.top + foot.y * sy).toFixed(1)) : 0,
        height: foot && head ? Number(((foot.y - head.y) * sy).toFixed(1)) : 0,
      });
    }
    for (const id of this.covers.keys()) if (!this.figures.has(id)) this.covers.delete(id);
    models.drawFarTogether = false;
    models.placed();
    drawCounts.together = models.crowd.count;
    this.lightUp(light);
    const dwh: [number, number] = [this.drawing!.width, this.drawing!.height];
    this.rects = figuresRects(lens, pose, placed, [outW, outH], dwh, this.shadowsOn ? light.direction : null);

    this.show("data-riders", JSON.stringify(drawn));
    this.offscreen(renderer, frame, dt);
    if (this.ahead) this.ahead.ready = true;
    else this.composite(renderer);
  }

  private away(pose: CameraPose, p: Placed): number {
    return Math.hypot(p.feet[0] - pose.position_m[0], p.feet[1] - pose.position_m[1], p.feet[2] - pose.position_m[2]);
  }

  // The sun and sky of the frame: a directional light shines the same way
  // wherever it stands, so it stands at the origin, the target the sun's way back.
  private lightUp(light: ReturnType<typeof lightAt>): void {
    this.sun.color.setRGB(light.colour[0], light.colour[1], light.colour[2], THREE.SRGBColorSpace);
    this.sun.intensity = light.intensity;
    this.sky.intensity = light.ambient;
    this.sun.position.set(light.direction[0], light.direction[1], light.direction[2]);
    this.sun.target.position.set(0, 0, 0);
  }

  // The figures and their visibility, in the layer's own targets.
  private offscreen(renderer: THREE.WebGLRenderer, frame: LayerFrame | null, dt: number): void {
    const drawing = this.drawing!;
    const [a, b] = this.visibility!;
    const prev = this.flip ? b : a;
    const next = this.flip ? a : b;
    this.flip ^= 1;
    renderer.info.reset();
    renderer.setRenderTarget(drawing);
    renderer.clear();
    renderer.render(this.scene, this.camera);

    const v = this.visMaterial!.uniforms;
    v.figure.value = drawing.texture;
    v.figureDepth.value = drawing.depthTexture;
    (v.texel.value as THREE.Vector2).set(1 / drawing.width, 1 / drawing.height);
    v.layers.value = frame ? this.layers.take(frame) : null;
    v.hasLayers.value = frame ? 1 : 0;
    v.previous.value = prev.texture;
    v.weight.value = 1 - Math.exp(-Math.max(dt, 1 / 120) / VISIBILITY_S);
    // The passes run only where the figures are: software rendering pays for every pixel.
    const [vx, vy, vw, vh] = this.rects.drawing;
    next.scissor.set(vx, vy, vw, vh);
    next.scissorTest = true;
    this.quad!.material = this.visMaterial!;
    renderer.setRenderTarget(next);
    renderer.render(this.quadScene, this.quadCamera);
    renderer.setRenderTarget(null);
    next.scissorTest = false;
    this.shownVisibility = next;
  }

  // The figures through the lens onto the picture.
  private composite(renderer: THREE.WebGLRenderer): void {
    const drawing = this.drawing!;
    const next = this.shownVisibility!;
    const c = this.compositeMaterial!.uniforms;
    c.figure.value = drawing.texture;
    c.visibility.value = next.texture;
    this.quad!.material = this.compositeMaterial!;
    renderer.setRenderTarget(null);
    renderer.setScissorTest(false);
    renderer.clear();
    const [sx, sy, sw, sh] = this.rects.output;
    renderer.setScissor(sx, sy, sw, sh);
    renderer.setScissorTest(true);
    renderer.render(this.quadScene, this.quadCamera);
    renderer.setScissorTest(false);
    drawCounts.calls = renderer.info.render.calls;
    drawCounts.triangles = renderer.info.render.triangles;
  }

  private clear(): void {
    this.show("data-riders", "[]");
    for (const f of this.figures.values()) this.drop(f);
    this.figures.clear();
    this.covers.clear();
    this.show("data-avatars", "0");
    // A frame drawn ahead leaves the picture shown as it is until its time.
    if (this.renderer && !this.ahead) {
      this.renderer.setRenderTarget(null);
      this.renderer.clear();
    }
  }

  release(): void {
    this.gone = true;
    this.reader?.close();
    this.reader = null;
    for (const f of this.figures.values()) this.drop(f);
    this.figures.clear();
    this.drawing?.dispose();
    this.visibility?.forEach((x) => x.dispose());
    this.layers.dispose();
    this.visMaterial?.dispose();
    this.compositeMaterial?.dispose();
    this.flatSquare?.dispose();
    this.renderer?.dispose();
    this.renderer?.forceContextLoss();
    this.renderer = null;
    this.canvas.remove();
  }
}
