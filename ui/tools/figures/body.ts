// The rider's body: one skeleton with every bone the posture rig names,
// standing at rest facing +Z (the rider's left is +X), and a low-poly body
// of tubes and ellipsoids in kit regions over it, at two detail levels; the
// robot that stands in for pacers shares the skeleton with its own plates.
import { writeGlb, type GltfIn, type Vec3 } from "./glb";
import { Builder, type Extra, type VertexContext } from "./shapes";
import { CHART_M, SLEEVE, TRUNK } from "./atlas";

export const REGION = { jersey: 0, sleeve: 1, shorts: 2, skin: 3, sock: 4, shoe: 5, frame: 6, component: 7, tyre: 8, metal: 9, tape: 10, helmet: 11, liner: 12, glasses: 13 } as const;

// A joint of the skin, or with `plain` a node beside the joints (after them all).
export interface Bone { name: string; parent: string | null; at: Vec3; plain?: boolean }
const FINGERS = ["index", "middle", "ring", "pinky", "thumb"] as const;

// Heights of the garments' seams at rest (m above the ground).
export const SEAMS = { waist: 0.9, hem: 0.62, sock: 0.22, cuff: 1.27, collar: 1.43 };

export function skeleton(): Bone[] {
  const b: Bone[] = [
    { name: "pelvis", parent: null, at: [0, 0.93, 0] },
    { name: "spine_01", parent: "pelvis", at: [0, 1.03, -0.005] },
    { name: "spine_02", parent: "spine_01", at: [0, 1.15, -0.01] },
    { name: "spine_03", parent: "spine_02", at: [0, 1.29, -0.01] },
    { name: "neck_01", parent: "spine_03", at: [0, 1.45, -0.005] },
    { name: "head", parent: "neck_01", at: [0, 1.55, 0.01] },
  ];
  for (const [side, sx] of [["l", 1], ["r", -1]] as const) {
    b.push(
      { name: `thigh_${side}`, parent: "pelvis", at: [0.09 * sx, 0.93, 0] },
      { name: `calf_${side}`, parent: `thigh_${side}`, at: [0.09 * sx, 0.51, 0.01] },
      { name: `foot_${side}`, parent: `calf_${side}`, at: [0.09 * sx, 0.1, 0] },
      { name: `ball_${side}`, parent: `foot_${side}`, at: [0.09 * sx, 0.025, 0.13] },
      { name: `clavicle_${side}`, parent: "spine_03", at: [0.03 * sx, 1.4, 0] },
      { name: `upperarm_${side}`, parent: `clavicle_${side}`, at: [0.185 * sx, 1.42, -0.01] },
      { name: `lowerarm_${side}`, parent: `upperarm_${side}`, at: [0.2 * sx, 1.13, -0.01] },
      { name: `hand_${side}`, parent: `lowerarm_${side}`, at: [0.205 * sx, 0.875, 0] },
    );
    // Fingers hang from the knuckles along −Y, spread along Z; the thumb stands forward.
    FINGERS.forEach((f, i) => {
      const thumb = f === "thumb";
      const z = thumb ? 0.035 : 0.03 - i * 0.02;
      const knuckle: Vec3 = thumb ? [0.2 * sx, 0.84, 0.03] : [0.205 * sx, 0.79, z];
      const lengths = thumb ? [0.04, 0.032, 0.026] : [0.045 - (f === "pinky" ? 0.01 : 0), 0.028, 0.022];
      let at = knuckle;
      for (let k = 1; k <= 3; k++) {
        b.push({ name: `${f}_0${k}_${side}`, parent: k === 1 ? `hand_${side}` : `${f}_0${k - 1}_${side}`, at });
        at = thumb ? [at[0], at[1] - lengths[k - 1] * 0.55, at[2] + lengths[k - 1] * 0.83] : [at[0], at[1] - lengths[k - 1], at[2]];
      }
    });
  }
  return b;
}

