// Riders in the world: the snapshot clock that maps server ticks onto local
// time, the rider feed (interpolate, extrapolate, bounded catch-up), lanes,
// yaw, lean and pitch on the ridden path, and trail colours.

import type { World } from "../world/read";
import { isLoopingWorld, roadSpanAt, roadSpans, routeLength, widthAlong, wrapRouteDistance, type RoadSpan } from "../world/queries";

export interface RiderView { id: number; distance_m: number; speed_ms: number; gradient: number; power_w: number; cadence_rpm: number; offset: number }
export interface SnapshotView {
  t?: number;                 // the ride clock: seconds since the ride started
  tick?: number;
  self_id: number;
  draft_cut?: number | null;
  riders: RiderView[];
  kits?: Record<string, unknown>;
  names?: Record<string, string>;
  zones?: Record<string, string>;
  ftps?: Record<string, number>;
  workout?: { target_w: number; zone: string } | null;
}

interface Entry { snapshot: SnapshotView; tick: number; at: number }
export interface ClockFrame { prev?: SnapshotView; cur: SnapshotView; elapsed: number; interval?: number }

const KEEP = 30, FIT = 20, STEP_WINDOW = 10, DRAW_LAG_MS = 50;

export class SnapshotClock {
  entries: Entry[] = [];
  sequence = 0;
  msPerTick?: number;
  newestAtMs = 0;

  startOver(): void {
    this.entries = [];
    this.msPerTick = undefined;
    this.newestAtMs = 0;
  }

  push(snapshot: SnapshotView, arrivalMs: number): void {
    const tick = snapshot.tick ?? ++this.sequence;
    const newest = this.entries[this.entries.length - 1];
    if (newest && tick === newest.tick) return;
    if (newest && tick < newest.tick) this.startOver();
    const previousNewestTick = this.entries.length ? this.entries[this.entries.length - 1].tick : undefined;
    this.entries.push({ snapshot, tick, at: arrivalMs });
    if (this.entries.length > KEEP) this.entries.shift();
    this.refit(previousNewestTick);
  }

  private refit(previousNewestTick: number | undefined): void {
    const fit = this.entries.slice(-FIT);
    const newest = fit[fit.length - 1];
    if (fit.length < 2) {
      this.msPerTick = undefined;
      this.newestAtMs = newest.at;
      return;
    }
    const n = fit.length;
    const mt = fit.reduce((a, e) => a + e.tick, 0) / n, ma = fit.reduce((a, e) => a + e.at, 0) / n;
    let num = 0, den = 0;
    for (const e of fit) { num += (e.tick - mt) * (e.at - ma); den += (e.tick - mt) ** 2; }
    const slope = den === 0 ? NaN : num / den;
    if (!(slope > 0 && Number.isFinite(slope))) return;
    let d = Infinity;
    for (const e of fit) d = Math.min(d, e.at + (newest.tick - e.tick) * slope);
    if (this.msPerTick === undefined || previousNewestTick === undefined || previousNewestTick >= newest.tick) {
      this.newestAtMs = d;
    } else {
      const f = this.newestAtMs + (newest.tick - previousNewestTick) * this.msPerTick;
      this.newestAtMs = d - f > 50 ? d : f + Math.max(-1, Math.min(1, d - f));
    }
    this.msPerTick = this.msPerTick === undefined ? slope : this.msPerTick + 0.1 * (slope - this.msPerTick);
  }

  localTime(tick: number): number {
    const newest = this.entries[this.entries.length - 1];
    return this.newestAtMs + (tick - newest.tick) * (this.msPerTick ?? 0);
  }

  frame(nowMs: number): ClockFrame | undefined {
    const E = this.entries;
    if (!E.length) return undefined;
    const newest = E[E.length - 1];
    if (E.length === 1 || this.msPerTick === undefined) return { cur: newest.snapshot, elapsed: 0 };
    const steps = E.slice(-STEP_WINDOW).map((e, i, a) => (i ? e.tick - a[i - 1].tick : 0)).slice(1).sort((a, b) => a - b);
    const ticksPerSnapshot = steps[Math.floor(steps.length / 2)];
    const s = nowMs - (ticksPerSnapshot * this.msPerTick + DRAW_LAG_MS);
    let k = -1;
    for (let i = E.length - 1; i >= 0; i--) if (this.localTime(E[i].tick) <= s) { k = i; break; }
    if (k < 0) return { cur: E[0].snapshot, elapsed: 0 };
    const [p, c] = k === E.length - 1 ? [E[k - 1], E[k]] : [E[k], E[k + 1]];
    return { prev: p.snapshot, cur: c.snapshot, elapsed: s - this.localTime(p.tick), interval: this.localTime(c.tick) - this.localTime(p.tick) };
  }

