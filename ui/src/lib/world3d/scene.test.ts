import { describe, expect, it } from "vitest";
import { demoWorld } from "../../../tools/demo-world/generate";
import { readWorldFile } from "../world/read";
import { RiddenPath, riderFeed } from "./riders";
import { routeLength, routeWindows } from "../world/queries";
import { centrelineAt } from "./keys";
import * as THREE from "three";
import { compileUnbuilt, instancedFrom, LINK_GIVE_UP_MS, programsLinked, WorldScene } from "./scene";
import { ChunkBuilder } from "./chunk";
import { ChunkUploads, type UploadGl } from "./uploads";
import { waterBodyArrays } from "./water-surface";
import type { WaterBody } from "./water";

describe("the world scene without a build worker", () => {
  it("builds everything around the rider on the main thread within its budget, and follows the rider", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const lines: string[] = [];
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: (l) => lines.push(l) });
    let passes = 0;
    do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
    expect(scene.workPending).toBe(false);
    expect(passes).toBeGreaterThan(3);                  // spread over frames, not built at once
    expect(scene.tiles.size).toBe(scene.wanted.tiles);
    expect(scene.cover.size).toBe(scene.wanted.cover);
    expect(scene.chunks.size).toBe(scene.wanted.chunks);
    expect(scene.chunks.has(2)).toBe(true);             // the bridge's chunk
    expect(scene.wanted.pavements).toBe(1);              // the footway past the bridge
    expect(scene.pavementsLoaded).toBe(1);
    expect(scene.distantTreesDrawn).toBeGreaterThan(0);   // the forest beyond the hills
    // Each far tile's forest is one drawing per kind of tree.
    for (const f of scene.forestStream.packings) {
      expect(f.meshes.length).toBeLessThanOrEqual(2);
      expect(new Set(f.meshes.map((m) => m.geometry)).size).toBe(f.meshes.length);
    }
    expect(scene.skylineTowersShown).toBe(1);             // the far tower
    expect(lines).toEqual([]);

    const frame = riderFeed(world, { cur: { self_id: 1, riders: [1, 2].map((id) => ({ id, distance_m: 1990 - 6 * id, speed_ms: 9, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0.35 })) }, elapsed: 0 }, 16, new Map());
    scene.setRiders(frame.riders, frame.selfId, 1 / 60, null);
    expect(scene.riderCount).toBe(2);
    expect(scene.followedCrankAngle).toBeCloseTo(((1984 / 2.1) * 2 * Math.PI), 6);   // the plain figure turns its cranks with distance
    const here = scene.path.at(1984)!;
    // The eye stands 8.2 m behind the rider and 3.2 m above the road.
    expect(Math.hypot(scene.camera.position.x - here.x, scene.camera.position.z - here.z)).toBeGreaterThan(7.5);
    expect(Math.hypot(scene.camera.position.x - here.x, scene.camera.position.z - here.z)).toBeLessThan(9);
    expect(scene.camera.position.y - here.y).toBeCloseTo(3.2, 0);
    const pose = scene.minimapPose()!;
    expect(pose.distance).toBe(1984);
    expect(pose.others.map((o) => o.id)).toEqual([2]);
    expect(pose.look).toBe("midday");
    scene.dispose();
    expect(scene.riderCount).toBe(0);
  }, 60000);   // a whole neighbourhood of terrain, cover and chunks, slowly on a busy machine
});

describe("instanced meshes over delivered matrices", () => {
  it("take the matrices as delivered and bound every instance", () => {
    const geometry = new THREE.IcosahedronGeometry(1, 0).translate(0, 2, 0);
    const m = new THREE.Matrix4();
    const places: [number, number, number, number, number][] = [[0, 0, 0, 0.5, 0], [40, 1, -30, 2, 1.2], [-12, -3, 8, 1, 2.5]];
    const matrices = new Float32Array(16 * places.length + 16);     // room for one more than delivered
    places.forEach(([x, y, z, s, yaw], i) => m.compose(new THREE.Vector3(x, y, z), new THREE.Quaternion().setFromAxisAngle(new THREE.Vector3(0, 1, 0), yaw), new THREE.Vector3(s, s, s)).toArray(matrices, 16 * i));
    const mesh = instancedFrom(geometry, new THREE.MeshBasicMaterial(), matrices, places.length);
    expect([mesh.count, mesh.instanceMatrix.count]).toEqual([3, 3]);
    const got = new THREE.Matrix4();
    places.forEach((_, i) => {
      mesh.getMatrixAt(i, got);
      expect(got.elements).toEqual(Array.from(matrices.subarray(16 * i, 16 * i + 16)));
      // Every vertex of every instance lies inside the mesh's sphere.
      const pos = geometry.getAttribute("position");
      for (let v = 0; v < pos.count; v++) expect(mesh.boundingSphere!.containsPoint(new THREE.Vector3().fromBufferAttribute(pos, v).applyMatrix4(got))).toBe(true);
    });
    expect(instancedFrom(geometry, new THREE.MeshBasicMaterial(), new Float32Array(0), 0).boundingSphere!.radius).toBe(0);
  });
});

