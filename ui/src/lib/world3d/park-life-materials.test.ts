import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { boatPose, ParkLife } from "./park-life";

const line: [number, number][] = [[0, 0], [40, 0], [40, 10], [0, 10]];
const record = { boats: [{ water: 0, line, phase_m: 3, speed_mps: 1.2 }, { water: 0, line: [[5, 5], [25, 5], [25, 30]] as [number, number][], phase_m: 0, speed_mps: -0.7 }], moorings: [{ water: 0, x: 5, z: 20, heading_rad: 1 }], basking: [{ water: 0, x: 20, z: 30, turtles: 3 }] };
const level = (i: number | undefined) => (i === 0 ? 1 : undefined);

// The kind of drawing a material is drawn by, as the renderer tells programs apart.
const kindOf = (o: THREE.Mesh) => (o instanceof THREE.InstancedMesh ? (o.instanceColor ? "instances, coloured" : "instances") : "mesh");

describe("the park life's drawings", () => {
  it("give each kind of drawing a material of its own, so no material's program is looked up again between draws", () => {
    const life = new ParkLife(record, level);
    life.setDetail("rich");
    const kinds = new Map<THREE.Material, Set<string>>();
    life.group.traverse((o) => {
      if (!(o instanceof THREE.Mesh)) return;
      const m = o.material as THREE.Material;
      if (!kinds.has(m)) kinds.set(m, new Set());
      kinds.get(m)!.add(kindOf(o));
    });
    expect([...kinds.values()].flatMap((k) => [...k]).sort()).toEqual(["instances", "instances, coloured", "mesh"]);
    for (const k of kinds.values()) expect(k.size).toBe(1);
    life.dispose();
  });
  it("places each drifting boat, its rower and its oars where the boat's pose puts them, over a minute of the clock", () => {
    const life = new ParkLife(record, level);
    const hulls = life.group.getObjectByName("boats") as THREE.InstancedMesh, rowers = life.group.getObjectByName("rowers") as THREE.InstancedMesh;
    const m = new THREE.Matrix4(), at = new THREE.Vector3(), q = new THREE.Quaternion(), s = new THREE.Vector3();
    for (const t of [0, 7.3, 31, 59.9]) {
      life.animate(t);
      record.boats.forEach((boat, k) => {
        const pose = boatPose(boat, k, t, 1)!;
        hulls.getMatrixAt(k, m);
        m.decompose(at, q, s);
        expect(at.toArray()).toEqual([pose.x, pose.y, pose.z].map((v) => expect.closeTo(v, 4)));
        const want = new THREE.Quaternion().setFromEuler(new THREE.Euler(0, pose.heading, pose.roll, "YXZ"));
        expect(Math.abs(q.dot(want))).toBeCloseTo(1, 5);
        rowers.getMatrixAt(k, m);
        expect(new THREE.Vector3().setFromMatrixPosition(m).toArray()).toEqual(at.toArray());
      });
    }
    life.dispose();
  });
});