  arrivalSpreadMs(): number | undefined {
    if (this.msPerTick === undefined || this.entries.length < 2) return undefined;
    const v = this.entries.slice(-FIT).map((e) => e.at - this.localTime(e.tick));
    return Math.max(...v) - Math.min(...v);
  }
}

export interface DrawnRider {
  id: number; distance_m: number; cadence_rpm: number; power_w: number; lane: number; speed_ms: number; server_speed_ms: number;
  gradient: number; yaw_rad: number; ftp_w: number | null; zone: string | null; kit?: unknown;
}
// `followedTargetW`: the workout's target watts while the view follows the
// snapshot's own rider (the only rider whose workout a snapshot carries);
// `followedTimeS` likewise the ride clock, the time that rider has ridden.
// `followedRiddenM`: the followed rider's drawn distance not wrapped onto a
// looping route (the snapshot counts every lap ridden; the drawn distance
// starts again each lap), for what counts laps and kilometres.
export interface ViewFrame { selfId: number; riders: DrawnRider[]; selfDraftCut: number | null; streamAt?: number; followedTargetW?: number | null; followedTimeS?: number | null; followedRiddenM?: number | null }

// The road's usable half width at a route distance, averaged over ±w with raised-cosine weights.
export function usableHalfWidth(world: World, d: number, w: number): number {
  let width: number;
  if (w <= 0) width = roadWidthAt(world, d);
  else {
    let sum = 0, weight = 0, i = 0;
    const ks = windowWeights(w);
    for (let x = -w; x <= w; x += 1) {
      const k = ks[i++];
      sum += k * roadWidthAt(world, d + x); weight += k;
    }
    width = weight > 0 ? sum / weight : roadWidthAt(world, d);
  }
  return (width / 2) * 0.82;
}

// The raised-cosine weights of a window of ±w, worked out once per w (the followed rider's is asked three times a frame).
const weightsOf = new Map<number, Float64Array>();
function windowWeights(w: number): Float64Array {
  let ks = weightsOf.get(w);
  if (!ks) {
    const list: number[] = [];
    for (let x = -w; x <= w; x += 1) list.push(0.5 - 0.5 * Math.cos((2 * Math.PI * (x + w)) / (2 * w)));
    ks = Float64Array.from(list);
    weightsOf.set(w, ks);
  }
  return ks;
}

// The width is the road's own, from the attribute spans of its ways and
// invented stretches (the stretches themselves carry none). Asked for every
// rider every frame, so it makes no objects.
function roadWidthAt(world: World, x: number): number {
  if (!world.route?.stretches?.length) return 5;
  const at = wrapRouteDistance(world, x);
  const s = spanOf(world, at);
  if (!s || s.width_m === undefined) return 5;
  return widthAlong(s.from_m, s.to_m, s.width_m, s.width_end_m, at);
}

// A world's road spans are found by halving (they run in order, end to end), not walked from the
// start: asked for every rider several times a frame.
type SpanLookup = (d: number) => RoadSpan | undefined;
const spanLookups = new WeakMap<World, SpanLookup>();
function spanOf(world: World, d: number): RoadSpan | undefined {
  let find = spanLookups.get(world);
  if (!find) {
    const spans = roadSpans(world);
    const inOrder = spans.every((s, i) => s.from_m < s.to_m && (i === 0 || s.from_m === spans[i - 1].to_m));
    // The same span as roadSpanAt.
    find = (at) => {
      if (!inOrder || !spans.length) return roadSpanAt(world, at);
      let lo = 0, hi = spans.length - 1;
      if (at < spans[0].from_m) return spans[0];
      while (lo < hi) { const m = (lo + hi + 1) >> 1; if (spans[m].from_m <= at) lo = m; else hi = m - 1; }
      return spans[lo];
    };
    spanLookups.set(world, find);
  }
  return find(d);
}

