import { afterEach, describe, expect, it } from "vitest";
import { set_language } from "../../lib/i18n/language.svelte";
import {
  answer_of,
  card_state,
  card_view,
  hub_duration,
  hub_head,
  local_weekday,
  merge_today,
  reason_text,
  card_road,
  ride_blocker,
  roads_for,
  step_after,
  suggested_road,
  week_rides,
  workouts_for,
  type TodayAnswer,
} from "./today";

const ready = (ride: Record<string, unknown>, cached = false) => answer_of({ status: "ready", ride, levels: { threshold: 3 }, cached });
const unavailable = answer_of({ status: "unavailable" });

describe("today's answer", () => {
  it("reads a ride leniently: wrong types are left out, nested rides kept", () => {
    const a = answer_of({
      status: "ready",
      ride: {
        workout_id: 7,
        workout_name: "Over-unders",
        duration_s: "long",
        place: { road_id: "arena" },
        rest: "yes",
        instead_of: { workout_name: "Threshold 2x20", duration_s: 2400 },
      },
      levels: { threshold: 3.25, vo2max: null, sprint: "x" },
      cached: true,
    })!;
    expect(a.ride).toMatchObject({ workout_id: null, workout_name: "Over-unders", duration_s: 0, rest: false, place: { road_id: "arena", road_name: "arena" } });
    expect(a.ride!.instead_of).toMatchObject({ workout_name: "Threshold 2x20", duration_s: 2400 });
    expect(a.levels).toEqual({ threshold: 3.25, vo2max: null, sprint: null });
    expect(a.cached).toBe(true);
    expect(answer_of({ status: "bogus" })).toBeNull();
    expect(answer_of(null)).toBeNull();
  });

  it.each<[string, TodayAnswer | null, TodayAnswer | null, "shown" | "fresh"]>([
    ["a fresh ready answer replaces the kept one", ready({ workout_name: "A" }, true), ready({ workout_name: "B" }), "fresh"],
    ["an unavailable fresh answer keeps a ready kept one", ready({ workout_name: "A" }, true), unavailable, "shown"],
    ["an unavailable fresh answer replaces nothing shown", null, unavailable, "fresh"],
    ["no fresh answer keeps what shows", ready({ workout_name: "A" }, true), null, "shown"],
  ])("%s", (_what, shown, fresh, want) => {
    expect(merge_today(shown, fresh)).toBe(want === "shown" ? shown : fresh);
  });

  it.each<[string, TodayAnswer | null, boolean, string]>([
    ["not answered yet", null, false, "waiting"],
    ["asked, nothing usable", null, true, "cannot"],
    ["unavailable", unavailable, true, "cannot"],
    ["a local build", answer_of({ status: "local" }), true, "none"],
    ["a rest day", ready({ rest: true }), true, "rest"],
    ["a ride", ready({ workout_name: "Sweet spot" }), true, "ride"],
  ])("card state: %s", (_what, answer, asked, want) => {
    expect(card_state(answer, asked)).toBe(want);
  });
});

