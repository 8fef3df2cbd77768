import { describe, expect, it } from "vitest";
import { workerWarmUp } from "./view";
import type { World } from "../world/read";

describe("the build worker's warm-up", () => {
  it.each([
    // world kind, ground detail asked (none: the scene's own), whether the way-edge index is readied
    ["place", undefined, true],
    ["place", "low", true],
    ["place", "high", true],
    ["place", "off", false],
    ["arena", "standard", false],
    ["arena", undefined, false],
  ] as const)("in a %s world at ground detail %s readies the way edges: %s", (kind, groundDetail, wayEdges) => {
    const world = { kind, vernacular_default: "berlin" } as unknown as World;
    expect(workerWarmUp({ world, groundDetail })).toEqual({ wayEdges, vernacular: "berlin", detail: "standard" });
  });

  it("readies the chunk builder at the building detail asked", () => {
    const world = { kind: "place", vernacular_default: "london" } as unknown as World;
    expect(workerWarmUp({ world, buildingDetail: "rich" })).toEqual({ wayEdges: true, vernacular: "london", detail: "rich" });
  });
});
