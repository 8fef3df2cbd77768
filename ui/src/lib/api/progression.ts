// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

export interface ProgressionCommands {
  items_status: { args: Record<string, never>; answer: JsonValue };
  mark_revealed: { args: { item_id: string; }; answer: null };
  progress_status: { args: Record<string, never>; answer: JsonValue };
  purchase_item: { args: { item_id: string; }; answer: JsonValue };
  ride_earned: { args: Record<string, never>; answer: JsonValue };
}