describe("a reverse road on its forward world", () => {
  // The reverse loop shares the forward loop's world: a rider at road
  // distance d is drawn at the route's L − d, the camera behind it the way
  // it rides.
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  const L = routeLength(world), forward = new RiddenPath(world);
  it.each([120, 1984, 3500])("draws the rider at road distance %d where the road is", (d) => {
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", reversed: true, log: () => {} });
    const frame = riderFeed(world, { cur: { self_id: 1, riders: [{ id: 1, distance_m: d, speed_ms: 9, gradient: 0, power_w: 200, cadence_rpm: 90, offset: 0 }] }, elapsed: 0 }, 16, new Map());
    scene.setRiders(frame.riders, frame.selfId, 1 / 60, null);
    const pose = scene.minimapPose()!, here = forward.at(L - d)!;
    expect(pose.distance).toBeCloseTo(L - d, 6);
    expect(Math.hypot(pose.x - here.x, pose.z - here.z)).toBeLessThan(0.01);
    // The eye stands behind the rider as it rides: toward the route's higher distances.
    const ahead = forward.at(L - d + 8.2)!, behind = forward.at(L - d - 8.2)!;
    const eye = scene.camera.position;
    expect(Math.hypot(eye.x - ahead.x, eye.z - ahead.z)).toBeLessThan(Math.hypot(eye.x - behind.x, eye.z - behind.z));
    scene.dispose();
  });
});

describe("streamed pieces held until their programs are linked", () => {
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
  it("shows a piece whose programs exist at once, and holds every piece while a new program links", async () => {
    const { LINK_WAIT_MS } = await import("./scene");
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    scene.holdNewPieces = true;
    const piece = () => { const o = new THREE.Mesh(new THREE.BoxGeometry(), new THREE.MeshBasicMaterial()); scene.addStreamed(o); return o; };
    const compiled: THREE.Object3D[] = [];
    const step = (t: number, makesProgram: boolean) => scene.stepHeld(t, (o) => { compiled.push(o); return makesProgram; });

    const known = piece();
    expect([known.visible, scene.workPending]).toEqual([false, true]);
    step(0, false);
    expect([known.visible, scene.heldPieces]).toEqual([true, 0]);

    const fresh = piece();
    step(100, true);
    const later = piece(), gone = piece();
    gone.removeFromParent();
    step(100 + LINK_WAIT_MS / 2, false);             // its program exists, but may still be linking
    expect([fresh.visible, later.visible, scene.heldPieces]).toEqual([false, false, 3]);
    step(100 + LINK_WAIT_MS, false);                 // the time has passed, but not the frames
    expect([fresh.visible, scene.heldPieces]).toEqual([false, 3]);
    step(100 + LINK_WAIT_MS, false);
    expect([fresh.visible, later.visible, scene.heldPieces]).toEqual([true, true, 0]);
    expect(compiled).toEqual([known, fresh, later]);    // each compiled once; the removed one not at all
    scene.dispose();
  });
});

describe("a program's link asked of the GPU without waiting", () => {
  // Programs by material: whether the GPU reports the link done, and its status once done.
  const fake = (states: Record<string, [boolean, boolean]>) => {
    const asked: string[] = [];
    const renderer = { properties: { get: (m: THREE.Material) => (states[m.name] ? { currentProgram: { isReady: () => { asked.push(m.name); return states[m.name][0]; }, program: m.name } } : {}) } };
    const gl = { LINK_STATUS: 0x8b82, getProgramParameter: (p: WebGLProgram) => states[p as unknown as string][1], getProgramInfoLog: () => "ERROR: 0:12: 'hazeTint' : undeclared identifier\nmore" };
    return { renderer, gl, asked };
  };
  const named = (name: string) => Object.assign(new THREE.MeshStandardMaterial(), { name });
  it.each([
    ["every program linked", { wall: [true, true], roof: [true, true] }, true],
    ["one still linking", { wall: [true, true], roof: [false, false] }, false],
    ["a material drawn by no program (disposed meanwhile)", { wall: [true, true] }, true],
    ["one failed", { wall: [true, true], roof: [true, false] }, "the shader program of roof did not link (ERROR: 0:12: 'hazeTint' : undeclared identifier)"],
  ] as const)("%s", (_, states, want) => {
    const { renderer, gl } = fake(states as unknown as Record<string, [boolean, boolean]>);
    expect(programsLinked(renderer, gl, [named("wall"), named("roof")])()).toBe(want);
  });
  it("asks again only of the programs still linking", () => {
    const states: Record<string, [boolean, boolean]> = { wall: [true, true], roof: [false, true] };
    const { renderer, gl, asked } = fake(states);
    const check = programsLinked(renderer, gl, [named("wall"), named("roof")]);
    expect(check()).toBe(false);
    states.roof[0] = true;
    expect(check()).toBe(true);
    expect(asked).toEqual(["wall", "roof", "roof"]);
  });
});

