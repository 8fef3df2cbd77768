// Today's ride on the hub: what the card shows from the plan's answer, the
// reason's sentence, the week's rides, and the choices of the Something-else
// sheet. Kept free of components so that each rule can be tested alone.
import { translate, weekday_names } from "../../lib/i18n/language.svelte";
import { FELT_CAPTIONS } from "../summary/report";

export const FOCUSES = ["endurance", "tempo", "sweet_spot", "threshold", "vo2max", "anaerobic", "sprint"] as const;
export type Focus = (typeof FOCUSES)[number];
export const FOCUS_COLOURS: Record<Focus, string> = {
  endurance: "#3d8bd9",
  tempo: "#3fb56b",
  sweet_spot: "#a6d13a",
  threshold: "#e6c229",
  vo2max: "#ff8a2b",
  anaerobic: "#e0443a",
  sprint: "#b46cff",
};
// A focus and a workout category name one kind of training, but vo2max is
// written vo2_max among the categories.
export const category_of = (focus: string) => (focus === "vo2max" ? "vo2_max" : focus);
export const focus_name = (focus: string) => translate(`shell.roads.${category_of(focus)}`);
export const RAMP_TEST_ID = "builtin:ftp-ramp-test";
export const RAMP_TEST_ROAD = "berlin-landmarks";

export interface Place {
  road_id: string;
  road_name: string;
}
export interface TodaysRide {
  rest: boolean;
  reason: unknown;
  place: Place | null;
  fatigue: unknown;
  tomorrow: TodaysRide | null;
  workout_id: string | null;
  workout_name: string;
  difficulty: number | null;
  instead_of: TodaysRide | null;
  duration_s: number;
  focus: string | null;
  day: number | null;
}
export interface TodayAnswer {
  status: "unavailable" | "ready" | "local";
  ride: TodaysRide | null;
  levels: Record<string, number | null> | null;
  cached: boolean;
}

const text = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function place_of(v: unknown): Place | null {
  if (!v || typeof v !== "object") return null;
  const p = v as Record<string, unknown>;
  const id = text(p.road_id);
  return id ? { road_id: id, road_name: text(p.road_name) ?? id } : null;
}

// A ride of the answer, read leniently: what is missing or of another type
// is left out, never guessed.
export function ride_of(v: unknown, depth = 0): TodaysRide | null {
  if (!v || typeof v !== "object" || Array.isArray(v)) return null;
  const r = v as Record<string, unknown>;
  const nested = (x: unknown) => (depth < 2 ? ride_of(x, depth + 1) : null);
  return {
    rest: r.rest === true,
    reason: r.reason ?? null,
    place: place_of(r.place),
    fatigue: r.fatigue ?? null,
    tomorrow: nested(r.tomorrow),
    workout_id: text(r.workout_id),
    workout_name: text(r.workout_name) ?? "",
    difficulty: num(r.difficulty),
    instead_of: nested(r.instead_of),
    duration_s: Math.max(0, num(r.duration_s) ?? 0),
    focus: text(r.focus),
    day: num(r.day),
  };
}

export function answer_of(v: unknown): TodayAnswer | null {
  if (!v || typeof v !== "object") return null;
  const a = v as Record<string, unknown>;
  if (a.status !== "ready" && a.status !== "unavailable" && a.status !== "local") return null;
  const levels: Record<string, number | null> = {};
  if (a.levels && typeof a.levels === "object") {
    for (const [k, x] of Object.entries(a.levels as Record<string, unknown>)) levels[k] = num(x);
  }
  return {
    status: a.status,
    ride: a.status === "ready" ? ride_of(a.ride) : null,
    levels: a.levels && typeof a.levels === "object" ? levels : null,
    cached: a.cached === true,
  };
}

// The fresh answer replaces the kept one, unless it could not be had while
// the kept one is ready: a suggestion once shown is not taken away offline.
export function merge_today(shown: TodayAnswer | null, fresh: TodayAnswer | null): TodayAnswer | null {
  if (!fresh) return shown;
  if (fresh.status === "unavailable" && shown?.status === "ready") return shown;
  return fresh;
}

