import { describe, expect, it, vi } from "vitest";
import * as THREE from "three";
import * as SkeletonUtils from "three/examples/jsm/utils/SkeletonUtils.js";
import { PosturePath } from "./posture";
import { FigureRiderModels, RiderFigure, type FigureContext } from "./figure";
import { diskTemplate, loadModel } from "./fixture.test-helpers";
import { BIKE_NODES, BODY_BONES } from "./names";
import { GARMENTS_FAILED, SKIN_MEAN, foldWeight, lensMaterial, loadRichBody, loadRichBodyWith, richAllowed, richLookFor, wearGarments, type RichBody, type RichIo } from "./rich";
import { clothMaterial, knitHeights, metresPerUnit } from "./cloth";
import { kits } from "../kit/shipped";
import posesFile from "./data/poses.json";

const names = (o: THREE.Object3D) => { const n = new Set<string>(); o.traverse((c) => n.add(c.name)); return n; };
const skinned = (o: THREE.Object3D) => { const m: THREE.SkinnedMesh[] = []; o.traverse((c) => { if (c instanceof THREE.SkinnedMesh) m.push(c); }); return m; };
const texture = () => new THREE.Texture();

// The loads read the shipped files from disk; `fail` names files that answer 404.
function diskIo(fail: string[] = [], log: string[] = []): RichIo & { asked: string[] } {
  const asked: string[] = [];
  return {
    asked,
    async model(name) { asked.push(name); if (fail.includes(name)) throw new Error(`could not load ${name}: 404`); return loadModel(name); },
    async texture(name) { asked.push(name); if (fail.includes(name)) throw new Error(`could not load ${name}: 404`); return texture(); },
    log: (l) => log.push(l),
  };
}

describe("the rich models", () => {
  it("the rich body carries every bone, the kit's attributes and its face parts by material", async () => {
    const body = await loadModel("body-rich.glb");
    for (const b of BODY_BONES) expect(names(body).has(b), b).toBe(true);
    const meshes = skinned(body);
    const main = meshes.find((m) => m.name === "body_rich")!;
    expect(main.geometry.getAttribute("_kit_region")).toBeDefined();
    expect(main.geometry.getAttribute("_kit_seam_across")).toBeDefined();
    const faces = meshes.filter((m) => (m.material as THREE.Material).name.startsWith("rich_")).map((m) => (m.material as THREE.Material).name).sort();
    expect(faces).toEqual(["rich_brows", "rich_eyes", "rich_hair", "rich_lashes", "rich_lens"]);
    // The face parts take no kit paint; they share the body's skeleton.
    for (const m of meshes) if (m !== main) { expect(m.geometry.getAttribute("_kit_region"), m.name).toBeUndefined(); expect(m.skeleton.bones.length).toBe(main.skeleton.bones.length); }
    // Richer than the near body.
    const near = skinned(await loadModel("body-near.glb"))[0];
    expect(main.geometry.getAttribute("position").count).toBeGreaterThan(near.geometry.getAttribute("position").count * 1.5);
  });

  it.each(["race", "aero", "classic", "gravel"])("the rich %s bike carries every node the rig needs, with more detail than near", async (m) => {
    const rich = await loadModel(`bike-${m}-rich.glb`), near = await loadModel(`bike-${m}.glb`);
    for (const n of BIKE_NODES) expect(names(rich).has(n), n).toBe(true);
    const count = (o: THREE.Object3D) => skinned(o).reduce((s, x) => s + x.geometry.getAttribute("position").count, 0);
    expect(count(rich)).toBeGreaterThan(count(near));
  });

  it("the garments are a jersey and shorts on their own bone order, cut by their own attribute", async () => {
    const g = await loadModel("garments-rich.glb");
    const [jersey, shorts] = ["jersey", "shorts"].map((n) => skinned(g).find((m) => m.name === n)!);
    for (const m of [jersey, shorts]) expect(m.geometry.getAttribute("_garment_cut").itemSize).toBe(4);
    const body = skinned(await loadModel("body-rich.glb")).find((m) => m.name === "body_rich")!;
    expect(jersey.skeleton.bones.map((b) => b.name)).not.toEqual(body.skeleton.bones.map((b) => b.name));
    expect([...jersey.skeleton.bones.map((b) => b.name)].sort()).toEqual([...body.skeleton.bones.map((b) => b.name)].sort());
  });
});

