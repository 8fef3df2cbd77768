// The ground-cover sprite atlas: one column per cover kind (in the order of
// COVER_KINDS), drawn here rather than shipped as an image. Each texel holds
// the blade shade in red, the flower-head mask in green and the coverage in
// alpha; the sprite material tints blades by the instance's lushness and
// brightness and paints flower heads in the column's flower colour, so one
// texture serves every look.

import * as THREE from "three";
import { COVER_KINDS, type CoverKind } from "./cover";
import { mulberry32 } from "./determinism";
import { addShaderPatch } from "./shaders";

export const ATLAS_COLUMN_PX = 32;
export const ATLAS_HEIGHT_PX = 64;
export const ATLAS_COLUMNS = 8;

interface Shape { blades: number; reach: number; lean: number; heads: number; headPx: number; leaves?: boolean }

// Blade counts, how far up the column they reach (0..1), how far they lean,
// and the heads they carry.
const SHAPES: Record<CoverKind, Shape> = {
  short: { blades: 9, reach: 0.85, lean: 0.35, heads: 0, headPx: 0 },
  tall: { blades: 7, reach: 0.97, lean: 0.2, heads: 0, headPx: 0 },
  seedHead: { blades: 5, reach: 0.95, lean: 0.15, heads: 3, headPx: 2 },
  yellowFlower: { blades: 5, reach: 0.8, lean: 0.25, heads: 3, headPx: 3 },
  whiteFlower: { blades: 5, reach: 0.8, lean: 0.25, heads: 3, headPx: 3 },
  purpleFlower: { blades: 5, reach: 0.85, lean: 0.2, heads: 3, headPx: 3 },
  clover: { blades: 0, reach: 0.6, lean: 0, heads: 0, headPx: 0, leaves: true },
  stone: { blades: 0, reach: 0, lean: 0, heads: 0, headPx: 0 },   // stones have a mesh of their own
};

// The atlas as RGBA bytes, ATLAS_COLUMNS × ATLAS_COLUMN_PX wide, row 0 at the
// sprite's foot (the texture is uploaded unflipped, v = 0 at the ground).
export function coverAtlasPixels(): Uint8Array {
  const w = ATLAS_COLUMNS * ATLAS_COLUMN_PX, h = ATLAS_HEIGHT_PX;
  const px = new Uint8Array(w * h * 4);
  // Uncovered texels carry a mid blade shade, so filtering toward the edge
  // of a blade does not darken it.
  for (let i = 0; i < px.length; i += 4) px[i] = 200;
  const put = (col: number, x: number, y: number, shade: number, head: number) => {
    const xi = Math.round(x), yi = Math.round(y);
    if (xi < 1 || xi >= ATLAS_COLUMN_PX - 1 || yi < 0 || yi >= h) return;   // a clear gutter between columns
    const i = (yi * w + col * ATLAS_COLUMN_PX + xi) * 4;
    if (px[i + 3] && px[i + 1] > head) return;   // heads stay on top of blades
    px[i] = Math.round(255 * shade);
    px[i + 1] = head;
    px[i + 3] = 255;
  };
  COVER_KINDS.forEach((kind, col) => {
    const shape = SHAPES[kind];
    const rand = mulberry32(0x5eed + col * 977);
    const top = shape.reach * (h - 1);
    for (let b = 0; b < shape.blades; b++) {
      const foot = ATLAS_COLUMN_PX / 2 + (rand() - 0.5) * ATLAS_COLUMN_PX * 0.45;
      const height = top * (0.6 + 0.4 * rand());
      const lean = (rand() - 0.5) * 2 * shape.lean * ATLAS_COLUMN_PX * 0.5;
      const shade = 0.55 + 0.45 * rand();
      for (let y = 0; y <= height; y++) {
        const t = y / height;
        const x = foot + lean * t * t;
        const half = 1.4 * (1 - t) + 0.6;
        for (let dx = -half; dx <= half; dx += 0.5) put(col, x + dx, y, shade * (0.7 + 0.3 * t), 0);
      }
      if (b < shape.heads) {
        for (let dy = -shape.headPx; dy <= shape.headPx; dy++) {
          for (let dx = -shape.headPx; dx <= shape.headPx; dx++) {
            if (dx * dx + dy * dy <= shape.headPx * shape.headPx) put(col, foot + lean + dx, height + dy, 1, 255);
          }
        }
      }
    }
    if (shape.leaves) {
      // Clover: low round leaves in three-leaf clusters.
      for (let k = 0; k < 6; k++) {
        const cx = 5 + rand() * (ATLAS_COLUMN_PX - 10), cy = 4 + rand() * (top - 8);
        const shade = 0.6 + 0.4 * rand();
        for (let leaf = 0; leaf < 3; leaf++) {
          const a = (leaf / 3) * 2 * Math.PI + rand();
          const lx = cx + 2.5 * Math.cos(a), ly = cy + 2.5 * Math.sin(a);
          for (let dy = -2; dy <= 2; dy++) for (let dx = -2; dx <= 2; dx++) if (dx * dx + dy * dy <= 4) put(col, lx + dx, ly + dy, shade, 0);
        }
      }
    }
  });
  return px;
}

