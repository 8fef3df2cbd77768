import { describe, expect, it, vi } from "vitest";
import { AppState } from "../../lib/stores/app.svelte";
import { fail, group_progress, groups_by_road, hilliness, offered_roads, pace_of, ride_route_name, scenery_of, scenery_options, settings_of, workout_road } from "./ride-start";

const session_answer: { value: unknown } = { value: null };
vi.mock("../../lib/commands", () => ({ open_session: () => Promise.resolve(session_answer.value) }));

describe("a ride start that failed", () => {
  it.each([
    ["signed out", { state: "sign_in" }, "signin", false],
    ["unreachable", { state: "unreachable", message: "offline" }, "unreachable", false],
    ["refused", { state: "refused", reason: "build_too_old", message: "Too old", client_download_url: "https://x" }, "update", false],
    ["still admitted", { state: "admitted", roads: [] }, "roads", true],
  ])("with the session %s goes to %s", async (_what, session, screen, popup) => {
    session_answer.value = session;
    const app = new AppState(null, false);
    app.screen = "ride";
    await fail(app, { sentence: "It failed.", detail: "x" }, "roads");
    expect([app.screen, app.rideFailure !== null]).toEqual([screen, popup]);
  });
});

describe("room decisions", () => {
  it.each([
    [0, 100, "flat"],
    [10000, 79, "flat"],
    [10000, 80, "rolling"],
    [10000, 199, "rolling"],
    [10000, 200, "climb"],
  ])("%i m climbing %i m is %s", (d, g, want) => {
    expect(hilliness({ distance_m: d, elevation_gain_m: g })).toBe(want);
  });
  it.each([[2.0, "easy"], [2.01, "steady"], [3.0, "steady"], [3.1, "hard"]])("%f W/kg is %s", (w, want) => {
    expect(pace_of(w)).toBe(want);
  });
  it.each([["london-landmarks", "berlin"], ["havel-loop", "lake"], ["lakeside-hills", "mountains"]])("%s has the %s scenery", (id, want) => {
    expect(scenery_of(id)).toBe(want);
  });
  it("offers the admitted roads, none when the list is empty, every one without a list", () => {
    const roads = [{ id: "a" }, { id: "b" }];
    expect(offered_roads(roads, ["b"])).toEqual([{ id: "b" }]);
    expect(offered_roads(roads, [])).toEqual([]);
    expect(offered_roads(roads, null)).toEqual(roads);
  });
  it.each([
    ["the rider's ridable choice", ["x", "arena"], "x", "x"],
    ["arena when the choice is gone", ["arena", "stallwies"], "gone", "arena"],
    ["stallwies without arena", ["stallwies"], null, "stallwies"],
    ["none", ["x"], null, null],
  ])("workout road: %s", (_n, ids, chosen, want) => {
    expect(workout_road(ids.map((id) => ({ id })), chosen)?.id ?? null).toBe(want);
  });
  it.each([
    ["the listed name", "Demo Loop", "demo-loop", "Demo Loop"],
    ["the route's own without a listed one", "", "demo-loop", "demo-loop"],
    ["the route's own for a blank one", "  ", "demo-loop", "demo-loop"],
  ])("the ride screen names the road by %s", (_n, listed, started, want) => {
    expect(ride_route_name(listed, started)).toBe(want);
  });
});

describe("the ride's kit", () => {
  const app = (kitChoice: Record<string, string>, items: unknown) => ({ settings: { kitChoice }, items }) as unknown as Parameters<typeof settings_of>[0];
  const owned = { state: "shown", items: [{ id: "jersey-alpine-blue", owned: true, retired: false, unlocked: true, price: 250, min_rider_level: 1 }, { id: "bike-gravel", owned: true, retired: false, unlocked: true, price: 250, min_rider_level: 1 }] };
  it.each([
    ["worn items go as their numbers", { jersey: "jersey-alpine-blue", bike: "bike-gravel" }, owned, { jersey: 6, bike: 95 }],
    ["before the items view has answered, every slot is 0", { jersey: "jersey-alpine-blue" }, null, {}],
    ["an item not owned is not worn", { jersey: "jersey-col-green" }, owned, {}],
  ])("%s", (_n, choice, items, want) => {
    const kit = settings_of(app(choice, items)).kit;
    expect(kit).toEqual({ jersey: 0, shorts: 0, sock: 0, shoe: 0, helmet: 0, glasses: 0, skin: 0, frame: 0, bike: 0, ...want });
  });
});

describe("the rooms' road facts", () => {
  const group = (route_id: string, distance_now_m: number, route_total_m = 1000) =>
    ({ pacer_id: 1, pacer_name: "P", route_id, route_name: route_id, route_total_m, route_gain_m: 0, w_per_kg: 2, lap_duration_s: 100, distance_now_m }) as never;

  it.each([
    [0, 1000, 0],
    [250, 1000, 0.25],
    [2250, 1000, 0.25], // a group on its third lap
    [1000, 1000, 0],
    [-250, 1000, 0.75],
    [500, 0, 0], // no lap length
  ])("a group %d m along a %d m lap is %d of the way round", (d, total, want) => {
    expect(group_progress(group("a", d, total))).toBeCloseTo(want, 9);
  });

  it("counts the groups out on each road", () => {
    const by = groups_by_road([group("arena", 1), group("stallwies", 2), group("arena", 3)]);
    expect([by.get("arena")?.length, by.get("stallwies")?.length, by.get("loisach")]).toEqual([2, 1, undefined]);
  });

  it("offers the sceneries that occur, in their order, with their counts", () => {
    const roads = [{ id: "loisach" }, { id: "arena" }, { id: "london-landmarks" }, { id: "stallwies" }, { id: "berlin-landmarks" }];
    expect(scenery_options(roads)).toEqual([
      { value: "all", count: 5 },
      { value: "berlin", count: 2 },
      { value: "arena", count: 1 },
      { value: "mountains", count: 2 },
    ]);
    expect(scenery_options([])).toEqual([{ value: "all", count: 0 }]);
  });
});
