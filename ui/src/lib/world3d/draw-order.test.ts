// @vitest-environment node
import { describe, expect, it } from "vitest";
import { nearestFirst } from "./draw-order";

// A frame's opaque draws as the renderer lists them (ids in the order they were listed).
const item = (name: string, id: number, z: number, renderOrder = 0, groupOrder = 0) => ({ name, id, z, renderOrder, groupOrder });

describe("the opaque draws' order", () => {
  it.each([
    {
      // The far block's walls were listed first (their material is the older one): the near roof and pavement still go before them.
      why: "nearest first across materials",
      items: [item("far walls", 1, 400), item("near roof", 2, 30), item("near pavement", 3, 12), item("mid walls", 4, 150)],
      order: ["near pavement", "near roof", "mid walls", "far walls"],
    },
    {
      why: "a render order comes before depth (the sky behind everything, the ways over the ground)",
      items: [item("ways", 1, 5, 106), item("sky", 2, 9000, -1), item("walls", 3, 50), item("kerb", 4, 6, 105.5)],
      order: ["sky", "walls", "kerb", "ways"],
    },
    {
      why: "a group's order comes before its members' render order",
      items: [item("late group", 1, 1, -5, 2), item("walls", 2, 50, 3, 0)],
      order: ["walls", "late group"],
    },
    {
      why: "draws at one depth go by object id, the renderer's own tie-break",
      items: [item("b", 7, 20), item("a", 3, 20), item("c", 9, 20)],
      order: ["a", "b", "c"],
    },
  ])("$why", ({ items, order }) => {
    expect([...items].sort(nearestFirst).map((i) => i.name)).toEqual(order);
  });
});
