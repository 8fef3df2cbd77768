// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };
