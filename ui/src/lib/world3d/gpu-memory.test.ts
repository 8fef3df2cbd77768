import { describe, expect, it } from "vitest";
import { GpuMemory } from "./gpu-memory";

const TEXTURE_2D = 0x0de1, RGBA = 0x1908, RGBA8 = 0x8058, UNSIGNED_BYTE = 0x1401, HALF_FLOAT = 0x140b;

// A context that does nothing but take the calls the account wraps.
function account(): { memory: GpuMemory; gl: Record<string, (...a: unknown[]) => void> } {
  const gl: Record<string, (...a: unknown[]) => void> = {};
  for (const name of ["bindBuffer", "bufferData", "deleteBuffer", "bindTexture", "texStorage2D", "texStorage3D", "texImage2D", "texImage3D", "compressedTexImage2D", "deleteTexture", "bindRenderbuffer", "renderbufferStorage", "renderbufferStorageMultisample", "deleteRenderbuffer"]) gl[name] = () => {};
  const memory = new GpuMemory();
  memory.wrap(gl as unknown as WebGL2RenderingContext);
  return { memory, gl };
}

describe("texture images in the GPU memory account", () => {
  it.each([
    { name: "sized by its arguments", args: [TEXTURE_2D, 0, RGBA8, 64, 32, 0, RGBA, UNSIGNED_BYTE, null], bytes: 64 * 32 * 4 },
    { name: "from a canvas, sized by the canvas", args: [TEXTURE_2D, 0, RGBA, RGBA, UNSIGNED_BYTE, { width: 128, height: 64 }], bytes: 128 * 64 * 4 },
    { name: "from an image, sized by its natural size", args: [TEXTURE_2D, 0, RGBA, RGBA, HALF_FLOAT, { naturalWidth: 256, naturalHeight: 256, width: 10, height: 10 }], bytes: 256 * 256 * 8 },
    { name: "from a video frame, sized by the video", args: [TEXTURE_2D, 0, RGBA, RGBA, UNSIGNED_BYTE, { videoWidth: 320, videoHeight: 180, width: 0, height: 0 }], bytes: 320 * 180 * 4 },
    { name: "of a level past the first, not counted", args: [TEXTURE_2D, 1, RGBA, RGBA, UNSIGNED_BYTE, { width: 128, height: 64 }], bytes: 0 },
  ])("$name", ({ args, bytes }) => {
    const { memory, gl } = account();
    gl.bindTexture(TEXTURE_2D, {});
    gl.texImage2D(...args);
    expect(memory.textureBytes).toBe(bytes);
  });
});