// The per-vertex values of the garment seams, measured on the rest pose.
export const BODY_EXTRAS: Extra[] = [
  { name: "_kit_above_seams", size: 3 }, { name: "_kit_part_weights", size: 3 }, { name: "_kit_seam_across", size: 3 },
  { name: "_kit_seam_along", size: 3 }, { name: "_kit_seam_side", size: 3 }, { name: "_kit_around", size: 1 },
];
export const bodyExtraOf = (c: VertexContext): number[] => bodyExtra(c);
function bodyExtra(c: VertexContext): number[] {
  const [x, y, z] = c.position;
  const sleeve = c.tag === "sleeve" ? 1 : 0, bare = c.tag === "arm" ? 1 : 0, neck = c.tag === "neck" ? 1 : 0;
  const legX = x >= 0 ? 0.09 : -0.09;
  // A leg lies below the waist seam all along, even where the thigh's top rises past it inside the hips.
  const leg = c.tag === "leg" || c.tag === "sock";
  return [
    leg ? Math.min(y - SEAMS.waist, -0.01) : y - SEAMS.waist, y - SEAMS.hem, y - SEAMS.sock,
    sleeve, bare, neck,
    SEAMS.collar - y, SEAMS.cuff - y, Math.hypot(Math.abs(x) - 0.185, y - 1.42) - 0.06,
    c.u, c.u, c.v,
    Math.abs(x) - 0.15, c.u, 0,
    c.tag === "leg" || c.tag === "sock" ? Math.atan2(x - legX, z) : 0,
  ];
}
export const ROBOT_EXTRAS: Extra[] = [...BODY_EXTRAS, { name: "_robot_spill", size: 1 }];
function robotExtra(c: VertexContext): number[] {
  const [x, y, z] = c.position;
  // Closeness to the visor and the chest lamp.
  const visor = Math.hypot(x, y - 1.66, z - 0.1), chest = Math.hypot(x, y - 1.28, z - 0.13);
  return [...bodyExtra(c), Math.max(0, 1 - Math.min(visor, chest) / 0.18)];
}

// The jersey chart (second texture coordinates): the trunk unrolled from its left side seam,
// height in metres of cloth; each sleeve round its arm from the inside of the arm, down from
// the shoulder. The design atlases are painted over the same chart.
export function bodyUv1(c: VertexContext): [number, number] {
  const [x, y, z] = c.position;
  if (c.tag === "trunk") return [TRUNK.u0 + c.u * (TRUNK.u1 - TRUNK.u0), (y - TRUNK.bottom) / CHART_M];
  if (c.tag === "sleeve") {
    const sx = x >= 0 ? 1 : -1;
    const around = Math.atan2(z + 0.01, (x - 0.185 * sx) * sx);
    return [(sx > 0 ? SLEEVE.l : SLEEVE.r) + (around / (2 * Math.PI) + 0.5) * SLEEVE.width, SLEEVE.v0 + (1.48 - y) / CHART_M];
  }
  return [0, 0];
}

export type BodyKind = "near" | "far" | "rich" | "robot-near" | "robot-far";

