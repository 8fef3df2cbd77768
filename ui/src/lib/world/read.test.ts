// @vitest-environment node
/// <reference types="node" />
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { isLoopingWorld, routeLength, routeWindows, spanAt, spanWidthAt, terrainHeightAt, coverClassAt, widthAlong, wrapRouteDistance } from "./queries";
import { readWorldFile, WorldFileError } from "./read";
import { writeWorldFile, type WorldIn } from "./write";

const worldsDir = join(__dirname, "../../../../worlds");

function small(extra: Partial<WorldIn> = {}, header: Record<string, unknown> = {}): WorldIn {
  return {
    header,
    terrain: [{ cells: 1, kind: "near", tile_x: 0, tile_z: 0, spacing_m: 10, heights: [1, 2, 3, 4] }],
    centreline: [{ distance_m: 0, x: 0, y: 0, z: 0 }, { distance_m: 5, x: 5, y: 0, z: 0 }],
    ridden_path: [0, 5].map((d) => ({ distance_m: d, x: d, y: 0, z: 0, leeway_left_m: 1, leeway_right_m: 1 })),
    ...extra,
  };
}

// A file with its header replaced (the sections kept).
function withHeader(bytes: Uint8Array, edit: (h: Record<string, unknown>) => void): Uint8Array {
  const view = new DataView(bytes.buffer, bytes.byteOffset);
  const length = view.getUint32(4, true);
  const header = JSON.parse(new TextDecoder().decode(bytes.subarray(8, 8 + length)));
  edit(header);
  const text = new TextEncoder().encode(JSON.stringify(header));
  const out = new Uint8Array(8 + text.length + bytes.length - 8 - length);
  out.set(bytes.subarray(0, 4));
  new DataView(out.buffer).setUint32(4, text.length, true);
  out.set(text, 8);
  out.set(bytes.subarray(8 + length), 8 + text.length);
  return out;
}

const message = (f: () => unknown): string => {
  try {
    f();
  } catch (e) {
    return (e as Error).message;
  }
  return "read";
};

