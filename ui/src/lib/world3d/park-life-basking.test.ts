import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { ParkLife } from "./park-life";

const record = { boats: [{ water: 0, line: [[0, 0], [40, 0], [40, 10]] as [number, number][], speed_mps: 1 }], basking: [{ water: 0, x: 20, z: 30, turtles: 3 }, { water: 0, x: -20, z: 5, turtles: 2 }] };
const level = (i: number | undefined) => (i === 0 ? 1 : undefined);
const coloursOf = (g: THREE.BufferGeometry) => { const c = g.getAttribute("color"); return new Set(Array.from({ length: c.count }, (_, i) => new THREE.Color(c.getX(i), c.getY(i), c.getZ(i)).getHex())); };
const ROCK = 0x7d776c, MASSING = 0x4f5d3a, SHELL = 0x3a4a2a, EARS = 0xb8362c;

describe("the basking rocks and their turtles", () => {
  it.each([
    { detail: "plain", colours: [ROCK], lacks: [MASSING, SHELL] },
    { detail: "standard", colours: [ROCK, MASSING], lacks: [SHELL, EARS] },
    { detail: "rich", colours: [ROCK, SHELL, EARS], lacks: [MASSING] },
  ])("at $detail are one drawing: the rocks with the turtles' look of that detail laid on them", ({ detail, colours, lacks }) => {
    const life = new ParkLife(record, level);
    life.setDetail(detail);
    const meshes: THREE.Mesh[] = [];
    life.group.traverse((o) => { if (o instanceof THREE.Mesh && o.visible && !["boats", "rowers", "oars"].includes(o.name)) meshes.push(o); });
    expect(meshes.map((m) => m.name)).toEqual(["basking rocks"]);
    const rocks = meshes[0], seen = coloursOf(rocks.geometry);
    for (const c of colours) expect(seen.has(c)).toBe(true);
    for (const c of lacks) expect(seen.has(c)).toBe(false);
    life.dispose();
  });

  it("lays each turtle where its instance stood: on its rock, facing round it, its normals turned with it", () => {
    const life = new ParkLife(record, level);
    life.setDetail("standard");
    const rocks = life.group.getObjectByName("basking rocks") as THREE.Mesh;
    const p = rocks.geometry.getAttribute("position"), n = rocks.geometry.getAttribute("normal"), c = rocks.geometry.getAttribute("color");
    const colour = new THREE.Color(), v = new THREE.Vector3();
    let turtleVertices = 0;
    for (let i = 0; i < p.count; i++) {
      if (colour.setRGB(c.getX(i), c.getY(i), c.getZ(i)).getHex() !== MASSING) continue;
      turtleVertices++;
      // Every massing vertex lies within a turtle's reach of one of the five places round the two rocks, above the water.
      const near = [[20, 30, 3], [-20, 5, 2]].some(([x, z, k]) => Array.from({ length: k }, (_, j) => (2 * Math.PI * j) / k).some((a) => Math.hypot(p.getX(i) - (x + 0.6 * Math.cos(a)), p.getZ(i) - (z + 0.45 * Math.sin(a))) < 0.3));
      expect(near).toBe(true);
      expect(p.getY(i)).toBeGreaterThan(1.5);
      expect(v.set(n.getX(i), n.getY(i), n.getZ(i)).length()).toBeCloseTo(1, 3);
    }
    // Five turtles of the massing sphere's vertices each.
    expect(turtleVertices).toBe(5 * new THREE.SphereGeometry(0.2, 8, 5).toNonIndexed().getAttribute("position").count);
    life.dispose();
  });
});
