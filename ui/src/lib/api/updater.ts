// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface UpdaterCommands {
  check_for_update: { args: Record<string, never>; answer: JsonValue };
  restart_to_update: { args: Record<string, never>; answer: null };
  update_state: { args: Record<string, never>; answer: JsonValue };
}

// Its events to the interface, by name: the payload.
export interface UpdaterEvents {
  update_state: JsonValue;
}
