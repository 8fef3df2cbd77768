import { describe, expect, it } from "vitest";
import * as THREE from "three";
import { blurStep, footprintBox, GAUSSIAN_WEIGHTS, isCaster, MASK_TEXELS, maskAt, maskCentre, maskRect, ontoGround, unionRect, wornOn, WornScratch } from "./contact-shadow";

describe("contact shadows", () => {
  it("snaps the square to mask texels and takes casters within 27 m on both axes", () => {
    const texel = 48 / 1024;
    const [cx, cz] = maskCentre(100.02, -7.3);
    expect(Math.abs(cx / texel - Math.round(cx / texel))).toBeLessThan(1e-9);
    expect(Math.abs(cx - 100.02)).toBeLessThanOrEqual(texel / 2);
    expect(Math.abs(cz + 7.3)).toBeLessThanOrEqual(texel / 2);
    expect([[27, -27], [27.1, 0], [0, -27.1], [-20, 20]].map(([x, z]) => isCaster({ x: 0, z: 0 }, { x, z }))).toEqual([true, false, false, true]);
  });

  it("moves a point along the sunlight onto the ground, a low sun counting as 0.15 high", () => {
    const s = Math.SQRT1_2;
    expect(ontoGround([0, 3, 0], 1, [s, s, 0])).toEqual([-2, 0].map((v) => expect.closeTo(v, 9)));
    expect(ontoGround([5, 1, 5], 1, [s, s, 0])).toEqual([5, 5]);            // at the ground it stays
    const low = ontoGround([0, 1.15, 0], 1, [0.995, 0.1, 0]);
    expect(low[0]).toBeCloseTo((-0.995 / 0.15) * 0.15, 9);
  });

  it("blurs with the nine-tap Gaussian at half a texel, and fades the mask over the outer 5 %", () => {
    expect(GAUSSIAN_WEIGHTS[0] + 2 * GAUSSIAN_WEIGHTS.slice(1).reduce((a, b) => a + b, 0)).toBeCloseTo(1, 6);
    expect(blurStep() * 1024).toBeCloseTo(0.6095, 3);     // 0.05 / 1.75 m is more than half a 4.7 cm texel
    const centre: [number, number] = [10, 20];
    expect(maskAt(10, 20, centre)).toEqual({ u: 0.5, v: 0.5, weight: 1 });
    expect(maskAt(-14, 20, centre).u).toBe(0);
    expect(maskAt(10, 44, centre).v).toBe(0);             // v runs against z
    expect(maskAt(10 + 24 * 0.975, 20, centre).weight).toBeCloseTo(0.5, 9);
    expect(maskAt(10 + 24 * 0.95, 20, centre).weight).toBeCloseTo(1, 9);
    expect(maskAt(40, 20, centre).weight).toBe(0);
  });
});

