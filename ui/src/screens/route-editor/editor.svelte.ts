// The route editor screen's state: its page, the route being made or opened
// (`EditedRoute`), the lists of routes, and the road from a video to a route
// on the server: reading, the route folder, fingerprinting and the upload.
import type { FootageUploadAnswer, ServerRouteList, ServerRouteView, YourRoute } from "../../lib/api/publishing";
import type { FootageFile, Recipe, VideoReading } from "../../lib/api/route_editor";
import { listen_footage_upload_progress, listen_new_route_progress, server_routes, your_routes } from "../../lib/bridge";
import * as commands from "../../lib/commands";
import { RouteDocument, type DocumentCommands } from "./document.svelte";
import { error_text } from "./texts";

export const PAGES = ["routes", "video", "trim", "check", "processing", "finish"] as const;
export type Page = (typeof PAGES)[number];
export type Step = "video" | "trim" | "check";

export interface Progress {
  done_bytes: number;
  total_bytes: number;
}

// What the screen calls of the native side; tests hand in their own.
export interface Native extends DocumentCommands {
  read_video(path: string): Promise<VideoReading>;
  video_parts(path: string): Promise<FootageFile[]>;
  draft_recipe(reading: VideoReading): Promise<Recipe>;
  new_route(path: string): Promise<{ path: string }>;
  hash_route(path: string): Promise<{ footage: Recipe["footage"] }>;
  upload_route_footage(path: string): Promise<FootageUploadAnswer>;
  footage_upload_progress(path: string): Promise<FootageUploadAnswer | null>;
  load_recipe(path: string): Promise<{ path: string; recipe: Recipe; footage: FootageFile | null; video: VideoReading | null; hashing: boolean; route_id: string | null }>;
  your_routes(): Promise<YourRoute[]>;
  server_routes(): Promise<ServerRouteList>;
  listen_new_route_progress(cb: (p: unknown) => void): () => void;
  listen_footage_upload_progress(cb: (p: unknown) => void): () => void;
}

export const native: Native = {
  edit_recipe: (recipe, edit) => commands.edit_recipe(recipe, edit as never),
  save_recipe: (path, recipe) => commands.save_recipe(path, recipe),
  read_video: (path) => commands.read_video(path),
  video_parts: (path) => commands.video_parts(path),
  draft_recipe: (reading) => commands.draft_recipe(reading),
  new_route: (path) => commands.new_route(path),
  hash_route: (path) => commands.hash_route(path) as Promise<unknown> as Promise<{ footage: Recipe["footage"] }>,
  upload_route_footage: (path) => commands.upload_route_footage(path),
  footage_upload_progress: (path) => commands.footage_upload_progress(path),
  load_recipe: (path) => commands.load_recipe(path),
  your_routes: () => your_routes() as Promise<YourRoute[]>,
  server_routes: () => server_routes() as Promise<ServerRouteList>,
  listen_new_route_progress: (cb) => listen_as_function(listen_new_route_progress(cb)),
  listen_footage_upload_progress: (cb) => listen_as_function(listen_footage_upload_progress(cb)),
};
function listen_as_function(stop: unknown): () => void {
  if (typeof stop === "function") return stop as () => void;
  if (stop && typeof (stop as Promise<unknown>).then === "function") return () => void (stop as Promise<() => void>).then((f) => f?.());
  return () => {};
}

const later = <T>() => {
  let settle!: (v: T) => void;
  const promise = new Promise<T>((r) => (settle = r));
  return { promise, settle };
};
const progress_of = (p: unknown): Progress | null => {
  const o = p as Partial<Progress> | null;
  return o && typeof o.done_bytes === "number" && typeof o.total_bytes === "number" ? { done_bytes: o.done_bytes, total_bytes: o.total_bytes } : null;
};
const stem = (file: string) => file.replace(/^.*[\\/]/, "").replace(/\.[^.]*$/, "");

// One fingerprinting per recipe path at a time: a second request shares it.
const running_hashes = new Map<string, Promise<{ footage: Recipe["footage"] }>>();

export class EditedRoute {
  readonly doc: RouteDocument;
  reading: VideoReading | null = $state.raw(null);
  parts: FootageFile[] = $state.raw([]);
  hashing: Progress | null = $state.raw(null);
  hashError: string | null = $state(null);
  uploadError: string | null = $state(null);
  uploading: (Progress & { uploaded: boolean }) | null = $state.raw(null);
  playhead = $state(0);
  processing = $state(false);
  routeId: string | null = $state(null);
  openCrop = $state(false);
  done: Record<Step, boolean> = $state({ video: false, trim: false, check: false });
  private made_ = later<boolean>();
  private uploaded_ = later<boolean>();
  readonly made = this.made_.promise;
  readonly uploaded = this.uploaded_.promise;

  constructor(
    private readonly api: Native,
    recipe: Recipe,
    path: string | null,
  ) {
    this.doc = new RouteDocument(recipe, api, path);
  }

