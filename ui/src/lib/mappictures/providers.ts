// Where the minimap's tiles come from: drawn from the world file in idle
// time, or the stored photographs of the look nearest the rider's hour.
import type { World } from "../world/read";
import type { PictureStore } from "../stores/map-pictures";
import { BAND_ROWS, BANDS, drawMapRows } from "./drawnmap";
import { pairChanged, picturePair, type PicturePair } from "./pair";
import { PICTURE_PX } from "./tiles";
import type { TileImage, TileProvider } from "./tileset";

// Tiles drawn rather than photographed (they take the night tint).
export const drawnTiles = new WeakSet<object>();

let firstDrawnLogged = false;

const idle = (signal: AbortSignal) => new Promise<void>((resolve) => {
  if (signal.aborted) { resolve(); return; }
  if (typeof requestIdleCallback === "function") requestIdleCallback(() => resolve(), { timeout: 200 });
  else setTimeout(resolve, 16);
});

export function drawnMapProvider(world: World, log: (line: string) => void = () => {}): TileProvider {
  return {
    async getTile(ix, iz, signal) {
      const canvas = document.createElement("canvas");
      canvas.width = canvas.height = PICTURE_PX;
      const g = canvas.getContext("2d");
      if (!g) return undefined;
      const image = g.createImageData(PICTURE_PX, PICTURE_PX);
      const t0 = performance.now();
      let worst = 0;
      for (let band = 0; band < BANDS; band++) {
        await idle(signal);
        if (signal.aborted) return undefined;
        const b0 = performance.now();
        drawMapRows(world, ix, iz, image.data, band * BAND_ROWS, (band + 1) * BAND_ROWS);
        worst = Math.max(worst, performance.now() - b0);
      }
      g.putImageData(image, 0, 0);
      if (!firstDrawnLogged) {
        firstDrawnLogged = true;
        log(`MINIMAP drawn map tile ${ix},${iz}: ${Math.round(performance.now() - t0)} ms in ${BANDS} bands, worst band ${Math.round(worst)} ms`);
      }
      drawnTiles.add(canvas);
      return canvas;
    },
  };
}

async function decode(bytes: ArrayBuffer): Promise<ImageBitmap> {
  return createImageBitmap(new Blob([bytes], { type: "image/jpeg" }));
}

export interface PictureSource { store: PictureStore; made: string[] }

// Photographs where they exist, the drawn map for the rest; a new look
// redraws every picture tile handed out, and says which changed.
export function pictureProvider(source: PictureSource, drawn: TileProvider, hour: () => number, changed: (ix: number, iz: number, image: TileImage) => void): TileProvider {
  let look = "midday";
  let pair: PicturePair | undefined = picturePair(look, hour(), source.made);
  const handed = new Map<string, [number, number]>();
  let redraw: AbortController | undefined;

  const make = async (ix: number, iz: number, p: PicturePair, signal: AbortSignal): Promise<TileImage | undefined> => {
    // A store that cannot be asked leaves the tile to the drawn map.
    const ask = (look: string) => source.store.get(look, [ix, iz]).catch(() => null);
    const first = await ask(p.a);
    if (signal.aborted) return undefined;
    if (!first) return drawn.getTile(ix, iz, signal);
    const second = p.weight > 0 ? await ask(p.b) : null;
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = PICTURE_PX;
    const g = canvas.getContext("2d");
    if (!g || signal.aborted) return undefined;
    const a = await decode(first);
    g.drawImage(a, 0, 0, PICTURE_PX, PICTURE_PX);
    a.close();
    if (second) {
      const b = await decode(second);
      g.globalAlpha = p.weight;
      g.drawImage(b, 0, 0, PICTURE_PX, PICTURE_PX);
      b.close();
    }
    handed.set(`${ix},${iz}`, [ix, iz]);
    return canvas;
  };

  return {
    async getTile(ix, iz, signal) {
      if (!pair) return drawn.getTile(ix, iz, signal);
      return make(ix, iz, pair, signal);
    },
    release(ix, iz) { handed.delete(`${ix},${iz}`); },
    setLook(next) {
      look = next;
      const p = picturePair(look, hour(), source.made);
      if (!pairChanged(pair, p)) return;
      pair = p;
      redraw?.abort();
      const abort = (redraw = new AbortController());
      void (async () => {
        for (const [ix, iz] of [...handed.values()]) {
          if (abort.signal.aborted || !p) return;
          try {
            const image = await make(ix, iz, p, abort.signal);
            if (image && !abort.signal.aborted) changed(ix, iz, image);
          } catch {
            // The tile keeps its old picture.
          }
        }
      })();
    },
  };
}
