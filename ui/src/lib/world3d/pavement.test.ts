import { describe, expect, it } from "vitest";
import type { FromWorker } from "./protocol";
import { WorldContext } from "./protocol";
import { BuildQueue } from "./queue";
import { buildPavementChunk, PAVEMENT_PARTS, wantedPavements, type PavementChunk } from "./pavement";
import { routeWorld } from "./fixtures.test-helpers";

const { top, edging, apron, kerbstone } = PAVEMENT_PARTS;

// One 250 m square at (1, 0): two top triangles folded along a seam whose
// vertices are baked twice, a kerbstone quad, an edging triangle and an
// apron triangle; vertex 11 is used by no triangle.
function chunk(extra: Partial<PavementChunk> = {}): PavementChunk {
  const p = [
    [250, 0, 0], [252, 0, 0], [250, 0, 2],        // 0–2: flat top, seam 1–2
    [252, 0, 0], [250, 0, 2], [252, 1, 2],        // 3–5: sloping top, seam duplicated
    [250, 0, 3], [252, 0, 3], [252, 0.15, 3.3],   // 6–8: kerbstone
    [250, 0.15, 3.3],                             // 9: kerbstone
    [250, -0.1, 5],                               // 10: apron
    [260, 0, 0],                                  // 11: unused
    [251, 0, 4],                                  // 12: edging
  ];
  const parts = [top, top, top, top, top, top, kerbstone, kerbstone, kerbstone, kerbstone, apron, top, edging];
  const pavings = [0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1];
  return {
    chunk_x: 1, chunk_z: 0,
    positions: Float32Array.from(p.flat()), uvs: new Float32Array(2 * p.length),
    indices: Uint16Array.from([0, 2, 1, 3, 4, 5, 6, 9, 7, 7, 9, 8, 10, 6, 7, 12, 7, 6]),
    parts: Uint8Array.from(parts), pavings: Uint8Array.from(pavings),
    paving_table: ["london-flags", "berlin-mosaic"],
    ...extra,
  };
}

const worldWith = (...pavements: PavementChunk[]) => routeWorld([[500, 0]], { pavements });
const colour = (m: { colors: Uint8Array }, i: number) => Array.from(m.colors.subarray(3 * i, 3 * i + 3));
const vertexAt = (m: { positions: Float32Array }, x: number, y: number, z: number) => {
  for (let i = 0; i < m.positions.length / 3; i++) if (m.positions[3 * i] === x && Math.abs(m.positions[3 * i + 1] - y) < 1e-6 && m.positions[3 * i + 2] === z) return i;
  return -1;
};

