// The rider's own figure wears the kit the rider chose (the worn kit) from the
// view's first frame, before any snapshot has come; a kit the snapshot carries
// for the rider takes over, and other riders never take the worn kit.
import { describe, expect, it } from "vitest";
import { riderFeed, type SnapshotView } from "./riders";
import { snapshotFeed } from "./view";
import { routeWorld } from "./fixtures.test-helpers";
import { kits } from "../kit/shipped";
import type { KitChoice } from "../kit/catalogue";
import { straightRoadDrawing } from "../figures/drawing.test-helpers";

const world = routeWorld([[0, 2000]]);
const choice: KitChoice = { jersey: "jersey-alpine-blue", helmet: "helmet-plain-black" };
const worn = () => kits().numbers(choice);
const rider = (id: number, distance_m: number) => ({ id, distance_m, speed_ms: 9, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0.35 });
const snap = (extra: Partial<SnapshotView> = {}): SnapshotView => ({ tick: 1, self_id: 1, riders: [rider(1, 100), rider(2, 90)], ...extra });
const theirs = { jersey: 3, shorts: 0, sock: 0, shoe: 0, helmet: 0, glasses: 0, skin: 0, frame: 0, bike: 0 };

describe("the own rider's worn kit in the feed", () => {
  it.each([
    { name: "before any snapshot: the placeholder rider", cur: undefined, follow: undefined, want: { 0: "worn" } },
    { name: "a snapshot without kits", cur: snap(), follow: undefined, want: { 1: "worn", 2: "none" } },
    { name: "a snapshot with another rider's kit only", cur: snap({ kits: { 2: theirs } }), follow: undefined, want: { 1: "worn", 2: "theirs" } },
    { name: "a snapshot carrying the rider's own kit takes over", cur: snap({ kits: { 1: theirs } }), follow: undefined, want: { 1: "theirs", 2: "none" } },
    { name: "an observer following rider 2: the own rider still wears it", cur: snap(), follow: 2, want: { 1: "worn", 2: "none" } },
    { name: "the snapshot names rider 2 as self", cur: snap({ self_id: 2 }), follow: undefined, want: { 1: "none", 2: "worn" } },
  ])("$name", ({ cur, follow, want }) => {
    const frame = riderFeed(world, cur && { cur, elapsed: 0 }, 16, new Map(), follow, false, undefined, worn());
    for (const [id, w] of Object.entries(want)) {
      const r = frame.riders.find((x) => x.id === Number(id))!;
      expect(r, `rider ${id}`).toBeDefined();
      expect(r.kit, `rider ${id}`).toEqual(w === "worn" ? worn() : w === "theirs" ? theirs : undefined);
    }
  });

  it("without a worn kit the feed is as it was: no kit but the snapshot's", () => {
    expect(riderFeed(world, undefined, 16, new Map()).riders[0].kit).toBeUndefined();
    expect(riderFeed(world, { cur: snap(), elapsed: 0 }, 16, new Map()).riders.map((r) => r.kit)).toEqual([undefined, undefined]);
  });

  it("the kept records lose the worn kit again when the rider stops being self", () => {
    const feed = snapshotFeed(world, () => 0);
    feed.ownKit = worn();
    feed.push(snap());
    feed.push(snap({ tick: 2 }));
    const first = feed.feed(0, 16).riders.find((r) => r.id === 1)!;
    expect(first.kit).toEqual(worn());
    feed.push(snap({ tick: 3, self_id: 2 }));
    const later = feed.feed(0, 16).riders.find((r) => r.id === 1)!;
    expect(later.kit).toBeUndefined();
    feed.stop();
  });
});

describe("the own rider's figure", () => {
  it("is painted in the worn kit on the first frame and keeps it once snapshots come", async () => {
    const want = kits().colours(choice);
    const { d, figure } = await straightRoadDrawing();
    const feed = snapshotFeed(world, () => 0);
    feed.ownKit = worn();
    const first = feed.feed(0, 16);
    d.setRiders(first.riders, first.selfId, 1 / 60, null);
    expect(figure(first.selfId).colours).toEqual(want);
    feed.push(snap());
    const after = feed.feed(0, 16);
    d.setRiders(after.riders, after.selfId, 1 / 60, null);
    expect(figure(1).colours).toEqual(want);
    // The other rider has no kit of its own: the plain stand-in colours, not the rider's.
    expect(figure(2).colours.jersey).not.toEqual(want.jersey);
    feed.stop();
  });
});
