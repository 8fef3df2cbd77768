import { describe, expect, it } from "vitest";
import { BRIDGE_PASSES } from "./keys";
import { Bucket } from "./mesh";
import { APRON_M, BRIDGE_PASS_BODIES, bridgeKit, KERBSTONE, MATERIAL, pitchedCourses, WING_M } from "./structures";
import { ChunkBuilder, ChunkPlan } from "./chunk";
import { routeWorld } from "./fixtures.test-helpers";

// A 60 m deck along x, 6 m over still water at 0 m: a 10 m carriageway (way 9)
// and beside it, `beside` more roads of 3 m, each 8 m further north.
function bridgeWorld(beside: number, kind = "steel_girder", extra: Record<string, unknown> = {}) {
  const line = (z: number) => Array.from({ length: 13 }, (_, i) => [i * 5, 6, z]);
  const ways = [{ id: 9, piece: 0, class: "tertiary", width_m: 10, polyline: line(0), height_m: line(0).map(() => 6) }];
  for (let k = 1; k <= beside; k++) ways.push({ id: 9 + k, piece: 0, class: "footway", width_m: 3, polyline: line(-6.5 - 8 * (k - 1)), height_m: line(0).map(() => 6) });
  const world = routeWorld([[60, 0]], { ways, water: [{ level_m: 0, polygon: [[-10, -80], [70, -80], [70, 50], [-10, 50]] }], vernacular_default: "berlin", ...extra });
  const bridge = { runs: ways.map((w) => ({ way: { id: w.id, piece: 0 }, from_m: 0, to_m: 60 })), beneath: { water: { body: 0 } }, kind, piers: [{ arc_m: 30, bearing_deg: 0 }] };
  return { world, bridge };
}

