import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it, vi } from "vitest";
import looks from "./data/looks.json";
import designs from "./data/frame-designs.json";
import items from "./data/items.json";
import lock from "./data/items.lock?raw";
import { DEFAULT_COLOURS, KIT_SLOTS, Kits, allowedFrameDesigns, buildKitCatalogue, checkFrameDesigns, lockIds, plainKit, wearability, type FrameDesign, type LookFile } from "./catalogue";
import { kits } from "./shipped";

const native = join(__dirname, "../../../../src/progression/data");
const frames = allowedFrameDesigns(designs as Record<string, FrameDesign>);
const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));

describe("the shipped kit catalogue", () => {
  it("carries the native item list byte for byte", () => {
    for (const name of ["items.json", "items.lock"]) {
      expect(readFileSync(join(__dirname, "data", name), "utf8"), name).toBe(readFileSync(join(native, name), "utf8"));
    }
  });

  it("builds with every wearable item and leaves the sleeves out", () => {
    const c = kits().catalogue;
    expect(c.items.length).toBe(90);
    expect(c.items.some((i) => i.id.startsWith("sleeve-"))).toBe(false);
    expect(Object.keys((looks as LookFile).looks!).length).toBe(98);
    expect(c.defaults).toEqual({ jersey: "jersey-zembrane-classic", shorts: "shorts-plain-black", sock: "sock-plain-white", shoe: "shoe-plain-white", helmet: "helmet-plain-white", glasses: "glasses-smoke", skin: "skin-tone-3", frame: "frame-navy-black", bike: "bike-race" });
    const item = (id: string) => kits().item(id)!;
    expect(item("jersey-summit-dots")).toMatchObject({ number: 12, design: "summit-dots", trim: "#d7263d", story: "The polka dots. You know what they mean." });
    expect(item("frame-fade")).toMatchObject({ number: 98, frameDesign: "fade", colours: { frame: "#1f8fa0", tape: "#1b1b1e" } });
    expect(item("bike-gravel")).toMatchObject({ number: 95, model: "gravel", colours: {} });
    expect(item("helmet-laurel")).toMatchObject({ colours: { helmet: "#f5c542", liner: "#11131a" }, starter: false });
  });

  it("numbers ids by their id lines, comments and blank lines not counted", () => {
    expect(lockIds("# a\n\n  one  \r\n#two\nthree\n")).toEqual(["one", "three"]);
    const k = kits();
    expect(k.numbers({ jersey: "jersey-zembrane-red", frame: "frame-fade" })).toEqual({ jersey: 1, shorts: 0, sock: 0, shoe: 0, helmet: 0, glasses: 0, skin: 0, frame: 98, bike: 0 });
    expect(k.fromNumbers({ jersey: 1, frame: 98, bike: 93 })).toEqual({ jersey: "jersey-zembrane-red", frame: "frame-fade", bike: "bike-aero" });
    // Every wearable item goes to its number and back.
    for (const i of k.catalogue.items) expect(k.fromNumbers(k.numbers({ [i.slot]: i.id }))).toEqual({ [i.slot]: i.id });
  });
});

