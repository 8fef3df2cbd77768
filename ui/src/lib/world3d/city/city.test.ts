import { describe, expect, it } from "vitest";
import { hash, osmId32, pick, SALT } from "./choice";
import { ARCHETYPES, type Archetype } from "./archetypes";
import { ELEMENTS, ElementRegistry, SHOP_NAMES, shopSignName, surroundWidth } from "./elements";
import { appendCityBuilding, LINTEL_HEIGHT_M, placeDoors, seenStretches, type BuildingRecord } from "./facade";
import { footing, LandmarkKit, toWorld, type WorldLandmark } from "./landmark-kit";
import { appendLandmark, bridgeBelongs, fernsehturm, inRoadZone, meetsBox, LANDMARK_BUILDERS, LANDMARK_CATALOGUE } from "./landmarks";
import { checkLaidMasonry, farColour, laidAround, LAID_MASONRY, mortarShare, type LaidPalette } from "./masonry";
import { viaductLaidCodes } from "./laid-table";
import { makeChunkMaterials } from "./materials";
import { roofStones, shingleColour, STONE_LARGE_M, STONE_MAX_M, STONE_MIN_M } from "./shingles";
import { SLOT } from "./slots";
import { CITY_STYLES, lightGroupOf, resolveFacade, styleOf, useClassChain } from "./styles";
import { ArchetypeError, balconyPositions, buildingHeight, pickArchetype, pickPalette, storeyCount, storeyRoles, washAt, wallGrid } from "./variation";
import { checkWindowLook, isLit, litShare, windowKey, WINDOW_LOOK } from "./window-look";
import { Bucket } from "../mesh";
import type { World } from "../../world/read";

const berlin = styleOf("berlin");

describe("the deterministic choice", () => {
  // Worked by hand (an independent reckoning of the same rules).
  it.each([
    { id: "0", id32: 0, h1000: 0, height: 3511, wall5: 2, variant: 3 },
    { id: "1", id32: 1, h1000: 495, height: 1223, wall5: 3, variant: 1 },
    { id: "12345", id32: 12345, h1000: 881, height: 2468, wall5: 1, variant: 5 },
    { id: "4294967297", id32: 1, h1000: 495, height: 1223, wall5: 3, variant: 1 },
    { id: "-5", id32: -5, h1000: 42, height: 601, wall5: 1, variant: 4 },
    { id: "2147483648", id32: -2147483648, h1000: 365, height: 1624, wall5: 1, variant: 4 },
    { id: "9100000000001", id32: -1035700223, h1000: 532, height: 1053, wall5: 0, variant: 2 },
    { id: "4300007919", id32: 5040623, h1000: 997, height: 1019, wall5: 0, variant: 6 },
  ])("OSM id $id is $id32 and draws its worked values", ({ id, id32, h1000, height, wall5, variant }) => {
    expect(osmId32(id)).toBe(id32);
    expect(hash(id32, 1000)).toBe(h1000);
    expect(pick(id32, SALT.height, 4096)).toBe(height);
    expect(pick(id32, SALT.wallKind, 5)).toBe(wall5);
    expect(pick(id32, SALT.archetypeVariant, 7, 3)).toBe(variant);
  });

  it("answers 0 for no choices and reads what is no integer as 0", () => {
    expect(hash(12345, 0)).toBe(0);
    expect(hash(12345, -3)).toBe(0);
    expect(osmId32("way/12")).toBe(0);
    expect(osmId32(4294967297)).toBe(1);
  });
});

describe("facades by use class", () => {
  it.each([
    ["apartments", ["apartments", "residential", "unknown"]],
    ["hospitality", ["hospitality", "commercial", "unknown"]],
    ["storage", ["storage", "industrial", "unknown"]],
    ["culture", ["culture", "civic", "unknown"]],
    ["canopy", ["canopy", "ancillary", "unknown"]],
    ["crane", ["crane", "structure", "unknown"]],
    ["worship", ["worship", "unknown"]],
    ["castle", ["unknown"]],
    [undefined, ["unknown"]],
  ])("%s looks up %j", (cls, chain) => expect(useClassChain(cls)).toEqual(chain));

  it("resolves each parameter through the chain, then the style", () => {
    const house = resolveFacade(berlin, "house");
    expect([house.storeyHeightM, house.bayWidthM, house.groundStoreyRatio, house.heightRange, house.windowStyles]).toEqual([2.8, 3.5, 1, "bake", [3]]);
    const office = resolveFacade(berlin, "office");      // commercial's values
    expect([office.groundPlan, office.windowStyles, office.storeyHeightM, office.outlierShare]).toEqual(["shop", [6, 7], 3.6, 0]);
    const storage = resolveFacade(berlin, "storage");
    expect([storage.openings, storage.surface, storage.entrances, storage.storeyHeightM]).toEqual(["blank", "brick", false, 5]);
    expect(resolveFacade(berlin, "unknown").groundPlan).toBe("residential");
    expect(resolveFacade(styleOf("alpine"), "unknown").groundPlan).toBe("none");
    expect(resolveFacade(berlin, "worship").tallWindows).toEqual({ minBayM: 6, maxWindowM: 12 });
    expect(resolveFacade(berlin, "residential", "terraced").heightRange).toEqual([18, 24]);   // no class range: the form's
    expect(resolveFacade(berlin, "residential").heightRange).toEqual([15, 21]);               // then the style's
  });

  it.each([
    ["apartments", false, "home"], ["retail", false, "shop"], ["office", false, "office"], ["storage", false, "office"],
    ["culture", false, "civic"], ["crane", false, "civic"], ["apartments", true, "shop"], ["hospitality", true, "late"], ["hospitality", false, "home"],
  ])("a %s window (shopfront %s) lights as %s", (cls, shopfront, group) => expect(lightGroupOf(cls as string, shopfront as boolean)).toBe(group));

  it("falls back from an unknown style to the world's, then to the first", () => {
    expect(styleOf("atlantis", "paris").key).toBe("paris");
    expect(styleOf("atlantis", "nowhere").key).toBe("alpine");
    expect(CITY_STYLES.map((s) => [s.key, s.archetypes.length])).toEqual([["alpine", 0], ["berlin", 17], ["paris", 7], ["vinschgau", 3], ["munich", 21], ["london", 13], ["nyc", 14]]);
  });
});

describe("height, storeys and their roles", () => {
  it.each([
    { baked: undefined, height: 12, want: 5 },
    { baked: undefined, height: 20, want: 7 },        // capped at 7, not 8
    { baked: undefined, height: 17, want: 6 },        // below 17.5 m the cap is 6
    { baked: undefined, height: 2, want: 1 },
    { baked: 4.7, height: 30, want: 4 },
    { baked: 0.5, height: 12, want: 5 },
    { baked: Number.NaN, height: 12, want: 5 },
  ])("$height m with storeys $baked has $want", ({ baked, height, want }) => expect(storeyCount(baked, height)).toBe(want));

  it.each([
    [1, ["ground"]], [2, ["ground", "top"]], [3, ["ground", "first", "top"]], [4, ["ground", "first", "second", "top"]],
    [5, ["ground", "first", "second", "middle", "top"]], [6, ["ground", "entresol", "first", "second", "middle", "top"]],
    [7, ["ground", "entresol", "first", "second", "middle", "middle", "top"]],
  ])("%i storeys take the roles %j", (n, roles) => expect(storeyRoles(n as number)).toEqual(roles));

  it("keeps a surveyed or baked height and draws the rest from the class's range", () => {
    const id = osmId32("12345");
    expect(buildingHeight(id, 33, [15, 21], true)).toBe(33);
    expect(buildingHeight(id, 33, "bake", false)).toBe(33);
    expect(buildingHeight(id, 33, undefined, false)).toBe(33);
    expect(buildingHeight(id, 33, [15, 21], false)).toBeCloseTo(15 + (2468 / 4095) * 6, 9);   // hash(id ^ height, 4096) = 2468
    expect(wallGrid(23, 18, 3, 4.6, 2)).toEqual({ bays: 5, storeys: 5 });
    expect(wallGrid(1, 2, 3, 4.6, 1)).toEqual({ bays: 1, storeys: 1 });
  });
});

