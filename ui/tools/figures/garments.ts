// The rich body's cloth garments: a jersey and bib shorts cut a little
// proud of the body, skinned to a skeleton of the same bone names (listed in
// another order, so that wearing them maps bones by name), carrying the
// seam values of the body and a cut value that trims each garment's edges.
import { writeGlb, type Vec3 } from "./glb";
import { BODY_EXTRAS, SEAMS, bodyExtraOf, bodyUv1, skeleton, skinnedModel, type Bone } from "./body";
import { Builder, type Extra, type VertexContext } from "./shapes";

// x: below the collar, y: above the cuff along the arm, z: above the waist seam, w: above the hem (m).
export const GARMENT_EXTRAS: Extra[] = [...BODY_EXTRAS, { name: "_garment_cut", size: 4 }];
function garmentExtra(c: VertexContext): number[] {
  const [, y] = c.position;
  const sleeve = c.tag === "sleeve";
  return [...bodyExtraOf(c), SEAMS.collar - y, sleeve ? y - SEAMS.cuff : 1, y - SEAMS.waist, c.tag === "leg" ? y - SEAMS.hem : 1];
}

function garment(kind: "jersey" | "shorts", bones: Bone[]): Builder {
  const B = new Builder(GARMENT_EXTRAS, garmentExtra, { uv1: bodyUv1 });
  const i = (n: string) => bones.findIndex((b) => b.name === n);
  const at = (n: string) => bones[i(n)].at;
  const S = 16, proud = 0.007;
  const rings: [number, number, number, string][] = kind === "jersey"
    ? [[SEAMS.waist - 0.03, 0.155, 0.115, "pelvis"], [1.0, 0.15, 0.11, "pelvis"], [1.1, 0.145, 0.105, "spine_01"], [1.22, 0.16, 0.11, "spine_02"], [1.34, 0.18, 0.115, "spine_03"], [SEAMS.collar + 0.004, 0.13, 0.09, "spine_03"]]
    : [[0.86, 0.15, 0.11, "pelvis"], [SEAMS.waist, 0.155, 0.115, "pelvis"], [SEAMS.waist + 0.035, 0.153, 0.113, "pelvis"]];
  for (let k = 0; k + 1 < rings.length; k++) {
    const [y0, rx0, rz0, b0] = rings[k], [y1, rx1, rz1, b1] = rings[k + 1];
    B.tube([0, y0, 0], [0, y1, 0], [rx0 + proud, rz0 + proud], [rx1 + proud, rz1 + proud], S, [i(b0), i(b1)], 0, "trunk", { hint: [0, 0, 1], caps: false, seam: true, rings: 3 });
  }
  for (const [side, sx] of [["l", 1], ["r", -1]] as const) {
    const s = (n: string) => `${n}_${side}`;
    if (kind === "jersey") {
      const sh = at(s("upperarm")), el = at(s("lowerarm"));
      const cuff: Vec3 = [sh[0] + (el[0] - sh[0]) * 0.52, SEAMS.cuff - 0.004, -0.01];
      B.blob([sh[0] - 0.01 * sx, sh[1] - 0.005, sh[2]], [0.06 + proud, 0.055 + proud, 0.06 + proud], i(s("upperarm")), 0, "sleeve", 6, S);
      B.tube(sh, cuff, [0.052 + proud, 0.052 + proud], [0.047 + proud, 0.047 + proud], S, i(s("upperarm")), 0, "sleeve", { hint: [0, 0, 1], caps: false, rings: 3 });
    } else {
      const hip = at(s("thigh"));
      B.tube([hip[0], hip[1] + 0.03, hip[2]], [hip[0], SEAMS.hem - 0.004, 0.005], [0.085 + proud, 0.085 + proud], [0.07 + proud, 0.07 + proud], S, i(s("thigh")), 0, "leg", { hint: [0, 0, 1], caps: false, rings: 4 });
    }
  }
  return B;
}

export function garmentsFile(): Uint8Array {
  // The garment file's own bone order: the body's reversed.
  const bones = skeleton().reverse();
  return writeGlb(skinnedModel("jersey", bones, garment("jersey", bones), GARMENT_EXTRAS, ["garments", "pelvis"], [
    { name: "shorts", builder: garment("shorts", bones), material: "shorts", doubleSided: true, extras: GARMENT_EXTRAS },
  ], false));
}
