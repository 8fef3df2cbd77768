// The tile memo: each route's tiles kept in local storage, so the background
// job need not load a world only to learn which tiles it has.
import { CAPTURE_VERSION, type RouteTile } from "./tiles";

export const MEMO_KEY = "zembrane.mapPictureTiles";

type Memo = Record<string, { v: number; tiles: [number, number, number][] }>;
type Storage = Pick<globalThis.Storage, "getItem" | "setItem">;

function readAll(storage: Storage): Memo {
  try {
    const parsed: unknown = JSON.parse(storage.getItem(MEMO_KEY) ?? "{}");
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? (parsed as Memo) : {};
  } catch {
    return {};
  }
}

const isTile = (t: unknown): t is [number, number, number] =>
  Array.isArray(t) && t.length === 3 && t.every((n) => typeof n === "number" && Number.isFinite(n));

// A route's remembered tiles, or undefined when there is no usable entry.
export function readTileMemo(storage: Storage, routeId: string): RouteTile[] | undefined {
  const all = readAll(storage);
  const entry = Object.hasOwn(all, routeId) ? all[routeId] : undefined;
  if (!entry || typeof entry !== "object" || entry.v !== CAPTURE_VERSION || !Array.isArray(entry.tiles)) return undefined;
  if (!entry.tiles.every(isTile)) return undefined;
  return entry.tiles.map(([ix, iz, anchor_m]) => ({ ix, iz, anchor_m }));
}

export function writeTileMemo(storage: Storage, routeId: string, tiles: readonly RouteTile[]): void {
  try {
    const all = readAll(storage);
    all[routeId] = { v: CAPTURE_VERSION, tiles: tiles.map((t) => [t.ix, t.iz, t.anchor_m]) };
    storage.setItem(MEMO_KEY, JSON.stringify(all));
  } catch {
    // A full or refused storage only costs a world load next time.
  }
}
