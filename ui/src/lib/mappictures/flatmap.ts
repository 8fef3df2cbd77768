// The flat minimap: tilted picture tiles under the rider with the route as
// a ribbon and the other riders as dots, turned so the heading points up.
import type { World } from "../world/read";
import { lookAtHour, lookByName, type Weather } from "../world3d/looks";
import { dotShown, dotSize, groundTransform, project, type FlatView } from "./flat";
import { nightTint } from "./grade";
import { weatherVeil } from "./pair";
import { drawnMapProvider, drawnTiles, pictureProvider, type PictureSource } from "./providers";
import type { MinimapPose, MinimapSink } from "./relay";
import { PICTURE_PX, TILE_M, tileKey } from "./tiles";
import { TileSet, type TileImage, type TileProvider } from "./tileset";

const PX_PER_M = PICTURE_PX / TILE_M;

export interface DrawingMinimap extends MinimapSink {
  setColours(colours: Map<number, string>): void;
  destroy(): void;
}

// The route's points inside a tile (grown by 16 px), as runs of tile pixels.
export function ribbonRuns(points: readonly { x: number; z: number }[], ix: number, iz: number): [number, number][][] {
  const runs: [number, number][][] = [];
  let run: [number, number][] = [];
  const inside = (p: [number, number]) => p[0] >= -16 && p[0] <= PICTURE_PX + 16 && p[1] >= -16 && p[1] <= PICTURE_PX + 16;
  for (let i = 0; i + 1 < points.length; i++) {
    const a: [number, number] = [(points[i].x - ix * TILE_M) * PX_PER_M, (points[i].z - iz * TILE_M) * PX_PER_M];
    const b: [number, number] = [(points[i + 1].x - ix * TILE_M) * PX_PER_M, (points[i + 1].z - iz * TILE_M) * PX_PER_M];
    const touches = inside(a) || inside(b) || !(Math.max(a[0], b[0]) < -16 || Math.min(a[0], b[0]) > PICTURE_PX + 16 || Math.max(a[1], b[1]) < -16 || Math.min(a[1], b[1]) > PICTURE_PX + 16);
    if (touches) { if (!run.length) run.push(a); run.push(b); }
    else if (run.length) { runs.push(run); run = []; }
  }
  if (run.length) runs.push(run);
  return runs;
}

