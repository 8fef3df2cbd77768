// The trim step's rules: the footage length, the timeline's ruler and zoom,
// flags snapping to stops, frame steps, the crop line, and where a footage
// time falls in a recording of several parts.
import type { TimeRange } from "../../lib/api/route_editor";

// A reading without a frame rate steps frames of 1/30 s.
export const DEFAULT_FRAME_RATE = 30;
// The timeline never shows less than this many seconds.
export const MIN_WINDOW_S = 2;
// A flag lands on a stop's edge within this many seconds of it.
export const SNAP_S = 1;
// A press that moved at most this far is a click.
export const CLICK_PX = 4;
export const CROP_DEFAULT = 0.15;
export const CROP_MIN = 0.02;
export const CROP_MAX = 0.4;
export const CROP_STEP = 0.001;
export const CROP_BIG_STEP = 0.01;
// The crop commits this long after the last key.
export const CROP_COMMIT_MS = 1000;
// A stop longer than this blocks processing while kept.
export const LONG_STOP_S = 10;
export const SPEEDS = [0.5, 1, 2, 4, 16] as const;

export interface Window {
  from_s: number;
  to_s: number;
}

export function footage_length(duration_s: number | null, keep: TimeRange[]): number {
  return Math.max(duration_s ?? 0, keep.at(-1)?.to_s ?? 0, 1);
}

export const kept_total = (keep: TimeRange[]) => keep.reduce((sum, r) => sum + Math.max(0, r.to_s - r.from_s), 0);

// The cuts: the stretches between kept ranges.
export function cuts_of(keep: TimeRange[]): TimeRange[] {
  const out: TimeRange[] = [];
  for (let i = 1; i < keep.length; i++) out.push({ from_s: keep[i - 1].to_s, to_s: keep[i].from_s });
  return out;
}

const RULER_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200];
// At most this many steps across the window.
const RULER_MOST = 12;
export function ruler_step(window_s: number): number {
  return RULER_STEPS.find((s) => window_s / s <= RULER_MOST) ?? 1800;
}

// Zooms by `factor` (above 1 closer) keeping `around` where it is.
export function zoom_window(w: Window, factor: number, around: number, length: number): Window {
  const span = w.to_s - w.from_s;
  const next = Math.min(Math.max(span / factor, Math.min(MIN_WINDOW_S, length)), length);
  const share = span > 0 ? (around - w.from_s) / span : 0.5;
  let from = around - share * next;
  from = Math.min(Math.max(0, from), length - next);
  return { from_s: from, to_s: from + next };
}

// A flag dragged to `t`: clamped to the footage and snapped to the nearest
// edge of a kept stop within a second.
export function snap_flag(t: number, length: number, stops: TimeRange[]): number {
  const at = Math.min(Math.max(0, t), length);
  let best = at;
  let nearest = SNAP_S;
  for (const s of stops) {
    for (const edge of [s.from_s, s.to_s]) {
      const d = Math.abs(edge - at);
      if (d <= nearest) {
        nearest = d;
        best = edge;
      }
    }
  }
  return best;
}

// One frame back (-1) or forward (+1) from `t`, on the reading's frame grid.
export function frame_step(t: number, frame_rate: number | null | undefined, direction: -1 | 1): number {
  const fps = frame_rate && frame_rate > 0 ? frame_rate : DEFAULT_FRAME_RATE;
  const frame = Math.round(t * fps);
  return Math.max(0, (frame + direction) / fps);
}

const round_share = (s: number) => Math.min(CROP_MAX, Math.max(CROP_MIN, Math.round(s * 1000) / 1000));
// The crop share under the pointer: what lies below it in the picture.
export const crop_share_at = (y: number, top: number, height: number) => round_share(1 - (y - top) / height);
// The crop line moved by a key: ↑ raises it (crops more), ↓ lowers it.
export const crop_key = (share: number, up: boolean, shift: boolean) =>
  round_share(share + (up ? 1 : -1) * (shift ? CROP_BIG_STEP : CROP_STEP));
// What riders see of the height, rounded to an even number of lines.
export const cropped_height = (height: number, share: number) => Math.round((height * (1 - share)) / 2) * 2;

