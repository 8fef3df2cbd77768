// Where the tour's caption goes, and what points from it at its target:
// pure geometry over boxes in window pixels.
import type { TourSide } from "./tour";

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
export interface PlacementInput {
  win: { width: number; height: number };
  // A phone or tablet.
  mobile: boolean;
  target: Box | null;
  side: TourSide;
  // The caption's own height (its width follows from the window).
  captionHeight: number;
  obstacles: readonly Box[];
}
export interface Placement {
  phone: boolean;
  x: number;
  y: number;
  width: number;
  // Desktop with a target: the reticle's box and the leader line.
  reticle: Box | null;
  leader: { path: string; end: [number, number] } | null;
  // Phone with a target: the highlight's box.
  highlight: Box | null;
  light: [number, number];
}

const MARGIN = 24;
const GAP = 16;
const right = (b: Box) => b.left + b.width;
const bottom = (b: Box) => b.top + b.height;
const centre = (b: Box): [number, number] => [b.left + b.width / 2, b.top + b.height / 2];
const grow = (b: Box, by: number): Box => ({ left: b.left - by, top: b.top - by, width: b.width + 2 * by, height: b.height + 2 * by });
const meets = (a: Box, b: Box) => a.left < right(b) && right(a) > b.left && a.top < bottom(b) && bottom(a) > b.top;
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
// A box kept `inset` px inside the window.
function inside(b: Box, w: number, h: number, inset: number): Box {
  const left = Math.max(inset, b.left);
  const top = Math.max(inset, b.top);
  return { left, top, width: Math.max(0, Math.min(w - inset, right(b)) - left), height: Math.max(0, Math.min(h - inset, bottom(b)) - top) };
}

export const is_phone_layout = (mobile: boolean, width: number) => mobile || width < 600;

export function place_caption(p: PlacementInput): Placement {
  const { width: w, height: h } = p.win;
  const ch = p.captionHeight;
  const light: [number, number] = p.target ? centre(p.target) : [w / 2, h * 0.55];
  if (is_phone_layout(p.mobile, w)) {
    let top = MARGIN;
    let low = h - MARGIN;
    for (const o of p.obstacles) {
      if (centre(o)[1] < h / 2) top = Math.max(top, bottom(o) + GAP);
      else low = Math.min(low, o.top - GAP);
    }
    const spare = Math.max(0, low - top - ch);
    const lower = p.target !== null && centre(p.target)[1] >= h / 2;
    return {
      phone: true,
      x: w * 0.07,
      y: top + spare * (lower ? 0.75 : 0.3),
      width: w * 0.86,
      reticle: null,
      leader: null,
      highlight: p.target ? inside(grow(p.target, 4), w, h, 2) : null,
      light,
    };
  }

  const cw = clamp(w * 0.26, 260, 380);
  const t = p.target;
  let x: number;
  let y: number;
  if (!t || p.side === "center") {
    x = (w - cw) / 2;
    y = h * 0.36;
  } else if (p.side === "below") {
    x = t.left + 16;
    y = bottom(t) + 48;
  } else if (p.side === "above") {
    x = t.left + 32;
    y = t.top - 48 - ch;
  } else {
    x = t.left - 88 - cw;
    y = t.top + t.height / 2 - ch / 2;
  }
  const xmax = w - MARGIN - cw;
  const ymax = h - MARGIN - ch;
  x = clamp(x, MARGIN, xmax);
  y = clamp(y, MARGIN, ymax);
  // Step aside from what the caption covers, to the nearest free place.
  for (let round = 0; round < 8; round++) {
    const here = grow({ left: x, top: y, width: cw, height: ch }, GAP);
    const o = p.obstacles.find((b) => meets(here, b));
    if (!o) break;
    const places: [number, number][] = [
      [o.left - GAP - cw, y],
      [right(o) + GAP, y],
      [x, o.top - GAP - ch],
      [x, bottom(o) + GAP],
    ];
    const free = places.filter(([px, py]) => px >= MARGIN && px <= xmax && py >= MARGIN && py <= ymax);
    if (free.length === 0) break;
    let best = free[0];
    for (const f of free) if (Math.hypot(f[0] - x, f[1] - y) < Math.hypot(best[0] - x, best[1] - y)) best = f;
    [x, y] = best;
  }

  let reticle: Box | null = null;
  let leader: Placement["leader"] = null;
  if (t) {
    reticle = inside(grow(t, 10), w, h, 2);
    const g = grow(t, 10);
    const [cx, cy] = [x + cw / 2, y + ch / 2];
    const ex = clamp(cx, g.left, right(g));
    const ey = clamp(cy, g.top, bottom(g));
    const sx = ex < x ? x - 12 : ex > x + cw ? x + cw + 12 : cx;
    const sy = ey < y ? y - 10 : ey > y + ch ? y + ch + 10 : cy;
    const mx = (sx + ex) / 2;
    leader = { path: `M ${r(sx)} ${r(sy)} Q ${r(mx)} ${r(sy)} ${r(ex)} ${r(ey)}`, end: [ex, ey] };
  }
  return { phone: false, x, y, width: cw, reticle, leader, highlight: null, light };
}

const r = (v: number) => Math.round(v * 10) / 10;