describe("the scene's programs built again as its tiles change", () => {
  it("compiles one wearer of each material no program draws yet, and nothing when every one has its program", () => {
    const built = new Set<THREE.Material>();
    const compiled: THREE.Object3D[] = [];
    const renderer = {
      properties: { get: (m: THREE.Material) => (built.has(m) ? { currentProgram: { isReady: () => true, program: {} } } : {}) },
      compile: (o: THREE.Object3D) => { compiled.push(o); o.traverse((c) => { for (const m of [(c as THREE.Mesh).material ?? []].flat()) built.add(m); }); },
    };
    const scene = new THREE.Scene(), camera = new THREE.PerspectiveCamera();
    const old = new THREE.MeshStandardMaterial(), fresh = new THREE.MeshStandardMaterial(), second = new THREE.MeshBasicMaterial();
    built.add(old);
    const mesh = (m: THREE.Material | THREE.Material[]) => { const o = new THREE.Mesh(new THREE.BoxGeometry(), m); scene.add(o); return o; };
    mesh(old);
    const a = mesh(fresh);
    mesh(fresh);                                        // its material compiled through the first
    a.visible = false;                                  // a held piece is compiled all the same
    const group = new THREE.Group();
    const held = new THREE.Mesh(new THREE.BoxGeometry(), [old, second]);
    group.add(held);
    scene.add(group);
    expect(compileUnbuilt(renderer, scene, camera)).toBe(2);
    expect(compiled).toEqual([a, held]);
    compiled.length = 0;
    expect(compileUnbuilt(renderer, scene, camera)).toBe(0);
    expect(compiled).toEqual([]);
  });
});

describe("a piece compiled ahead of use", () => {
  it("compiles it for the scene's camera and uploads the colour and normal maps of its materials", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    const map = new THREE.Texture(), normalMap = new THREE.Texture(), roughnessMap = new THREE.Texture();
    const textured = new THREE.MeshStandardMaterial({ map, normalMap, roughnessMap }), plain = new THREE.MeshBasicMaterial();
    const piece = new THREE.Group();
    piece.add(new THREE.Mesh(new THREE.BoxGeometry(), textured), new THREE.Mesh(new THREE.BoxGeometry(), plain));
    const calls: unknown[] = [];
    const renderer = {
      compile: (o: THREE.Object3D, camera: THREE.Camera, target?: THREE.Scene | null) => { calls.push(["compile", o, camera, target]); return new Set<THREE.Material>([textured, plain]); },
      initTexture: (t: THREE.Texture) => { calls.push(["upload", t]); },
    };
    expect(scene.precompile(renderer, piece)).toEqual(new Set([textured, plain]));
    expect(calls).toEqual([["compile", piece, scene.camera, scene.scene], ["upload", map], ["upload", normalMap]]);
    scene.dispose();
  });
});

