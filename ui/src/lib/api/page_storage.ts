// Written by quillmost-api-types from the commands' declarations: do not edit.
// Regenerate with `quillmost-api-types write ui/src/lib/api`.

export interface PageStorageView {
  entries: Record<string, string>;
}

export interface PageStorageWritten {
}

export interface PageStorageCommands {
  page_storage_read: { args: Record<string, never>; answer: PageStorageView };
  page_storage_write: { args: { set?: Record<string, string> | null; remove?: string[] | null; }; answer: PageStorageWritten };
}
