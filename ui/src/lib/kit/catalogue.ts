// The interface's kit catalogue: every wearable item of the shipped item list
// with its number, slot and look, the default of each slot, and what a
// rider's chosen kit becomes — the nine numbers a ride sends, the colours a
// figure is painted with, and which items may be worn now.

export const KIT_SLOTS = ["jersey", "shorts", "sock", "shoe", "helmet", "glasses", "skin", "frame", "bike"] as const;
export type KitSlot = (typeof KIT_SLOTS)[number];
export const BIKE_MODELS = ["race", "aero", "classic", "gravel"] as const;
export type BikeModel = (typeof BIKE_MODELS)[number];

// The colour parts each slot's items must colour (the bike colours none).
export const SLOT_PARTS: Record<KitSlot, readonly string[]> = {
  jersey: ["jersey"], shorts: ["shorts"], sock: ["sock"], shoe: ["shoe"], helmet: ["helmet", "liner"],
  glasses: ["glasses"], skin: ["skin"], frame: ["frame", "tape"], bike: [],
};
export const SLOT_LABEL_KEYS: Record<KitSlot, string> = {
  jersey: "shell.kitChoice.jersey", shorts: "shell.kitChoice.shorts", sock: "shell.kitChoice.socks", shoe: "shell.kitChoice.shoes",
  helmet: "shell.kitChoice.helmet", glasses: "shell.kitChoice.glasses", skin: "shell.kitChoice.skin", frame: "shell.kitChoice.frame", bike: "riderForm.bike",
};

export interface Look { name?: string; colours?: Record<string, unknown>; design?: unknown; trim?: unknown; story?: unknown; model?: unknown }
export interface LookFile { defaults?: Record<string, string>; looks?: Record<string, Look> }
export interface GradientStop { h_m: number; colour: string }
export interface FrameDesign { name: string; colours: { frame: string; tape: string }; gradient?: GradientStop[]; test?: boolean }

export interface KitItem {
  id: string;
  number: number;
  slot: KitSlot;
  name: string;
  colours: Record<string, string>;
  starter: boolean;
  retired: boolean;
  story?: string;
  design?: string;
  trim?: string;
  frameDesign?: string;
  model?: BikeModel;
}
export interface KitCatalogue { defaults: Record<KitSlot, string>; items: KitItem[] }
export type KitChoice = Partial<Record<KitSlot, string>>;
export type KitNumbers = Record<KitSlot, number>;

export interface KitColours {
  jersey: string; sleeve: string; shorts: string; skin: string; sock: string; shoe: string; frame: string; component: string;
  tyre: string; metal: string; tape: string; helmet: string; liner: string; glasses: string; trim: string;
  design: string | null; frameDesign: string | null; bike: BikeModel;
  // Robots only: the colour of their lights and their finish.
  lights?: string; finish?: "robot";
}

export const DEFAULT_COLOURS: Readonly<KitColours> = Object.freeze({
  jersey: "#c8102e", sleeve: "#c8102e", shorts: "#1b1b1f", skin: "#c68a64", sock: "#f2f2f2", shoe: "#f2f2f2", frame: "#1f4e79",
  component: "#2b2b2e", tyre: "#141414", metal: "#a7a9ac", tape: "#1b1b1f", helmet: "#f2f2f2", liner: "#1b1b1f", glasses: "#151515",
  trim: "#14182b", design: "zembrane-classic", frameDesign: "navy-black", bike: "race",
});

// The id lines of items.lock in order: an id's number is its 1-based place among them.
export function lockIds(text: string): string[] {
  return text.split("\n").map((l) => l.trim()).filter((l) => l !== "" && !l.startsWith("#"));
}

// The frame-design table, its gradients checked.
export function checkFrameDesigns(table: Record<string, FrameDesign>): { designs: Record<string, FrameDesign> } | { error: string } {
  for (const [id, d] of Object.entries(table)) {
    if (d.gradient !== undefined && (!Array.isArray(d.gradient) || d.gradient.length < 2 || d.gradient.length > 4)) {
      return { error: `frame design ${id}: a height gradient has 2 to 4 stops` };
    }
  }
  return { designs: table };
}

export const allowedFrameDesigns = (table: Record<string, FrameDesign>): string[] => Object.keys(table).filter((id) => !table[id].test);

interface ItemLine { id?: unknown; slot?: unknown; starter?: unknown; retired?: unknown }

