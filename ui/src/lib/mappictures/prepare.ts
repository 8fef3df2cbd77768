// Which looks to photograph, and the ride preparation: the missing tiles of
// the looks needed now, photographed while the ride's loading screen is up.
import type { PictureStore } from "../stores/map-pictures";
import { LOOK_NAMES, LOOKS, lookByName, halfHourOf } from "../world3d/looks";
import { STORES_IN_FLIGHT, tileKey, type RouteTile } from "./tiles";
import type { CaptureCamera } from "./camera";
import { circular } from "./pair";

// The pinned look, else the two looks around the hour.
export function looksNow(hour: number, pin: string | null | undefined): string[] {
  const pinned = lookByName(pin);
  if (pinned) return [pinned.key];
  const h = ((hour % 24) + 24) % 24;
  const i = LOOK_NAMES.findIndex((n, k) => h >= LOOKS[n].hour && (k + 1 === LOOK_NAMES.length || h < LOOKS[LOOK_NAMES[k + 1]].hour));
  // Before dawn's hour the pair is night and dawn, as after night's.
  const a = i < 0 ? LOOK_NAMES.length - 1 : i;
  return [LOOK_NAMES[a], LOOK_NAMES[(a + 1) % LOOK_NAMES.length]];
}


// The background's order: the looks needed now, then the others by their
// distance in hours from now (from the pinned look's hour when pinned).
export function backgroundLooks(hour: number, pin: string | null | undefined): string[] {
  const first = looksNow(hour, pin);
  const from = lookByName(pin)?.hour ?? hour;
  const rest = LOOK_NAMES.filter((n) => !first.includes(n)).sort((a, b) => circular(LOOKS[a].hour, from) - circular(LOOKS[b].hour, from));
  return [...first, ...rest];
}

export const looksAt = (date: Date, pin: string | null | undefined) => looksNow(halfHourOf(date), pin);

export interface PicturePlan {
  total: number;
  missing: Map<string, Set<string>>;
  wanted: string[];
  made(): string[];
  failure?: string;
  error?: string;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

const madeOf = (missing: Map<string, Set<string>>) => () => LOOK_NAMES.filter((l) => missing.get(l)?.size === 0);

export async function planPictures(store: PictureStore, tiles: readonly RouteTile[], now: readonly string[], capture: boolean): Promise<PicturePlan> {
  const missing = new Map<string, Set<string>>();
  try {
    for (const look of LOOK_NAMES) {
      const answer = await store.missing(look, tiles.map((t) => [t.ix, t.iz]));
      missing.set(look, new Set(answer.map(([ix, iz]) => tileKey(ix, iz))));
    }
  } catch (e) {
    return { total: 0, missing: new Map(), wanted: [], made: () => [], failure: "could not be looked up", error: message(e) };
  }
  const wanted = capture ? now.filter((l) => (missing.get(l)?.size ?? 0) > 0) : [];
  const total = wanted.reduce((n, l) => n + (missing.get(l)?.size ?? 0), 0);
  return { total, missing, wanted, made: madeOf(missing) };
}

export interface Preparation {
  store: PictureStore;
  tiles: readonly RouteTile[];
  camera: () => CaptureCamera;
  progress?: (done: number, total: number) => void;
  signal: AbortSignal;
}

// Photographs the plan's tiles, end of the route first, with up to four
// stores in flight; the first failure stops it.
export async function preparePictures(plan: PicturePlan, p: Preparation): Promise<{ made: string[]; failure?: string; error?: string }> {
  if (plan.failure || plan.total === 0) return { made: plan.made(), ...(plan.failure ? { failure: plan.failure } : {}) };
  let done = 0, failed = false, error = "";
  const fail = (e: unknown) => { if (!failed) { failed = true; error = message(e); } };
  p.progress?.(0, plan.total);
  const inFlight = new Set<Promise<void>>();
  const camera = p.camera();
  try {
    for (const tile of p.tiles) {
      if (p.signal.aborted || failed) break;
      const key = tileKey(tile.ix, tile.iz);
      const looks = plan.wanted.filter((l) => plan.missing.get(l)?.has(key));
      if (!looks.length) continue;
      await camera.goTo(tile);
      for (const look of looks) {
        if (p.signal.aborted || failed) break;
        const bytes = await camera.photograph(tile, look);
        const put: Promise<void> = p.store.put(look, [tile.ix, tile.iz], bytes).then(
          () => { plan.missing.get(look)?.delete(key); p.progress?.(++done, plan.total); },
          fail,
        ).finally(() => inFlight.delete(put));
        inFlight.add(put);
        while (inFlight.size >= STORES_IN_FLIGHT) await Promise.race(inFlight);
      }
    }
  } catch (e) {
    fail(e);
  } finally {
    camera.end();
    await Promise.all(inFlight);
  }
  return { made: plan.made(), ...(failed ? { failure: "could not be made", error } : {}) };
}
