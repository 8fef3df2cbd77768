import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { appendCityBuilding, setbackTiers, wallPieces, type BuildingRecord, type BuildOptions } from "./facade";
import { makeChunkMaterials } from "./materials";
import { passageSpans, passageThrough } from "./passages";
import { SLOT, slotIndex, wallKey, worldSlots, type SlotEntry } from "./slots";
import { CITY_STYLES, styleOf, type CityStyle } from "./styles";
import { Bucket } from "../mesh";
import type { World } from "../../world/read";

type Buckets = Map<number, Bucket>;
const BOX: [number, number][] = [[0, 0], [24, 0], [24, 14], [0, 14]];
const worldOf = (extra: Record<string, unknown> = {}) => ({ terrain: [], centreline: [], ...extra }) as unknown as World;
const with_ = (key: string, flags: Partial<CityStyle>): CityStyle => ({ ...styleOf(key), ...flags });

function build(style: CityStyle, b: Partial<BuildingRecord> = {}, o: Partial<BuildOptions> = {}, world = worldOf()): Buckets {
  const buckets: Buckets = new Map();
  appendCityBuilding(world, { osm_id: "4300007919", use_class: "residential", footprint: BOX, parts: [], height_m: 18, ...b } as BuildingRecord, style, (m) => buckets.get(m) ?? buckets.set(m, new Bucket(m)).get(m)!, { detail: "standard", ...o });
  return buckets;
}
const wallsOf = (b: Buckets) => [...b.entries()].filter(([k]) => k === SLOT.wall || k >= 1000).map(([, v]) => v);
// Every vertex of some buckets as [x, y, z].
function vertices(list: (Bucket | undefined)[]): [number, number, number][] {
  const out: [number, number, number][] = [];
  for (const b of list) if (b) for (let v = 0; v < b.vertexCount; v++) out.push([b.positions.data[3 * v], b.positions.data[3 * v + 1], b.positions.data[3 * v + 2]]);
  return out;
}
// Whether some triangle of the buckets passes through a point (within 1 cm of its plane, inside its edges).
function covers(list: (Bucket | undefined)[], p: [number, number, number]): boolean {
  for (const b of list) if (b) {
    const P = b.positions.data;
    for (let t = 0; t + 2 < b.vertexCount; t += 3) {
      const a = [P[9 * t / 3], P[9 * t / 3 + 1], P[9 * t / 3 + 2]], u = [P[3 * t + 3] - a[0], P[3 * t + 4] - a[1], P[3 * t + 5] - a[2]], v = [P[3 * t + 6] - a[0], P[3 * t + 7] - a[1], P[3 * t + 8] - a[2]];
      const w = [p[0] - a[0], p[1] - a[1], p[2] - a[2]];
      const n = [u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]], nl = Math.hypot(n[0], n[1], n[2]);
      if (!(nl > 1e-9) || Math.abs((w[0] * n[0] + w[1] * n[1] + w[2] * n[2]) / nl) > 0.01) continue;
      const dot = (x: number[], y: number[]) => x[0] * y[0] + x[1] * y[1] + x[2] * y[2];
      const uu = dot(u, u), uv = dot(u, v), vv = dot(v, v), wu = dot(w, u), wv = dot(w, v), den = uv * uv - uu * vv;
      const s1 = (uv * wv - vv * wu) / den, t1 = (uv * wu - uu * wv) / den;
      if (s1 >= -1e-6 && t1 >= -1e-6 && s1 + t1 <= 1 + 1e-6) return true;
    }
  }
  return false;
}
const dressing = (b: Buckets) => vertices([b.get(SLOT.trim), b.get(SLOT.ornament), b.get(SLOT.railing)]);
// An id whose building a style dresses with an archetype (more trim than its plain-windowed self).
function dressedId(style: CityStyle): string {
  for (let i = 0; i < 200; i++) {
    const id = String(4_300_000_000 + i * 7919);
    if (dressing(build(style, { osm_id: id })).length > dressing(build({ ...style, archetypes: [] }, { osm_id: id })).length) return id;
  }
  throw new Error(`no dressed building in ${style.key}`);
}