  get onServer(): boolean {
    return this.routeId !== null || this.uploading !== null || this.uploadError !== null;
  }
  get name(): string {
    const own = this.doc.recipe.name?.trim();
    if (own) return own;
    const first = this.parts[0]?.path ?? this.doc.recipe.footage.parts[0]?.file_name ?? "";
    return stem(first);
  }

  // A new route from a chosen video: the draft recipe, the route folder,
  // then fingerprinting and the upload.
  static async accept(api: Native, file: string, reading: VideoReading, parts: FootageFile[]): Promise<EditedRoute> {
    const recipe = await api.draft_recipe(reading);
    const route = new EditedRoute(api, recipe, null);
    route.reading = reading;
    route.parts = parts;
    route.hashing = { done_bytes: 0, total_bytes: 0 };
    void route.make(file);
    return route;
  }

  private async make(file: string) {
    try {
      const made = await this.api.new_route(file);
      this.doc.setPath(made.path);
    } catch (e) {
      this.hashError = error_text(e);
      this.hashing = null;
      this.made_.settle(false);
      this.uploaded_.settle(false);
      return;
    }
    await this.fingerprint();
  }

  async fingerprint() {
    const path = this.doc.path;
    if (!path) return;
    this.hashing = { done_bytes: 0, total_bytes: 0 };
    const stop = this.api.listen_new_route_progress((p) => {
      const got = progress_of(p);
      if (got && this.hashing) this.hashing = got;
    });
    try {
      let job = running_hashes.get(path);
      if (!job) {
        job = this.api.hash_route(path).finally(() => running_hashes.delete(path));
        running_hashes.set(path, job);
      }
      const answer = await job;
      const parts = answer.footage.parts;
      this.doc.map((r) => ({ ...r, footage: { ...r.footage, parts } }));
      this.made_.settle(true);
      stop();
      this.hashing = null;
      await this.upload();
    } catch (e) {
      this.hashError = error_text(e);
      this.made_.settle(false);
      this.uploaded_.settle(false);
      stop();
      this.hashing = null;
    }
  }

  async upload() {
    const path = this.doc.path;
    if (!path) return;
    this.uploading = { done_bytes: 0, total_bytes: 0, uploaded: false };
    this.uploadError = null;
    const stop = this.api.listen_footage_upload_progress((p) => {
      const got = progress_of(p);
      if (got && this.uploading) this.uploading = { ...got, uploaded: (p as { uploaded?: boolean }).uploaded === true };
    });
    try {
      const state = await this.api.upload_route_footage(path);
      this.routeId = state.route_id || this.routeId;
      this.uploading = state.uploaded ? null : { done_bytes: state.done_bytes, total_bytes: state.total_bytes, uploaded: false };
      this.uploaded_.settle(state.uploaded);
    } catch (e) {
      const text = error_text(e);
      // A build that makes routes on this computer only is no failure.
      if (text !== "local_build") this.uploadError = text;
      this.uploading = null;
      this.uploaded_.settle(false);
    } finally {
      stop();
    }
  }

  // An upload left unfinished (the program was closed) goes on.
  async resumeUpload() {
    const path = this.doc.path;
    if (!path) return;
    let state: FootageUploadAnswer | null = null;
    try {
      state = await this.api.footage_upload_progress(path);
    } catch {
      state = null;
    }
    if (state?.route_id) this.routeId = state.route_id;
    if (state?.uploaded) {
      this.made_.settle(true);
      this.uploaded_.settle(true);
      return;
    }
    this.made_.settle(true);
    await this.upload();
  }

  // A route opened from its recipe file.
  static async open(api: Native, path: string): Promise<EditedRoute> {
    const loaded = await api.load_recipe(path);
    const route = new EditedRoute(api, loaded.recipe, loaded.path);
    route.reading = loaded.video;
    route.routeId = loaded.route_id;
    if (loaded.footage) {
      try {
        route.parts = await api.video_parts(loaded.footage.path);
      } catch {
        route.parts = [loaded.footage];
      }
    }
    if (loaded.hashing) void route.fingerprint();
    else void route.resumeUpload();
    return route;
  }

  dispose() {
    this.doc.dispose();
  }
}

// The page a local card opens, and the steps before it that count as done.
export function local_page(is: string | null | undefined): Page {
  switch (is) {
    case "processing":
    case "stalled":
    case "failed":
      return "processing";
    case "ready_to_finish":
    case "submitted":
      return "finish";
    case "process_again":
      return "check";
  }
  return "trim";
}
export function steps_done_before(page: Page): Record<Step, boolean> {
  const at = PAGES.indexOf(page);
  return { video: at > PAGES.indexOf("video"), trim: at > PAGES.indexOf("trim"), check: at > PAGES.indexOf("check") };
}

// A server route whose path is a local card's is shown once, as the server
// card with the local card's picture and length.
export function merged_cards(local: YourRoute[], server: ServerRouteView[]) {
  const by_path = new Map(local.map((r) => [r.path, r]));
  const server_paths = new Set(server.map((r) => r.path).filter((p): p is string => p !== null));
  return {
    server: server.map((route) => ({ route, local: route.path ? (by_path.get(route.path) ?? null) : null })),
    local: local.filter((r) => !server_paths.has(r.path)),
  };
}