export function buildKitCatalogue(lookFile: LookFile, itemsJson: { items?: unknown }, lockText: string, frameDesigns: readonly string[]): { catalogue: KitCatalogue } | { error: string } {
  const fail = (error: string) => ({ error: `kit catalogue: ${error}` });
  if (!lookFile || typeof lookFile.defaults !== "object" || lookFile.defaults === null || typeof lookFile.looks !== "object" || lookFile.looks === null) return fail("the look file needs defaults and looks");
  if (!itemsJson || !Array.isArray(itemsJson.items)) return fail("items.json needs items");
  const looks = lookFile.looks;
  const numbers = new Map<string, number>();
  for (const id of lockIds(lockText)) {
    if (numbers.has(id)) return fail(`items.lock lists ${id} twice`);
    numbers.set(id, numbers.size + 1);
  }
  const seen = new Set<string>();
  const items: KitItem[] = [];
  const all = new Map<string, { slot: string; starter: boolean; retired: boolean }>();
  for (const raw of itemsJson.items as ItemLine[]) {
    const id = String(raw.id);
    const slot = String(raw.slot);
    const starter = raw.starter === true, retired = raw.retired === true;
    if (seen.has(id)) return fail(`two items have the id ${id}`);
    seen.add(id);
    all.set(id, { slot, starter, retired });
    const number = numbers.get(id);
    if (number === undefined) return fail(`item ${id} is not in items.lock, so it has no number`);
    const look = Object.prototype.hasOwnProperty.call(looks, id) ? looks[id] : undefined;
    if (!look) return fail(`item ${id} has no look`);
    if (slot === "sleeve") {
      if (!retired) return fail(`item ${id} is in the retired ${slot} slot and is not retired`);
      continue;
    }
    if (!(KIT_SLOTS as readonly string[]).includes(slot)) return fail(`item ${id} is in no kit slot`);
    const s = slot as KitSlot;
    const parts = SLOT_PARTS[s];
    const colours: Record<string, string> = {};
    for (const part of Object.keys(look.colours ?? {})) {
      if (!parts.includes(part)) return fail(`item ${id} colours ${part}, which is not its slot ${s}'s`);
    }
    for (const part of parts) {
      const c = look.colours?.[part];
      if (typeof c !== "string") return fail(`item ${id} leaves its slot's ${part} uncoloured`);
      colours[part] = c;
    }
    const item: KitItem = { id, number, slot: s, name: typeof look.name === "string" ? look.name : id, colours, starter, retired };
    if (typeof look.story === "string" && look.story.trim() !== "") item.story = look.story;
    const hasDesign = look.design !== undefined && look.design !== null, hasTrim = look.trim !== undefined && look.trim !== null;
    if (s === "jersey") {
      if (typeof look.design === "string" && look.design !== "") item.design = look.design;
      else if (!retired) return fail(`jersey ${id} names no design`);
      item.trim = typeof look.trim === "string" ? look.trim : colours.jersey;
    } else if (s === "frame") {
      if (hasDesign) {
        if (typeof look.design !== "string" || !frameDesigns.includes(look.design)) return fail(`frame ${id} names a frame design there is not: ${String(look.design)}`);
        item.frameDesign = look.design;
      }
      if (hasTrim) return fail(`item ${id} has a trim, and only a jersey has one`);
    } else if (hasDesign || hasTrim) return fail(`item ${id} has a design or a trim, and only a jersey or a frame has one`);
    const hasModel = look.model !== undefined && look.model !== null;
    if (s === "bike") {
      if (!(BIKE_MODELS as readonly unknown[]).includes(look.model)) return fail(`bike ${id} names no bike model of race, aero, classic, gravel`);
      item.model = look.model as BikeModel;
    } else if (hasModel) return fail(`item ${id} names a bike model, and only a bike does`);
    items.push(item);
  }
  for (const id of Object.keys(looks)) if (!all.has(id)) return fail(`the look for ${id} names no item in items.json`);
  const defaults = {} as Record<KitSlot, string>;
  for (const slot of KIT_SLOTS) {
    const id = String(lookFile.defaults[slot]);
    const item = items.find((i) => i.id === id && i.slot === slot);
    if (!item) return fail(`slot ${slot}'s default ${id} is not one of its items`);
    if (!item.starter || item.retired) return fail(`slot ${slot}'s default ${id} is not a starter item`);
    if (slot === "frame" && item.frameDesign === undefined) return fail(`slot frame's default ${id} names no frame design`);
    defaults[slot] = id;
  }
  return { catalogue: { defaults, items } };
}