export function createFlatMinimap(host: HTMLElement, log: (line: string) => void): DrawingMinimap {
  const ground = document.createElement("div");
  ground.className = "minimap-ground";
  ground.style.cssText = "position:absolute;left:0;top:0;transform-origin:0 0;will-change:transform";
  const dots = document.createElement("div");
  dots.style.cssText = "position:absolute;inset:0;pointer-events:none";
  const mark = document.createElement("div");
  mark.className = "minimap-rider";
  host.append(ground, dots, mark);

  let world: World | null = null, pictures: PictureSource | null = null, look = "midday", weather: Weather = "some_clouds";
  let colours = new Map<number, string>();
  let set: TileSet | undefined, provider: TileProvider | undefined;
  const canvases = new Map<string, { canvas: HTMLCanvasElement; source: TileImage }>();
  let shade: { night?: [number, number, number]; veil?: { grey: [number, number, number]; alpha: number } } = {};
  const dotEls = new Map<number, HTMLElement>();

  const paint = (c: HTMLCanvasElement, source: TileImage, ix: number, iz: number) => {
    const g = c.getContext("2d");
    if (!g) return;
    g.globalCompositeOperation = "source-over";
    g.globalAlpha = 1;
    g.drawImage(source, 0, 0, PICTURE_PX, PICTURE_PX);
    if (shade.night && drawnTiles.has(source)) {
      g.globalCompositeOperation = "multiply";
      g.fillStyle = `rgb(${shade.night.map((v) => Math.round(v * 255)).join(",")})`;
      g.fillRect(0, 0, PICTURE_PX, PICTURE_PX);
      g.globalCompositeOperation = "source-over";
    }
    if (shade.veil) {
      g.globalAlpha = shade.veil.alpha;
      g.fillStyle = `rgb(${shade.veil.grey.map((v) => Math.round(v * 255)).join(",")})`;
      g.fillRect(0, 0, PICTURE_PX, PICTURE_PX);
      g.globalAlpha = 1;
    }
    const points = (world?.centreline ?? []) as { x: number; z: number }[];
    g.lineCap = g.lineJoin = "round";
    for (const [width, colour] of [[7.5, "rgba(16, 20, 30, 0.85)"], [3.5, "#fff"]] as const) {
      g.lineWidth = width;
      g.strokeStyle = colour;
      for (const run of ribbonRuns(points, ix, iz)) {
        g.beginPath();
        run.forEach(([x, y], i) => (i ? g.lineTo(x, y) : g.moveTo(x, y)));
        g.stroke();
      }
    }
  };

  const show = (ix: number, iz: number, source: TileImage) => {
    const key = tileKey(ix, iz);
    let entry = canvases.get(key);
    if (!entry) {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = PICTURE_PX;
      canvas.style.cssText = `position:absolute;left:${ix * TILE_M}px;top:${iz * TILE_M}px;width:${TILE_M}px;height:${TILE_M}px`;
      ground.append(canvas);
      entry = { canvas, source };
      canvases.set(key, entry);
    }
    entry.source = source;
    paint(entry.canvas, source, ix, iz);
  };
  const hide = (ix: number, iz: number) => {
    const key = tileKey(ix, iz);
    canvases.get(key)?.canvas.remove();
    canvases.delete(key);
  };

  const rebuild = () => {
    set?.destroy();
    for (const key of [...canvases.keys()]) { const [ix, iz] = key.split(",").map(Number); hide(ix, iz); }
    set = provider = undefined;
    if (!world) return;
    const drawn = drawnMapProvider(world, log);
    const hour = () => { const d = new Date(); return d.getHours() + d.getMinutes() / 60; };
    provider = pictures && pictures.made.length ? pictureProvider(pictures, drawn, hour, (ix, iz, image) => set?.replace(ix, iz, image)) : drawn;
    provider.setLook?.(look);
    set = new TileSet(provider, { show, hide, warn: (line) => console.warn(line) });
  };

  const reshade = () => {
    const l = lookByName(look) ?? lookAtHour(new Date().getHours());
    const night = nightTint(l), veil = weatherVeil(weather);
    const differs = (a?: number[], b?: number[]) => !a !== !b || (!!a && !!b && a.some((v, i) => Math.abs(v - b[i]) >= 0.03));
    if (!differs(night, shade.night) && !differs(veil && [veil.alpha], shade.veil && [shade.veil.alpha])) return;
    shade = { night, veil };
    for (const [key, e] of canvases) { const [ix, iz] = key.split(",").map(Number); paint(e.canvas, e.source, ix, iz); }
  };

  return {
    setWorld(w) { if (w !== world) { world = w; rebuild(); } },
    setPictures(p) { if (p !== pictures) { pictures = p; rebuild(); } },
    setLook(l) { look = l; provider?.setLook?.(l); reshade(); },
    setWeather(w) { weather = w; reshade(); },
    setColours(c) { colours = c; },
    frame(pose: MinimapPose) {
      if (!set) return;
      set.pose(pose.x, pose.z, pose.heading_rad);
      const view: FlatView = { w: host.clientWidth, h: host.clientHeight };
      if (view.w === 0 || view.h === 0) return;
      ground.style.transform = groundTransform(view, pose.x, pose.z, pose.heading_rad);
      const size = dotSize(view);
      const seen = new Set<number>();
      for (const o of pose.others.slice(0, 64)) {
        seen.add(o.id);
        let el = dotEls.get(o.id);
        if (!el) {
          el = document.createElement("span");
          el.className = "minimap-dot";
          dots.append(el);
          dotEls.set(o.id, el);
        }
        const p = project(view, pose.x, pose.z, pose.heading_rad, o.x, o.z);
        el.hidden = !dotShown(view, p);
        el.style.cssText = `position:absolute;left:${p.x - size.diameter / 2}px;top:${p.y - size.diameter / 2}px;width:${size.diameter}px;height:${size.diameter}px;border-radius:50%;box-sizing:border-box;border:${size.rim}px solid rgb(10, 13, 23);background:${colours.get(o.id) ?? "#fff"}`;
      }
      for (const [id, el] of dotEls) if (!seen.has(id)) { el.remove(); dotEls.delete(id); }
      const centre = project(view, pose.x, pose.z, pose.heading_rad, pose.x, pose.z);
      mark.style.cssText = `position:absolute;left:${centre.x - 7}px;top:${centre.y - 9}px;width:0;height:0;border-left:7px solid transparent;border-right:7px solid transparent;border-bottom:18px solid var(--accent, #3ee0a0)`;
    },
    destroy() {
      set?.destroy();
      set = undefined;
      ground.remove(); dots.remove(); mark.remove();
      canvases.clear();
    },
  };
}