describe("chunks delivered while their programs link", () => {
  // A context that takes the uploads and keeps nothing.
  const gl: UploadGl = {
    ARRAY_BUFFER: 0x8892, ELEMENT_ARRAY_BUFFER: 0x8893, STATIC_DRAW: 0x88e4,
    createBuffer: () => ({}) as WebGLBuffer, deleteBuffer: () => {}, bindBuffer: () => {}, bufferData: () => {}, bufferSubData: () => {}, bindVertexArray: () => {},
  };
  // A worker that builds each chunk it is asked for by the next pass, and answers nothing else.
  function buildingService(world: ReturnType<typeof readWorldFile>, scene: WorldScene) {
    const builder = new ChunkBuilder(scene.ctx.chunkPlan);
    let asked: { key: string; job: { type: string; request: { chunk: number; detail?: string; drawUnseen?: boolean; farCopy?: boolean; blankWalls?: boolean; joinWalls?: boolean; joinCells?: boolean } } }[] = [];
    return {
      ready: true, broken: false, failed: false, outstanding: 0,
      has: (key: string) => asked.some((a) => a.key === key),
      request: (key: string, job: (typeof asked)[number]["job"]) => { if (job.type === "chunk" && !asked.some((a) => a.key === key)) asked.push({ key, job }); },
      cancel: (key: string) => { asked = asked.filter((a) => a.key !== key); },
      dispose: () => {},
      take: () => asked.splice(0).map((a) => ({ ...a, delivery: builder.build(a.job.request.chunk, a.job.request) })),
      world,
    };
  }
  const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });

  it("holds a chunk's meshes until their programs are ready, drawing the copy it replaces meanwhile; a failed link is told and holds nothing", () => {
    const lines: string[] = [];
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: (l) => lines.push(l) });
    scene.holdNewPieces = true;
    scene.attachChunkUploads(new ChunkUploads(gl));
    scene.attachBuildService(buildingService(world, scene) as never);
    let state: boolean | string = false;
    const compiled: THREE.Object3D[] = [];
    const frame = (t: number) => { scene.streamTo(1990); scene.stepHeld(t, (o) => { compiled.push(o); return () => state; }); };
    const chunkMeshes = () => [...scene.chunks.values()].flatMap((c) => c.objects);
    const settle = (t: number) => { for (let i = 0; i < 200 && (i < 3 || scene.chunkStream.uploading || scene.chunks.size < scene.wanted.chunks); i++) frame(t); };

    settle(0);
    const first = chunkMeshes();
    expect(first.length).toBeGreaterThan(0);
    expect(first.every((o) => !o.visible && o.parent)).toBe(true);     // uploaded, compiled, still linking
    expect(compiled).toEqual(expect.arrayContaining(first));
    state = true;
    frame(16);
    expect([first.every((o) => o.visible), scene.heldPieces]).toEqual([true, 0]);

    // The chunks again at another detail: the copies drawn stay drawn while their replacements link.
    state = false;
    scene.setBuildingDetail("plain");
    settle(32);
    const second = chunkMeshes();
    expect(second.some((o) => first.includes(o))).toBe(false);
    expect([second.every((o) => !o.visible), first.every((o) => o.visible && o.parent !== null), scene.chunkStream.replacing]).toEqual([true, true, scene.chunks.size]);
    state = true;
    frame(48);
    expect([second.every((o) => o.visible), first.some((o) => o.parent !== null), scene.chunkStream.replacing]).toEqual([true, false, 0]);

    // A link that fails is told once and shows its meshes (drawing nothing of that material) rather than holding them and the old copy for good.
    state = "the shader program of roof did not link";
    scene.setBuildingDetail("standard");
    settle(64);
    frame(80);
    const third = chunkMeshes();
    expect([third.every((o) => o.visible), second.some((o) => o.parent !== null), scene.heldPieces]).toEqual([true, false, 0]);
    expect(lines.filter((l) => l.includes("did not link"))).toEqual(["world: the shader program of roof did not link — drawing without it"]);

    // A link that never reports done is given up after LINK_GIVE_UP_MS.
    state = false;
    scene.setBuildingDetail("plain");
    settle(100);
    frame(100 + LINK_GIVE_UP_MS / 2);
    expect(chunkMeshes().every((o) => !o.visible)).toBe(true);
    frame(100 + LINK_GIVE_UP_MS);
    expect([chunkMeshes().every((o) => o.visible), third.some((o) => o.parent !== null)]).toEqual([true, false]);
    expect(lines).toContain(`world: a shader program was still linking after ${LINK_GIVE_UP_MS / 1000} s — drawing without waiting`);
    scene.dispose();
  }, 60000);

  it("drops a replacement still held when the next comes, and the old copy with the chunk when it leaves", () => {
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    scene.holdNewPieces = true;
    scene.attachChunkUploads(new ChunkUploads(gl));
    scene.attachBuildService(buildingService(world, scene) as never);
    let ready = true;
    const frame = (d: number) => { scene.streamTo(d); scene.stepHeld(0, () => () => ready); };
    const settle = (d: number) => { for (let i = 0; i < 200 && (i < 3 || scene.chunkStream.uploading || scene.chunks.size < scene.wanted.chunks); i++) frame(d); };
    const meshes = () => [...scene.chunks.values()].flatMap((c) => c.objects);
    settle(1990);
    const drawn = meshes();
    const byChunk = new Map([...scene.chunks].map(([c, e]) => [c, [...e.objects]]));
    ready = false;
    scene.setBuildingDetail("plain");
    settle(1990);
    const unseen = meshes();
    scene.setBuildingDetail("rich");
    settle(1990);
    // The copy drawn is still the first; the plain one never shown is gone.
    expect([drawn.every((o) => o.visible && o.parent), unseen.some((o) => o.parent !== null)]).toEqual([true, false]);
    // The rider rides on past the chunks: old copies and held ones leave with them.
    const rich = meshes();
    const far = routeLength(world) / 2 + 1990;
    for (let i = 0; i < 5; i++) frame(far);
    const left = [...byChunk.keys()].filter((c) => !scene.chunks.has(c));
    expect(left.length).toBeGreaterThan(0);
    for (const c of left) expect(byChunk.get(c)!.some((o) => o.parent !== null)).toBe(false);
    expect(rich.filter((o) => o.parent !== null).length).toBeLessThan(rich.length);
    scene.dispose();
  }, 60000);
});

describe("the terrain tiles wanted as the rider rides on", () => {
  it("pairs the tiles with their finer ones again only when the wanted tiles change", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: () => {} });
    const terrain = scene.terrain as unknown as { wantedKeys(w: [number, number][]): Map<string, { tile: object }>; wantedTiles(w: [number, number][]): object[] };
    const at = (d: number) => routeWindows(world, d, scene.window.behindM, scene.window.aheadM);
    let previous: Map<string, { tile: object }> | undefined, previousTiles: object[] = [], anew = 0;
    for (let d = 1500; d < 2600; d += 3) {
      const keys = terrain.wantedKeys(at(d)), tiles = terrain.wantedTiles(at(d));
      // The very tiles the window wants, in order.
      expect([...keys.values()].map((w) => w.tile)).toEqual(tiles);
      const same = tiles.length === previousTiles.length && tiles.every((t, i) => t === previousTiles[i]);
      expect(keys === previous).toBe(same);
      if (!same) anew++;
      previous = keys; previousTiles = tiles;
    }
    expect(anew).toBeGreaterThan(1);
    scene.dispose();
  });
});

