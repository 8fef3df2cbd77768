// Chunk uploads: delivered geometry goes to the GPU a slice at a time so a
// large delivery never stalls a frame. A ticket first allocates one static
// buffer per array at full size, then bytes are written in pieces of at most
// 1 MiB (and at most what is left of the frame's budget), cut to whole
// elements; when every array is written the geometries are made over those
// buffers and the typed arrays are let go.

import * as THREE from "three";
import type { ChunkMesh, Sphere } from "./mesh";

export const UPLOAD_PIECE_BYTES = 1024 * 1024;
export const UPLOAD_BYTES_PER_FRAME = 4 * 1024 * 1024;

// The part of a WebGL 2 context the uploads use (a fake one in tests).
export interface UploadGl {
  readonly ARRAY_BUFFER: number;
  readonly ELEMENT_ARRAY_BUFFER: number;
  readonly STATIC_DRAW: number;
  createBuffer(): WebGLBuffer | null;
  deleteBuffer(buffer: WebGLBuffer | null): void;
  bindBuffer(target: number, buffer: WebGLBuffer | null): void;
  bufferData(target: number, size: GLsizeiptr, usage: number): void;
  bufferSubData(target: number, dstByteOffset: GLintptr, srcData: ArrayBufferView, srcOffset: number, length: number): void;
  bindVertexArray(vao: WebGLVertexArrayObject | null): void;
}

const GL_BYTE_TYPES = { FLOAT: 0x1406, UNSIGNED_BYTE: 0x1401, SHORT: 0x1402, UNSIGNED_SHORT: 0x1403, UNSIGNED_INT: 0x1405 };

type Elements = Float32Array | Uint8Array | Int16Array | Uint16Array | Uint32Array;

export interface UploadArray {
  data: Elements;
  index?: boolean;     // an element array (triangle indices)
}

interface Written { array: UploadArray; buffer?: WebGLBuffer; offset: number; bytes: number }

export interface UploadTicket {
  readonly arrays: Written[];
  done: boolean;
  cancelled: boolean;
  // Filled when a ticket of meshes is done: one geometry per mesh.
  geometries?: THREE.BufferGeometry[];
  readonly meshes?: { mesh: ChunkMesh; sphere: Sphere; first: number; count: number }[];
}

function glType(a: Elements): number {
  if (a instanceof Float32Array) return GL_BYTE_TYPES.FLOAT;
  if (a instanceof Uint8Array) return GL_BYTE_TYPES.UNSIGNED_BYTE;
  if (a instanceof Int16Array) return GL_BYTE_TYPES.SHORT;
  if (a instanceof Uint16Array) return GL_BYTE_TYPES.UNSIGNED_SHORT;
  return GL_BYTE_TYPES.UNSIGNED_INT;
}

// The arrays of one mesh in upload order: position, colour, uv, normal, the
// optional window keys, pane sizes and laid masonry, then the indices.
function meshArrays(m: ChunkMesh): UploadArray[] {
  const extra = m as ChunkMesh & { windowKeys?: Uint8Array; paneSizes?: Uint8Array; laid?: Uint8Array };
  const arrays: UploadArray[] = [{ data: m.positions }, { data: m.colors }, { data: m.uvs }, { data: m.normals }];
  for (const a of [extra.windowKeys, extra.paneSizes, extra.laid]) if (a) arrays.push({ data: a });
  arrays.push({ data: m.indices, index: true });
  return arrays;
}

export class ChunkUploads {
  private queue: UploadTicket[] = [];
  private owned = new WeakMap<THREE.BufferGeometry, WebGLBuffer[]>();

  // `resetState` lets the renderer forget the bindings a step changed behind its back.
  constructor(private gl: UploadGl, private resetState: () => void = () => {}) {}

  get pending(): number { return this.queue.length; }

  enqueueBuffers(arrays: UploadArray[]): UploadTicket {
    const ticket: UploadTicket = { arrays: arrays.map((array) => ({ array, offset: 0, bytes: array.data.byteLength })), done: false, cancelled: false };
    this.queue.push(ticket);
    return ticket;
  }

  enqueue(meshes: ChunkMesh[], spheres: Sphere[]): UploadTicket {
    const arrays: UploadArray[] = [];
    const parts = meshes.map((mesh, i) => {
      const list = meshArrays(mesh);
      const first = arrays.length;
      arrays.push(...list);
      return { mesh, sphere: spheres[i], first, count: list.length };
    });
    const ticket = this.enqueueBuffers(arrays) as UploadTicket & { meshes: typeof parts };
    (ticket as { meshes?: typeof parts }).meshes = parts;
    return ticket;
  }

