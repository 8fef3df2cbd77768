import { describe, expect, it } from "vitest";
import { routeWindows } from "../world/queries";
import { fnv1aWords } from "./determinism";
import { chunkJobKey, chunkKeyOf, chunkWanted, coverKey, homeOfKey, pavementKey, placeItem, RouteIndex, routePoints, terrainKey, wantedChunkRanges } from "./keys";
import { circleWorld, routeWorld } from "./fixtures.test-helpers";

describe("route chunks", () => {
  // East 3,200 m, north 150 m, back west: the way back passes x = 1,150 at 5,400 m.
  const hairpin = routeWorld([[3200, 0], [0, 150], [-3200, 0]]);
  const index = new RouteIndex(routePoints(hairpin));

  it("puts an item passed again far along the route in a pass key", () => {
    const place = placeItem(index, 1150, 60);
    expect(place.home).toBe(1);
    expect(place.passes).toEqual([5]);
    expect(place.key).toBe((fnv1aWords([5]) + 1) * 4096 + 1);
    expect(homeOfKey(place.key)).toBe(1);
    expect(chunkWanted(place, [[5, 8]])).toBe(true);
    expect(chunkWanted(place, [[1, 1]])).toBe(true);
    expect(chunkWanted(place, [[2, 4]])).toBe(false);
  });

  it("keys an item without passes by its home chunk", () => {
    expect(placeItem(index, 2000, -200)).toEqual({ home: 2, passes: [], key: 2 });
    expect(placeItem(index, 2000, -40).passes).toEqual([4]);
    expect(chunkKeyOf(3, [])).toBe(3);
    expect(chunkKeyOf(3, [9, 6])).toBe(chunkKeyOf(3, [6, 9]));
  });

  it("adds the next chunk when the route ahead leads to the item", () => {
    // East 1,000 m, north 400 m, back west: the item is nearest at 500 m (home 0);
    // the way back, well into chunk 1, runs toward it, and chunk 2 also passes near.
    const bend = new RouteIndex(routePoints(routeWorld([[1000, 0], [0, -400], [-1000, 0]])));
    const place = placeItem(bend, 500, -150);
    expect(place.home).toBe(0);
    expect(place.passes).toEqual([1, 2]);
  });

  it("breaks ties toward the shorter route distance and refuses bad points", () => {
    const i = new RouteIndex([{ d: 0, x: 0, z: 0 }, { d: 10, x: 10, z: 0 }, { d: 20, x: 5, z: 5 }]);
    expect(i.routeDistanceAt(5, 0)).toBe(0);
    expect(() => i.routeDistanceAt(NaN, 1)).toThrow("routeDistanceAt: non-finite point (NaN, 1)");
    expect(() => new RouteIndex([])).toThrow("cannot index an empty centreline");
  });

  it("wants chunks 10 and 0 to 2 at 10,400 m of a 10,500 m loop", () => {
    const loop = circleWorld(10500);
    const ranges = wantedChunkRanges(routeWindows(loop, 10400, 120, 3000));
    const wanted = new Set<number>();
    for (const [a, b] of ranges) for (let c = a; c <= b; c++) wanted.add(c);
    expect([...wanted].sort((a, b) => a - b)).toEqual([0, 1, 2, 10]);
  });
});

describe("job keys", () => {
  it("are written as the worker's table says", () => {
    const t = { kind: "near", tile_x: -1, tile_z: 2 };
    expect(terrainKey(t, [])).toBe("terrain:near:-1:2");
    expect(terrainKey({ kind: "mid", tile_x: 0, tile_z: 0 }, [{ kind: "near", tile_x: 1, tile_z: 0 }, { kind: "near", tile_x: 0, tile_z: 0 }])).toBe("terrain:mid:0:0#near:0:0,near:1:0");
    expect(coverKey(t, "standard", true)).toBe("cover:near:-1:2:standard:raster");
    expect(coverKey(t, "off", false)).toBe("cover:near:-1:2:off:plain");
    expect(pavementKey(3, -4)).toBe("pavement:3:-4");
    expect(pavementKey(3, -4, 2)).toBe("pavement:3:-4:2");
    expect(chunkJobKey(7, "rich", false)).toBe("chunk:7:rich");
    expect(chunkJobKey(7, "rich", true)).toBe("chunk:7:rich:all");
  });
});

describe("the route index's nearest point", () => {
  // The hairpin's points, and the nearest of every point read one by one.
  const points = routePoints(routeWorld([[3200, 0], [0, 150], [-3200, 0]]));
  const index = new RouteIndex(points);
  const byHand = (x: number, z: number) => points.reduce((b, p, i) => {
    const d2 = (p.x - x) ** 2 + (p.z - z) ** 2, e2 = (points[b].x - x) ** 2 + (points[b].z - z) ** 2;
    return d2 < e2 || (d2 === e2 && p.d < points[b].d) ? i : b;
  }, 0);
  it.each([
    ["on the route", 1000, 0],
    ["between the two passes", 1150, 75],
    ["within the buckets' rings", 1600, 180],
    ["beyond four rings of buckets: every point read", 2000, 900],
    ["far off the route's end", -5000, -3000],
  ])("%s is the nearest of all the points", (_, x, z) => {
    expect(index.nearest(x, z)).toBe(byHand(x, z));
  });
});
