// The kit's design atlases: each image fetched and decoded once per design,
// kind and size, and made into a texture once; a failed fetch is forgotten,
// so the next material asking for it tries again.
import * as THREE from "three";

const files = import.meta.glob<string>("./kit/**/*.webp", { query: "?url", import: "default", eager: true });

// A jersey print, a frame's colour or a frame's finish at an atlas size.
export type AtlasKind = "design" | "frame" | "finish";
export const atlasKey = (design: string, kind: AtlasKind, size: number): string =>
  kind === "design" ? `designs/${design}-${size}` : kind === "frame" ? `frames/${design}-${size}` : `frames/${design}-finish-${size}`;

const images = new Map<string, Promise<ImageBitmap>>();
const textures = new Map<string, Promise<THREE.Texture>>();

async function decode(key: string): Promise<ImageBitmap> {
  const url = files[`./kit/${key}.webp`];
  if (!url) throw new Error(`design atlas: ${key} answered 404`);
  const r = await fetch(url);
  if (!r.ok) throw new Error(`design atlas: ${key} answered ${r.status}`);
  if (typeof createImageBitmap !== "function") throw new Error("design atlas: nothing here decodes an image");
  return createImageBitmap(await r.blob(), { imageOrientation: "none", premultiplyAlpha: "none", colorSpaceConversion: "none" });
}

export function atlasImage(key: string): Promise<ImageBitmap> {
  let p = images.get(key);
  if (!p) {
    p = decode(key);
    images.set(key, p);
    p.catch(() => images.delete(key));
  }
  return p;
}

// The texture of an atlas: sRGB for colours, no colour space for a finish; not flipped, mipmapped, trilinear, anisotropy 8.
export function atlasTexture(design: string, kind: AtlasKind, size: number): Promise<THREE.Texture> {
  const key = atlasKey(design, kind, size);
  let p = textures.get(key);
  if (!p) {
    p = atlasImage(key).then((image) => {
      const t = new THREE.Texture(image);
      t.name = key;
      t.colorSpace = kind === "finish" ? THREE.NoColorSpace : THREE.SRGBColorSpace;
      t.premultiplyAlpha = false;
      return sampled(t);
    });
    textures.set(key, p);
    p.catch(() => textures.delete(key));
  }
  return p;
}

// How every texture of the figures is sampled: not flipped, mipmapped, trilinear, anisotropy 8.
export function sampled<T extends THREE.Texture>(t: T, wrap?: THREE.Wrapping): T {
  t.flipY = false;
  if (wrap !== undefined) t.wrapS = t.wrapT = wrap;
  t.generateMipmaps = true;
  t.minFilter = THREE.LinearMipmapLinearFilter;
  t.magFilter = THREE.LinearFilter;
  t.anisotropy = 8;
  t.needsUpdate = true;
  return t;
}

// Whether the interface ships an atlas (a kit may name a design that has none).
export const hasAtlas = (design: string, kind: AtlasKind, size: number) => `./kit/${atlasKey(design, kind, size)}.webp` in files;
