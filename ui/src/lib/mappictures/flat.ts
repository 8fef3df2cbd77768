// The flat minimap's geometry: the ground turned so the heading points up,
// tilted 52° and seen in perspective from a pivot low in the view.
export const TILT_RAD = (52 * Math.PI) / 180;

export interface FlatView { w: number; h: number }

export const pixelsPerMetre = (v: FlatView) => v.w / 420;
export const pivot = (v: FlatView) => ({ x: 0.5 * v.w, y: 0.75 * v.h });
export const perspective = (v: FlatView) => 2 * v.h;

// The ground layer's CSS transform: applied to a ground point (one CSS px a
// metre) it translates by the rider, scales, turns, tilts and divides.
export function groundTransform(v: FlatView, x: number, z: number, heading: number): string {
  const p = pivot(v);
  return `translate(${p.x}px, ${p.y}px) perspective(${perspective(v)}px) rotateX(${TILT_RAD}rad) rotate(${-heading}rad) scale(${pixelsPerMetre(v)}) translate(${-x}px, ${-z}px)`;
}

// Where a ground point lands in the view, the same way.
export function project(v: FlatView, x: number, z: number, heading: number, px: number, pz: number): { x: number; y: number } {
  const k = pixelsPerMetre(v);
  const dx = (px - x) * k, dz = (pz - z) * k;
  const c = Math.cos(-heading), s = Math.sin(-heading);
  const rx = c * dx - s * dz, ry = s * dx + c * dz;
  // rotateX about the horizontal axis: y shrinks by cos, depth grows by sin (toward the viewer is +).
  const y = ry * Math.cos(TILT_RAD), depth = ry * Math.sin(TILT_RAD);
  const d = perspective(v), f = d / (d - depth);
  const p = pivot(v);
  return { x: p.x + rx * f, y: p.y + y * f };
}

export function dotSize(v: FlatView): { diameter: number; rim: number } {
  const casing = 7.5 * (768 / 512) * pixelsPerMetre(v);
  const diameter = Math.max(11, Math.ceil(1.5 * casing));
  return { diameter, rim: Math.max(3, Math.round(0.24 * diameter)) };
}

export const dotShown = (v: FlatView, p: { x: number; y: number }) => p.x >= -8 && p.y >= -8 && p.x <= v.w + 8 && p.y <= v.h + 8;
