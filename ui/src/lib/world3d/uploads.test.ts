import { describe, expect, it } from "vitest";
import type { ChunkMesh } from "./mesh";
import { ChunkUploads, UPLOAD_PIECE_BYTES, type UploadGl } from "./uploads";

// A context that records what reaches the GPU.
function fakeGl() {
  let next = 1;
  const bound = new Map<number, number | null>();
  const sizes = new Map<number, number>();
  const written = new Map<number, number>();
  const log: string[] = [];
  const pieces: number[] = [];
  const gl: UploadGl = {
    ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88e4,
    createBuffer: () => next++ as unknown as WebGLBuffer,
    deleteBuffer: (b) => { log.push(`delete ${b}`); sizes.delete(b as unknown as number); },
    bindBuffer: (t, b) => { bound.set(t, b as unknown as number | null); },
    bufferData: (t, size) => { sizes.set(bound.get(t)!, size as number); written.set(bound.get(t)!, 0); },
    bufferSubData: (t, offset, data, srcOffset, length) => {
      const b = bound.get(t)!;
      const bytes = length * (data as Float32Array).BYTES_PER_ELEMENT;
      expect(offset).toBe(written.get(b));                              // pieces in order, no gaps
      expect(srcOffset * (data as Float32Array).BYTES_PER_ELEMENT).toBe(offset);
      expect(offset + bytes).toBeLessThanOrEqual(sizes.get(b)!);         // never past the allocation
      written.set(b, offset + bytes);
      pieces.push(bytes);
    },
    bindVertexArray: (v) => { log.push(`vao ${v}`); },
  };
  return { gl, sizes, written, log, pieces };
}

function mesh(vertices: number, indices: number): ChunkMesh {
  return {
    material: 0,
    positions: new Float32Array(vertices * 3), colors: new Uint8Array(vertices * 3), uvs: new Float32Array(vertices * 2),
    normals: new Int16Array(vertices * 3), indices: vertices > 65535 ? new Uint32Array(indices) : new Uint16Array(indices),
  };
}

describe("chunk uploads", () => {
  it("writes a large delivery in pieces of at most 1 MiB, at most 4 MiB a frame, then makes its geometries", () => {
    const f = fakeGl();
    let resets = 0;
    const uploads = new ChunkUploads(f.gl, () => resets++);
    const big = mesh(200_000, 600_000);        // 2.4 MB positions, 2.4 MB indices (32-bit)
    const small = mesh(100, 300);
    const ticket = uploads.enqueue([big, small], [[1, 2, 3, 40], [0, 0, 0, 5]]);
    const total = ticket.arrays.reduce((a, w) => a + w.bytes, 0);
    expect(ticket.arrays).toHaveLength(10);

    const frames: number[] = [];
    while (uploads.pending) frames.push(uploads.step());
    expect(frames.reduce((a, b) => a + b, 0)).toBe(total);
    expect(frames.slice(0, -1).every((b) => b === 4 * 1024 * 1024)).toBe(true);
    expect(Math.max(...f.pieces)).toBeLessThanOrEqual(UPLOAD_PIECE_BYTES);
    // Every buffer allocated once at full size and written whole.
    expect([...f.sizes.values()]).toEqual(ticket.arrays.map((w) => w.bytes));
    expect([...f.written.values()]).toEqual(ticket.arrays.map((w) => w.bytes));
    expect(f.log.filter((l) => l.startsWith("vao")).length).toBe(frames.length);   // cleared before each step's first write
    expect(resets).toBe(frames.length);

    expect(ticket.done).toBe(true);
    const [g0, g1] = ticket.geometries!;
    expect(g0.index!.count).toBe(600_000);
    expect(g0.getAttribute("position").count).toBe(200_000);
    expect((g0.getAttribute("color") as unknown as { normalized: boolean }).normalized).toBe(true);
    expect(g0.boundingSphere!.radius).toBe(40);
    expect(g1.boundingSphere!.radius).toBe(5);
    expect(big.positions.length).toBe(600_000);          // the caller's mesh is untouched; the ticket let go of its arrays
    expect(ticket.arrays.every((w) => w.array.data.length === 0)).toBe(true);
  });

  it("cuts a piece to whole elements but writes at least one element when the budget is smaller", () => {
    const f = fakeGl();
    const uploads = new ChunkUploads(f.gl);
    uploads.enqueueBuffers([{ data: new Float32Array(10) }]);
    expect(uploads.step(10)).toBe(8);
    expect(uploads.step(2)).toBe(4);
    expect(uploads.step(1000)).toBe(28);
    expect(uploads.pending).toBe(0);
    expect(uploads.step()).toBe(0);
  });

  it("serves tickets in order and deletes the buffers of a cancelled or released one", () => {
    const f = fakeGl();
    const uploads = new ChunkUploads(f.gl);
    const a = uploads.enqueue([mesh(10, 30)], [[0, 0, 0, 1]]);
    const b = uploads.enqueue([mesh(10, 30)], [[0, 0, 0, 1]]);
    uploads.step(16);                                   // a's buffers exist, b's do not yet
    expect(a.done).toBe(false);
    uploads.cancel(a);
    expect(f.log.filter((l) => l.startsWith("delete"))).toHaveLength(5);
    while (uploads.pending) uploads.step();
    expect(b.done).toBe(true);
    expect(a.done).toBe(false);
    expect(uploads.release(b.geometries![0])).toBe(true);
    expect(uploads.release(b.geometries![0])).toBe(false);
    expect(f.log.filter((l) => l.startsWith("delete"))).toHaveLength(10);
  });
});
