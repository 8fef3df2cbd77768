import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../world/read";
import type { Look } from "./looks";
import { APRON_ORDER, buildJunctions, buildWays, drawOrder, joinWays, KERB_COLOUR, type WayPiece } from "./ways";
import { WaysAndWater } from "./ways-water-scene";

const flat = { terrain: [{ kind: "near", tile_x: -1, tile_z: -1, cells: 1, spacing_m: 400, heights: new Float32Array([0, 0, 0, 0]) }], route: { stretches: [] } };
// A marked road with bus lanes and an unseen span, a tunnel below it, a cycleway and a footway: every kind of piece, two levels.
const ways = [
  { id: 1, piece: 0, class: "primary", width_m: 10, surface: "asphalt", polyline: [[0, 0], [120, 0]], height_m: [0, 0], bus_lanes: "both", attr_spans: [{ from_m: 60, to_m: 90, attrs: { unseen: true } }] },
  { id: 2, piece: 0, class: "residential", width_m: 6, structure: "tunnel", layer: -1, polyline: [[60, -50], [60, 50]], height_m: [-6, -6] },
  { id: 3, piece: 0, class: "cycleway", width_m: 2.5, polyline: [[0, 12], [120, 12]], height_m: [0, 0] },
  { id: 4, piece: 0, class: "footway", width_m: 2, red_surface: true, polyline: [[0, -12], [120, -12]], height_m: [0, 0] },
];
const world = { ...flat, ways, route: { stretches: [{ from_m: 0, to_m: 120, way: { id: 2, piece: 0 } }] } } as unknown as World;
const piecesOf = (w: World) => [...buildWays(w), ...buildJunctions(w)];
const slotKey = (p: WayPiece) => `${p.kind}:${p.colour}`;

// A join's triangles as their corners' positions, in the order they are laid.
const trianglesOf = (positions: ArrayLike<number>, indices: ArrayLike<number>) => {
  const out: string[] = [];
  for (let t = 0; t < indices.length; t += 3) out.push([0, 1, 2].map((k) => [0, 1, 2].map((c) => positions[3 * indices[t + k] + c].toFixed(4)).join(",")).join(" "));
  return out;
};

describe("the ways joined for drawing", () => {
  const pieces = piecesOf(world);
  const keys = [...new Set(pieces.map(slotKey))];
  const slotOf = (p: WayPiece) => keys.indexOf(slotKey(p));

  it("lays every piece's triangles once, in draw order, each vertex with its piece's tint, wear and colour slot; the seen index leaves out the unseen spans", () => {
    expect(new Set(pieces.map((p) => p.kind))).toEqual(new Set(["road", "band", "kerb", "markings"]));
    expect(pieces.some((p) => p.unseen)).toBe(true);
    const [j] = joinWays(pieces, slotOf);
    expect(joinWays(pieces, slotOf)).toHaveLength(1);
    const byOrder = pieces.map((p, i) => ({ p, i })).sort((a, b) => a.p.order - b.p.order || a.i - b.i).map(({ p }) => p);
    expect(j.order).toBe(byOrder[0].order);
    const want = byOrder.flatMap((p) => trianglesOf(p.ribbon.positions, p.ribbon.indices));
    expect(trianglesOf(j.positions, j.indices)).toEqual(want);
    expect(trianglesOf(j.positions, j.seenIndices)).toEqual(byOrder.filter((p) => !p.unseen).flatMap((p) => trianglesOf(p.ribbon.positions, p.ribbon.indices)));
    expect(j.unseenPieces).toBe(pieces.filter((p) => p.unseen).length);
    // Per vertex, piece by piece in the order laid.
    expect(j.tints).toEqual(byOrder.flatMap((p) => p.ribbon.colors));
    expect(j.slots).toEqual(byOrder.flatMap((p) => new Array(p.ribbon.positions.length / 3).fill(slotOf(p))));
    expect(j.wear).toEqual(byOrder.flatMap((p) => p.wear ?? new Array(4 * (p.ribbon.positions.length / 3)).fill(0)));
  });

  it("starts a new join at each break: the tunnel's level below the aprons apart from the ground level's ways", () => {
    const joins = joinWays(pieces, slotOf, [APRON_ORDER]);
    expect(joins).toHaveLength(2);
    expect(joins[0].order).toBe(drawOrder(-1, "kerb"));
    expect(joins[1].order).toBe(drawOrder(0, "kerb"));
    expect(joins[0].order).toBeLessThan(APRON_ORDER);
    expect(joins[1].order).toBeGreaterThan(APRON_ORDER);
    const total = (js: typeof joins) => js.reduce((n, j) => n + j.indices.length, 0);
    expect(total(joins)).toBe(pieces.reduce((n, p) => n + p.ribbon.indices.length, 0));
  });
});

