// The minimap's tile set: which tiles the rider needs now (the one under
// the rider, then those around a point ahead), fetched one at a time, and
// let go once they fall behind.
import { distanceToTile, tileKey, tileOf, TILE_M } from "./tiles";

export const REFRESH_M = 20;
export const REFRESH_RAD = 0.15;
export const AHEAD_M = 150;
export const WANTED_M = 520;
export const KEPT_M = 670;

export type TileImage = CanvasImageSource & { width: number; height: number };
export interface TileProvider {
  getTile(ix: number, iz: number, signal: AbortSignal): Promise<TileImage | undefined>;
  release?(ix: number, iz: number): void;
  setLook?(look: string): void;
}

export const lookAhead = (x: number, z: number, heading: number) => ({ x: x + Math.sin(heading) * AHEAD_M, z: z - Math.cos(heading) * AHEAD_M });

const wrapAngle = (a: number) => Math.atan2(Math.sin(a), Math.cos(a));

// The tile under the rider, then every tile within 520 m of the point
// ahead, nearest first.
export function wantedTiles(x: number, z: number, heading: number): [number, number][] {
  const own = tileOf(x, z);
  const ahead = lookAhead(x, z, heading);
  const [cx, cz] = tileOf(ahead.x, ahead.z);
  const span = Math.ceil(WANTED_M / TILE_M);
  const near: { t: [number, number]; d: number }[] = [];
  for (let iz = cz - span; iz <= cz + span; iz++) for (let ix = cx - span; ix <= cx + span; ix++) {
    const d = distanceToTile(ahead.x, ahead.z, ix, iz);
    if (d <= WANTED_M && !(ix === own[0] && iz === own[1])) near.push({ t: [ix, iz], d });
  }
  near.sort((a, b) => a.d - b.d);
  return [own, ...near.map((n) => n.t)];
}

export interface TileSetHost {
  show(ix: number, iz: number, image: TileImage): void;
  hide(ix: number, iz: number): void;
  warn?(line: string): void;
}

export class TileSet {
  readonly shown = new Map<string, TileImage>();
  readonly empty = new Set<string>();
  wanted: [number, number][] = [];
  private fetching?: { key: string; abort: AbortController };
  private last?: { x: number; z: number; heading: number };
  private destroyed = false;

  constructor(private readonly provider: TileProvider, private readonly host: TileSetHost) {}

  // Answers whether the wanted tiles were recomputed.
  pose(x: number, z: number, heading: number): boolean {
    if (this.destroyed) return false;
    const l = this.last;
    const refresh = !l || Math.hypot(x - l.x, z - l.z) > REFRESH_M || Math.abs(wrapAngle(heading - l.heading)) > REFRESH_RAD;
    if (refresh) {
      this.last = { x, z, heading };
      this.wanted = wantedTiles(x, z, heading);
      this.release(x, z, heading);
    }
    this.fetch();
    return refresh;
  }

  private release(x: number, z: number, heading: number): void {
    const ahead = lookAhead(x, z, heading);
    const keep = new Set(this.wanted.map(([ix, iz]) => tileKey(ix, iz)));
    const kept = (key: string) => {
      if (keep.has(key)) return true;
      const [ix, iz] = key.split(",").map(Number);
      return distanceToTile(ahead.x, ahead.z, ix, iz) <= KEPT_M;
    };
    for (const key of [...this.shown.keys()]) {
      if (kept(key)) continue;
      this.shown.delete(key);
      const [ix, iz] = key.split(",").map(Number);
      this.host.hide(ix, iz);
      this.provider.release?.(ix, iz);
    }
    for (const key of [...this.empty]) if (!kept(key)) this.empty.delete(key);
    if (this.fetching && !kept(this.fetching.key)) { this.fetching.abort.abort(); this.fetching = undefined; }
  }

  private fetch(): void {
    if (this.fetching) return;
    const next = this.wanted.find(([ix, iz]) => !this.shown.has(tileKey(ix, iz)) && !this.empty.has(tileKey(ix, iz)));
    if (!next) return;
    const [ix, iz] = next, key = tileKey(ix, iz);
    const abort = new AbortController();
    const mine = { key, abort };
    this.fetching = mine;
    const settle = (image: TileImage | undefined) => {
      if (this.fetching === mine) this.fetching = undefined;
      if (abort.signal.aborted || this.destroyed) return;
      if (!image) { this.empty.add(key); return; }
      this.shown.set(key, image);
      this.host.show(ix, iz, image);
    };
    this.provider.getTile(ix, iz, abort.signal).then(settle, () => {
      if (!abort.signal.aborted && !this.destroyed) this.host.warn?.(`minimap: map tile ${key} could not be made`);
      settle(undefined);
    });
  }

  // A tile whose picture changed (a new look): shown again from the provider.
  replace(ix: number, iz: number, image: TileImage): void {
    const key = tileKey(ix, iz);
    if (this.destroyed || !this.shown.has(key)) return;
    this.shown.set(key, image);
    this.host.show(ix, iz, image);
  }

  destroy(): void {
    this.destroyed = true;
    this.fetching?.abort.abort();
    this.fetching = undefined;
    for (const key of this.shown.keys()) {
      const [ix, iz] = key.split(",").map(Number);
      this.provider.release?.(ix, iz);
    }
    this.shown.clear();
  }
}