describe("wearing the garments", () => {
  it("remaps every garment vertex to the body's bone of the same name, beside body_rich, never culled", async () => {
    const body = await loadModel("body-rich.glb"), garments = await loadModel("garments-rich.glb");
    const worn = wearGarments(body, garments);
    const wearer = skinned(worn.body).find((m) => m.name === "body_rich")!;
    for (const [mesh, source] of [[worn.jersey, "jersey"], [worn.shorts, "shorts"]] as const) {
      expect(mesh.name).toBe(`garment_${source}`);
      expect(mesh.parent).toBe(wearer.parent);
      expect(mesh.skeleton).toBe(wearer.skeleton);
      expect(mesh.frustumCulled).toBe(false);
      const from = skinned(garments).find((m) => m.name === source)!;
      const a = from.geometry.getAttribute("skinIndex"), b = mesh.geometry.getAttribute("skinIndex");
      for (let i = 0; i < a.count; i += 97) expect(wearer.skeleton.bones[b.getX(i)].name).toBe(from.skeleton.bones[a.getX(i)].name);
    }
    // The garment file is left as it was, for the next rider.
    expect(skinned(garments).map((m) => m.name).sort()).toEqual(["jersey", "shorts"]);
  });

  it.each([
    ["a garments file without shorts", (g: THREE.Object3D, _b: THREE.Object3D) => { g.getObjectByName("shorts")!.removeFromParent(); }, "garments-rich.glb has no shorts"],
    ["a body without body_rich", (_g: THREE.Object3D, b: THREE.Object3D) => { b.getObjectByName("body_rich")!.name = "other"; }, "no body_rich to wear the garments"],
    ["a garment bone the body lacks", (g: THREE.Object3D, _b: THREE.Object3D) => { skinned(g)[0].skeleton.bones[3].name = "tail_01"; }, "the rich body has no bone tail_01 for a garment"],
  ])("refuses %s", async (_what, spoil, text) => {
    const body = SkeletonUtils.clone(await loadModel("body-rich.glb")), garments = SkeletonUtils.clone(await loadModel("garments-rich.glb"));
    spoil(garments, body);
    expect(() => wearGarments(body, garments)).toThrow(text);
  });
});