function runPass(pass: (typeof BRIDGE_PASSES)[number], beside: number, kind?: string) {
  const { world, bridge } = bridgeWorld(beside, kind);
  const kit = bridgeKit(world, bridge)!;
  const buckets = new Map<number, Bucket>();
  BRIDGE_PASS_BODIES[pass](kit, (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
  const points: number[][] = [];
  for (const b of buckets.values()) { const p = b.positions.view(); for (let i = 0; i < p.length; i += 3) points.push([p[i], p[i + 1], p[i + 2]]); }
  return { kit, buckets, points, materials: [...buckets.keys()].filter((m) => buckets.get(m)!.vertexCount > 0).sort() };
}

describe("the bridge passes", () => {
  it("resolves every run the bridge carries as a road of its own", () => {
    const { kit } = runPass("kit", 2);
    expect(kit.roads!.map((r) => [r.width, r.line[0].z])).toEqual([[10, 0], [3, -6.5], [3, -14.5]]);
    // A run whose way is missing is left out; a first run missing leaves no kit.
    const { world, bridge } = bridgeWorld(1);
    expect(bridgeKit(world, { ...bridge, runs: [...bridge.runs, { way: { id: 77, piece: 0 }, from_m: 0, to_m: 10 }] })!.roads).toHaveLength(2);
    expect(bridgeKit(world, { ...bridge, runs: [{ way: { id: 77, piece: 0 }, from_m: 0, to_m: 10 }] })).toBeUndefined();
  });

  it.each([
    // pass, roads beside the carriageway, the kit materials it draws (none: nothing)
    ["roads", 1, ["concrete"]],
    ["every0", 0, ["stone", "railing"]],
    ["every1", 1, ["stone", "railing"]],
    ["every1", 0, []],
    ["every2", 1, []],
    ["every2", 2, ["stone", "railing"]],
    ["every3", 3, ["stone", "railing"]],
    ["wallsLaid", 0, ["wall"]],
    ["walls", 0, ["stone"]],
    ["wallsEvery", 1, ["stone"]],
    ["apron0Roads", 1, ["concrete"]],
    ["apron0Laid", 0, ["wall"]],
    ["apron0", 0, ["stone"]],
    ["apron0Every", 1, ["stone"]],
    ["apron1Roads", 0, ["concrete"]],
    ["apron1Laid", 0, ["wall"]],
    ["apron1", 0, ["stone"]],
    ["apron1Every", 0, ["stone"]],
  ] as const)("%s with %d road(s) beside the first draws %j", (pass, beside, want) => {
    const { materials } = runPass(pass, beside);
    expect(materials.map((m) => Object.keys(MATERIAL).find((k) => MATERIAL[k as keyof typeof MATERIAL] === m))).toEqual([...want].sort((a, b) => MATERIAL[a] - MATERIAL[b]));
  });

  it("railings stand only along edges no other road adjoins, kerbstones along every road", () => {
    // The carriageway's north edge (z −5) has the footway beside it: no railing there.
    const first = runPass("every0", 1).buckets;
    const rail = first.get(MATERIAL.railing)!.positions.view();
    for (let i = 2; i < rail.length; i += 3) expect(rail[i]).toBeGreaterThan(0);
    const footway = runPass("every1", 1).buckets.get(MATERIAL.railing)!.positions.view();
    for (let i = 2; i < footway.length; i += 3) expect(footway[i]).toBeLessThan(-6.5);
    const kerbs = first.get(MATERIAL.stone)!.positions.view();
    let top = -Infinity;
    for (let i = 1; i < kerbs.length; i += 3) top = Math.max(top, kerbs[i]);
    expect(top).toBeCloseTo(6 + KERBSTONE.upstand, 6);
    // On a stone arch the edge carries a balustrade of stone, no railing.
    const arch = runPass("every0", 0, "stone_arch");
    expect(arch.buckets.get(MATERIAL.railing)).toBeUndefined();
    expect(arch.buckets.get(MATERIAL.stone)!.vertexCount).toBeGreaterThan(first.get(MATERIAL.stone)!.vertexCount);
  });

  it("lays the wing walls and the aprons' setts in the style's stone, beyond each end", () => {
    for (const pass of ["wallsLaid", "apron0Laid", "apron1Laid"] as const) {
      const { buckets } = runPass(pass, 0);
      const wall = buckets.get(MATERIAL.wall)!;
      const laid = wall.laid!.view();
      expect(laid.length).toBe(2 * wall.vertexCount);
      for (let v = 0; v < wall.vertexCount; v++) expect(laid[2 * v]).toBeGreaterThan(0);
    }
    const wings = runPass("wallsLaid", 0).points;
    expect(Math.min(...wings.map((p) => p[0]))).toBeCloseTo(-WING_M, 6);
    expect(Math.max(...wings.map((p) => p[0]))).toBeCloseTo(60 + WING_M, 6);
    const apron = runPass("apron1Roads", 0).points;
    expect(Math.min(...apron.map((p) => p[0]))).toBeCloseTo(60, 6);
    expect(Math.max(...apron.map((p) => p[0]))).toBeCloseTo(60 + APRON_M, 6);
  });

  it("a walking-level world lays the bridges' concrete as the landmark paving", () => {
    const build = (source: string) => {
      const { world, bridge } = bridgeWorld(1, "steel_girder", { pavement_source: source });
      world.bridges = [bridge];
      const plan = new ChunkPlan(world);
      const item = plan.items.find((i) => i.kind === "bridge")!;
      const builder = new ChunkBuilder(plan);
      return builder.build(item.place.key).meshes.map((m) => builder.slots[m.material].kind);
    };
    expect(build("none")).toContain("concrete");
    expect(build("none")).not.toContain("paving");
    expect(build("walking_level")).toContain("paving");
    expect(build("walking_level")).not.toContain("concrete");
  });
});

describe("pitched-stone quay walls", () => {
  it.each([
    ["a wall 2 m above its foot: two courses", -0.6, 1.4, [0.3, 1.2]],
    ["a wall lower than one course: none", -0.6, 0.2, []],
    ["a course landing on the top is not laid", 0, 1.8, [0.9]],
  ])("%s", (_, foot, top, want) => {
    const got = pitchedCourses(foot, top);
    expect(got.length).toBe(want.length);
    got.forEach((h, i) => expect(h).toBeCloseTo(want[i], 9));
  });
});
