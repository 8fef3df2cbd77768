// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface PlanCommands {
  answer_felt_effort: { args: { ride_id: number; felt: string; }; answer: JsonValue };
  answer_ftp_update: { args: { id: number; answer: string; }; answer: JsonValue };
  goal_state: { args: Record<string, never>; answer: JsonValue };
  import_workout: { args: { xml: string; }; answer: JsonValue };
  list_road_workouts: { args: Record<string, never>; answer: JsonValue };
  list_workouts: { args: Record<string, never>; answer: JsonValue };
  plan_state: { args: Record<string, never>; answer: JsonValue };
  remove_workout: { args: { workout_id: string; }; answer: null };
  ride_progress: { args: { ride_id: number; }; answer: JsonValue };
  set_goal: { args: { goal?: JsonValue | null; none?: boolean | null; availability?: JsonValue | null; }; answer: JsonValue };
  todays_ride: { args: { adjust?: string | null; }; answer: JsonValue };
  todays_ride_cached: { args: Record<string, never>; answer: JsonValue };
}