export function bodyGeometry(kind: BodyKind, bones: Bone[]): Builder {
  const robot = kind.startsWith("robot");
  const rich = kind === "rich";
  const near = kind.endsWith("near") || rich;
  const B = new Builder(robot ? ROBOT_EXTRAS : BODY_EXTRAS, robot ? robotExtra : bodyExtra, { uv1: bodyUv1 });
  const i = (n: string) => bones.findIndex((x) => x.name === n);
  const at = (n: string) => bones[i(n)].at;
  const S = rich ? 14 : near ? 8 : 5;
  const R = REGION;
  // The human body's garments take their region per pixel from the seams (−1); the robot's plates keep theirs.
  const G = (r: number) => (robot ? r : -1);
  // Torso: stacked sections, shorts below the waist, the jersey above.
  const rings: [number, number, number, string][] = [
    [0.86, 0.15, 0.11, "pelvis"], [SEAMS.waist, 0.155, 0.115, "pelvis"], [1.0, 0.15, 0.11, "pelvis"], [1.1, 0.145, 0.105, "spine_01"],
    [1.22, 0.16, 0.11, "spine_02"], [1.34, 0.18, 0.115, "spine_03"], [SEAMS.collar, 0.13, 0.09, "spine_03"],
  ];
  const sideCount = robot ? 6 : S;
  for (let k = 0; k + 1 < rings.length; k++) {
    const [y0, rx0, rz0, b0] = rings[k], [y1, rx1, rz1, b1] = rings[k + 1];
    const region = G(y0 < SEAMS.waist ? R.shorts : R.jersey);
    B.tube([0, y0, 0], [0, y1, 0], [rx0, rz0], [rx1, rz1], sideCount, [i(b0), i(b1)], region, "trunk", { hint: [0, 0, 1], caps: k === 0 || k + 2 === rings.length, seam: true });
  }
  if (robot) {
    // The chest lamp and the back plate.
    B.box([0, 1.28, 0.118], [0.035, 0.02, 0.01], i("spine_03"), R.glasses, "lamp");
    B.box([0, 1.2, -0.11], [0.1, 0.11, 0.015], i("spine_02"), R.sleeve, "plate");
  }
  // Neck and head.
  B.tube([0, SEAMS.collar - 0.02, -0.005], [0, 1.56, 0.0], [0.05, 0.05], [0.045, 0.045], S, i("neck_01"), G(R.skin), "neck");
  if (robot) {
    B.box([0, 1.65, 0.01], [0.085, 0.1, 0.1], i("head"), R.helmet, "head");
    B.box([0, 1.665, 0.105], [0.07, 0.025, 0.01], i("head"), R.glasses, "visor");
    B.box([0, 1.61, 0.105], [0.06, 0.03, 0.008], i("head"), R.liner, "face");
  } else {
    B.blob([0, 1.64, 0.025], [0.078, 0.105, 0.095], i("head"), R.skin, "head", rich ? 10 : near ? 6 : 4, S);
    // Helmet shell over the crown, its liner band under the rim, glasses at the eyes.
    B.blob([0, 1.665, 0.0], [0.1, 0.1, 0.135], i("head"), R.helmet, "helmet", near ? 4 : 3, S, 0.05);
    B.tube([0, 1.66, 0.0], [0, 1.675, 0.0], [0.092, 0.125], [0.094, 0.128], S, i("head"), R.liner, "liner", { hint: [0, 0, 1] });
    B.box([0, 1.645, 0.112], [0.07, 0.018, 0.008], i("head"), R.glasses, "glasses");
  }
  for (const [side, sx] of [["l", 1], ["r", -1]] as const) {
    const s = (n: string) => `${n}_${side}`;
    // Arm: sleeve to the cuff, bare arm below it.
    const sh = at(s("upperarm")), el = at(s("lowerarm")), wr = at(s("hand"));
    const cuff: Vec3 = [sh[0] + (el[0] - sh[0]) * 0.52, SEAMS.cuff, -0.01];
    B.blob([sh[0] - 0.01 * sx, sh[1] - 0.005, sh[2]], [0.06, 0.055, 0.06], i(s("upperarm")), G(R.sleeve), "sleeve", near ? 4 : 3, S);
    B.tube(sh, cuff, [0.052, 0.052], [0.047, 0.047], S, i(s("upperarm")), G(R.sleeve), "sleeve", { hint: [0, 0, 1] });
    B.tube(cuff, el, [0.043, 0.043], [0.038, 0.038], S, i(s("upperarm")), G(R.skin), "arm", { hint: [0, 0, 1] });
    B.tube(el, wr, [0.039, 0.039], [0.028, 0.024], S, i(s("lowerarm")), robot ? R.sleeve : -1, "arm", { hint: [0, 0, 1] });
    // Hand: the palm, then each finger's three bones.
    B.box([wr[0], wr[1] - 0.045, wr[2]], [0.014, 0.045, 0.042], i(s("hand")), robot ? R.shoe : R.skin, "arm");
    if (near) {
      for (const f of FINGERS) for (let k = 1; k <= 3; k++) {
        const a = at(`${f}_0${k}_${side}`);
        const next = k < 3 ? at(`${f}_0${k + 1}_${side}`) : null;
        const prev = at(`${f}_0${k}_${side}`);
        const end: Vec3 = next ?? [prev[0], prev[1] - (f === "thumb" ? 0.012 : 0.02), prev[2] + (f === "thumb" ? 0.018 : 0)];
        B.tube(a, end, [0.0095, 0.0095], [0.008, 0.008], rich ? 6 : 4, i(`${f}_0${k}_${side}`), robot ? R.shoe : R.skin, "arm", { hint: [0, 0, 1] });
      }
    } else {
      B.box([wr[0], wr[1] - 0.12, wr[2]], [0.012, 0.035, 0.038], i(s("hand")), robot ? R.shoe : R.skin, "arm");
    }
    // Leg: shorts to the hem, skin to the sock, sock to the shoe.
    const hip = at(s("thigh")), knee = at(s("calf")), ankle = at(s("foot")), ball = at(s("ball"));
    const top: Vec3 = [hip[0], hip[1] + 0.03, hip[2]];
    B.tube(top, [hip[0], SEAMS.hem, 0.005], [0.085, 0.085], [0.07, 0.07], S, i(s("thigh")), G(R.shorts), "leg", { hint: [0, 0, 1] });
    B.tube([hip[0], SEAMS.hem, 0.005], knee, [0.065, 0.065], [0.055, 0.055], S, i(s("thigh")), robot ? R.shorts : -1, "leg", { hint: [0, 0, 1] });
    B.tube(knee, [ankle[0], SEAMS.sock, 0.005], [0.054, 0.054], [0.042, 0.042], S, i(s("calf")), robot ? R.sleeve : -1, "leg", { hint: [0, 0, 1] });
    B.tube([ankle[0], SEAMS.sock, 0.005], [ankle[0], ankle[1] - 0.01, 0], [0.04, 0.04], [0.036, 0.036], S, i(s("calf")), G(R.sock), "sock", { hint: [0, 0, 1] });
    // Shoe: heel and instep on the foot, the toe box on the ball.
    B.box([ankle[0], 0.055, 0.02], [0.042, 0.045, 0.085], i(s("foot")), R.shoe, "shoe");
    B.box([ball[0], 0.035, ball[2] + 0.04], [0.04, 0.03, 0.05], i(s("ball")), R.shoe, "shoe");
  }
  return B;
}

