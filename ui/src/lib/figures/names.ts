// The names the posture rig and the kit material need of the models.
const SIDES = ["l", "r"] as const;
const FINGERS = ["index", "middle", "ring", "pinky", "thumb"] as const;

export const BODY_BONES: readonly string[] = [
  "pelvis", "spine_01", "spine_02", "spine_03", "neck_01", "head",
  ...SIDES.flatMap((s) => [
    ...["thigh", "calf", "foot", "ball", "clavicle", "upperarm", "lowerarm", "hand"].map((b) => `${b}_${s}`),
    ...FINGERS.flatMap((f) => ["01", "02", "03"].map((k) => `${f}_${k}_${s}`)),
  ]),
];
export const BIKE_NODES: readonly string[] = [
  "crank", "pedal_l", "pedal_r", "saddle", "wheel_front", "wheel_rear", "toptube_rear", "toptube_front",
  ...["hood", "hoodnose", "drop", "dropnose", "top", "topnose"].flatMap((n) => SIDES.map((s) => `${n}_${s}`)),
];
export const KIT_ATTRIBUTES = ["_kit_region", "_kit_above_seams", "_kit_part_weights", "_kit_seam_across", "_kit_seam_along", "_kit_seam_side", "_kit_around", "uv1"] as const;
export const BIKE_ATTRIBUTES = ["_kit_region", "_bike_height", "_bike_relief", "uv1"] as const;
export const BIKE_SURFACES = ["bar_l", "bar_middle", "bar_r", "hood_l", "hood_r", "lever_l", "lever_r", "paddle_l", "paddle_r"] as const;