describe("archetypes", () => {
  const facts = { windowStyle: 0, height: 18, useClass: "residential", corner: false };
  it("picks the same archetype and palette for an id every time, in the first-fit and the weighted styles", () => {
    const seen = new Map<string, number>();
    for (let i = 0; i < 400; i++) {
      const id = osmId32(String(4_300_000_000 + i * 7919));
      const a = pickArchetype(id, berlin, facts)!;
      expect(pickArchetype(id, berlin, facts)).toEqual(a);
      seen.set(a.archetype.kind, (seen.get(a.archetype.kind) ?? 0) + 1);
    }
    // About one in eight of Berlin's ordinary buildings is a showpiece.
    expect(seen.get("showpiece")! / 400).toBeGreaterThan(0.06);
    expect(seen.get("showpiece")! / 400).toBeLessThan(0.2);
    expect(seen.has("corner")).toBe(false);
    expect(pickArchetype(osmId32("1"), berlin, { ...facts, corner: true })!.archetype.kind).toBe("corner");
    // Paris picks its first fitting archetype: Haussmann for an ordinary flat, the rotonde on a corner.
    const paris = styleOf("paris");
    const plain = pickArchetype(osmId32("7"), paris, { ...facts, windowStyle: 1 })!;
    expect(["haussmann", "haussmann-riche"]).toContain(plain.archetype.name);
    expect(pickArchetype(osmId32("7"), paris, { ...facts, windowStyle: 1, corner: true })!.archetype.name).toMatch(/haussmann|rotonde/);
    // An archetype naming streets wins over the others on its street.
    expect(pickArchetype(osmId32("7"), paris, { ...facts, windowStyle: 1, streets: ["Rue de Rivoli"] })!.archetype.name).toBe("rivoli");
    // No archetype for a class the style does not dress.
    expect(pickArchetype(osmId32("7"), berlin, { ...facts, useClass: "industrial" })).toBeUndefined();
  });

  it("refuses palette weights that do not match the palettes or are not positive", () => {
    const base = ARCHETYPES.berlin.find((a) => a.name === "gruenderzeit")!;
    const bad = (o: Partial<Archetype>) => () => pickPalette(1, { ...base, ...o }, base.fits[0]);
    expect(bad({ paletteWeights: [1, 2] })).toThrow(new ArchetypeError("gruenderzeit: 2 palette weights for 3 palettes"));
    expect(bad({ paletteWeights: [1, 0, 2] })).toThrow(new ArchetypeError("gruenderzeit: a palette weight is not positive"));
    // Weights 3, 2, 1 draw the first palette about half the time.
    let first = 0;
    for (let i = 0; i < 600; i++) if (pickPalette(i * 7919, base, base.fits[0]).index === 0) first++;
    expect(first / 600).toBeGreaterThan(0.42);
    expect(first / 600).toBeLessThan(0.58);
  });
});

describe("balcony positions", () => {
  it.each([
    ["centre", [[[0]], [[0, 1]], [[1]], [[1, 2]], [[2]], [[2, 3]], [[3]], [[3, 4]], [[4]]]],
    ["run", [1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => [Array.from({ length: n }, (_, i) => i)])],
    ["ends", [[], [], [], [], [[1], [3]], [[1], [4]], [[1], [5]], [[1], [6]], [[1], [7]]]],
    ["every-other", [[], [[1]], [[1]], [[1], [3]], [[1], [3]], [[1], [3], [5]], [[1], [3], [5]], [[1], [3], [5], [7]], [[1], [3], [5], [7]]]],
    ["pairs", [[], [], [], [[1, 2]], [[1, 2]], [[2, 3]], [[1, 2], [4, 5]], [[1, 2], [4, 5]], [[2, 3], [5, 6]]]],
    ["pairs:4", [[[0]], [[0, 1]], [[1, 2]], [[1, 2]], [[2, 3]], [[2, 3]], [[3, 4]], [[1, 2], [5, 6]], [[1, 2], [6, 7]]]],
    ["per:3", [[], [], [[1]], [[2]], [[1], [3]], [[2], [4]], [[2], [4]], [[2], [4], [6]], [[2], [4], [6]]]],
    ["stack:2", [[[0], [0]], [[0], [1]], [[0], [2]], [[1], [3]], [[1], [3]], [[1], [4]], [[1], [5]], [[2], [6]], [[2], [6]]]],
  ])("%s over 1 … 9 bays", (form, want) => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9].map((n) => balconyPositions(form as string, n))).toEqual(want);
  });
});

describe("the wash of slab blocks", () => {
  it("washes bands of bays in two colours, ragged, the same for an id every time", () => {
    const id = osmId32("4300007919");
    const grid = (i: number) => Array.from({ length: 10 }, (_, f) => Array.from({ length: 14 }, (_, b) => washAt(i, f, b)));
    expect(grid(id)).toEqual(grid(id));
    expect(grid(id)).not.toEqual(grid(id + 1));
    const all = Array.from({ length: 50 }, (_, k) => grid(k * 7919)).flat(2);
    const share = (w: string | undefined) => all.filter((x) => x === w).length / all.length;
    // Three of seven phases wash, of which 82 % survive the ragging.
    expect(share("a")).toBeGreaterThan(0.18);
    expect(share("a")).toBeLessThan(0.29);
    expect(share("b")).toBeGreaterThan(0.08);
    expect(share("b")).toBeLessThan(0.15);
  });
});

describe("the window look", () => {
  it.each([
    ["late", 22, 0.9], ["office", 22, 0.05], ["home", 20, 0.7], ["home", 12, 0.05], ["shop", 14, 0.9], ["home", 0, 0.7 + (4 / 7) * (0.08 - 0.7)], ["late", 0.75, 0.5],
  ])("the %s group's share at %s h is %s", (g, h, share) => {
    expect(litShare(WINDOW_LOOK.groups[g as keyof typeof WINDOW_LOOK.groups].curve, h as number)).toBeCloseTo(share as number, 9);
  });

  it("lights a one-point curve all day, and the windows of one flat together", () => {
    for (const h of [0, 7, 13.5, 23.9]) expect(litShare([[10, 0.4]], h)).toBe(0.4);
    expect(isLit(101, 0.4)).toBe(true);
    expect(isLit(102, 0.4)).toBe(false);
    const key = (bay: number) => windowKey(WINDOW_LOOK, { id32: 77, part: 0, ring: 0, edge: 1, floor: 2, bay }, "home", "ordinary");
    expect(key(0)).toEqual(key(1));
    expect(key(2)[0] === key(0)[0] && key(2)[2] === key(0)[2]).toBe(false);
    expect(windowKey(WINDOW_LOOK, { id32: 77, part: 0, ring: 0, edge: 1, floor: 2, bay: 0 }, "late", "mirror")[1]).toBe(4 + 8);
  });

  const good = () => JSON.parse(JSON.stringify(WINDOW_LOOK));
  it.each([
    ["not an object", () => 3, "window look: must be an object"],
    ["a sixth group", (l: any) => { l.groups.night = l.groups.home; }, "window look: groups has an unknown field night"],
    ["a missing group", (l: any) => { delete l.groups.civic; }, "window look: group civic is missing"],
    ["a group that is no object", (l: any) => { l.groups.shop = []; }, "window look: group shop must be an object"],
    ["a fractional flat width", (l: any) => { l.groups.home.flatWidth = 1.5; }, "window look: group home flatWidth is 1.5, not a whole number"],
    ["an empty curve", (l: any) => { l.groups.home.curve = []; }, "window look: group home curve must be at least one [hour, share] point"],
    ["nine points", (l: any) => { l.groups.home.curve = Array.from({ length: 9 }, (_, i) => [i, 0.1]); }, "window look: group home curve has 9 points, at most 8"],
    ["a bad point", (l: any) => { l.groups.home.curve[1] = [3]; }, "window look: group home curve point 1 must be [hour, share]"],
    ["a share above 1", (l: any) => { l.groups.home.curve[1] = [7, 1.5]; }, "window look: group home curve point 1 share is 1.5, outside 0..1"],
    ["hours backwards", (l: any) => { l.groups.office.curve[2] = [17, 0.1]; }, "window look: group office curve hours must ascend, but point 2 is 17 after 18"],
    ["no palette", (l: any) => { l.palette = []; }, "window look: palette must have at least one entry"],
    ["a weightless colour", (l: any) => { l.palette[0].weight = 0; }, "window look: palette entry 0 weight is 0, must be above 0"],
    ["a two-number colour", (l: any) => { l.palette[1].colour = [1, 1]; }, "window look: palette entry 1 colour must be three numbers"],
    ["an unknown palette field", (l: any) => { l.palette[0].glow = 1; }, "window look: palette entry 0 has an unknown field glow"],
    ["brightness min 0", (l: any) => { l.brightness = [0, 1]; }, "window look: brightness min is 0, must be above 0"],
    ["brightness inverted", (l: any) => { l.brightness = [1.5, 1]; }, "window look: brightness min 1.5 is above its max 1"],
    ["a deep room", (l: any) => { l.interior.roomDepthM = 20; }, "window look: interior roomDepthM is 20, outside 0.5..12"],
    ["a mirror tint of two", (l: any) => { l.mirror.tint = [1, 1]; }, "window look: mirror tint must be three numbers"],
    ["an unknown top field", (l: any) => { l.sparkle = true; }, "window look: the look has an unknown field sparkle"],
  ])("refuses %s", (_name, edit, message) => {
    const l = good();
    const v = (edit as (l: unknown) => unknown)(l);
    expect(() => checkWindowLook(v === undefined ? l : v)).toThrow(message as string);
  });
  it("takes the built-in look as it stands", () => expect(checkWindowLook(good())).toEqual(WINDOW_LOOK));
});

