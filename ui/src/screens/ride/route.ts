// The ride's route as start_ride answered it: its points along the road,
// whether it loops, and the elevation and gradient at any distance.
import type { RouteWire } from "../../lib/api";
export type { RoutePointWire, RouteWire } from "../../lib/api";

export class RideRoute {
  readonly name: string;
  readonly loops: boolean;
  readonly total_m: number;
  readonly #d: Float64Array;
  readonly #e: Float64Array;

  constructor(name: string, points: { distance_m: number; elevation_m: number }[], loops: boolean) {
    this.name = name;
    this.loops = loops;
    const sorted = points.filter((p) => Number.isFinite(p.distance_m) && Number.isFinite(p.elevation_m));
    this.#d = Float64Array.from(sorted, (p) => p.distance_m);
    this.#e = Float64Array.from(sorted, (p) => p.elevation_m);
    this.total_m = sorted.length > 0 ? Math.max(0, sorted[sorted.length - 1].distance_m) : 0;
  }

  static from_wire(wire: RouteWire, name = wire.name): RideRoute {
    return new RideRoute(name, wire.points ?? [], wire.loops === true);
  }

  // The index of the last point at or before x (binary search).
  #segment(x: number): number {
    let lo = 0;
    let hi = this.#d.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.#d[mid] <= x) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  #wrap(x: number): number {
    if (!this.loops || this.total_m <= 0) return Math.min(Math.max(x, 0), this.total_m);
    const r = x % this.total_m;
    return r < 0 ? r + this.total_m : r;
  }

  elevation_at(x: number): number {
    const n = this.#d.length;
    if (n === 0) return 0;
    const at = this.#wrap(x);
    const i = this.#segment(at);
    if (i >= n - 1) return this.#e[n - 1];
    const span = this.#d[i + 1] - this.#d[i];
    if (span <= 0) return this.#e[i];
    return this.#e[i] + ((this.#e[i + 1] - this.#e[i]) * (at - this.#d[i])) / span;
  }

  gradient_at(x: number): number {
    const n = this.#d.length;
    if (n < 2) return 0;
    const at = this.#wrap(x);
    const i = Math.min(this.#segment(at), n - 2);
    const span = this.#d[i + 1] - this.#d[i];
    return span > 0 ? ((this.#e[i + 1] - this.#e[i]) / span) * 100 : 0;
  }
}
