// The capture camera: flies over a route tile in a world view, waits for the
// world to settle there, photographs it from straight above in a look,
// grades the picture and encodes it as a JPEG.
import * as THREE from "three";
import type { World } from "../world/read";
import { groundHeightAt } from "../world3d/ways";
import { lookByName } from "../world3d/looks";
import type { WorldViewHandle } from "../world3d/view";
import { drawMapRows } from "./drawnmap";
import { gradePixels, nightTint } from "./grade";
import { JPEG_QUALITY, PICTURE_PX, TILE_M, type RouteTile } from "./tiles";

export const SETTLE_FRAMES = 1800;

export interface CaptureStats {
  tiles: number; photographs: number; streamMs: number; renderMs: number; encodeMs: number; bytes: number; unsettled: number; smallestSide: number;
}

export interface CaptureCamera {
  goTo(tile: RouteTile): Promise<void>;
  photograph(tile: RouteTile, look: string): Promise<Uint8Array>;
  end(): void;
  readonly stats: CaptureStats;
}

// The summary line of a camera's work.
export function captureSummary(s: CaptureStats): string {
  let line = `MINIMAP map pictures: ${s.photographs} of ${s.tiles} tiles, stream ${Math.round(s.streamMs)} ms, render ${Math.round(s.renderMs)} ms, encode ${Math.round(s.encodeMs)} ms, ${(s.bytes / 1048576).toFixed(1)} MB`;
  if (s.unsettled > 0) line += `, ${s.unsettled} unsettled`;
  if (s.smallestSide < PICTURE_PX) line += `, rendered at ${s.smallestSide} px`;
  return line;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

function canvas2d(side: number): { canvas: HTMLCanvasElement; g: CanvasRenderingContext2D } | undefined {
  const canvas = document.createElement("canvas");
  canvas.width = canvas.height = side;
  const g = canvas.getContext("2d");
  return g ? { canvas, g } : undefined;
}

export function encodeJpeg(canvas: HTMLCanvasElement): Promise<Uint8Array> {
  return new Promise((resolve, reject) => {
    canvas.toBlob((blob) => {
      if (!blob) { reject(new Error("the map picture could not be encoded")); return; }
      blob.arrayBuffer().then((b) => resolve(new Uint8Array(b)), () => reject(new Error("the map picture could not be encoded")));
    }, "image/jpeg", JPEG_QUALITY);
  });
}

export function createCaptureCamera(view: WorldViewHandle, world: World, signal: AbortSignal, log: (line: string) => void): CaptureCamera {
  const capture = view.scene.beginMapCapture();
  const reference = world.centreline[0]?.y ?? 0;
  const stats: CaptureStats = { tiles: 0, photographs: 0, streamMs: 0, renderMs: 0, encodeMs: 0, bytes: 0, unsettled: 0, smallestSide: PICTURE_PX };
  let at: { tile: RouteTile; drawn: HTMLCanvasElement; low: number; high: number } | undefined;
  let background: THREE.Texture | undefined;

  return {
    stats,
    async goTo(tile) {
      const drawn = canvas2d(PICTURE_PX);
      if (!drawn) throw new Error("no 2D canvas to draw the drawn map into");
      const image = drawn.g.createImageData(PICTURE_PX, PICTURE_PX);
      drawMapRows(world, tile.ix, tile.iz, image.data);
      drawn.g.putImageData(image, 0, 0);
      const t0 = performance.now();
      capture.focus(tile.anchor_m);
      at = undefined;
      let frames = 0;
      while (!view.scene.mapCaptureSettled) {
        if (signal.aborted) return;
        if (++frames > SETTLE_FRAMES) {
          stats.unsettled++;
          log(`MINIMAP map picture ${tile.ix},${tile.iz}: photographed before its world settled`);
          break;
        }
        await nextFrame();
      }
      await nextFrame();
      stats.streamMs += performance.now() - t0;
      stats.tiles++;
      let low = Infinity, high = -Infinity;
      for (let r = 0; r < 13; r++) for (let c = 0; c < 13; c++) {
        const h = groundHeightAt(world, tile.ix * TILE_M + c * 64, tile.iz * TILE_M + r * 64);
        if (h !== undefined) { low = Math.min(low, h); high = Math.max(high, h); }
      }
      if (low > high) low = high = reference;
      at = { tile, drawn: drawn.canvas, low, high };
    },
    async photograph(tile, lookName) {
      if (!at || at.tile.ix !== tile.ix || at.tile.iz !== tile.iz) throw new Error(`map tile ${tile.ix},${tile.iz} photographed before it was gone to`);
      const look = lookByName(lookName);
      if (!look) throw new Error(`no look named ${lookName}`);
      capture.setLook(look);
      const shaded = canvas2d(PICTURE_PX);
      if (!shaded) throw new Error("no 2D canvas to shade the drawn map in");
      shaded.g.drawImage(at.drawn, 0, 0);
      const tint = nightTint(look);
      if (tint) {
        shaded.g.globalCompositeOperation = "multiply";
        shaded.g.fillStyle = `rgb(${tint.map((c) => Math.round(c * 255)).join(",")})`;
        shaded.g.fillRect(0, 0, PICTURE_PX, PICTURE_PX);
      }
      background?.dispose();
      background = new THREE.CanvasTexture(shaded.canvas);
      background.colorSpace = THREE.SRGBColorSpace;
      const far = at.high + 450 - at.low + 100;
      const camera = new THREE.OrthographicCamera(-TILE_M / 2, TILE_M / 2, TILE_M / 2, -TILE_M / 2, 1, far);
      const cx = tile.ix * TILE_M + TILE_M / 2, cz = tile.iz * TILE_M + TILE_M / 2;
      camera.position.set(cx, at.high + 450, cz);
      camera.up.set(0, 0, -1);
      camera.lookAt(cx, at.low, cz);
      camera.updateMatrixWorld();
      camera.updateProjectionMatrix();
      const t0 = performance.now();
      const { side, pixels } = view.photographMapPicture(camera, background, PICTURE_PX);
      const t1 = performance.now();
      stats.renderMs += t1 - t0;
      stats.smallestSide = Math.min(stats.smallestSide, side);
      gradePixels(pixels);
      const rendered = canvas2d(side);
      if (!rendered) throw new Error("no 2D canvas to shade the drawn map in");
      rendered.g.putImageData(new ImageData(new Uint8ClampedArray(pixels.buffer, pixels.byteOffset, pixels.byteLength), side, side), 0, 0);
      let out = rendered.canvas;
      if (side < PICTURE_PX) {
        const big = canvas2d(PICTURE_PX);
        if (!big) throw new Error("no 2D canvas to shade the drawn map in");
        big.g.drawImage(rendered.canvas, 0, 0, PICTURE_PX, PICTURE_PX);
        out = big.canvas;
      }
      const t2 = performance.now();
      const bytes = await encodeJpeg(out);
      stats.encodeMs += performance.now() - t2;
      stats.photographs++;
      stats.bytes += bytes.byteLength;
      return bytes;
    },
    end() {
      background?.dispose();
      background = undefined;
      capture.end();
      const line = captureSummary(stats);
      console.info(line);
      log(line);
    },
  };
}
