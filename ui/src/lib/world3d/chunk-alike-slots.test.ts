import { describe, expect, it } from "vitest";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { readWorldFile } from "../world/read";
import { ChunkBuilder, ChunkPlan } from "./chunk";
import { makeChunkMaterials } from "./city/materials";
import { ALIKE_FINE_KINDS, FIXED_SLOTS, FINE_KINDS } from "./city/slots";

// What decides how a chunk material draws: the program and every value it is given.
const drawing = (m: ReturnType<typeof makeChunkMaterials>[number]) => ({
  color: m.color.getHex(), base: m.userData.base.getHex(), roughness: m.roughness, metalness: m.metalness, side: m.side, transparent: m.transparent, opacity: m.opacity,
  map: m.map, emissive: m.emissive.getHex(), shadowless: m.userData.shadowless, unshadowed: m.userData.unshadowed,
  program: m.customProgramCacheKey(), compile: String(m.onBeforeCompile), defines: JSON.stringify(m.defines ?? {}),
});

describe("the fine slots a near chunk joins into one draw", () => {
  it("are fine kinds whose materials draw alike, and the railing (a little metallic) is not among them", () => {
    const materials = makeChunkMaterials(FIXED_SLOTS);
    const of = (kind: string) => drawing(materials[FIXED_SLOTS.findIndex((s) => s.kind === kind)]);
    const kinds = [...ALIKE_FINE_KINDS];
    for (const k of kinds) {
      expect(FINE_KINDS.has(k)).toBe(true);
      expect(of(k)).toEqual(of(kinds[0]));
    }
    expect(ALIKE_FINE_KINDS.has("railing")).toBe(false);
    expect(of("railing")).not.toEqual(of(kinds[0]));
  });

  const world = readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/city.qmw"))), { pregrade: false });
  const builder = new ChunkBuilder(new ChunkPlan(world));
  // Triangles by kind of slot (fine or not), and the meshes of each.
  const tally = (d: ReturnType<ChunkBuilder["build"]>, kindOf: (slot: number) => string) => {
    const tris = new Map<string, number>(), meshes = new Map<string, number>();
    for (const m of d.meshes) {
      const k = `${m.fine ? "fine " : ""}${kindOf(m.material)}`;
      tris.set(k, (tris.get(k) ?? 0) + m.indices.length / 3);
      meshes.set(k, (meshes.get(k) ?? 0) + 1);
    }
    return { tris, meshes };
  };
  const alike = (slot: number) => (ALIKE_FINE_KINDS.has(builder.slots[slot].kind) ? "alike" : builder.slots[slot].kind);

  it.each([
    { name: "joined over its cells", options: { detail: "rich", joinWalls: true, joinCells: true } },
    { name: "with its walls joined, cell by cell", options: { detail: "rich", joinWalls: true } },
  ])("$name, draws its doors, trim, ornament and signs as one fine mesh a cell, keeping every triangle and every other slot", ({ options }) => {
    for (const chunk of [0, 1, 2]) {
      const apart = builder.build(chunk, { detail: "rich" }), joined = builder.build(chunk, options);
      const before = tally(apart, alike), after = tally(joined, alike);
      // The kinds the chunk draws apart (more than one of them), each triangle of them kept.
      const kindsApart = new Set(apart.meshes.filter((m) => ALIKE_FINE_KINDS.has(builder.slots[m.material].kind)).map((m) => builder.slots[m.material].kind));
      expect(kindsApart.size).toBeGreaterThan(1);
      expect(after.tris.get("fine alike")).toBe(before.tris.get("fine alike"));
      // One slot holds them all in the joined chunk.
      const slotsAfter = new Set(joined.meshes.filter((m) => ALIKE_FINE_KINDS.has(builder.slots[m.material].kind)).map((m) => m.material));
      expect(slotsAfter.size).toBe(1);
      expect(joined.meshes.filter((m) => slotsAfter.has(m.material)).every((m) => m.fine)).toBe(true);
      // The railing and glass stay their own.
      for (const k of ["fine railing", "glass"]) expect(after.tris.get(k)).toBe(before.tris.get(k));
    }
  });
});
