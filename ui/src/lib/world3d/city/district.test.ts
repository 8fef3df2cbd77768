// The shipped city district: what it holds, and that it builds the same
// geometry every time, in any worker.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { readWorldFile } from "../../world/read";
import { isLoopingWorld, routeLength } from "../../world/queries";
import { WorldContext } from "../protocol";
import { LANDMARK_BUILDERS } from "./landmarks";
import { ROOF_SHAPES } from "./facade";

const worlds = join(__dirname, "../../../../../worlds");
const bytes = () => new Uint8Array(readFileSync(join(worlds, "city.qmw")));

describe("the city district", () => {
  const world = readWorldFile(bytes(), { pregrade: false });
  it("is a 3–6 km loop through three quarters and a mountain hamlet with corners, shops, every roof shape and its landmarks", () => {
    const length = routeLength(world);
    expect(length).toBeGreaterThan(3000);
    expect(length).toBeLessThan(6000);
    expect(isLoopingWorld(world)).toBe(true);
    const b = world.buildings as { vernacular?: string; corner?: boolean; use_class: string; roof_shape?: string; parts: { roof_shape?: string }[] }[];
    expect(new Set(b.map((x) => x.vernacular ?? world.vernacular_default))).toEqual(new Set(["berlin", "paris", "london", "vinschgau"]));
    expect(b.filter((x) => x.corner).length).toBeGreaterThan(20);
    expect(b.filter((x) => ["mixed", "retail", "commercial"].includes(x.use_class)).length).toBeGreaterThan(40);
    const shapes = new Set(b.flatMap((x) => [x.roof_shape, ...x.parts.map((p) => p.roof_shape)]).filter(Boolean));
    for (const s of ROOF_SHAPES.filter((r) => r !== "mansard")) expect(shapes.has(s), s).toBe(true);   // mansards come of Paris's flat roofs
    const placed = world.landmarks.map((l: { key: string }) => l.key);
    for (const k of placed) expect(LANDMARK_BUILDERS[k], k).toBeDefined();
    // Every builder's landmark stands in the district but the telling members built since, not placed yet.
    expect(Object.keys(LANDMARK_BUILDERS).filter((k) => !placed.includes(k)).sort()).toEqual(["30-st-mary-axe", "eiffel-tower", "fontaine-de-varsovie", "friedensengel", "maximilianeum", "tower-bridge", "wellington-barracks", "westminster-bridge"]);
    expect(bytes().length).toBeLessThan(3 * 1024 * 1024);
  });

  it("holds its television tower and its glass tower in the skyline group, each shown while its chunk is away", () => {
    const ctx = new WorldContext(world);
    const sky = ctx.skyline({ vernacular: "berlin" })!;
    const tower = world.landmarks.findIndex((l: { key: string }) => l.key === "fernsehturm");
    const spans = sky.spans.map((s) => s.building);
    expect(spans).toContain(-1 - tower);
    expect(spans).toContain(world.buildings.findIndex((b: { skyline_tower?: unknown }) => b.skyline_tower === true));
    for (const s of sky.spans) expect(s.chunkKey !== null && s.count > 0).toBe(true);
  });

  it("builds byte-identical chunk geometry twice over, in two workers' contexts", () => {
    const digest = (ctx: WorldContext) => {
      const h = createHash("sha256");
      for (const key of ctx.chunkPlan.keys().slice(0, 2)) {
        const d = ctx.chunk({ chunk: key, detail: "standard", vernacular: "berlin" })!;
        for (const m of [...d.meshes, ...d.turning.flatMap((t) => [...t.wheel, ...t.gondola])]) {
          h.update(String(m.material));
          for (const a of [m.positions, m.colors, m.uvs, m.normals, m.indices, m.windowKeys, m.laid]) if (a) h.update(new Uint8Array(a.buffer, a.byteOffset, a.byteLength));
        }
      }
      return h.digest("hex");
    };
    const a = digest(WorldContext.fromBytes(bytes())), b = digest(WorldContext.fromBytes(bytes()));
    expect(a).toBe(b);
  }, 60_000);
});
