// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export type UpdateState = { state: "idle" } | { state: "downloading"; version: string; received: number; total: number | null } | { state: "ready"; version: string } | { state: "failed"; reason: string } | { state: "unavailable" };

export interface UpdaterCommands {
  check_for_update: { args: Record<string, never>; answer: UpdateState };
  restart_to_update: { args: Record<string, never>; answer: null };
  update_state: { args: Record<string, never>; answer: UpdateState };
}

// Its events to the interface, by name: the payload.
export interface UpdaterEvents {
  update_state: UpdateState;
}