describe("readWorldFile", () => {
  it("reads back what the writer wrote", () => {
    const w = readWorldFile(writeWorldFile(small({ props: [{ kind: "lamp", x: 1, z: 2, rotation: 0.5, scale: 1.5, surveyed: true, unseen: true, variant: 2 }] })));
    expect(Array.from(w.terrain[0].heights)).toEqual([1, 2, 3, 4]);
    expect(w.props[0]).toEqual({ kind: "lamp", x: 1, z: 2, rotation: 0.5, scale: 1.5, surveyed: true, unseen: true, variant: 2 });
    expect(Array.from(w.ridden_path.distance_m)).toEqual([0, 5]);
    expect(w.tile_heights).toBeUndefined();
    expect(w.pavement_source).toBe("none");
    expect(w.driving_side).toBe("right");
  });

  it("refuses with its messages, in the order of its checks", () => {
    const good = writeWorldFile(small());
    const header = (edit: (h: Record<string, unknown>) => void) => withHeader(good, edit);
    const cases: [Uint8Array, string][] = [
      [good.subarray(0, 7), "not a world file: too short for a header"],
      [new Uint8Array([81, 77, 87, 50, 0, 0, 0, 0]), "not a world file: expected QMW1, found QMW2"],
      [(() => { const b = good.slice(); new DataView(b.buffer).setUint32(4, new DataView(b.buffer).getUint32(4, true) + 100 + (b.length - 8 - new DataView(b.buffer).getUint32(4, true)), true); return b; })(),
        `world file is truncated: header declares ${good.length + 100} bytes, ${good.length} present`],
      [(() => { const b = good.slice(0, 12); new DataView(b.buffer).setUint32(4, 0xffffffff, true); return b; })(),
        "world file is truncated: header declares 4294967303 bytes, 12 present"],
      [header((h) => { h.format_version = 63; }), "world declares format version 63, this build reads 64"],
      [header((h) => { h.ridden_path_count = 1; }), "world carries 1 ridden-path points; a format-64 world needs a ridden path"],
      [header((h) => { h.tile_heights = []; }), "header declares 0 tile height counts for 1 tiles"],
      [header((h) => { h.cover_classes = [1600]; }), "header declares 1 cover class counts for 0 cover tiles"],
      [header((h) => { h.pavement_position_counts = [3]; }), "header declares 1 pavement position counts and 0 index counts for 0 pavement chunks"],
      [header((h) => { h.distant_tree_counts = [1]; }), "header declares 1 distant tree counts for 0 distant tree lists"],
      [header((h) => { h.kerb = [{}]; }), "header declares 0 kerb point counts for 1"],
      [header((h) => { h.green_ring_counts = [[4]]; }), "header declares 1 green ring counts for 0"],
      [header((h) => { h.buildings = [{ parts: [] }]; h.building_geometry_counts = []; }), "header declares no building geometry counts for 1 buildings"],
      [header((h) => { h.buildings = [{ parts: [] }]; h.building_geometry_counts = [3, 0]; }), "the building geometry counts end before the buildings do"],
      [header((h) => { h.buildings = [{ parts: [] }]; h.building_geometry_counts = [0, 0, 0, 7]; }), "header declares 4 building geometry counts, 1 more than its 1 buildings have"],
      [header((h) => { h.buildings = [{ parts: [{}] }]; h.building_geometry_counts = [0, 0, 0, 0, 2, 0, 1, 1, 0]; }), "a roof hole cuts surface 1 of 1"],
      [header((h) => { h.centreline_count = 3; }), `world file is truncated: ${header((h) => { h.centreline_count = 3; }).length + 32} bytes declared, ${header((h) => { h.centreline_count = 3; }).length} present`],
      [header((h) => { (h.terrain as Record<string, unknown>[])[0].cells = 0; }), "terrain tile 0 declares 0 cells; it needs at least one"],
      [header((h) => { (h.terrain as Record<string, unknown>[])[0].cells = 2; }), "terrain tile 0 declares 2 cells, so 9 heights, but holds 4"],
      [header((h) => { h.prop_pits = [{ prop: 0 }]; }), "a tree pit names prop 0 of 0"],
      [header((h) => { h.water_edges = [{ kind: "cliff" }]; }), 'unknown bank edge kind "cliff"'],
      [header((h) => { h.viaducts = [{ girder_spans: [{ columns: "glass" }] }]; }), "a girder span's columns are of no form this build knows: glass"],
      [header((h) => { h.viaducts = [{ girder_spans: [{ supports: [{ kind: "air" }] }] }]; }), "a girder span's support line is of no kind this build knows: air"],
      [header((h) => { h.bridges = [{ material: "glass" }]; }), "a bridge is of no material this build knows: glass"],
      [header((h) => { h.bridges = [{ ends: [{}] }]; }), "a bridge's ends are not a list of two"],
      [header((h) => { h.bridges = [{ ends: [{ bank: "cliff" }, {}] }]; }), "a bridge end rests on no bank kind this build knows: cliff"],
      [header((h) => { h.bridges = [{ ends: [{}, { face: "round" }] }]; }), "a bridge end's face is of no form this build knows: round"],
      [header((h) => { h.water_edges = 5; }), "header key water_edges is not a list"],
      [header((h) => { h.viaducts = [null]; }), "header key viaducts holds an entry that is not an object"],
      [header((h) => { h.terrain = {}; }), "the world file's header has no terrain list"],
      [header((h) => { h.prop_count = -1; }), "header declares -1 as prop_count; a count is a whole number from 0"],
    ];
    for (const [bytes, text] of cases) expect(message(() => readWorldFile(bytes))).toBe(text);
    // An empty header is the JSON reader's own error.
    expect(() => readWorldFile(new Uint8Array([81, 77, 87, 49, 0, 0, 0, 0]))).toThrow(SyntaxError);
  });

  it("keeps prototype keys of the header off its records", () => {
    const file = withHeader(writeWorldFile(small()), (h) => {
      Object.defineProperty(h, "__proto__", { value: { polluted: true }, enumerable: true, configurable: true, writable: true });
    });
    expect(new TextDecoder().decode(file)).toContain('"__proto__":{"polluted":true}');
    const w = readWorldFile(file);
    expect(Object.getPrototypeOf(w)).toBe(Object.prototype);
    expect((w as { polluted?: boolean }).polluted).toBeUndefined();
    expect(({} as { polluted?: boolean }).polluted).toBeUndefined();
  });

  it("refuses every truncation and never throws anything but its errors on flipped bits", () => {
    const bytes = readFileSync(join(worldsDir, "demo.qmw"));
    const file = new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.length);
    const headerEnd = 8 + new DataView(file.buffer, file.byteOffset).getUint32(4, true);
    for (let cut = 0; cut < file.length; cut += cut < headerEnd + 64 ? 1 : 997) {
      const short = file.slice(0, cut);
      expect(() => readWorldFile(short), `cut at ${cut}`).toThrow();
      try { readWorldFile(short); } catch (e) { expect(e instanceof WorldFileError || e instanceof SyntaxError).toBe(true); }
    }
    let seed = 12345;
    const random = () => ((seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) / 4294967296);
    for (let i = 0; i < 300; i++) {
      const flipped = file.slice();
      const at = i < 150 ? Math.floor(random() * headerEnd) : Math.floor(random() * flipped.length);
      flipped[at] ^= 1 << Math.floor(random() * 8);
      try {
        readWorldFile(flipped);
      } catch (e) {
        expect(e instanceof WorldFileError || e instanceof SyntaxError, String(e)).toBe(true);
      }
    }
    // Thousands of reads: room for a loaded machine, the property is what is checked.
  }, 60_000);
});