describe("the part of the mask the shadows reach", () => {
  // A rider-sized box 1.7 m tall standing at (3, 10, −4) on ground at 10 m.
  const box = new THREE.BoxGeometry(0.6, 1.7, 1.8).translate(0, 0.85, 0);
  const place = new THREE.Matrix4().compose(new THREE.Vector3(3, 10, -4), new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), 0.7), new THREE.Vector3(1, 1, 1));
  box.computeBoundingSphere();
  const centre = maskCentre(0, 0);

  it.each([
    { name: "a high sun", sun: [0.3, 0.9, 0.2] },
    { name: "a low sun (treated as 0.15 high)", sun: [0.95, 0.05, -0.3] },
    { name: "the sun straight above", sun: [0, 1, 0] },
  ])("holds every flattened point of a caster under $name, with room for the blur", ({ sun }) => {
    const s = new THREE.Vector3(...sun).normalize().toArray() as [number, number, number];
    const c = box.boundingSphere!.center.clone().applyMatrix4(place);
    const foot = footprintBox([c.x, c.y, c.z], box.boundingSphere!.radius, 10, s);
    const rect = maskRect([foot], centre)!;
    const pos = box.getAttribute("position");
    for (let v = 0; v < pos.count; v++) {
      const p = new THREE.Vector3().fromBufferAttribute(pos, v).applyMatrix4(place);
      const [x, z] = ontoGround([p.x, p.y, p.z], 10, s);
      expect(x >= foot[0] && x <= foot[2] && z >= foot[1] && z <= foot[3]).toBe(true);
      // Its texel, and the blur's reach round it, lie inside the rectangle.
      for (const [dx, dz] of [[-0.15, -0.15], [0.15, 0.15]]) {
        const m = maskAt(x + dx, z + dz, centre);
        const tx = m.u * MASK_TEXELS, ty = m.v * MASK_TEXELS;
        expect(tx >= rect[0] && tx <= rect[0] + rect[2] && ty >= rect[1] && ty <= rect[1] + rect[3]).toBe(true);
      }
    }
    expect(rect[2] * rect[3]).toBeLessThan(MASK_TEXELS * MASK_TEXELS / 4);      // a small part of the square
  });

  it("clamps to the square, is empty outside it, and joins the last frame's part so it is cleared", () => {
    expect(maskRect([[-100, -100, 100, 100]], centre)).toEqual([0, 0, MASK_TEXELS, MASK_TEXELS]);
    expect(maskRect([[200, 200, 210, 210]], centre)).toBeUndefined();
    expect(maskRect([], centre)).toBeUndefined();
    expect(unionRect([10, 20, 5, 5], [12, 0, 10, 4])).toEqual([10, 0, 12, 25]);
    expect(unionRect(undefined, [1, 2, 3, 4])).toEqual([1, 2, 3, 4]);
    expect(unionRect(undefined, undefined)).toBeUndefined();
  });

  it("casts a figure through its body alone: what is worn within it on the same skeleton adds nothing, anything else casts", () => {
    const skinned = (skeleton: THREE.Skeleton, radius: number, at: [number, number, number], detail = 8) => {
      const g = new THREE.SphereGeometry(radius, detail, detail);
      const n = g.attributes.position.count;
      g.setAttribute("skinIndex", new THREE.Uint16BufferAttribute(new Uint16Array(4 * n), 4));
      g.setAttribute("skinWeight", new THREE.Float32BufferAttribute(new Float32Array(4 * n).map((_, i) => (i % 4 === 0 ? 1 : 0)), 4));
      const m = new THREE.SkinnedMesh(g, new THREE.MeshBasicMaterial());
      m.position.set(...at);
      m.bind(skeleton);
      m.updateMatrixWorld(true);
      return m;
    };
    const rider = new THREE.Skeleton([new THREE.Bone()]), bike = new THREE.Skeleton([new THREE.Bone()]);
    rider.bones[0].updateMatrixWorld(true); bike.bones[0].updateMatrixWorld(true);
    const body = skinned(rider, 0.9, [0, 1, 0], 16), jersey = skinned(rider, 0.4, [0, 1.2, 0]), hair = skinned(rider, 0.12, [0, 1.7, 0]);
    const reaching = skinned(rider, 0.3, [0, 3, 0]), frame = skinned(bike, 1, [0, 0.5, 0]);
    const plain = new THREE.Mesh(new THREE.BoxGeometry(0.1, 0.1, 0.1), new THREE.MeshBasicMaterial());
    plain.position.set(0, 1, 0);
    plain.updateMatrixWorld(true);
    const worn = wornOn([body, jersey, hair, reaching, frame, plain]);
    expect([body, jersey, hair, reaching, frame, plain].map((m) => worn.has(m))).toEqual([false, true, true, false, false, false]);
    // A figure of one mesh, or a bike on its own skeleton, keeps it.
    expect(wornOn([frame]).size).toBe(0);
    // With the shadow's kept scratch: the same answers call after call, whatever came between, and
    // the body found on its skeleton wherever it stands in the list.
    const scratch = new WornScratch();
    const answers = (list: THREE.Mesh[]) => list.map((m) => wornOn(list, scratch).has(m));
    const mixed = [hair, frame, jersey, plain, reaching, body];
    const first = answers(mixed);
    expect(first).toEqual([true, false, true, false, false, false]);
    expect(wornOn([frame], scratch).size).toBe(0);
    expect(answers(mixed)).toEqual(first);
    expect(wornOn([body, jersey], scratch)).toEqual(new Set([jersey]));
  });
});
