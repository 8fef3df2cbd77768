import { describe, expect, it } from "vitest";
import { COVER_KINDS } from "./cover";
import { ATLAS_COLUMN_PX, ATLAS_COLUMNS, ATLAS_HEIGHT_PX, coverAtlasPixels } from "./cover-atlas";

const pixels = coverAtlasPixels();
const width = ATLAS_COLUMNS * ATLAS_COLUMN_PX;
// Coverage, head texels and the highest covered row of one column.
function column(col: number) {
  let covered = 0, heads = 0, top = -1, gutter = 0;
  for (let y = 0; y < ATLAS_HEIGHT_PX; y++) {
    for (let x = 0; x < ATLAS_COLUMN_PX; x++) {
      const i = (y * width + col * ATLAS_COLUMN_PX + x) * 4;
      if (!pixels[i + 3]) continue;
      covered++;
      if (pixels[i + 1] > 127) heads++;
      top = Math.max(top, y);
      if (x === 0 || x === ATLAS_COLUMN_PX - 1) gutter++;
    }
  }
  return { covered, heads, top, gutter };
}

describe("ground-cover sprite atlas", () => {
  it("has one column per cover kind, picked by the instance colour's first channel", () => {
    expect(COVER_KINDS.length).toBe(ATLAS_COLUMNS);
    expect(pixels.length).toBe(width * ATLAS_HEIGHT_PX * 4);
    // The column a sprite reads is floor(((index + 0.5) / 8) × 8) = index.
    COVER_KINDS.forEach((_, i) => expect(Math.floor(((i + 0.5) / 8) * ATLAS_COLUMNS)).toBe(i));
  });

  it.each([
    ["short", true, false],
    ["tall", true, false],
    ["seedHead", true, true],
    ["yellowFlower", true, true],
    ["whiteFlower", true, true],
    ["purpleFlower", true, true],
    ["clover", true, false],
    ["stone", false, false],
  ] as const)("%s: drawn %s, heads %s, with clear gutters", (kind, drawn, heads) => {
    const c = column(COVER_KINDS.indexOf(kind));
    expect(c.covered > 0).toBe(drawn);
    expect(c.heads > 0).toBe(heads);
    expect(c.gutter).toBe(0);   // mipmapped neighbours must not bleed into each other
  });

  it("grows from the sprite's foot: tall grass reaches higher than clover", () => {
    const tall = column(COVER_KINDS.indexOf("tall")), clover = column(COVER_KINDS.indexOf("clover"));
    expect(tall.top).toBeGreaterThan(clover.top);
    // Some texels in the bottom rows of every grass column, so the sprite stands on the ground.
    for (const kind of ["short", "tall", "seedHead"] as const) {
      const col = COVER_KINDS.indexOf(kind);
      let foot = 0;
      for (let x = 0; x < ATLAS_COLUMN_PX; x++) foot += pixels[(col * ATLAS_COLUMN_PX + x) * 4 + 3] ? 1 : 0;
      expect(foot).toBeGreaterThan(0);
    }
  });

  it("is the same every time it is drawn", () => {
    expect(coverAtlasPixels()).toEqual(pixels);
  });
});
