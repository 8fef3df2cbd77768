// Where the picture lies inside the view: "whole" letterboxes it, "fill"
// covers the view and crops.
export type PictureFit = "whole" | "fill";
export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function picture_box(view_w: number, view_h: number, video_w: number, video_h: number, fit: PictureFit): Box {
  if (!(video_w > 0 && video_h > 0 && view_w > 0 && view_h > 0)) return { left: 0, top: 0, width: Math.max(0, view_w), height: Math.max(0, view_h) };
  const sx = view_w / video_w;
  const sy = view_h / video_h;
  const s = fit === "whole" ? Math.min(sx, sy) : Math.max(sx, sy);
  const width = video_w * s;
  const height = video_h * s;
  return { left: (view_w - width) / 2, top: (view_h - height) / 2, width, height };
}

export const box_text = (b: Box) => [b.left, b.top, b.width, b.height].map((x) => Number(x.toFixed(2))).join(",");