describe("laid masonry", () => {
  const stock = LAID_MASONRY.london.palettes.stock;
  const table = (p: LaidPalette) => ({ palettes: { p } });
  it.each([
    ["no palettes", { palettes: {} }, [], "laid masonry holds 0 palettes; one to 254"],
    ["nine units", table({ ...stock, units: Array(9).fill(stock.units[0]) }), [], "laid palette p: 9 units; one to 8"],
    ["a weightless unit", table({ ...stock, units: [{ colour: [1, 0, 0], weight: 0 }] }), [], "laid palette p: a unit's weight is not positive"],
    ["no unit size", table({ ...stock, bond: "lattice", backing: [0, 0, 0] }), [], "laid palette p: no unit size"],
    ["a lattice without backing", table({ ...stock, bond: "lattice", unitM: 0.3, courseM: 0.3 }), [], "laid palette p: a lattice, and only a lattice, names a backing"],
    ["a backed brick", table({ ...stock, backing: [0, 0, 0] }), [], "laid palette p: a lattice, and only a lattice, names a backing"],
    ["too many keys", table(stock), [{ name: "a", laid: ["p", "p"] }], "a: 2 laid keys for 1 palettes"],
    ["a key of no palette", table(stock), [{ name: "a", laid: ["q"] }], "a: no laid palette q"],
    ["a laying archetype without masonry", undefined, [{ name: "a", laid: ["q"] }], "a lays palettes, but the pack names no laid masonry"],
  ])("stops a style with %s", (_n, m, archetypes, message) => {
    expect(() => checkLaidMasonry(m as never, archetypes as never)).toThrow(message as string);
  });

  it("passes every shipped style, and reckons the mortar share and far colour", () => {
    for (const s of CITY_STYLES) expect(() => checkLaidMasonry(s.laidMasonry, s.archetypes)).not.toThrow();
    expect(mortarShare(stock)).toBeCloseTo(1 - (1 - (2 * 0.01) / (1.5 * 0.225)) * (1 - 0.01 / 0.075), 12);
    const ashlar: LaidPalette = { bond: "ashlar", units: [{ colour: [1, 1, 1], weight: 3 }, { colour: [0, 0, 0], weight: 1 }], mortar: [0.5, 0.5, 0.5], grime: 0 };
    const H = 1 - (1 - 0.006 / 1.2) * (1 - 0.008 / 0.6);
    expect(farColour(ashlar)[0]).toBeCloseTo(0.75 * (1 - H) + 0.5 * H, 12);
    // Laid round a colour, the palette averages to it from afar.
    const round = laidAround(stock, [0.6, 0.4, 0.3]);
    farColour(round).forEach((c, i) => expect(c).toBeCloseTo([0.6, 0.4, 0.3][i], 9));
    expect(() => laidAround(stock, [0.01, 0.4, 0.3])).toThrow("laidAround: mortar [0.78,0.75,0.68] is too far from [0.01,0.4,0.3] to lay round it");
    expect(() => laidAround(LAID_MASONRY.berlin.palettes.gitter, [0.5, 0.5, 0.5])).toThrow("laidAround: a lattice is laid from its units (laidPaletteOf), never solved round a colour");
  });

  // Each style numbers its own palettes: London's "sooty-grey" and "stock" are its 1 and 2, and
  // Paris, which lays no masonry, lays none (0); seeds are FNV-1a over the UTF-8 bytes of
  // "viaduct:" and the first line, folded to a byte.
  it.each([
    ["berlin", ["S3", "S5"], [1, 209], [2, 209]],
    ["london", ["Stadtbahn"], [1, 15], [2, 15]],
    ["paris", undefined, [0, 247], [0, 247]],
    ["berlin", ["Gleisdreieck–Süd"], [1, 50], [2, 50]],
  ])("lays a %s viaduct of lines %j with its brick and infill codes", (key, lines, brick, infill) => {
    const codes = viaductLaidCodes(styleOf(key), lines);
    expect([codes.brick, codes.infill]).toEqual([brick, infill]);
  });
});

describe("the laid wall's weathering", () => {
  it("darkens the streaks by up to 1.4 times the palette's grime", () => {
    const [wall] = makeChunkMaterials([{ name: "wall", kind: "wall", surface: "smooth" }]);
    const shader = { uniforms: {} as Record<string, { value: unknown }>, vertexShader: "#include <common>\n#include <begin_vertex>", fragmentShader: "#include <common>\n#include <color_fragment>" };
    wall.onBeforeCompile(shader as never, undefined as never);
    const m = /1\.0 - fade \* prm\.y((?: \* [\d.]+)+) \* smoothstep\(0\.4, 1\.0, streak\)/.exec(shader.fragmentShader);
    expect(m, "the streak term").not.toBeNull();
    expect(m![1].split("*").slice(1).reduce((p, f) => p * Number(f), 1)).toBeCloseTo(1.4, 9);
  });
});