describe("the ways in the scene", () => {
  const build = () => {
    const scene = new THREE.Scene();
    const ww = new WaysAndWater(world, scene, "medium");
    ww.buildWayMeshes();
    const meshes: THREE.Mesh[] = [];
    scene.traverse((o) => { if (o instanceof THREE.Mesh) meshes.push(o); });
    return { ww, meshes };
  };

  it("draws every way of a level in one mesh and material, drawn at its first order, hiding and showing the unseen spans by its index", () => {
    const { ww, meshes } = build();
    expect(meshes).toHaveLength(2);
    expect(new Set(meshes.map((m) => m.material)).size).toBe(1);
    expect(meshes.map((m) => m.renderOrder)).toEqual([drawOrder(-1, "kerb"), drawOrder(0, "kerb")]);
    const ground = ww.wayJoins[1];
    ww.showUnseen(false);
    expect(ground.mesh.geometry.index!.count).toBe(ground.join.seenIndices.length);
    expect(ww.unseenWaysDrawn).toBe(false);
    ww.showUnseen(true);
    expect(ground.mesh.geometry.index!.count).toBe(ground.join.indices.length);
    expect(ww.unseenWaysDrawn).toBe(true);
  });

  it("colours each vertex by its piece's colour under its tint, and by the look's palette once a look is fitted", () => {
    const { ww } = build();
    const colourAt = (want: (p: WayPiece) => boolean) => {
      // The first vertex of the first piece laid that matches, found by its position.
      const p = piecesOf(world).filter((q) => !q.unseen).sort((a, b) => a.order - b.order).find(want)!;
      for (const { mesh } of ww.wayJoins) {
        const pos = mesh.geometry.getAttribute("position"), col = mesh.geometry.getAttribute("color");
        for (let v = 0; v < pos.count; v++) if (pos.getX(v) === Math.fround(p.ribbon.positions[0]) && pos.getY(v) === Math.fround(p.ribbon.positions[1]) && pos.getZ(v) === Math.fround(p.ribbon.positions[2])) return { p, c: [col.getX(v), col.getY(v), col.getZ(v)] };
      }
      throw new Error("piece not laid");
    };
    const kerb = colourAt((p) => p.kind === "kerb");
    expect(kerb.c).toEqual(new THREE.Color(KERB_COLOUR).toArray().map((v) => expect.closeTo(v, 6)));
    const palette = { carriage: [0.1, 0.2, 0.3], cycle: [0.5, 0.1, 0.1], foot: [0.4, 0.4, 0.3], kerb: [0.6, 0.6, 0.7], markings: [0.9, 0.9, 0.8] };
    const look = { wayPalette: palette, waterPalette: { shallow: [0.2, 0.4, 0.5], deep: [0.1, 0.2, 0.3] } } as unknown as Look;
    ww.applyLook(look, [0.5, 1, 2]);
    expect(colourAt((p) => p.kind === "kerb").c).toEqual(palette.kerb.map((v) => expect.closeTo(v, 6)));
    // The ridden tunnel takes the look's carriage colour under its own darker tint.
    const road = colourAt((p) => p.kind === "road");
    expect(road.c).toEqual(palette.carriage.map((v, i) => expect.closeTo(v * road.p.ribbon.colors[i], 6)));
    // A band the look does not name keeps its colour under the look's tint and its own (the red footway's).
    const foot = colourAt((p) => p.kind === "band" && p.ribbon.colors[0] !== 1);
    const base = new THREE.Color(foot.p.colour).toArray();
    expect(foot.c).toEqual(base.map((v, i) => expect.closeTo(v * [0.5, 1, 2][i] * foot.p.ribbon.colors[i], 6)));
  });
});
