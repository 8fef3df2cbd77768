import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  WRITE_DELAY_MS, flush_page_storage, kept_natively, load_page_storage, page_storage, storage_get, storage_remove,
  storage_set, type NativeStore,
} from "./page-storage";

// A native store as the data folder keeps it: the entries, and every write
// the page sent.
function native(entries: Record<string, string>, fail_writes = 0) {
  const writes: { set: Record<string, string>; remove: string[] }[] = [];
  const store: NativeStore = {
    read: async () => ({ entries: { ...entries } }),
    write: async (set, remove) => {
      if (fail_writes-- > 0) throw { reason: "unwritable" };
      writes.push({ set, remove });
      for (const [k, v] of Object.entries(set)) entries[k] = v;
      for (const k of remove) delete entries[k];
      return {};
    },
  };
  return { store, writes, entries };
}

describe("the page's kept values", () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => vi.useRealTimers());

  it("reads the native store before anything else and never touches local storage", async () => {
    localStorage.setItem("quillmost:settings", '{"riderMassKg":75}');
    const n = native({ "quillmost:settings": '{"riderMassKg":82}', "zembrane.locale": "de" });
    await load_page_storage(n.store);
    expect(kept_natively()).toBe(true);
    expect(storage_get("quillmost:settings")).toBe('{"riderMassKg":82}');
    expect(storage_get("zembrane.locale")).toBe("de");
    expect(storage_get("absent")).toBeNull();
    storage_set("zembrane.locale", "fr");
    expect(localStorage.getItem("zembrane.locale")).toBeNull();
    expect(storage_get("zembrane.locale")).toBe("fr");
  });

  it("sends a burst of changes as one write, after the burst", async () => {
    const n = native({ a: "1", b: "2" });
    await load_page_storage(n.store);
    storage_set("a", "10");
    storage_set("a", "11");
    storage_set("c", "3");
    storage_remove("b");
    storage_set("same", "x");
    storage_remove("same");
    storage_set("b", "2"); // back to its kept value after a removal: still sent
    expect(n.writes).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS);
    expect(n.writes).toEqual([{ set: { a: "11", c: "3", b: "2" }, remove: ["same"] }]);
    expect(n.entries).toEqual({ a: "11", b: "2", c: "3" });
  });

  it("sends nothing for a value it already keeps", async () => {
    const n = native({ a: "1" });
    await load_page_storage(n.store);
    storage_set("a", "1");
    storage_remove("missing");
    await vi.advanceTimersByTimeAsync(WRITE_DELAY_MS * 2);
    expect(n.writes).toHaveLength(0);
  });

  it("tries a failed write again with the next one, newer values winning", async () => {
    const n = native({}, 1);
    await load_page_storage(n.store);
    storage_set("a", "1");
    storage_set("b", "1");
    await flush_page_storage();
    expect(n.writes).toHaveLength(0);
    storage_set("b", "2");
    await flush_page_storage();
    expect(n.writes).toEqual([{ set: { b: "2", a: "1" }, remove: [] }]);
  });

  it.each([
    ["no native side", null],
    ["a store that cannot be read", { read: async () => Promise.reject(new Error("gone")), write: async () => ({}) }],
    ["an answer without entries", { read: async () => ({ nothing: 1 }), write: async () => ({}) }],
  ])("with %s keeps using local storage", async (_what, store) => {
    localStorage.setItem("k", "local");
    await load_page_storage(store as NativeStore | null);
    expect(kept_natively()).toBe(false);
    expect(storage_get("k")).toBe("local");
    page_storage.setItem("k", "changed");
    expect(localStorage.getItem("k")).toBe("changed");
    page_storage.removeItem("k");
    expect(localStorage.getItem("k")).toBeNull();
  });
});
