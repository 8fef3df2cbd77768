import { describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";
import { POSES } from "./data";
import { postureOf } from "./posture";
import { STOP_TABLES, StopBaker, bakeAll, play, playStop, playTransition, playbackTarget, stopTableFor, transitionTable, unwire } from "./bake";
import { FigureRiderModels, RiderFigure, makeTemplate, robotPalette, type AvatarBundle, type FigureContext } from "./figure";
import { diskTemplate, loadBikeFromDisk, loadModel, modelBytes } from "./fixture.test-helpers";
import { kitMaterial } from "./material";
import { AvatarRig } from "./rig";
import { checkGrips } from "./validate";
import { kits } from "../kit/shipped";
import { BODY_BONES } from "./names";
import { plainKit } from "../kit/catalogue";
import { PacerCopy } from "../world3d/riders-scene";

const worldOf = (root: THREE.Object3D, name: string) => { root.updateMatrixWorld(true); return root.getObjectByName(name)!.getWorldPosition(new THREE.Vector3()); };

describe("the posture solver on the race bike", () => {
  it.each(POSES.map((p) => [p]))("%s: the balls over the pedals, the hands on the grip, the hip within the leg's reach", async (pose) => {
    const t = await diskTemplate();
    const rig = t.rig;
    const grip = t.data.avatar.grips[t.data.poses[pose].grip];
    for (const crank of [0, 1.3, Math.PI, 4.4]) {
      rig.apply(rig.solve(postureOf(t.data, pose), crank));
      const root = rig.bones[0].parent!;
      const ped = rig.pedals(crank);
      for (const side of ["l", "r"] as const) {
        const ball = worldOf(root, `ball_${side}`);
        expect(ball.y - ped[side].y).toBeCloseTo(t.data.avatar.ball_above_pedal_m, 3);
        expect(Math.abs(ball.z - ped[side].z)).toBeLessThan(0.002);
        // The wrist where the palm lies on the grip: behind the contact along the grip's nose, a palm's height above it.
        const contact = rig.bike.nodes[`${grip.at}_${side}`], nose = rig.bike.nodes[`${grip.nose}_${side}`];
        const wrist = contact.clone().addScaledVector(nose.clone().sub(contact).normalize(), -0.075).add(new THREE.Vector3(0, 0.025, 0));
        expect(worldOf(root, `hand_${side}`).distanceTo(wrist)).toBeLessThan(0.005);
        expect(worldOf(root, `thigh_${side}`).distanceTo(worldOf(root, `foot_${side}`))).toBeLessThanOrEqual(t.data.avatar.leg_max * rig.legLength + 1e-3);
      }
      // Arms reach no further than arm_max of their length.
      const reach = worldOf(root, "upperarm_l").distanceTo(worldOf(root, "hand_l"));
      expect(reach).toBeLessThanOrEqual(t.data.avatar.arm_max * rig.armLength + 1e-3);
    }
  });

  it("standing lifts the hip off the saddle, the tuck lowers the head", async () => {
    const t = await diskTemplate();
    const hip = (pose: (typeof POSES)[number]) => t.baked.poses[pose].frames[9].hip.y;
    expect(hip("stand")).toBeGreaterThan(hip("hoods") + 0.02);
    t.rig.apply(t.baked.poses.tuck.frames[9]);
    const tuckHead = worldOf(t.rig.bones[0].parent!, "head").y;
    t.rig.apply(t.baked.poses.hoods.frames[9]);
    expect(tuckHead).toBeLessThan(worldOf(t.rig.bones[0].parent!, "head").y);
  });

  it("a thigh that would touch the top tube swings its knee out until it keeps its clearance", async () => {
    const t = await diskTemplate();
    const rig = t.rig;
    const p = postureOf(t.data, "hoods");
    // The hip moved across, over the top tube.
    p.hip = [-0.09, p.hip[1], p.hip[2]];
    rig.apply(rig.solve(p, Math.PI / 2));
    const root = rig.bones[0].parent!;
    const knee = worldOf(root, "calf_l");
    expect(knee.x).toBeGreaterThan(0.065 + rig.bike.toptube_radius_m);
  });

  it("refuses to build on a body or bike without a node it needs, and grips the bike cannot hold", async () => {
    const t = await diskTemplate();
    const body = await loadModel("body-near.glb");
    body.getObjectByName("pinky_03_l")!.name = "pinky";
    expect(() => new AvatarRig(body, t.rig.bike, t.data.avatar, t.hands)).toThrow("missing node pinky_03_l");
    const nodes = { ...t.rig.bike.nodes };
    delete nodes.toptube_front;
    const whole = await loadModel("body-near.glb");
    expect(() => new AvatarRig(whole, { ...t.rig.bike, nodes }, t.data.avatar, t.hands)).toThrow("missing node toptube_front");
    const names = new Set(Object.keys(t.rig.bike.nodes));
    const surfaces = t.race.measures.surfaces;
    expect(checkGrips(t.data.avatar, (n) => names.has(n), surfaces, t.hands)).toBeUndefined();
    expect(checkGrips(t.data.avatar, (n) => names.has(n) && n !== "dropnose_r", surfaces, t.hands)).toBe('avatar.json: grips.drop.nose "dropnose" names no bike node dropnose_r');
    const { hood_l: _h, ...noHood } = surfaces as Record<string, unknown>;
    expect(checkGrips(t.data.avatar, (n) => names.has(n), noHood, t.hands)).toBe('avatar.json: grips.hood.surface "hood" names no surface hood_l in the bike\'s measurements');
  });

  it("bakes every pose at every crank bucket", async () => {
    const t = await diskTemplate();
    for (const p of POSES) expect(t.baked.poses[p].frames.length).toBe(36);
    expect(t.baked.poses.tuck.pedal).toBe(false);
  });

  it("refuses a body or bike without what the baked poses need", async () => {
    const t = await diskTemplate();
    const body = await loadModel("body-far.glb");
    const bike = await loadModel("bike-race-far.glb");
    expect(() => playbackTarget(body, new THREE.Group(), bike, t.baked)).not.toThrow();
    body.getObjectByName("ring_02_r")!.name = "ring";
    expect(() => playbackTarget(body, new THREE.Group(), bike, t.baked)).toThrow("the body has no bone ring_02_r for the baked poses");
    bike.getObjectByName("pedal_l")!.name = "x";
    const whole = await loadModel("body-far.glb");
    expect(() => playbackTarget(whole, new THREE.Group(), bike, t.baked)).toThrow("the bike has no pedal_l for the baked poses");
  });

  it("a move's table runs from the one pose's frames to the other's", async () => {
    const t = await diskTemplate();
    const table = transitionTable(t.rig, t.data, t.baked, "hoods", "stand");
    expect(table.length).toBe(8);
    const body = await loadModel("body-far.glb"), bike = await loadModel("bike-race-far.glb");
    const target = playbackTarget(body, new THREE.Group(), bike, t.baked);
    playTransition(target, table, 0, 0);
    expect(target.pelvis.position.y).toBeCloseTo(t.baked.poses.hoods.frames[0].hip.y, 6);
    playTransition(target, table, 1, 0);
    expect(target.pelvis.position.y).toBeCloseTo(t.baked.poses.stand.frames[0].hip.y, 6);
  });

  it("a played body puts the neck, head, hands and feet where the solver put them, the neck sunk", async () => {
    const t = await diskTemplate();
    const body = await loadModel("body-near.glb"), bike = await loadModel("bike-race.glb");
    const target = playbackTarget(body, new THREE.Group(), bike, t.baked);
    play(target, t.baked, "hoods", 0);
    t.rig.solve(postureOf(t.data, "hoods"), 0);
    body.updateMatrixWorld(true);
    for (const name of ["neck_01", "head", "hand_l", "foot_r", "ball_l"]) {
      const drawn = body.getObjectByName(name)!.getWorldPosition(new THREE.Vector3());
      expect(drawn.distanceTo(t.rig.placed(name)), name).toBeLessThan(0.001);
    }
    const neck = body.getObjectByName("neck_01")!;
    expect(neck.position.y).toBeCloseTo(t.rig.neckOffsets().neck.y, 9);
    expect(t.rig.neckOffsets().neck.y).toBeCloseTo(0.16 - 0.018, 6);
  });

  // The rider's left foot, its right foot and its hip in the world (the rock group at the ground's centre).
  const stance = async (stop: { seat: number; twist: number; down: number; perch: number; astride: number }) => {
    const t = await diskTemplate();
    const frame = t.rig.solve({ ...postureOf(t.data, "hoods"), stop }, Math.PI / 3);
    const world = (name: string) => t.rig.placed(name).applyAxisAngle(new THREE.Vector3(0, 0, 1), frame.rock);
    return { t, frame, left: world("ball_l"), right: world("ball_r"), hip: t.rig.placed("pelvis") };
  };

  it.each([
    ["riding, both feet stay on their pedals", { seat: 0, twist: 0, down: 0, perch: 0, astride: 0 }, { leftDown: false, rightDown: false, lean: [0, 0] }],
    ["unclipped, the left foot twists out but stays up", { seat: 1, twist: 1, down: 0, perch: 0, astride: 0 }, { leftDown: false, rightDown: false, lean: [0, 0] }],
    ["perched, the left foot is on the ground, the bike leaning toward it", { seat: 1, twist: 1, down: 1, perch: 1, astride: 0 }, { leftDown: true, rightDown: false, lean: [0.5, 24.9] }],
    ["astride, both feet stand and the bike leans 9°", { seat: 1, twist: 1, down: 1, perch: 1, astride: 1 }, { leftDown: true, rightDown: true, lean: [8.9, 9.1] }],
  ])("a stopped rider %s", async (_, stop, want) => {
    const { left, right, frame } = await stance(stop);
    // The ball of a foot that is down stands on the ground.
    expect(left.y < 0.05, `left ${left.y}`).toBe(want.leftDown);
    expect(right.y < 0.05, `right ${right.y}`).toBe(want.rightDown);
    const lean = THREE.MathUtils.radToDeg(-frame.rock);
    if (want.lean[1] > 0) { expect(lean).toBeGreaterThan(want.lean[0]); expect(lean).toBeLessThan(want.lean[1]); }
    if (want.leftDown) expect(left.x).toBeGreaterThan(0.15);
  });

  it.each([
    ["the shipped stay", undefined],
    ["a stay set wide of the foot's way down", { out_m: 0.19, radius_m: 0.02 }],
  ])("a foot on its way down keeps clear of the chainstay: %s", async (_what, chainstay) => {
    const t = await diskTemplate();
    const avatar = chainstay ? { ...t.data.avatar, stop: { ...t.data.avatar.stop, chainstay } } : t.data.avatar;
    const rig = new AvatarRig(SkeletonUtils.clone(t.body.near), t.rig.bike, avatar, t.hands);
    const cs = avatar.stop.chainstay, bb = rig.bike.nodes.crank, rear = rig.bike.nodes.wheel_rear;
    let below = 0;
    for (const down of [0, 0.1, 0.25, 0.4, 0.5, 0.6, 0.75, 0.9, 1]) {
      rig.solve({ ...postureOf(t.data, "hoods"), stop: { seat: 1, twist: 1, down, perch: down, astride: 0 } }, Math.PI / 3);
      const ball = rig.placed("ball_l");
      const s = Math.min(1, Math.max(0, (bb.z - ball.z) / (bb.z - rear.z)));
      const stayX = 0.02 + (cs.out_m - 0.02) * s, stayY = bb.y + (rear.y - bb.y) * s;
      if (ball.y < stayY + cs.radius_m) { below++; expect(ball.x, `down ${down}`).toBeGreaterThanOrEqual(stayX + cs.radius_m - 1e-9); }
    }
    expect(below).toBeGreaterThan(0);
  });

  it("the fists are fitted round each grip's surface: the tighter bar closes the hand further than the hood, never past curl_max", async () => {
    const t = await diskTemplate();
    const fists = t.rig.fists;
    // The saved fits are the ones the rig plays; a rig without them fits the same fists itself.
    expect(fists).toEqual(t.data.fits.grips);
    const own = new AvatarRig(SkeletonUtils.clone(t.body.near), t.rig.bike, t.data.avatar, t.hands).fists;
    for (const g of ["hood", "drop", "top"]) for (const side of ["l", "r"] as const) expect(own[g][side]!.amounts).toEqual(fists[g][side]!.amounts);
    const surfaces = t.race.measures.surfaces as Record<string, { grip_radius: number }>;
    for (const side of ["l", "r"] as const) {
      const hood = fists.hood[side]!, drop = fists.drop[side]!;
      expect(hood.radius).toBeCloseTo(surfaces[`hood_${side}`].grip_radius + t.data.avatar.finger_r_m, 5);
      expect(drop.radius).toBeCloseTo(surfaces[`bar_${side}`].grip_radius + t.data.avatar.finger_r_m, 5);
      expect(drop.amounts[0]).toBeGreaterThan(hood.amounts[0]);
      hood.amounts.forEach((a, k) => { expect(a).toBeGreaterThan(0.5); expect(drop.amounts[k]).toBeGreaterThanOrEqual(a); expect(drop.amounts[k]).toBeLessThanOrEqual(t.data.avatar.grips.drop.curl_max); });
    }
  });

  it("a fitted fist closes the fingers by its curl: a rig told of a half-closed fist bends its fingers half as far", async () => {
    const t = await diskTemplate();
    const half = structuredClone(t.rig.fists);
    for (const side of ["l", "r"] as const) half.hood[side]!.amounts = [0.5, 0.5, 0.5, 0.5, 0.5];
    const rig = new AvatarRig(SkeletonUtils.clone(t.body.near), t.rig.bike, t.data.avatar, t.hands, half);
    const bend = (r: AvatarRig) => {
      const f = r.solve(postureOf(t.data, "hoods"), 0);
      // The frame holds each bone's own turn against its parent.
      const k = 4 * BODY_BONES.indexOf("index_02_l");
      return 2 * Math.acos(Math.min(1, Math.abs(f.quats[k + 3])));
    };
    expect(bend(rig)).toBeCloseTo(bend(t.rig) * 0.5 / t.rig.fists.hood.l!.amounts[0], 3);
  });

  it("astride, the rider stands off the saddle ahead of it", async () => {
    const seated = await stance({ seat: 1, twist: 1, down: 1, perch: 1, astride: 0 });
    const astride = await stance({ seat: 1, twist: 1, down: 1, perch: 1, astride: 1 });
    expect(astride.hip.z - seated.hip.z).toBeGreaterThan(0.1);
  });

  it("a stop table bakes a few rows at a time and plays its grid points as the solver posed them", async () => {
    const t = await diskTemplate();
    const baker = new StopBaker(t.rig, t.data, t.baked.buckets);
    expect(baker.table("stop:rise")).toBeUndefined();
    let clock = 0;
    baker.work(1, () => (clock += 0.5));
    expect(baker.pending).toBe(true);
    while (baker.pending) baker.work(1e9);
    const table = baker.table("stop:rise")!;
    expect(table.rows.length).toBe(4 * 5);
    expect(table.rows[0].length).toBe(36);
    const body = await loadModel("body-far.glb"), bike = await loadModel("bike-race-far.glb");
    const target = playbackTarget(body, new THREE.Group(), bike, t.baked);
    // Twist at 2/3 and astride at 1/2 are grid points: the row the solver made there.
    playStop(target, table, { twist: 2 / 3, astride: 0.5 }, 0);
    const row = table.rows[2 * 5 + 2][0];
    expect(target.pelvis.position.distanceTo(row.hip)).toBeLessThan(1e-6);
    expect(target.rock.rotation.z).toBeCloseTo(row.rock, 6);
    // Between grid points the hip lies between its neighbours'.
    playStop(target, table, { twist: 2 / 3, astride: 0.6 }, 0);
    const [a, b] = [table.rows[2 * 5 + 2][0].hip.z, table.rows[2 * 5 + 3][0].hip.z];
    expect(target.pelvis.position.z).toBeGreaterThanOrEqual(Math.min(a, b) - 1e-9);
    expect(target.pelvis.position.z).toBeLessThanOrEqual(Math.max(a, b) + 1e-9);
  });

  it.each([
    [{ seat: 1, twist: 1, down: 0.3, astride: 0 }, "stop:foot"],
    [{ seat: 1, twist: 1, down: 0, astride: 0.5 }, "stop:rise"],
    [{ seat: 0.2, twist: 0, down: 0, astride: 0 }, "stop:seat:climb"],
    [{ seat: 0, twist: 0, down: 0, astride: 0 }, undefined],
  ])("channels %j play %s", (ch, name) => {
    expect(stopTableFor(ch, "climb")).toBe(name);
  });

  it("live, the hip eases toward a new posture by 1 − e^(−6 × step); baked, it goes there at once", async () => {
    const t = await diskTemplate();
    const body = await loadModel("body-near.glb");
    const rig = new AvatarRig(body, t.rig.bike, t.data.avatar, t.hands);
    const hoods = postureOf(t.data, "hoods"), stand = postureOf(t.data, "stand");
    const at = (p: typeof hoods, step: number) => rig.solve(p, 0, undefined, step).hip.z;
    const from = at(hoods, 1 / 60), goal = t.rig.solve(stand, 0).hip.z;
    const next = at(stand, 0.1);
    expect((next - from) / (goal - from)).toBeCloseTo(1 - Math.exp(-0.6), 1);
    expect(t.rig.solve(stand, 0).hip.z).toBe(goal);
  });

  it("frames baked elsewhere (the bake worker's numbers) make the same template, every stop table ready", async () => {
    const t = await diskTemplate();
    const wire = structuredClone(bakeAll(t.rig, t.data));
    const near = await loadModel("body-near.glb"), far = await loadModel("body-far.glb");
    const other = makeTemplate(near, far, t.race, t.hands, t.data, () => unwire(wire));
    expect(other.bakedOffThread).toBe(true);
    for (const p of POSES) expect(other.baked.poses[p].frames[7].hip.toArray()).toEqual(t.baked.poses[p].frames[7].hip.toArray());
    expect(Array.from(other.baked.poses.sprint.frames[20].quats)).toEqual(Array.from(t.baked.poses.sprint.frames[20].quats));
    // Every move between two poses has its table, 8 steps of 36 buckets.
    expect(other.baked.transitions.size).toBe(30);
    expect(other.baked.transitions.get("hoods>stand")!.map((r) => r.length)).toEqual(new Array(8).fill(36));
    expect(other.stops.pending).toBe(false);
    for (const name of STOP_TABLES()) expect(other.stops.table(name)?.rows[0].length, name).toBe(36);
    expect(other.stops.pending).toBe(false);
  });

  it("the far body plays the baked frames", async () => {
    const t = await diskTemplate();
    const body = await loadModel("body-far.glb"), bike = await loadModel("bike-race-far.glb");
    const target = playbackTarget(body, new THREE.Group(), bike, t.baked);
    play(target, t.baked, "drops", 1.0);
    expect(target.pelvis.position.y).toBeGreaterThan(0.9);
    expect(target.crank.rotation.x).toBe(1.0);
  });
});

describe("a rider figure", () => {
  const context = async (): Promise<FigureContext & { bikes: Map<string, Awaited<ReturnType<typeof loadBikeFromDisk>>> }> => {
    const template = await diskTemplate();
    const bikes = new Map<string, Awaited<ReturnType<typeof loadBikeFromDisk>>>();
    return { template, bikes, bikeFor: (m) => (bikes.get(m) as never) ?? template.race };
  };
  const meshes = (f: RiderFigure) => { const m: THREE.Mesh[] = []; f.object.traverse((o) => { if (o instanceof THREE.Mesh) m.push(o); }); return m; };

  it("paints every mesh with the kit, keeps shadows off and culls by the template's sphere", async () => {
    const ctx = await context();
    const colours = kits().colours({ jersey: "jersey-col-green" });
    const f = new RiderFigure(7, ctx, colours);
    const ms = meshes(f);
    expect(ms.length).toBe(2);
    const partOf = (m: THREE.Mesh) => (m.geometry.getAttribute("_bike_height") ? "bike" : "body");
    expect(ms.map(partOf).sort()).toEqual(["bike", "body"]);
    for (const m of ms) {
      // The body prints the jersey design, the bike the frame design, near at the 1024 atlases.
      expect(m.material).toBe(kitMaterial(colours, "rider", { part: partOf(m), atlas: 1024 }));
      expect(Object.keys((m.material as THREE.Material).defines ?? {})).toEqual([partOf(m) === "bike" ? "KIT_FRAME" : "KIT_DESIGN"]);
      expect(m.castShadow).toBe(false);
      expect((m as THREE.SkinnedMesh).boundingSphere?.radius).toBe(1);
    }
    f.setRole("pacer");
    expect(meshes(f).every((m) => m.material === kitMaterial(colours, "pacer", { part: partOf(m), atlas: 1024 }) && m.renderOrder === 1)).toBe(true);
    f.show("far");
    expect(meshes(f).every((m) => m.material === kitMaterial(colours, "pacer", { part: partOf(m), atlas: 512 }))).toBe(true);
    f.show("near");
    f.setKit(plainKit(0xff0000));
    expect((meshes(f)[0].material as THREE.MeshStandardMaterial).stencilRef).toBe(2);
  });

  it("a pacer's copy seen through other riders is skinned on the pacer's own skeleton and follows it to another level", async () => {
    const ctx = await context();
    const f = new RiderFigure(2, ctx, plainKit(0x2f6fbf));
    const copy = new PacerCopy();
    const own = () => meshes(f).filter((m) => m.material !== copy.material);
    const copies = () => meshes(f).filter((m) => m.material === copy.material) as THREE.SkinnedMesh[];
    copy.follow(f.object);
    const near = own() as THREE.SkinnedMesh[];
    // Each copy hangs on its mesh and draws through that mesh's skeleton and bind, so it takes the pose.
    expect(copies().map((c) => [c.parent, c.isSkinnedMesh, c.skeleton, c.bindMatrix.equals((c.parent as THREE.SkinnedMesh).bindMatrix)]))
      .toEqual(near.map((m) => [m, true, m.skeleton, true]));
    f.show("far");
    copy.follow(f.object);
    const far = own() as THREE.SkinnedMesh[];
    expect(far.some((m) => near.includes(m))).toBe(false);
    expect(copies().map((c) => [c.parent, c.skeleton])).toEqual(far.map((m) => [m, m.skeleton]));
    expect(copy.count).toBe(far.length);
    copy.follow(undefined);
    expect(copies()).toEqual([]);
  });

  it("rides the race bike until its own has arrived, then swaps", async () => {
    const ctx = await context();
    const f = new RiderFigure(8, ctx, kits().colours({ bike: "bike-gravel" }));
    f.setBike("gravel");
    expect(f.drawn!.bikeModel).toBe("race");
    ctx.bikes.set("gravel", await loadBikeFromDisk("gravel"));
    f.show("near");
    expect(f.drawn!.bikeModel).toBe("gravel");
    expect(f.frontContactM).toBeCloseTo(0.62859, 5);
  });

  it("switches levels with the scene, assembling each once", async () => {
    const ctx = await context();
    const f = new RiderFigure(9, ctx, plainKit(0x2f6fbf));
    const near = f.drawn;
    f.showDrawing("far");
    const far = f.drawn;
    f.showDrawing("near");
    expect(f.drawn).toBe(near);
    f.showDrawing("far");
    expect(f.drawn).toBe(far);
    f.pose(90, 10, 1 / 60);
    f.pose(90, 11, 1 / 60);
    expect(far!.wheels[0].rotation.x).toBeCloseTo(1 / 0.336, 6);
  });

  it("leaves the scene graph while out of the camera's view and comes back into it", async () => {
    const ctx = await context();
    const f = new RiderFigure(10, ctx, plainKit(0x2f6fbf));
    const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 500);
    const look = (z: number) => {
      camera.position.set(0, 1, -5);
      camera.lookAt(0, 1, z);
      camera.updateMatrixWorld();
      ctx.frustum = new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
      f.pose(90, 0, 1 / 60);
      return f.object.children.length;
    };
    expect(look(10)).toBe(1);
    expect(look(-20)).toBe(0);
    expect(look(10)).toBe(1);
  });

  it("answers whether it is in view again once it moves or turns, or the camera's view is set again, and not otherwise", async () => {
    const template = await diskTemplate();
    const models = new FigureRiderModels({ template } as AvatarBundle, vi.fn());
    const camera = new THREE.PerspectiveCamera(60, 1, 0.1, 500);
    models.camera = camera;
    const view = (z: number) => { camera.position.set(0, 1, -5); camera.lookAt(0, 1, z); models.advance(); };
    view(10);
    const f = models.create(4, undefined) as RiderFigure;
    const steps: [string, () => void, boolean][] = [
      ["ahead of the camera", () => f.object.position.set(0, 0, 10), true],
      ["the same, asked again", () => {}, true],
      ["moved behind it", () => f.object.position.set(0, 0, -30), false],
      ["back ahead", () => f.object.position.set(0, 0, 10), true],
      ["the camera turned round, the rider where it was", () => view(-20), false],
      ["the camera turned back", () => view(10), true],
    ];
    for (const [what, change, want] of steps) {
      change();
      expect(f.inView(), what).toBe(want);
    }
    // The culling sphere sits off the figure's origin: at the view's edge a half turn carries it in or out.
    const frustum = new THREE.Frustum().setFromProjectionMatrix(new THREE.Matrix4().multiplyMatrices(camera.projectionMatrix, camera.matrixWorldInverse));
    const half = new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), Math.PI), none = new THREE.Quaternion();
    const seen = (x: number, q: THREE.Quaternion) => frustum.intersectsSphere(template.cull.clone().applyMatrix4(new THREE.Matrix4().compose(new THREE.Vector3(x, 0, 10), q, new THREE.Vector3(1, 1, 1))));
    const edge = Array.from({ length: 400 }, (_, i) => i * 0.05).find((x) => seen(x, none) !== seen(x, half))!;
    expect(edge).toBeDefined();
    f.object.position.set(edge, 0, 10);
    f.object.quaternion.copy(none);
    expect(f.inView()).toBe(seen(edge, none));
    f.object.quaternion.copy(half);
    expect(f.inView()).toBe(seen(edge, half));
  });

  it("colours riders by their snapshot kit, plain without one, and pacers as robots once those have loaded", async () => {
    const template = await diskTemplate();
    const models = new FigureRiderModels({ template } as AvatarBundle, vi.fn());
    models.roster = [3];
    expect(models.coloursOf(1, { jersey: 6 }).jersey).toBe("#4a8fd9");
    expect(models.coloursOf(2, undefined)).toEqual(plainKit(0x2f6fbf));
    // Before the robots have loaded, a pacer is a person in a plain kit.
    expect(models.coloursOf(3, undefined).finish).toBeUndefined();
    (models as unknown as { robotsLoaded: unknown }).robotsLoaded = { near: new THREE.Group(), far: new THREE.Group() };
    expect(models.coloursOf(3, { jersey: 6 })).toEqual(robotPalette(0xffa31a));
    expect(models.lodFarM - models.lodBandM).toBe(25);
  });

  it("a pacer turns robot once the robots load, with no new kit, and its palette is made once so frames repaint nothing", async () => {
    const template = await diskTemplate();
    vi.stubGlobal("fetch", async (u: string) => {
      const bytes = new Uint8Array(modelBytes(String(u).split("?")[0].split("/").pop()!));
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer };
    });
    try {
      const models = new FigureRiderModels({ template } as AvatarBundle, vi.fn());
      models.roster = [3];
      const f = models.create(3, undefined) as RiderFigure;
      expect(f.robot).toBe(false);
      await vi.waitFor(() => expect(f.robot).toBe(true));
      expect(f.colours).toEqual(robotPalette(0xffa31a));
      const paint = vi.spyOn(f as unknown as { paint: () => void }, "paint");
      for (let i = 0; i < 3; i++) f.update({ jersey: 6 });
      expect(paint).not.toHaveBeenCalled();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it("a snapshot's new kit naming the same items dresses nothing; other items or a new pacer list dress again", async () => {
    const template = await diskTemplate();
    const models = new FigureRiderModels({ template } as AvatarBundle, vi.fn());
    const f = models.create(4, { jersey: 6, frame: 98 }) as RiderFigure;
    const dress = vi.spyOn(models as unknown as { dress: (f: RiderFigure, kit: unknown) => void }, "dress");
    const colours = f.colours;
    for (let i = 0; i < 3; i++) f.update({ frame: 98, jersey: 6 });
    expect(dress).not.toHaveBeenCalled();
    expect(f.colours).toBe(colours);
    for (const kit of [{ jersey: 1, frame: 97 }, { jersey: 1 }, { jersey: 1, frame: 98 }]) f.update(kit);
    expect(dress).toHaveBeenCalledTimes(3);
    expect(f.colours).toBe(kits().coloursOfNumbers({ jersey: 1, frame: 98 }));
    models.roster = [7];
    f.update({ jersey: 1, frame: 98 });
    expect(dress).toHaveBeenCalledTimes(4);
  });

  it.each([["bike-gravel.glb", "near"], ["bike-gravel-far.glb", "far"], ["bike-gravel.json", "near"]])("a bike whose %s does not load is logged as its %s model, and its riders ride the race bike", async (missing, level) => {
    const template = await diskTemplate();
    vi.stubGlobal("fetch", async (u: string) => {
      const name = String(u).split("?")[0].split("/").pop()!;
      if (name === missing) return { ok: false, status: 404, arrayBuffer: async () => new ArrayBuffer(0) };
      const bytes = new Uint8Array(modelBytes(name));
      return { ok: true, status: 200, arrayBuffer: async () => bytes.buffer };
    });
    try {
      const log = vi.fn();
      const models = new FigureRiderModels({ template } as AvatarBundle, log);
      const gravel = Array.from({ length: 98 }, (_, i) => i + 1).find((n) => kits().coloursOfNumbers({ bike: n }).bike === "gravel")!;
      const f = models.create(5, { bike: gravel }) as RiderFigure;
      await vi.waitFor(() => expect(log).toHaveBeenCalledWith(`the gravel bike's ${level} model did not load; its riders ride the race bike`));
      expect(f.drawn!.bikeModel).toBe("race");
    } finally {
      vi.unstubAllGlobals();
    }
  });
});
