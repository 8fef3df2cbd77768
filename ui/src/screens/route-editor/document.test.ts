import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Recipe } from "../../lib/api/route_editor";
import { AUTOSAVE_MS, EditHistory, RouteDocument, trim_place, trim_time } from "./document.svelte";

const recipe = (over: Partial<Recipe> = {}): Recipe =>
  ({
    version: 1,
    footage: { source: "gopro", parts: [{ file_name: "GX010001.MP4", sha256: "" }], licence: "", filmer: "", projection: "rectilinear" },
    keep: [{ from_s: 0, to_s: 100 }],
    road: [],
    keep_side: "right",
    lighting: [],
    draw_range: [],
    ...over,
  }) as Recipe;

// A native side that applies "start"/"finish" edits and refuses "bad" ones,
// and records every save.
function native(save_ms = 0) {
  const saves: { path: string; recipe: Recipe }[] = [];
  let fail_saves = false;
  return {
    saves,
    failSaves: (on: boolean) => (fail_saves = on),
    edit_recipe: vi.fn(async (r: Recipe, edit: unknown) => {
      const e = edit as { kind: string; at_s?: number };
      if (e.kind === "bad") throw "That edit can't be made.";
      if (e.kind === "start") return { ...r, keep: [{ from_s: e.at_s!, to_s: r.keep.at(-1)!.to_s }] };
      if (e.kind === "finish") return { ...r, keep: [{ from_s: r.keep[0].from_s, to_s: e.at_s! }] };
      return r;
    }),
    save_recipe: vi.fn(async (path: string, r: Recipe) => {
      if (save_ms) await new Promise((res) => setTimeout(res, save_ms));
      if (fail_saves) throw "writing /r.recipe.json.writing: No space left on device";
      saves.push({ path, recipe: r });
      return r;
    }),
  };
}
const note = (label: string, place = "trim@1.000") => ({ label, place });
// Lets the promise chains run under fake timers.
const settle = async () => {
  for (let i = 0; i < 10; i++) await Promise.resolve();
};

describe("the edit history", () => {
  it("undoes and redoes in order, and a new edit empties the future", () => {
    const h = new EditHistory("a");
    h.push("b", note("one"));
    h.push("c", note("two"));
    expect([h.undo()?.label, h.present, h.redoNote?.label]).toEqual(["two", "b", "two"]);
    expect([h.undo()?.label, h.present, h.undo()]).toEqual(["one", "a", null]);
    expect([h.redo()?.label, h.present]).toEqual(["one", "b"]);
    h.push("d", note("three"));
    expect([h.redo(), h.present, h.undoNote?.label]).toEqual([null, "d", "three"]);
  });
  it("a map rewrites the present and every kept recipe", () => {
    const h = new EditHistory("a");
    h.push("b", note("one"));
    h.push("c", note("two"));
    h.undo();
    h.map((r) => r.toUpperCase());
    expect([h.present, h.past.map((k) => k.recipe), h.future.map((k) => k.recipe)]).toEqual(["B", ["A"], ["C"]]);
  });
  it.each([
    [12.3456, "trim@12.346"],
    [0, "trim@0.000"],
  ])("the trim place of %s is %s", (at, place) => {
    expect(trim_place(at)).toBe(place);
    expect(trim_time(place)).toBeCloseTo(at, 3);
  });
  it("a finish section is no trim place", () => expect(trim_time("lane")).toBeNull());
});

