import { describe, expect, it } from "vitest";
import { makeChunkMaterials } from "./materials";

// The laid wall's fragment code, as the wall material compiles it.
function masonrySource(): string {
  const [wall] = makeChunkMaterials([{ name: "wall", kind: "wall", surface: "smooth" }]);
  const shader = { uniforms: {} as Record<string, { value: unknown }>, vertexShader: "#include <common>\n#include <begin_vertex>", fragmentShader: "#include <common>\n#include <color_fragment>" };
  wall.onBeforeCompile(shader as never, undefined as never);
  return shader.fragmentShader;
}

describe("the laid wall's weather", () => {
  const src = masonrySource();

  it("tints the wall slightly warm or cool by a slow noise, fading with the other weather terms", () => {
    const noise = /float tint = 2\.0 \* lNoise\(m \* ([\d.]+) \+ vec2\(([\d.]+), ([\d.]+)\)\) - 1\.0;/.exec(src);
    expect(noise, "the tint's noise").not.toBeNull();
    // Slow: one swing over several metres, far coarser than the brightness noise's 0.32 per metre.
    expect(Number(noise![1])).toBeGreaterThan(0.02);
    expect(Number(noise![1])).toBeLessThan(0.32);
    // Its own offset, so it does not follow the brightness noise.
    expect(Number(noise![2]) + Number(noise![3])).toBeGreaterThan(0);
    const shift = /c \*= 1\.0 \+ fade \* tint \* vec3\(([\d.]+), 0\.0, -([\d.]+)\);/.exec(src);
    expect(shift, "the tint, scaled by the weather's fade").not.toBeNull();
    // Red up and blue down by the same few percent (warm), or the reverse (cool).
    expect(shift![1]).toBe(shift![2]);
    expect(Number(shift![1])).toBeGreaterThan(0.01);
    expect(Number(shift![1])).toBeLessThanOrEqual(0.06);
    // The fade the tint goes by is the weather's: gone as a pixel grows from 0.3 to 1.2 m.
    expect(src).toContain("float fade = 1.0 - smoothstep(0.3, 1.2, max(fw.x, fw.y));");
    expect(src.indexOf("float fade")).toBeLessThan(src.indexOf("float tint"));
  });

  it("mixes brick's batch noise in as 0.45 of a 0..1 noise less 0.08, kept below 1", () => {
    const batch = /if \(bond <= 1\) h = clamp\(h \+ lNoise\(vec2\(m\.x \* [\d.]+, 0\.0\)\) \* 0\.45 - 0\.08, 0\.0, 0\.999\);/.exec(src);
    expect(batch, "the batch term").not.toBeNull();
  });
});
