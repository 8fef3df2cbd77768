import { describe, expect, it } from "vitest";
import { BAND_COLOURS, buildSquares, drawOrder } from "./ways";
import type { World } from "../world/read";

describe("a square", () => {
  it.each(["munich", "berlin", "london", undefined])("is filled in the road material in a %s world, paved plazas or not", (vernacular) => {
    const world = { vernacular_default: vernacular, pavement_source: "walking_level", squares: [{ outline: [[0, 0], [20, 0], [20, 20], [0, 20]], layer: 0 }] } as unknown as World;
    const [fill] = buildSquares(world, () => 0);
    expect(fill).toMatchObject({ kind: "road", colour: BAND_COLOURS.carriage, order: drawOrder(0, "carriage junction") });
  });
});