describe("the world's material slots", () => {
  const names = (l: SlotEntry[]) => l.map((s) => (s.surface ? `${s.name}:${s.surface}` : s.name));
  it("list a style's walls by surface, then door, roof, glass, archetype surfaces and the rest in order", () => {
    const bare = worldSlots(styleOf("alpine"), {});
    expect(names(bare)).toEqual(["wall:smooth", "door", "glass"]);
    const berlin = names(worldSlots(styleOf("berlin"), { bridges: [{}], landmarks: [{}] }));
    // Window styles lay smooth, render, ashlar, panel and brick, in the order they first appear.
    expect(berlin.slice(0, 6)).toEqual(["wall:smooth", "wall:render", "wall:ashlar", "wall:panel", "wall:brick", "door"]);
    expect(berlin.indexOf("glass")).toBe(6);
    expect(berlin).toContain("wall:rustication");                  // an archetype's surface, after the glass
    expect(berlin.indexOf("wall:rustication")).toBeGreaterThan(6);
    expect(berlin.slice(-15)).toEqual(["stone", "concrete", "paint", "iron", "wall", "glass", "jet", "mural-0", "mural-1", "mural-2", "mural-3", "mural-4", "paving", "clear-glass", "screen"]);
    expect(berlin).not.toContain("zinc");
    expect(berlin).not.toContain("roof");                           // Berlin names no roof tile
  });
  it.each([
    ["paris", {}, "zinc", true], ["berlin", {}, "zinc", false],
    ["nyc", {}, "signage", true], ["alpine", {}, "signage", false],
    ["berlin", { water_edges: [{ kind: "quay" }] }, "stone", true], ["berlin", { water_edges: [{ kind: "natural" }] }, "stone", false],
    ["berlin", { landmarks: [{}] }, "mural-4", true], ["berlin", {}, "mural-0", false],
    ["munich", {}, "roof", true],
  ])("%s in a world %j has %s: %s", (key, world, slot, has) => {
    expect(names(worldSlots(styleOf(key), world)).some((n) => n === slot || n.startsWith(`${slot}:`))).toBe(has);
  });
  it("send each bucket to its slot, and a kind the list lacks to its nearest kin", () => {
    const list = worldSlots(styleOf("berlin"), { bridges: [{}] });
    const at = (name: string, surface?: string) => list.findIndex((s) => s.name === name && (surface === undefined || s.surface === surface));
    expect(slotIndex(list, wallKey("brick"))).toBe(at("wall", "brick"));
    expect(slotIndex(list, wallKey("logs"))).toBe(at("wall", "smooth"));      // a surface the style never lays
    expect(slotIndex(list, SLOT.trim)).toBe(at("ornament"));
    expect(slotIndex(list, SLOT["bridge kit"])).toBe(at("paint"));
    const alpine = worldSlots(styleOf("alpine"), { bridges: [{}] });
    expect(slotIndex(alpine, SLOT.railing)).toBe(alpine.findIndex((s) => s.name === "iron"));
    expect(slotIndex(alpine, SLOT.roof)).toBe(0);                              // no roof tile: roofs go with the walls
  });
  it.each([["stone", 0.95, 0], ["concrete", 0.95, 0], ["paint", 0.6, 0.2], ["iron", 0.6, 0.2]])("make the bridge kit's %s with roughness %s and metalness %s, both sides drawn", (name, rough, metal) => {
    const list = worldSlots(styleOf("berlin"), { bridges: [{}] });
    const m = makeChunkMaterials(list)[list.findIndex((s) => s.name === name)];
    expect([m.roughness, m.metalness, m.side]).toEqual([rough, metal, THREE.DoubleSide]);
  });
  it("draw shop signs and flagship fronts into the signage slot", () => {
    const nyc = styleOf("nyc");
    const signage = (style: CityStyle, i: number) => build(style, { osm_id: String(5000 + i), use_class: "retail", height_m: 30, streets: ["5th Avenue"] }, { detail: "rich" }).get(SLOT.signage)?.vertexCount ?? 0;
    expect(Array.from({ length: 20 }, (_, i) => signage(nyc, i)).some((n) => n > 0)).toBe(true);
    expect(Array.from({ length: 20 }, (_, i) => signage(styleOf("berlin"), i)).every((n) => n === 0)).toBe(true);
  });
  it("every style's list is made the same twice, and its materials are made as their kinds", () => {
    for (const s of CITY_STYLES) expect(worldSlots(s, { bridges: [{}] })).toEqual(worldSlots(s, { bridges: [{}] }));
    const list = worldSlots(styleOf("berlin"), { landmarks: [{}] });
    const mats = makeChunkMaterials(list);
    expect(mats.map((m) => m.userData.kind)).toEqual(list.map((s) => s.kind));
    expect(mats[list.findIndex((s) => s.surface === "panel")].roughness).toBeLessThan(mats[list.findIndex((s) => s.surface === "brick")].roughness);
  });
  it("lay a building's walls in its window style's surface, and an archetype's storey in its own", () => {
    const style = styleOf("berlin");
    for (let i = 0; i < 40; i++) {
      const b = build(style, { osm_id: String(700 + i) });
      const keys = [...b.keys()].filter((k) => k === SLOT.wall || k >= 1000);
      expect(keys.length).toBeGreaterThan(0);
      if (keys.includes(wallKey("rustication"))) return;
    }
    throw new Error("no building laid a rusticated ground storey");
  });
});

