import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile, type World } from "../world/read";
import { styleOf } from "./city/styles";
import { RIDER_CAMERA, riderViewMismatch, styleHeightRange } from "./unseen";
import { buildWays, seenAndUnseen } from "./ways";
import * as THREE from "three";
import { WorldScene } from "./scene";

const berlin = styleOf("berlin");
const [lo, hi] = styleHeightRange(berlin);
const matching = { ...RIDER_CAMERA, view_deg: 110, height_range_m: [lo - 1, hi + 10] };

describe("the unseen marks hold only for the camera they were judged from", () => {
  it.each([
    ["no rider view", undefined, "the world records no rider view"],
    ["judged from farther back", { ...matching, back_m: 10 }, "the marks were judged 10 m behind the rider, the camera stands 8.2 m behind"],
    ["judged from lower", { ...matching, up_m: 2 }, "the marks were judged 2 m above the road, the camera stands 3.2 m above"],
    ["smoothed otherwise", { ...matching, smooth_m: 40 }, "the marks were judged with the camera smoothed over 40 m, it is smoothed over 20 m"],
    ["over a narrower view", { ...matching, view_deg: 90 }, "the marks were judged over a view of 90°, the camera sees 105°"],
    ["for lower buildings than the style raises", { ...matching, height_range_m: [lo, hi - 1] }, `the marks were judged for buildings of ${lo} to ${hi - 1} m, the berlin style raises ${lo} to ${hi} m`],
    ["the very camera, at a view of exactly 105°", { ...matching, view_deg: 105, height_range_m: [lo, hi] }, undefined],
    ["the very camera, wider", matching, undefined],
  ])("%s", (_, view, want) => {
    expect(riderViewMismatch({ rider_view: view } as unknown as World, berlin)).toBe(want);
  });

  it("takes the style's forms and facades into its height range, not heights left to the bake", () => {
    expect(styleHeightRange({ ...berlin, heightRange: [10, 20], formResponse: { terraced: { heightRange: [18, 26] } }, facades: { house: { heightRange: "bake" }, office: { heightRange: [6, 12] } } })).toEqual([6, 26]);
  });
});