describe("facade elements", () => {
  it.each([[1, 0.7, false, undefined], [1.4, 0.7, false, 0.14], [1.1, 0.7, false, 0.08], [1.4, 0.7, true, 0.08]])("a %s m bay with a %s m window (thin %s) gets a surround of %s", (bay, opening, thin, want) => {
    expect(surroundWidth(bay as number, opening as number, thin as boolean)).toBe(want);
  });
  // The pediment's foot sits on whatever surround the aedicule itself placed,
  // whatever the wall told it: a 0.14 m one in a wide bay, none in a narrow one.
  it.each([[1.4, 0, 2.64], [1.4, 0.08, 2.64], [1, 0, 2.5], [1, 0.08, 2.5]])("an aedicule in a %s m bay (told %s m) stands its pediment at %s m", (bay, told, foot) => {
    const boxes: number[][] = [];
    const w = { frame: { ox: 0, oz: 0, ax: 1, az: 0, nx: 0, nz: 1 }, box: (_b: string, _c: unknown, ...r: number[]) => void boxes.push(r), colourOf: () => [0.5, 0.5, 0.5] as [number, number, number] };
    const el = ELEMENTS.atDetail("aedicule", "rich")!;
    el.emit({ bayWidth: bay, width: 0.7, height: 1.5, s0: 0, s1: 0.7, y0: 1, y1: 2.5, surround: told }, w as never);
    const pedimentFoot = boxes.filter((r) => Math.abs(r[5] - 0.2) < 1e-9);
    expect(pedimentFoot).toHaveLength(1);
    expect(pedimentFoot[0][2]).toBeCloseTo(foot, 9);
  });
  it.each([[12.34, -56.7, 12], [0, 0, 8], [-3.05, 7.5, 0]])("names the shop sign at (%s, %s) after shop %s", (x, z, i) => expect(shopSignName(x, z)).toBe(SHOP_NAMES[i]));
  it("falls back below an element's detail, draws nothing at plain, and registers a kind once", () => {
    expect(ELEMENTS.atDetail("bracket", "standard")?.kind).toBe("cap");
    expect(ELEMENTS.atDetail("bracket", "rich")?.kind).toBe("bracket");
    expect(ELEMENTS.atDetail("rotonde-dome", "standard")?.kind).toBe("rotonde-pyramid");
    expect(ELEMENTS.atDetail("arch", "standard")).toBeUndefined();
    expect(ELEMENTS.atDetail("surround", "plain")).toBeUndefined();
    const reg = new ElementRegistry();
    reg.register(ELEMENTS.elements.get("cap")!);
    expect(() => reg.register(ELEMENTS.elements.get("cap")!)).toThrow('facade element "cap" is registered twice');
    // Every element an archetype names is registered.
    for (const list of Object.values(ARCHETYPES)) for (const a of list) {
      for (const k of [...Object.values(a.cells).flatMap((c) => (c?.element ? [c.element] : c?.pick?.elements ?? [])), ...a.runs.map((r) => r.element), ...a.balconies.map((b) => b.type), ...a.parts.map((p) => p.element)]) {
        expect(ELEMENTS.elements.has(k), `${a.name}: ${k}`).toBe(true);
      }
    }
  });
});

// Every wall bucket of a building: the plain wall's and each surface's.
const wallBuckets = (b: Map<number, Bucket>) => [...b.entries()].filter(([k]) => k === SLOT.wall || k >= 1000).map(([, v]) => v);