describe("pavement chunks", () => {
  it("splits the apron from the paved top and keeps only the vertices each uses", () => {
    const d = buildPavementChunk(worldWith(chunk()), { chunk_x: 1, chunk_z: 0, layers: [["london-flags", 3]] })!;
    expect(d.kinds).toEqual(["pavement", "apron"]);
    const [pave, apr] = d.meshes;
    expect(pave.positions.length / 3).toBe(11);  // all but the apron vertex and the unused one
    expect(apr.positions.length / 3).toBe(3);    // the apron triangle starts on the apron vertex
    expect(pave.indices).toBeInstanceOf(Uint16Array);
    expect(Math.max(...pave.indices)).toBe(10);
    for (const [i, m] of d.meshes.entries()) {
      expect(m.normals).toBeInstanceOf(Int16Array);
      const [cx, , cz, r] = d.spheres[i];
      for (let v = 0; v < m.positions.length / 3; v++) expect(Math.hypot(m.positions[3 * v] - cx, m.positions[3 * v + 2] - cz)).toBeLessThanOrEqual(r + 1e-4);
    }
    // Apron vertices are white, whatever their part.
    for (let v = 0; v < 3; v++) expect(colour(apr, v)).toEqual([255, 255, 255]);
  });

  it("flags top, kerbstone and paving layer in the colours", () => {
    const cases: { name: string; extra: Partial<PavementChunk>; layers: [string, number][]; expect: Record<string, number[]> }[] = [
      { name: "with a paving table", extra: {}, layers: [["london-flags", 3]],
        // top of a paving with a layer; top of a paving without one; kerbstone; edging
        expect: { "250,0,0": [255, 3, 255], "252,1,2": [255, 255, 255], "250,0,3": [255, 3, 0], "251,0,4": [0, 255, 255] } },
      { name: "without a paving table", extra: { paving_table: [] }, layers: [["london-flags", 3]],
        expect: { "250,0,0": [255, 255, 255], "252,1,2": [255, 255, 255], "250,0,3": [0, 0, 0], "251,0,4": [0, 0, 0] } },
    ];
    for (const c of cases) {
      const pave = buildPavementChunk(worldWith(chunk(c.extra)), { chunk_x: 1, chunk_z: 0, layers: c.layers })!.meshes[0];
      for (const [at, rgb] of Object.entries(c.expect)) {
        const [x, y, z] = at.split(",").map(Number);
        expect(colour(pave, vertexAt(pave, x, y, z)), `${c.name} at ${at}`).toEqual(rgb);
      }
    }
  });

  it("gives top vertices baked twice at one position one normal", () => {
    const pave = buildPavementChunk(worldWith(chunk()), { chunk_x: 1, chunk_z: 0 })!.meshes[0];
    const normal = (i: number) => Array.from(pave.normals.subarray(3 * i, 3 * i + 3));
    // Vertex 1 of the flat triangle and 3 of the sloping one stand at (252, 0, 0).
    const seam: number[] = [];
    for (let i = 0; i < pave.positions.length / 3; i++) if (pave.positions[3 * i] === 252 && pave.positions[3 * i + 1] === 0 && pave.positions[3 * i + 2] === 0) seam.push(i);
    expect(seam).toHaveLength(2);
    expect(normal(seam[0])).toEqual(normal(seam[1]));
    // It lies between straight up and the sloping face's normal; the lone corner keeps straight up.
    expect(normal(seam[0])[1]).toBeLessThan(32767);
    expect(normal(seam[0])[1]).toBeGreaterThan(0);
    expect(normal(vertexAt(pave, 250, 0, 0))).toEqual([0, 32767, 0]);
  });

  it("draws only the seen prefix when asked to", () => {
    const world = worldWith(chunk({ seen_index_count: 6, seen_position_count: 6 }));
    const seen = buildPavementChunk(world, { chunk_x: 1, chunk_z: 0, seenOnly: true })!;
    expect(seen.kinds).toEqual(["pavement"]);
    expect(seen.meshes[0].indices.length).toBe(6);
    const all = buildPavementChunk(world, { chunk_x: 1, chunk_z: 0 })!;
    expect(all.meshes[0].indices.length).toBe(15);
  });

  it("uses 32-bit indices from 65,535 used vertices on", () => {
    const strip = (n: number): PavementChunk => {
      const positions = new Float32Array(3 * n), indices: number[] = [];
      for (let i = 0; i < n; i++) positions.set([(i >> 1) * 0.001, 0, i & 1], 3 * i);
      for (let i = 0; i + 2 < n; i++) indices.push(i, i + 1, i + 2);
      return { chunk_x: 0, chunk_z: 0, positions, uvs: new Float32Array(2 * n), indices: Uint32Array.from(indices), parts: new Uint8Array(n), pavings: new Uint8Array(n) };
    };
    const cases: [number, typeof Uint16Array | typeof Uint32Array][] = [[65534, Uint16Array], [65535, Uint32Array], [70000, Uint32Array]];
    for (const [n, type] of cases) {
      const m = buildPavementChunk(worldWith(strip(n)), { chunk_x: 0, chunk_z: 0 })!.meshes[0];
      expect(m.positions.length / 3).toBe(n);
      expect(m.indices, `${n} vertices`).toBeInstanceOf(type);
    }
  });

  it("delivers nothing for a chunk that is not in the world, and builds an edited chunk given in the request", () => {
    const world = worldWith(chunk());
    expect(buildPavementChunk(world, { chunk_x: 5, chunk_z: 5 })).toBeUndefined();
    expect(buildPavementChunk(world, { chunk_x: 1, chunk_z: 0, tile: 2 })).toBeUndefined();
    const edited = buildPavementChunk(world, { chunk_x: 5, chunk_z: 5, chunk: chunk({ chunk_x: 5, chunk_z: 5 }) });
    expect(edited?.kinds).toEqual(["pavement", "apron"]);
    expect(new WorldContext(routeWorld([[10, 0]], { kind: "arena", pavements: [chunk()] })).pavement({ chunk_x: 1, chunk_z: 0 })).toBeUndefined();
  });

  it("answers pavement jobs from the worker's queue", () => {
    const posted: FromWorker[] = [];
    const steps: (() => void)[] = [];
    const queue = new BuildQueue({ post: (m) => posted.push(m), later: (f) => steps.push(f) });
    (queue as unknown as { ctx: WorldContext }).ctx = new WorldContext(worldWith(chunk()));
    queue.receive({ type: "pavement", id: 1, request: { chunk_x: 1, chunk_z: 0, tile: 0 } });
    queue.receive({ type: "pavement", id: 2, request: { chunk_x: 9, chunk_z: 9, tile: 0 } });
    while (steps.length) steps.shift()!();
    expect(posted.map((m) => [m.type, "id" in m ? m.id : 0, "delivery" in m && m.delivery !== undefined])).toEqual([["pavement", 1, true], ["pavement", 2, false]]);
  });

  it("wants the squares within 400 m of the rider, nearest centre first", () => {
    const sq = (x: number, z: number, tile?: number) => ({ ...chunk(), chunk_x: x, chunk_z: z, tile });
    const world = worldWith(sq(0, 0), sq(1, 0), sq(2, 0), sq(3, 0), sq(1, 2), sq(0, 0, 1));
    // The rider at (300, 100): square 2 begins 200 m away, square 3 450 m; (1, 2) begins just 400 m south.
    const got = wantedPavements(world, 300, 100).map((p) => `${p.chunk_x}:${p.chunk_z}:${p.tile ?? 0}`);
    expect(got).toEqual(["1:0:0", "0:0:0", "0:0:1", "2:0:0", "1:2:0"]);
  });
});