describe("a world whose ground records are malformed", () => {
  it("draws the world's water bodies as one mesh, its streams' water as one and their banks as one, holding every piece's triangles", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const here = world.centreline[10];
    const pond = (x: number, z: number) => ({ level_m: 1, polygon: [[x, z], [x + 30, z], [x + 30, z + 20], [x, z + 20]] });
    Object.assign(world, {
      water: [...(world.water ?? []), pond(here.x + 40, here.z + 40), pond(here.x - 90, here.z + 60)],
      streams: [{ points: [[here.x, here.z], [here.x + 20, here.z]], width_m: 3 }, { points: [[here.x, here.z + 30], [here.x + 25, here.z + 35]], width_m: 2 }],
    });
    const bodies = (world.water as WaterBody[]).map((b) => waterBodyArrays(b)).filter((a) => !!a);
    expect(bodies.length).toBeGreaterThan(2);
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    const meshes = scene.scene.children.filter((c): c is THREE.Mesh => c instanceof THREE.Mesh);
    const triangles = (m: THREE.Mesh) => m.geometry.index!.count / 3;
    const water = meshes.filter((m) => m.geometry.getAttribute("flow"));
    expect(scene.waysAndWater.streamsDrawn).toBe(2);
    // One mesh of every body, one of both streams, and the first holds every body's triangles.
    expect(water).toHaveLength(2);
    expect(triangles(water[0])).toBe(bodies.reduce((a, b) => a + b.indices.length / 3, 0));
    expect(new Set(water.map((m) => m.material)).size).toBe(1);
    expect(meshes.filter((m) => m.renderOrder === -0.5)).toHaveLength(1);
    scene.dispose();
  });

  it("still makes its scene, drawing what is well formed and leaving the rest", () => {
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const here = world.centreline[10];
    Object.assign(world, {
      squares: [null, 7, { outline: "square", zebras: [null, { from: [1], to: "x" }, { from: [here.x, here.z], to: [here.x + 9, here.z] }] }, { outline: [[0, 0], [1, "a"], [2, 2]] }],
      streams: [null, { points: [[0, 0], "bad"] }, { points: [[here.x, here.z], [here.x + 20, here.z]], width_m: 3 }],
      weirs: [null, { stream: 9 }, { stream: 2, at: 1 }],
      railings: [null, { style: 5, points: [[here.x, here.z], [here.x, here.z + 8]] }, { points: [[0, 0], null] }],
      lamp_plates: [null, { lamp: "x" }],
    });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: () => {} });
    expect([scene.waysAndWater.streamsDrawn, scene.waysAndWater.weirsDrawn]).toEqual([1, 1]);
    expect(scene.propField.group.children.filter((c) => c.name.startsWith("railing"))).toHaveLength(1);
    scene.dispose();
  });
});

describe("the haze's reach", () => {
  it.each([
    // haze density → the haze's far edge at view distance "far" (fog far 3,000 m)
    [0.0003, 3000],
    [0.01, Math.log(100) / 0.01],
    [0, 3000],
  ])("with density %s reaches %s m", async (density, far) => {
    const { hazeUniforms } = await import("./shaders");
    const { LOOKS } = await import("./looks");
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "far", log: () => {} });
    scene.applyLook({ ...LOOKS.midday, hazeDensity: density });
    expect(hazeUniforms.hazeDensity.value).toBeCloseTo(density, 9);
    expect(hazeUniforms.hazeFar.value).toBeCloseTo(far, 3);
    expect(hazeUniforms.hazeNear.value).toBeCloseTo(0.8 * far, 3);
    scene.dispose();
  });
});

describe("the sun and the lamps under each look", () => {
  it.each(["dawn", "midday", "golden_hour", "night"])("at %s the sun's shadow keeps its settings and the lanterns burn 1.6 times the windows' glow", async (key) => {
    const { LOOKS } = await import("./looks");
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", log: () => {} });
    scene.applyLook(LOOKS[key as keyof typeof LOOKS]);
    const shadow = scene.sun.shadow, box = shadow.camera;
    expect([shadow.mapSize.x, shadow.mapSize.y, box.left, box.right, box.bottom, box.top, box.near, box.far, shadow.intensity, shadow.bias, shadow.normalBias])
      .toEqual([2048, 2048, -260, 260, -260, 260, 210, 990, 0.85, -0.00015, 0.06]);
    expect(scene.propField.glassMaterial.emissiveIntensity).toBeCloseTo(1.6 * scene.appliedLook.windowEmissive, 9);
    if (key !== "midday") expect(scene.propField.glassMaterial.emissiveIntensity).toBeGreaterThan(0);
    expect(scene.propField.paneMaterial.emissiveIntensity).toBeCloseTo(scene.appliedLook.windowEmissive, 9);
    scene.dispose();
  });
});

