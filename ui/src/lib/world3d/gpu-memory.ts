// The GPU memory account: buffer and texture bytes, kept by wrapping the
// WebGL context's allocation calls, and the peak of their sum.

const GL = {
  R8: 0x8229, RED: 0x1903, LUMINANCE: 0x1909, ALPHA: 0x1906, STENCIL_INDEX8: 0x8d48,
  RG8: 0x822b, R16F: 0x822d, DEPTH_COMPONENT16: 0x81a5,
  R32F: 0x822e, RG16F: 0x822f, DEPTH_COMPONENT24: 0x81a6, DEPTH_COMPONENT32F: 0x8cac, DEPTH24_STENCIL8: 0x88f0,
  RGB16F: 0x881b, RG32F: 0x8230, RGBA16F: 0x881a, RGB32F: 0x8815, RGBA32F: 0x8814,
  RGBA: 0x1908, FLOAT: 0x1406, HALF_FLOAT: 0x140b, TEXTURE_3D: 0x806f,
};

export function bytesPerTexel(internalFormat: number, type?: number): number {
  switch (internalFormat) {
    case GL.R8: case GL.RED: case GL.LUMINANCE: case GL.ALPHA: case GL.STENCIL_INDEX8: return 1;
    case GL.RG8: case GL.R16F: case GL.DEPTH_COMPONENT16: return 2;
    case GL.R32F: case GL.RG16F: case GL.DEPTH_COMPONENT24: case GL.DEPTH_COMPONENT32F: case GL.DEPTH24_STENCIL8: return 4;
    case GL.RGB16F: return 6;
    case GL.RG32F: case GL.RGBA16F: return 8;
    case GL.RGB32F: return 12;
    case GL.RGBA32F: return 16;
    case GL.RGBA: return type === GL.FLOAT ? 16 : type === GL.HALF_FLOAT ? 8 : 4;
    default: return 4;
  }
}

// Bytes of a texture's mip levels: levels halve width and height, and depth
// for 3D textures (not for 2D arrays).
export function storageBytes(levels: number, w: number, h: number, d: number, perTexel: number, halveDepth: boolean): number {
  let total = 0;
  for (let l = 0; l < levels; l++) {
    total += Math.max(1, w >> l) * Math.max(1, h >> l) * (halveDepth ? Math.max(1, d >> l) : d) * perTexel;
  }
  return total;
}

export class GpuMemory {
  bufferBytes = 0;
  textureBytes = 0;
  peakBytes = 0;
  private buffers = new Map<WebGLBuffer, number>();
  private textures = new Map<WebGLTexture | WebGLRenderbuffer, number>();

  private note(): void {
    this.peakBytes = Math.max(this.peakBytes, this.bufferBytes + this.textureBytes);
  }
  setBuffer(buffer: WebGLBuffer, bytes: number): void {
    this.bufferBytes += bytes - (this.buffers.get(buffer) ?? 0);
    this.buffers.set(buffer, bytes);
    this.note();
  }
  deleteBuffer(buffer: WebGLBuffer): void {
    this.bufferBytes -= this.buffers.get(buffer) ?? 0;
    this.buffers.delete(buffer);
  }
  setTexture(texture: WebGLTexture | WebGLRenderbuffer, bytes: number, add = false): void {
    const before = this.textures.get(texture) ?? 0;
    const now = add ? before + bytes : bytes;
    this.textureBytes += now - before;
    this.textures.set(texture, now);
    this.note();
  }
  deleteTexture(texture: WebGLTexture | WebGLRenderbuffer): void {
    this.textureBytes -= this.textures.get(texture) ?? 0;
    this.textures.delete(texture);
  }
  text(): string {
    const mb = (b: number) => (b / 1048576).toFixed(1);
    return `gpu ${mb(this.bufferBytes + this.textureBytes)} MB (geometry ${mb(this.bufferBytes)}, textures ${mb(this.textureBytes)})   peak ${mb(this.peakBytes)} MB`;
  }