describe("the card's texts", () => {
  it.each([
    [0, "0 min"],
    [59 * 60, "59 min"],
    [60 * 60, "1 h 00"],
    [95 * 60, "1 h 35"],
    [2 * 3600 + 5 * 60, "2 h 05"],
  ])("duration %d s is %s", (s, want) => {
    expect(hub_duration(s)).toBe(want);
  });

  it.each([
    ["a plain text stands as it is", "You rested yesterday.", "You rested yesterday."],
    ["first ride", { kind: "first_ride" }, "A gentle first ride, to get going."],
    ["felt hard, in lower case", { kind: "felt_hard_yesterday", felt: "very_hard" }, "Yesterday felt only just got through it, so today goes easy."],
    ["least trained, with days", { kind: "least_trained_focus", focus: "vo2max", days: 1 }, "VO2 max is what you've ridden least lately: your last was 1 day ago."],
    ["least trained, none in the window", { kind: "least_trained_focus", focus: "tempo", days: null }, "You haven't ridden Tempo in the last two weeks, so today builds it."],
    ["the plan, general phase", { kind: "plan", week: 2, of_weeks: 8, phase: "general" }, "Week 2 of 8, Foundation: the ride your plan has for today."],
    ["the plan, shortened", { kind: "plan", week: 3, of_weeks: 8, phase: "build", shortened: true }, "Week 3 of 8, Build: your plan's ride, shortened because you are carrying some tiredness."],
    ["a road attempt", { kind: "road_attempt", segment: "Col de la Lune" }, "Time to try Col de la Lune: the road goal you set is measured on it."],
    ["an unknown kind says nothing", { kind: "new_kind" }, ""],
  ])("reason: %s", (_what, reason, want) => {
    expect(reason_text(reason)).toBe(want);
  });

  const workout = answer_of({ status: "ready", ride: { workout_id: "w", workout_name: "W" } })!.ride;
  const free = answer_of({ status: "ready", ride: { workout_name: "" } })!.ride;
  const ramp = answer_of({ status: "ready", ride: { workout_id: "builtin:ftp-ramp-test" } })!.ride;
  const baked = { name: "Arena", has_world: true, filmed: false };
  it.each([
    ["nothing to ride", null, baked, false, "No workout to ride yet."],
    ["a free ride without a road", free, null, false, "No road to ride yet."],
    ["a free ride on a road without scenery", free, { name: "Stallwies", has_world: false, filmed: false }, false, "Stallwies has no scenery baked, so it cannot be ridden."],
    ["a free ride on a baked road", free, baked, false, null],
    ["a workout without a road", workout, null, false, "Choose a road to ride it on."],
    ["a workout on a road", workout, baked, false, null],
    ["the ramp test on a trainer that cannot hold power", ramp, baked, true, "Your trainer can't hold a power (ERG), which the ramp needs."],
    ["the ramp test on a trainer that can", ramp, baked, false, null],
  ])("Ride it: %s", (_what, ride, road, cannot_hold, want) => {
    expect(ride_blocker(ride, road, cannot_hold)).toBe(want);
  });
});

describe("the road on today's card", () => {
  const arena = { id: "arena" };
  const loop = { id: "demo-loop" };
  const offered = [arena, loop];
  const chosen_of = (id: string | null) => offered.find((r) => r.id === id) ?? null;
  const ride = (over: object) => answer_of({ status: "ready", ride: { workout_id: "w", workout_name: "W", ...over } })!.ride;
  it.each([
    ["a workout on its offered place", ride({ place: { road_id: "arena", road_name: "Arena" } }), null, arena, false],
    ["a workout whose place is not offered rides the chosen road", ride({ place: { road_id: "gone", road_name: "Gone" } }), "demo-loop", loop, true],
    ["a workout whose place is not offered, nothing chosen yet", ride({ place: { road_id: "gone", road_name: "Gone" } }), null, null, true],
    ["a workout without a place rides the chosen road", ride({}), "demo-loop", loop, true],
    ["a free ride on an offered place", ride({ workout_id: null, place: { road_id: "arena", road_name: "Arena" } }), null, arena, false],
    ["a free ride whose place is not offered", ride({ workout_id: null, place: { road_id: "gone", road_name: "Gone" } }), "arena", null, false],
  ])("%s", (_what, r, chosen, road, choosable) => {
    expect(card_road(r, offered, chosen_of, chosen)).toEqual({ road, choosable });
  });
});

describe("the week line", () => {
  // Thursday 17 December 2026, noon local time: the week began on Monday the 14th.
  const now = new Date(2026, 11, 17, 12);
  const at = (day: number, hour = 9) => new Date(2026, 11, day, hour).getTime() / 1000;
  it("counts this week's finished rides and unfinished ones of a minute or more", () => {
    const rides = [
      { started_at_unix_s: at(14, 0), finished: true, summary: { duration_s: 1800 } },
      { started_at_unix_s: at(16), finished: false, summary: { duration_s: 60 } },
      { started_at_unix_s: at(16), finished: false, summary: { duration_s: 59 } },
      { started_at_unix_s: at(17), finished: false, summary: null },
      { started_at_unix_s: at(13, 23), finished: true, summary: { duration_s: 3600 } },
    ];
    expect(week_rides(rides, now)).toEqual({ count: 2, seconds: 1860 });
  });
  it("a Sunday still belongs to the week that began on Monday", () => {
    const sunday = new Date(2026, 11, 20, 22);
    expect(week_rides([{ started_at_unix_s: at(14), finished: true, summary: { duration_s: 600 } }], sunday).count).toBe(1);
  });
});