describe("a walled building", () => {
  const world = { terrain: [], centreline: [] } as unknown as World;
  const build = (b: Partial<BuildingRecord>, detail: "plain" | "standard" | "rich" = "standard", style = berlin) => {
    const buckets = new Map<number, Bucket>();
    appendCityBuilding(world, { osm_id: "4300007919", use_class: "residential", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 18, ...b } as BuildingRecord, style, (m) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!, { detail });
    return buckets;
  };
  // The glass of the wall along z = 0 (the first edge), by its bays' middles.
  const glassOnFirstWall = (buckets: Map<number, Bucket>) => {
    const g = buckets.get(SLOT.glass);
    const xs = new Set<number>();
    if (g) for (let v = 0; v < g.vertexCount; v++) {
      const x = g.positions.data[3 * v], z = g.positions.data[3 * v + 2];
      if (z > -0.01 && z < 0.5 && x > 0.3 && x < 23.7) xs.add(Math.floor(x / 4.8));
    }
    return [...xs].sort((a, b) => a - b);
  };
  it("opens a party wall abutted along 40 % except its abutted cells, and none along 60 %", () => {
    expect(glassOnFirstWall(build({}))).toEqual([0, 1, 2, 3, 4]);
    expect(glassOnFirstWall(build({ abutments: [{ from: [0, 0], to: [9.6, 0] }] }))).toEqual([2, 3, 4]);
    expect(glassOnFirstWall(build({ abutments: [{ from: [0, 0], to: [14.4, 0] }] }))).toEqual([]);
  });
  it("puts its doors on the walls that face the street, and in a frontage style opens only those", () => {
    const doorsAt = (buckets: Map<number, Bucket>) => { const d = buckets.get(SLOT.door); const zs = new Set<number>(); if (d) for (let v = 0; v < d.vertexCount; v++) zs.add(Math.round(d.positions.data[3 * v + 2])); return [...zs]; };
    const facingSouth = (_x: number, _z: number, _nx: number, nz: number) => nz > 0.9;     // the street runs along z = 30
    const built = (style = berlin) => {
      const buckets = new Map<number, Bucket>();
      appendCityBuilding(world, { osm_id: "77", use_class: "residential", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 18 } as BuildingRecord, style, (m) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!, { detail: "standard", streets: facingSouth });
      return buckets;
    };
    expect(doorsAt(built())).toEqual([14]);
    // The street wall all blind behind a low neighbour along its length: it is no candidate, so the others take the doors.
    const behind = new Map<number, Bucket>();
    appendCityBuilding(world, { osm_id: "77", use_class: "residential", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 18,
      abutments: [{ from: [24, 14], to: [0, 14], by: { building: { height_m: 4 } } }] } as BuildingRecord, berlin, (m) => behind.get(m) ?? behind.set(m, new Bucket(m)).get(m)!, { detail: "standard", streets: facingSouth });
    expect(doorsAt(behind).length).toBeGreaterThan(0);
    expect(doorsAt(behind)).not.toContain(14);
    const london = built(styleOf("london")).get(SLOT.glass)!;
    for (let v = 0; v < london.vertexCount; v++) expect(london.positions.data[3 * v + 2]).toBeGreaterThan(9);
  });
  // The first wall's glass (z near 0) as [y, z] pairs, for a record built with unseen items skipped or drawn.
  const firstWallGlass = (b: Partial<BuildingRecord>, skipUnseen: boolean) => {
    const buckets = new Map<number, Bucket>();
    appendCityBuilding(world, { osm_id: "4300007919", use_class: "residential", footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], parts: [], height_m: 18, ...b } as BuildingRecord, berlin, (m) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!, { detail: "standard", skipUnseen });
    const g = buckets.get(SLOT.glass)!, out: [number, number][] = [];
    for (let v = 0; v < g.vertexCount; v++) if (Math.abs(g.positions.data[3 * v + 2]) < 0.5 && g.positions.data[3 * v] > 0.3 && g.positions.data[3 * v] < 23.7) out.push([g.positions.data[3 * v + 1], g.positions.data[3 * v + 2]]);
    return out;
  };
  it.each([
    ["a wholly unseen wall is drawn flat", { unseen_walls: [[[0, 0], [24, 0]]] }, true, (g: [number, number][]) => g.length === 0],
    ["an unseen wall is drawn whole when unseen items are drawn", { unseen_walls: [[[0, 0], [24, 0]]] }, false, (g: [number, number][]) => g.length > 0],
    // Berlin's ground storey is 6 m high, so unseen to 7 m over the wall's foot half a metre down hides it alone.
    ["a wall unseen up to 7 m keeps its upper windows", { unseen_walls: [[[0, 0], [24, 0], 7]] }, true, (g: [number, number][]) => g.length > 0 && g.every(([y]) => y > 5.5)],
    ["cells small on screen get painted panes on the wall face", { apparent_sizes: [[[0, 0], [24, 0], 10]] }, true, (g: [number, number][]) => g.filter(([y]) => y > 6).length > 0 && g.filter(([y]) => y > 6).every(([, z]) => z < 0 && z > -0.01)],
    ["cells large on screen keep their reveals", { apparent_sizes: [[[0, 0], [24, 0], 40]] }, true, (g: [number, number][]) => g.filter(([y]) => y > 6).length > 0 && g.filter(([y]) => y > 6).every(([, z]) => z > 0)],
  ])("%s", (_n, b, skip, holds) => {
    expect(holds(firstWallGlass(b as Partial<BuildingRecord>, skip as boolean))).toBe(true);
  });
  it.each([
    ["no spans", [], 9, [[0, 20]]],
    ["a span over the run", [{ s0: 5, s1: 8, value: 12 }], 9, [[0, 5], [8, 20]]],
    ["a span under the run's top", [{ s0: 5, s1: 8, value: 6 }], 9, [[0, 20]]],
    ["overlapping spans and a sliver left", [{ s0: 0, s1: 10, value: Infinity }, { s0: 9, s1: 19.7, value: 10 }], 9, []],
  ])("runs only along the seen stretches: %s", (_n, spans, height, want) => {
    expect(seenStretches(spans as { s0: number; s1: number; value: number }[], 20, height as number)).toEqual(want);
  });
  // A part without a colour of its own takes the building's.
  it.each([["#c02020", "#2020c0", undefined], [undefined, "#2020c0", "#c02020"], ["#c02020", undefined, "#2020c0"]])("walls a mapped landmark's parts in their own colours: %s and %s (building %s)", (left, right, own) => {
    const half = (x0: number, colour?: string) => ({ footprint: [[x0, 0], [x0 + 12, 0], [x0 + 12, 14], [x0, 14]], height_m: 12, roof_shape: "flat", colour });
    const built = build({ landmark: true, colour: own, parts: [half(0, left), half(12, right)] } as Partial<BuildingRecord>, "plain");
    const redder = { left: [0, 0], right: [0, 0] };
    for (const wall of wallBuckets(built)) for (let v = 0; v < wall.vertexCount; v++) {
      const x = wall.positions.data[3 * v], r = wall.colors.data[3 * v], bl = wall.colors.data[3 * v + 2];
      const side = x < 11.5 ? redder.left : x > 12.5 ? redder.right : undefined;
      if (side) side[r > bl ? 0 : 1]++;
    }
    expect(redder.left[0]).toBeGreaterThan(redder.left[1]);
    expect(redder.right[1]).toBeGreaterThan(redder.right[0]);
  });
  // A cell's cap has no surround under it, so it sits right on its window's head.
  it("sets a window's cap on the window's head", () => {
    const built = build({});
    // Heights of a bucket's vertices on the wall along z = 0 whose outward depth passes the test.
    const along = (slot: number, depth: (d: number) => boolean) => {
      const b = built.get(slot)!, ys: number[] = [];
      for (let v = 0; v < b.vertexCount; v++) if (depth(-b.positions.data[3 * v + 2])) ys.push(b.positions.data[3 * v + 1]);
      return ys;
    };
    const heads = along(SLOT.glass, (d) => Math.abs(d) < 0.3);
    // Boxes 0.16 m high (a pilaster of the same depth rising past the filter's top shows only its foot).
    const deep = along(SLOT.trim, (d) => Math.abs(d - 0.18) < 1e-3).filter((y) => y > 1 && y < 16);
    const cap = deep.filter((y) => deep.some((o) => Math.abs(Math.abs(o - y) - 0.16) < 1e-3));
    expect(cap.length).toBeGreaterThan(0);
    const foot = Math.min(...cap);
    expect(heads.some((y) => Math.abs(y - foot) < 1e-3), `cap foot ${foot}`).toBe(true);
    expect(Math.max(...cap) - foot).toBeCloseTo(0.16, 4);
  });
  it("closes a raised part's underside facing down, and gives it no plinth", () => {
    const raised = build({ parts: [{ footprint: [[0, 0], [24, 0], [24, 14], [0, 14]], height_m: 12, min_height_m: 4, roof_shape: "flat" }] });
    let down = 0, plinthVerts = 0;
    const plinth = berlin.plinthColour;
    for (const wall of wallBuckets(raised)) {
      const P = wall.positions.data, C = wall.colors.data;
      for (let t = 0; t < wall.vertexCount; t += 3) {
        const y = [P[3 * t + 1], P[3 * t + 4], P[3 * t + 7]];
        if (y.some((v) => Math.abs(v - 4) > 1e-6)) continue;
        const ux = P[3 * t + 3] - P[3 * t], uz = P[3 * t + 5] - P[3 * t + 2], vx = P[3 * t + 6] - P[3 * t], vz = P[3 * t + 8] - P[3 * t + 2];
        if (uz * vx - ux * vz < 0) down++;
      }
      for (let v = 0; v < wall.vertexCount; v++) if ([0, 1, 2].every((k) => Math.abs(C[3 * v + k] - plinth[k]) < 1e-6)) plinthVerts++;
    }
    expect(down).toBeGreaterThan(0);
    expect(plinthVerts).toBe(0);
  });
  it("keys its panes at standard and rich only, with pane sizes at rich, and dresses at plain nothing", () => {
    const plain = build({}, "plain"), standard = build({}, "standard"), rich = build({}, "rich");
    expect(plain.get(SLOT.glass)!.windowKeys).toBeUndefined();
    expect(standard.get(SLOT.glass)!.windowKeys).toBeDefined();
    expect(standard.get(SLOT.glass)!.paneSizes).toBeUndefined();
    expect(rich.get(SLOT.glass)!.paneSizes).toBeDefined();
    expect(plain.get(SLOT.trim)?.vertexCount ?? 0).toBeLessThan(standard.get(SLOT.trim)!.vertexCount);
  });
  it.each([
    // bays, doors, the ground plan's bay kinds (cycled), blind bays, the door bays wanted
    { name: "spread evenly over plain bays", bays: 10, n: 2, kinds: ["window"], blind: [], want: [2, 7] },
    { name: "moved to a neighbouring pier", bays: 10, n: 2, kinds: ["shopfront", "pier"], blind: [], want: [1, 7] },
    { name: "kept off a pier that would crowd the next, and fewer when they crowd", bays: 4, n: 2, kinds: ["shopfront", "shopfront", "pier", "shopfront"], blind: [], want: [1] },
    { name: "kept in place when the pier would bring it too near", bays: 6, n: 2, kinds: ["shopfront", "shopfront", "pier", "shopfront", "shopfront", "shopfront"], blind: [], want: [1, 4] },
    { name: "a blind bay's door passed to the nearest free bay", bays: 10, n: 1, kinds: ["window"], blind: [5, 4], want: [6] },
    { name: "a door left out when its blind bay's neighbours would crowd the next", bays: 6, n: 2, kinds: ["window"], blind: [4, 5], want: [1] },
  ])("places doors: $name", ({ bays, n, kinds, blind, want }) => {
    // Bays 3 m wide, doors 12 m apart wanted: at least 9 m (three bays) between them.
    const got = placeDoors(bays, 3, n, 12, (b) => kinds[b % kinds.length], (b) => blind.includes(b));
    expect([...got].sort((a, b) => a - b)).toEqual(want);
  });
  it("sets a lintel over each window whose style asks for one, projecting as the cill does", () => {
    const withLintels = (lintel: boolean) => ({ ...berlin, archetypeClasses: [], windowStyles: berlin.windowStyles.map((w) => ({ ...w, cill: false, lintel })) }) as typeof berlin;
    const trim = (b: Map<number, Bucket>) => b.get(SLOT.trim)?.vertexCount ?? 0;
    const lintels = build({}, "standard", withLintels(true)), none = build({}, "standard", withLintels(false));
    const extra = trim(lintels) - trim(none);
    const panes = lintels.get(SLOT.glass)!.vertexCount / 4;
    // Five faces of four corners over every window (shopfronts take none).
    expect(extra % 20).toBe(0);
    expect(extra / 20).toBeGreaterThan(0.8 * panes);
    expect(extra / 20).toBeLessThanOrEqual(panes);
    expect(trim(build({}, "plain", withLintels(true)))).toBe(trim(build({}, "plain", withLintels(false))));
    const g = lintels.get(SLOT.glass)!, t = lintels.get(SLOT.trim)!;
    let top = -Infinity, lintelTop = -Infinity;
    for (let v = 0; v < g.vertexCount; v++) top = Math.max(top, g.positions.data[3 * v + 1]);
    for (let v = 0; v < t.vertexCount; v++) { const y = t.positions.data[3 * v + 1]; if (y <= top + LINTEL_HEIGHT_M + 1e-3) lintelTop = Math.max(lintelTop, y); }
    expect(lintelTop).toBeCloseTo(top + LINTEL_HEIGHT_M, 3);
  });
  it("draws every roof shape above its walls, and a mansard in a style that puts one", () => {
    const top = (b: Map<number, Bucket>, slot: number) => { const p = b.get(slot)?.positions; let y = -Infinity; if (p) for (let i = 1; i < p.length; i += 3) y = Math.max(y, p.data[i]); return y; };
    const house = { use_class: "house", height_m: 9, surveyed_height: true };
    const alpine = styleOf("alpine");
    const tops = Object.fromEntries(["flat", "gabled", "hipped", "pyramidal", "dome", "cone", "onion", "skillion"].map((s) => [s, top(build({ ...house, roof_shape: s }, "standard", alpine), SLOT.roof)]));
    expect(tops.flat).toBeCloseTo(9, 6);
    for (const s of ["gabled", "hipped", "pyramidal", "dome", "cone", "onion", "skillion"]) expect(tops[s], s).toBeGreaterThan(9.5);
    expect(tops.cone).toBeCloseTo(18, 5);   // a turned roof rises at most the part's own height
    const paris = build({ roof_shape: "flat", use_class: "apartments" }, "standard", styleOf("paris"));
    expect(top(paris, SLOT.zinc)).toBeGreaterThan(top(paris, SLOT.wall) + 2);
    expect(paris.get(SLOT.glass)!.vertexCount).toBeGreaterThan(0);
  });
  it("lays the wall of an archetype whose palette names a laid palette, numbered in its style's own table", () => {
    const london = styleOf("london");
    let laid = 0;
    const numbers = new Set<string>();
    for (let i = 0; i < 30 && !laid; i++) {
      const b = new Map<number, Bucket>();
      appendCityBuilding(world, { osm_id: String(1000 + i), use_class: "residential", footprint: [[0, 0], [12, 0], [12, 10], [0, 10]], parts: [], height_m: 12 } as BuildingRecord, london, (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!, { detail: "standard" });
      for (const wall of wallBuckets(b)) {
        const codes = wall.laid;
        if (codes) for (let v = 0; v < codes.length; v += 3) if (codes.data[v] > 0) { laid++; numbers.add(`${codes.data[v]}:${codes.data[v + 2]}`); }
      }
    }
    expect(laid).toBeGreaterThan(0);
    // London's five palettes count from 1 in London's table (the second), not after Berlin's six.
    for (const n of numbers) expect(n).toMatch(/^[1-5]:2$/);
  });
});