// The model file: a root, the skeleton's joints and the skinned mesh; the
// rich body adds its face (hair, brows, lashes, eyes) and the lenses as
// meshes of their own materials on the head.
export function bodyFile(kind: BodyKind): Uint8Array {
  const bones = skeleton();
  const B = bodyGeometry(kind, bones);
  const meshName = kind.startsWith("robot") ? `robot_${kind.endsWith("near") ? "near" : "far"}` : `body_${kind}`;
  return writeGlb(skinnedModel(meshName, bones, B, kind.startsWith("robot") ? ROBOT_EXTRAS : BODY_EXTRAS, [meshName, "pelvis"], kind === "rich" ? faceMeshes(bones) : []));
}

// A further skinned mesh of a model, with a material of its own and without kit attributes.
export interface SideMesh { name: string; builder: Builder; material: string; doubleSided?: boolean; extras?: Extra[] }

function faceMeshes(bones: Bone[]): SideMesh[] {
  const head = bones.findIndex((b) => b.name === "head");
  const plain = () => new Builder();
  const hair = plain(), brows = plain(), lashes = plain(), eyes = plain(), lens = plain();
  // Hair at the back of the head and the nape, below the helmet's rim.
  hair.blob([0, 1.635, -0.014], [0.083, 0.095, 0.098], head, 0, "hair", 8, 14, -0.35);
  for (const sx of [1, -1]) {
    brows.box([0.03 * sx, 1.668, 0.103], [0.016, 0.004, 0.003], head, 0, "brow");
    lashes.box([0.03 * sx, 1.652, 0.108], [0.013, 0.002, 0.002], head, 0, "lash");
    eyes.blob([0.03 * sx, 1.647, 0.098], [0.012, 0.011, 0.008], head, 0, "eye", 5, 10);
  }
  lens.box([0, 1.645, 0.121], [0.068, 0.017, 0.0015], head, 0, "lens");
  return [
    { name: "hair", builder: hair, material: "rich_hair", doubleSided: true },
    { name: "brows", builder: brows, material: "rich_brows", doubleSided: true },
    { name: "lashes", builder: lashes, material: "rich_lashes", doubleSided: true },
    { name: "eyes", builder: eyes, material: "rich_eyes" },
    { name: "lenses", builder: lens, material: "rich_lens", doubleSided: true },
  ];
}

