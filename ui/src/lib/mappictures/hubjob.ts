// The hub's start of the background picture job: every listed route with a
// world, the one behind the hub first; not on mobile devices, outside the
// desktop shell, or with the minimap off.
import { bridge_present, load_world, log_frame_stats } from "../bridge";
import { is_mobile_device } from "../machine";
import type { AppState } from "../stores/app.svelte";
import { picture_store } from "../stores/map-pictures";
import { page_storage } from "../stores/page-storage";
import { backgroundLooks } from "./prepare";
import { startPictureJob } from "./jobrun";
import { CAPTURE_VERSION } from "./tiles";

export function jobWorlds(routes: readonly { id: string; has_world?: boolean }[], behind: string | null | undefined): string[] {
  const ids = routes.filter((r) => r.has_world).map((r) => r.id);
  return behind && ids.includes(behind) ? [behind, ...ids.filter((id) => id !== behind)] : ids;
}

export function startHubPictureJob(app: AppState, routes: readonly { id: string; has_world?: boolean }[]): () => void {
  if (!bridge_present() || is_mobile_device() || app.settings.minimap === "off") return () => {};
  const now = new Date();
  return startPictureJob({
    worlds: jobWorlds(routes, app.stillRouteId),
    looks: backgroundLooks(now.getHours() + now.getMinutes() / 60, app.settings.lookPin),
    store: (id) => picture_store(id, CAPTURE_VERSION),
    storage: page_storage,
    loadWorld: load_world,
    openWorld: async (bytes, detail, signal) => (await import("./picture-job-world")).openJobWorld(bytes, detail, signal, (line) => void log_frame_stats(line)),
    detail: {
      buildingDetail: app.settings.buildingDetail, waterQuality: app.settings.waterQuality,
      groundDetail: app.settings.groundDetail, treeDetail: app.settings.treeDetail,
    },
    loading: () => app.loading.phase !== "done",
    log: (line) => void log_frame_stats(line),
  });
}