describe("the demo world", () => {
  const files = demoWorld();
  const manifest = JSON.parse(readFileSync(join(worldsDir, "manifest.json"), "utf8"));

  it("is generated byte for byte as it is shipped", () => {
    for (const [name, bytes] of Object.entries(files)) {
      expect(createHash("sha256").update(readFileSync(join(worldsDir, name))).digest("hex"), name).toBe(createHash("sha256").update(bytes).digest("hex"));
    }
    expect(createHash("sha256").update(demoWorld()["demo.qmw"]).digest("hex")).toBe(createHash("sha256").update(files["demo.qmw"]).digest("hex"));
  });

  it("reads back as a 3-5 km loop whose checksum the manifest records", () => {
    const qmw = files["demo.qmw"];
    for (const entry of manifest.worlds.filter((e: { file: string }) => e.file === "demo.qmw")) expect(entry.sha256).toBe(createHash("sha256").update(qmw).digest("hex"));
    const world = readWorldFile(qmw, { pregrade: false });
    const length = routeLength(world);
    expect(length).toBeGreaterThan(3000);
    expect(length).toBeLessThan(5000);
    expect(Math.abs(length - manifest.worlds[0].distance_m)).toBeLessThan(0.1);
    expect(isLoopingWorld(world)).toBe(true);
    const c = world.centreline;
    for (let i = 1; i < c.length - 1; i++) expect(c[i].distance_m - c[i - 1].distance_m).toBeCloseTo(5, 9);
    expect(world.ridden_path.distance_m.length).toBe(c.length);
    expect(new Set(world.terrain.map((t: { kind: string }) => t.kind))).toEqual(new Set(["near", "mid", "far"]));
    expect(world.buildings.length).toBeGreaterThan(3);
    expect(world.props.length).toBeGreaterThan(10);
    expect(Object.values(world.attribution).every((v) => v !== "")).toBe(true);
    // The road lies on the ground of the near ring.
    const p = c[100];
    const tile = world.terrain.find((t: { kind: string; tile_x: number; tile_z: number }) => t.kind === "near" && terrainHeightAt(t as never, p.x, p.z) !== undefined);
    expect(Math.abs(terrainHeightAt(tile, p.x, p.z)! - p.y)).toBeLessThan(0.5);
  });
});