describe("Something else", () => {
  it.each([
    ["kind", "free", false, "where"],
    ["kind", "filmed", false, "where"],
    ["kind", "workout", false, "which"],
    ["kind", "group", false, "which"],
    ["which", "group", false, "start"],
    ["which", "workout", false, "where"],
    ["where", "workout", true, "start"],
    ["where", "filmed", true, "roadwork"],
    ["where", "filmed", false, "start"],
    ["roadwork", "filmed", true, "start"],
  ] as const)("after %s for %s (road workouts %s): %s", (step, kind, own, want) => {
    expect(step_after(step, kind, own)).toBe(want);
  });

  const roads = [
    { id: "arena", has_world: true, filmed: false },
    { id: "filmed/col", has_world: false, filmed: true },
    { id: "bare", has_world: false, filmed: false },
    { id: "demo-loop", has_world: true, filmed: false },
  ];
  it.each([
    ["free", ["arena", "demo-loop"]],
    ["workout", ["arena", "filmed/col", "demo-loop"]],
    ["filmed", ["filmed/col"]],
  ] as const)("roads for %s", (kind, want) => {
    expect(roads_for(roads, kind).map((r) => r.id)).toEqual(want);
  });

  it.each([
    ["free: the hub's free road with a world", "free", "demo-loop", "arena", "demo-loop"],
    ["free: without one, the workout road", "free", null, "arena", "arena"],
    ["free: a free road not offered falls back", "free", "bare", "arena", "arena"],
    ["workout: the workout road", "workout", "demo-loop", "arena", "arena"],
    ["filmed: none", "filmed", "demo-loop", "arena", null],
  ] as const)("suggested road, %s", (_what, kind, free, workout_road, want) => {
    const offered = roads_for(roads, kind);
    const w = roads.find((r) => r.id === workout_road) ?? null;
    expect(suggested_road(offered, kind, free, w)?.id ?? null).toBe(want);
  });

  const list = [
    { id: "a", featured: false, category: "endurance" },
    { id: "b", featured: true, category: "tempo" },
    { id: "c", featured: false, category: "vo2_max" },
    { id: "d", featured: true, category: "vo2_max" },
    { id: "e", featured: false, category: "threshold" },
  ];
  it("today's workout first, then its focus (vo2max is the category vo2_max), then the rest featured first", () => {
    const today = answer_of({ status: "ready", ride: { workout_id: "e", focus: "vo2max" } })!.ride;
    expect(workouts_for(list, today).map((x) => `${x.workout.id}${x.for_you ? "*" : ""}`)).toEqual(["e*", "d*", "c*", "b", "a"]);
  });
  it("without a today's ride the featured ones are for the rider", () => {
    expect(workouts_for(list, null).map((x) => `${x.workout.id}${x.for_you ? "*" : ""}`)).toEqual(["b*", "d*", "a", "c", "e"]);
  });
});

