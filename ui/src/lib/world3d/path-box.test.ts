import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { routeLength, routeWindows } from "../world/queries";
import { RiddenPath } from "./riders";
import { pathBox } from "./terrain-stream";

describe("the box round the route positions sampled every 5 m over stretches of the route", () => {
  const worlds = { demo: readWorldFile(demoWorld()["demo.qmw"], { pregrade: false }), city: readWorldFile(demoWorld()["city.qmw"], { pregrade: false }) };
  // The same samples read through the ridden path, a position record apiece.
  const sampled = (path: RiddenPath, ranges: [number, number][]) => {
    let minX = Infinity, maxX = -Infinity, minZ = Infinity, maxZ = -Infinity;
    for (const [a, b] of ranges) for (let s = a; s <= b + 1e-6; s += 5) {
      const p = path.at(Math.min(s, b))!;
      minX = Math.min(minX, p.x); maxX = Math.max(maxX, p.x); minZ = Math.min(minZ, p.z); maxZ = Math.max(maxZ, p.z);
    }
    return { minX, maxX, minZ, maxZ };
  };
  it.each([
    ["a stretch inside the route", "demo", () => routeWindows(worlds.demo, 1990, 400, 2000)],
    ["a loop's window across its seam", "demo", () => routeWindows(worlds.demo, 100, 400, 2000)],
    ["the whole route, its end wrapped to its start", "demo", (L: number) => [[0, L]] as [number, number][]],
    ["a stretch shorter than a step", "city", () => [[300.5, 302.5]] as [number, number][]],
    ["a stretch of the city", "city", () => routeWindows(worlds.city, 300, 400, 3000)],
    ["a stretch past the route's ends", "city", (L: number) => [[-50, 20], [L - 20, L + 50]] as [number, number][]],
  ] as const)("%s", (_, name, ranges) => {
    const world = worlds[name], windows = ranges(routeLength(world));
    expect(pathBox(new RiddenPath(world), windows)).toEqual(sampled(new RiddenPath(world), windows));
  });
});
