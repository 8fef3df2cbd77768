import { describe, expect, it } from "vitest";
import { backgroundLooks, looksNow, planPictures, preparePictures } from "./prepare";
import type { PictureStore } from "../stores/map-pictures";
import type { CaptureCamera } from "./camera";
import type { RouteTile } from "./tiles";

const TILES: RouteTile[] = [{ ix: 1, iz: 0, anchor_m: 900 }, { ix: 0, iz: 0, anchor_m: 0 }];

// A store holding the given "look:ix,iz" pictures; puts may be made to fail.
function store(has: string[], failPut = false) {
  const held = new Set(has);
  const puts: string[] = [];
  const s: PictureStore = {
    routeId: "r",
    missing: async (look, tiles) => tiles.filter(([ix, iz]) => !held.has(`${look}:${ix},${iz}`)),
    put: async (look, [ix, iz]) => { if (failPut) throw new Error("disk full"); held.add(`${look}:${ix},${iz}`); puts.push(`${look}:${ix},${iz}`); },
    get: async () => null,
  };
  return { s, puts };
}

function camera(failAt?: string) {
  const calls: string[] = [];
  let ended = 0;
  const c: CaptureCamera = {
    stats: { tiles: 0, photographs: 0, streamMs: 0, renderMs: 0, encodeMs: 0, bytes: 0, unsettled: 0, smallestSide: 512 },
    goTo: async (t) => { calls.push(`go ${t.ix},${t.iz}`); },
    photograph: async (t, look) => {
      if (failAt === `${look}:${t.ix},${t.iz}`) throw new Error("lost");
      calls.push(`shoot ${look} ${t.ix},${t.iz}`);
      return new Uint8Array([1]);
    },
    end: () => { ended++; },
  };
  return { c, calls, ended: () => ended };
}

const all = (look: string) => TILES.map((t) => `${look}:${t.ix},${t.iz}`);

describe("looks to photograph", () => {
  it.each([
    [13, null, ["midday", "golden_hour"], ["midday", "golden_hour", "dawn", "night"]],
    [14.5, "night", ["night"], ["night", "golden_hour", "dawn", "midday"]],
    [3, null, ["night", "dawn"], ["night", "dawn", "golden_hour", "midday"]],
  ])("at %s h, pinned %s", (hour, pin, now, background) => {
    expect(looksNow(hour, pin)).toEqual(now);
    expect(backgroundLooks(hour, pin)).toEqual(background);
  });
});

describe("ride preparation", () => {
  it("pictures made for midday only at 13:00: golden_hour's tiles are the total, midday is made at once", async () => {
    const { s, puts } = store(all("midday"));
    const plan = await planPictures(s, TILES, looksNow(13, null), true);
    expect([plan.total, plan.wanted, plan.made()]).toEqual([2, ["golden_hour"], ["midday"]]);
    const cam = camera();
    const progress: [number, number][] = [];
    const out = await preparePictures(plan, { store: s, tiles: TILES, camera: () => cam.c, progress: (d, t) => progress.push([d, t]), signal: new AbortController().signal });
    expect(out).toEqual({ made: ["midday", "golden_hour"] });
    expect(cam.calls).toEqual(["go 1,0", "shoot golden_hour 1,0", "go 0,0", "shoot golden_hour 0,0"]);
    expect(puts).toEqual(["golden_hour:1,0", "golden_hour:0,0"]);
    expect(progress).toEqual([[0, 2], [1, 2], [2, 2]]);
    expect(cam.ended()).toBe(1);
  });

  it("pinning night wants night only; without capture nothing is wanted", async () => {
    const { s } = store([]);
    expect((await planPictures(s, TILES, looksNow(13, "night"), true)).wanted).toEqual(["night"]);
    const off = await planPictures(s, TILES, looksNow(13, "night"), false);
    expect([off.total, off.wanted]).toEqual([0, []]);
  });

  it("a failed lookup plans nothing and says so", async () => {
    const s: PictureStore = { routeId: "r", missing: async () => { throw new Error("x"); }, put: async () => {}, get: async () => null };
    const plan = await planPictures(s, TILES, ["midday"], true);
    expect([plan.total, plan.wanted, plan.failure]).toEqual([0, [], "could not be looked up"]);
    expect(await preparePictures(plan, { store: s, tiles: TILES, camera: () => { throw new Error("not made"); }, signal: new AbortController().signal })).toEqual({ made: [], failure: "could not be looked up" });
  });

  it.each([
    ["a photograph", false, "midday:0,0"],
    ["a store", true, undefined],
  ])("the first failure of %s stops it; the made looks are those already complete", async (_, failPut, failAt) => {
    const { s } = store([...all("golden_hour")], failPut);
    const plan = await planPictures(s, TILES, ["midday"], true);
    const cam = camera(failAt);
    const out = await preparePictures(plan, { store: s, tiles: TILES, camera: () => cam.c, signal: new AbortController().signal });
    expect(out).toMatchObject({ made: ["golden_hour"], failure: "could not be made", error: failPut ? "disk full" : "lost" });
    expect(cam.ended()).toBe(1);
  });

  it("an aborted preparation photographs nothing more", async () => {
    const { s } = store([]);
    const plan = await planPictures(s, TILES, ["midday"], true);
    const abort = new AbortController();
    abort.abort();
    const cam = camera();
    const out = await preparePictures(plan, { store: s, tiles: TILES, camera: () => cam.c, signal: abort.signal });
    expect([cam.calls, out.failure]).toEqual([[], undefined]);
  });
});
