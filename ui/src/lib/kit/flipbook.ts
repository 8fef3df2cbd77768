// The rider's flip-book: 24 pre-rendered frames of one crank revolution of
// the rider in their kit, side by side in one PNG strip. The hub shows it
// where no 3D scene runs, and a ride's loading overlay animates it. Baking
// draws once into an off-screen renderer; the strip is an image after that.
import * as THREE from "three";
import type { BikeModel, KitColours } from "./catalogue";

export const STRIP_FRAMES = 24;
export const STRIP_RPM = 88;
// One frame in CSS pixels; the strip is drawn at the page's pixel ratio, at most 2.
export const FRAME_CSS = { w: 200, h: 140 } as const;
export const REVOLUTION_S = 60 / STRIP_RPM;

export type StripLevel = "near" | "far" | "rich";

// When a new strip is wanted: the kit's entries sorted by name, as JSON, with
// the level the rider is drawn at (and whether the rich bike is).
export function strip_key(colours: KitColours, level: StripLevel, rich_bike = false): string {
  const sorted = Object.fromEntries(Object.entries(colours).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
  return `${JSON.stringify(sorted)}|${level}${rich_bike ? "|rich-bike" : ""}`;
}

// The rider is drawn far on a phone or tablet, else rich where the
// building-detail setting allows it, else near.
export const strip_level = (mobile: boolean, detail?: string): StripLevel =>
  mobile ? "far" : detail === "plain" ? "near" : detail === undefined ? "near" : "rich";

// The frame's pixel size at a device pixel ratio.
export function frame_pixels(ratio: number): { w: number; h: number } {
  const r = Math.min(2, Math.max(1, Number.isFinite(ratio) ? ratio : 1));
  return { w: Math.round(FRAME_CSS.w * r), h: Math.round(FRAME_CSS.h * r) };
}

// Each frame's step: a 24th of a revolution at 88 rpm, and the road the bike
// rolls meanwhile (two wheel circumferences per revolution, so the wheels too
// come round to where they started and the strip loops without a jump).
export function frame_step(wheel_radius_m: number): { dt: number; distance_m: number } {
  return { dt: REVOLUTION_S / STRIP_FRAMES, distance_m: (2 * 2 * Math.PI * wheel_radius_m) / STRIP_FRAMES };
}

// What a bake needs of the rider models: the figure for a kit and level, with
// its bike's wheel radius, its posing and its release. Kept apart so the
// baking order can be checked without a renderer.
export interface StripRider {
  object: THREE.Object3D;
  wheelRadiusM: number;
  pose(dt: number, distance_m: number): void;
  dispose(): void;
}
export interface StripCanvas {
  // Renders the scene into the frame-sized canvas.
  render(scene: THREE.Scene, camera: THREE.Camera): void;
  // Copies the last rendered frame into the strip at the frame's place.
  copy(frame: number): void;
  // The strip as a PNG.
  png(): Promise<Blob>;
  dispose(): void;
}

// The staging: the preview's lights, a camera of 26° at (0, 0.95, 4.6)
// looking at (0, 0.72, 0), the rider turned a quarter turn.
export function strip_stage(rider: THREE.Object3D, aspect: number): { scene: THREE.Scene; camera: THREE.PerspectiveCamera } {
  const scene = new THREE.Scene();
  scene.add(new THREE.HemisphereLight(0xdfe9f3, 0x4a4a40, 1.3));
  const sun = new THREE.DirectionalLight(0xfff3e0, 2.4);
  sun.position.set(6, 12, 8);
  scene.add(sun);
  rider.rotation.y = Math.PI / 2;
  scene.add(rider);
  const camera = new THREE.PerspectiveCamera(26, aspect, 0.1, 50);
  camera.position.set(0, 0.95, 4.6);
  camera.lookAt(0, 0.72, 0);
  return { scene, camera };
}

// Between two frames the page gets its thread back, so a bake never holds it
// for more than a frame's drawing.
const next_task = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

// One revolution posed without drawing (the pose settles), then the 24
// frames drawn into the strip; the strip's PNG.
export async function bake_with(rider: StripRider, canvas: StripCanvas, pause: () => Promise<void> = next_task): Promise<Blob> {
  const { w, h } = FRAME_CSS;
  const { scene, camera } = strip_stage(rider.object, w / h);
  const step = frame_step(rider.wheelRadiusM);
  let distance = 0;
  try {
    for (let i = 0; i < STRIP_FRAMES; i++) rider.pose(step.dt, (distance += step.distance_m));
    for (let i = 0; i < STRIP_FRAMES; i++) {
      await pause();
      rider.pose(step.dt, (distance += step.distance_m));
      canvas.render(scene, camera);
      canvas.copy(i);
    }
    return await canvas.png();
  } finally {
    rider.dispose();
    canvas.dispose();
  }
}

// The kit's renderer set to one frame's size, each frame copied into a 2D
// canvas as wide as the strip; its own size is given back afterwards, so a
// preview drawing on it carries on as it was.
export function strip_canvas(renderer: THREE.WebGLRenderer, ratio: number): StripCanvas {
  const px = frame_pixels(ratio);
  const was = { size: renderer.getSize(new THREE.Vector2()), ratio: renderer.getPixelRatio() };
  const strip = document.createElement("canvas");
  strip.width = px.w * STRIP_FRAMES;
  strip.height = px.h;
  const ctx = strip.getContext("2d");
  if (!ctx) throw new Error("no 2D canvas for the strip");
  // Set for each frame: a preview drawing between two frames sets its own.
  const frame_size = () => {
    if (renderer.getPixelRatio() !== 1) renderer.setPixelRatio(1);
    if (renderer.domElement.width !== px.w || renderer.domElement.height !== px.h) renderer.setSize(px.w, px.h, false);
  };
  return {
    render: (scene, camera) => {
      frame_size();
      renderer.render(scene, camera);
    },
    // Read in the same task as the render, before the frame is handed on.
    copy: (i) => ctx.drawImage(renderer.domElement, 0, 0, px.w, px.h, i * px.w, 0, px.w, px.h),
    png: () => new Promise((resolve, reject) => strip.toBlob((b) => (b ? resolve(b) : reject(new Error("the strip could not be written"))), "image/png")),
    dispose: () => {
      renderer.setPixelRatio(was.ratio);
      renderer.setSize(was.size.x, was.size.y, false);
    },
  };
}

// The bikes a strip may ride: the kit's, or the race bike when that one does not load.
export interface StripModels {
  rider(colours: KitColours, level: StripLevel, bike: BikeModel, rich_bike?: boolean): Promise<StripRider>;
}