describe("landmarks", () => {
  it("turns kit points into the world by the bearing and moves them onto the footing", () => {
    const l = { x: 100, z: 50, bearing_deg: 90 };
    const [x, y, z] = toWorld(l, 30, [1, 0, 2]);
    expect([x, y, z].map((v) => Math.round(v * 1e9) / 1e9)).toEqual([101, 32, 50]);
    const [x2, , z2] = toWorld({ x: 0, z: 0, bearing_deg: 0 }, 0, [1, 2, 0]);
    expect([x2, z2]).toEqual([2, -1]);
  });
  it("hands a builder the bridges it draws itself in landmark metres", () => {
    const l: WorldLandmark = { key: "test-bridge", x: 100, z: 50, bearing_deg: 90 };
    let seen: [number, number, number][] = [];
    LANDMARK_BUILDERS["test-bridge"] = (_kit, _l, _d, ctx) => { seen = ctx.bridges[0].line; };
    try {
      // The world line runs along the bearing (90°: along is +x) through the landmark, 2 m above its footing.
      appendLandmark(l, "standard", () => 10, "berlin", () => new Bucket(0), [{ line: [[70, 12, 50], [130, 12, 50]], width: 9 }]);
    } finally { delete LANDMARK_BUILDERS["test-bridge"]; }
    expect(seen.map((p) => p.map((v) => Math.round(v * 1e9) / 1e9 + 0))).toEqual([[-30, 0, 2], [30, 0, 2]]);
    for (const p of seen) expect(toWorld(l, 10, p).map((v) => Math.round(v * 1e9) / 1e9)).toEqual(p[0] < 0 ? [70, 12, 50] : [130, 12, 50]);
  });
  it.each([
    ["on the road", [0, 1, 0], true], ["beside it", [0, 1, 5], false], ["under the deck", [0, -1, 0], false],
    ["well over it", [0, 6.5, 0], false], ["past the line's end", [12, 1, 0], false],
  ])("counts a point %s as in a bridge's road zone: %s", (_n, p, inside) => {
    const zone = [{ line: [[-10, 0, 0], [10, 0, 0]] as [number, number, number][], width: 8 }];
    expect(inRoadZone(zone, p[0] as number, p[1] as number, p[2] as number)).toBe(inside);
  });
  it("cuts a kit bridge's road out of every landmark piece but the paving, and meets its box", () => {
    const l: WorldLandmark = { key: "oberbaumbruecke", x: 0, z: 0, bearing_deg: 0, footprint: [[[-7, -35], [7, -35], [7, 35], [-7, 35]]], deck_m: 5 };
    const draw = (zones: { line: [number, number, number][]; width: number }[]) => {
      const b = new Map<number, Bucket>();
      appendLandmark(l, "standard", () => 0, "berlin", (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!, [], zones);
      return [b.get(SLOT["landmark wall"])!.vertexCount, b.get(SLOT.paving)!.vertexCount];
    };
    // A road crossing the bridge's middle at its deck.
    const road: [number, number, number][] = [[-40, 5, 0], [40, 5, 0]];
    const [wall, paving] = draw([]), [cutWall, cutPaving] = draw([{ line: road, width: 9 }]);
    expect(cutWall).toBeLessThan(wall);
    expect(cutWall % 3).toBe(0);
    expect(cutPaving).toBe(paving);
    expect(meetsBox(l, road.map((p) => [p[0], p[2]]), 4.5)).toBe(true);
    expect(meetsBox(l, [[-40, 60], [40, 60]], 4.5)).toBe(false);
  });
  it("stands on its footing and reaches the lowest ground below it", () => {
    const l: WorldLandmark = { key: "x", x: 0, z: 0, footprint: [[[-5, -5], [5, -5], [5, 5], [-5, 5]]] };
    const f = footing(l, (x) => 10 + (x > 0 ? 2 : 0));
    expect(f).toEqual({ baseY: 12, groundMinY: 9.85 });
    const kit = new LandmarkKit(l, f.baseY, f.groundMinY);
    kit.extrudeRing("wall", [[0, 0], [1, 0], [1, 1]], 0, 5, [1, 1, 1]);
    const ys = Array.from(kit.finish().pieces.get("wall")!.bucket.positions.view()).filter((_, i) => i % 3 === 1);
    expect(Math.min(...ys)).toBeCloseTo(9.85, 5);
    expect(footing({ key: "y", x: 0, z: 0, base_y: 4 }, () => undefined)).toEqual({ baseY: 4, groundMinY: 4 });
  });
  // Each triangle's winding against a point inside the solid: +1 out, −1 in (the kit's block is the reference).
  const windings = (draw: (kit: LandmarkKit) => void, inside: [number, number, number], name = "wall") => {
    const kit = new LandmarkKit({ key: "k", x: 0, z: 0 }, 0, 0);
    draw(kit);
    const piece = kit.finish().pieces.get(name)!, P = piece.bucket.positions.view(), out = new Set<number>();
    const [cx, cy, cz] = toWorld({ x: 0, z: 0 }, 0, inside);
    for (let t = 0; t < piece.bucket.vertexCount; t += 3) {
      const v = (k: number) => [P[3 * (t + k)], P[3 * (t + k) + 1], P[3 * (t + k) + 2]];
      const [a, b, c] = [v(0), v(1), v(2)], u = b.map((x, i) => x - a[i]), w = c.map((x, i) => x - a[i]);
      const n = [u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]];
      const g = [(a[0] + b[0] + c[0]) / 3 - cx, (a[1] + b[1] + c[1]) / 3 - cy, (a[2] + b[2] + c[2]) / 3 - cz];
      out.add(Math.sign(n[0] * g[0] + n[1] * g[1] + n[2] * g[2]));
    }
    return [...out];
  };
  it.each([
    ["block", (k: LandmarkKit) => k.block("wall", -2, 2, -1, 1, 1, 3, [1, 1, 1]), [0, 0, 2]],
    ["prism", (k: LandmarkKit) => k.prism("wall", [[-2, -1], [2, -1], [2, 1], [-2, 1]], 1, 3, [1, 1, 1]), [0, 0, 2]],
    ["turned prism", (k: LandmarkKit) => k.turnedPrism("wall", [5, 5], 2, 6, 1, 4, [1, 1, 1], 0.3), [5, 5, 2]],
    ["hexahedron", (k: LandmarkKit) => k.hexahedron("wall", [[0, 0, 0], [2, 0, 0], [2, 2, 0], [0, 2, 0], [0.5, 0.5, 3], [1.5, 0.5, 3], [1.5, 1.5, 3], [0.5, 1.5, 3]], [1, 1, 1]), [1, 1, 1]],
    ["upright", (k: LandmarkKit) => k.upright("wall", [3, -3], 0.4, 1, 9, [1, 1, 1]), [3, -3, 4]],
    ["hipped roof", (k: LandmarkKit) => k.hippedRoof("wall", 0, 10, 0, 6, 8, 3, [1, 1, 1]), [5, 3, 8]],
    ["hipped roof across", (k: LandmarkKit) => k.hippedRoof("wall", 0, 6, 0, 10, 8, 3, [1, 1, 1]), [3, 5, 8]],
    ["gabled roof", (k: LandmarkKit) => k.gabledRoof("wall", 0, 10, 0, 6, 8, 3, [1, 1, 1]), [5, 3, 8]],
    ["gabled roof across", (k: LandmarkKit) => k.gabledRoof("wall", 0, 6, 0, 10, 8, 3, [1, 1, 1]), [3, 5, 8]],
    ["mansard", (k: LandmarkKit) => k.mansardRoof("wall", 0, 10, 0, 6, 8, 2, 1, 1, [1, 1, 1]), [5, 3, 8]],
  ])("winds every face of a %s the one way", (_n, draw, inside) => {
    expect(windings(draw, inside as [number, number, number])).toEqual(windings((k) => k.block("wall", -2, 2, -1, 1, 1, 3, [1, 1, 1]), [0, 0, 2]));
  });
  it.each([["flat", 8], ["hipped", 11], ["gabled", 11], ["pyramidal", 11], ["mansard", 11]])("puts a %s roof on a rectangle, its top %d m up", (shape, top) => {
    const kit = new LandmarkKit({ key: "k", x: 0, z: 0 }, 0, 0);
    kit.roofOnRect("wall", shape as string, 0, 10, 0, 6, 8, 3, [1, 1, 1]);
    const ys = Array.from(kit.finish().pieces.get("wall")!.bucket.positions.view()).filter((_, i) => i % 3 === 1);
    expect([Math.min(...ys), Math.max(...ys)].map((v) => +v.toFixed(6))).toEqual([8, top]);
  });
  it("curves a wall between its radii, sets window bays in rows and carries marks through the finish", () => {
    const kit = new LandmarkKit({ key: "k", x: 0, z: 0 }, 0, 0);
    kit.arcWall("wall", [0, 0], 10, 0, Math.PI / 2, 0, 4, 1, [1, 1, 1], 6);
    const P = kit.pieces.get("wall")!.bucket.positions.view(), r: number[] = [];
    for (let v = 0; v < P.length; v += 3) r.push(Math.hypot(P[v], P[v + 1]));
    expect([Math.min(...r), Math.max(...r)].map((v) => +v.toFixed(6))).toEqual([9.5, 10.5]);
    // 20 m of wall at 4 m bays: five bays on each of three storeys; a wall shorter than a bay has none.
    expect(kit.bays([0, 0], [20, 0], { from: 2, storeyM: 3.5, count: 3 }, 4, 1.4, 2, [0.1, 0.1, 0.1])).toBe(15);
    expect(kit.bays([0, 0], [3, 0], { from: 2, storeyM: 3.5, count: 3 }, 4, 1.4, 2, [0.1, 0.1, 0.1])).toBe(0);
    kit.turning([0, 0, 30], [0, 1, 0], 10, () => kit.block("wall", -1, 1, -1, 1, 29, 31, [1, 1, 1]));
    kit.marked("worn", () => { kit.block("wall", 0, 1, 0, 1, 0, 1, [0.5, 0.5, 0.5]); kit.block("glass", 0, 1, 0, 1, 1, 2, [0.5, 0.5, 0.5]); });
    const { pieces } = kit.finish(), wall = pieces.get("wall")!;
    // The turning block left the wall piece, so the mark moved down by its 36 vertices.
    expect(wall.marks).toEqual([{ from: wall.bucket.vertexCount - 36, to: wall.bucket.vertexCount, mark: "worn" }]);
    expect(pieces.get("glass")!.marks).toEqual([{ from: 15 * 6, to: 15 * 6 + 36, mark: "worn" }]);
  });
  it("refuses a turning part inside another and a gondola outside one", () => {
    const kit = new LandmarkKit({ key: "w", x: 0, z: 0 }, 0, 0);
    expect(() => kit.turning([0, 0, 1], [0, 1, 0], 10, () => kit.turning([0, 0, 1], [0, 1, 0], 10, () => {}))).toThrow("a turning part holds no other turning part");
    expect(() => kit.gondola([0, 0, 0], () => {})).toThrow("a gondola is drawn inside a turning part, and holds no other");
    expect(() => kit.turning([0, 0, 1], [0, 1, 0], 10, () => kit.gondola([0, 0, 0], () => kit.gondola([0, 0, 0], () => {})))).toThrow("a gondola is drawn inside a turning part, and holds no other");
  });
  it("draws the television tower to 368 m with its red and white antenna, the same at every detail", () => {
    const draw = (detail: "plain" | "rich") => { const b = new Map<number, Bucket>(); appendLandmark({ key: "fernsehturm", x: 0, z: 0 }, detail, () => 0, "berlin", (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!); return b; };
    const wall = draw("plain").get(SLOT["landmark wall"])!;
    const ys = Array.from(wall.positions.view()).filter((_, i) => i % 3 === 1);
    expect(Math.max(...ys)).toBeCloseTo(368, 6);
    const colours = new Set<string>();
    for (let v = 0; v < wall.vertexCount; v++) colours.add(Array.from(wall.colors.view().slice(3 * v, 3 * v + 3)).map((c) => c.toFixed(2)).join(","));
    for (const c of ["0.70,0.06,0.05", "0.90,0.90,0.88", "0.08,0.10,0.13", "0.62,0.61,0.58", "0.55,0.58,0.62"]) expect(colours.has(c), c).toBe(true);
    expect(draw("rich").get(SLOT["landmark wall"])!.vertexCount).toBe(wall.vertexCount);
    // The collar above the sphere rises from the sphere's top (229.78 m), not inside it.
    const P = wall.positions.view(), collar: number[] = [];
    for (let v = 0; v < wall.vertexCount; v++) if (Math.abs(Math.hypot(P[3 * v], P[3 * v + 2]) - 8.2) < 1e-3) collar.push(P[3 * v + 1]);
    expect(Math.min(...collar)).toBeCloseTo(229.78, 4);
    expect(Math.max(...collar)).toBeCloseTo(253, 4);
    void fernsehturm;
  });
  it("delivers the great wheel's turning part apart, gondolas round its axle", () => {
    const b = new Map<number, Bucket>();
    const turning = appendLandmark({ key: "london-eye", x: 10, z: 20, bearing_deg: 0 }, "standard", () => 5, "london", (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!);
    expect(turning).toHaveLength(1);
    const t = turning[0];
    expect(t.axle.map((v) => Math.round(v))).toEqual([10, 41, 20]);
    expect(t.gondolaCentres.length).toBe(24 * 3);
    const r = Math.hypot(t.gondolaCentres[0], t.gondolaCentres[1], t.gondolaCentres[2]);
    expect(r).toBeGreaterThan(30);
    expect(t.wheel.length).toBeGreaterThan(0);
    expect(t.gondola.length).toBeGreaterThan(0);
    // The legs stay in the chunk's own meshes.
    expect(b.get(SLOT["landmark wall"])!.vertexCount).toBeGreaterThan(0);
  });
  it("owns a bridge all of whose points lie within its clearing, and has a builder and catalogue entry for every key it places", () => {
    const l: WorldLandmark = { key: "oberbaumbruecke", x: 0, z: 0, bearing_deg: 0 };
    expect(bridgeBelongs([[-30, 0], [30, 0]], l, 77)).toBe(true);
    expect(bridgeBelongs([[-30, 0], [90, 0]], l, 77)).toBe(false);
    expect(bridgeBelongs([[-30, 0], [90, 0]], { ...l, footprint: [[[-35, -2], [95, -2], [95, 2], [-35, 2]]] }, 10)).toBe(true);
    // Every builder has its entry and every entry its builder; a key without one draws nothing.
    const keys = LANDMARK_CATALOGUE.map((e) => e.key);
    for (const k of Object.keys(LANDMARK_BUILDERS)) expect(keys, k).toContain(k);
    const unbuilt = keys.filter((k) => !LANDMARK_BUILDERS[k]);
    expect(unbuilt).toEqual([]);
    unbuilt.push("no-such-landmark");
    const none = new Map<number, Bucket>();
    for (const key of unbuilt) expect(appendLandmark({ key, x: 0, z: 0 }, "rich", () => 0, "berlin", (m) => none.get(m) ?? none.set(m, new Bucket(m)).get(m)!)).toEqual([]);
    expect(none.size).toBe(0);
    // The brick bridge's walls are laid from its key's seed, in the chunk style's own table only.
    const codesIn = (style: string) => {
      const b = new Map<number, Bucket>();
      appendLandmark(l, "standard", () => 0, style, (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!);
      const laid = b.get(SLOT["landmark wall"])!.laid?.view() ?? new Float32Array();
      const codes = new Set<string>();
      for (let v = 0; v < laid.length; v += 3) if (laid[v]) codes.add(`${laid[v]},${laid[v + 1]},${laid[v + 2]}`);
      return [...codes];
    };
    // stadtbahn-red is Berlin's first palette, in Berlin's table (the first); the key folds to 220.
    expect(codesIn("berlin")).toEqual(["1,220,1"]);
    // London lays no "stadtbahn-red" and Paris no masonry at all: the walls keep their plain colour.
    expect(codesIn("london")).toEqual([]);
    expect(codesIn("paris")).toEqual([]);
  });
});

describe("mountain roofs", () => {
  it("lays stones of 0.12 to 0.35 m, large ones of 0.45 m at about 8 %, on most roofs, the same every time", () => {
    const all = Array.from({ length: 300 }, (_, i) => roofStones(osmId32(String(7_000_000 + i * 31)), 0, 12, 5));
    expect(all.map((s) => s.length)).toEqual(Array.from({ length: 300 }, (_, i) => roofStones(osmId32(String(7_000_000 + i * 31)), 0, 12, 5).length));
    const stones = all.flat(), roofs = all.filter((s) => s.length).length;
    expect(roofs / 300).toBeGreaterThan(0.6);
    expect(roofs / 300).toBeLessThan(0.8);
    for (const s of stones) expect(s.size === STONE_LARGE_M || (s.size >= STONE_MIN_M && s.size <= STONE_MAX_M), String(s.size)).toBe(true);
    const large = stones.filter((s) => s.size === STONE_LARGE_M).length / stones.length;
    expect(large).toBeGreaterThan(0.06);
    expect(large).toBeLessThan(0.1);
    // Four rows up a 5 m slope, thirteen stones along 12 m, inside the slope.
    const one = all.find((s) => s.length)!;
    expect(new Set(one.map((s) => s.t)).size).toBe(4);
    expect(one.every((s) => s.s >= 0 && s.s <= 1 && s.t > 0 && s.t < 1)).toBe(true);
  });
  it("darkens shingles at the eave", () => {
    const roof: [number, number, number] = [0.45, 0.36, 0.28];
    const eave = shingleColour(5, 17, 0, roof), mid = shingleColour(5, 17, 0.6, roof);
    expect(eave[0]).toBeCloseTo(mid[0] * 0.72, 6);
  });
  it("shingles a farmhouse from standard, with stones where a house has them, and draws one slope at plain", () => {
    const vinschgau = styleOf("vinschgau"), world = { terrain: [], centreline: [] } as unknown as World;
    const roofOf = (id: string, detail: "plain" | "standard", use = "house") => {
      const b = new Map<number, Bucket>();
      appendCityBuilding(world, { osm_id: id, use_class: use, footprint: [[0, 0], [12, 0], [12, 9], [0, 9]], parts: [], height_m: 7, roof_shape: "gabled" } as BuildingRecord, vinschgau, (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!, { detail });
      return b.get(SLOT.roof)!.vertexCount;
    };
    const id = Array.from({ length: 50 }, (_, i) => String(800 + i)).find((i) => roofStones(osmId32(i), 0, 10, 5).length > 0)!;
    const plain = roofOf(id, "plain"), standard = roofOf(id, "standard"), barn = roofOf(id, "standard", "outbuilding");
    expect(plain).toBe(2 * 2 * 6);             // each slope and its soffit
    expect(standard).toBeGreaterThan(20 * plain);
    expect(barn).toBeLessThan(standard);       // a barn has shingles but no stones
  });
  it("keeps a hand-set roof's pitch and chimneys by its OSM id", () => {
    const vinschgau = styleOf("vinschgau"), world = { terrain: [], centreline: [] } as unknown as World;
    const roof = (id: string) => {
      const b = new Map<number, Bucket>();
      appendCityBuilding(world, { osm_id: id, use_class: "hospitality", footprint: [[0, 0], [14, 0], [14, 10], [0, 10]], parts: [], height_m: 9, surveyed_height: true, roof_shape: "gabled" } as BuildingRecord, vinschgau, (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!, { detail: "plain" });
      const ys = Array.from(b.get(SLOT.roof)!.positions.view()).filter((_, i) => i % 3 === 1);
      return { ridge: Math.max(...ys), chimneyVerts: b.get(SLOT.trim)?.vertexCount ?? 0 };
    };
    const hand = roof("5200209458");
    // The ridge stands half the 10 m span × tan 22° over the eave at 9 m (ground 0, the wall base half a metre down).
    expect(hand.ridge).toBeCloseTo(9 + 5 * Math.tan((22 * Math.PI) / 180), 6);
    expect(hand.chimneyVerts).toBe(2 * 30);
  });
  it("hangs flower boxes under some upper windows of a farmhouse, none at plain", () => {
    const vinschgau = styleOf("vinschgau"), world = { terrain: [], centreline: [] } as unknown as World;
    const ornaments = (id: string, detail: "plain" | "standard") => {
      const b = new Map<number, Bucket>();
      appendCityBuilding(world, { osm_id: id, use_class: "house", footprint: [[0, 0], [12, 0], [12, 9], [0, 9]], parts: [], height_m: 8, storeys: 3, roof_shape: "gabled" } as BuildingRecord, vinschgau, (m) => b.get(m) ?? b.set(m, new Bucket(m)).get(m)!, { detail });
      return b.get(SLOT.ornament)?.vertexCount ?? 0;
    };
    const counts = Array.from({ length: 20 }, (_, i) => ornaments(String(900 + i), "standard"));
    expect(counts.filter((n) => n > 0).length).toBeGreaterThan(5);
    expect(Array.from({ length: 20 }, (_, i) => ornaments(String(900 + i), "plain")).every((n) => n === 0)).toBe(true);
  });
});

describe("landmark materials", () => {
  it.each([["landmark wall", true, true], ["clear-glass", false, true], ["jet", false, false], ["screen", false, false]])("%s casts shadows: %s, takes them: %s", (slot, casts, takes) => {
    const m = makeChunkMaterials()[SLOT[slot as keyof typeof SLOT]];
    expect([!m.userData.shadowless, !m.userData.unshadowed]).toEqual([casts, takes]);
  });
});