describe("world queries", () => {
  const world = (ends: number, stretches: unknown[] = []) => ({
    route: { stretches },
    centreline: [{ distance_m: 0, x: 0, z: 0 }, { distance_m: 1000, x: ends, z: 0 }],
  });
  it("route length, loops and windows", () => {
    expect(routeLength(world(0, [{ from_m: 0, to_m: 400 }, { from_m: 400, to_m: 1000 }]))).toBe(1000);
    expect(isLoopingWorld(world(24.9))).toBe(true);
    expect(isLoopingWorld(world(25.1))).toBe(false);
    const loop = world(0);
    expect(wrapRouteDistance(loop, -10)).toBe(990);
    expect(routeWindows(loop, 990, 100, 50)).toEqual([[890, 1000], [0, 40]]);
    expect(routeWindows(loop, 10, 600, 600)).toEqual([[0, 1000]]);
    const open = world(500);
    expect(routeWindows(open, 1200, 100, 50)).toEqual([[1100, 1000]]);
    expect(wrapRouteDistance(open, 1200)).toBe(1000);
  });
  it("spans and widths", () => {
    const spans = [{ from_m: 10, to_m: 20 }, { from_m: 30, to_m: 40 }];
    expect([spanAt(spans, 5), spanAt(spans, 45), spanAt(spans, 25), spanAt([], 1)]).toEqual([spans[0], spans[1], spans[1], undefined]);
    const s = { from_m: 0, to_m: 100, attrs: { width_m: 6, width_end_m: 8 } };
    expect([0, 50, 100, 150].map((d) => spanWidthAt(s, d))).toEqual([6, 7, 8, 8]);
    expect(spanWidthAt({ from_m: 0, to_m: 100, attrs: { width_m: 6 } }, 50)).toBe(6);
    expect([0, 50, 100, 150].map((d) => widthAlong(0, 100, 6, 8, d))).toEqual([6, 7, 8, 8]);
    expect([widthAlong(0, 100, 6, undefined, 50), widthAlong(50, 50, 6, 8, 50)]).toEqual([6, 6]);
  });
  // The length and the loop are kept per world after the first ask; these are the answers measured afresh.
  it.each([
    ["a loop inside", 0, 420, 420],
    ["a loop at its seam", 0, 1000, 0],
    ["a loop just before its seam", 0, 999.5, 999.5],
    ["a loop behind its start", 0, -10, 990],
    ["a loop a lap and more on", 0, 2250, 250],
    ["a loop ridden backwards from its start", 0, 1000 - 0, 0],
    ["a loop ridden backwards a quarter", 0, 1000 - 250, 750],
    ["a loop ridden backwards past a lap", 0, 1000 - 1100, 900],
    ["an open road past its end", 500, 1200, 1000],
    ["an open road before its start", 500, -5, 0],
    ["an open road ridden backwards past its end", 500, 1000 - 1200, 0],
  ])("wraps on %s", (_what, ends, d, wrapped) => {
    const w = world(ends);
    for (let i = 0; i < 3; i++) expect(wrapRouteDistance(w, d)).toBe(wrapped);
  });
  it("measures a world again once its route is replaced", () => {
    const w = world(0);
    expect([isLoopingWorld(w), wrapRouteDistance(w, 1100)]).toEqual([true, 100]);
    w.centreline = [{ distance_m: 0, x: 0, z: 0 }, { distance_m: 800, x: 800, z: 0 }];
    expect([isLoopingWorld(w), routeLength(w), wrapRouteDistance(w, 1100)]).toEqual([false, 800, 800]);
    w.route.stretches = [{ from_m: 0, to_m: 600 }];
    expect([routeLength(w), wrapRouteDistance(w, 700)]).toEqual([600, 600]);
  });
  it("terrain heights and cover at tile edges", () => {
    const tile = { cells: 2, tile_x: 0, tile_z: 0, spacing_m: 1, heights: [0, 1, 2, 3, 4, 5, 6, 7, 8] };
    expect(terrainHeightAt(tile, 2, 2)).toBe(8);
    expect(terrainHeightAt(tile, 2.001, 2)).toBeUndefined();
    expect(terrainHeightAt(tile, 0.5, 0.25)).toBeCloseTo(1.25);
    const cover = { tile_x: 0, tile_z: 0, cell_m: 1, classes: new Uint8Array(1600).fill(4) };
    expect(coverClassAt(cover, 39.5, 0)).toBe("grass");
    expect(coverClassAt(cover, 40, 0)).toBeUndefined();
  });
});

describe("buildings' wall marks", () => {
  it("carries unseen walls (whole or above a height) and apparent sizes through the file, beside the abutments", () => {
    const fp: [number, number][] = [[0, 0], [10, 0], [10, 8], [0, 8]];
    const building = {
      id: 1, footprint: fp, parts: [], abutments: [{ from: [10, 0], to: [10, 8] }],
      unseen_walls: [[[10, 8], [0, 8]], [[0, 8], [0, 0], 6.5]], apparent_sizes: [[[0, 0], [10, 0], 31.5]],
    };
    const world = readWorldFile(writeWorldFile(small({ buildings: [building] })), { pregrade: false }) as never as { buildings: Record<string, unknown>[] };
    const [b] = world.buildings;
    expect(b.footprint).toEqual(fp);
    expect(b.unseen_walls).toEqual(building.unseen_walls);
    expect(b.apparent_sizes).toEqual(building.apparent_sizes);
    expect((b.abutments as { from: unknown; to: unknown }[])[0]).toMatchObject({ from: [10, 0], to: [10, 8] });
    // A building with neither keeps neither.
    const [plain] = (readWorldFile(writeWorldFile(small({ buildings: [{ id: 2, footprint: fp, parts: [] }] })), { pregrade: false }) as never as { buildings: Record<string, unknown>[] }).buildings;
    expect("unseen_walls" in plain || "apparent_sizes" in plain).toBe(false);
  });
});