describe("loading the rich body", () => {
  it("brings the body, the skin with its mean, the face and the garments", async () => {
    const io = diskIo();
    const rich = await loadRichBodyWith(io);
    expect(rich.garments).toBeDefined();
    expect(rich.skin.mean.toArray()).toEqual(SKIN_MEAN.toArray());
    expect(SKIN_MEAN.toArray()).toEqual([0.744394, 0.400191, 0.253648]);
    expect((rich.face.hair as THREE.MeshStandardMaterial).alphaTest).toBe(0.35);
    expect((rich.face.eyes as THREE.MeshStandardMaterial).alphaTest).toBe(0.5);
    expect(io.asked).toEqual(expect.arrayContaining(["skin.jpg", "skin-mask.png", "hair.png", "hair-normal.png", "brows.png", "lashes.png", "eye.png", "jersey-folds-seated.png", "shorts-folds-standing.png"]));
  });

  it.each(["garments-rich.glb", "jersey-folds-standing.png"])("without %s the body is drawn in its painted kit, with the line", async (missing) => {
    const log: string[] = [];
    const rich = await loadRichBodyWith(diskIo([missing], log));
    expect(rich.garments).toBeUndefined();
    expect(log).toEqual([GARMENTS_FAILED]);
    expect(GARMENTS_FAILED).toBe("the garments did not load; the rich body is drawn in its painted kit");
  });

  it("loads once per process, and a failed load is forgotten so the next asks again", async () => {
    const failing = diskIo(["body-rich.glb"]);
    await expect(loadRichBody(failing)).rejects.toThrow("could not load body-rich.glb: 404");
    const io = diskIo();
    const first = await loadRichBody(io);
    expect(await loadRichBody(diskIo(["body-rich.glb"]))).toBe(first);
  });

  it.each([
    ["plain", false, false], ["plain", true, false], ["standard", false, true], ["standard", true, false], ["rich", false, true], ["rich", true, true],
  ] as const)("building detail %s on a phone %s: rich %s", (detail, mobile, rich) => {
    expect(richAllowed(detail, mobile)).toBe(rich);
  });

  it("the building detail plain never loads body-rich.glb", async () => {
    const io = diskIo();
    expect(await richLookFor({ detail: "plain", mobile: false, bike: { model: "race" }, failed: "x", io })).toBeUndefined();
    expect(io.asked).toEqual([]);
  });

  it("a rich body that does not load leaves the figure plain, with the caller's line", async () => {
    const log: string[] = [];
    const look = await richLookFor({ detail: "rich", mobile: false, bike: { model: "race" }, failed: "the rich rider did not load; the rider flipbook is drawn near", io: diskIo([], log), load: (io) => loadRichBodyWith({ ...io, model: () => Promise.reject(new Error("404")) }) });
    expect(look).toBeUndefined();
    expect(log).toEqual(["the rich rider did not load; the rider flipbook is drawn near"]);
  });

  it("a rich bike that does not load keeps the near bike, with its line", async () => {
    const log: string[] = [];
    const look = await richLookFor({ detail: "rich", mobile: false, bike: { model: "aero" }, failed: "x", io: diskIo(["bike-aero-rich.glb"], log) });
    expect([look?.bike, log]).toEqual([false, ["the aero bike's rich model did not load; its riders ride the race bike"]]);
  });

  it.each([
    ["rich", false, true, 2048], ["standard", false, false, 2048], ["rich", true, true, 1024],
  ] as const)("building detail %s (phone %s) rides the rich bike %s with a %i jersey atlas", async (detail, mobile, bike, atlas) => {
    const look = await richLookFor({ detail, mobile, bike: { model: "gravel" }, failed: "x", io: diskIo() });
    expect([look?.bike, look?.jerseyAtlas]).toEqual([bike, atlas]);
  });
});

describe("the fold maps' crossfade", () => {
  const poses = posesFile as unknown as Parameters<typeof foldWeight>[0];
  it.each([[0, 0], [0.025, 0.5], [0.05, 1], [0.1, 1]])("a rock of %f crosses %f of the way to standing", (rock, w) => {
    expect(foldWeight(poses, rock)).toBeCloseTo(w, 6);
  });
  it.each([
    ["hoods", 0.02, "a seated pose rocks: the fold maps' crossfade reads a posture's rock as how far it stands"],
    ["stand", 0, "a standing pose does not rock: the fold maps' crossfade cannot tell it from a seated one"],
  ] as const)("refuses poses where %s rocks %f", (pose, rock, text) => {
    expect(() => foldWeight({ ...poses, [pose]: { ...poses[pose], rock } }, 0)).toThrow(text);
  });
});

