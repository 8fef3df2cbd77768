// How the world's edges are smoothed when the rider asks for it. A GPU
// multisamples the drawing buffer for almost nothing; a software renderer
// (the processor rasterising) pays for every sample of it, several times
// over the rest of the frame, so there the scene is drawn once at one sample
// a pixel and a short edge-finding filter smooths it on the way to the canvas.
import * as THREE from "three";
import { normalise_renderer } from "../machine";

// The renderers that rasterise on the processor, by their normalised name.
const SOFTWARE_RENDERERS: readonly RegExp[] = [/\bswiftshader\b/, /\bllvmpipe\b/, /\bsoftpipe\b/, /\bmicrosoft basic render driver\b/];

export function isSoftwareRenderer(name: string | null | undefined): boolean {
  if (!name) return false;
  const n = normalise_renderer(name);
  return SOFTWARE_RENDERERS.some((p) => p.test(n));
}

// "context": the canvas's own multisampling; "filter": one sample a pixel and
// the edge filter after; "off": neither.
export type EdgeForm = "context" | "filter" | "off";

export function edgeForm(wanted: boolean, rendererName: string | null | undefined): EdgeForm {
  if (!wanted) return "off";
  return isSoftwareRenderer(rendererName) ? "filter" : "context";
}

// Luma-guided edge filter over the frame as the canvas would have shown it
// (sRGB-encoded): where the local contrast is high it blends along the edge's
// direction, elsewhere the pixel passes unchanged.
const VERTEX = /* glsl */ `
precision highp float;
attribute vec3 position;
varying vec2 vUv;
void main() {
  vUv = position.xy * 0.5 + 0.5;
  gl_Position = vec4(position.xy, 0.0, 1.0);
}`;

const FRAGMENT = /* glsl */ `
precision highp float;
uniform sampler2D frame;
uniform vec2 texel;
varying vec2 vUv;
// Contrast below which a pixel is left alone: an absolute floor for dark
// places, and a share of the brightest neighbour.
const float EDGE_FLOOR = 1.0 / 24.0;
const float EDGE_SHARE = 1.0 / 8.0;
// How far along an edge the filter may reach, in pixels.
const float SPAN = 8.0;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
vec3 at(vec2 p) { return texture2D(frame, p).rgb; }
void main() {
  vec3 m = at(vUv);
  float lNW = luma(at(vUv + vec2(-1.0, -1.0) * texel));
  float lNE = luma(at(vUv + vec2(1.0, -1.0) * texel));
  float lSW = luma(at(vUv + vec2(-1.0, 1.0) * texel));
  float lSE = luma(at(vUv + vec2(1.0, 1.0) * texel));
  float lM = luma(m);
  float lo = min(lM, min(min(lNW, lNE), min(lSW, lSE)));
  float hi = max(lM, max(max(lNW, lNE), max(lSW, lSE)));
  if (hi - lo < max(EDGE_FLOOR, hi * EDGE_SHARE)) { gl_FragColor = vec4(m, 1.0); return; }
  vec2 dir = vec2(-((lNW + lNE) - (lSW + lSE)), (lNW + lSW) - (lNE + lSE));
  float reduce = max((lNW + lNE + lSW + lSE) * (0.25 / 8.0), 1.0 / 128.0);
  float scale = 1.0 / (min(abs(dir.x), abs(dir.y)) + reduce);
  dir = clamp(dir * scale, vec2(-SPAN), vec2(SPAN)) * texel;
  vec3 near = 0.5 * (at(vUv + dir * (1.0 / 3.0 - 0.5)) + at(vUv + dir * (2.0 / 3.0 - 0.5)));
  vec3 wide = near * 0.5 + 0.25 * (at(vUv - dir * 0.5) + at(vUv + dir * 0.5));
  float lW = luma(wide);
  gl_FragColor = vec4(lW < lo || lW > hi ? near : wide, 1.0);
}`;

// The scene's own target (depth and stencil as the canvas has them) and the
// full-screen pass that smooths it onto the canvas.
export class EdgeFilter {
  readonly target: THREE.WebGLRenderTarget;
  private readonly material: THREE.RawShaderMaterial;
  private readonly quad: THREE.Mesh;
  private readonly camera = new THREE.OrthographicCamera(-1, 1, 1, -1, 0, 1);

  constructor(width: number, height: number) {
    this.target = new THREE.WebGLRenderTarget(width, height, { depthBuffer: true, stencilBuffer: true });
    // Shaded as for the canvas: three encodes sRGB in the fragment shader
    // for a target marked as an XR one, into a plain 8-bit store (not an
    // sRGB one, whose conversions a software renderer pays for at every
    // write and read), so the colours, blending and banding stay the same.
    this.target.texture.colorSpace = THREE.SRGBColorSpace;
    this.target.texture.internalFormat = "RGBA8";
    (this.target as { isXRRenderTarget?: boolean }).isXRRenderTarget = true;
    this.material = new THREE.RawShaderMaterial({
      uniforms: { frame: { value: this.target.texture }, texel: { value: new THREE.Vector2(1 / width, 1 / height) } },
      vertexShader: VERTEX, fragmentShader: FRAGMENT,
      depthTest: false, depthWrite: false,
    });
    const geometry = new THREE.BufferGeometry();
    geometry.setAttribute("position", new THREE.Float32BufferAttribute([-1, -1, 0, 3, -1, 0, -1, 3, 0], 3));
    this.quad = new THREE.Mesh(geometry, this.material);
    this.quad.frustumCulled = false;
  }

  get size(): [number, number] { return [this.target.width, this.target.height]; }

  setSize(width: number, height: number): void {
    if (width === this.target.width && height === this.target.height) return;
    this.target.setSize(width, height);
    (this.material.uniforms.texel.value as THREE.Vector2).set(1 / width, 1 / height);
  }

  // Draws the scene into the target, then the filtered frame onto the canvas.
  // The frame's counts are the scene's and the filter's one full-screen draw:
  // it is a draw like any other, and the budgets count it.
  render(renderer: THREE.WebGLRenderer, scene: THREE.Object3D, camera: THREE.Camera): void {
    renderer.setRenderTarget(this.target);
    renderer.render(scene, camera);
    renderer.setRenderTarget(null);
    // The pass covers every pixel: the canvas needs no clearing first.
    const info = renderer.info, reset = info.autoReset, clear = renderer.autoClear;
    info.autoReset = false;
    renderer.autoClear = false;
    try {
      renderer.render(this.quad, this.camera);
    } finally {
      renderer.autoClear = clear;
      info.autoReset = reset;
    }
  }

  dispose(): void {
    this.target.dispose();
    this.material.dispose();
    this.quad.geometry.dispose();
  }
}
