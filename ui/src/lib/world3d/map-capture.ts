// The map picture: the scene photographed from straight above through an
// orthographic camera, the sky and riders hidden and the sun's shadow box
// widened to the picture.

import * as THREE from "three";
import type { SkyLight } from "./sky-light";

// Renders the scene through an orthographic camera into the bottom-left
// side × side drawing-buffer pixels and reads them back, top row first.
export function photographFromAbove(
  renderer: THREE.WebGLRenderer, scene: THREE.Scene, camera: THREE.OrthographicCamera, background: THREE.Texture, side: number,
  light: SkyLight, sunDirection: ArrayLike<number>, hidden: THREE.Object3D[],
): Uint8Array {
  const viewport = renderer.getViewport(new THREE.Vector4()), scissor = renderer.getScissor(new THREE.Vector4()), scissorTest = renderer.getScissorTest();
  const background0 = scene.background, sky = light.sky.visible;
  const shown = hidden.map((o) => [o, o.visible] as const);
  scene.background = background;
  light.sky.visible = false;
  for (const [o] of shown) o.visible = false;
  const sun = light.sun, box = sun.shadow.camera;
  const p = 1.15 * Math.max(camera.right - camera.left, camera.top - camera.bottom) / 2, m = 600 + 3 * p;
  box.left = -p; box.right = p; box.top = p; box.bottom = -p; box.near = m - 3 * p; box.far = m + 3 * p;
  box.updateProjectionMatrix();
  const dir = new THREE.Vector3(sunDirection[0], sunDirection[1], sunDirection[2]).normalize();
  sun.target.position.set(camera.position.x, camera.position.y - (box.near + box.far) / 2, camera.position.z);
  sun.position.copy(sun.target.position).addScaledVector(dir, m);
  sun.target.updateMatrixWorld();
  const pixels = new Uint8Array(side * side * 4);
  try {
    const ratio = renderer.getPixelRatio();
    renderer.setRenderTarget(null);
    renderer.setViewport(0, 0, side / ratio, side / ratio);
    renderer.setScissor(0, 0, side / ratio, side / ratio);
    renderer.setScissorTest(true);
    renderer.render(scene, camera);
    const gl = renderer.getContext();
    gl.readPixels(0, 0, side, side, gl.RGBA, gl.UNSIGNED_BYTE, pixels);
  } finally {
    renderer.setViewport(viewport);
    renderer.setScissor(scissor);
    renderer.setScissorTest(scissorTest);
    scene.background = background0;
    light.sky.visible = sky;
    for (const [o, v] of shown) o.visible = v;
    light.resetShadowBox();
    box.updateProjectionMatrix();
    light.aim(light.sunTarget, sunDirection);
  }
  const row = side * 4, flipped = new Uint8Array(pixels.length);
  for (let r = 0; r < side; r++) flipped.set(pixels.subarray((side - 1 - r) * row, (side - r) * row), r * row);
  return flipped;
}