export type CardState = "ride" | "rest" | "cannot" | "waiting" | "none";
export function card_state(answer: TodayAnswer | null, asked: boolean): CardState {
  if (!answer) return asked ? "cannot" : "waiting";
  if (answer.status === "local") return "none";
  if (answer.status !== "ready" || !answer.ride) return "cannot";
  return answer.ride.rest ? "rest" : "ride";
}

// "{minutes} min" under an hour, else hours and two-digit minutes.
export function hub_duration(seconds: number): string {
  const minutes = Math.round(Math.max(0, seconds) / 60);
  if (minutes < 60) return translate("shell.roads.minutes_min", { minutes });
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, "0")}`;
}

// The sentence of a reason: the directory names its kind and arguments; a
// plain text is shown as it stands.
export function reason_text(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (!reason || typeof reason !== "object") return "";
  const r = reason as Record<string, unknown>;
  const phase = () => translate(`goal.${r.phase === "general" ? "foundation" : String(r.phase ?? "")}`);
  const focus = () => focus_name(String(r.focus ?? ""));
  switch (r.kind) {
    case "first_ride":
      return translate("today.a_gentle_first_ride_to");
    case "high_stress_yesterday":
      return translate("today.yesterday_was_a_big_day");
    case "very_high_stress_yesterday":
      return translate("today.yesterday_took_a_lot_out");
    case "felt_hard_yesterday": {
      const key = FELT_CAPTIONS[String(r.felt ?? "")];
      const felt = key ? translate(key) : String(r.felt ?? "");
      return translate("today.yesterday_felt_felt_so_today", { felt: felt.toLowerCase() });
    }
    case "least_trained_focus":
      return typeof r.days === "number"
        ? translate("today.focus_is_what_you_ve", { focus: focus(), days: r.days })
        : translate("today.you_haven_t_ridden_focus", { focus: focus() });
    case "plan":
      return translate(r.shortened === true ? "today.week_week_of_of_weeks_2" : "today.week_week_of_of_weeks", {
        week: num(r.week) ?? 1,
        of_weeks: num(r.of_weeks) ?? 1,
        phase: phase(),
      });
    case "ftp_check":
      return translate("today.your_plan_checks_your_ftp");
    case "fatigue_red":
      return translate("today.you_are_carrying_a_lot");
    case "road_attempt":
      return translate("today.time_to_try_segment_the", { segment: String(r.segment ?? "") });
    default:
      return text(r.text) ?? "";
  }
}

// ---------------------------------------------------------------------------
// The week line: this week's rides (Monday first, the screen's time zone),
// counting finished ones and unfinished ones of a minute or more.

export interface ListedRide {
  started_at_unix_s: number;
  finished: boolean;
  summary: { duration_s: number } | null;
}
export const MIN_UNFINISHED_S = 60;

export function week_start_ms(now: Date): number {
  const d = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const from_monday = (d.getDay() + 6) % 7;
  return new Date(d.getFullYear(), d.getMonth(), d.getDate() - from_monday).getTime();
}

export function week_rides(rides: readonly ListedRide[], now: Date): { count: number; seconds: number } {
  const from = week_start_ms(now) / 1000;
  let count = 0;
  let seconds = 0;
  for (const r of rides) {
    const s = r.summary?.duration_s ?? 0;
    if (r.started_at_unix_s < from) continue;
    if (!r.finished && s < MIN_UNFINISHED_S) continue;
    count++;
    seconds += s;
  }
  return { count, seconds };
}

// ---------------------------------------------------------------------------
// Something else: the sheet's steps and lists.

export type ElseKind = "workout" | "free" | "group" | "filmed";
export type ElseStep = "kind" | "which" | "where" | "roadwork";

export function step_after(step: ElseStep, kind: ElseKind, road_has_workouts: boolean): ElseStep | "start" {
  if (step === "kind") return kind === "free" || kind === "filmed" ? "where" : "which";
  if (step === "which") return kind === "group" ? "start" : "where";
  if (step === "where") return kind === "filmed" && road_has_workouts ? "roadwork" : "start";
  return "start";
}

export interface RoadLike {
  id: string;
  has_world: boolean;
  filmed: boolean;
}
export function roads_for<T extends RoadLike>(roads: readonly T[], kind: ElseKind): T[] {
  if (kind === "filmed") return roads.filter((r) => r.filmed);
  if (kind === "workout") return roads.filter((r) => r.has_world || r.filmed);
  return roads.filter((r) => r.has_world && !r.filmed);
}

export interface WorkoutLike {
  id: string;
  featured: boolean;
  category: string | null;
}
// Today's workout first, then those of today's focus, both "for you"; then
// the rest, featured first. Without a today's ride the featured ones are
// the ones for the rider.
export function workouts_for<T extends WorkoutLike>(list: readonly T[], today: TodaysRide | null): { workout: T; for_you: boolean }[] {
  const ordered = [...list.filter((w) => w.featured), ...list.filter((w) => !w.featured)];
  if (!today || today.rest) return ordered.map((workout) => ({ workout, for_you: workout.featured }));
  const category = today.focus ? category_of(today.focus) : null;
  const first = ordered.filter((w) => w.id === today.workout_id);
  const focused = ordered.filter((w) => w.id !== today.workout_id && category !== null && w.category === category);
  const rest = ordered.filter((w) => !first.includes(w) && !focused.includes(w));
  return [...first, ...focused].map((workout) => ({ workout, for_you: true })).concat(rest.map((workout) => ({ workout, for_you: false })));
}

// The road offered first: for a free ride the hub's free road when it has a
// world, else the workout road; for a workout the workout road; none for
// filmed roads.
export function suggested_road<T extends RoadLike>(offered: readonly T[], kind: ElseKind, free: string | null, workout_road: T | null): T | null {
  if (kind === "filmed") return null;
  const in_list = (r: T | null | undefined) => (r && offered.some((o) => o.id === r.id) ? r : null);
  if (kind === "free") return in_list(offered.find((r) => r.id === free && r.has_world)) ?? in_list(workout_road);
  return in_list(workout_road);
}

// The road the card rides on: the ride's own place when it is offered, else,
// for a workout, the rider's workout road among the ridable ones; and whether
// the rider must choose it there (a workout whose place is not offered, or
// that has none).
export function card_road<T extends { id: string }>(
  ride: TodaysRide | null,
  roads: readonly T[],
  workout_road: (ridable_choice: string | null) => T | null,
  chosen: string | null,
): { road: T | null; choosable: boolean } {
  if (!ride) return { road: null, choosable: false };
  const placed = ride.place ? (roads.find((r) => r.id === ride.place!.road_id) ?? null) : null;
  if (placed) return { road: placed, choosable: false };
  if (!ride.workout_id) return { road: null, choosable: false };
  return { road: workout_road(chosen), choosable: true };
}

// Why "Ride it" cannot start, or null when it can.
export function ride_blocker(
  ride: TodaysRide | null,
  road: { name: string; has_world: boolean; filmed: boolean } | null,
  cannot_hold_power: boolean,
): string | null {
  if (!ride) return translate("today.no_workout_to_ride_yet");
  if (!ride.workout_id) {
    if (!road) return translate("shell.roads.no_road_to_ride_yet");
    if (!road.has_world && !road.filmed) return translate("shell.roads.name_has_no_scenery_baked", { name: road.name });
    return null;
  }
  if (!road) return translate("today.choose_a_road_to_ride");
  if (ride.workout_id === RAMP_TEST_ID && cannot_hold_power) return translate("today.your_trainer_can_t_hold");
  return null;
}

// A workout as the hub's card and sheet read it from list_workouts.
export interface HubWorkout extends WorkoutLike {
  name: string;
  duration_s: number;
  ftp_test: string | null;
  blocks: { zone: string | null; duration_s: number; from_permille: number; to_permille: number }[];
}

const EMPTY_RIDE: TodaysRide = {
  rest: false, reason: null, place: null, fatigue: null, tomorrow: null, workout_id: null, workout_name: "",
  difficulty: null, instead_of: null, duration_s: 0, focus: null, day: null,
};

export interface CardView {
  state: CardState | "ramp";
  // The suggestion as answered (a rest day included).
  suggestion: TodaysRide | null;
  // The ride the card shows and starts: the ramp test, tomorrow's ride on a
  // rest day, the planned ride when the rider asked for the original.
  ride: TodaysRide | null;
  kicker: string;
  why: string;
}
// What the card shows, in order of precedence: the ramp test the rider
// chose, a rest day (with tomorrow's ride when there is one), a suggested
// ride, or why there is none. `weekday` names a day (days since 1970), or
// today for none.
export function card_view(
  answer: TodayAnswer | null,
  asked: boolean,
  ramp: { due: boolean; workout: HubWorkout | null },
  original: boolean,
  first_day: boolean,
  today: number,
  weekday: (day: number) => string,
): CardView {
  if (ramp.due) {
    const w = ramp.workout;
    return {
      state: "ramp",
      suggestion: null,
      ride: { ...EMPTY_RIDE, workout_id: RAMP_TEST_ID, workout_name: w?.name ?? "", duration_s: w?.duration_s ?? 0 },
      kicker: translate("today.your_first_ride"),
      why: translate("today.a_ramp_test_sets_your"),
    };
  }
  const state = card_state(answer, asked);
  const suggestion = answer?.status === "ready" ? answer.ride : null;
  if (state === "rest" && suggestion) {
    const tomorrow = suggestion.tomorrow;
    return tomorrow
      ? { state, suggestion, ride: tomorrow, kicker: translate("today.tomorrow_weekday", { weekday: weekday(tomorrow.day ?? today + 1) }), why: reason_text(tomorrow.reason) }
      : { state, suggestion, ride: null, kicker: translate("today.today_weekday", { weekday: weekday(suggestion.day ?? today) }), why: translate("today.rest_is_where_you_get") };
  }
  if (state === "ride" && suggestion) {
    const ride = original && suggestion.instead_of ? suggestion.instead_of : suggestion;
    const kicker = first_day ? translate("today.your_first_ride_tonight") : translate("today.today_weekday", { weekday: weekday(ride.day ?? today) });
    return { state, suggestion, ride, kicker, why: reason_text(ride.reason) };
  }
  return { state, suggestion: null, ride: null, kicker: "", why: "" };
}

// A local date's weekday in the interface language (not the system's).
export const local_weekday = (d: Date): string => weekday_names("long")[d.getDay()];

export interface HubHeadInput {
  // the first word of the rider name, or ""
  first: string;
  // the hour of the screen's start, 0 to 23
  hour: number;
  // the plan's rides done, null without a plan
  rides_done: number | null;
  weeks_left: number;
  rest: boolean;
  // a rest day followed by a ride tomorrow
  ride_tomorrow: boolean;
  // a ride is suggested, or the ramp test is due
  suggested: boolean;
  today_asked: boolean;
  // today's weekday in the interface language
  weekday: string;
}
export interface HubHead {
  kicker: string;
  title: string;
  lead: string;
}
// The hub's kicker, title and lead: the plan's first day, its first ride
// done, else the greeting by the hour with the lead of today's card.
export function hub_head(h: HubHeadInput): HubHead {
  const named = (key: string) => (h.first ? translate(`${key}_name`, { name: h.first }) : translate(key));
  if (h.rides_done === 0 && !h.rest) {
    return {
      kicker: translate("today.day_one"),
      title: named("today.your_road_starts_tonight"),
      lead: translate("today.weeks_weeks_ahead_every_ride", { weeks: h.weeks_left }),
    };
  }
  const kicker = h.rest ? translate("today.weekday_rest_day", { weekday: h.weekday }) : translate("app.zembrane");
  const rest_lead = h.ride_tomorrow ? translate("today.rest_today_the_plan_counts") : translate("today.rest_today_the_plan_counts_2");
  if (h.rides_done === 1) {
    return { kicker, title: named("today.one_ride_down"), lead: h.rest ? rest_lead : translate("today.every_ride_moves_you_along") };
  }
  const greeting = named(h.hour < 12 ? "today.good_morning" : h.hour < 18 ? "today.good_afternoon" : "today.good_evening");
  const lead = h.rest
    ? rest_lead
    : h.suggested
      ? translate("today.here_s_an_idea_for")
      : !h.today_asked
        ? translate("today.choosing_a_ride_for_you")
        : translate("today.pick_something_to_ride");
  return { kicker, title: greeting, lead };
}
