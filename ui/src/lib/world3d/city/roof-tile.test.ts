import { describe, expect, it } from "vitest";
import { makeChunkMaterials } from "./materials";
import { JOINT_SHADE, ROOF_TILE_SIZE, roofTilePixels, SHADE_ONE, SHADOW_SHADE, TILE_PX, TILE_REPEAT, TILE_SHADES, tileShadeAt, tileShades } from "./roof-tile";

const grey = (px: Uint8Array, x: number, y: number) => px[4 * (y * ROOF_TILE_SIZE + x)];

describe("the roof tile texture", () => {
  it("is the same bytes every time, grey and opaque, its shades in range", () => {
    const a = roofTilePixels(), b = roofTilePixels();
    expect(a.length).toBe(ROOF_TILE_SIZE * ROOF_TILE_SIZE * 4);
    expect(Buffer.from(a).equals(Buffer.from(b))).toBe(true);
    for (let i = 0; i < a.length; i += 4) {
      expect([a[i + 1], a[i + 2], a[i + 3]]).toEqual([a[i], a[i], 255]);
    }
    const max = Math.max(...a.filter((_, i) => i % 4 === 0));
    expect(max).toBeLessThanOrEqual(Math.ceil(TILE_SHADES[1] * SHADE_ONE));
    // Tiles differ from one another.
    expect(new Set(tileShades().flat().map((s) => s.toFixed(3))).size).toBeGreaterThan(TILE_REPEAT * TILE_REPEAT / 2);
  });

  it.each([
    // [what, x, y (tiles, courses), the tile's own shade times]
    ["a tile's middle", 0.5, 0.5, 1],
    ["the joint at its side", 0.01, 0.5, JOINT_SHADE],
    ["the corner below its rounded tail, in shadow (the course below)", 0.52, 1.02, SHADOW_SHADE],
  ] as const)("shades %s", (_what, x, y, times) => {
    const shades = tileShades();
    const course = Math.floor(y) - (times === SHADOW_SHADE ? 1 : 0);
    const col = Math.floor(x + (course % 2 ? 0.5 : 0)) % TILE_REPEAT;
    expect(tileShadeAt(x, y, shades)).toBeCloseTo(shades[course][col] * times, 6);
  });

  it("breaks every other course by half a tile, and repeats without a seam", () => {
    const px = roofTilePixels();
    const jointsOf = (course: number) => Array.from({ length: ROOF_TILE_SIZE }, (_, x) => x).filter((x) => grey(px, x, course * TILE_PX + TILE_PX / 2) < grey(px, (x + 3) % ROOF_TILE_SIZE, course * TILE_PX + TILE_PX / 2) * 0.75);
    const even = jointsOf(0), odd = jointsOf(1);
    expect(even).toContain(0);
    expect(odd).toContain(TILE_PX / 2);
    expect(odd).not.toContain(0);
    // The shade just past the repeat's edge is the shade at its start.
    for (const y of [0.1, 0.5, 3.3, 7.9]) expect(tileShadeAt(TILE_REPEAT + 0.3, y)).toBeCloseTo(tileShadeAt(0.3, y), 9);
    for (const x of [0.1, 0.5, 4.4]) expect(tileShadeAt(x, TILE_REPEAT + 0.5)).toBeCloseTo(tileShadeAt(x, 0.5), 9);
  });

  it("is what the roof material draws with, reading the roof's texture coordinates", () => {
    const [roof, wall] = makeChunkMaterials([{ name: "roof", kind: "roof" }, { name: "wall", kind: "wall", surface: "smooth" }]);
    expect(roof.userData.roofTiles).toBe(true);
    expect(wall.userData.roofTiles).toBeUndefined();
    const shader = { uniforms: {} as Record<string, { value: unknown }>, vertexShader: "#include <common>\n#include <begin_vertex>", fragmentShader: "#include <common>\n#include <color_fragment>" };
    roof.onBeforeCompile(shader as never, undefined as never);
    expect(shader.uniforms.roofTileMap?.value).toBeDefined();
    expect(shader.vertexShader).toContain("vRoofUv = uv;");
    expect(shader.fragmentShader).toMatch(/texture2D\(roofTileMap, vRoofUv \/ 8\.0\)/);
  });
});
