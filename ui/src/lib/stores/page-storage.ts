// Everything the page keeps between starts, under its keys: the settings
// record, the language choice, the health notice, the map pictures' tile memo.
// In the program the native side keeps it in the data folder, since the
// page's own origin (and with it its local storage) changes with the bridge's
// port at every start: the page reads it all once before its first screen and
// writes each change through, a burst of changes as one call. A plain browser
// without the native side keeps it in local storage. Storage never fails an
// operation: unreadable reads nothing, unwritable keeps the value for this
// page only.
import { bridge_present, call_command } from "../bridge";

export interface NativeStore {
  read(): Promise<unknown>;
  write(set: Record<string, string>, remove: string[]): Promise<unknown>;
}

declare global {
  interface Window {
    // The read the splash script made while the page was parsed.
    __zembraneFirstRead?: Promise<unknown>;
  }
}

// The splash's read is this page's first: taken once, then every read asks.
function first_read(): Promise<unknown> | null {
  if (typeof window === "undefined" || !window.__zembraneFirstRead) return null;
  const read = window.__zembraneFirstRead;
  delete window.__zembraneFirstRead;
  return read;
}

const native_store: NativeStore = {
  read: () => first_read() ?? call_command("page_storage_read", {}),
  write: (set, remove) => call_command("page_storage_write", { set, remove }),
};

// Changes wait this long for the rest of their burst (ms).
export const WRITE_DELAY_MS = 150;

let kept: Map<string, string> | null = null;
let store: NativeStore = native_store;
const to_set = new Map<string, string>();
const to_remove = new Set<string>();
let timer: ReturnType<typeof setTimeout> | null = null;
let writing: Promise<void> = Promise.resolve();

function entries_of(answer: unknown): Map<string, string> | null {
  if (!answer || typeof answer !== "object") return null;
  const entries = (answer as { entries?: unknown }).entries;
  if (!entries || typeof entries !== "object" || Array.isArray(entries)) return null;
  const out = new Map<string, string>();
  for (const [k, v] of Object.entries(entries)) if (typeof v === "string") out.set(k, v);
  return out;
}

// Reads the native store once; without the native side (or when it cannot be
// read) the page keeps using local storage.
export async function load_page_storage(from: NativeStore | null = bridge_present() ? native_store : null): Promise<void> {
  forget_pending();
  kept = null;
  if (!from) return;
  try {
    const read = entries_of(await from.read());
    if (!read) return;
    kept = read;
    store = from;
    if (typeof window !== "undefined") window.addEventListener("pagehide", () => void flush_page_storage());
  } catch {
    kept = null;
  }
}

function forget_pending() {
  if (timer) clearTimeout(timer);
  timer = null;
  to_set.clear();
  to_remove.clear();
}

export function kept_natively(): boolean {
  return kept !== null;
}

export function storage_get(key: string): string | null {
  if (kept) return kept.get(key) ?? null;
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storage_set(key: string, value: string): void {
  if (kept) {
    if (kept.get(key) === value) return;
    kept.set(key, value);
    to_remove.delete(key);
    to_set.set(key, value);
    return schedule();
  }
  try {
    localStorage.setItem(key, value);
  } catch {
    // The value lives for this page only.
  }
}

export function storage_remove(key: string): void {
  if (kept) {
    if (!kept.has(key)) return;
    kept.delete(key);
    to_set.delete(key);
    to_remove.add(key);
    return schedule();
  }
  try {
    localStorage.removeItem(key);
  } catch {
    // Nothing was kept.
  }
}

// The kept values as a Storage, for code that takes one.
export const page_storage: Pick<Storage, "getItem" | "setItem" | "removeItem"> = {
  getItem: storage_get,
  setItem: storage_set,
  removeItem: storage_remove,
};

function schedule() {
  if (!timer) timer = setTimeout(() => void flush_page_storage(), WRITE_DELAY_MS);
}

// Sends what waits now; one write at a time, in order. A write that fails is
// tried again with the next one, unless a newer change replaced it.
export function flush_page_storage(): Promise<void> {
  if (timer) clearTimeout(timer);
  timer = null;
  if (to_set.size === 0 && to_remove.size === 0) return writing;
  const set = Object.fromEntries(to_set);
  const remove = [...to_remove];
  to_set.clear();
  to_remove.clear();
  writing = writing.then(async () => {
    try {
      await store.write(set, remove);
    } catch {
      for (const [k, v] of Object.entries(set)) if (!to_set.has(k) && !to_remove.has(k)) to_set.set(k, v);
      for (const k of remove) if (!to_set.has(k)) to_remove.add(k);
    }
  });
  return writing;
}