// The magnifier over the crop line: 4 times into a 300 × 130 px canvas, above
// the line and 8 px inside the picture; the line is grabbed within 60 px.
export const MAGNIFIER_ZOOM = 4;
export const MAGNIFIER_W = 300;
export const MAGNIFIER_H = 130;
export const MAGNIFIER_INSET = 8;
export const CROP_GRAB_PX = 60;
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}
const clamp = (v: number, lo: number, hi: number) => Math.min(Math.max(v, lo), Math.max(lo, hi));
// Where the magnifier stands in the picture (both relative to the picture's
// corner) for the crop line at `line_y` and the pointer at `x`.
export function magnifier_place(line_y: number, x: number, picture: { width: number; height: number }) {
  return {
    left: clamp(x - MAGNIFIER_W / 2, MAGNIFIER_INSET, picture.width - MAGNIFIER_W - MAGNIFIER_INSET),
    top: clamp(line_y - MAGNIFIER_H - MAGNIFIER_INSET, MAGNIFIER_INSET, picture.height - MAGNIFIER_H - MAGNIFIER_INSET),
  };
}
// The stretch of the video (in its own pixels) the magnifier shows: centred
// on the line at `x`, a quarter of the canvas in shown pixels, kept inside
// the video.
export function magnifier_source(line_y: number, x: number, picture: { width: number; height: number }, video: { width: number; height: number }): Box {
  const per_px = video.width / picture.width;
  const width = (MAGNIFIER_W / MAGNIFIER_ZOOM) * per_px;
  const height = (MAGNIFIER_H / MAGNIFIER_ZOOM) * per_px;
  return {
    left: clamp(x * per_px - width / 2, 0, video.width - width),
    top: clamp(line_y * per_px - height / 2, 0, video.height - height),
    width,
    height,
  };
}
export const magnifier_label = (share: number) => `${MAGNIFIER_ZOOM}× · ${(share * 100).toFixed(1)}%`;
export const near_crop_line = (y: number, line_y: number) => Math.abs(y - line_y) <= CROP_GRAB_PX;

// Where a footage time falls: the part and the time inside it; a time past the
// last part lands at its end.
export function part_at(t: number, durations: number[]): { index: number; offset: number } {
  let start = 0;
  for (let i = 0; i < durations.length; i++) {
    if (t < start + durations[i] || i === durations.length - 1) return { index: i, offset: Math.min(Math.max(0, t - start), durations[i]) };
    start += durations[i];
  }
  return { index: 0, offset: Math.max(0, t) };
}
export const part_start = (index: number, durations: number[]) => durations.slice(0, index).reduce((a, b) => a + b, 0);

const same = (a: TimeRange, b: TimeRange) => a.from_s === b.from_s && a.to_s === b.to_s;
// The stops the list shows: kept ones the maker has not kept on purpose, and
// every long one even so.
export function shown_stops(kept: TimeRange[], long: TimeRange[], dismissed: TimeRange[]): TimeRange[] {
  return kept.filter((s) => !dismissed.some((d) => same(d, s)) || long.some((l) => same(l, s)));
}

export type StopNote = "moves_start" | "moves_finish" | "inside";
export function stop_note(stop: TimeRange, keep: TimeRange[]): StopNote {
  if (keep.length > 0 && stop.from_s <= keep[0].from_s) return "moves_start";
  if (keep.length > 0 && stop.to_s >= keep.at(-1)!.to_s) return "moves_finish";
  return "inside";
}

export const inside = (t: number, ranges: TimeRange[]) => ranges.find((r) => t >= r.from_s && t < r.to_s) ?? null;

// A cut drag from `a` to `b`: the stretch between them, none when empty.
export function cut_of(a: number, b: number): TimeRange | null {
  const from = Math.min(a, b);
  const to = Math.max(a, b);
  return to > from ? { from_s: from, to_s: to } : null;
}

// Timeline ticks of the finish step: length / 8 rounded up to 1, 2 or 5 times
// a power of ten (or 10 times).
export function distance_tick(length_m: number): number {
  const raw = Math.max(length_m / 8, 1e-9);
  const power = 10 ** Math.floor(Math.log10(raw));
  for (const m of [1, 2, 5, 10]) if (m * power >= raw - 1e-9) return m * power;
  return 10 * power;
}