export function loopDelta(a: number, b: number, length: number, loops: boolean): number {
  let d = b - a;
  if (loops && length > 0) {
    d = ((d % length) + length) % length;
    if (d > length / 2) d -= length;
  }
  return d;
}

const MAX_EXTRAPOLATE_MS = 1000, JUMP_M = 50, YAW_CAP = 0.26;

// A snapshot's lane offset kept in metres from the centre under the drawn half width.
const laneScale = (h: number, drawn: number): number => (h > 0 && Number.isFinite(h) && drawn > 0 && Number.isFinite(drawn) ? h / drawn : 1);

// What a snapshot's riders give every frame until the next one arrives: each
// rider by id, and the road's usable half width where the snapshot puts it
// (for the followed rider, averaged over its own window). Worked out once per
// snapshot, not once per frame.
interface SnapshotLookups { world: World; byId: Map<number, RiderView>; widths: Map<number, number> }
const lookups = new WeakMap<SnapshotView, SnapshotLookups>();
function lookupsOf(world: World, snap: SnapshotView): SnapshotLookups {
  let l = lookups.get(snap);
  if (!l || l.world !== world) {
    l = { world, byId: new Map(snap.riders.map((r) => [r.id, r])), widths: new Map() };
    lookups.set(snap, l);
  }
  return l;
}
function snapshotHalfWidth(world: World, snap: SnapshotView, id: number, distance: number, w: number): number {
  const l = lookupsOf(world, snap);
  // Ids are whole and not negative: the followed rider's windowed width keeps its own key.
  const key = w ? -1 - id : id;
  let h = l.widths.get(key);
  if (h === undefined) { h = usableHalfWidth(world, distance, w); l.widths.set(key, h); }
  return h;
}

// The drawn riders a feed fills again every frame (one record a rider, made
// on first sight), so a hundred riders a frame make no objects. A frame's
// riders are good until the next frame of the same feed.
export class FeedRecords {
  readonly riders: DrawnRider[] = [];
  readonly byId = new Map<number, DrawnRider>();
}