describe("the route document", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("an edit goes through edit_recipe, is kept with its note, and is saved 400 ms later", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    expect(await doc.edit({ kind: "start", at_s: 5 }, note("start at 0:05"))).toBe(true);
    expect(doc.recipe.keep).toEqual([{ from_s: 5, to_s: 100 }]);
    expect([doc.save, doc.undoNote?.label]).toEqual(["pending", "start at 0:05"]);
    vi.advanceTimersByTime(AUTOSAVE_MS - 1);
    await settle();
    expect(n.saves).toHaveLength(0);
    vi.advanceTimersByTime(1);
    await settle();
    expect(n.saves.map((s) => s.recipe.keep[0].from_s)).toEqual([5]);
    expect(doc.save).toBe("saved");
  });

  it("a refused edit keeps the recipe and shows why; the next taken edit clears it", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    expect(await doc.edit({ kind: "bad" }, note("edit"))).toBe(false);
    expect([doc.refusal, doc.recipe.keep[0].from_s, doc.undoNote, doc.save]).toEqual(["That edit can't be made.", 0, null, "saved"]);
    await doc.edit({ kind: "start", at_s: 2 }, note("start"));
    expect(doc.refusal).toBeNull();
  });

  it("typing fast: edits 100 ms apart make one save, 400 ms after the last", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    for (let i = 1; i <= 5; i++) {
      await doc.edit({ kind: "start", at_s: i }, note(`start ${i}`));
      vi.advanceTimersByTime(100);
      await settle();
    }
    expect(n.saves).toHaveLength(0);
    vi.advanceTimersByTime(AUTOSAVE_MS - 100);
    await settle();
    expect(n.saves.map((s) => s.recipe.keep[0].from_s)).toEqual([5]);
  });

  it("an edit made while a save runs stays pending and is written next", async () => {
    const n = native(1000);
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    await doc.edit({ kind: "start", at_s: 1 }, note("one"));
    vi.advanceTimersByTime(AUTOSAVE_MS);
    await settle();
    expect(doc.save).toBe("saving");
    await doc.edit({ kind: "start", at_s: 2 }, note("two"));
    vi.advanceTimersByTime(1000);
    await settle();
    // The first write is done, but not what came after it: the next one runs.
    expect(n.saves.length).toBe(1);
    expect(doc.save).not.toBe("saved");
    vi.advanceTimersByTime(AUTOSAVE_MS + 1000);
    await settle();
    expect([n.saves.map((s) => s.recipe.keep[0].from_s), doc.save]).toEqual([[1, 2], "saved"]);
  });

  it("a failed save says why, blocks the flush, and a retry (a flush) mends it", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    n.failSaves(true);
    await doc.edit({ kind: "start", at_s: 3 }, note("start"));
    expect(await doc.flush()).toBe(false);
    expect([doc.save, doc.saveReason]).toEqual(["failed", "writing /r.recipe.json.writing: No space left on device"]);
    n.failSaves(false);
    doc.autosave.change(doc.recipe);
    expect(await doc.flush()).toBe(true);
    expect(n.saves.at(-1)!.recipe.keep[0].from_s).toBe(3);
  });

  it("edits before the route folder exists are saved once the path is given", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n);
    await doc.edit({ kind: "finish", at_s: 80 }, note("finish"));
    vi.advanceTimersByTime(AUTOSAVE_MS);
    await settle();
    expect(n.saves).toHaveLength(0);
    expect(await doc.flush()).toBe(false);
    doc.setPath("/new/r.recipe.json");
    await settle();
    expect(n.saves.map((s) => [s.path, s.recipe.keep[0].to_s])).toEqual([["/new/r.recipe.json", 80]]);
    expect(doc.save).toBe("saved");
  });

  it("undo and redo hand back the note of the edit and are saved", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    await doc.edit({ kind: "start", at_s: 4 }, note("start at 0:04", "trim@4.000"));
    expect(doc.undo()).toEqual({ label: "start at 0:04", place: "trim@4.000" });
    expect([doc.recipe.keep[0].from_s, doc.redoNote?.label, doc.save]).toEqual([0, "start at 0:04", "pending"]);
    expect(doc.redo()?.place).toBe("trim@4.000");
    expect(doc.recipe.keep[0].from_s).toBe(4);
    expect(doc.redo()).toBeNull();
    expect(await doc.flush()).toBe(true);
    expect(n.saves.at(-1)!.recipe.keep[0].from_s).toBe(4);
  });

  it("a field edit is pushed only when it changes, a missing field counting as empty", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    expect(await doc.setField("name", "", note("name", "check"))).toBe(false);
    expect(await doc.setField("name", "Col du Test", note("name", "check"))).toBe(true);
    expect(await doc.setField("name", "Col du Test", note("name", "check"))).toBe(false);
    expect([doc.recipe.name, doc.undoNote?.place]).toEqual(["Col du Test", "check"]);
    expect(n.edit_recipe).not.toHaveBeenCalled();
  });

  it("undo after the parts were fingerprinted keeps the fingerprints", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    await doc.edit({ kind: "start", at_s: 6 }, note("start"));
    doc.map((r) => ({ ...r, footage: { ...r.footage, parts: [{ file_name: "GX010001.MP4", sha256: "ab".repeat(32) }] } }));
    doc.undo();
    expect([doc.recipe.keep[0].from_s, doc.recipe.footage.parts[0].sha256]).toEqual([0, "ab".repeat(32)]);
    doc.redo();
    expect(doc.recipe.footage.parts[0].sha256).toBe("ab".repeat(32));
  });

  it("edits run one after another on one chain", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    const a = doc.edit({ kind: "start", at_s: 1 }, note("a"));
    const b = doc.edit({ kind: "finish", at_s: 50 }, note("b"));
    await Promise.all([a, b]);
    // The second saw the first's answer.
    expect(doc.recipe.keep).toEqual([{ from_s: 1, to_s: 50 }]);
    expect(n.edit_recipe.mock.calls[1][0].keep[0].from_s).toBe(1);
  });

  it("clearing the history forgets past and future", async () => {
    const n = native();
    const doc = new RouteDocument(recipe(), n, "/r.recipe.json");
    await doc.edit({ kind: "start", at_s: 1 }, note("a"));
    doc.clearHistory();
    expect([doc.undoNote, doc.undo(), doc.recipe.keep[0].from_s]).toEqual([null, null, 1]);
  });
});
