import { describe, expect, it } from "vitest";
import { BRIDGE_PASSES } from "./keys";
import { Bucket } from "./mesh";
import { APRON_M, BANK_SEAT_M, BRIDGE_PASS_BODIES, bridgeKit, KERBSTONE, MATERIAL, PARK_ARCH_RISE, pitchedCourses, spansOf, WING_M } from "./structures";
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

  it("stands the railing's posts as flat bars, 0.12 m along the deck and 0.08 m across, 0.36 m out from each edge", () => {
    const rail = runPass("every0", 0).buckets.get(MATERIAL.railing)!.positions.view();
    for (const side of [1, -1]) {
      // The first post's foot, at the deck's start (the bar on top stands above 7 m).
      const foot: number[][] = [];
      for (let i = 0; i < rail.length; i += 3) if (rail[i + 1] < 6.5 && rail[i] < 1 && Math.sign(rail[i + 2]) === side) foot.push([rail[i], rail[i + 2]]);
      const xs = foot.map((p) => p[0]), zs = foot.map((p) => Math.abs(p[1]));
      expect(Math.max(...xs) - Math.min(...xs)).toBeCloseTo(0.12, 6);
      expect(Math.max(...zs) - Math.min(...zs)).toBeCloseTo(0.08, 6);
      expect((Math.max(...zs) + Math.min(...zs)) / 2).toBeCloseTo(5 + 0.36, 6);
    }
  });

  it("lays the wing walls and the aprons' setts in the style's stone, beyond each end", () => {
    for (const pass of ["wallsLaid", "apron0Laid", "apron1Laid"] as const) {
      const { buckets } = runPass(pass, 0);
      const wall = buckets.get(MATERIAL.wall)!;
      const laid = wall.laid!.view();
      expect(laid.length).toBe(3 * wall.vertexCount);
      for (let v = 0; v < wall.vertexCount; v++) expect(laid[3 * v] * laid[3 * v + 2]).toBeGreaterThan(0);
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

describe("the bridge record's optional inputs", () => {
  // The kit and one pass's pieces for the test bridge with the record's extra fields.
  const withRecord = (pass: (typeof BRIDGE_PASSES)[number], fields: Record<string, unknown>, kind = "steel_girder", worldExtra: Record<string, unknown> = {}) => {
    const { world, bridge } = bridgeWorld(0, kind, worldExtra);
    const kit = bridgeKit(world, { ...bridge, ...fields })!;
    const buckets = new Map<number, Bucket>();
    BRIDGE_PASS_BODIES[pass](kit, (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
    const count = (m: keyof typeof MATERIAL) => buckets.get(MATERIAL[m])?.vertexCount ?? 0;
    const points = (m: keyof typeof MATERIAL) => { const p = buckets.get(MATERIAL[m])?.positions.view() ?? new Float32Array(); const out: number[][] = []; for (let i = 0; i < p.length; i += 3) out.push([p[i], p[i + 1], p[i + 2]]); return out; };
    return { kit, count, points };
  };

  it.each([
    // what the record gives, what the kit reads from it
    ["no spans: the piers' gaps", {}, [[0, 30], [30, 60]]],
    ["explicit spans, clamped to the deck", { spans_m: [{ from_m: 40, to_m: 80 }, { from_m: 0, to_m: 40 }] }, [[0, 40], [40, 60]]],
    ["an empty span is dropped", { spans_m: [{ from_m: 10, to_m: 10 }] }, [[0, 30], [30, 60]]],
  ])("spans: %s", (_, fields, want) => {
    expect(spansOf(withRecord("kit", fields).kit)).toEqual(want);
  });

  it("explicit spans set where a tied arch's arches spring", () => {
    const tops = (fields: Record<string, unknown>) => Math.max(...withRecord("kit", fields, "tied_arch").points("bridge kit").map((p) => p[1]));
    // One 60 m span rises 0.16 × 60 = 9.6 m; two 30 m spans the 6.5 m floor.
    expect(tops({ spans_m: [{ from_m: 0, to_m: 60 }] })).toBeCloseTo(6 + 0.9 + 9.6 + 0.5, 1);
    expect(tops({})).toBeCloseTo(6 + 0.9 + 6.5 + 0.5, 1);
  });

  it.each([
    // kind, material, slots the kit draws in
    ["steel_girder", undefined, ["bridge kit", "stone"]],
    ["steel_girder", "stone", ["stone"]],
    ["steel_girder", "concrete", ["concrete"]],
    ["haunched_beam", "steel", ["bridge kit"]],
    ["steel_girder", "marble", ["bridge kit", "stone"]],
  ] as const)("%s in %s draws in %j", (kind, material, want) => {
    const { count } = withRecord("kit", material ? { material } : {}, kind);
    expect((["bridge kit", "stone", "concrete"] as const).filter((m) => count(m) > 0)).toEqual(want);
  });

  it("an arch rise and stone spans shape the deck arch", () => {
    const low = withRecord("kit", {}, "deck_arch").points("bridge kit");
    const high = withRecord("kit", { arch: { rise: 0.2 } }, "deck_arch").points("bridge kit");
    const depth = (ps: number[][]) => Math.min(...ps.filter((p) => Math.abs(p[2]) < 4.9).map((p) => p[1]));
    expect(depth(high)).toBeLessThan(depth(low));
    const stoned = withRecord("kit", { stone_spans: [0, 1] }, "deck_arch");
    expect(stoned.count("bridge kit")).toBeLessThan(withRecord("kit", {}, "deck_arch").count("bridge kit"));
  });

  it("a deck outline replaces the roads' slab with one that follows it", () => {
    const outline = [[0, -8], [60, -8], [60, 8], [0, 8]];
    const plain = withRecord("roads", {}).points("concrete");
    const shaped = withRecord("roads", { deck_outline: outline }).points("concrete");
    expect(Math.max(...plain.map((p) => p[2]))).toBeCloseTo(5, 6);
    expect(Math.max(...shaped.map((p) => p[2]))).toBeCloseTo(8, 6);
    expect(Math.min(...shaped.map((p) => p[1]))).toBeCloseTo(6 - 0.35, 5);
    // Its top faces up and its sides face out, whichever way the outline runs.
    for (const ring of [outline, [...outline].reverse()]) {
      const p = withRecord("roads", { deck_outline: ring }).points("concrete");
      for (let t = 0; t + 2 < p.length; t += 3) {
        const [a, b, c] = [p[t], p[t + 1], p[t + 2]];
        const n = [(b[1] - a[1]) * (c[2] - a[2]) - (b[2] - a[2]) * (c[1] - a[1]), (b[2] - a[2]) * (c[0] - a[0]) - (b[0] - a[0]) * (c[2] - a[2]), (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])];
        const mid = [(a[0] + b[0] + c[0]) / 3, (a[1] + b[1] + c[1]) / 3, (a[2] + b[2] + c[2]) / 3];
        // The slab's middle lies at (30, ~5.8, 0): every face's normal points away from it.
        expect(n[0] * (mid[0] - 30) + n[1] * (mid[1] - 5.825) + n[2] * mid[2]).toBeGreaterThan(0);
      }
    }
    // Fewer than three points is no outline.
    expect(withRecord("roads", { deck_outline: [[0, 0], [1, 1]] }).kit.deckOutline).toBeUndefined();
  });

  it.each([
    ["a pavement beyond one end is laid over it", [[[62, -6], [100, -6], [100, 6], [62, 6]]], 1],
    ["a pavement farther than 60 m is left out", [[[130, -6], [160, -6], [160, 6], [130, 6]]], 0],
    ["no paving top", [], 0],
  ] as const)("paving top: %s", (_, rings, want) => {
    const { kit, points } = withRecord("apron1Roads", { paved: rings });
    expect(kit.pavingTops?.length ?? 0).toBe(want);
    const reach = Math.max(...points("concrete").map((p) => p[0]));
    expect(reach).toBeCloseTo(want ? 100 : 60 + APRON_M, 6);
  });

  it("a park arch sweeps the fascias down to the banks", () => {
    const flat = withRecord("kit", {}).points("bridge kit");
    const arched = withRecord("kit", { park_arch: true }).points("bridge kit");
    const lowest = (ps: number[][]) => Math.min(...ps.filter((p) => p[0] < 1).map((p) => p[1]));
    expect(lowest(arched)).toBeCloseTo(6 - PARK_ARCH_RISE * 60 - 0.3, 5);
    expect(lowest(flat)).toBeGreaterThan(lowest(arched));
  });

  it.each([
    // the ends' records, the water edges of the world, the banks read, the first abutment's foot and top
    ["no record, no edge: natural ground", undefined, [], ["natural", "natural"], 6 - 0.35 - BANK_SEAT_M, 6 - 0.35],
    ["the water edge's kind", undefined, [{ body: 0, kind: "pitched_stone" }], ["pitched_stone", "pitched_stone"], -1, 6 - 0.35],
    ["a quay named by the record, its own top", [{ bank: "quay", top_m: 5 }, {}], [{ body: 0, kind: "natural" }], ["quay", "natural"], -1, 5],
    // The basin's east side (ring 80 to 210 m) pitched, its west side (290 to 420 m) natural: each end takes the edge under it.
    ["each end the edge under it", undefined, [{ body: 0, kind: "pitched_stone", from: 80, to: 210 }, { body: 0, kind: "natural", from: 290, to: 420 }], ["natural", "pitched_stone"], 6 - 0.35 - BANK_SEAT_M, 6 - 0.35],
  ] as const)("ends: %s", (_, ends, edges, banks, foot, top) => {
    const { kit, points } = withRecord("walls", ends ? { ends } : {}, "steel_girder", { water_edges: edges });
    expect(kit.ends!.map((e) => e.bank)).toEqual(banks);
    const first = points("stone").filter((p) => p[0] < 30);
    expect(Math.min(...first.map((p) => p[1]))).toBeCloseTo(foot, 6);
    expect(Math.max(...first.map((p) => p[1]))).toBeCloseTo(top, 6);
  });

  it("a skew face turns the abutment to the bank's bearing; pitched stone slopes back", () => {
    const xs = (fields: Record<string, unknown>) => withRecord("walls", fields).points("stone").filter((p) => p[0] < 30).map((p) => p[0]);
    const square = xs({ ends: [{ bank: "quay" }, { bank: "quay" }] });
    const skew = xs({ ends: [{ bank: "quay", face: "skew", bearing_deg: 30 }, { bank: "quay" }] });
    expect(Math.max(...square) - Math.min(...square)).toBeCloseTo(1.5, 6);
    expect(Math.max(...skew) - Math.min(...skew)).toBeGreaterThan(1.5 + 4);
    const sloped = withRecord("walls", {}, "steel_girder", { water_edges: [{ body: 0, kind: "pitched_stone" }] }).points("stone").filter((p) => p[0] < 30);
    // The foot stands out under the deck, toward the water, as far as the wall is high.
    expect(Math.max(...sloped.map((p) => p[0]))).toBeCloseTo(6 - 0.35 + 1, 5);
    expect(Math.min(...sloped.map((p) => p[0]))).toBeCloseTo(-1.5, 6);
  });
});

describe("piers on their bearings", () => {
  // The kit pass's pieces at the pier's foot (1 m under the water, where nothing else stands) for a pier record.
  const footOf = (kind: string, pier: Record<string, unknown>) => {
    const { world, bridge } = bridgeWorld(0, kind);
    const kit = bridgeKit(world, { ...bridge, piers: [{ arc_m: 30, ...pier }] })!;
    const buckets = new Map<number, Bucket>();
    BRIDGE_PASS_BODIES.kit(kit, (m) => buckets.get(m) ?? (buckets.set(m, new Bucket(m)), buckets.get(m)!));
    const all: number[][] = [];
    for (const b of buckets.values()) { const p = b.positions.view(); for (let i = 0; i < p.length; i += 3) all.push([p[i], p[i + 1], p[i + 2]]); }
    return { kit, all, foot: all.filter((p) => p[1] < kit.floor - 0.9) };
  };
  // The direction the foot's points run along (their longest spread), as a unit vector pointing south-ish (z ≥ 0).
  const axisOf = (drawn: number[][]) => {
    // Each corner once: the triangles repeat some corners more than others.
    const points = [...new Map(drawn.map((p) => [p.map((v) => v.toFixed(4)).join(","), p])).values()];
    const mx = points.reduce((a, p) => a + p[0], 0) / points.length, mz = points.reduce((a, p) => a + p[2], 0) / points.length;
    let xx = 0, xz = 0, zz = 0;
    for (const p of points) { const dx = p[0] - mx, dz = p[2] - mz; xx += dx * dx; xz += dx * dz; zz += dz * dz; }
    const t = 0.5 * Math.atan2(2 * xz, xx - zz);
    const v = [Math.cos(t), Math.sin(t)];
    return v[1] < 0 ? [-v[0], -v[1]] : v;
  };
  // The deck runs along x, so square across it is along z (a bearing of 0° or 180°).
  const along = (deg: number) => { const b = (deg * Math.PI) / 180, v = [Math.sin(b), -Math.cos(b)]; return v[1] < 0 ? [-v[0], -v[1]] : v; };

  it.each(["steel_girder", "haunched_beam", "stone_arch", "tied_arch", "steel_truss", "deck_arch"])("a %s pier stands square without a bearing, along its bearing when skew, held at 60° from square", (kind) => {
    for (const [pier, want] of [
      [{}, along(0)],
      [{ bearing_deg: 0 }, along(0)],
      [{ bearing_deg: 30 }, along(30)],
      [{ bearing_deg: 210 }, along(30)],           // a bearing names a line: either way along it
      [{ bearing_deg: -25 }, along(-25)],
      [{ bearing_deg: 80 }, along(60)],            // near the deck's own line: held at the most a pier turns
      [{ bearing_deg: "north" }, along(0)],        // not a number: square
    ] as const) {
      const got = axisOf(footOf(kind, pier).foot);
      expect([got[0], got[1]].map((v) => Number(v.toFixed(3))), `${kind} ${JSON.stringify(pier)}`).toEqual(want.map((v) => Number((v + 0).toFixed(3))));
    }
  });

  it("a skew pier still spans the deck and carries it on its top", () => {
    const girders = 10 / 6 + 0.15;                  // the outer faces of the girders under the deck's thirds
    for (const bearing of [0, 40, 60]) {
      const { kit, all } = footOf("steel_girder", { bearing_deg: bearing });
      expect(kit.piers[0].stretch).toBeCloseTo(1 / Math.cos((bearing * Math.PI) / 180), 6);
      // The pier's top, under the girders' bottom, 1.15 m below the road, reaching past both girders across the deck.
      const top = all.filter((p) => Math.abs(p[0] - 30) < 8 && Math.abs(p[1] - (6 - 1.15)) < 1e-4);
      expect(top.length).toBeGreaterThanOrEqual(4);
      expect(Math.min(...top.map((p) => p[2]))).toBeLessThan(-girders);
      expect(Math.max(...top.map((p) => p[2]))).toBeGreaterThan(girders);
    }
  });
});
