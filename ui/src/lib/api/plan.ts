// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";
import type { RiderNumbers } from "./records";
import type { WorkoutSummary } from "./ride";

export interface LevelChangeWire {
  focus: string;
  from: number | null;
  to: number;
  reason: string;
}

export interface GoalState {
  answered: boolean;
  goal: JsonValue;
  availability: JsonValue;
  answered_at: number | null;
  pending: boolean;
}

export interface GoalAnswered {
  plan: JsonValue;
}

export interface TodaysRideWire {
  workout_id: string | null;
  workout_name: string;
  focus: string | null;
  difficulty: number | null;
  duration_s: number;
  reason: JsonValue;
  place: JsonValue | null;
  rest?: boolean;
  tomorrow?: JsonValue;
  fatigue?: JsonValue;
  instead_of?: JsonValue;
}

export interface PlanCommands {
  answer_felt_effort: { args: { ride_id: number; felt: string; }; answer: { status: "answered"; change: LevelChangeWire | null; recomputed: boolean } | { status: "pending" } };
  answer_ftp_update: { args: { id: number; answer: string; }; answer: { answer: "used" | "kept"; current: RiderNumbers } };
  goal_state: { args: Record<string, never>; answer: ({ status: "state" } & GoalState) | { status: "unavailable" } };
  import_workout: { args: { xml: string; }; answer: { summary: WorkoutSummary; warnings: string[] } };
  import_workout_file: { args: { path: string; }; answer: { summary: WorkoutSummary; warnings: string[] } };
  list_road_workouts: { args: Record<string, never>; answer: WorkoutSummary[] };
  list_workouts: { args: Record<string, never>; answer: WorkoutSummary[] };
  plan_state: { args: Record<string, never>; answer: { status: "ready"; plan: JsonValue; levels: Record<string, number | null> | null; cached: boolean } | { status: "unavailable" } };
  remove_workout: { args: { workout_id: string; }; answer: null };
  ride_progress: { args: { ride_id: number; }; answer: { status: "ready"; progress: JsonValue; ftp_update: JsonValue; analysis: JsonValue } | { status: "pending" } | { status: "none" } };
  set_goal: { args: { goal?: JsonValue | null; none?: boolean | null; availability?: JsonValue | null; }; answer: ({ status: "answered" } & GoalAnswered) | { status: "pending" } };
  todays_ride: { args: { adjust?: string | null; }; answer: { status: "ready"; ride: TodaysRideWire; levels: Record<string, number | null> | null; cached: boolean } | { status: "unavailable" } };
  todays_ride_cached: { args: Record<string, never>; answer: { status: "ready"; ride: TodaysRideWire; levels: Record<string, number | null> | null; cached: boolean } | { status: "unavailable" } };
}
