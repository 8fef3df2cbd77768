import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { routeLength, routeWindows } from "../world/queries";
import { RiddenPath } from "./riders";
import { pathBox } from "./terrain-stream";

describe("the box round the ridden path over stretches of the route", () => {
  const worlds = { demo: readWorldFile(demoWorld()["demo.qmw"], { pregrade: false }), city: readWorldFile(demoWorld()["city.qmw"], { pregrade: false }) };
  // The box of points a metre apart: what the box must hold, and the most it may pass it by.
  const sampled = (path: RiddenPath, ranges: [number, number][]) => {
    let minX = Infinity, maxX = -Infinity, minZ = Infinity, maxZ = -Infinity;
    for (const [a, b] of ranges) for (let s = a; s <= b + 1e-6; s += 1) {
      const p = path.at(Math.min(s, b))!;
      minX = Math.min(minX, p.x); maxX = Math.max(maxX, p.x); minZ = Math.min(minZ, p.z); maxZ = Math.max(maxZ, p.z);
    }
    return { minX, maxX, minZ, maxZ };
  };
  it.each([
    ["a stretch inside the route", "demo", () => routeWindows(worlds.demo, 1990, 400, 2000)],
    ["a loop's window across its seam", "demo", () => routeWindows(worlds.demo, 100, 400, 2000)],
    ["the whole route", "demo", (L: number) => [[0, L]] as [number, number][]],
    ["a short stretch between two points of the path", "city", () => [[300.5, 301.5]] as [number, number][]],
    ["a stretch of the city", "city", () => routeWindows(worlds.city, 300, 400, 3000)],
  ] as const)("%s", (_, name, ranges) => {
    const world = worlds[name], path = new RiddenPath(world), windows = ranges(routeLength(world));
    const box = pathBox(world, path, windows), want = sampled(path, windows);
    // Within a metre's sampling of the path's own box.
    for (const k of ["minX", "minZ"] as const) { expect(box[k]).toBeLessThanOrEqual(want[k] + 1e-9); expect(box[k]).toBeGreaterThan(want[k] - 1); }
    for (const k of ["maxX", "maxZ"] as const) { expect(box[k]).toBeGreaterThanOrEqual(want[k] - 1e-9); expect(box[k]).toBeLessThan(want[k] + 1); }
  });
});
