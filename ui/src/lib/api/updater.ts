// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export interface UpdateDownloading {
  version: string;
  received: number;
  total: number | null;
}

export interface UpdateReady {
  version: string;
}

export interface UpdateFailed {
  reason: string;
}

export type UpdateState = { state: "idle" } | ({ state: "downloading" } & UpdateDownloading) | ({ state: "ready" } & UpdateReady) | ({ state: "failed" } & UpdateFailed) | { state: "unavailable" };

export interface UpdaterCommands {
  check_for_update: { args: Record<string, never>; answer: UpdateState };
  restart_to_update: { args: Record<string, never>; answer: null };
  update_state: { args: Record<string, never>; answer: UpdateState };
}

// Its events to the interface, by name: the payload.
export interface UpdaterEvents {
  update_state: UpdateState;
}
