// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

// Listed commands of features not in this build: each answers "not available in this build".
export interface NotBuiltCommands {
  leaderboard: { args: { [key: string]: JsonValue }; answer: JsonValue };
  mark_revealed: { args: { [key: string]: JsonValue }; answer: JsonValue };
  ride_earned: { args: { [key: string]: JsonValue }; answer: JsonValue };
  save_rider_name: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_invite: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_redeem: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_remove: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_request: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_respond: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_search: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_set_handle: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_snapshot: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_start: { args: { [key: string]: JsonValue }; answer: JsonValue };
  social_stop: { args: { [key: string]: JsonValue }; answer: JsonValue };
}
