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
import { coveredShare, newCover, sampleFigure, stepCover, type Cover } from "./hiding";
import { lightAt, type LightingKey } from "./light";
import { project, type Lens, type Pose } from "./lens";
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
const VISIBILITY = /* glsl */ `
${LENS_GLSL}
uniform sampler2D figure; uniform sampler2D figureDepth; uniform sampler2D layers; uniform sampler2D previous;
uniform float hasLayers; uniform float weight; uniform vec2 clip;
varying vec2 vUv;
float metres(float code) { return exp(code * log(200.0)); }
void main() {
  vec2 n = normalised(vUv);
  vec2 fuv = drawingUv(n);
  float seen = 1.0;
  if (hasLayers > 0.5 && texture2D(figure, fuv).a > 0.0) {
    float d = texture2D(figureDepth, fuv).x;
    float z = clip.x * clip.y / (clip.y - d * (clip.y - clip.x));
    float along = z * sqrt(1.0 + dot(n, n));
    float footage = metres(texture2D(layers, vec2(vUv.x * 0.5, vUv.y)).r);
    float userCode = texture2D(layers, vec2(0.5 + vUv.x * 0.5, vUv.y)).r;
    float user = userCode * 255.0 < ${ROAD_USER_FLOOR}.0 ? 1e9 : metres(userCode);
    // Half a metre and a few per cent for the depth code's steps.
    float margin = 0.5 + 0.05 * along;
    seen = min(footage, user) < along - margin ? 0.0 : 1.0;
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
  float keep = c.a * texture2D(visibility, vUv).r;
  if (keep <= 0.0) discard;
  vec3 straight = c.a > 0.0 ? c.rgb / c.a : vec3(0.0);
  gl_FragColor = vec4(srgb(clamp(straight, 0.0, 1.0)) * keep, keep);
}
`;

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

// Main-thread milliseconds of the latest draws of any layer, and how many
// layer frames the decoder was behind at each, for the benchmark.
export const recentDrawMs: number[] = [];
export const recentLayerLag: number[] = [];

export const litText = (intensity: number, shadow: number) => `${intensity.toFixed(2)},${shadow.toFixed(2)}`;

// The output rectangle (x, y from the bottom, width, height) that holds every
// figure and the shadow catcher under it; the whole output when a corner is
// behind the camera.
export function figuresRect(lens: Lens, pose: Pose, placed: readonly Placed[], outW: number, outH: number): [number, number, number, number] {
  const sx = outW / lens.width_px;
  const sy = outH / lens.height_px;
  let x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  const half = CATCHER_M / 2;
  for (const p of placed) {
    for (const [a, u, f] of [[half, 0, half], [-half, 0, half], [half, 0, -half], [-half, 0, -half], [half, FIGURE_TOP_M, half], [-half, FIGURE_TOP_M, half], [half, FIGURE_TOP_M, -half], [-half, FIGURE_TOP_M, -half]]) {
      const s = project(lens, pose, onFigure(p, a, u, f));
      if (!s) return [0, 0, outW, outH];
      x0 = Math.min(x0, s.x * sx);
      x1 = Math.max(x1, s.x * sx);
      y0 = Math.min(y0, s.y * sy);
      y1 = Math.max(y1, s.y * sy);
    }
  }
  const left = Math.max(0, Math.floor(x0) - 2);
  const right = Math.min(outW, Math.ceil(x1) + 2);
  const top = Math.max(0, Math.floor(y0) - 2);
  const bottom = Math.min(outH, Math.ceil(y1) + 2);
  if (!(right > left && bottom > top)) return [0, 0, 0, 0];
  return [left, outH - bottom, right - left, bottom - top];
}

function colourOf(kit: unknown, fallback: KitColours): KitColours {
  if (!kit || typeof kit !== "object") return fallback;
  const values = Object.values(kit as Record<string, unknown>);
  // Numbers as the snapshot carries them; item ids as the rider's choice is kept.
  if (values.some((v) => typeof v === "string")) return kits().colours(kit as Record<string, string>);
  return kits().coloursOfNumbers(kit as Record<string, unknown>);
}

