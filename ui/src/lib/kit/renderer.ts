// One WebGL renderer for the kit's pictures, made at first need and kept for
// the page's life: the hub's rider strip bakes on it and the Kit room's
// preview draws on it, so the kit's shader programs are compiled once and
// the room's first frame does not wait for a new context and its programs.
import * as THREE from "three";

let kept: THREE.WebGLRenderer | null = null;

// The renderer; a page without WebGL throws, and is asked again next time.
export function kit_renderer(): THREE.WebGLRenderer {
  if (kept) return kept;
  const canvas = document.createElement("canvas");
  const renderer = new THREE.WebGLRenderer({ canvas, antialias: true, alpha: true, stencil: true });
  renderer.outputColorSpace = THREE.SRGBColorSpace;
  renderer.setClearColor(0x000000, 0);
  kept = renderer;
  return renderer;
}