// A skinned model of a skeleton given by rest positions (every joint's rest
// rotation is identity, so the inverse bind matrices are translations).
export function skinnedModel(meshName: string, bones: Bone[], B: Builder, extras: Extra[], rootNames: [string, string], more: SideMesh[] = [], kit = true): GltfIn {
  const nodes: GltfIn["nodes"] = [];
  const index = new Map<string, number>();
  // Node 0: the model's root; node 1: the mesh; then the joints.
  nodes.push({ name: rootNames[0] + "_root", children: [] });
  nodes.push({ name: meshName, mesh: 0, skin: 0 });
  more.forEach((m, k) => nodes.push({ name: m.name, mesh: k + 1, skin: 0 }));
  const first = nodes.length;
  bones.forEach((b, k) => { index.set(b.name, k + first); nodes.push({ name: b.name, children: [] }); });
  bones.forEach((b, k) => {
    const n = nodes[k + first];
    const p = b.parent ? bones.find((x) => x.name === b.parent)!.at : [0, 0, 0];
    n.translation = [b.at[0] - p[0], b.at[1] - p[1], b.at[2] - p[2]];
    if (b.parent) nodes[index.get(b.parent)!].children!.push(k + first);
  });
  const roots = bones.filter((b) => !b.parent).map((b) => index.get(b.name)!);
  nodes[0].children = [...Array.from({ length: first - 1 }, (_, k) => k + 1), ...roots];
  const joints_ = bones.filter((b) => !b.plain);
  if (bones.slice(joints_.length).some((b) => !b.plain)) throw new Error("plain nodes come after the joints");
  const ibm = new Float32Array(16 * joints_.length);
  joints_.forEach((b, k) => { ibm.set([1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -b.at[0], -b.at[1], -b.at[2], 1], 16 * k); });
  const attributes = meshAttributes(B, extras, kit);
  const indices = B.count > 65535 ? new Uint32Array(B.indices) : new Uint16Array(B.indices);
  return {
    nodes, scene: [0],
    meshes: [
      { name: meshName, primitives: [{ attributes, indices, material: 0 }] },
      ...more.map((m, k) => ({ name: m.name, primitives: [{ attributes: meshAttributes(m.builder, m.extras ?? [], false), indices: m.builder.count > 65535 ? new Uint32Array(m.builder.indices) : new Uint16Array(m.builder.indices), material: k + 1 }] })),
    ],
    skins: [{ name: meshName, joints: joints_.map((b) => index.get(b.name)!), inverseBindMatrices: ibm, skeleton: index.get(rootNames[1]) }],
    materials: [{ name: kit ? "kit" : meshName }, ...more.map((m) => ({ name: m.material, doubleSided: m.doubleSided }))],
  };
}

// A builder's vertices as glTF attributes: each vertex wholly on its one bone.
function meshAttributes(B: Builder, extras: Extra[], kit: boolean): Record<string, { data: Float32Array | Uint8Array; size: 1 | 2 | 3 | 4 }> {
  const n = B.count;
  const joints = new Uint8Array(4 * n), weights = new Float32Array(4 * n);
  for (let v = 0; v < n; v++) { joints[4 * v] = B.joints[v]; weights[4 * v] = 1; }
  const attributes: Record<string, { data: Float32Array | Uint8Array; size: 1 | 2 | 3 | 4 }> = {
    POSITION: { data: new Float32Array(B.positions), size: 3 },
    NORMAL: { data: new Float32Array(B.normals), size: 3 },
    TEXCOORD_0: { data: new Float32Array(B.uvs), size: 2 },
    // The jersey chart, wherever the builder lays it: the kit's bodies and the rich garments, whose print samples it.
    ...(kit || B.charts.uv1 ? { TEXCOORD_1: { data: new Float32Array(B.uv1s), size: 2 } } : {}),
    JOINTS_0: { data: joints, size: 4 },
    WEIGHTS_0: { data: weights, size: 4 },
    ...(kit ? { _kit_region: { data: new Float32Array(B.regions), size: 1 } } : {}),
  };
  for (const e of extras) attributes[e.name] = { data: new Float32Array(B.extras[e.name]), size: e.size };
  return attributes;
}
