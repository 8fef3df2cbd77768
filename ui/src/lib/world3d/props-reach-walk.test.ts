import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../world/read";
import { PROP_CELL_M, PropField, placeProps } from "./props";

const flat = (h: number) => (x: number) => (x < 5000 ? h : undefined);
const worldOf = (props: Record<string, unknown>[]) => ({ props }) as unknown as World;
const prop = (kind: string, over: Record<string, unknown> = {}) => ({ kind, x: 3, z: 4, rotation: 0.5, scale: 1.5, surveyed: false, variant: 0, ...over });
// Lamps along a street and a shrub off it, a railing's runs across three cells.
const field = () => new PropField(placeProps(worldOf([
  prop("lamp", { x: 10, z: 10 }), prop("lamp", { x: 60, z: 20 }), prop("lamp", { x: 1.4 * PROP_CELL_M, z: 10 }),
  prop("lamp", { x: 2.5 * PROP_CELL_M, z: 10 }), prop("shrub", { x: 4 * PROP_CELL_M, z: 70 }), prop("lamp", { x: 6 * PROP_CELL_M, z: -30 }),
]), flat(0)), [{ style: "bars", points: [[20, 50], [80, 50], [130, 50], [2.2 * PROP_CELL_M, 40]] }], flat(0));
const shown = (f: PropField) => f.group.children.filter((c) => c.name !== "plates" && c.layers.isEnabled(0)).map((c) => c.name).sort();

describe("the props' reach as the camera moves", () => {
  it.each([
    ["small steps along the street", (i: number) => [0.7 * i, 0.05 * i] as const],
    ["steps of a cell's width", (i: number) => [PROP_CELL_M * (i % 9), 3 * i] as const],
    ["a circle round the street's middle", (i: number) => [300 + 280 * Math.cos(i / 9), 200 * Math.sin(i / 9)] as const],
  ])("draws at every step of %s the cells a field that walks them all there draws", (_, step) => {
    for (const joined of [false, true]) {
      // The fresh field's cells judged anew: the same field, its reach walked from the start.
      const moving = field(), fresh = field();
      for (let i = 0; i < 600; i++) {
        const [x, z] = step(i);
        moving.setReach(x, z, 150, joined);
        fresh.setReach(x, z, 150, !joined);
        fresh.setReach(x, z, 150, joined);
        expect(shown(moving), `step ${i} at ${x.toFixed(1)}, ${z.toFixed(1)}`).toEqual(shown(fresh));
      }
      moving.dispose();
      fresh.dispose();
    }
  });
  it("walks its cells again only once the camera has gone as far as the nearest cell was from crossing", () => {
    const f = field();
    let reads = 0;
    f.group.traverse((o) => {
      const m = o as THREE.InstancedMesh;
      if (!(o instanceof THREE.InstancedMesh) || !m.boundingSphere) return;
      const sphere = m.boundingSphere;
      Object.defineProperty(m, "boundingSphere", { get: () => { reads++; return sphere; }, configurable: true });
    });
    f.setReach(0, 0, 150);
    const walked = reads;
    expect(walked).toBeGreaterThan(0);
    // The lamp at 10, 10 stands well within the reach and the next cell's well outside: a step of a metre crosses nothing.
    for (let i = 1; i <= 5; i++) f.setReach(0.2 * i, 0, 150);
    expect(reads).toBe(walked);
    // Another reach, or a long way on, walks them again.
    f.setReach(1, 0, 140);
    expect(reads).toBe(2 * walked);
    f.setReach(400, 0, 140);
    expect(reads).toBe(3 * walked);
    f.dispose();
  });
});