describe("the rich face and cloth", () => {
  it.each([
    ["#ff2a00", true, 0.82], ["#808080", false, 0.62], ["#5a6b5c", false, 0.62],
  ])("glasses %s make a mirror %s with opacity %f", (c, mirror, opacity) => {
    const m = lensMaterial(c);
    expect(m.opacity).toBe(opacity);
    expect([m.transparent, m.depthWrite, m.side, m.roughness]).toEqual([true, false, THREE.DoubleSide, 0.06]);
    const want = mirror ? new THREE.Color(c).multiplyScalar(0.35) : new THREE.Color(c);
    expect(m.color.getHex()).toBe(want.getHex());
    expect((m.userData.mirrored as THREE.Color).getHex()).toBe(mirror ? new THREE.Color(c).getHex() : new THREE.Color(0.55, 0.55, 0.55).getHex());
  });

  it("a cloth jersey whose design does not load is drawn in its colour, with the line", async () => {
    const fetch = vi.fn(async () => new Response("", { status: 503 }));
    vi.stubGlobal("fetch", fetch);
    const log: string[] = [];
    const folds = { seated: texture(), standing: texture() };
    const m = clothMaterial("jersey", kits().colours({ jersey: "jersey-alpine-blue" }), folds, 3, (l) => log.push(l));
    await m.userData.loaded;
    vi.unstubAllGlobals();
    expect(m.userData.cloth.clothDesignOn.value).toBe(0);
    expect(log).toEqual([`the ${kits().colours({ jersey: "jersey-alpine-blue" }).design} design did not load; the jersey is drawn in its colour`]);
    // The shorts take the trim over the leg band only when it differs from the jersey.
    const plain = clothMaterial("shorts", { ...kits().colours({}), trim: "#123456", jersey: "#123456" }, folds, 3);
    expect([m.sheen, m.roughness, plain.sheen, plain.roughness, plain.userData.cloth.clothTrimmed.value]).toEqual([0.35, 0.78, 0.5, 0.55, 0]);
  });

  it.each(["jersey", "shorts"] as const)("the cloth %s's program crosses its fold maps, lays the knit and the sewn detail on them and cuts its edges", (kind) => {
    const m = clothMaterial(kind, kits().colours({}), { seated: texture(), standing: texture() }, 3);
    const shader = { uniforms: {} as Record<string, unknown>, vertexShader: THREE.ShaderLib.physical.vertexShader, fragmentShader: THREE.ShaderLib.physical.fragmentShader };
    m.onBeforeCompile(shader as never, undefined as never);
    const f = shader.fragmentShader;
    for (const piece of ["texture2D( clothStanding, vNormalMapUv )", "clothKnitRepeat", "kitBump(-vViewPosition, normal, clothSew.h)", "roughnessFactor = clothSew.rough", kind === "jersey" ? "vCut.z < -0.03" : "vCut.z > 0.03"]) expect(f, piece).toContain(piece);
    expect(f).not.toContain("#include <normal_fragment_maps>");
    expect(Object.keys(shader.uniforms)).toEqual(expect.arrayContaining(["clothFold", "clothStanding", "clothKnit"]));
  });

  it("the knit texture follows its height formula", () => {
    const h = knitHeights();
    expect(h.length).toBe(128 * 128);
    // x = 16: a = 0.5, l = 0, height 0.6 + sin(frac(y/128 × 6) π) × 0.4.
    expect(h[0 * 128 + 16]).toBeCloseTo(0.6, 6);
    expect(h[32 * 128 + 16]).toBeCloseTo(0.6 + Math.sin(0.5 * Math.PI) * 0.4, 5);
    // x = 0: l = −0.5, the edge of a rib, u = y/128 × 6 + 0.7.
    expect(h[0]).toBeCloseTo(Math.sin(0.7 * Math.PI) * 0.4, 6);
  });

  it("a garment's metres per texture unit are measured over its triangles", () => {
    const plane = new THREE.PlaneGeometry(0.5, 0.5);
    expect(metresPerUnit(plane)).toBeCloseTo(0.5, 6);
  });
});

