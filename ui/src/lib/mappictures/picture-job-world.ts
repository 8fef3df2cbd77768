// The background job's hidden world: a world view of its own over a small
// invisible canvas, held (not drawing) except while it photographs, and
// freed with its GPU context. Loaded as its own chunk on first need.
import { readWorldFile } from "../world/read";
import { createWorldView, type WorldViewHandle } from "../world3d/view";
import { pixelRatio } from "../world3d/stats";
import { riderFeed } from "../world3d/riders";
import { createCaptureCamera, type CaptureCamera } from "./camera";
import { PICTURE_PX, routePoints, routeTiles, type RouteTile } from "./tiles";

export interface JobWorldDetail { buildingDetail?: string; waterQuality?: "basic" | "low" | "medium" | "high"; groundDetail?: "off" | "low" | "standard" | "high"; treeDetail?: string }

export interface JobWorld {
  tiles: RouteTile[];
  camera: CaptureCamera;
  hold(on: boolean): void;
  free(): { peakGpuBytes: number; gpuBytesAfter: number; contextLost: boolean };
}

export async function openJobWorld(bytes: Uint8Array, detail: JobWorldDetail, signal: AbortSignal, log: (line: string) => void = () => {}): Promise<JobWorld> {
  if (signal.aborted) throw new Error("the map picture job stopped");
  const canvas = document.createElement("canvas");
  const side = Math.ceil(PICTURE_PX / pixelRatio(window.devicePixelRatio || 1, "100"));
  canvas.dataset.testid = "map-picture-job-canvas";
  canvas.setAttribute("aria-hidden", "true");
  canvas.style.cssText = `position:fixed;left:0;top:0;width:${side}px;height:${side}px;opacity:0;pointer-events:none;z-index:-1`;
  document.body.append(canvas);
  let view: WorldViewHandle;
  let world: ReturnType<typeof readWorldFile>;
  try {
    world = readWorldFile(bytes, { pregrade: false });
    const parsed = world;
    const drawn = new Map<number, number>();
    view = createWorldView({
      canvas, world, worldFile: bytes, resolution: "100", glowEffects: false, log,
      buildingDetail: detail.buildingDetail, waterQuality: detail.waterQuality, groundDetail: detail.groundDetail, treeDetail: detail.treeDetail,
      // One still rider at the start: the capture's focus decides where the world streams.
      feed: () => riderFeed(parsed, undefined, 0, drawn),
    });
  } catch (e) {
    canvas.remove();
    throw e;
  }
  const tiles = routeTiles(routePoints(world));
  const camera = createCaptureCamera(view, world, signal, log);
  let freed: ReturnType<JobWorld["free"]> | undefined;
  return {
    tiles, camera,
    hold: (on) => { view.hold = on; },
    free() {
      if (freed) return freed;
      const gl = view.renderer.getContext();
      view.stop();
      const lose = gl.getExtension("WEBGL_lose_context");
      lose?.loseContext();
      canvas.remove();
      freed = { peakGpuBytes: view.gpuMemory.peakBytes, gpuBytesAfter: view.gpuMemory.bufferBytes + view.gpuMemory.textureBytes, contextLost: gl.isContextLost() };
      return freed;
    },
  };
}