// `reversed`: the road rides the world's route backwards, so its distances are
// turned into the world's before the road's width is read there. `kept`: the
// records to fill (without them every frame's riders are new objects).
// `ownKit`: the kit the rider wears (as the snapshot writes a kit), for the
// own rider wherever the snapshot carries none for it, and for the rider
// standing in before the first snapshot.
export function riderFeed(world: World, frame: ClockFrame | undefined, dtMs: number, drawn: Map<number, number>, followId?: number, reversed = false, kept?: FeedRecords, ownKit?: unknown): ViewFrame {
  const L = routeLength(world), loops = isLoopingWorld(world);
  const onWorld = (d: number) => (reversed ? worldDistance(world, d, true) : d);
  if (!frame) return { selfId: 0, riders: [{ id: 0, distance_m: 0, cadence_rpm: 0, power_w: 0, lane: 0.35, speed_ms: 0, server_speed_ms: 0, gradient: 0, yaw_rad: 0, ftp_w: null, zone: null, ...(ownKit != null ? { kit: ownKit } : {}) }], selfDraftCut: null };
  const wrap = (d: number) => (loops ? wrapRouteDistance(world, d) : Math.min(d, L));
  const delta = (a: number, b: number) => loopDelta(a, b, L, loops);
  const { prev, cur, elapsed, interval } = frame;
  const selfId = followId !== undefined && cur.riders.some((r) => r.id === followId) ? followId : cur.self_id;
  const riders: DrawnRider[] = kept ? kept.riders : [];
  riders.length = 0;
  let followedRiddenM: number | null = null;
  const dt = dtMs / 1000;
  const present = lookupsOf(world, cur).byId;
  const before = prev ? lookupsOf(world, prev).byId : undefined;
  for (const r of cur.riders) {
    const p = before?.get(r.id);
    let speed = r.speed_ms;
    if (p && interval !== undefined && Number.isFinite(interval) && interval >= 5) {
      const v = delta(p.distance_m, r.distance_m) / (interval / 1000);
      speed = Number.isFinite(v) ? Math.max(0, v) : r.speed_ms;
    }
    const iv = interval ?? 100;
    const t = Math.min(1, Math.max(0, elapsed / iv));
    const base = p ? p.distance_m + delta(p.distance_m, r.distance_m) * t : r.distance_m;
    const unwrapped = base + (speed * Math.min(Math.max(0, elapsed - iv), MAX_EXTRAPOLATE_MS)) / 1000;
    const target = wrap(unwrapped);
    // Once the second of extrapolation is spent the target stands still, and so
    // does the drawn rider (advancing it at its speed would carry it away).
    const advance = elapsed - iv < MAX_EXTRAPOLATE_MS ? speed : 0;
    const last = drawn.get(r.id);
    let d: number;
    if (last === undefined) d = target;
    else {
      const gap = delta(last, target);
      if (Math.abs(gap) > JUMP_M) d = target;
      else {
        const lim = Math.max(0.25 * Math.abs(speed), 0.5) * dt;
        d = wrap(last + advance * dt + Math.max(-lim, Math.min(lim, gap)));
      }
    }
    drawn.set(r.id, d);
    // The whole laps the snapshot's distance holds beyond the drawn one.
    if (r.id === selfId) followedRiddenM = loops && L > 0 ? d + L * Math.round((unwrapped - d) / L) : d;
    const w = r.id === selfId ? 20 : 0;
    const hDrawn = usableHalfWidth(world, onWorld(d), w);
    const hCur = snapshotHalfWidth(world, cur, r.id, onWorld(r.distance_m), w);
    const c = r.offset * laneScale(hCur, hDrawn);
    let lane = c, yaw = 0;
    if (p) {
      const hPrev = snapshotHalfWidth(world, prev!, p.id, onWorld(p.distance_m), w);
      const from = p.offset * laneScale(hPrev, hDrawn);
      lane = from + (c - from) * t;
      if (interval !== undefined && interval > 0 && elapsed >= 0 && elapsed < interval) {
        const rate = (r.offset * hCur - p.offset * hPrev) / (interval / 1000);
        yaw = Math.max(-YAW_CAP, Math.min(YAW_CAP, Math.atan2(rate, Math.max(0, speed))));
      }
    }
    const key = String(r.id);
    const ftp = cur.ftps?.[key] ?? null, zone = cur.zones?.[key] ?? null, given = cur.kits?.[key];
    const kit = given == null && r.id === cur.self_id && ownKit != null ? ownKit : given;
    let out = kept?.byId.get(r.id);
    if (!out) {
      out = { id: r.id, distance_m: d, cadence_rpm: r.cadence_rpm, power_w: r.power_w, lane, speed_ms: speed, server_speed_ms: r.speed_ms, gradient: r.gradient, yaw_rad: yaw, ftp_w: ftp, zone, kit };
      kept?.byId.set(r.id, out);
    } else {
      out.distance_m = d; out.cadence_rpm = r.cadence_rpm; out.power_w = r.power_w; out.lane = lane; out.speed_ms = speed;
      out.server_speed_ms = r.speed_ms; out.gradient = r.gradient; out.yaw_rad = yaw; out.ftp_w = ftp; out.zone = zone;
    }
    // Written even when absent, so a rider's record keeps one shape as kits come and go.
    out.kit = kit;
    riders.push(out);
  }
  // The drawn map holds every present rider: only when it holds more has a rider left.
  if (drawn.size > present.size) for (const id of drawn.keys()) if (!present.has(id)) drawn.delete(id);
  if (kept && kept.byId.size > present.size) for (const id of kept.byId.keys()) if (!present.has(id)) kept.byId.delete(id);
  const followedTargetW = selfId === cur.self_id ? cur.workout?.target_w ?? null : null;
  const followedTimeS = selfId === cur.self_id && typeof cur.t === "number" && Number.isFinite(cur.t) ? cur.t : null;
  return { selfId, riders, selfDraftCut: cur.draft_cut == null ? null : cur.draft_cut / 255, followedTargetW, followedTimeS, followedRiddenM };
}

// Path geometry along the ridden path.
export interface PathPoint { x: number; y: number; z: number; hx: number; hz: number; leewayLeft: number; leewayRight: number }

// A road that rides its world's route the other way (a reverse loop on the
// forward loop's world) has its own distances: its d lies at L − d on the
// route. `worldDistance` brings a road distance onto the route.
export function worldDistance(world: World, d: number, reversed: boolean): number {
  return reversed ? wrapRouteDistance(world, routeLength(world) - d) : d;
}

const pathPoint = (): PathPoint => ({ x: 0, y: 0, z: 0, hx: 0, hz: 0, leewayLeft: 0, leewayRight: 0 });
// The two points a curvature or a pitch is worked out between.
const scratchA = pathPoint(), scratchB = pathPoint();

