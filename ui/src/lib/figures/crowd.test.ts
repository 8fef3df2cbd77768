import { describe, expect, it } from "vitest";
import * as THREE from "three";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";
import { buckets, play, playbackTarget } from "./bake";
import { bakeCycle, rowOf, KIT_TEXELS, CrowdKits, type CrowdCycle } from "./crowd";
import { diskTemplate, loadBikeFromDisk } from "./fixture.test-helpers";
import { FigureRiderModels } from "./figure";
import { REGIONS } from "./material";
import { plainKit } from "../kit/catalogue";
import { kits } from "../kit/shipped";
import { drawnRider as rider, straightRoadDrawing } from "./drawing.test-helpers";

// What the crowd's vertex shader does for one vertex: the wheel's turn about its axle, then the
// bones of two cycle rows blended by the share.
function crowdVertex(c: CrowdCycle, mesh: number, rowA: number, rowB: number, f: number, wheel: number, i: number): THREE.Vector3 {
  const at = c.meshes[mesh], g = at.geometry;
  const p = new THREE.Vector3().fromBufferAttribute(g.getAttribute("position") as THREE.BufferAttribute, i);
  const index = new THREE.Vector4().fromBufferAttribute(g.getAttribute("skinIndex") as THREE.BufferAttribute, i);
  const weight = new THREE.Vector4().fromBufferAttribute(g.getAttribute("skinWeight") as THREE.BufferAttribute, i);
  const w = at.wheels.find((x) => x.bone === index.x);
  if (w) p.sub(w.centre).applyAxisAngle(w.axis, wheel).add(w.centre);
  const data = c.texture.image.data as Float32Array, width = c.texture.image.width;
  const out = new THREE.Vector3();
  for (let k = 0; k < 4; k++) {
    const s = weight.getComponent(k);
    if (!s) continue;
    const bone = at.base + index.getComponent(k);
    const m = (row: number) => new THREE.Matrix4().fromArray(data, 4 * (row * width + 4 * bone));
    const a = m(rowA), b = m(rowB);
    const e = a.elements.map((x, j) => x + (b.elements[j] - x) * f);
    out.addScaledVector(p.clone().applyMatrix4(new THREE.Matrix4().fromArray(e)), s);
  }
  return out;
}

describe("the riders' baked cycle", () => {
  it.each(["far", "near"] as const)("puts every vertex of body and bike where three's skinning of the posed %s level puts it, wheels turned", async (lod) => {
    const template = await diskTemplate();
    const bike = template.race;
    const cycle = bakeCycle(template.baked, template.body[lod], bike, lod);
    expect(cycle.lod).toBe(lod);
    const n = cycle.buckets;
    expect(cycle.texture.image.height).toBe(6 * n);
    expect(cycle.texture.image.width).toBe(4 * (cycle.bones.body + cycle.bones.bike));
    expect(cycle.meshes.map((m) => m.part)).toEqual(["body", "bike"]);
    expect(cycle.meshes[1].wheels).toHaveLength(2);
    // The far level as a figure stands: object, rock, level; posed on its own.
    const root = new THREE.Group(), rock = new THREE.Group(), level = new THREE.Group();
    const body = SkeletonUtils.clone(template.body[lod]), frame = SkeletonUtils.clone(bike[lod]);
    root.add(rock); rock.add(level); level.add(frame, body);
    const target = playbackTarget(body, rock, frame, template.baked);
    const skinOf = (o: THREE.Object3D) => { let s: THREE.SkinnedMesh | undefined; o.traverse((c) => { if ((c as THREE.SkinnedMesh).isSkinnedMesh) s = c as THREE.SkinnedMesh; }); return s!; };
    const skins = [skinOf(body), skinOf(frame)];
    skins.forEach((s, i) => expect(s.geometry === cycle.meshes[i].geometry).toBe(true));
    for (const [pose, k, wheel] of [["hoods", 0, 0], ["climb", 7, 1.3], ["sprint", 20, -2.2], ["tuck", 35, 3]] as const) {
      play(target, template.baked, pose, (2 * Math.PI * k) / n);
      for (const name of ["wheel_front", "wheel_rear"]) frame.getObjectByName(name)!.rotation.x = wheel;
      root.updateMatrixWorld(true);
      skins.forEach((s, mesh) => {
        const count = s.geometry.getAttribute("position").count;
        let worst = 0;
        for (let i = 0; i < count; i += 7) {
          const want = s.getVertexPosition(i, new THREE.Vector3()).applyMatrix4(s.matrixWorld);
          worst = Math.max(worst, crowdVertex(cycle, mesh, rowOf(pose, k, n), rowOf(pose, k, n), 0, wheel, i).distanceTo(want));
        }
        expect(worst, `${pose} at bucket ${k}, mesh ${mesh}`).toBeLessThan(1e-4);
      });
    }
  });
});