describe("the card's view", () => {
  const TODAY = 20806; // Saturday 19 December 2026
  const weekday = (day: number) => new Intl.DateTimeFormat("en-GB", { weekday: "long", timeZone: "UTC" }).format(day * 86_400_000);
  const ramp_workout = { id: "builtin:ftp-ramp-test", name: "Ramp test", duration_s: 1200, featured: false, category: "test", ftp_test: "ramp", blocks: [] };
  const suggestion = ready({
    workout_id: "builtin:recovery-spin",
    workout_name: "Recovery spin",
    reason: { kind: "fatigue_red" },
    instead_of: { workout_id: "builtin:threshold", workout_name: "Threshold 2x20", reason: { kind: "plan", week: 2, of_weeks: 8, phase: "build" } },
  });
  const view = (answer: TodayAnswer | null, o: { ramp?: boolean; original?: boolean; first_day?: boolean } = {}) =>
    card_view(answer, true, { due: o.ramp ?? false, workout: ramp_workout }, o.original ?? false, o.first_day ?? false, TODAY, weekday);

  it.each([
    ["the ramp test chosen in the onboarding comes before any suggestion", view(suggestion, { ramp: true }), "ramp", "Ramp test", "Your first ride", "A ramp test sets your FTP, and with it every zone you ride in."],
    ["a suggestion", view(suggestion), "ride", "Recovery spin", "Today · Saturday", "You are carrying a lot of tiredness, so today is a recovery ride. The plan will wait."],
    ["the original asked for", view(suggestion, { original: true }), "ride", "Threshold 2x20", "Today · Saturday", "Week 2 of 8, Build: the ride your plan has for today."],
    ["the plan's first day", view(suggestion, { first_day: true }), "ride", "Recovery spin", "Your first ride · tonight", "You are carrying a lot of tiredness, so today is a recovery ride. The plan will wait."],
    ["a rest day with a ride tomorrow", view(ready({ rest: true, tomorrow: { workout_name: "Tempo hour", reason: "Fresh legs." } })), "rest", "Tempo hour", "Tomorrow · Sunday", "Fresh legs."],
    ["a rest day and nothing tomorrow", view(ready({ rest: true })), "rest", null, "Today · Saturday", "Rest is where you get fitter. Nothing is planned until your next ride."],
    ["nothing usable", view(unavailable), "cannot", null, "", ""],
  ])("%s", (_what, got, state, name, kicker, why) => {
    expect(got.state).toBe(state);
    expect(got.ride?.workout_name ?? null).toBe(name);
    expect(got.kicker).toBe(kicker);
    expect(got.why).toBe(why);
  });
});

describe("the hub's head", () => {
  const base = { first: "Ada", hour: 9, rides_done: null, weeks_left: 0, rest: false, ride_tomorrow: false, suggested: false, today_asked: true, weekday: "Saturday" };
  afterEach(() => set_language("en"));

  it.each([
    ["a morning with a ride", { suggested: true }, ["Zembrane", "Good morning, Ada", "Here's an idea for today."]],
    ["noon without a name, still asking", { hour: 12, first: "", today_asked: false }, ["Zembrane", "Good afternoon", "Choosing a ride for you…"]],
    ["an evening with nothing to suggest", { hour: 18 }, ["Zembrane", "Good evening, Ada", "Pick something to ride."]],
    ["a rest day, riding tomorrow", { rest: true, ride_tomorrow: true }, ["Saturday · rest day", "Good morning, Ada", "Rest today, the plan counts it too. Your next ride is tomorrow."]],
    ["a rest day before another", { rest: true, hour: 23 }, ["Saturday · rest day", "Good evening, Ada", "Rest today, the plan counts it too. Tomorrow is a rest day as well."]],
    ["the plan's first day", { rides_done: 0, weeks_left: 1 }, ["Day one", "Your road starts tonight, Ada", "1 week ahead. Every ride moves you along it, and the first one is the easiest of all."]],
    ["the plan's first day resting", { rides_done: 0, rest: true }, ["Saturday · rest day", "Good morning, Ada", "Rest today, the plan counts it too. Tomorrow is a rest day as well."]],
    ["one ride done", { rides_done: 1, first: "" }, ["Zembrane", "One ride down", "Every ride moves you along your road."]],
  ] as const)("%s", (_what, change, [kicker, title, lead]) => {
    expect(hub_head({ ...base, ...change })).toEqual({ kicker, title, lead });
  });

  // The greeting and today's card are among the texts left in English in
  // every language; what is translated around them, and the weekday, follow
  // the interface language.
  it("in German the greeting stays English while the weekday is German", async () => {
    await set_language("de");
    const weekday = local_weekday(new Date(2026, 11, 19, 20));
    expect(weekday).toBe("Samstag");
    expect(hub_head({ ...base, hour: 20, rest: true, weekday })).toEqual({
      kicker: "Samstag · rest day",
      title: "Good evening, Ada",
      lead: "Rest today, the plan counts it too. Tomorrow is a rest day as well.",
    });
    expect(hub_head({ ...base, hour: 20 }).lead).toBe("Pick something to ride.");
  });
});
