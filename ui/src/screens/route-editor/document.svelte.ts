// The recipe under edit: its history of edits with undo and redo, its
// autosave, and the one chain every edit runs on.
import type { Recipe } from "../../lib/api/route_editor";
import { error_text } from "./texts";

// Where an edit was made: a finish section's id, or "trim@" and the footage
// time with three decimals; undo and redo go back there.
export interface EditNote {
  label: string;
  place: string;
}
export const trim_place = (at_s: number) => `trim@${at_s.toFixed(3)}`;
export const trim_time = (place: string) => (place.startsWith("trim@") ? Number(place.slice(5)) : null);

interface Kept<R> {
  recipe: R;
  note: EditNote;
}

export class EditHistory<R> {
  past: Kept<R>[] = [];
  future: Kept<R>[] = [];
  constructor(public present: R) {}
  push(recipe: R, note: EditNote) {
    this.past.push({ recipe: this.present, note });
    this.present = recipe;
    this.future = [];
  }
  undo(): EditNote | null {
    const last = this.past.pop();
    if (!last) return null;
    this.future.push({ recipe: this.present, note: last.note });
    this.present = last.recipe;
    return last.note;
  }
  redo(): EditNote | null {
    const next = this.future.pop();
    if (!next) return null;
    this.past.push({ recipe: this.present, note: next.note });
    this.present = next.recipe;
    return next.note;
  }
  // Rewrites the present and every kept recipe (the fingerprints of the parts).
  map(f: (r: R) => R) {
    this.present = f(this.present);
    this.past = this.past.map((k) => ({ ...k, recipe: f(k.recipe) }));
    this.future = this.future.map((k) => ({ ...k, recipe: f(k.recipe) }));
  }
  clear() {
    this.past = [];
    this.future = [];
  }
  get undoNote(): EditNote | null {
    return this.past.at(-1)?.note ?? null;
  }
  get redoNote(): EditNote | null {
    return this.future.at(-1)?.note ?? null;
  }
}

export type SaveState = "saved" | "pending" | "saving" | "failed";
// Typing pauses this long before the recipe is written.
export const AUTOSAVE_MS = 400;

export interface DocumentCommands {
  edit_recipe(recipe: Recipe, edit: unknown): Promise<Recipe>;
  save_recipe(path: string, recipe: Recipe): Promise<unknown>;
}

// The latest unsaved recipe, a timer and one chain of writes.
export class RecipeAutosave {
  state: SaveState = $state("saved");
  reason: string | null = $state(null);
  private latest: Recipe | null = null;
  private changes = 0;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private writes: Promise<void> = Promise.resolve();
  private path_given: Promise<string>;
  private give_path!: (p: string) => void;

  constructor(
    private readonly save: (path: string, recipe: Recipe) => Promise<unknown>,
    private path: string | null,
  ) {
    this.path_given = path !== null ? Promise.resolve(path) : new Promise((r) => (this.give_path = r));
  }

  setPath(path: string) {
    if (this.path !== null) return;
    this.path = path;
    this.give_path(path);
    if (this.latest !== null) void this.queue();
  }

  change(recipe: Recipe) {
    this.latest = recipe;
    this.changes += 1;
    this.state = "pending";
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.queue(), AUTOSAVE_MS);
  }

  private queue(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.writes = this.writes.then(() => this.write());
    return this.writes;
  }

  private async write() {
    if (this.latest === null) return;
    const path = await this.path_given;
    const recipe = this.latest;
    const at = this.changes;
    this.state = "saving";
    try {
      await this.save(path, recipe);
      if (this.changes === at) {
        this.latest = null;
        this.state = "saved";
      } else {
        this.state = "pending";
      }
    } catch (e) {
      this.state = "failed";
      this.reason = error_text(e);
    }
  }

  // Writes what is unsaved now; true when everything is saved. Without a
  // path nothing can be written, and it answers at once.
  async flush(): Promise<boolean> {
    if (this.path === null) return this.latest === null;
    if (this.latest !== null) await this.queue();
    else await this.writes;
    return this.state === "saved";
  }

  dispose() {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}

export class RouteDocument {
  private history: EditHistory<Recipe>;
  recipe: Recipe = $state.raw(null as unknown as Recipe);
  path: string | null = $state(null);
  refusal: string | null = $state(null);
  undoNote: EditNote | null = $state.raw(null);
  redoNote: EditNote | null = $state.raw(null);
  readonly autosave: RecipeAutosave;
  private chain: Promise<unknown> = Promise.resolve();

  constructor(
    recipe: Recipe,
    private readonly commands: DocumentCommands,
    path: string | null = null,
  ) {
    this.history = new EditHistory(recipe);
    this.path = path;
    this.autosave = new RecipeAutosave((p, r) => commands.save_recipe(p, r), path);
    this.sync();
  }

  get save(): SaveState {
    return this.autosave.state;
  }
  get saveReason(): string | null {
    return this.autosave.reason;
  }

  private sync() {
    this.recipe = this.history.present;
    this.undoNote = this.history.undoNote;
    this.redoNote = this.history.redoNote;
  }

  private run<T>(job: () => Promise<T>): Promise<T> {
    const next = this.chain.then(job);
    this.chain = next.catch(() => {});
    return next;
  }

  // One edit of the recipe edit format; true when it was taken.
  edit(edit: unknown, note: EditNote): Promise<boolean> {
    return this.run(async () => {
      try {
        const next = await this.commands.edit_recipe(this.history.present, edit);
        this.history.push(next, note);
        this.refusal = null;
        this.sync();
        this.autosave.change(next);
        return true;
      } catch (e) {
        this.refusal = error_text(e);
        return false;
      }
    });
  }

  // A text field set directly (name, description), when it changes.
  setField(field: "name" | "description", value: string, note: EditNote): Promise<boolean> {
    return this.run(async () => {
      if ((this.history.present[field] ?? "") === value) return false;
      const next = { ...this.history.present, [field]: value };
      this.history.push(next, note);
      this.refusal = null;
      this.sync();
      this.autosave.change(next);
      return true;
    });
  }

  undo(): EditNote | null {
    const note = this.history.undo();
    if (note) this.moved();
    return note;
  }
  redo(): EditNote | null {
    const note = this.history.redo();
    if (note) this.moved();
    return note;
  }
  private moved() {
    this.sync();
    this.autosave.change(this.history.present);
  }

  map(f: (r: Recipe) => Recipe) {
    this.history.map(f);
    this.sync();
    this.autosave.change(this.history.present);
  }

  clearHistory() {
    this.history.clear();
    this.sync();
  }

  setPath(path: string) {
    this.path = path;
    this.autosave.setPath(path);
  }

  // Waits for the edits and the writes; true when everything is saved.
  async flush(): Promise<boolean> {
    await this.chain;
    return this.autosave.flush();
  }

  dispose() {
    this.autosave.dispose();
  }
}
