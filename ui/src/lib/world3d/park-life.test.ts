import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { BOB_LIFT_M, boatPose, HULL_COLOURS, hullColourOf, ParkLife } from "./park-life";

// A 40 × 10 m loop: 100 m round.
const line: [number, number][] = [[0, 0], [40, 0], [40, 10], [0, 10]];

describe("drifting boats", () => {
  it.each([
    // phase, speed, time → where on the loop, facing which way
    { t: 0, phase: 0, speed: 1, at: [0, 0], heading: Math.PI / 2 },
    { t: 45, phase: 0, speed: 1, at: [40, 5], heading: 0 },
    { t: 10, phase: 95, speed: 1, at: [5, 0], heading: Math.PI / 2 },       // round past the start
    { t: 5, phase: 10, speed: -2, at: [0, 0], heading: Math.PI / 2 },
  ])("at $t s from phase $phase m at $speed m/s sits at $at", ({ t, phase, speed, at, heading }) => {
    const p = boatPose({ line, phase_m: phase, speed_mps: speed }, 0, t, 2)!;
    expect(p.x).toBeCloseTo(at[0], 6);
    expect(p.z).toBeCloseTo(at[1], 6);
    expect(p.heading).toBeCloseTo(heading, 6);
    expect(Math.abs(p.y - 2.05)).toBeLessThanOrEqual(BOB_LIFT_M + 1e-9);
  });
  it("gives no pose for a line of fewer than two points or of no length", () => {
    expect(boatPose({ line: [[0, 0]] }, 0, 0, 0)).toBeUndefined();
    expect(boatPose({ line: [[1, 1], [1, 1]] }, 0, 0, 0)).toBeUndefined();
  });
  it("picks hull colours from the four by the boat's index, the same every time", () => {
    const picks = Array.from({ length: 40 }, (_, i) => hullColourOf(i));
    expect(new Set(picks).size).toBeGreaterThan(2);
    for (const c of picks) expect(HULL_COLOURS).toContain(c);
    expect(Array.from({ length: 40 }, (_, i) => hullColourOf(i))).toEqual(picks);
  });
});

describe("the park life", () => {
  const record = { boats: [{ water: 0, line, phase_m: 0, speed_mps: 1.2 }, { water: 7, line }], moorings: [{ water: 0, x: 5, z: 20, heading_rad: 1 }], basking: [{ water: 0, x: 20, z: 30, turtles: 3 }] };
  const level = (i: number | undefined) => (i === 0 ? 1 : undefined);
  it("drifts its boats by the clock, stands still when the clock does, and keeps the moored boat where it is", () => {
    const life = new ParkLife(record, level);
    expect(life.boatCount).toBe(2);                  // the boat on water 7 has no level and is left out
    life.animate(10);
    const a = life.boatAt(0).clone(), moored = life.boatAt(1).clone();
    life.animate(10);
    expect(life.boatAt(0).distanceTo(a)).toBe(0);    // a held clock holds the boat
    life.animate(12);
    expect(life.boatAt(0).distanceTo(a)).toBeCloseTo(2.4, 1);
    expect(life.boatAt(1).toArray()).toEqual(moored.toArray());
    expect(moored.toArray()).toEqual([5, 1, 20].map((v) => expect.closeTo(v, 6)));
    life.dispose();
  });
  it.each([["plain", [false, false]], ["standard", [true, false]], ["rich", [true, true]]] as const)("at detail %s shows rowers and oars: %j", (detail, want) => {
    const life = new ParkLife(record, level);
    life.setDetail(detail);
    const shown = (name: string) => (life.group.getObjectByName(name) as THREE.Object3D).visible;
    expect(["rowers", "oars"].map(shown)).toEqual(want);
    life.dispose();
  });
  it("makes nothing of no record or malformed entries", () => {
    const life = new ParkLife({ boats: [null as never, { line: "x" as never }], moorings: [{ x: Number.NaN, z: 1 }], basking: [null as never] }, level);
    expect(life.boatCount).toBe(0);
    expect(new ParkLife(undefined, level).boatCount).toBe(0);
    // Nothing to draw is no drawing: an empty instanced mesh would still cost a draw call in every pass.
    const drawings: THREE.Object3D[] = [];
    life.group.traverse((o) => { if (o instanceof THREE.Mesh) drawings.push(o); });
    expect(drawings).toEqual([]);
  });
});
