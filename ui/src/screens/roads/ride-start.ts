// Starting a ride from a room: the loading begins, start_ride is asked with
// the rider's settings, and its answer becomes the ride the ride screen shows.
import type { Scenery } from "../../lib/design/scenery";
import { normalise_ride_error, start_ride } from "../../lib/bridge";
import * as commands from "../../lib/commands";
import type { AppState, Road } from "../../lib/stores/app.svelte";
import type { GroupBoardRow, RideStarted } from "../../lib/api";
import { RideRoute } from "../ride/route";
import { rideKitNumbers } from "../../lib/kit/shipped";
import { screenForSession, type Session } from "../../lib/stores/session";

export interface RouteView extends Road {
  distance_m: number;
  has_world: boolean;
  filmed: boolean;
  elevation_gain_m: number;
  loops: boolean;
  group_count: number;
  // the road's heights, evenly spaced along it (m)
  profile?: number[];
}
// A row of group_board's answer.
export type GroupOnBoard = GroupBoardRow;

export function settings_of(app: Pick<AppState, "settings" | "items">) {
  const s = app.settings;
  return {
    difficulty: s.difficulty,
    rider_name: s.riderName,
    rider_mass_kg: s.riderMassKg,
    bike_mass_kg: s.bikeMassKg,
    cda: s.cda,
    ftp_w: s.ftpW,
    ftp_set_by_rider: s.ftpSetByRider,
    // The worn kit as item numbers: what is not yet wearable goes as 0, the slot's default.
    kit: rideKitNumbers(s.kitChoice, app.items),
    virtual_gears: s.virtualGears,
    gear_hint_shown: s.gearHintShown,
  };
}

// A failed start asks the session again: one the rider can no longer ride
// in (signed out, unreachable, refused) takes them to its own screen, where
// the failure's popup would only repeat it.
export async function fail(app: AppState, e: unknown, from: string) {
  app.failRideLoad(normalise_ride_error(e), from);
  try {
    const session = (await commands.open_session()) as Session | null;
    if (session && typeof session.state === "string" && session.state !== "admitted" && session.state !== "local") {
      app.session = session;
      app.rideFailure = null;
      app.screen = screenForSession(session);
    }
  } catch {
    // The session stays as it was.
  }
}

// The road's name as the rooms list it; the started route's own is its file's
// (often its id), kept only when the list has none.
export function ride_route_name(listed: string | null | undefined, started: string): string {
  return listed && listed.trim() !== "" ? listed : started;
}

export async function ride_start(app: AppState, road: RouteView, from: string, workout: { id: string } | null = null): Promise<void> {
  app.beginRideLoad(road.name, from, road.id);
  try {
    const trainer = app.devices.connectedTrainer?.id ?? null;
    const started = (await start_ride(road.id, settings_of(app), trainer, null, workout?.id ?? null, null)) as RideStarted;
    app.chooseRoute(road, RideRoute.from_wire(started.route, ride_route_name(road.name, started.route.name)), null, started.pacers, workout ? started.workout : null, started.admin === true);
  } catch (e) {
    await fail(app, e, from);
  }
}

export async function group_start(app: AppState, group: GroupOnBoard, from: string): Promise<void> {
  app.beginRideLoad(group.route_name, from, group.route_id);
  const road: RouteView = {
    id: group.route_id,
    name: group.route_name,
    distance_m: group.route_total_m,
    has_world: true,
    filmed: false,
    elevation_gain_m: group.route_gain_m,
    loops: true,
    group_count: 1,
    plan: [],
    profile: [],
  };
  try {
    const trainer = app.devices.connectedTrainer?.id ?? null;
    const started = (await start_ride(group.route_id, settings_of(app), trainer, group.pacer_id, null, null)) as RideStarted;
    const pacer = started.pacers.find((p) => p.catalogue_id === group.pacer_id)?.id ?? null;
    // The board does not say which way the road rides its world (a reverse
    // loop shares its forward loop's); the route list does.
    const listed = await commands.list_routes().catch(() => []);
    if (listed.find((r) => r.id === group.route_id)?.world_reversed) road.world_reversed = true;
    app.chooseRoute(road, RideRoute.from_wire(started.route, ride_route_name(group.route_name, started.route.name)), pacer, started.pacers, null, started.admin === true);
  } catch (e) {
    await fail(app, e, from);
  }
}