describe("ground cover under the presets' budgets", () => {
  // The run of a tile's cover drawn: a plain mesh's index range, an instanced drawing's instances from its view's first.
  const run = (m: THREE.Mesh): [number, number] => {
    if (!m.visible) return [0, 0];
    if (m instanceof THREE.InstancedMesh) { const first = ((m.instanceMatrix as unknown as THREE.InterleavedBufferAttribute).offset ?? 0) / 16; return [first, first + m.count]; }
    const per = m.userData.perInstance as number, first = m.geometry.drawRange.start / per;
    return [first, first + Math.min(m.geometry.drawRange.count / per, (m.userData.distances as Float64Array).length - first)];
  };
  it.each([
    ["light", "off", false, "one plain mesh per tile"],
    ["balanced", "standard", true, "instanced per tile"],
  ] as const)("at %s (ground detail %s; instanced: %s) is %s, drawn only from just behind the rider to the budget's reach ahead", async (preset, groundDetail, instanced, _what) => {
    const { FRAME_BUDGETS, COVER_BEHIND_M } = await import("./budgets");
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail, treeDetail: "low" });
    const budget = FRAME_BUDGETS[preset];
    scene.budget = budget;
    let passes = 0;
    do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
    const meshes = [...scene.cover.values()].flatMap((g) => g.children) as THREE.Mesh[];
    expect(meshes.length).toBeGreaterThan(0);
    expect(meshes.every((m) => (m instanceof THREE.InstancedMesh) === instanced)).toBe(true);
    let drawn = 0, skipped = 0;
    for (const m of meshes) {
      const distances = m.userData.distances as Float64Array, [first, end] = run(m);
      // Delivered in route order, each instance with its own route distance.
      if (m instanceof THREE.InstancedMesh) {
        const at = (m.instanceMatrix.array as Float32Array);
        for (let i = 0; i < distances.length; i += 97) expect(distances[i]).toBeCloseTo(scene.routeDistanceAt(at[16 * i + 12], at[16 * i + 14]), 6);
      }
      for (let i = 1; i < distances.length; i++) expect(distances[i]).toBeGreaterThanOrEqual(distances[i - 1]);
      for (let i = 0; i < distances.length; i++) {
        const inside = distances[i] >= 1990 - COVER_BEHIND_M && distances[i] <= 1990 + budget.coverAheadM!;
        const shown = i >= first && i < end;
        expect(shown).toBe(inside);
        if (shown) drawn++; else skipped++;
      }
    }
    expect(drawn).toBeGreaterThan(0);
    expect(skipped).toBeGreaterThan(instanced ? drawn / 2 : drawn);   // much of the grown cover lies out of reach
    // A window of its own (a map picture from above) draws all of it.
    scene.explicitWindow = { behindM: 900, aheadM: 900, fogFarM: 6000 };
    scene.pending = true;
    scene.streamTo(1990);
    for (const m of [...scene.cover.values()].flatMap((g) => g.children) as THREE.Mesh[]) expect(run(m)).toEqual([0, (m.userData.distances as Float64Array).length]);
    scene.dispose();
  }, 60000);
});