// What items_status answered, as far as the catalogue reads it.
export interface ItemsViewLike {
  state: string;
  items: { id: string; owned: boolean; retired: boolean; unlocked: boolean; price: number; min_rider_level: number }[];
}
export type Wearability =
  | { kind: "pending" } | { kind: "wearable" } | { kind: "hidden" }
  | { kind: "unavailable"; price: number } | { kind: "buy"; price: number } | { kind: "locked"; min_rider_level: number };

const isItemsView = (v: unknown): v is ItemsViewLike => !!v && typeof v === "object" && typeof (v as ItemsViewLike).state === "string" && Array.isArray((v as ItemsViewLike).items);

export function wearability(view: unknown, id: string): Wearability {
  if (!isItemsView(view)) return { kind: "pending" };
  const item = view.items.find((i) => i.id === id);
  if (!item) return { kind: "hidden" };
  if (item.owned) return { kind: "wearable" };
  if (item.retired) return { kind: "hidden" };
  if (view.state === "starter_only") return { kind: "unavailable", price: item.price };
  if (item.unlocked) return { kind: "buy", price: item.price };
  return { kind: "locked", min_rider_level: item.min_rider_level };
}

// A plain kit of one colour: the defaults without a design, jersey, sleeve and trim in `colour`.
export function plainKit(colour: number): KitColours {
  const c = `#${(colour & 0xffffff).toString(16).padStart(6, "0")}`;
  return { ...DEFAULT_COLOURS, jersey: c, sleeve: c, trim: c, design: null };
}

export class Kits {
  private byId = new Map<string, KitItem>();
  private byNumber = new Map<number, KitItem>();
  private warned = new Set<string>();
  private cache = new Map<string, KitColours>();
  constructor(readonly catalogue: KitCatalogue, private warn: (line: string) => void = (l) => console.warn(l)) {
    for (const i of catalogue.items) { this.byId.set(i.id, i); this.byNumber.set(i.number, i); }
  }

  item(id: string): KitItem | undefined { return this.byId.get(id); }

  wornItem(choice: KitChoice, slot: KitSlot): KitItem {
    const id = choice[slot];
    const item = id === undefined ? undefined : this.byId.get(id);
    if (item && item.slot === slot && !(slot === "jersey" && item.design === undefined)) return item;
    return this.byId.get(this.catalogue.defaults[slot])!;
  }

  colours(choice: KitChoice): KitColours {
    const out: KitColours = { ...DEFAULT_COLOURS };
    for (const slot of KIT_SLOTS) {
      const item = this.wornItem(choice, slot);
      Object.assign(out, item.colours);
      if (slot === "jersey") {
        out.sleeve = item.colours.jersey;
        out.design = item.design ?? null;
        out.trim = item.trim ?? item.colours.jersey;
      } else if (slot === "frame") {
        out.frameDesign = item.frameDesign ?? this.byId.get(this.catalogue.defaults.frame)!.frameDesign ?? null;
      } else if (slot === "bike" && item.model) out.bike = item.model;
    }
    return out;
  }

  numbers(choice: KitChoice): KitNumbers {
    const out = {} as KitNumbers;
    for (const slot of KIT_SLOTS) {
      const item = choice[slot] === undefined ? undefined : this.byId.get(choice[slot]!);
      out[slot] = item && item.slot === slot ? item.number : 0;
    }
    return out;
  }

  fromNumbers(numbers: Partial<Record<string, unknown>>): KitChoice {
    const out: KitChoice = {};
    for (const slot of KIT_SLOTS) {
      const n = Number(numbers?.[slot] ?? 0);
      if (!n) continue;
      const item = this.byNumber.get(n);
      if (item && item.slot === slot) { out[slot] = item.id; continue; }
      const key = `${slot}:${n}`;
      if (!this.warned.has(key)) {
        this.warned.add(key);
        this.warn(`kit: no ${slot} item numbered ${n} in this catalogue; drawing the ${slot} default`);
      }
    }
    return out;
  }

  // The colours of a rider met in a snapshot, cached by its nine numbers.
  coloursOfNumbers(numbers: Partial<Record<string, unknown>>): KitColours {
    const key = KIT_SLOTS.map((s) => Number(numbers?.[s] ?? 0)).join(",");
    let c = this.cache.get(key);
    if (!c) { c = this.colours(this.fromNumbers(numbers)); this.cache.set(key, c); }
    return c;
  }

  // Only the slots whose chosen item may be worn now.
  wornKit(choice: KitChoice, view: unknown): KitChoice {
    const out: KitChoice = {};
    for (const slot of KIT_SLOTS) {
      const id = choice[slot];
      if (id !== undefined && wearability(view, id).kind === "wearable") out[slot] = id;
    }
    return out;
  }
}