describe("the style flags", () => {
  it("are set per style as the styles are", () => {
    const set = (k: keyof CityStyle) => CITY_STYLES.filter((s) => s[k]).map((s) => s.key);
    expect(set("opensBuildingPassages")).toEqual(["london"]);
    expect(set("dressesBackBuildings")).toEqual(["vinschgau", "london"]);
    expect(set("dressesMappedLandmarks")).toEqual(["london"]);
    expect(set("dressesOpenGroundWalls")).toEqual(["london"]);
    expect(set("setbacks")).toEqual(["nyc"]);
    expect(set("pavedPlazas")).toEqual(["munich"]);
    expect(set("neighbourHidesToItsTop")).toEqual(["berlin"]);
    expect(set("plainWallFromPick")).toEqual(["berlin"]);
    expect(set("dressToStreetEave")).toEqual(["paris"]);
    expect(set("skylineReflection")).toEqual(["nyc"]);
  });

  const noStreet = () => false;
  it.each([
    ["a back building without the flag", { dressesBackBuildings: false }, {}, { streets: noStreet }, false],
    ["a back building with it", { dressesBackBuildings: true }, {}, { streets: noStreet }, true],
    ["a mapped landmark without the flag", { dressesMappedLandmarks: false }, { landmark: true }, {}, false],
    ["a mapped landmark with it", { dressesMappedLandmarks: true }, { landmark: true }, {}, true],
    ["an ordinary building on a street", { dressesBackBuildings: false }, {}, { streets: () => true }, true],
  ])("dress %s: %s", (_n, flags, b, o, dressed) => {
    const style = with_("berlin", flags as Partial<CityStyle>);
    const id = dressedId(styleOf("berlin"));
    const plainSelf = dressing(build({ ...style, archetypes: [] }, { osm_id: id, ...b }, o)).length;
    expect(dressing(build(style, { osm_id: id, ...b }, o)).length > plainSelf).toBe(dressed);
  });

  it("keep a dressed mapped landmark in its own colour", () => {
    const london = styleOf("london"), id = dressedId(london);
    const hasOwn = (b: Partial<BuildingRecord>) => wallsOf(build(london, { osm_id: id, colour: "#336699", ...b })).some((w) => Array.from({ length: w.vertexCount }, (_, v) => v).some((v) => Math.abs(w.colors.data[3 * v] - 0x33 / 255) < 1e-3 && Math.abs(w.colors.data[3 * v + 2] - 0x99 / 255) < 1e-3));
    expect(hasOwn({ landmark: true })).toBe(true);
    expect(hasOwn({})).toBe(false);
  });

  it("dress only the street wall where the style dresses to the street eave", () => {
    const paris = styleOf("paris"), id = dressedId(paris);
    const south = (_x: number, _z: number, _nx: number, nz: number) => nz < -0.9;     // only the wall along z = 0 faces the street
    const back = (b: Buckets) => dressing(b).filter(([, , z]) => z > 13).length;
    const plainBack = back(build({ ...paris, archetypes: [] }, { osm_id: id, use_class: "apartments" }, { streets: south }));
    expect(back(build({ ...paris, dressToStreetEave: false }, { osm_id: id, use_class: "apartments" }, { streets: south }))).toBeGreaterThan(plainBack);
    expect(back(build(paris, { osm_id: id, use_class: "apartments" }, { streets: south }))).toBe(plainBack);
  });

  it("open a wall on open ground only where the style opens open-ground walls", () => {
    const south = (_x: number, _z: number, _nx: number, nz: number) => nz < -0.9;
    const glassBehind = (style: CityStyle) => vertices([build(style, {}, { streets: south, openGround: () => true }).get(SLOT.glass)]).filter(([, , z]) => z > 9).length;
    expect(glassBehind(styleOf("london"))).toBeGreaterThan(0);
    expect(glassBehind(with_("london", { dressesOpenGroundWalls: false }))).toBe(0);
  });

  it("open a wall above a lower neighbour, and leave out what it hides where the style says so", () => {
    // The wall along x = 0 is abutted its whole length by a neighbour 8 m tall.
    const abut = { abutments: [{ from: [0, 0] as [number, number], to: [0, 14] as [number, number], by: { building: { height_m: 8 } } }], height_m: 21, surveyed_height: true };
    // On the wall or set into it (panes sit back by their reveal).
    const onWall = (_b: Buckets, list: (Bucket | undefined)[]) => vertices(list).filter(([x, , z]) => Math.abs(x) < 0.3 && z > 0.1 && z < 13.9);
    const hides = build(styleOf("berlin"), abut), whole = build(with_("berlin", { neighbourHidesToItsTop: false }), abut);
    // Hidden: no wall below the neighbour's top (8 m above the ground, the foot half a metre down), windows above it.
    expect(vertices(wallsOf(hides)).filter(([x, , z]) => Math.abs(x) < 0.05 && z > 0.1 && z < 13.9).some(([, y]) => y < 7.9)).toBe(false);
    expect(onWall(hides, [hides.get(SLOT.glass)]).length).toBeGreaterThan(0);
    expect(onWall(hides, [hides.get(SLOT.glass)]).every(([, y]) => y > 8)).toBe(true);
    // Without the flag the wall behind the neighbour is drawn, blind, and opens above it all the same.
    expect(covers(wallsOf(whole), [0, 3, 7])).toBe(true);
    expect(onWall(whole, [whole.get(SLOT.glass)]).length).toBeGreaterThan(0);
    expect(onWall(whole, [whole.get(SLOT.glass)]).every(([, y]) => y > 8)).toBe(true);
    expect(covers(wallsOf(hides), [0, 3, 7])).toBe(false);
    expect(covers(wallsOf(hides), [0, 12, 7])).toBe(true);
  });

  it.each([
    ["a neighbour taller than the wall", [{ s0: 2, s1: 6, top: Infinity }], [[0, 2, 0, 9], [6, 10, 0, 9]]],
    ["a lower neighbour", [{ s0: 2, s1: 6, top: 4 }], [[0, 2, 0, 9], [2, 6, 4, 9], [6, 10, 0, 9]]],
    ["nothing in the way", [{ s0: 12, s1: 14, top: 4 }], [[0, 10, 0, 9]]],
    ["two holes side by side, the higher one wins where they meet", [{ s0: 0, s1: 5, top: 3 }, { s0: 4, s1: 10, top: 5 }], [[0, 4, 3, 9], [4, 10, 5, 9]]],
  ])("leave the wall's pieces around %s", (_n, holes, want) => {
    expect(wallPieces(0, 10, 0, 9, holes)).toEqual(want);
  });

  describe("a way passing under a building", () => {
    // A passage 4 m wide runs north–south through the middle of the box.
    const passage = { id: 9, piece: 0, class: "service", structure: "building_passage", width_m: 4, polyline: [[12, 0, -10], [12, 0, 24]] };
    const world = worldOf({ ways: [passage] });
    const front = (list: (Bucket | undefined)[]) => vertices(list).filter(([x, , z]) => Math.abs(z) < 0.05 && x > 10.2 && x < 13.8);
    it("finds where it crosses a wall and its stretch through the footprint", () => {
      const ps = { points: [[12, -10], [12, 24]] as [number, number][], width: 4 };
      expect(passageSpans([0, 0], [24, 0], [ps])).toEqual([{ s0: 10, s1: 14 }]);
      expect(passageSpans([0, 0], [0, 14], [ps])).toEqual([]);
      expect(passageThrough(BOX, ps)).toEqual({ from: [12, 0], to: [12, 14], width: 4 });
      expect(passageThrough(BOX, { points: [[12, -10], [12, 5]], width: 4 })).toBeUndefined();
    });
    it.each([
      ["opens it through the building where the style opens passages", "london", true],
      ["keeps the cells over it blind elsewhere", "berlin", false],
    ])("%s", (_n, key, open) => {
      const b = build(styleOf(key), { use_class: "residential" }, { streets: () => true }, world);
      // No pane over the passage in its ground storey either way.
      expect(front([b.get(SLOT.glass)]).filter(([, y]) => y < 3.5).length).toBe(0);
      // Opened: no wall in the passage's mouth (front and back) below its head, its sides and ceiling inside.
      expect(covers(wallsOf(b), [12, 1.5, 0])).toBe(!open);
      expect(covers(wallsOf(b), [12, 1.5, 14])).toBe(!open);
      expect(covers(wallsOf(b), [10, 1.5, 7])).toBe(open);
      expect(covers(wallsOf(b), [12, 2.5, 7]) || covers(wallsOf(b), [12, 3, 7]) || vertices(wallsOf(b)).some(([x, y, z]) => z === 14 && x === 10 && y > 2)).toBe(open);
    });
    it("stands a run that climbs the wall from the ground only above the opened passage's head", () => {
      // Every London building dressed with pilasters from the ground to the top.
      const london = styleOf("london"), grid = london.archetypes.find((x) => x.name === "ldn-stone-grid")!;
      const style = with_("london", { archetypes: [{ ...grid, fits: [{ styles: london.windowStyles.map((_, i) => i), heightM: [0, 200] }] }] });
      const b = build(style, { osm_id: dressedId(style) }, { streets: () => true }, world);
      const pilasters = vertices([b.get(SLOT.ornament), b.get(SLOT.trim)]).filter(([, , z]) => Math.abs(z) < 0.2);
      expect(pilasters.some(([x, y]) => x > 10.2 && x < 13.8 && y > 4)).toBe(true);
      expect(pilasters.filter(([x, y]) => x > 10.2 && x < 13.8 && y < 2.5)).toEqual([]);
      expect(covers(wallsOf(b), [12, 1.5, 0])).toBe(false);
    });
  });

  it.each([
    ["a building under the first setback", 30, 40, [[0, 30]]],
    ["a tall tower steps back every 24 m above 36 m", 70, 40, [[0, 36], [36, 60], [60, 70]]],
    ["a narrow tower stops stepping once a side would be too short", 70, 20, [[0, 36], [36, 70]]],
    ["a tower too narrow to step at all", 70, 14, [[0, 70]]],
  ])("set %s", (_n, height, side, want) => {
    const sq: [number, number][] = [[0, 0], [side, 0], [side, side], [0, side]];
    const tiers = setbackTiers(sq, height, styleOf("nyc").setbacks!);
    expect(tiers.map((t) => [t.bottom, t.top])).toEqual(want);
    tiers.slice(1).forEach((t, k) => expect(t.ring[0][0]).toBeCloseTo((k + 1) * 3, 6));
  });

  it("draws a New York tower's upper tiers set back from its street wall", () => {
    const b = build(styleOf("nyc"), { use_class: "office", footprint: [[0, 0], [40, 0], [40, 40], [0, 40]], height_m: 70, surveyed_height: true });
    const high = vertices(wallsOf(b)).filter(([, y]) => y > 62);
    expect(high.length).toBeGreaterThan(0);
    expect(Math.min(...high.map(([x]) => x))).toBeCloseTo(6, 3);
  });

  it("keep the picked colour on plain walls where the style says so", () => {
    const berlin = styleOf("berlin"), id = dressedId(berlin);
    const colours = (b: Buckets) => new Set(wallsOf(b).flatMap((w) => Array.from({ length: w.vertexCount }, (_, v) => [0, 1, 2].map((k) => w.colors.data[3 * v + k].toFixed(3)).join(","))));
    const standard = colours(build(berlin, { osm_id: id }));
    const plainPick = colours(build(berlin, { osm_id: id }, { detail: "plain" }));
    const plainOwn = colours(build({ ...berlin, plainWallFromPick: false }, { osm_id: id }, { detail: "plain" }));
    const shared = (a: Set<string>, b: Set<string>) => [...a].filter((c) => b.has(c)).length;
    expect(shared(plainPick, standard)).toBeGreaterThan(shared(plainOwn, standard));
  });

  it("mirror a skyline in the glass of the styles that reflect one", () => {
    const source = (m: THREE.Material) => {
      const shader = { vertexShader: THREE.ShaderLib.standard.vertexShader, fragmentShader: THREE.ShaderLib.standard.fragmentShader, uniforms: {} } as unknown as Parameters<THREE.Material["onBeforeCompile"]>[0];
      m.onBeforeCompile(shader, {} as THREE.WebGLRenderer);
      return shader as unknown as { fragmentShader: string; uniforms: Record<string, { value: unknown }> };
    };
    const glassOf = (key: string) => { const list = worldSlots(styleOf(key), {}); return makeChunkMaterials(list, { skylineReflection: styleOf(key).skylineReflection })[list.findIndex((s) => s.kind === "glass")]; };
    expect(source(glassOf("nyc")).uniforms.winSkyline.value).toBe(1);
    expect(source(glassOf("berlin")).uniforms.winSkyline.value).toBe(0);
    expect(glassOf("nyc").customProgramCacheKey()).not.toBe(glassOf("berlin").customProgramCacheKey());
  });
});
