import { describe, expect, it } from "vitest";
import { ArenaDistrict } from "./arena";
import { riderFeed, type SnapshotView } from "./riders";
import { routeWorld } from "./fixtures.test-helpers";

const straight = routeWorld([[0, 0], [1000, 0]]);
const snapAt = (t: number | undefined): SnapshotView => ({
  t, tick: 1, self_id: 1,
  riders: [1, 2].map((id) => ({ id, distance_m: 100, speed_ms: 10, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0 })),
});

describe("the scoreboard's time", () => {
  it.each([
    // the ride clock, the rider followed (none: the snapshot's own), the time the frame carries
    ["the own rider followed", 1504.2, undefined, 1504.2],
    ["another rider followed", 1504.2, 2, null],
    ["no ride clock in the snapshot", undefined, undefined, null],
  ] as const)("comes from the ride clock with %s", (_name, t, followId, want) => {
    expect(riderFeed(straight, { cur: snapAt(t), elapsed: 0 }, 16, new Map(), followId).followedTimeS).toBe(want);
  });

  it("shows the ride clock, not the time since the view was made, and the view's own time without one", () => {
    const arena = new ArenaDistrict([{ kind: "scoreboard", position: [0, 0], size: [10, 10, 10] }], () => 0);
    // A view made 25 minutes into the ride: its first frame already reads 25:04.
    arena.follow({ distance_m: 100 }, 400, 0.016, 1000, null, 1504.2);
    expect(arena.scoreboardText[3]).toBe("25:04");
    arena.follow({ distance_m: 100 }, 400, 0.016, 1300, null, 1505.9);
    expect(arena.scoreboardText[3]).toBe("25:05");
    // Following a rider whose ride clock is not known: the time the view has run.
    const other = new ArenaDistrict([{ kind: "scoreboard", position: [0, 0], size: [10, 10, 10] }], () => 0);
    for (let k = 0; k < 4; k++) other.follow({ distance_m: 100 }, 400, 0.5, 1000 + 300 * k);
    expect(other.scoreboardText[3]).toBe("0:02");
  });
});