  // Writes up to `budget` bytes, tickets in order; returns the bytes written.
  step(budget = UPLOAD_BYTES_PER_FRAME): number {
    const gl = this.gl;
    let left = budget, wrote = 0;
    while (left > 0 && this.queue.length) {
      const ticket = this.queue[0];
      if (wrote === 0) gl.bindVertexArray(null);
      for (const w of ticket.arrays) {
        if (w.buffer) continue;
        const target = w.array.index ? gl.ELEMENT_ARRAY_BUFFER : gl.ARRAY_BUFFER;
        w.buffer = gl.createBuffer() ?? undefined;
        gl.bindBuffer(target, w.buffer ?? null);
        gl.bufferData(target, w.bytes, gl.STATIC_DRAW);
      }
      const w = ticket.arrays.find((a) => a.offset < a.bytes);
      if (w) {
        const size = w.array.data.BYTES_PER_ELEMENT;
        const fit = Math.floor(Math.min(UPLOAD_PIECE_BYTES, left, w.bytes - w.offset) / size) * size;
        if (fit === 0 && wrote > 0) break;       // the rest of the budget holds no whole element
        const piece = Math.max(size, fit);
        const target = w.array.index ? gl.ELEMENT_ARRAY_BUFFER : gl.ARRAY_BUFFER;
        gl.bindBuffer(target, w.buffer ?? null);
        gl.bufferSubData(target, w.offset, w.array.data, w.offset / size, piece / size);
        w.offset += piece;
        left -= piece;
        wrote += piece;
      }
      if (ticket.arrays.every((a) => a.offset >= a.bytes)) {
        this.queue.shift();
        this.finish(ticket);
      }
    }
    if (wrote > 0) {
      gl.bindBuffer(gl.ARRAY_BUFFER, null);
      this.resetState();
    }
    return wrote;
  }

  private finish(ticket: UploadTicket): void {
    ticket.done = true;
    if (ticket.meshes) {
      ticket.geometries = ticket.meshes.map(({ mesh, sphere, first, count }) => {
        const own = ticket.arrays.slice(first, first + count);
        const g = new THREE.BufferGeometry();
        const attr = (w: Written, itemSize: number, normalized: boolean) =>
          new THREE.GLBufferAttribute(w.buffer!, glType(w.array.data), itemSize, w.array.data.BYTES_PER_ELEMENT as 1 | 2 | 4, w.array.data.length / itemSize, normalized);
        const names: [string, number, boolean][] = [["position", 3, false], ["color", 3, true], ["uv", 2, false], ["normal", 3, true]];
        const extra = mesh as ChunkMesh & { windowKeys?: Uint8Array; paneSizes?: Uint8Array; laid?: Uint8Array };
        if (extra.windowKeys) names.push(["windowKey", 3, false]);
        if (extra.paneSizes) names.push(["paneSize", 2, false]);
        if (extra.laid) names.push(["laid", 3, false]);
        names.forEach(([name, itemSize, normalized], i) => g.setAttribute(name, attr(own[i], itemSize, normalized) as unknown as THREE.BufferAttribute));
        g.setIndex(attr(own[own.length - 1], 1, false) as unknown as THREE.BufferAttribute);
        g.setDrawRange(0, mesh.indices.length);
        g.boundingSphere = new THREE.Sphere(new THREE.Vector3(sphere[0], sphere[1], sphere[2]), sphere[3]);
        this.owned.set(g, own.map((w) => w.buffer!).filter(Boolean));
        return g;
      });
    }
    // The GPU holds the bytes now: let the typed arrays go.
    for (const w of ticket.arrays) w.array.data = new Float32Array(0);
  }

  cancel(ticket: UploadTicket): void {
    this.cancelBuffers(ticket);
    if (ticket.geometries) for (const g of ticket.geometries) this.owned.delete(g);
  }

  cancelBuffers(ticket: UploadTicket): void {
    this.queue = this.queue.filter((t) => t !== ticket);
    ticket.cancelled = true;
    for (const w of ticket.arrays) {
      if (w.buffer) this.gl.deleteBuffer(w.buffer);
      w.buffer = undefined;
    }
  }

  // Everything queued is dropped (a restored context: the buffers are gone anyway).
  cancelAll(): void {
    for (const t of [...this.queue]) this.cancelBuffers(t);
  }

  // Deletes the GPU buffers of an installed geometry; false when it has none of ours.
  release(geometry: THREE.BufferGeometry): boolean {
    const buffers = this.owned.get(geometry);
    if (!buffers) return false;
    for (const b of buffers) this.gl.deleteBuffer(b);
    this.owned.delete(geometry);
    return true;
  }
}