describe("unseen way spans", () => {
  it.each([
    ["no spans", [], [[0, 100]], []],
    ["one unseen span", [{ from_m: 20, to_m: 40, attrs: { unseen: true } }], [[0, 20], [40, 100]], [[20, 40]]],
    ["unseen across a deleted span", [{ from_m: 10, to_m: 50, attrs: { unseen: true } }, { from_m: 30, to_m: 60, attrs: { deleted: true } }], [[0, 10], [60, 100]], [[10, 30]]],
    ["the whole way unseen", [{ from_m: 0, to_m: 100, attrs: { unseen: true } }], [], [[0, 100]]],
  ])("split the kept way: %s", (_, spans, seen, unseen) => {
    expect(seenAndUnseen(spans, 100)).toEqual({ seen, unseen });
  });

  it("are drawn as pieces of their own, centre line and kerb included", () => {
    const world = {
      terrain: [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }],
      ways: [{ id: 1, piece: 0, class: "residential", width_m: 6, structure: "road", polyline: [[0, 0], [100, 0]], height_m: [0, 0], attr_spans: [{ from_m: 30, to_m: 70, attrs: { unseen: true } }] }],
      route: { stretches: [] },
    } as unknown as World;
    const pieces = buildWays(world);
    const xs = (p: (typeof pieces)[number]) => { const P = p.ribbon.positions, x: number[] = []; for (let i = 0; i < P.length; i += 3) x.push(P[i]); return [Math.min(...x), Math.max(...x)]; };
    const unseen = pieces.filter((p) => p.unseen);
    expect(new Set(unseen.map((p) => p.kind))).toEqual(new Set(["band", "kerb", "markings"]));
    for (const p of unseen) { const [a, b] = xs(p); expect(a).toBeGreaterThanOrEqual(30 - 4); expect(b).toBeLessThanOrEqual(70 + 4); }
    expect(pieces.filter((p) => !p.unseen && p.kind === "band")).toHaveLength(2);
  });

  it("show in the scene only while unseen items are drawn, and only for a world whose marks hold", () => {
    const bytes = demoWorld()["demo.qmw"];
    const world = (view?: unknown) => {
      const w = readWorldFile(bytes, { pregrade: false });
      w.rider_view = view;
      const lane = w.ways.find((x: { class: string }) => x.class === "service");
      lane.attr_spans = [{ from_m: 0, to_m: 20, attrs: { unseen: true } }];
      return w;
    };
    // The unseen spans are laid in the ways' meshes: drawn while their index holds them.
    const unseenShown = (s: WorldScene) => s.waysAndWater.wayJoins.filter(({ join }) => join.unseenPieces > 0)
      .map(({ mesh, join }) => { const n = mesh.geometry.index!.count; expect([join.indices.length, join.seenIndices.length]).toContain(n); return n === join.indices.length; });
    const style = styleHeightRange(styleOf(undefined, "alpine"));
    const held = new WorldScene(world({ ...RIDER_CAMERA, height_range_m: [style[0], style[1]] }), { viewDistance: "near", log: () => {} });
    expect(held.unseenMarksIgnored).toBeUndefined();
    expect(held.unseenDrawn).toBe(false);
    expect(unseenShown(held).length).toBeGreaterThan(0);
    expect(unseenShown(held).every((v) => !v)).toBe(true);
    held.setDrawUnseen(true);
    expect(unseenShown(held).every((v) => v)).toBe(true);
    held.setDrawUnseen(false);
    expect(unseenShown(held).every((v) => !v)).toBe(true);
    // Pavements are asked for their seen pieces only, and again whole once unseen items are drawn.
    const pavements: { key: string; seenOnly?: boolean }[] = [], cancelled: string[] = [];
    const outstanding = new Set<string>();
    held.attachBuildService({ ready: false, broken: false, failed: false, outstanding: 0, take: () => [], has: (k: string) => outstanding.has(k),
      request: (key: string, job: { type: string; request: { seenOnly?: boolean } }) => { outstanding.add(key); if (job.type === "pavement") pavements.push({ key, seenOnly: job.request.seenOnly }); },
      cancel: (key: string) => { outstanding.delete(key); cancelled.push(key); }, dispose: () => {} } as never);
    held.streamTo(1990);
    expect(pavements.length).toBe(1);
    expect(pavements[0].seenOnly).toBe(true);
    held.setDrawUnseen(true);
    held.streamTo(1990);
    expect(cancelled).toContain(pavements[0].key);
    expect(pavements.length).toBe(2);
    expect(pavements[1]).toEqual({ key: pavements[0].key, seenOnly: undefined });
    held.dispose();
    // Without a rider view everything is drawn, and chunks are asked with their unseen items.
    const ignored = new WorldScene(world(undefined), { viewDistance: "near", log: () => {} });
    expect(ignored.unseenMarksIgnored).toBe("the world records no rider view");
    expect(unseenShown(ignored).every((v) => v)).toBe(true);
    const asked: string[] = [];
    ignored.attachBuildService({ ready: false, broken: false, failed: false, outstanding: 0, take: () => [], has: () => false, request: (key: string) => asked.push(key), cancel: () => {}, dispose: () => {} } as never);
    ignored.streamTo(1990);
    const chunks = asked.filter((k) => k.startsWith("chunk:"));
    expect(chunks.length).toBeGreaterThan(0);
    for (const k of chunks) expect(k.endsWith(":all")).toBe(true);
    ignored.dispose();
  });
});

