// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
import type { JsonValue } from "./json";

// Listed commands of features not in this build: each answers "not available in this build".
export interface NotBuiltCommands {
}
