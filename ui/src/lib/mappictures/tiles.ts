// Map tiles: the 768 m squares the minimap's pictures cover, and the tiles a
// route needs with the route distance the capture camera stands at for each.
import type { World } from "../world/read";
import { routeLength } from "../world/queries";

export const CAPTURE_VERSION = 4;
export const TILE_M = 768;
export const PICTURE_PX = 512;
export const ROUTE_REACH_M = 800;
export const JPEG_QUALITY = 0.82;
export const STORES_IN_FLIGHT = 4;

export type TileXZ = [number, number];
export interface RouteTile { ix: number; iz: number; anchor_m: number }
export interface RoutePoint { x: number; z: number; d: number }

export const tileOf = (x: number, z: number): TileXZ => [Math.floor(x / TILE_M), Math.floor(z / TILE_M)];
export const tileKey = (ix: number, iz: number) => `${ix},${iz}`;

// Distance from a point to a tile's square (0 inside it).
export function distanceToTile(x: number, z: number, ix: number, iz: number): number {
  const x0 = ix * TILE_M, z0 = iz * TILE_M;
  const dx = Math.max(x0 - x, 0, x - (x0 + TILE_M));
  const dz = Math.max(z0 - z, 0, z - (z0 + TILE_M));
  return Math.hypot(dx, dz);
}

// The centreline's position at a route distance, between its points.
export function centrelineAt(world: World, d: number): { x: number; y: number; z: number } | undefined {
  const c = world.centreline;
  if (!c.length) return undefined;
  if (d <= c[0].distance_m) return c[0];
  if (d >= c[c.length - 1].distance_m) return c[c.length - 1];
  let lo = 0, hi = c.length - 1;
  while (hi - lo > 1) { const m = (lo + hi) >> 1; if (c[m].distance_m <= d) lo = m; else hi = m; }
  const a = c[lo], b = c[hi];
  const s = b.distance_m === a.distance_m ? 0 : (d - a.distance_m) / (b.distance_m - a.distance_m);
  return { x: a.x + (b.x - a.x) * s, y: a.y + (b.y - a.y) * s, z: a.z + (b.z - a.z) * s };
}

// The points a route's tiles are found from: the centreline's own, or one
// every 5 m of route distance when the world has route stretches.
export function routePoints(world: World): RoutePoint[] {
  const stretches = (world.route as { stretches?: unknown[] } | undefined)?.stretches;
  if (!stretches?.length) return (world.centreline as { x: number; z: number; distance_m: number }[]).map((p) => ({ x: p.x, z: p.z, d: p.distance_m }));
  const length = routeLength(world);
  const out: RoutePoint[] = [];
  const add = (d: number) => { const p = centrelineAt(world, d); if (p) out.push({ x: p.x, z: p.z, d }); };
  for (let d = 0; d < length; d += 5) add(d);
  if (length >= 0) add(length);
  return out;
}

// Every tile within the reach of some point, anchored at the point nearest
// its centre (the first wins a tie), from the route's end toward its start.
export function routeTiles(points: readonly RoutePoint[], reach = ROUTE_REACH_M): RouteTile[] {
  const found = new Map<string, { ix: number; iz: number; anchor_m: number; best: number }>();
  const span = Math.ceil(reach / TILE_M);
  for (const p of points) {
    const [cx, cz] = tileOf(p.x, p.z);
    for (let iz = cz - span; iz <= cz + span; iz++) {
      for (let ix = cx - span; ix <= cx + span; ix++) {
        if (distanceToTile(p.x, p.z, ix, iz) > reach) continue;
        const toCentre = Math.hypot(p.x - (ix + 0.5) * TILE_M, p.z - (iz + 0.5) * TILE_M);
        const key = tileKey(ix, iz);
        const had = found.get(key);
        if (!had) found.set(key, { ix, iz, anchor_m: p.d, best: toCentre });
        else if (toCentre < had.best) { had.best = toCentre; had.anchor_m = p.d; }
      }
    }
  }
  return [...found.values()]
    .map(({ ix, iz, anchor_m }) => ({ ix, iz, anchor_m }))
    .sort((a, b) => b.anchor_m - a.anchor_m || a.iz - b.iz || a.ix - b.ix);
}