describe("the light presets' detail levels for terrain and building chunks", () => {
  it("wants the finest terrain only within its reach ahead, and builds chunks beyond their reach plain without fine parts", async () => {
    const { FRAME_BUDGETS, FAR_CHUNKS_FROM_M } = await import("./budgets");
    const { metresToChunk } = await import("./chunk-stream");
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const settle = (scene: WorldScene, d: number) => { let passes = 0; do { scene.streamTo(d); passes++; } while (scene.workPending && passes < 5000); };
    const full = new WorldScene(world, { viewDistance: "far", groundDetail: "off", treeDetail: "low" });
    settle(full, 1990);
    const light = new WorldScene(world, { viewDistance: "far", groundDetail: "off", treeDetail: "low" });
    light.budget = FRAME_BUDGETS.light;
    settle(light, 1990);
    const finest = (s: WorldScene) => [...s.tiles.keys()].filter((k) => k.startsWith("terrain:near:")).map((k) => k.split("#")[0]);
    expect(finest(light).length).toBeGreaterThan(0);
    expect(finest(light).length).toBeLessThan(finest(full).length);
    for (const k of finest(light)) expect(finest(full)).toContain(k);
    // The coarser tiles' holes are cut for the finest tiles drawn, and no more.
    const holes = (s: WorldScene) => new Set([...s.tiles.keys()].flatMap((k) => (k.split("#")[1] ?? "").split(",").filter((f) => f.startsWith("near:"))));
    expect([...holes(light)].sort()).toEqual(finest(light).map((k) => k.replace("terrain:", "")).sort());
    // Chunks: the scene's detail near, plain (fine parts out of the camera's layer) from the reach on;
    // inside a near chunk, a cell's fine parts show while the cell lies within the reach of the rider
    // (a fine mesh joined over cells shows while any of its cells does, and draws those alone).
    const { metresToCell } = await import("./chunk-stream");
    const rider = centrelineAt(world, 1990)!;
    // How far each cell of a mesh lies from the rider: a joined mesh's cells, or the mesh's own sphere.
    const cellsAway = (o: THREE.Mesh) => {
      const cells = o.userData.cells as Float32Array | undefined;
      if (!cells) return [metresToCell(o, rider.x, rider.z)];
      return Array.from({ length: cells.length / 6 }, (_, c) => Math.max(0, Math.hypot(cells[6 * c + 2] - rider.x, cells[6 * c + 4] - rider.z) - cells[6 * c + 5]));
    };
    const fineOut = (o: THREE.Mesh, reach: number) => (o.userData.fine === true ? cellsAway(o).filter((m) => m >= reach).length : 0);
    const hidden = (o: THREE.Mesh, reach: number) => o.userData.fine === true && cellsAway(o).every((m) => m >= reach);
    const fineIn = (_scene: WorldScene) => (o: THREE.Mesh) => o.userData.fine === true;
    const fine = fineIn(light);
    let cellsOut = 0;
    expect(light.chunks.size).toBeGreaterThan(1);
    let near = 0, far = 0;
    for (const [chunk, c] of light.chunks) {
      const place = light.ctx.chunkPlan.placeOfKey(chunk)!;
      const away = Math.min(...[place.home, ...place.passes].map((h) => metresToChunk(h, 1990, world)));
      expect(c.key.includes(":plain")).toBe(away >= FAR_CHUNKS_FROM_M);
      // A far chunk comes as its far copy: no fine parts at all.
      expect(c.key.endsWith(":far")).toBe(away >= FAR_CHUNKS_FROM_M);
      if (away >= FAR_CHUNKS_FROM_M) expect(c.objects.some((o) => o.userData.fine)).toBe(false);
      if (away >= FAR_CHUNKS_FROM_M) far++; else near++;
      if (away < FAR_CHUNKS_FROM_M) for (const o of c.objects) {
        cellsOut += fineOut(o, FRAME_BUDGETS.light.fineCellReachM!);
        expect(o.layers.test(light.camera.layers)).toBe(!hidden(o, FRAME_BUDGETS.light.fineCellReachM!));
      }
    }
    expect(near).toBeGreaterThan(0);
    expect(far).toBeGreaterThan(0);
    expect(cellsOut).toBeGreaterThan(0);
    for (const c of full.chunks.values()) expect(c.key.includes(":plain")).toBe(false);
    for (const c of full.chunks.values()) for (const o of c.objects) expect(o.layers.test(full.camera.layers)).toBe(true);
    // A preset that builds every chunk at the scene's detail still leaves out the fine parts of cells past their reach.
    const reachBalanced = FRAME_BUDGETS.balanced.fineCellReachM!;
    const balanced = new WorldScene(world, { viewDistance: "far", groundDetail: "off", treeDetail: "low" });
    balanced.budget = FRAME_BUDGETS.balanced;
    settle(balanced, 1990);
    let farCells = 0;
    for (const c of balanced.chunks.values()) {
      expect(c.key.includes(":plain")).toBe(false);
      for (const o of c.objects) {
        farCells += fineOut(o, reachBalanced);
        expect(o.layers.test(balanced.camera.layers)).toBe(!hidden(o, reachBalanced));
      }
    }
    expect(farCells).toBeGreaterThan(0);
    // The lightest shows a near cell's fine parts only close by: cells the light preset shows them in go out.
    const { FINE_CELL_REACH_LIGHTEST_M } = await import("./budgets");
    const lightest = new WorldScene(world, { viewDistance: "near", groundDetail: "off", treeDetail: "low", buildingDetail: "plain" });
    lightest.budget = FRAME_BUDGETS.lightest;
    settle(lightest, 1990);
    let between = 0;
    for (const c of lightest.chunks.values()) {
      if (c.key.endsWith(":far")) continue;
      for (const o of c.objects) {
        if (fine(o)) between += cellsAway(o).filter((away) => away >= FINE_CELL_REACH_LIGHTEST_M && away < FAR_CHUNKS_FROM_M).length;
        expect(o.layers.test(lightest.camera.layers)).toBe(!hidden(o, FINE_CELL_REACH_LIGHTEST_M));
      }
    }
    expect(between).toBeGreaterThan(0);
    lightest.dispose();
    balanced.dispose();
    full.dispose();
    light.dispose();
  }, 120000);

  it.each([
    ["inside the chunk", 2, 2500, 0],
    ["ahead of it", 3, 2500, 500],
    ["behind it", 1, 2500, 500],
  ])("metres to a chunk along an open route: %s", async (_, chunk, d, want) => {
    const { metresToChunk } = await import("./chunk-stream");
    expect(metresToChunk(chunk, d, { centreline: [{ x: 0, z: 0, distance_m: 0 }, { x: 0, z: 9000, distance_m: 9000 }] } as never)).toBe(want);
  });

  it("measures to a chunk either way round a loop", async () => {
    const { metresToChunk } = await import("./chunk-stream");
    const { routeLength } = await import("../world/queries");
    const world = readWorldFile(demoWorld()["demo.qmw"], { pregrade: false });
    const length = routeLength(world);
    expect(metresToChunk(0, length - 100, world)).toBeCloseTo(100, 6);
    expect(metresToChunk(0, length + 50, world)).toBe(0);
    expect(metresToChunk(1, 2300, world)).toBeCloseTo(300, 6);
  });
});