  // Wraps a context's calls so every allocation is counted.
  wrap(gl: WebGL2RenderingContext): void {
    const account = this;
    const boundBuffer = new Map<number, WebGLBuffer | null>();
    const boundTexture = new Map<number, WebGLTexture | null>();
    let boundRenderbuffer: WebGLRenderbuffer | null = null;
    const g = gl as unknown as Record<string, (...a: unknown[]) => unknown>;
    const hook = (name: string, after: (...a: unknown[]) => void) => {
      const original = g[name]?.bind(gl);
      if (!original) return;
      g[name] = (...a: unknown[]) => { const r = original(...a); after(...a); return r; };
    };
    // Binds come with every draw: hooked without gathering their arguments.
    const hookBind = (name: string, after: (target: number, o: unknown) => void) => {
      const original = g[name]?.bind(gl) as ((target: number, o: unknown) => void) | undefined;
      if (!original) return;
      g[name] = ((target: number, o: unknown) => { original(target, o); after(target, o); }) as (...a: unknown[]) => unknown;
    };
    hookBind("bindBuffer", (target, b) => boundBuffer.set(target, b as WebGLBuffer | null));
    hook("bufferData", (target, data) => {
      const b = boundBuffer.get(target as number);
      if (!b) return;
      const bytes = typeof data === "number" ? data : (data as ArrayBufferView | null)?.byteLength ?? 0;
      account.setBuffer(b, bytes);
    });
    hook("deleteBuffer", (b) => b && account.deleteBuffer(b as WebGLBuffer));
    hookBind("bindTexture", (target, t) => boundTexture.set(target, t as WebGLTexture | null));
    hook("texStorage2D", (target, levels, fmt, w, h) => {
      const t = boundTexture.get(target as number);
      if (t) account.setTexture(t, storageBytes(levels as number, w as number, h as number, 1, bytesPerTexel(fmt as number), false));
    });
    hook("texStorage3D", (target, levels, fmt, w, h, d) => {
      const t = boundTexture.get(target as number);
      if (t) account.setTexture(t, storageBytes(levels as number, w as number, h as number, d as number, bytesPerTexel(fmt as number), target === GL.TEXTURE_3D));
    });
    hook("texImage2D", (...a) => {
      const [target, level, fmt] = a;
      const t = boundTexture.get(target as number) ?? boundTexture.get(0x8513);
      if (!t || level !== 0) return;
      // (target, level, internal format, format, type, source): the size is the source's.
      if (a.length === 6) {
        const size = sourceSize(a[5]);
        if (size) account.setTexture(t, size[0] * size[1] * bytesPerTexel(fmt as number, a[4] as number));
        return;
      }
      const [, , , w, h, , , type] = a;
      if (typeof w === "number" && typeof h === "number") account.setTexture(t, w * h * bytesPerTexel(fmt as number, type as number));
    });
    hook("texImage3D", (target, level, fmt, w, h, d, border, format, type) => {
      const t = boundTexture.get(target as number);
      if (!t || level !== 0) return;
      void border; void format;
      account.setTexture(t, (w as number) * (h as number) * (d as number) * bytesPerTexel(fmt as number, type as number));
    });
    hook("compressedTexImage2D", (target, level, fmt, w, h, border, data) => {
      const t = boundTexture.get(target as number);
      void fmt; void w; void h; void border;
      if (t && level === 0) account.setTexture(t, (data as ArrayBufferView)?.byteLength ?? 0);
    });
    hook("deleteTexture", (t) => t && account.deleteTexture(t as WebGLTexture));
    hookBind("bindRenderbuffer", (_target, r) => { boundRenderbuffer = r as WebGLRenderbuffer | null; });
    hook("renderbufferStorage", (_target, fmt, w, h) => boundRenderbuffer && account.setTexture(boundRenderbuffer, (w as number) * (h as number) * bytesPerTexel(fmt as number)));
    hook("renderbufferStorageMultisample", (_target, samples, fmt, w, h) => boundRenderbuffer && account.setTexture(boundRenderbuffer, (samples as number) * (w as number) * (h as number) * bytesPerTexel(fmt as number)));
    hook("deleteRenderbuffer", (r) => r && account.deleteTexture(r as WebGLRenderbuffer));
  }
}

// The pixel size of what a texture image is made from (an image, canvas, video frame, bitmap or image data).
function sourceSize(source: unknown): [number, number] | undefined {
  const o = source as { naturalWidth?: number; naturalHeight?: number; videoWidth?: number; videoHeight?: number; width?: number; height?: number } | null;
  if (!o) return undefined;
  const w = o.naturalWidth || o.videoWidth || o.width, h = o.naturalHeight || o.videoHeight || o.height;
  return typeof w === "number" && typeof h === "number" ? [w, h] : undefined;
}
