import { describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import { diskTemplate } from "../figures/fixture.test-helpers";
import { drawnRider as rider, straightRoadDrawing as drawing } from "../figures/drawing.test-helpers";
import type { RiderFigure } from "../figures/figure";
import { riderTurn } from "./rider-drawing";
import { FRAME_BUDGETS } from "./budgets";

describe("riders out of the camera's view", () => {
  it("are stepped one frame in four with the time of the four; riders in view and the followed rider every frame", async () => {
    const { frame, figure } = await drawing();
    // Rider 2 ahead in view, rider 3 60 m behind the camera.
    const at = (f: number) => [rider(1, 500 + 0.15 * f), rider(2, 515 + 0.15 * f), rider(3, 440 + 0.15 * f)];
    frame(at(0));
    const poses = [1, 2, 3].map((id) => vi.spyOn(figure(id), "pose"));
    for (let f = 1; f <= 8; f++) frame(at(f));
    const [self, ahead, behind] = poses.map((p) => p.mock.calls.map((c) => c[2]));
    expect(self).toEqual(Array(8).fill(1 / 60));
    expect(ahead).toEqual(Array(8).fill(1 / 60));
    expect(behind).toHaveLength(2);
    for (const step of behind) expect(step).toBeCloseTo(4 / 60, 9);
    expect(figure(3).inView()).toBe(false);
    expect(figure(2).inView()).toBe(true);
  });

  it("come into view stepped and posed as a rider stepped every frame", async () => {
    const [every, skipping] = await Promise.all([drawing(1), drawing()]);
    // Rider 7 comes up from 60 m behind at 15 m/s, climbing hard (a pose change while unseen), into view.
    const at = (f: number) => [rider(1, 500 + (9 * f) / 60), rider(7, 440 + (15 * f) / 60, { speed_ms: 15, gradient: 6, power_w: 420, cadence_rpm: 70 })];
    let seenAt = -1;
    for (let f = 0; f < 60 * 15 && seenAt < 0; f++) {
      every.frame(at(f));
      skipping.frame(at(f));
      if (skipping.figure(7).inView() && f > 0) seenAt = f;
    }
    expect(seenAt).toBeGreaterThan(60);
    const [a, b] = [every.figure(7), skipping.figure(7)];
    expect(b.poseName).toBe(a.poseName);
    expect(b.poseName).not.toBe("hoods");
    expect(b.crankAngle).toBeCloseTo(a.crankAngle, 6);
    expect(b.object.quaternion.angleTo(a.object.quaternion)).toBeLessThan(1e-3);
    // Drawn: the body's bones and the pedals where the every-frame rider has them (the wheels' turn
    // is not kept while a rider is out of view).
    expect(b.object.children[0].parent).toBe(b.object);
    const bones = (f: RiderFigure) => { const out: THREE.Quaternion[] = []; f.object.traverse((o) => { if ((o as THREE.Bone).isBone && !o.name.startsWith("wheel_")) out.push(o.quaternion); }); return out; };
    const qa = bones(a), qb = bones(b);
    expect(qb.length).toBe(qa.length);
    expect(Math.max(...qa.map((q, i) => q.angleTo(qb[i])))).toBeLessThan(0.02);
  });
});

describe("riders a frame no longer brings", () => {
  it("leave the scene, also on a frame that brings another rider twice, and the others stay", async () => {
    const { d, frame, figure } = await drawing();
    frame([rider(1, 500), rider(2, 510), rider(3, 520), rider(4, 530)]);
    const [two, three, four] = [2, 3, 4].map(figure);
    frame([rider(1, 500.2), rider(2, 510.2), rider(2, 510.2), rider(4, 530.2)]);
    expect([...d.riderModels.keys()].sort()).toEqual([1, 2, 4]);
    expect(three.object.parent).toBeNull();
    expect([figure(2), figure(4)]).toEqual([two, four]);
    frame([rider(1, 500.4)]);
    expect([...d.riderModels.keys()]).toEqual([1]);
  });
});

describe("a rider's pose change", () => {
  it.each([[60], [30], [20]])("takes the dwell and the move's time at %i frames a second", async (fps) => {
    const { frame, figure } = await drawing();
    // Rider 2, in view ahead, meets a 5 % climb at 88 rpm: 0.6 s of dwell, then 0.8 s into the climb.
    let seconds = 0;
    frame([rider(1, 500), rider(2, 515)], 1 / fps);
    while (figure(2).poseName !== "climb" && seconds < 5) {
      frame([rider(1, 500), rider(2, 515, { gradient: 5 })], 1 / fps);
      seconds += 1 / fps;
    }
    expect(seconds).toBeGreaterThan(1.4 - 1e-6);
    expect(seconds).toBeLessThan(1.4 + 2 / fps);
  });
});

describe("a rider's detail level", () => {
  it("turns far beyond 30 m and near again only within 25 m of the camera", async () => {
    const { d, camera, frame } = await drawing();
    // Where rider 2 stands so the camera (8.2 m behind rider 1, 3.2 m up) is `m` away from it.
    const ahead = (m: number) => Math.sqrt(m * m - 3.2 * 3.2) - 8.2;
    const seen: [number, string][] = [];
    for (const m of [45, 27, 24, 27, 29.5, 31, 27, 24.5]) {
      for (let f = 0; f < 2; f++) frame([rider(1, 500), rider(2, 500 + ahead(m))]);
      const e = d.riderModels.get(2)!;
      expect(camera.position.distanceTo(e.model.object.position)).toBeCloseTo(m, 1);
      seen.push([m, e.lod]);
    }
    expect(seen).toEqual([[45, "far"], [27, "far"], [24, "near"], [27, "near"], [29.5, "near"], [31, "far"], [27, "far"], [24.5, "near"]]);
  });

  it("is drawn on the frame it is first shown, and not built for a rider out of view", async () => {
    const { d, frame, figure, models } = await drawing();
    const ahead = (m: number) => Math.sqrt(m * m - 3.2 * 3.2) - 8.2;
    const riders = [rider(1, 500), rider(2, 500 + ahead(40)), rider(3, 400)];
    frame(riders.slice(0, 1));
    // Rider 2 comes into view 40 m from the camera: far, and drawn by the far riders' crowd that frame,
    // where it stands, its own level out of the scene.
    frame(riders);
    const far = figure(2);
    expect(far.drawn!.lod).toBe("far");
    expect(far.inCrowd).toBe(true);
    expect(far.drawn!.group.parent?.parent).toBeNull();
    const body = models.crowd.drawings.find((m) => m.name.endsWith("body"))!;
    expect(body.count).toBe(1);
    const placed = new THREE.Matrix4();
    body.getMatrixAt(0, placed);
    placed.elements.forEach((x, i) => expect(x).toBeCloseTo(far.object.matrixWorld.elements[i], 3));
    // Rider 3, 100 m behind the camera, keeps the level it was made with.
    for (let f = 0; f < 8; f++) frame(riders);
    expect(d.riderModels.get(3)!.lod).toBe("near");
    expect(figure(3).drawn!.lod).toBe("near");
  });
});

describe("near riders drawn together", () => {
  // Rider 2 near and in view, rider 3 the pacer beside it, rider 4 far ahead.
  const riders = () => [rider(1, 500), rider(2, 505, { lane: 0.4 }), rider(3, 505, { lane: -0.4 }), rider(4, 560)];
  it("where the budget draws no contact shadows, with their own meshes back on the frame it draws them again", async () => {
    const { d, frame, figure, models } = await drawing();
    d.pacerId = 3;
    d.budget = FRAME_BUDGETS.light;
    expect(d.budget.contactShadows).toBe(false);
    for (let f = 0; f < 3; f++) frame(riders());
    const ownDrawn = (id: number) => figure(id).drawn!.group.parent?.parent === figure(id).object;
    // The near rider in the crowd's near drawing, where it stands, and the pacer in its own draws there; the followed rider on its own.
    expect(figure(2).drawn!.lod).toBe("near");
    expect([1, 2, 3, 4].map((id) => figure(id).inCrowd)).toEqual([false, true, true, true]);
    expect([1, 2, 3, 4].map(ownDrawn)).toEqual([true, false, false, false]);
    expect(models.crowd.drawings.find((m) => m.name === "crowd race near body pacer")!.count).toBe(1);
    const near = models.crowd.drawings.find((m) => m.name === "crowd race near body")!;
    expect(near.count).toBe(1);
    const placed = new THREE.Matrix4();
    near.getMatrixAt(0, placed);
    placed.elements.forEach((x, i) => expect(x).toBeCloseTo(figure(2).object.matrixWorld.elements[i], 3));
    // Contact shadows drawn again (a heavier preset): the near rider's own meshes stand for it that frame.
    d.budget = FRAME_BUDGETS.balanced;
    expect(d.budget.contactShadows).not.toBe(false);
    frame(riders());
    expect([1, 2, 3, 4].map((id) => figure(id).inCrowd)).toEqual([false, false, false, true]);
    expect(ownDrawn(2) && ownDrawn(3)).toBe(true);
    expect(near.count).toBe(0);
    expect(near.visible).toBe(false);
  });
});

describe("a rider's turn in one quaternion", () => {
  // The heading about the world's up, then pitch, yaw and lean about the figure's own axes.
  const fourTurns = (heading: number, pitch: number, yaw: number, lean: number) => {
    const turn = (x: number, y: number, z: number, a: number) => new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(x, y, z), a);
    return turn(0, 1, 0, heading).multiply(turn(1, 0, 0, -pitch)).multiply(turn(0, 1, 0, -yaw)).multiply(turn(0, 0, 1, -lean));
  };
  it.each([
    ["standing straight north", 0, 0, 0, 0],
    ["heading east on the flat", Math.PI / 2, 0, 0, 0],
    ["heading back past a half turn", -3.1, 0, 0, 0],
    ["climbing 12 %", 0.7, Math.atan(0.12), 0, 0],
    ["descending while leaning 25°", 2.4, -0.09, 0, (25 * Math.PI) / 180],
    ["changing lane, the yaw capped", -1.2, 0.02, 0.26, -0.1],
    ["everything at once, the heading unwrapped past a turn", 7.5, -0.2, -0.26, -0.43],
  ])("%s is the four turns multiplied", (_what, heading, pitch, yaw, lean) => {
    const q = riderTurn(heading, pitch, yaw, lean, new THREE.Quaternion()), want = fourTurns(heading, pitch, yaw, lean);
    for (const k of ["x", "y", "z", "w"] as const) expect(q[k]).toBeCloseTo(want[k], 14);
  });
  it("places a drawn rider with that turn and the matrix composed from it, the scene's walk leaving both alone", async () => {
    const { frame, figure } = await drawing();
    // The second frame: the first looked from where the camera stood before it followed rider 1.
    frame([rider(1, 500), rider(2, 515)]);
    frame([rider(1, 500), rider(2, 515)]);
    const o = figure(2).object;
    expect(o.matrixAutoUpdate).toBe(false);
    const placed = o.matrix.clone();
    expect(placed.equals(new THREE.Matrix4().compose(o.position, o.quaternion, o.scale))).toBe(true);
    o.parent!.updateMatrixWorld(true);
    expect(o.matrix.equals(placed)).toBe(true);
    expect(o.matrixWorld.equals(placed)).toBe(true);
  });
});
