import { describe, expect, it } from "vitest";
import type { FinishStateAnswer } from "../../lib/api/publishing";
import { drag_edge, edges_of, kept_pieces, key_at, lane_of, latest_only, submit_blocked, sun_at, try_blocked, update_blocked } from "./finish";

const finish = (rows: { check: string; verdict: string; reason: string }[]): FinishStateAnswer =>
  ({ sections: [], summary: { rows: rows.map((r) => ({ ...r, section: null })) }, freshness: { state: "up_to_date" } }) as never;

describe("what blocks the finish step's actions", () => {
  const lane_fails = finish([
    { check: "package", verdict: "failure", reason: "out of date" },
    { check: "lane", verdict: "failure", reason: "the riders float above the road" },
  ]);
  it.each([
    ["nothing", { saveFailed: false, updating: false, finish: finish([]) }, null, null, null],
    ["a failed save blocks all three", { saveFailed: true, updating: true, finish: lane_fails }, "Waiting for the edit to save", "Waiting for the edit to save", "Waiting for the edit to save"],
    ["a failing lane check, the package row passed over", { saveFailed: false, updating: true, finish: lane_fails }, null, "Updating the route — wait for it", "Lane first: the riders float above the road"],
    ["only the package row fails", { saveFailed: false, updating: false, finish: finish([{ check: "package", verdict: "failure", reason: "x" }]) }, null, null, null],
    ["updating", { saveFailed: false, updating: true, finish: finish([]) }, null, "Updating the route — wait for it", "Updating the route — wait for it"],
    ["no finish state yet", { saveFailed: false, updating: false, finish: null }, null, null, "Reading the route…"],
  ])("%s", (_, b, update, tried, submit) => {
    expect(update_blocked(b)).toBe(update);
    expect(try_blocked(b)).toBe(tried);
    expect(submit_blocked(b)).toBe(submit);
  });
});

describe("the lane", () => {
  it("edges and keys go both ways", () => {
    expect(lane_of(1.5, 2.5)).toEqual({ centre_offset_m: 0.5, width_m: 4 });
    expect(edges_of({ centre_offset_m: 0.5, width_m: 4 })).toEqual({ left: 1.5, right: 2.5 });
  });
  it.each([
    ["a handle moves its edge", "right" as const, 1, { left: 1, right: 3 }],
    ["dragged past the other, 0.1 m apart", "left" as const, -5, { left: -1.9, right: 2 }],
    ["the right past the left", "right" as const, -5, { left: 1, right: -0.9 }],
  ])("%s", (_, which, delta, want) => {
    const got = drag_edge({ left: 1, right: 2 }, which, delta);
    expect(got.left).toBeCloseTo(want.left, 9);
    expect(got.right).toBeCloseTo(want.right, 9);
    expect(got.left + got.right).toBeGreaterThanOrEqual(0.1 - 1e-9);
  });
});

describe("the sun dial", () => {
  it.each([
    ["north on the rim", 50, 10, 0, 1],
    ["east halfway", 70, 50, 90, 45],
    ["south", 50, 80, 180, 23],
    ["west", 10, 50, 270, 1],
    ["the middle", 50, 50, 0, 90],
    ["outside the disc", 50, 100, 180, 1],
  ])("%s", (_, x, y, az, el) => expect(sun_at(x, y)).toEqual({ azimuth_deg: az, elevation_deg: el }));
});

describe("the keyframe in effect", () => {
  const keys = [{ at_s: 10 }, { at_s: 20 }];
  it.each([
    [5, 10], [10, 10], [15, 10], [25, 20],
  ])("at %s s: the key at %s s", (t, want) => expect(key_at(keys, t)?.at_s).toBe(want));
  it("none without keys", () => expect(key_at([], 3)).toBeNull());
});

describe("asking for the newest value only", () => {
  it("runs the first at once, then only the last asked while it ran, and goes on after a failure", async () => {
    const ran: number[] = [];
    const waits: (() => void)[] = [];
    const ask = latest_only((n: number) => {
      ran.push(n);
      return new Promise<void>((done, fail) => waits.push(n === 3 ? () => fail(new Error("refused")) : done));
    });
    ask(1);
    ask(2);
    ask(3);
    expect(ran).toEqual([1]);
    waits.shift()!();
    await Promise.resolve();
    await Promise.resolve();
    expect(ran).toEqual([1, 3]);
    ask(4);
    waits.shift()!();  // 3 fails; 4 is still asked
    for (let i = 0; i < 4; i++) await Promise.resolve();
    expect(ran).toEqual([1, 3, 4]);
    waits.shift()!();
    for (let i = 0; i < 4; i++) await Promise.resolve();
    ask(5);
    expect(ran).toEqual([1, 3, 4, 5]);
  });
});

describe("the ridden pieces of a footage stretch", () => {
  const keep = [
    { from_s: 0, to_s: 6 },
    { from_s: 10, to_s: 16 },
  ];
  it.each([
    ["inside one range", 1, 5, [{ from_s: 1, to_s: 5 }]],
    ["over the cut: one piece either side", 4.8, 11.2, [{ from_s: 4.8, to_s: 6 }, { from_s: 10, to_s: 11.2 }]],
    ["in either order", 11.2, 4.8, [{ from_s: 4.8, to_s: 6 }, { from_s: 10, to_s: 11.2 }]],
    ["only in the cut", 7, 9, []],
    ["ending where a range starts", 7, 10, []],
  ])("%s", (_, from_s, to_s, pieces) => expect(kept_pieces(keep, from_s, to_s)).toEqual(pieces));
});
