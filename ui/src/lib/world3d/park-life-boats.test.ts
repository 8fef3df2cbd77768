import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { BOAT_WOOD, boatGeometry, ParkLife } from "./park-life";

const line: [number, number][] = [[0, 0], [40, 0], [40, 10], [0, 10]];
const record = { boats: [{ water: 0, line, speed_mps: 1 }], moorings: [{ water: 0, x: 5, z: 20, heading_rad: 1 }, { water: 3, x: 9, z: 20 }] };
const levels = (i: number | undefined) => (i === 0 ? 2 : i === 3 ? -1.5 : undefined);

describe("moored boats", () => {
  it("lie on their water's level, where a drifting boat rides 0.05 m over it", () => {
    const life = new ParkLife(record, levels);
    expect(life.boatAt(1).y).toBe(2);
    expect(life.boatAt(2).y).toBe(-1.5);
    for (const t of [0, 1.7, 3.4]) { life.animate(t); expect(life.boatAt(0).y - 2).toBeCloseTo(0.05, 1); }
    life.dispose();
  });
});

describe("a boat's inside", () => {
  it("is a marked part of the hull's drawing in bare wood, the hull itself left to the boat's colour", () => {
    const g = boatGeometry(), mark = g.getAttribute("boatInside"), colour = g.getAttribute("color"), pos = g.getAttribute("position");
    expect(mark.count).toBe(pos.count);
    const wood = new THREE.Color(BOAT_WOOD), inside: number[] = [], hull: number[] = [];
    for (let i = 0; i < mark.count; i++) (mark.getX(i) === 1 ? inside : hull).push(i);
    expect(inside.length).toBeGreaterThan(0);
    expect(hull.length).toBeGreaterThan(0);
    for (const i of inside) expect([colour.getX(i), colour.getY(i), colour.getZ(i)]).toEqual([wood.r, wood.g, wood.b].map((c) => expect.closeTo(c, 6)));
    for (const i of hull) expect([colour.getX(i), colour.getY(i), colour.getZ(i)]).toEqual([1, 1, 1]);
    // The boards lie below the rim, so the inside shows from above.
    const top = Math.max(...inside.map((i) => pos.getY(i)));
    expect(top).toBeLessThan(Math.max(...hull.map((i) => pos.getY(i))));
  });
  it("costs no drawing of its own", () => {
    const life = new ParkLife(record, levels);
    const drawings: string[] = [];
    life.group.traverse((o) => { if (o instanceof THREE.Mesh) drawings.push(o.name); });
    expect(drawings.sort()).toEqual(["boats", "oars", "rowers"]);
    const boats = life.group.getObjectByName("boats") as THREE.InstancedMesh;
    expect(boats.geometry.getAttribute("boatInside")).toBeDefined();
    // The hull's material keeps the inside's own colour: its program differs from the plain one.
    expect((boats.material as THREE.Material).customProgramCacheKey()).toContain("boat-inside");
    life.dispose();
  });
});
