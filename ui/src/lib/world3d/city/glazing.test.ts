import { describe, expect, it } from "vitest";
import type { World } from "../../world/read";
import { Bucket } from "../mesh";
import { appendCityBuilding, type BuildingRecord } from "./facade";
import { GLAZING_PX, glazingPixels, lightsOf, PANE_EDGE_BIT } from "./glazing";
import { SLOT } from "./slots";
import { styleOf } from "./styles";

describe("the glazing mask", () => {
  it("is the same bytes every time: dark bars round every light that meet their neighbours', glass inside", () => {
    const px = glazingPixels(), n = GLAZING_PX;
    expect(px).toEqual(glazingPixels());
    const at = (x: number, y: number) => px[4 * (y * n + x)];
    expect(at(n / 2, n / 2)).toBe(255);
    for (const [x, y] of [[0, n / 2], [n - 1, n / 2], [n / 2, 0], [n / 2, n - 1], [0, 0]]) expect(at(x, y)).toBeLessThan(40);
    // Repeated, the two edges of a light mirror each other, so each bar is as wide on both sides.
    for (let y = 0; y < n; y++) for (let x = 0; x < n; x++) expect(at(x, y)).toBe(at(n - 1 - x, y));
  });

  it.each([
    [0.3, 0.4, [1, 1]],      // a pane smaller than a light is one light
    [1.4, 1.8, [2, 2]],      // a sash
    [4.1, 3.1, [6, 3]],      // a shopfront
  ] as const)("divides a pane of %s × %s m into %j lights", (w, h, lights) => {
    expect(lightsOf(w, h)).toEqual(lights);
  });

  it("marks the far end of every pane at rich, its width and height in decimetres, and sends no sizes below rich", () => {
    const world = { terrain: [], centreline: [] } as unknown as World;
    const glass = (detail: "standard" | "rich") => {
      const m = new Map<number, Bucket>();
      appendCityBuilding(world, { osm_id: "4711", use_class: "apartments", footprint: [[0, 0], [24, 0], [24, 12], [0, 12]], parts: [], height_m: 15 } as BuildingRecord, styleOf("berlin"), (k) => m.get(k) ?? m.set(k, new Bucket(k)).get(k)!, { detail });
      return m.get(SLOT.glass)!;
    };
    expect(glass("standard").paneSizes).toBeUndefined();
    const g = glass("rich"), S = g.paneSizes!.view(), U = g.uvs.view(), V = g.vertexCount;
    let near = 0, far = 0;
    // Each pane's quad: its vertices share one size; those at the greater u (along the wall) carry the edge bit.
    for (let v = 0; v < V; v += 6) {
      const us = [0, 1, 2, 3, 4, 5].map((k) => U[2 * (v + k)]), hi = Math.max(...us), lo = Math.min(...us);
      const widths = new Set<number>();
      for (let k = 0; k < 6; k++) {
        const w = S[2 * (v + k)];
        if (w === 0) continue;
        const edge = w >= PANE_EDGE_BIT;
        expect(edge, `vertex ${v + k}`).toBe(Math.abs(us[k] - hi) < Math.abs(us[k] - lo));
        edge ? far++ : near++;
        widths.add(edge ? w - PANE_EDGE_BIT : w);
        expect(S[2 * (v + k) + 1]).toBeGreaterThan(0);
      }
      if (widths.size) { expect(widths.size).toBe(1); expect([...widths][0]).toBe(Math.round((hi - lo) * 10)); }
    }
    expect(far).toBeGreaterThan(0);
    expect(far).toBe(near);
  });
});