// Flower-head colours by column (the other columns carry no heads, or pale
// seed heads).
export const HEAD_COLOURS: [number, number, number][] = COVER_KINDS.map((k) =>
  k === "yellowFlower" ? [0.95, 0.82, 0.18] : k === "whiteFlower" ? [0.95, 0.95, 0.9] : k === "purpleFlower" ? [0.6, 0.35, 0.78] : [0.78, 0.72, 0.5]);

let atlasTexture: THREE.DataTexture | undefined;
export function coverAtlasTexture(): THREE.DataTexture {
  if (atlasTexture) return atlasTexture;
  const t = new THREE.DataTexture(coverAtlasPixels(), ATLAS_COLUMNS * ATLAS_COLUMN_PX, ATLAS_HEIGHT_PX, THREE.RGBAFormat, THREE.UnsignedByteType);
  t.magFilter = THREE.LinearFilter;
  t.minFilter = THREE.LinearMipmapLinearFilter;
  t.generateMipmaps = true;
  t.wrapS = t.wrapT = THREE.ClampToEdgeWrapping;
  t.needsUpdate = true;
  return (atlasTexture = t);
}

// The sprite material over a lit (and hazed) material: each instance's
// `coverPick` (column, lush, bright) picks its column of the atlas; blades
// go from dry to lush green, brighter where `bright` is high, and texels
// without coverage are cut out.
export function withCoverAtlas<T extends THREE.MeshStandardMaterial>(material: T): T {
  return addShaderPatch(material, "cover-atlas", (shader) => {
    shader.uniforms.coverAtlas = { value: coverAtlasTexture() };
    shader.uniforms.headColours = { value: HEAD_COLOURS.map((c) => new THREE.Color(...c)) };
    shader.vertexShader = shader.vertexShader
      .replace("#include <common>", `#include <common>
        attribute vec2 spriteUv;
        attribute vec3 coverPick;
        varying vec2 vAtlasUv;
        varying vec3 vPick;`)
      .replace("#include <begin_vertex>", `#include <begin_vertex>
        float column = clamp(floor(coverPick.x * ${ATLAS_COLUMNS}.0), 0.0, ${ATLAS_COLUMNS - 1}.0);
        vAtlasUv = vec2((column + spriteUv.x) / ${ATLAS_COLUMNS}.0, spriteUv.y);
        vPick = vec3(column, coverPick.yz);`);
    shader.fragmentShader = shader.fragmentShader
      .replace("#include <common>", `#include <common>
        uniform sampler2D coverAtlas;
        uniform vec3 headColours[${ATLAS_COLUMNS}];
        varying vec2 vAtlasUv;
        varying vec3 vPick;`)
      .replace("#include <color_fragment>", `#include <color_fragment>
        {
          vec4 texel = texture2D(coverAtlas, vAtlasUv);
          if (texel.a < 0.5) discard;
          vec3 head = headColours[0];
          for (int i = 0; i < ${ATLAS_COLUMNS}; i++) if (float(i) == vPick.x) head = headColours[i];
          vec3 dry = vec3(0.62, 0.62, 0.32), lush = vec3(0.34, 0.62, 0.2);
          vec3 blade = mix(dry, lush, clamp(vPick.y, 0.0, 1.0)) * texel.r * (0.8 + 0.4 * vPick.z);
          diffuseColor.rgb *= mix(blade, head, step(0.5, texel.g));
        }`)
      // Both faces of a sprite are lit as ground facing up; a back face lit
      // from below would draw the tuft black.
      .replace("#include <normal_fragment_begin>", `#include <normal_fragment_begin>
        normal = normalize(vNormal);`);
  });
}