// ---------------------------------------------------------------------------
// Road facts the rooms show.

// Metres climbed per km below which a road is flat, and below which rolling.
const FLAT_M_PER_KM = 8;
const ROLLING_M_PER_KM = 20;
export function hilliness(road: { distance_m: number; elevation_gain_m: number }): "flat" | "rolling" | "climb" {
  if (!(road.distance_m > 0)) return "flat";
  const per_km = road.elevation_gain_m / (road.distance_m / 1000);
  if (per_km < FLAT_M_PER_KM) return "flat";
  if (per_km < ROLLING_M_PER_KM) return "rolling";
  return "climb";
}

export type { Scenery };
const SCENERY_BY_ROAD: Record<string, Scenery> = {
  "paris-seine": "paris",
  "berlin-landmarks": "berlin",
  "munich-landmarks": "munich",
  "london-landmarks": "berlin",
  "nyc-central-park": "berlin",
  arena: "arena",
  stallwies: "mountains",
  loisach: "mountains",
  "havel-loop": "lake",
};
export const scenery_of = (id: string): Scenery => SCENERY_BY_ROAD[id] ?? "mountains";
export const SCENERY_ART: Record<Scenery, string> = {
  paris: "linear-gradient(135deg,#6b5a7a,#c9925f)",
  berlin: "linear-gradient(135deg,#3a4660,#7a8aa8)",
  munich: "linear-gradient(135deg,#3f6a60,#b0705a)",
  arena: "linear-gradient(135deg,#1c0b3a,#5b1f86)",
  lake: "linear-gradient(135deg,#25506a,#6aa6a0)",
  mountains: "linear-gradient(135deg,#2f5a3a,#8fb06a)",
  coast: "linear-gradient(135deg,#1f5f7f,#e2b06c)",
};

// The roads the session admits, or every road when it names none.
export function offered_roads<T extends { id: string }>(roads: T[], live: string[] | null): T[] {
  return live === null ? roads : roads.filter((r) => live.includes(r.id));
}

// Groups by pace.
export function pace_of(w_per_kg: number): "easy" | "steady" | "hard" {
  if (w_per_kg <= 2) return "easy";
  if (w_per_kg <= 3) return "steady";
  return "hard";
}

// The road a workout is ridden on: the rider's choice when it can be ridden,
// else the first of the arena and stallwies that can.
export function workout_road<T extends { id: string }>(ridable: T[], chosen: string | null): T | null {
  const by = (id: string | null) => (id === null ? undefined : ridable.find((r) => r.id === id));
  return by(chosen) ?? by("arena") ?? by("stallwies") ?? null;
}

// How far round its lap a group is, from 0 to below 1 (0 without a lap).
export function group_progress(g: Pick<GroupOnBoard, "distance_now_m" | "route_total_m">): number {
  if (!(g.route_total_m > 0) || !Number.isFinite(g.distance_now_m)) return 0;
  const d = g.distance_now_m % g.route_total_m;
  return (d < 0 ? d + g.route_total_m : d) / g.route_total_m;
}

// The groups out on each road, by road id.
export function groups_by_road(groups: readonly GroupOnBoard[]): Map<string, GroupOnBoard[]> {
  const by = new Map<string, GroupOnBoard[]>();
  for (const g of groups) by.set(g.route_id, [...(by.get(g.route_id) ?? []), g]);
  return by;
}

// The Scenery filter: "all" and each scenery that occurs among the roads, in
// the order the sceneries are named, each with its count.
const SCENERY_ORDER: Scenery[] = ["paris", "berlin", "munich", "arena", "mountains", "lake", "coast"];
export function scenery_options(roads: readonly { id: string }[]): { value: "all" | Scenery; count: number }[] {
  const counts = new Map<Scenery, number>();
  for (const r of roads) counts.set(scenery_of(r.id), (counts.get(scenery_of(r.id)) ?? 0) + 1);
  return [{ value: "all", count: roads.length }, ...SCENERY_ORDER.filter((s) => counts.has(s)).map((s) => ({ value: s, count: counts.get(s)! }))];
}
