import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { readWorldFile } from "../world/read";
import { routeLength } from "../world/queries";
import { ArenaDistrict, beaconPoints, type SetPiece } from "./arena";
import { riderFeed, type SnapshotView } from "./riders";

const arenaWorld = () => readWorldFile(new Uint8Array(readFileSync(join(__dirname, "../../../../worlds/arena.qmw"))), { pregrade: false });
const snap = (distance: number): SnapshotView => ({
  tick: 1, self_id: 1, riders: [{ id: 1, distance_m: distance, speed_ms: 10, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0 }],
});

describe("the scoreboard on a looping route", () => {
  it.each([
    // the snapshot's distance, the lap and km the board shows
    ["the first lap", 300, "LAP 01", "0.30 km"],
    ["two and a half laps in", 2543, "LAP 03", "2.54 km"],
  ])("counts every lap ridden: %s", (_name, ridden, lap, km) => {
    const world = arenaWorld(), L = routeLength(world);
    const frame = riderFeed(world, { cur: snap(ridden), elapsed: 0 }, 16, new Map());
    const rider = frame.riders[0];
    // The drawn distance is wrapped onto the loop, as the feed hands it on.
    expect(rider.distance_m).toBeLessThan(L);
    const arena = new ArenaDistrict([{ kind: "scoreboard", position: [0, 0], size: [10, 10, 10] }], () => 0);
    arena.follow(rider, L, 0.016, 1000, null, null, frame.followedRiddenM ?? null);
    expect(arena.scoreboardText.slice(1, 3)).toEqual([lap, km]);
  });

  it("keeps counting as the drawn distance wraps past the loop's end", () => {
    const world = arenaWorld(), L = routeLength(world), drawn = new Map<number, number>();
    riderFeed(world, { cur: snap(2 * L - 2), elapsed: 0 }, 16, drawn);
    const frame = riderFeed(world, { cur: snap(2 * L + 3), elapsed: 0 }, 300, drawn);
    expect(frame.riders[0].distance_m).toBeLessThan(10);
    expect(frame.followedRiddenM).toBeGreaterThan(2 * L);
    expect(frame.followedRiddenM).toBeLessThan(2 * L + 4);
  });
});

describe("roof beacons", () => {
  it("stand on the corner diagonals of a tower turned 30°, the way its pieces are turned", () => {
    const rot = Math.PI / 6, p: SetPiece = { kind: "megablock", position: [100, -50], rotation_rad: rot, size: [20, 20, 40] };
    const b = beaconPoints(p, 0);
    expect(b).toHaveLength(4);
    for (const [x, , z] of b) {
      // Back into the tower's own frame (three's turn about the vertical).
      const dx = x - 100, dz = z + 50;
      const lx = dx * Math.cos(rot) - dz * Math.sin(rot), lz = dx * Math.sin(rot) + dz * Math.cos(rot);
      expect(Math.abs(lx)).toBeCloseTo(Math.abs(lz), 9);
      expect(Math.hypot(lx, lz)).toBeCloseTo(0.62 * 10, 9);
    }
  });

  it("stand on a round cooling tower's roof, inside its rim", () => {
    const w = 30, b = beaconPoints({ kind: "cooling_tower", position: [0, 0], size: [w, w, 60] }, 0);
    expect(b).toHaveLength(4);
    for (const [x, , z] of b) expect(Math.hypot(x, z)).toBeLessThan(0.38 * w);
  });
});