describe("the kits texture", () => {
  it("keeps a row per kit, the same colours made again in their old row, and every row when it grows", () => {
    const k = new CrowdKits(2);
    const colours = [0xd7263d, 0x1e88e5, 0xfdd835, 0x43a047].map((c) => plainKit(c));
    expect(colours.map((c) => k.rowOf(c))).toEqual([0, 1, 2, 3]);
    expect(k.rowOf(plainKit(0x1e88e5))).toBe(1);
    expect(k.size).toBe(4);
    const d = k.texture.image.data as Float32Array;
    expect(k.texture.image.height).toBe(4);
    colours.forEach((c, row) => {
      const jersey = new THREE.Color(c.jersey);
      const at = 4 * (row * KIT_TEXELS + REGIONS.indexOf("jersey"));
      expect([...d.slice(at, at + 3)]).toEqual([jersey.r, jersey.g, jersey.b].map(Math.fround));
    });
    // The trim shows where it differs from the jersey.
    const trimmed = { ...plainKit(0x8e24aa), trim: "#ffffff" };
    const row = k.rowOf(trimmed);
    expect(d.length).toBeLessThan((k.texture.image.data as Float32Array).length);
    expect(row).toBe(4);
    expect((k.texture.image.data as Float32Array)[4 * (row * KIT_TEXELS + 14) + 3]).toBe(1);
    expect((k.texture.image.data as Float32Array)[4 * (0 * KIT_TEXELS + 14) + 3]).toBe(0);
    // The rows written before it grew are still there.
    expect([...(k.texture.image.data as Float32Array).slice(0, d.length)]).toEqual([...d]);
    expect(k.uniform.value).toBe(k.texture);
  });
});

async function drawing() {
  const drawn = await straightRoadDrawing();
  const { models } = drawn;
  const draw = (name: string) => models.crowd.drawings.find((m) => m.name === name)!;
  // What instance `i` of a drawing holds.
  const instance = (i: number, name = "crowd race body") => {
    const g = draw(name).geometry;
    const m = new THREE.Matrix4();
    draw(name).getMatrixAt(i, m);
    const at = new THREE.Vector4().fromBufferAttribute(g.getAttribute("crowdAt") as THREE.BufferAttribute, i);
    return { matrix: m, row: at.x, share: at.y, kit: at.z, wheel: at.w };
  };
  return { ...drawn, draw, instance };
}

