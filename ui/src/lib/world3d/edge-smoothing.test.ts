import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { EdgeFilter, edgeForm } from "./edge-smoothing";

describe("the edge smoothing's form by renderer", () => {
  it.each([
    // Software renderers, as the browsers and drivers name them.
    ["ANGLE (Google, Vulkan 1.3.0 (SwiftShader Device (Subzero) (0x0000C0DE)), SwiftShader driver)", "filter"],
    ["Google SwiftShader", "filter"],
    ["llvmpipe (LLVM 15.0.6, 256 bits)", "filter"],
    ["Mesa softpipe", "filter"],
    ["ANGLE (Microsoft, Microsoft Basic Render Driver Direct3D11 vs_5_0 ps_5_0, D3D11)", "filter"],
    // Real GPUs keep the context's own multisampling.
    ["ANGLE (NVIDIA, NVIDIA GeForce RTX 3060 Direct3D11 vs_5_0 ps_5_0, D3D11)", "context"],
    ["Apple M1", "context"],
    ["Mesa Intel(R) UHD Graphics 620 (KBL GT2)", "context"],
    ["AMD Radeon Graphics (radeonsi, renoir, LLVM 15.0.7)", "context"],
    // No name known: as today.
    ["", "context"],
    [null, "context"],
  ] as const)("%s → %s", (name, form) => {
    expect(edgeForm(true, name)).toBe(form);
  });

  it("draws with neither when the rider turned antialiasing off, whatever the renderer", () => {
    for (const name of ["SwiftShader", "Apple M1", null]) expect(edgeForm(false, name)).toBe("off");
  });
});

// A renderer that records where each drawing goes and keeps three's
// frame counts the way a real one does (reset at each render unless told not to).
function recordingRenderer() {
  const drawn: { into: THREE.WebGLRenderTarget | null; what: THREE.Object3D }[] = [];
  let current: THREE.WebGLRenderTarget | null = null;
  const info = { autoReset: true, render: { calls: 0, triangles: 0 } };
  const renderer = {
    info, autoClear: true,
    setRenderTarget(t: THREE.WebGLRenderTarget | null) { current = t; },
    render(what: THREE.Object3D) {
      if (info.autoReset) info.render = { calls: 0, triangles: 0 };
      const n = what instanceof THREE.Scene ? 40 : 1;
      info.render.calls += n; info.render.triangles += n * 1000;
      drawn.push({ into: current, what });
    },
  };
  return { renderer: renderer as unknown as THREE.WebGLRenderer, drawn, info };
}

describe("the edge filter", () => {
  it("draws the scene into its target with the canvas's depth and stencil, then one pass onto the canvas, counted with the scene's draws", () => {
    const filter = new EdgeFilter(480, 270);
    const { renderer, drawn, info } = recordingRenderer();
    const scene = new THREE.Scene(), camera = new THREE.PerspectiveCamera();
    filter.render(renderer, scene, camera);
    expect(drawn.map((d) => [d.into, d.what === scene])).toEqual([[filter.target, true], [null, false]]);
    expect(filter.target.depthBuffer && filter.target.stencilBuffer).toBe(true);
    expect(info.render).toEqual({ calls: 41, triangles: 41000 });
    expect(info.autoReset).toBe(true);
    expect(renderer.autoClear).toBe(true);
    filter.dispose();
  });

  it("follows the drawing size, never holding a second target, and lets go of all it made", () => {
    const filter = new EdgeFilter(480, 270);
    const released: string[] = [];
    filter.target.addEventListener("dispose", () => released.push("target"));
    const texel = (filter as unknown as { material: THREE.RawShaderMaterial }).material.uniforms.texel.value as THREE.Vector2;
    for (const [w, h] of [[320, 180], [320, 180], [1280, 720], [1, 1]] as const) {
      filter.setSize(w, h);
      expect(filter.size).toEqual([w, h]);
      expect([texel.x, texel.y]).toEqual([1 / w, 1 / h]);
    }
    // A resize that changes nothing keeps the target's storage.
    const before = released.length;
    filter.setSize(1, 1);
    expect(released.length).toBe(before);
    const material = (filter as unknown as { material: THREE.Material }).material;
    material.addEventListener("dispose", () => released.push("material"));
    filter.dispose();
    expect(released).toEqual(expect.arrayContaining(["target", "material"]));
  });
});