describe("the pavements' arrays once the build worker holds the world", () => {
  // A service that is ready and answers nothing: the worker holds the world.
  const readyService = () => ({ ready: true, broken: false, failed: false, outstanding: 0, take: () => [], has: () => false, request: () => {}, cancel: () => {}, dispose: () => {} });
  const bytes = () => demoWorld()["demo.qmw"];

  it.each([
    ["read again through the scene's reader, then built here", true, []],
    ["with no reader: built here without them, and said why", false, ["could not read the world again (this scene was given no way to read it) — building here without its pavements"]],
  ] as const)("are let go, and when the service goes: %s", async (_, withReader, wantLines) => {
    const world = readWorldFile(bytes(), { pregrade: false });
    const before = world.pavements.map((p: { positions: Float32Array }) => p.positions.length);
    expect(before.some((n: number) => n > 0)).toBe(true);
    const lines: string[] = [];
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "off", log: (l) => lines.push(l) });
    if (withReader) scene.setWorldReader(() => Promise.resolve(bytes()));
    scene.attachBuildService(readyService() as never);
    scene.streamTo(1990);
    expect(scene.pavementsLetGo).toBe(true);
    expect(world.pavements.every((p: { positions: Float32Array; indices: ArrayLike<number> }) => p.positions.length === 0 && p.indices.length === 0)).toBe(true);
    // The service goes: the next pass waits for the world to be read again.
    scene.retireBuildService();
    scene.streamTo(1990);
    expect(scene.pavementsLoaded).toBe(0);
    await new Promise((r) => setTimeout(r, 0));
    expect(scene.pavementsLetGo).toBe(false);
    expect(lines).toEqual(wantLines);
    expect(world.pavements.map((p: { positions: Float32Array }) => p.positions.length)).toEqual(withReader ? before : before.map(() => 0));
    let passes = 0;
    do { scene.streamTo(1990); passes++; } while (scene.workPending && passes < 5000);
    expect(scene.pavementsLoaded).toBe(1);
    // Nothing is let go again without a service.
    expect(scene.pavementsLetGo).toBe(false);
    scene.dispose();
  }, 60000);
});

describe("a job the live build worker failed", () => {
  // A service that stays alive and ready, answering only the failures it is told to make.
  function failingService() {
    const asked: { key: string; job: { type: string; request: unknown } }[] = [];
    const failNow: { key: string; job: { type: string; request: unknown }; error: string }[] = [];
    return {
      asked, ready: true, broken: false, failed: false, outstanding: 0,
      has: (key: string) => asked.some((a) => a.key === key),
      request: (key: string, job: { type: string; request: unknown }) => { if (!asked.some((a) => a.key === key)) asked.push({ key, job }); },
      cancel: () => {}, dispose: () => {},
      take: () => failNow.splice(0),
      // Fails the next asked job of a type not failed before.
      fail(type: string, done: Set<string>) {
        const a = asked.find((x) => x.job.type === type && !done.has(x.key))!;
        done.add(a.key);
        asked.splice(asked.indexOf(a), 1);
        failNow.push({ ...a, error: "boom" });
        return a.key;
      },
    };
  }
  const bytes = () => demoWorld()["demo.qmw"];
  const held = (scene: WorldScene, type: string, key: string) =>
    type === "chunk" ? scene.chunks.has(Number(key.split(":")[1])) : type === "terrain" ? scene.tiles.has(key) : scene.cover.has(key);

  it.each(["chunk", "terrain", "cover"])("a failed %s job is built here, after the world is read again (a failed read builds it without the pavements)", async (type) => {
    const world = readWorldFile(bytes(), { pregrade: false });
    const before = world.pavements.map((p: { positions: Float32Array }) => p.positions.length);
    const lines: string[] = [];
    const scene = new WorldScene(world, { viewDistance: "near", groundDetail: "low", log: (l) => lines.push(l) });
    let reads = 0;
    scene.setWorldReader(() => (++reads === 1 ? Promise.reject(new Error("the catalogue is busy")) : Promise.resolve(bytes())));
    const service = failingService();
    scene.attachBuildService(service as never);
    scene.streamTo(1990);
    expect(scene.pavementsLetGo).toBe(true);
    const settle = async () => {
      await new Promise((r) => setTimeout(r, 0));
      for (let i = 0; i < 400; i++) scene.streamTo(1990);
    };
    const done = new Set<string>();
    // The first failure: the read fails, the piece is built without the pavements.
    const first = service.fail(type, done);
    scene.streamTo(1990);
    // Read before anything is built here.
    expect(reads).toBe(1);
    await settle();
    expect(lines.filter((l) => l.startsWith("could not read"))).toEqual(["could not read the world again (the catalogue is busy) — building here without its pavements"]);
    const said = type === "chunk" ? `build worker: building chunk ${first.split(":")[1]} failed (boom) — building it here`
      : type === "terrain" ? `build worker: terrain ${first} failed (boom) — building it here` : `build worker: ground cover for ${first} failed (boom) — building it here`;
    expect(lines).toContain(said);
    expect(scene.pavementsLetGo).toBe(true);
    expect(world.pavements.every((p: { positions: Float32Array }) => p.positions.length === 0)).toBe(true);
    // The second failure reads the world again, and the pavements are back.
    service.fail(type, done);
    scene.streamTo(1990);
    expect(reads).toBe(2);
    await settle();
    expect(scene.pavementsLetGo).toBe(false);
    expect(world.pavements.map((p: { positions: Float32Array }) => p.positions.length)).toEqual(before);
    // Both pieces are drawn, and nothing is asked of the worker for them again.
    for (const key of done) {
      expect(service.asked.some((a) => a.key === key)).toBe(false);
      expect(held(scene, type, key)).toBe(true);
    }
    // A later piece built here reads nothing more.
    await settle();
    expect(reads).toBe(2);
    scene.dispose();
  }, 60000);
});
