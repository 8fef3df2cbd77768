import { describe, expect, it } from "vitest";
import * as THREE from "three";
import type { World } from "../world/read";
import { PropField, placeProps, RAILING_MEMBER_M } from "./props";
import { SUN_HALF, SUN_MAP } from "./sky-light";

const flat = (x: number) => (x < 1000 ? 0 : undefined);
const worldOf = (props: Record<string, unknown>[]) => ({ props }) as unknown as World;
const lamp = { kind: "lamp", x: 10, z: 10, rotation: 0, scale: 1, surveyed: false, variant: 0 };
const triangles = (g: THREE.BufferGeometry) => (g.index?.count ?? g.getAttribute("position").count) / 3;

// A lamp and a railing of the given style in one block of the sun's joined prop casters.
const castAt = (style: string, texelM: number) => {
  const f = new PropField(placeProps(worldOf([lamp]), flat), [{ style, points: [[20, 50], [80, 50]] }], flat);
  f.setReach(0, 0, null, true, texelM);
  const lampTriangles = triangles((f.group.children.find((c) => c.name.startsWith("lamp") && !c.name.includes("glass")) as THREE.Mesh).geometry);
  const railingTriangles = f.group.children.filter((c) => c.name.startsWith("railing")).reduce((a, c) => a + triangles((c as THREE.Mesh).geometry), 0);
  const cast = f.shadowBlocks.reduce((a, b) => a + triangles(b.geometry), 0);
  const railingCasts = f.group.children.some((c) => c.name.startsWith("railing") && c.castShadow);
  f.dispose();
  return { railingIn: cast === lampTriangles + railingTriangles ? true : cast === lampTriangles ? false : "neither", railingCasts };
};

describe("the sun's joined prop casters leave out railings thinner than a texel", () => {
  const mapTexel = (2 * SUN_HALF) / SUN_MAP;
  it.each([
    { name: "bars at the sun's map's own texel (a dotted trace, not a shadow)", style: "bars", texel: mapTexel, railingIn: false },
    { name: "a palisade at the same texel", style: "palisade", texel: mapTexel, railingIn: false },
    { name: "bars at a texel finer than their rails", style: "bars", texel: RAILING_MEMBER_M / 2, railingIn: true },
    { name: "a hoarding (a solid board) at the map's texel", style: "hoarding", texel: mapTexel, railingIn: true },
  ])("$name: in the map $railingIn", ({ style, texel, railingIn }) => {
    // Left out of the joined casters, the railing's own drawing casts nothing either: no shadow at all, not one drawn twice.
    expect(castAt(style, texel)).toEqual({ railingIn, railingCasts: false });
  });
});
