// Map pictures: the native store with the desktop shell, a page-lifetime
// store without it.
import { bridge_present, bytes_or_null, call_command } from "../bridge";
import { page_map_pictures, picture_key } from "../fakes/map-pictures";

export async function map_picture_get(
  route_id: string,
  capture_version: number,
  look: string,
  tile: [number, number],
): Promise<ArrayBuffer | null> {
  const [ix, iz] = tile;
  if (!bridge_present()) {
    const stored = page_map_pictures.get(route_id)?.get(picture_key(capture_version, look, ix, iz));
    return stored ? (stored.slice().buffer as ArrayBuffer) : null;
  }
  return bytes_or_null(await call_command("map_picture_get", { route_id, capture_version, look, ix, iz }));
}

export async function map_picture_put(
  route_id: string,
  capture_version: number,
  look: string,
  tile: [number, number],
  picture: Uint8Array,
): Promise<void> {
  const [ix, iz] = tile;
  if (!bridge_present()) {
    let road = page_map_pictures.get(route_id);
    if (!road) page_map_pictures.set(route_id, (road = new Map()));
    road.set(picture_key(capture_version, look, ix, iz), picture.slice());
    return;
  }
  await call_command("map_picture_put", picture, {
    headers: {
      "route-id": route_id,
      "capture-version": String(capture_version),
      look,
      ix: String(ix),
      iz: String(iz),
    },
  });
}


export async function map_pictures_missing(
  route_id: string,
  capture_version: number,
  look: string,
  tiles: [number, number][],
): Promise<[number, number][]> {
  if (!bridge_present()) {
    const road = page_map_pictures.get(route_id);
    return tiles.filter(([ix, iz]) => !road?.has(picture_key(capture_version, look, ix, iz)));
  }
  const answer = await call_command<unknown>("map_pictures_missing", { route_id, capture_version, look, tiles });
  if (!Array.isArray(answer)) throw new Error("the map-picture store answered something other than a list of tiles");
  return answer.map((t) => [Number(t[0]), Number(t[1])] as [number, number]);
}

// One route's pictures at one capture version, as capture and the minimap use them.
export interface PictureStore {
  routeId: string;
  missing(look: string, tiles: [number, number][]): Promise<[number, number][]>;
  put(look: string, tile: [number, number], jpeg: Uint8Array): Promise<void>;
  get(look: string, tile: [number, number]): Promise<ArrayBuffer | null>;
}

export function picture_store(route_id: string, capture_version: number): PictureStore {
  return {
    routeId: route_id,
    missing: (look, tiles) => map_pictures_missing(route_id, capture_version, look, tiles),
    put: (look, tile, jpeg) => map_picture_put(route_id, capture_version, look, tile, jpeg),
    get: (look, tile) => map_picture_get(route_id, capture_version, look, tile),
  };
}
