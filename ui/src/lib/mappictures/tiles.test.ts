import { afterEach, describe, expect, it } from "vitest";
import { routeTiles, type RoutePoint } from "./tiles";
import { MEMO_KEY, readTileMemo, writeTileMemo } from "./memo";
import { picture_store } from "../stores/map-pictures";

const straight = (): RoutePoint[] => {
  const out: RoutePoint[] = [];
  for (let d = 0; d <= 1000; d += 5) out.push({ x: 100 + d, z: 100, d });
  return out;
};

describe("route tiles", () => {
  it("a straight route from (100, 100) to (1100, 100): twelve tiles, end first, anchored nearest their centres", () => {
    expect(routeTiles(straight()).map((t) => [t.ix, t.iz, t.anchor_m])).toEqual([
      [1, -1, 1000], [2, -1, 1000], [1, 0, 1000], [2, 0, 1000], [1, 1, 1000], [2, 1, 1000],
      [0, -1, 285], [0, 0, 285], [0, 1, 285],
      [-1, -1, 0], [-1, 0, 0], [-1, 1, 0],
    ]);
  });

  it.each([
    ["no points", [], []],
    ["one point in a tile's middle reaches its neighbours within 800 m only", [{ x: 384, z: 384, d: 0 }],
      [[-1, -1], [0, -1], [1, -1], [-1, 0], [0, 0], [1, 0], [-1, 1], [0, 1], [1, 1]]],
    ["negative coordinates floor toward the lesser tile", [{ x: -384, z: -1152, d: 0 }],
      [[-2, -3], [-1, -3], [0, -3], [-2, -2], [-1, -2], [0, -2], [-2, -1], [-1, -1], [0, -1]]],
  ] as [string, RoutePoint[], [number, number][]][])("%s", (_, points, tiles) => {
    expect(routeTiles(points).map((t) => [t.ix, t.iz])).toEqual(tiles);
  });

  it("a tie for the nearest point goes to the first point", () => {
    const t = routeTiles([{ x: 300, z: 384, d: 10 }, { x: 468, z: 384, d: 20 }]).find((t) => t.ix === 0 && t.iz === 0);
    expect(t?.anchor_m).toBe(10);
  });
});

function memoryStorage(initial?: string) {
  const data = new Map<string, string>(initial === undefined ? [] : [[MEMO_KEY, initial]]);
  return {
    getItem: (k: string) => data.get(k) ?? null,
    setItem: (k: string, v: string) => void data.set(k, v),
    raw: () => data.get(MEMO_KEY),
  };
}

describe("tile memo", () => {
  it.each([
    ["nothing stored", undefined],
    ["an unreadable record", "{not json"],
    ["a record that is a list", "[1,2]"],
    ["an entry of capture version 3", JSON.stringify({ r: { v: 3, tiles: [[0, 0, 5]] } })],
    ["tiles that are not a list", JSON.stringify({ r: { v: 4, tiles: { 0: [0, 0, 5] } } })],
    ["a tile that is not three numbers", JSON.stringify({ r: { v: 4, tiles: [[0, "0", 5]] } })],
    ["another route only", JSON.stringify({ q: { v: 4, tiles: [[0, 0, 5]] } })],
  ])("%s: no tiles", (_, stored) => {
    expect(readTileMemo(memoryStorage(stored), "r")).toBeUndefined();
  });

  it("writes the route beside the others and reads it back", () => {
    const s = memoryStorage(JSON.stringify({ q: { v: 4, tiles: [[1, 2, 3]] } }));
    writeTileMemo(s, "r", [{ ix: -1, iz: 2, anchor_m: 285 }]);
    expect(readTileMemo(s, "r")).toEqual([{ ix: -1, iz: 2, anchor_m: 285 }]);
    expect(readTileMemo(s, "q")).toEqual([{ ix: 1, iz: 2, anchor_m: 3 }]);
    expect(JSON.parse(s.raw()!).r).toEqual({ v: 4, tiles: [[-1, 2, 285]] });
  });

  it("an unreadable record is written over, and a refused write is ignored", () => {
    const s = memoryStorage("{oops");
    writeTileMemo(s, "r", [{ ix: 0, iz: 0, anchor_m: 0 }]);
    expect(readTileMemo(s, "r")).toHaveLength(1);
    expect(() => writeTileMemo({ getItem: () => null, setItem: () => { throw new Error("full"); } }, "r", [])).not.toThrow();
  });
});

describe("picture store client", () => {
  afterEach(() => { delete window.__ZEMBRANE__; });

  it("in the shell: the store's commands with the version, the look and the tile as decimal headers", async () => {
    const calls: unknown[][] = [];
    window.__ZEMBRANE__ = {
      core: {
        invoke: (name: string, args: unknown, options?: unknown) => {
          calls.push(options === undefined ? [name, args] : [name, args, options]);
          if (name === "map_pictures_missing") return Promise.resolve([[1, -2]]);
          if (name === "map_picture_get") return Promise.resolve(new Uint8Array(0));
          return Promise.resolve(null);
        },
      },
    } as never;
    const store = picture_store("arena", 4);
    const jpeg = new Uint8Array([0xff, 0xd8]);
    await store.put("golden_hour", [-3, 12], jpeg);
    expect(await store.missing("night", [[0, 0], [1, -2]])).toEqual([[1, -2]]);
    expect(await store.get("night", [0, 0])).toBeNull();
    expect(calls).toEqual([
      ["map_picture_put", jpeg, { headers: { "route-id": "arena", "capture-version": "4", look: "golden_hour", ix: "-3", iz: "12" } }],
      ["map_pictures_missing", { route_id: "arena", capture_version: 4, look: "night", tiles: [[0, 0], [1, -2]] }],
      ["map_picture_get", { route_id: "arena", capture_version: 4, look: "night", ix: 0, iz: 0 }],
    ]);
  });

  it("outside the shell: kept per route, version and look for the page, duplicates kept in the missing answer", async () => {
    const a = picture_store("memo-a", 4), b = picture_store("memo-b", 4), old = picture_store("memo-a", 3);
    await a.put("midday", [0, 0], new Uint8Array([7]));
    expect(await a.missing("midday", [[0, 0], [0, 0], [1, 0]])).toEqual([[1, 0]]);
    expect(await a.missing("night", [[0, 0]])).toEqual([[0, 0]]);
    expect(await b.missing("midday", [[0, 0]])).toEqual([[0, 0]]);
    expect(await old.get("midday", [0, 0])).toBeNull();
    expect([...new Uint8Array((await a.get("midday", [0, 0]))!)]).toEqual([7]);
  });
});
