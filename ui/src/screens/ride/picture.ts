// Which picture a ride gets, and the sentence when it cannot load: the
// catalogue road's world, or the filmed road's description (its own id, or
// a rider's own server route after the "filmed/" prefix).
import { without_addresses } from "../../lib/filmed/renew";
import type { RideFailure } from "../../lib/stores/app.svelte";

export interface PictureRoad {
  id: string;
  has_world?: unknown;
  filmed?: unknown;
}
export interface PictureLoaders {
  world(id: string): Promise<ArrayBuffer | null>;
  draft_world(id: string): Promise<ArrayBuffer | null>;
  filmed(id: string): Promise<unknown>;
  server_filmed(id: string): Promise<unknown>;
  // Any error as the rider's sentence and its detail.
  failure(error: unknown): RideFailure;
}
export type Picture =
  | { kind: "world"; bytes: ArrayBuffer }
  // A rider's own server route renews its expiring addresses by asking again.
  | { kind: "filmed"; description: unknown; renew?: () => Promise<unknown> }
  // Nothing to load: the still backdrop stays.
  | { kind: "none" }
  | { kind: "failed"; failure: RideFailure };

export const VIDEO_SENTENCE = "rideHud.this_road_s_video_can";
export const MAP_SENTENCE = "rideHud.this_road_s_map_isn";
const SERVER_PREFIX = "filmed/";

export async function load_picture(road: PictureRoad, draft: boolean, load: PictureLoaders, say: (key: string) => string): Promise<Picture> {
  try {
    if (road.filmed === true && !draft) {
      const server = road.id.startsWith(SERVER_PREFIX);
      const own = road.id.slice(SERVER_PREFIX.length);
      const description = server ? await load.server_filmed(own) : await load.filmed(road.id);
      if (description === null || description === undefined) {
        return { kind: "failed", failure: { sentence: say(VIDEO_SENTENCE), detail: `load_filmed_route answered nothing for ${road.id}` } };
      }
      return server ? { kind: "filmed", description, renew: () => load.server_filmed(own) } : { kind: "filmed", description };
    }
    // A road that says it has no world is ridden over the still backdrop.
    if (road.has_world === false && !draft) return { kind: "none" };
    const bytes = draft ? await load.draft_world(road.id) : await load.world(road.id);
    if (!bytes || bytes.byteLength === 0) {
      return { kind: "failed", failure: { sentence: say(MAP_SENTENCE), detail: `load_world answered no world for ${road.id}` } };
    }
    return { kind: "world", bytes };
  } catch (e) {
    return { kind: "failed", failure: load.failure(e) };
  }
}

// The video view failed while loading: its detail, without the addresses of
// a route whose addresses are signed.
export function video_failure(detail: string, signed: boolean, say: (key: string) => string): RideFailure {
  return { sentence: say(VIDEO_SENTENCE), detail: signed ? without_addresses(detail) : detail };
}

// When the ride goes (its loading ends and the session starts moving): once
// its picture is ready, a world view's or a filmed road's; at once for a road
// with no picture of its own (the still backdrop); never for a failed one.
export function goes_when(picture: Picture["kind"]): "world_ready" | "filmed_ready" | "now" | "never" {
  return picture === "world" ? "world_ready" : picture === "filmed" ? "filmed_ready" : picture === "none" ? "now" : "never";
}