export class FigureLayer {
  readonly canvas = document.createElement("canvas");
  private renderer: THREE.WebGLRenderer | null = null;
  private reader: LayerReader | null = null;
  private models: FigureRiderModels | null = null;
  private bundle: AvatarBundle | null = null;
  private figures = new Map<number, { model: RiderFigure; catcher: THREE.Mesh; kitKey: string }>();
  private covers = new Map<number, Cover>();
  private scene = new THREE.Scene();
  private camera = new THREE.PerspectiveCamera();
  private sun = new THREE.DirectionalLight(0xffffff, 2.6);
  private sky = new THREE.HemisphereLight(0xffffff, 0x808080, 1.4);
  private drawing: THREE.WebGLRenderTarget | null = null;
  private visibility: [THREE.WebGLRenderTarget, THREE.WebGLRenderTarget] | null = null;
  private quad: THREE.Mesh | null = null;
  private quadScene = new THREE.Scene();
  private quadCamera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);
  private visMaterial: THREE.ShaderMaterial | null = null;
  private compositeMaterial: THREE.ShaderMaterial | null = null;
  private layerTexture: THREE.CanvasTexture | null = null;
  private uploaded: LayerFrame["canvas"] | null = null;
  private snapshot: LayerSnapshot | null = null;
  private lastDraw = 0;
  private lastRiders = "";
  private box: Box = { left: 0, top: 0, width: 0, height: 0 };
  private gone = false;
  private lens: Lens | null;
  private layerSize: LayerSize | null;
  private flip = 0;
  // Where the figures and their shadows can be, in output pixels (from the bottom).
  private scissor: [number, number, number, number] = [0, 0, 1, 1];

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
        this.models = new FigureRiderModels(b);
        this.models.camera = this.camera;
      },
      (e) => console.warn(`the rider figures did not load: ${String((e as Error)?.message ?? e)}`),
    );
    this.scene.add(this.sun, this.sun.target, this.sky);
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
      r.shadowMap.enabled = true;
      r.shadowMap.type = THREE.PCFShadowMap;
      r.autoClear = false;
      this.renderer = r;
    } catch (e) {
      console.warn(`the figure layer has no WebGL: ${String((e as Error)?.message ?? e)}`);
      this.renderer = null;
    }
    return this.renderer;
  }

  private ensureTargets(outW: number, outH: number, lens: Lens): void {
    // The footage's picture, not the screen, sets how finely the figures are drawn.
    const [dw, dh] = drawingSize(lens.width_px, lens.height_px);
    if (!this.drawing || this.drawing.width !== dw || this.drawing.height !== dh) {
      this.drawing?.dispose();
      this.drawing = new THREE.WebGLRenderTarget(dw, dh, { depthTexture: new THREE.DepthTexture(dw, dh), samples: 0 });
    }
    if (!this.visibility || this.visibility[0].width !== outW || this.visibility[0].height !== outH) {
      this.visibility?.forEach((v) => v.dispose());
      const make = () => new THREE.WebGLRenderTarget(outW, outH, { depthBuffer: false });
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
        uniforms: { ...common, figure: { value: null }, figureDepth: { value: null }, layers: { value: null }, previous: { value: null }, hasLayers: { value: 0 }, weight: { value: 1 }, clip: { value: new THREE.Vector2(NEAR_M, FAR_M) } },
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
      f.model.dispose();
      f.catcher.removeFromParent();
      this.figures.delete(id);
    }
    for (const p of placed) {
      const kit = p.self ? this.inputs.selfKit : (s.kits as Record<string, unknown> | undefined)?.[String(p.id)];
      const kitKey = JSON.stringify(kit ?? null);
      let f = this.figures.get(p.id);
      if (!f) {
        const model = models.create(p.id, null) as RiderFigure;
        const catcher = new THREE.Mesh(new THREE.PlaneGeometry(CATCHER_M, CATCHER_M).rotateX(-Math.PI / 2), new THREE.ShadowMaterial({ opacity: 0.5 }));
        catcher.receiveShadow = true;
        this.scene.add(model.object, catcher);
        f = { model, catcher, kitKey: "" };
        this.figures.set(p.id, f);
      }
      if (f.kitKey !== kitKey) {
        f.kitKey = kitKey;
        f.model.setKit(colourOf(kit, models.coloursOf(p.id, null)));
      }
    }
    this.publish("data-avatars", String(this.figures.size));
  }

  // One drawn video frame.
  draw(t: number, pose: CameraPose | null): void {
    if (this.gone) return;
    const started = performance.now();
    const dt = this.lastDraw ? (started - this.lastDraw) / 1000 : 0;
    this.lastDraw = started;
    try {
      this.drawFrame(t, pose, dt);
    } catch (e) {
      // A fault of the figures never stops the picture.
      console.warn(`the figure layer failed: ${String((e as Error)?.message ?? e)}`);
    }
    recentDrawMs.push(performance.now() - started);
    if (recentDrawMs.length > 3600) recentDrawMs.shift();
  }

  private drawFrame(t: number, pose: CameraPose | null, dt: number): void {
    const lens = this.lens;
    const s = this.snapshot;
    const frame: LayerFrame | null = this.reader?.frameAt(t) ?? null;
    if (this.reader?.phase === "decoding") {
      recentLayerLag.push(frame ? 0 : this.reader.behind(t));
      if (recentLayerLag.length > 3600) recentLayerLag.shift();
    }
    if (frame) {
      this.publish("data-layer-frame", String(frame.index));
      this.publish("data-layer-error", (frame.time_s - t).toFixed(4));
    } else if (this.reader?.phase === "decoding") {
      this.publish("data-layer-frame", "");
      this.publish("data-layer-error", "");
    }
    const light = lightAt((this.inputs.lighting ?? (this.inputs.track.lighting as LightingKey[] | undefined) ?? []) as LightingKey[], t);
    this.publish("data-lit", litText(light.intensity, light.shadow_strength));
    if (!lens || !pose || !s || !this.models || !this.bundle) return this.clear();
    const drawRange = (this.inputs.drawRange ?? (this.inputs.track.draw_range as DrawRangeKey[] | undefined) ?? []) as DrawRangeKey[];
    const placed = placeFigures(this.inputs.track, lens, pose, t, s.riders, s.self_id, drawRange);
    if (placed.length === 0) return this.clear();
    this.dress(placed, s);
    const renderer = this.ensureRenderer();
    if (!renderer) return;
    const ratio = Math.min(MAX_PIXEL_RATIO, window.devicePixelRatio || 1);
    const outW = Math.max(1, Math.round(this.box.width * ratio));
    const outH = Math.max(1, Math.round(this.box.height * ratio));
    if (this.canvas.width !== outW || this.canvas.height !== outH) renderer.setSize(outW, outH, false);
    this.ensureTargets(outW, outH, lens);
    this.aim(pose, lens);

    const drawn: DrawnRider[] = [];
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
      o.position.set(p.feet[0], p.feet[1], p.feet[2]);
      o.quaternion.setFromRotationMatrix(new THREE.Matrix4().makeBasis(new THREE.Vector3(...p.basis.left), new THREE.Vector3(...p.basis.up), new THREE.Vector3(...p.basis.forward)));
      o.visible = visible;
      f.catcher.position.set(p.feet[0], p.feet[1] + 0.005, p.feet[2]);
      f.catcher.visible = visible;
      (f.catcher.material as THREE.ShadowMaterial).opacity = light.shadow_strength;
      const r = s.riders.find((x) => x.id === p.id)!;
      // The frame interval, not a display refresh, is the step the rules
      // dwell and smooth over: a 30 fps film steps half as often as 60 Hz.
      const step = Math.max(0, Math.min(0.1, dt));
      const q = postureInputs(r, s);
      f.model.pickPose(q.speed, q.gradient, q.power, q.cadence, q.draftCut, q.ftp, step);
      f.model.pose(p.cadence_rpm, p.distance_m, step);
      o.traverse((m) => {
        if ((m as THREE.Mesh).isMesh) m.castShadow = true;
      });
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
    for (const id of [...this.covers.keys()]) if (!this.figures.has(id)) this.covers.delete(id);
    this.models.advance();
    this.lightUp(light, placed);
    this.scissor = figuresRect(lens, pose, placed, outW, outH);

    const riders = JSON.stringify(drawn);
    if (riders !== this.lastRiders) {
      this.lastRiders = riders;
      this.inputs.element.setAttribute("data-riders", riders);
    }
    this.render(renderer, frame, dt);
  }

  // The sun and sky of the frame, the sun's shadow fitted around the figures.
  private lightUp(light: ReturnType<typeof lightAt>, placed: readonly Placed[]): void {
    const box = new THREE.Box3();
    for (const p of placed) box.expandByPoint(new THREE.Vector3(...p.feet));
    box.expandByScalar(CATCHER_M / 2);
    const centre = box.getCenter(new THREE.Vector3());
    const radius = box.getSize(new THREE.Vector3()).length() / 2 + 2;
    const dir = new THREE.Vector3(...light.direction).normalize();
    this.sun.color.setRGB(light.colour[0], light.colour[1], light.colour[2], THREE.SRGBColorSpace);
    this.sun.intensity = light.intensity;
    this.sky.intensity = light.ambient;
    this.sun.position.copy(centre).addScaledVector(dir, radius + 10);
    this.sun.target.position.copy(centre);
    this.sun.castShadow = true;
    const cam = this.sun.shadow.camera;
    cam.left = -radius;
    cam.right = radius;
    cam.top = radius;
    cam.bottom = -radius;
    cam.near = 0.1;
    cam.far = 2 * radius + 20;
    cam.updateProjectionMatrix();
    this.sun.shadow.mapSize.set(1024, 1024);
  }

  private render(renderer: THREE.WebGLRenderer, frame: LayerFrame | null, dt: number): void {
    const drawing = this.drawing!;
    const [a, b] = this.visibility!;
    const prev = this.flip ? b : a;
    const next = this.flip ? a : b;
    this.flip ^= 1;
    renderer.setRenderTarget(drawing);
    renderer.clear();
    renderer.render(this.scene, this.camera);

    // The layers go up to the renderer once per layer frame, not per drawn
    // frame: a film drawn at 30 fps over layers at 15 uploads half as often.
    if (frame && this.uploaded !== frame.canvas) {
      if (!this.layerTexture) {
        this.layerTexture = new THREE.CanvasTexture(frame.canvas as HTMLCanvasElement);
        this.layerTexture.minFilter = THREE.NearestFilter;
        this.layerTexture.magFilter = THREE.NearestFilter;
        this.layerTexture.generateMipmaps = false;
        this.layerTexture.colorSpace = THREE.NoColorSpace;
      } else this.layerTexture.image = frame.canvas as HTMLCanvasElement;
      this.layerTexture.needsUpdate = true;
      this.uploaded = frame.canvas;
    }
    const v = this.visMaterial!.uniforms;
    v.figure.value = drawing.texture;
    v.figureDepth.value = drawing.depthTexture;
    v.layers.value = frame ? this.layerTexture : null;
    v.hasLayers.value = frame ? 1 : 0;
    v.previous.value = prev.texture;
    v.weight.value = 1 - Math.exp(-Math.max(dt, 1 / 120) / VISIBILITY_S);
    // The passes run only where the figures are: software rendering pays for every pixel.
    const [sx, sy, sw, sh] = this.scissor;
    next.scissor.set(sx, sy, sw, sh);
    next.scissorTest = true;
    this.quad!.material = this.visMaterial!;
    renderer.setRenderTarget(next);
    renderer.render(this.quadScene, this.quadCamera);

    const c = this.compositeMaterial!.uniforms;
    c.figure.value = drawing.texture;
    c.visibility.value = next.texture;
    this.quad!.material = this.compositeMaterial!;
    renderer.setRenderTarget(null);
    renderer.setScissorTest(false);
    renderer.clear();
    renderer.setScissor(sx, sy, sw, sh);
    renderer.setScissorTest(true);
    renderer.render(this.quadScene, this.quadCamera);
    renderer.setScissorTest(false);
  }

  private clear(): void {
    if (this.lastRiders !== "[]") {
      this.lastRiders = "[]";
      this.inputs.element.setAttribute("data-riders", "[]");
    }
    for (const f of this.figures.values()) {
      f.model.dispose();
      f.catcher.removeFromParent();
    }
    this.figures.clear();
    this.covers.clear();
    this.publish("data-avatars", "0");
    if (this.renderer) {
      this.renderer.setRenderTarget(null);
      this.renderer.clear();
    }
  }

  release(): void {
    this.gone = true;
    this.reader?.close();
    this.reader = null;
    for (const f of this.figures.values()) f.model.dispose();
    this.figures.clear();
    this.drawing?.dispose();
    this.visibility?.forEach((x) => x.dispose());
    this.layerTexture?.dispose();
    this.visMaterial?.dispose();
    this.compositeMaterial?.dispose();
    this.renderer?.dispose();
    this.renderer?.forceContextLoss();
    this.renderer = null;
    this.canvas.remove();
  }
}