describe("a rich figure", () => {
  async function richContext(garments: boolean): Promise<FigureContext> {
    const template = await diskTemplate();
    const body = await loadRichBodyWith(diskIo(garments ? [] : ["garments-rich.glb"]));
    return { template, bikeFor: () => template.race, rich: { body: body as RichBody, jerseyAtlas: 2048, bike: false } };
  }

  it("draws the rich body near, in the cloth garments and the face materials, and the plain body far", async () => {
    const ctx = await richContext(true);
    const colours = kits().colours({ jersey: "jersey-alpine-blue" });
    const f = new RiderFigure(1, ctx, colours);
    f.setRich(true);
    const meshes = f.drawn!.meshes;
    const by = (n: string) => meshes.find((m) => m.name === n)!;
    expect((by("garment_jersey").material as THREE.Material).name).toBe("cloth_jersey");
    expect((by("garment_shorts").material as THREE.Material).name).toBe("cloth_shorts");
    expect(by("lenses").material).toBeInstanceOf(THREE.MeshStandardMaterial);
    expect((by("lenses").material as THREE.Material).name).toBe("rich_lens");
    expect(by("hair").material).toBe(ctx.rich!.body.face.hair);
    // The body's own kit material takes the skin detail and knows the garments are worn.
    const kit = by("body_rich").material as THREE.MeshStandardMaterial;
    expect(kit.customProgramCacheKey()).toContain("skin");
    expect(kit.customProgramCacheKey()).toContain("garments");
    f.show("far");
    expect(f.drawn!.meshes.some((m) => m.name === "body_rich")).toBe(false);
    f.show("near");
    expect(f.drawn!.meshes.some((m) => m.name === "body_rich")).toBe(true);
    f.setRich(false);
    expect(f.drawn!.meshes.some((m) => m.name === "body_rich")).toBe(false);
    f.dispose();
  });

  it("without garments the rich body is drawn in its painted kit", async () => {
    const ctx = await richContext(false);
    const f = new RiderFigure(2, ctx, kits().colours({}));
    f.setRich(true);
    expect(f.drawn!.meshes.some((m) => m.name.startsWith("garment_"))).toBe(false);
    const kit = f.drawn!.meshes.find((m) => m.name === "body_rich")!.material as THREE.MeshStandardMaterial;
    expect(kit.customProgramCacheKey()).not.toContain("garments");
    f.dispose();
  });

  it.each([["hoods", 0], ["stand", 1], ["sprint", 1]] as const)("a rider held in %s shows its cloth folds %f of the way to standing", async (pose, weight) => {
    const ctx = await richContext(true);
    const f = new RiderFigure(3, ctx, kits().colours({}));
    f.setRich(true);
    // Held in the pose, as the pose chooser would leave it.
    Object.assign(f as unknown as { path: PosturePath; wanted: string }, { path: new PosturePath(pose), wanted: pose });
    f.pose(90, 1, 1 / 60);
    const cloth = (f.drawn!.meshes.find((m) => m.name === "garment_jersey")!.material as THREE.Material).userData.cloth;
    expect(cloth.clothFold.value).toBeCloseTo(weight, 6);
    f.dispose();
  });

  it("in the ride scene only the own rider turns rich, once the rich body has loaded", async () => {
    await loadRichBody(diskIo());
    const template = await diskTemplate();
    const lines: string[] = [];
    const models = new FigureRiderModels({ template }, (l) => lines.push(l));
    models.follow(7);
    const own = models.create(7, undefined) as RiderFigure, other = models.create(8, undefined) as RiderFigure;
    await models.useRich("standard", false);
    expect([own.richOn, other.richOn]).toEqual([true, false]);
    expect(own.drawn!.meshes.some((m) => m.name === "body_rich")).toBe(true);
    // A rider who joins later, followed, is rich from the start.
    models.follow(9);
    expect((models.create(9, undefined) as RiderFigure).richOn).toBe(true);
    // The plain setting leaves every rider plain.
    const plain = new FigureRiderModels({ template });
    plain.follow(1);
    const p1 = plain.create(1, undefined) as RiderFigure;
    await plain.useRich("plain", false);
    expect(p1.richOn).toBe(false);
  });
});