describe("the city district's unseen marks", () => {
  it("were judged from this client's camera, and its back lane's far end is one", () => {
    const world = readWorldFile(demoWorld()["city.qmw"], { pregrade: false });
    expect(riderViewMismatch(world, styleOf(undefined, world.vernacular_default))).toBeUndefined();
    const lane = buildWays(world).filter((p) => p.unseen);
    expect(lane.map((p) => p.kind)).toContain("band");
  });

  it("hide the back gardens and their sheds, and the scene leaves them out only while the marks hold", () => {
    const bytes = new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw")));
    const world = readWorldFile(bytes, { pregrade: false });
    const hidden = world.props.filter((p: { unseen?: boolean }) => p.unseen);
    expect(hidden.length).toBeGreaterThan(0);
    expect(new Set(hidden.map((p: { kind: string }) => p.kind))).toEqual(new Set(["shrub", "furniture"]));
    const buildings = world.buildings as { use_class?: string; unseen?: boolean; parts: { unseen?: boolean }[] }[];
    expect(buildings.filter((b) => b.unseen).every((b) => b.use_class === "outbuilding")).toBe(true);
    expect(buildings.filter((b) => b.unseen).length).toBeGreaterThan(0);
    expect(buildings.filter((b) => b.parts.some((p) => p.unseen)).length).toBeGreaterThan(0);
    const held = new WorldScene(world, { viewDistance: "near", log: () => {} });
    const skipped = held.propField.drawn;
    held.setDrawUnseen(true);
    const all = held.propField.drawn;
    expect(all).toBeGreaterThan(skipped);
    held.setDrawUnseen(false);
    expect(held.propField.drawn).toBe(skipped);
    held.dispose();
    // Judged for another camera: the marks are not used, every prop is drawn.
    const other = readWorldFile(bytes, { pregrade: false });
    other.rider_view = { ...other.rider_view, back_m: 6 };
    const ignored = new WorldScene(other, { viewDistance: "near", log: () => {} });
    expect(ignored.propField.drawn).toBe(all);
    ignored.dispose();
  });

  it("lay a paved back path behind the outer terraces whose hidden pieces come last, and the scene draws only its seen ones while the marks hold", () => {
    const bytes = new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw")));
    const world = readWorldFile(bytes, { pregrade: false });
    const [path] = world.pavements as { indices: ArrayLike<number>; positions: ArrayLike<number>; seen_index_count?: number; seen_position_count?: number }[];
    const seen = path.seen_index_count!, all = path.indices.length;
    expect(seen).toBeGreaterThan(0);
    expect(seen).toBeLessThan(all);
    // Seen from the road through the cross streets' gaps: more than one stretch of it, and most of it hidden.
    expect(seen / all).toBeLessThan(0.5);
    for (let k = 0; k < seen; k++) expect(path.indices[k]).toBeLessThan(path.seen_position_count!);
    const triangles = (s: WorldScene) => { let n = 0; s.scene.traverse((o) => { const m = o as THREE.Mesh; if (m.isMesh && (m.material === s.pavementStream.pavementMaterial || m.material === s.pavementStream.apronMaterial)) n += m.geometry.index!.count / 3; }); return n; };
    // Along the south side, where the path runs (its chunk spans 550–800 m of the loop).
    const at = 675;
    const held = new WorldScene(world, { viewDistance: "near", log: () => {} });
    held.streamTo(at);
    expect(triangles(held)).toBe(seen / 3);
    held.setDrawUnseen(true);
    held.streamTo(at);
    expect(triangles(held)).toBe(all / 3);
    held.setDrawUnseen(false);
    held.streamTo(at);
    expect(triangles(held)).toBe(seen / 3);
    held.dispose();
    // Judged for another camera: the whole path is drawn.
    const other = readWorldFile(bytes, { pregrade: false });
    other.rider_view = { ...other.rider_view, up_m: 2 };
    const ignored = new WorldScene(other, { viewDistance: "near", log: () => {} });
    ignored.streamTo(at);
    expect(triangles(ignored)).toBe(all / 3);
    ignored.dispose();
  });
});