// The ridden path as a road rides it: with `reversed`, distances are the
// road's own and headings, sides and slopes point the way it is ridden.
export class RiddenPath {
  private heads: Float64Array;
  // Whether the path's distances never fall, and the span the last point was found in.
  private ascending: boolean;
  private hint = 0;
  readonly length: number;
  readonly loops: boolean;
  constructor(readonly world: World, readonly reversed = false) {
    const p = world.ridden_path;
    const n = p?.distance_m?.length ?? 0;
    this.length = routeLength(world);
    this.loops = isLoopingWorld(world);
    this.heads = new Float64Array(2 * n);
    let ascending = true;
    for (let i = 1; i < n && ascending; i++) ascending = p.distance_m[i - 1] <= p.distance_m[i];
    this.ascending = ascending;
    for (let i = 0; i < n; i++) {
      let a = i - 1, b = i + 1;
      if (this.loops && n > 2) { a = (a + n) % n; b = b % n; if (i === 0) a = n - 2; if (i === n - 1) b = 1; }
      a = Math.max(0, a); b = Math.min(n - 1, b);
      let dx = p.x[b] - p.x[a], dz = p.z[b] - p.z[a];
      if (dx === 0 && dz === 0) { dx = p.x[Math.min(n - 1, i + 1)] - p.x[Math.max(0, i - 1)]; dz = p.z[Math.min(n - 1, i + 1)] - p.z[Math.max(0, i - 1)]; }
      const l = Math.hypot(dx, dz) || 1;
      this.heads[2 * i] = dx / l; this.heads[2 * i + 1] = dz / l;
    }
  }

  // A point of the path; written into `out` when given (riders placed every frame make no objects).
  at(d: number, out?: PathPoint): PathPoint | undefined {
    const p = this.world.ridden_path;
    const n = p?.distance_m?.length ?? 0;
    if (n < 2 || this.length <= 0) return undefined;
    const w = this.wrap(this.reversed ? this.length - d : d);
    let lo = 0, hi = n - 1;
    const ds = p.distance_m, h = this.hint;
    if (w <= ds[0]) hi = 1;
    else if (w >= ds[n - 1]) lo = n - 2;
    // On distances in order the span holding w is one (ds[lo] <= w < ds[lo + 1]): the last one found,
    // where the same rider's next ask mostly falls, is tried before halving.
    else if (this.ascending && h < n - 1 && ds[h] <= w && w < ds[h + 1]) { lo = h; hi = h + 1; }
    else {
      while (hi - lo > 1) { const m = (lo + hi) >> 1; if (ds[m] <= w) lo = m; else hi = m; }
      this.hint = lo;
    }
    const span = p.distance_m[hi] - p.distance_m[lo];
    const f = span > 0 ? Math.min(1, Math.max(0, (w - p.distance_m[lo]) / span)) : 0;
    let hx = this.heads[2 * lo] + (this.heads[2 * hi] - this.heads[2 * lo]) * f, hz = this.heads[2 * lo + 1] + (this.heads[2 * hi + 1] - this.heads[2 * lo + 1]) * f;
    const l = Math.sqrt(hx * hx + hz * hz) || 1;
    hx /= l; hz /= l;
    const left = Math.min(p.leeway_left_m[lo], p.leeway_left_m[hi]), right = Math.min(p.leeway_right_m[lo], p.leeway_right_m[hi]);
    const o = out ?? { x: 0, y: 0, z: 0, hx: 0, hz: 0, leewayLeft: 0, leewayRight: 0 };
    o.x = p.x[lo] + (p.x[hi] - p.x[lo]) * f;
    o.y = p.y[lo] + (p.y[hi] - p.y[lo]) * f;
    o.z = p.z[lo] + (p.z[hi] - p.z[lo]) * f;
    if (this.reversed) { o.hx = -hx; o.hz = -hz; o.leewayLeft = right; o.leewayRight = left; }
    else { o.hx = hx; o.hz = hz; o.leewayLeft = left; o.leewayRight = right; }
    return o;
  }

  // wrapRouteDistance with the route's length and loop as this path took them (asked five times a rider a frame).
  private wrap(d: number): number {
    const length = this.length;
    if (length <= 0) return 0;
    if (this.loops) {
      const r = d % length;
      return r < 0 ? r + length : r;
    }
    return Math.min(Math.max(d, 0), length);
  }