describe("far riders drawn together", () => {
  it("hold each rider's placement, cycle rows from its crank, kit row and wheel turn, in one draw per far mesh", async () => {
    const { frame, figure, models, draw, instance, template } = await drawing();
    // Riders 2 and 4 ride in the plain colours of riders without a known kit; rider 3 in a printed jersey.
    const riders = [rider(1, 500), rider(2, 560), rider(3, 600, { cadence_rpm: 60, kit: { jersey: 1 } }), rider(4, 640)];
    for (let f = 0; f < 30; f++) { for (const r of riders) r.distance_m += 0.15; frame(riders); }
    const printed = figure(3).colours.design!;
    const bikeDraw = `crowd race bike ${figure(2).colours.frameDesign}`;
    expect(printed).toBeTruthy();
    expect([3, 4].map((id) => figure(id).colours.frameDesign)).toEqual([figure(2).colours.frameDesign, figure(2).colours.frameDesign]);
    expect(models.crowd.count).toBe(3);
    expect(new Map(models.crowd.drawings.map((m) => [m.name, m.count]))).toEqual(new Map([["crowd race body", 2], [bikeDraw, 3], [`crowd race body ${printed}`, 1]]));
    const seen = [[2, 0, "crowd race body"], [4, 1, "crowd race body"], [3, 0, `crowd race body ${printed}`], [3, 1, bikeDraw]] as const;
    for (const [id, i, name] of seen) {
      const f = figure(id), at = instance(i, name);
      expect(f.inCrowd).toBe(true);
      at.matrix.elements.forEach((x, j) => expect(x).toBeCloseTo(f.object.matrixWorld.elements[j], 3));
      const [k0, , share] = buckets(f.crankAngle, template.baked.buckets);
      expect(at.row).toBe(rowOf(f.poseName, k0, template.baked.buckets));
      expect(at.share).toBeCloseTo(share, 5);
      expect(at.wheel).toBeCloseTo(f.wheelAngle, 5);
      expect(at.kit).toBe(models.crowd.kits.rowOf(f.colours));
    }
    // Riders 2 and 4 wear the same colours: one row; rider 3 its own, whose jersey the row holds.
    expect(instance(0).kit).toBe(instance(1).kit);
    const row = instance(0, `crowd race body ${printed}`).kit;
    expect(row).not.toBe(instance(0).kit);
    const d = models.crowd.kits.texture.image.data as Float32Array, jersey = new THREE.Color(figure(3).colours.jersey);
    expect([...d.slice(4 * row * KIT_TEXELS, 4 * row * KIT_TEXELS + 3)]).toEqual([jersey.r, jersey.g, jersey.b].map(Math.fround));
    expect(draw(bikeDraw).count).toBe(3);
  });

  it("turn each rider's cranks with its own cadence", async () => {
    const { frame, figure } = await drawing();
    const riders = [rider(1, 500), rider(2, 560, { cadence_rpm: 60 }), rider(3, 600, { cadence_rpm: 90 })];
    for (let f = 0; f < 10; f++) frame(riders);
    const from = [figure(2).crankAngle, figure(3).crankAngle];
    for (let f = 0; f < 60; f++) frame(riders);
    // One second: a turn at 60 rpm, a turn and a half at 90.
    expect(figure(2).crankAngle - from[0]).toBeCloseTo(2 * Math.PI, 3);
    expect(figure(3).crankAngle - from[1]).toBeCloseTo(3 * Math.PI, 3);
    expect(figure(2).inCrowd && figure(3).inCrowd).toBe(true);
  });

  it("hand a rider coming near back to its own level with its cranks and wheels where they were", async () => {
    const { frame, figure, models } = await drawing();
    const ahead = (m: number) => Math.sqrt(m * m - 3.2 * 3.2) - 8.2;
    const riders = [rider(1, 500), rider(2, 500 + ahead(40))];
    for (let f = 0; f < 20; f++) frame(riders);
    const f2 = figure(2);
    expect(f2.inCrowd).toBe(true);
    const crank = f2.crankAngle, wheel = f2.wheelAngle;
    // One frame later it stands 20 m from the camera: near, out of the crowd, posed at the next crank step.
    riders[1].distance_m = 500 + ahead(20);
    frame(riders);
    expect(f2.lod).toBe("near");
    expect(f2.inCrowd).toBe(false);
    expect(models.crowd.count).toBe(0);
    expect(models.crowd.drawings.every((m) => m.count === 0 && !m.visible)).toBe(true);
    const step = (88 / 60) * (1 / 60) * 2 * Math.PI;
    expect(f2.crankAngle - crank).toBeCloseTo(step, 6);
    const level = f2.drawn!;
    expect(level.group.parent?.parent).toBe(f2.object);
    expect(level.bike.getObjectByName("crank")!.rotation.x).toBeCloseTo(f2.crankAngle, 6);
    expect(level.wheels[0].rotation.x).toBeCloseTo(f2.wheelAngle, 6);
    expect(f2.wheelAngle).not.toBeCloseTo(wheel, 3);
  });

  it.each([
    ["the followed rider", 1, {}],
    ["a rider between two poses", 2, { climbing: true }],
    ["a rider stopping", 2, { stopping: true }],
    // Models of a view that does not draw the shared drawing.
    ["every rider of models no view asked to draw together", 2, { alone: true }],
  ] as const)("leave %s to its own drawing", async (_, id, how) => {
    const { d, frame, figure, models } = await drawing();
    if ("alone" in how) models.drawFarTogether = new FigureRiderModels(models.bundle).drawFarTogether;
    const riders = [rider(1, 500), rider(2, 560)];
    for (let f = 0; f < 5; f++) frame(riders);
    if (id === 1) {
      // The followed rider's camera sits behind it: looking back at it from far up the road.
      expect(figure(1).inCrowd).toBe(false);
      return;
    }
    if ("climbing" in how) {
      riders[1].gradient = 6;
      for (let f = 0; f < 45; f++) frame(riders);
      expect(figure(2).poseName).not.toBe("climb");
    }
    if ("stopping" in how) {
      riders[1].speed_ms = 0; riders[1].server_speed_ms = 0; riders[1].cadence_rpm = 0; riders[1].power_w = 0;
      for (let f = 0; f < 90; f++) frame(riders);
      expect(figure(2).stopPhase).not.toBe("riding");
    }
    const f2 = figure(2);
    if ("climbing" in how && f2.inCrowd) throw new Error("moving between poses in the crowd");
    expect(f2.inCrowd).toBe(false);
    expect(f2.drawn!.group.parent?.parent).toBe(f2.object);
  });

  it("grow their draw past its room, every rider kept", async () => {
    const { frame, models, figure, instance } = await drawing();
    const riders = [rider(1, 500), ...Array.from({ length: 40 }, (_, i) => rider(i + 2, 560 + 3 * i, { lane: (i % 3) - 1 }))];
    frame(riders);
    frame(riders);
    const inCrowd = riders.filter((r) => figure(r.id).inCrowd);
    expect(inCrowd.length).toBeGreaterThan(30);
    expect(models.crowd.count).toBe(inCrowd.length);
    expect(models.crowd.drawings.every((m) => m.count === inCrowd.length)).toBe(true);
    inCrowd.forEach((r, i) => expect(instance(i).matrix.elements[12]).toBeCloseTo(figure(r.id).object.position.x, 3));
  });
});

describe("far riders from disk bikes", () => {
  it("bake a cycle per bike, each with its own wheels", async () => {
    const template = await diskTemplate();
    const gravel = bakeCycle(template.baked, template.body.far, await loadBikeFromDisk("gravel"));
    expect(gravel.bike).toBe("gravel");
    expect(gravel.meshes[1].wheels.map((w) => w.bone)).toHaveLength(2);
    expect(gravel.meshes[1].geometry).not.toBe(bakeCycle(template.baked, template.body.far, template.race).meshes[1].geometry);
  });
});