describe("building the kit catalogue refuses", () => {
  type Edit = (l: LookFile, items: { items: Record<string, unknown>[] }, lock: string[]) => string[] | void;
  const cases: [string, Edit, string][] = [
    ["a look file without looks", (l) => { delete l.looks; }, "kit catalogue: the look file needs defaults and looks"],
    ["items.json without items", (_l, i) => { delete (i as { items?: unknown }).items; }, "kit catalogue: items.json needs items"],
    ["an id listed twice", (_l, _i, k) => [...k, "jersey-alpine-blue"], "kit catalogue: items.lock lists jersey-alpine-blue twice"],
    ["two items of one id", (_l, i) => { i.items.push(clone(i.items[5])); }, "kit catalogue: two items have the id jersey-alpine-blue"],
    ["an item without a number", (_l, _i, k) => k.filter((id) => id !== "sock-tall-black"), "kit catalogue: item sock-tall-black is not in items.lock, so it has no number"],
    ["an item without a look", (l) => { delete l.looks!["sock-tall-black"]; }, "kit catalogue: item sock-tall-black has no look"],
    ["a sleeve still offered", (_l, i) => { delete i.items[1].retired; }, "kit catalogue: item sleeve-zembrane-red is in the retired sleeve slot and is not retired"],
    ["a slot outside the nine", (_l, i) => { i.items[2].slot = "cape"; }, "kit catalogue: item shorts-plain-black is in no kit slot"],
    ["a colour of another slot", (l) => { l.looks!["sock-tall-black"].colours!.shoe = "#000000"; }, "kit catalogue: item sock-tall-black colours shoe, which is not its slot sock's"],
    ["a part left uncoloured", (l) => { delete l.looks!["helmet-plain-red"].colours!.liner; }, "kit catalogue: item helmet-plain-red leaves its slot's liner uncoloured"],
    ["a jersey without design", (l) => { delete l.looks!["jersey-col-green"].design; }, "kit catalogue: jersey jersey-col-green names no design"],
    ["a frame of an unknown design", (l) => { l.looks!["frame-stealth"].design = "check-reading"; }, "kit catalogue: frame frame-stealth names a frame design there is not: check-reading"],
    ["a frame with a trim", (l) => { l.looks!["frame-stealth"].trim = "#ffffff"; }, "kit catalogue: item frame-stealth has a trim, and only a jersey has one"],
    ["a helmet with a design", (l) => { l.looks!["helmet-plain-red"].design = "hoops"; }, "kit catalogue: item helmet-plain-red has a design or a trim, and only a jersey or a frame has one"],
    ["a bike of no model", (l) => { l.looks!["bike-aero"].model = "tandem"; }, "kit catalogue: bike bike-aero names no bike model of race, aero, classic, gravel"],
    ["a shoe with a model", (l) => { l.looks!["shoe-gold-soles"].model = "race"; }, "kit catalogue: item shoe-gold-soles names a bike model, and only a bike does"],
    ["a look of no item", (l) => { l.looks!["cape-red"] = { name: "Red cape" }; }, "kit catalogue: the look for cape-red names no item in items.json"],
    ["a default of another slot", (l) => { l.defaults!.sock = "shoe-plain-white"; }, "kit catalogue: slot sock's default shoe-plain-white is not one of its items"],
    ["a default that is no starter", (l) => { l.defaults!.helmet = "helmet-plain-red"; }, "kit catalogue: slot helmet's default helmet-plain-red is not a starter item"],
    ["a default frame without design", (l) => { delete l.looks!["frame-navy-black"].design; }, "kit catalogue: slot frame's default frame-navy-black names no frame design"],
  ];
  it.each(cases)("%s", (_n, edit, text) => {
    const l = clone(looks) as LookFile, i = clone(items) as { items: Record<string, unknown>[] };
    const k = lockIds(lock);
    const edited = edit(l, i, k) ?? k;
    expect(buildKitCatalogue(l, i, edited.join("\n"), frames)).toEqual({ error: text });
  });

  it("a frame design whose gradient has five stops", () => {
    const table = clone(designs) as Record<string, FrameDesign>;
    table.fade.gradient = [0, 0.2, 0.4, 0.6, 0.8].map((h_m) => ({ h_m, colour: "#000000" }));
    expect(checkFrameDesigns(table)).toEqual({ error: "frame design fade: a height gradient has 2 to 4 stops" });
    expect("designs" in checkFrameDesigns(designs as Record<string, FrameDesign>)).toBe(true);
    expect(frames).not.toContain("check-gradient");
  });
});