  offset(d: number, lateral: number, limit: boolean, out?: PathPoint): PathPoint | undefined {
    const p = this.at(d, out);
    if (!p) return undefined;
    const lat = limit ? Math.max(-p.leewayLeft, Math.min(p.leewayRight, lateral)) : lateral;
    p.x -= p.hz * lat;
    p.z += p.hx * lat;
    return p;
  }

  curvature(d: number, w: number): number {
    let a = d - w, b = d + w;
    if (!this.loops) { a = Math.max(0, a); b = Math.min(this.length, b); }
    if (b <= a) return 0;
    const pa = this.at(a, scratchA), pb = this.at(b, scratchB);
    if (!pa || !pb) return 0;
    let da = Math.atan2(pb.hx, pb.hz) - Math.atan2(pa.hx, pa.hz);
    while (da > Math.PI) da -= 2 * Math.PI;
    while (da <= -Math.PI) da += 2 * Math.PI;
    return da / (b - a);
  }

  pitch(d: number, front = 0.591, rear = 0.404): number {
    const f = this.at(d + front, scratchA), r = this.at(d - rear, scratchB);
    if (!f || !r) return 0;
    const dx = f.x - r.x, dz = f.z - r.z;
    return Math.atan2(f.y - r.y, Math.sqrt(dx * dx + dz * dz));
  }
}

export const LEAN = { window_m: 3, settle_s: 0.25, cap_rad: (25 * Math.PI) / 180, lead_s: 0.2 };

// The world's limit on how fast a rider rolls into a lean, in degrees per
// second: none (Infinity) when the world names none, or names something that
// is no rate (not a number, negative or endless).
export function maxRollRateOf(world: { ridden_path_tuning?: { max_roll_rate_deg_s?: unknown } | null }): number {
  const v = world.ridden_path_tuning?.max_roll_rate_deg_s;
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : Infinity;
}

// One frame of lean easing toward the curve's lean, limited by the roll rate (Infinity: no limit).
export function stepLean(path: RiddenPath, d: number, speed: number, lean: number, dt: number, maxRollRateDegS: number): number {
  const k = path.curvature(d + Math.max(0, speed) * LEAN.lead_s, LEAN.window_m);
  const target = Math.max(-LEAN.cap_rad, Math.min(LEAN.cap_rad, Math.atan((speed * speed * k) / 9.81)));
  const eased = target + (lean - target) * Math.exp(-dt / LEAN.settle_s);
  if (!Number.isFinite(maxRollRateDegS)) return eased;
  const rate = (maxRollRateDegS * Math.PI) / 180;
  return lean + Math.max(-rate * dt, Math.min(rate * dt, eased - lean));
}

export const easeYaw = (yaw: number, target: number, dt: number) => target + (yaw - target) * Math.exp(-dt / LEAN.settle_s);

export const ZONE_COLOURS: Record<string, number> = {
  recovery: 0x9fb4ff, endurance: 0x1a8cff, tempo: 0xb8ff2a, threshold: 0xffe01a, vo2_max: 0xffa31a, anaerobic: 0xff2a3d,
};
export const PACER_CYCLE = [0xffa31a, 0xff2bd6, 0xb8ff2a];
export function trailColour(zone: string | null, slot: number): number {
  if (zone == null) return PACER_CYCLE[slot % PACER_CYCLE.length];
  return ZONE_COLOURS[zone] ?? 0xffa31a;
}

// The built-in stand-in feed until the first real snapshot: rider 1 at 9 m/s
// over a 1,600 m profile, rider 2 15 to 35 m behind at 95 % of that speed.
export function demonstrationSnapshot(tick: number): SnapshotView {
  const t = tick * 0.1;
  const d1 = (9 * t) % 1600;
  const behind = 25 + 10 * Math.sin(t / 7);
  return {
    tick, self_id: 1, draft_cut: null,
    riders: [
      { id: 1, distance_m: d1, speed_ms: 9, gradient: 0, power_w: 200, cadence_rpm: 88, offset: 0.35 },
      { id: 2, distance_m: (d1 - behind + 1600) % 1600, speed_ms: 8.55, gradient: 0, power_w: 180, cadence_rpm: 85, offset: 0.35 },
    ],
  };
}