describe("a worn kit", () => {
  const k = kits();
  it("paints every slot's default for an empty choice", () => {
    expect(k.colours({})).toEqual({ ...DEFAULT_COLOURS, jersey: "#c8102e", sleeve: "#c8102e", trim: "#14182b", design: "zembrane-classic", frameDesign: "navy-black", bike: "race" });
    expect(Object.values(k.numbers({}))).toEqual(KIT_SLOTS.map(() => 0));
  });

  it.each([
    ["a chosen jersey with its design and trim", { jersey: "jersey-mountain-king" }, { jersey: "#f2f2f2", sleeve: "#f2f2f2", trim: "#e0a33c", design: "mountain-king" }],
    ["a jersey's trim defaults to its colour", { jersey: "jersey-plain-noir" }, { jersey: "#1b1b1f", trim: "#1b1b1f", design: "plain-noir" }],
    ["a frame with its design and tape", { frame: "frame-fade" }, { frame: "#1f8fa0", tape: "#1b1b1e", frameDesign: "fade" }],
    ["a bike's model", { bike: "bike-classic" }, { bike: "classic" }],
    ["an id of another slot is ignored", { jersey: "helmet-plain-red" }, { jersey: "#c8102e", helmet: "#f2f2f2", design: "zembrane-classic" }],
    ["an unknown id is ignored", { skin: "skin-tone-99" }, { skin: "#c68a64" }],
  ])("%s", (_n, choice, want) => {
    expect(k.colours(choice)).toMatchObject(want);
  });

  it("a retired jersey without a design is drawn as the default jersey", () => {
    const l = clone(looks) as LookFile, i = clone(items) as { items: Record<string, unknown>[] };
    const line = i.items.find((x) => x.id === "jersey-col-green")!;
    line.retired = true;
    delete l.looks!["jersey-col-green"].design;
    const built = buildKitCatalogue(l, i, lock, frames);
    if ("error" in built) throw new Error(built.error);
    const mine = new Kits(built.catalogue);
    expect(mine.wornItem({ jersey: "jersey-col-green" }, "jersey").id).toBe("jersey-zembrane-classic");
  });

  it("a snapshot's frame number naming a helmet draws the default frame and warns once", () => {
    const warn = vi.fn();
    const mine = new Kits(k.catalogue, warn);
    expect(mine.coloursOfNumbers({ frame: 52 }).frameDesign).toBe("navy-black");
    mine.fromNumbers({ frame: 52 });
    mine.fromNumbers({ frame: 999 });
    expect(warn.mock.calls).toEqual([["kit: no frame item numbered 52 in this catalogue; drawing the frame default"], ["kit: no frame item numbered 999 in this catalogue; drawing the frame default"]]);
    expect(mine.coloursOfNumbers({ jersey: 6 })).toBe(mine.coloursOfNumbers({ jersey: 6, bike: 0 }));
  });

  it("a plain kit of a colour has no design", () => {
    expect(plainKit(0x12ab34ff)).toMatchObject({ jersey: "#ab34ff", sleeve: "#ab34ff", trim: "#ab34ff", design: null, shorts: "#1b1b1f" });
  });
});

describe("wearing", () => {
  const view = (state: string, ...its: [string, Partial<{ owned: boolean; retired: boolean; unlocked: boolean }>][]) => ({
    state, items: its.map(([id, f]) => ({ id, owned: false, retired: false, unlocked: false, price: 900, min_rider_level: 3, ...f })),
  });
  it.each([
    ["no items view yet", null, { kind: "pending" }],
    ["not in the view", view("shown"), { kind: "hidden" }],
    ["owned", view("shown", ["x", { owned: true, retired: true }]), { kind: "wearable" }],
    ["retired", view("shown", ["x", { retired: true, unlocked: true }]), { kind: "hidden" }],
    ["the starter kit only", view("starter_only", ["x", { unlocked: true }]), { kind: "unavailable", price: 900 }],
    ["unlocked", view("shown", ["x", { unlocked: true }]), { kind: "buy", price: 900 }],
    ["locked", view("shown", ["x", {}]), { kind: "locked", min_rider_level: 3 }],
  ])("%s", (_n, v, want) => {
    expect(wearability(v, "x")).toEqual(want);
  });

  it("keeps only the wearable slots, so before the view even owned items are not worn", () => {
    const k = kits();
    const choice = { jersey: "jersey-alpine-blue", helmet: "helmet-plain-red" };
    expect(k.wornKit(choice, null)).toEqual({});
    expect(k.wornKit(choice, view("shown", ["jersey-alpine-blue", { owned: true }], ["helmet-plain-red", { unlocked: true }]))).toEqual({ jersey: "jersey-alpine-blue" });
  });
});
